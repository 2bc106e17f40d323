// billing.db after the real program closes cleanly (a termination signal
// without a window, or the window closed): every save is in the file itself
// and no log files stay beside it, so the file alone can be copied; the next
// start finds it as that close left it and leaves out the full check.
#include "core/backup/clean_close.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "tests/support/invoice_form.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSecret = "a-clean-close-test-key-of-enough-length-0123456789abcdef";

// A close path of the program: without a window a termination signal ends
// it; with one the signal closes the window, and the program ends as when
// the person closes it.
struct ClosePath {
    std::string name;
    bool window;
};

std::vector<ClosePath> close_paths() {
    std::vector<ClosePath> paths{{"headless, SIGTERM", false}};
    const char* display = std::getenv("DISPLAY");
    if (display && *display) paths.push_back({"window closed", true});
    return paths;
}

class CleanClose : public ::testing::Test {
protected:
    TempDir run;
    fs::path data = run / "data", database = data / "billing.db", logs = run / "local" / "VELDORA" / "Logs";

    std::vector<std::string> env(bool window) const {
        std::vector<std::string> e{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + run.path().string(),
                                   "LOCALAPPDATA=" + (run / "local").string(), "PELVARO_DATA_DIR=" + data.string(),
                                   "SECRET_KEY=" + std::string(kSecret)};
        if (window) {
            e.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
            if (const char* xa = std::getenv("XAUTHORITY")) e.push_back(std::string("XAUTHORITY=") + xa);
        }
        return e;
    }

    // The program's port: printed without a window, logged with one.
    int port_of(const ProgramRun& p, bool window) const {
        if (!window) return p.await_port();
        static const std::regex line(R"(Local server at http://127\.0\.0\.1:(\d+))");
        std::smatch m;
        for (int i = 0; i < 600; ++i) {
            const std::string log = file_text(logs / "app.log");
            if (std::regex_search(log, m, line)) return std::stoi(m[1]);
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    // The owner and company the saves go to, written while the program runs
    // (the connection closes before any request).
    std::pair<int64_t, int64_t> owner_and_company() const {
        auto db = Db::connect(database.string());
        Transaction tx(*db);
        db->execute(
            "INSERT INTO users (name, username, email, password_hash) VALUES ('Meena', 'meena', "
            "'meena@example.com', '!')");
        const int64_t uid = db->last_insert_id();
        db->execute(
            "INSERT INTO companies (user_id, company_name, gst_state, gst, domestic_short_name) "
            "VALUES (?, 'Meena Exports', 'Tamil Nadu', '33ABCDE1234F1Z5', 'DOM')",
            {uid});
        const int64_t cid = db->last_insert_id();
        tx.commit();
        return {uid, cid};
    }

    bool beside(const char* suffix) const { return fs::exists(fs::path(database.string() + suffix)); }
};

// The file opened as it lies on the disk, read-only and taken as unchanging:
// nothing of a -wal beside it could be read.
int64_t count_in_file_alone(const fs::path& database, const std::string& sql) {
    sqlite3* h = nullptr;
    const std::string uri = "file:" + database.string() + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return -1;
    }
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

TEST_F(CleanClose, EverySaveIsInTheFileAloneAndNoLogStaysBesideIt) {
    for (const auto& path : close_paths()) {
        SCOPED_TRACE(path.name);
        fs::remove_all(data);
        fs::remove_all(run / "Backups");
        fs::remove_all(logs);
        ProgramRun p(run.path(), env(path.window),
                     path.window ? std::vector<std::string>{} : std::vector<std::string>{"--headless"});
        ASSERT_TRUE(p.started());
        const int port = port_of(p, path.window);
        ASSERT_NE(port, 0) << p.out() << p.err();
        const auto [uid, cid] = owner_and_company();

        TestClient c(port, kSecret, "", database);
        ASSERT_TRUE(c.sign_in_to_program(uid, cid));
        for (const char* buyer : {"Harbor One", "Harbor Two", "Harbor Three"}) {
            auto r = c.post_form("/invoices/new", invoice_form(buyer));
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 302) << r->body;
        }
        ASSERT_EQ(c.post_form("/customers/new", {{"name", "Chennai Silks"}})->status, 302);
        // The HSN page makes the tables of the code list, which a new file lacks.
        ASSERT_EQ(c.get("/hsn")->status, 200);
        ASSERT_TRUE(beside("-wal")) << "the saves went to the log while the program ran";

        p.signal(SIGTERM);
        ASSERT_EQ(p.wait(60s), 0) << p.err();

        EXPECT_FALSE(beside("-wal"));
        EXPECT_FALSE(beside("-shm"));
        EXPECT_EQ(
            count_in_file_alone(database, "SELECT COUNT(*) FROM invoices WHERE company_id = " + std::to_string(cid)),
            3);
        EXPECT_EQ(count_in_file_alone(database, "SELECT COUNT(*) FROM customers WHERE name = 'Chennai Silks'"), 1);
        EXPECT_TRUE(fs::exists(data / kCleanCloseMark));
        // Tables made while it ran leave the file's layout current: the next
        // start does not run every step of the set-up again.
        EXPECT_EQ(count_in_file_alone(database, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'hsn_codes'"), 1);
        auto db = Db::open_plain(database.string(), /*readonly=*/true);
        EXPECT_TRUE(init_steps::layout_current(*db));
    }
}

TEST_F(CleanClose, TheNextStartLeavesOutTheFullCheckAndTakesTheMarkAway) {
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ProgramRun p(run.path(), env(false));
        ASSERT_TRUE(p.started());
        ASSERT_NE(p.await_port(), 0) << p.out() << p.err();
        // Taken at the start: a run that ends without a clean close is never taken for one.
        EXPECT_FALSE(fs::exists(data / kCleanCloseMark));
        p.signal(SIGTERM);
        ASSERT_EQ(p.wait(60s), 0) << p.err();
        EXPECT_TRUE(fs::exists(data / kCleanCloseMark));
    }
    const std::string log = file_text(logs / "app.log");
    const std::string skipped = database.string() + " is as the last clean close left it; no full check is needed";
    const auto first = log.find(skipped);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(skipped, first + 1), std::string::npos) << "only the second start follows a clean close";
}

}  // namespace
}  // namespace vl::test
