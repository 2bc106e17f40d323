// The real program as a child process: its start-up failure boxes and exit
// codes, and a headless run that serves, stops on a signal in order and
// takes the backup on close.
#include "app/launcher/launcher.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "core/base/config.h"
#include "tests/core/backup/backup_test_support.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a stopping program may take before the test calls it stuck. A
// program that stops returns at once; the bound only has to outlast a busy
// machine (a sanitized build beside a full suite took over 20 s to close its
// window, back up and stop).
constexpr auto kStopWait = 120s;

using test::file_text;
using test::program;
using Child = test::ProgramRun;

class LauncherTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path local = tmp / "local";

    std::vector<std::string> base_env(const fs::path& data) {
        return {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + tmp.path().string(), "LOCALAPPDATA=" + local.string(),
                "PELVARO_DATA_DIR=" + data.string()};
    }
};

TEST_F(LauncherTest, StartFailureShowsTheBoxAndExitsWithOne) {
    // Installation files with one translation missing.
    fs::path res = tmp / "resources";
    fs::path src = VELDORA_SOURCE_DIR;
    fs::create_directories(res / "translations");
    fs::copy(src / "templates", res / "templates", fs::copy_options::recursive);
    fs::copy(src / "static", res / "static", fs::copy_options::recursive);
    fs::copy_file(src / "translations" / "en.json", res / "translations" / "en.json");
    fs::copy_file(src / "translations" / "hi.json", res / "translations" / "hi.json");

    struct Case {
        std::string name;
        std::vector<std::string> env;
        std::string older_folder;  // made before the start: only that per-user folder exists
        std::string error;         // the exception text in the box (exact), or
        std::string error_part;    // a part of it
        fs::path logs;
        bool headless = true;
    } cases[] = {
        {"database url",
         {"DATABASE_URL=postgresql://db.example/veldora"},
         "",
         "This offline desktop build uses SQLite; remove DATABASE_URL.",
         "",
         local / "VELDORA" / "Logs"},
        {"older folder only",
         {"DATABASE_URL=mysql://x"},
         "MIRVANE",
         "This offline desktop build uses SQLite; remove DATABASE_URL.",
         "",
         local / "MIRVANE" / "Logs"},
        {"missing translation", {"RESOURCE_DIR=" + res.string()}, "", "", "ta.json", local / "VELDORA" / "Logs"},
        // A display is named but cannot be opened: no window kit, no start.
        {"broken display",
         {"DISPLAY=:31999"},
         "",
         "The display could not be opened.",
         "",
         local / "VELDORA" / "Logs",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(local);
        if (!c.older_folder.empty()) fs::create_directories(local / c.older_folder);
        test::TempDir run;
        auto env = base_env(run / "data");
        env.insert(env.end(), c.env.begin(), c.env.end());
        Child child(run.path(), env, c.headless ? std::vector<std::string>{"--headless"} : std::vector<std::string>{});
        ASSERT_TRUE(child.started()) << program();
        EXPECT_EQ(child.wait(60s), 1);

        std::string err = child.err();
        const std::string head = "VELDORA could not start.\n\n";
        const std::string tail = "\n\nDetails are in the log file in:\n" + c.logs.string() + "\n";
        ASSERT_EQ(err.substr(0, head.size()), head) << err;
        ASSERT_GE(err.size(), head.size() + tail.size()) << err;
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
        std::string error = err.substr(head.size(), err.size() - head.size() - tail.size());
        if (!c.error.empty()) EXPECT_EQ(error, c.error);
        if (!c.error_part.empty()) EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        EXPECT_EQ(child.out(), "");

        std::string log = file_text(c.logs / "app.log");
        EXPECT_NE(log.find("Startup failed while loading the app"), std::string::npos) << log;
        EXPECT_NE(log.find(c.error.empty() ? c.error_part : c.error), std::string::npos) << log;
    }
}

TEST_F(LauncherTest, HeadlessRunServesAndStopsInOrderOnASignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        // A fresh data folder each round: a backup younger than 600 s would skip the one on close.
        test::TempDir run;
        auto env = base_env(run / "data");
        Child child(run.path(), env);
        ASSERT_TRUE(child.started());

        int port = child.await_port();
        ASSERT_NE(port, 0) << child.out() << child.err();
        EXPECT_GT(port, 0);

        // Without a window the window's libraries are never loaded, nor
        // the image library before the first picture or scan, nor the PDF
        // reader before the first PDF.
        std::string maps = file_text("/proc/" + std::to_string(child.pid()) + "/maps");
        ASSERT_FALSE(maps.empty());
        for (const char* lib : {"veldora-window.so", "libgtk-3", "libwebkit2gtk", "libvips", "libpoppler"})
            EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is loaded";

        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        auto page = client.Get("/");
        ASSERT_TRUE(page);
        EXPECT_LT(page->status, 500);
        auto script = client.Get("/static/desktop.js");
        ASSERT_TRUE(script);
        EXPECT_EQ(script->status, 200);

        child.signal(sig);
        EXPECT_EQ(child.wait(kStopWait), 0) << child.err();

        // The backup on close ran after the loop ended, and the log says so in order.
        bool backup = false;
        if (fs::exists(run / "Backups"))
            for (auto& e : fs::directory_iterator(run / "Backups"))
                backup = backup || e.path().extension() == ".sqlite3";
        EXPECT_TRUE(backup);
        std::string log = file_text(local / "VELDORA" / "Logs" / "app.log");
        auto stopping = log.rfind("Stopping on");
        auto stopped = log.rfind("VELDORA stopped");
        ASSERT_NE(stopping, std::string::npos) << log;
        ASSERT_NE(stopped, std::string::npos) << log;
        EXPECT_LT(stopping, stopped);

        // Nothing listens any more.
        httplib::Client after("127.0.0.1", port);
        after.set_connection_timeout(1);
        EXPECT_FALSE(after.Get("/"));
    }
}

TEST_F(LauncherTest, HelpAndVersionPrintAndExit) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> out_has;
        bool err_empty;
    } cases[] = {
        {{"--help"}, 0, {"Usage: ", "--headless", "--version", "--help"}, true},
        {{"-h"}, 0, {"--headless"}, true},
        {{"--version"}, 0, {std::string("VELDORA ") + app_version() + "\n"}, true},
        {{"--no-such-option"}, -1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        test::TempDir run;
        Child child(run.path(), base_env(run / "data"), c.args);
        ASSERT_TRUE(child.started());
        auto code = child.wait(kStopWait);
        ASSERT_TRUE(code) << "still running: " << child.out();
        if (c.code >= 0)
            EXPECT_EQ(*code, c.code);
        else
            EXPECT_NE(*code, 0);
        for (const auto& part : c.out_has) EXPECT_NE(child.out().find(part), std::string::npos) << child.out();
        EXPECT_EQ(child.err().empty(), c.err_empty) << child.err();
        // Nothing was started: no data folder, no log.
        EXPECT_FALSE(fs::exists(run / "data"));
        EXPECT_FALSE(fs::exists(local / "VELDORA" / "Logs" / "app.log"));
    }
}

// A damaged billing.db: where the schema set-up reads it, the load itself
// fails; the newest good backup then takes its place before the load is tried
// again. Without a good backup the program stops and leaves the file alone.
// (Damage where the load does not read is the start-up check's to find; with
// a backup the outcome is the same either way.)
TEST_F(LauncherTest, DamagedDatabaseIsRestoredFromTheNewestGoodBackup) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        bool backup;
    };
    auto overwrite = [](const fs::path& file, size_t offset, size_t length) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(offset));
        f << std::string(length, '\xff');
    };
    // Pages 2 and 3 (the first tables of the layout), the root page of the
    // users table (which the load reads), and the schema's own page after the
    // file header (the tables' definitions).
    auto table_pages = [&](const fs::path& f) { overwrite(f, 4096, 8192); };
    auto users_page = [&](const fs::path& f) {
        int64_t root = 0, page_size = 0;
        {
            auto db = Db::open_plain(f.string(), true);
            root = db->scalar("SELECT rootpage FROM sqlite_master WHERE name = 'users'").as_int();
            page_size = db->scalar("PRAGMA page_size").as_int();
        }
        ASSERT_GT(root, 1);
        overwrite(f, size_t((root - 1) * page_size), size_t(page_size));
    };
    auto schema_page = [&](const fs::path& f) { overwrite(f, 100, 4096 - 100); };
    const Case cases[] = {
        {"table pages", table_pages, true},
        {"users page", users_page, true},
        {"schema page", schema_page, true},
        {"users page, no backup", users_page, false},
        {"schema page, no backup", schema_page, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(local);
        test::TempDir run;
        fs::path db = run / "data" / "billing.db";
        test::make_live_db(db, 2);
        if (c.backup) {
            fs::create_directories(run / "Backups");
            test::make_live_db(run / "Backups" / "PelvaroApp-Backup-2026-03-01-100000-000000.sqlite3", 5);
        }
        c.damage(db);
        const std::string damaged = test::file_bytes(db);

        Child child(run.path(), base_env(run / "data"));
        ASSERT_TRUE(child.started());
        if (!c.backup) {
            EXPECT_EQ(child.wait(60s), 1);
            std::string err = child.err();
            EXPECT_EQ(err.rfind("VELDORA could not start.\n\n", 0), 0u) << err;
            EXPECT_NE(err.find("malformed"), std::string::npos) << err;
            EXPECT_TRUE(test::file_bytes(db) == damaged) << "the damaged file stays where it was";
            continue;
        }
        std::string out = child.await_out("VELDORA is running at");
        ASSERT_NE(out.find("VELDORA is running at"), std::string::npos) << out << child.err();
        // The damaged file is kept beside the restored one (the start-up
        // check may be the one to find damage the load did not read).
        auto kept = [&] {
            for (auto& e : fs::directory_iterator(run / "data"))
                if (e.path().filename().string().rfind("billing.damaged-", 0) == 0 && e.path().extension() == ".db")
                    return e.path();  // the file itself, not the log files kept with it
            return fs::path();
        };
        for (int i = 0; i < 600 && kept().empty(); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_FALSE(kept().empty());
        EXPECT_TRUE(test::file_bytes(kept()) == damaged);
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(kStopWait), 0) << child.err();
        EXPECT_TRUE(database_intact(db));
        auto restored = Db::open_plain(db.string(), true);
        EXPECT_EQ(restored->scalar("SELECT COUNT(*) FROM customers").as_int(), 5);
    }
}

// Every sort of damage a data file meets, with and without a good backup,
// through the real program: with one, the newest good backup is in place
// before the first page is served and the damaged file is kept beside it;
// without one, the program stops with the sentence and the file stays
// exactly as it was (an empty file, which holds nothing, becomes a new
// database).
// Every sort of damage a data file meets.
struct Damage {
    std::string name;
    std::function<void(const fs::path&)> apply;
};

std::vector<Damage> damage_kinds() {
    auto overwrite = [](const fs::path& file, size_t offset, size_t length) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(offset));
        f << std::string(length, '\xff');
    };
    return {
        {"schema page", [=](const fs::path& f) { overwrite(f, 100, 4096 - 100); }},
        {"table page", [=](const fs::path& f) { overwrite(f, 4096, 8192); }},
        {"header", [=](const fs::path& f) { overwrite(f, 0, 100); }},
        {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"zero length", [](const fs::path& f) { fs::resize_file(f, 0); }},
        {"random bytes",
         [](const fs::path& f) {
             std::mt19937 rng(36);
             std::string junk(fs::file_size(f), '\0');
             for (auto& ch : junk) ch = char(rng() & 0xff);
             test::write_file(f, junk);
         }},
    };
}

// The damaged files the start-up check kept beside the restored one.
std::vector<fs::path> kept_damaged_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("billing.damaged-", 0) == 0 && e.path().extension() == ".db")
            out.push_back(e.path());
    return out;
}

// The port of the "VELDORA is running at" line in `out`, or 0.
int running_port(const std::string& out) {
    std::smatch m;
    static const std::regex line(R"(http://127\.0\.0\.1:(\d+)/)");
    return std::regex_search(out, m, line) ? std::stoi(m[1]) : 0;
}

TEST_F(LauncherTest, EverySortOfDamageIsRestoredOrStopsTheStartUntouched) {
    const auto kinds = damage_kinds();
    for (const auto& kind : kinds) {
        for (bool backup : {true, false}) {
            SCOPED_TRACE(kind.name + (backup ? ", with a backup" : ", no backup"));
            fs::remove_all(local);
            test::TempDir run;
            const fs::path data = run / "data", db = data / "billing.db";
            test::make_live_db(db, 2);
            {
                // Everything in the main file, as after a clean close.
                auto c = Db::open_plain(db.string());
                c->exec_script("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE");
            }
            if (backup) {
                fs::create_directories(run / "Backups");
                test::make_live_db(run / "Backups" / "PelvaroApp-Backup-2026-03-01-100000-000000.sqlite3", 5);
            }
            kind.apply(db);
            const std::string damaged = test::file_bytes(db);

            Child child(run.path(), base_env(data));
            ASSERT_TRUE(child.started());
            const bool empty = kind.name == "zero length";
            if (!backup && !empty) {
                EXPECT_EQ(child.wait(60s), 1);
                const std::string err = child.err();
                const std::string head = "VELDORA could not start.\n\nThe data file " + db.string() + " is damaged (";
                EXPECT_EQ(err.rfind(head, 0), 0u) << err;
                EXPECT_NE(err.find(") and no good backup was found, so it was left as it is.\n\nDetails are in the log"),
                          std::string::npos)
                    << err;
                EXPECT_EQ(child.out(), "");
                EXPECT_TRUE(test::file_bytes(db) == damaged) << "the damaged file stays exactly as it was";
                EXPECT_TRUE(kept_damaged_files(data).empty());
                continue;
            }
            std::string out = child.await_out("VELDORA is running at");
            ASSERT_NE(out.find("VELDORA is running at"), std::string::npos) << out << child.err();
            // Decided before the address was printed: nothing is waited for.
            auto kept = kept_damaged_files(data);
            if (backup) {
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_TRUE(test::file_bytes(kept[0]) == damaged);
            } else {
                EXPECT_TRUE(kept.empty());
            }
            ASSERT_NE(running_port(out), 0);
            httplib::Client client("127.0.0.1", running_port(out));
            client.set_read_timeout(10);
            auto page = client.Get("/login");
            ASSERT_TRUE(page);
            EXPECT_EQ(page->status, 200);
            child.signal(SIGTERM);
            EXPECT_EQ(child.wait(kStopWait), 0) << child.err();
            EXPECT_TRUE(database_intact(db));
            auto served = Db::open_plain(db.string(), true);
            EXPECT_EQ(served->scalar("SELECT COUNT(*) FROM customers").as_int(), backup ? 5 : 0);
        }
    }
}

// A clean close spares the next start its full check, but not once the file
// changed while the program was closed: every sort of damage done then is
// found, the damaged file is kept and the newest good backup (the one the
// close made) takes its place before anything is served.
TEST_F(LauncherTest, DamageDoneWhileClosedAfterACleanCloseIsFoundByTheFullCheck) {
    for (const auto& kind : damage_kinds()) {
        SCOPED_TRACE(kind.name);
        fs::remove_all(local);
        test::TempDir run;
        const fs::path data = run / "data", db = data / "billing.db";
        test::make_live_db(db, 2);
        {
            Child first(run.path(), base_env(data));
            ASSERT_TRUE(first.started());
            ASSERT_NE(first.await_port(), 0) << first.err();
            first.signal(SIGTERM);
            ASSERT_EQ(first.wait(20s), 0) << first.err();
        }
        ASSERT_TRUE(fs::exists(data / "clean-close.json"));
        kind.apply(db);
        const std::string damaged = test::file_bytes(db);

        Child child(run.path(), base_env(data));
        ASSERT_TRUE(child.started());
        const std::string out = child.await_out("VELDORA is running at");
        ASSERT_NE(running_port(out), 0) << out << child.err();
        auto kept = kept_damaged_files(data);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(test::file_bytes(kept[0]) == damaged);
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(kStopWait), 0) << child.err();
        auto served = Db::open_plain(db.string(), true);
        EXPECT_EQ(served->scalar("SELECT COUNT(*) FROM customers").as_int(), 2);
        EXPECT_EQ(file_text(local / "VELDORA" / "Logs" / "app.log").find("no full check is needed"), std::string::npos);
    }
}

TEST_F(LauncherTest, DataAndLogsAreTheOwnersAlone) {
    auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    for (bool older_open_folder : {false, true}) {
        SCOPED_TRACE(older_open_folder ? "folders left open by an older version" : "fresh data folder");
        fs::remove_all(local);
        test::TempDir run;
        fs::path data = run / "data", logs = local / "VELDORA" / "Logs";
        if (older_open_folder) {
            fs::create_directories(data);
            fs::create_directories(logs);
            ::chmod(data.c_str(), 0755);
            ::chmod(logs.c_str(), 0755);
            std::ofstream(logs / "app.log") << "older line\n";
            ::chmod((logs / "app.log").c_str(), 0644);
        }
        ::umask(022);  // what a desktop session usually has
        Child child(run.path(), base_env(data));
        ASSERT_TRUE(child.started());
        ASSERT_NE(child.await_out("VELDORA is running at").find("VELDORA is running at"), std::string::npos) << child.err();
        child.signal(SIGTERM);
        ASSERT_EQ(child.wait(kStopWait), 0) << child.err();

        EXPECT_EQ(mode(data), 0700u);
        EXPECT_EQ(mode(logs), 0700u);
        EXPECT_EQ(mode(data / "billing.db"), 0600u);
        EXPECT_EQ(mode(data / "secret.key"), 0600u);
        EXPECT_EQ(mode(logs / "app.log"), 0600u);
        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(run / "Backups")) {
            ++files;
            EXPECT_EQ(mode(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
        }
        EXPECT_GT(files, 0u);
        for (const auto& e : fs::recursive_directory_iterator(data))
            EXPECT_EQ(mode(e.path()) & 077, 0u) << e.path() << " is open to others";
    }
}

TEST_F(LauncherTest, WindowFailureShowsTheBoxThenStopsInOrder) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "No display for the window.";
    // Installation files without the window's bridge script.
    fs::path res = tmp / "resources";
    fs::path src = VELDORA_SOURCE_DIR;
    fs::create_directories(res);
    fs::copy(src / "templates", res / "templates", fs::copy_options::recursive);
    fs::copy(src / "translations", res / "translations", fs::copy_options::recursive);
    fs::create_directories(res / "static");

    test::TempDir run;
    auto env = base_env(run / "data");
    env.push_back(std::string("DISPLAY=") + display);
    if (const char* xa = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xa);
    env.push_back("RESOURCE_DIR=" + res.string());
    Child child(run.path(), env, {});
    ASSERT_TRUE(child.started());

    // The box is up (its text also goes to standard error); a termination
    // signal ends it as its OK button would.
    const std::string head = "VELDORA could not open.\n\n";
    std::string err = child.await_err(head);
    ASSERT_NE(err.find(head), std::string::npos) << err;
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(kStopWait), 1);

    err = child.err();
    EXPECT_NE(err.find("desktop.js"), std::string::npos) << err;
    EXPECT_NE(err.find("\n\nDetails are in the log file in:\n" + (local / "VELDORA" / "Logs").string() + "\n"),
              std::string::npos)
        << err;
    std::string log = file_text(local / "VELDORA" / "Logs" / "app.log");
    auto failed = log.find("The app window could not open");
    auto stopped = log.rfind("VELDORA stopped");
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(failed, stopped) << "the stop steps run after the box";
    EXPECT_EQ(log.find("Backup (close)"), std::string::npos) << "no backup after a failed start";
}

TEST_F(LauncherTest, WindowRunClosesOnASignalAndBacksUp) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "No display for the window.";
    test::TempDir run;
    auto env = base_env(run / "data");
    env.push_back(std::string("DISPLAY=") + display);
    if (const char* xa = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xa);
    Child child(run.path(), env, {});
    ASSERT_TRUE(child.started());

    fs::path app_log = local / "VELDORA" / "Logs" / "app.log";
    for (int i = 0; i < 600 && file_text(app_log).find("Local server at") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(500ms);  // the window is up
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(kStopWait), 0) << child.err();

    bool backup = false;
    if (fs::exists(run / "Backups"))
        for (auto& e : fs::directory_iterator(run / "Backups")) backup = backup || e.path().extension() == ".sqlite3";
    EXPECT_TRUE(backup);
    EXPECT_TRUE(fs::exists(run / "data" / "webview" / "cookies.sqlite"))
        << "the window's storage is in the data folder";
    EXPECT_NE(file_text(app_log).rfind("VELDORA stopped"), std::string::npos);
}

TEST(LauncherTextTest, FailureBoxesEndWithTheLogFolder) {
    test::TempDir tmp;
    test::ScopedEnv local("LOCALAPPDATA", tmp.path().c_str());
    std::string logs = (tmp / "VELDORA" / "Logs").string();
    EXPECT_EQ(launcher::start_failure_text("Boom."),
              "VELDORA could not start.\n\nBoom.\n\nDetails are in the log file in:\n" + logs);
    EXPECT_EQ(launcher::open_failure_text("Boom."),
              "VELDORA could not open.\n\nBoom.\n\nDetails are in the log file in:\n" + logs);
}

TEST(LauncherTextTest, LogExceptionWritesStraightToTheLogFile) {
    test::TempDir tmp;
    test::ScopedEnv local("LOCALAPPDATA", tmp.path().c_str());
    try {
        throw std::runtime_error("disk on fire");
    } catch (...) {
        launcher::log_exception("Startup failed while loading the app");
    }
    std::string log = file_text(tmp / "VELDORA" / "Logs" / "app.log");
    EXPECT_EQ(log.rfind("Startup failed while loading the app\n", 0), 0u) << log;
    EXPECT_NE(log.find("disk on fire"), std::string::npos) << log;
}

}  // namespace
}  // namespace vl
