// Moving the data folder: the refusals, a successful move that leaves the old
// folder untouched, a failed integrity check that leaves nothing behind, and
// a save sent during the move that lands in the new database.
#include "core/backup/data_move.h"

#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <shared_mutex>
#include <thread>

#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "tests/core/backup/backup_test_support.h"
#include "tests/core/company/company_test_support.h"
#include "tests/support/temp_dir.h"

using namespace vl;
using namespace vl::test;
namespace fs = std::filesystem;

namespace {

class DataMove : public CompanyTest {
protected:
    int64_t admin = 0, company = 0;
    TestServer::Options options() override {
        TestServer::Options o;
        // The test server fixes the folder through the environment; the move
        // itself is what is tested here.
        o.before_start = [](web::App& app) { app.settings().config.DATA_DIR_ENV_OVERRIDE = false; };
        return o;
    }
    // The test's folder is the home folder: a data folder may move there
    // wherever the system keeps its temporary folders.
    std::optional<ScopedEnv> home;
    void SetUp() override {
        CompanyTest::SetUp();
        home.emplace("HOME", root().c_str());
        admin = user("asha");
        company = srv().add_company(admin, "Asha Exports");
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Live Buyer')", {company});
        tx.commit();
    }
    void TearDown() override {
        data_move::set_copy_check_for_tests(nullptr);
        CompanyTest::TearDown();
    }
    Config config() {
        std::shared_lock lk(srv().app().settings().mutex);
        return srv().app().settings().config;
    }
    fs::path root() { return srv().root(); }
    fs::path old_dir() { return srv().data_dir(); }
    // Every file under a folder with its size: what "untouched" means.
    static std::map<std::string, uintmax_t> listing(const fs::path& dir) {
        std::map<std::string, uintmax_t> out;
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string().rfind("billing.db", 0) != 0)
                out[e.path().lexically_relative(dir).string()] = e.file_size();
        return out;
    }
    static std::vector<std::string> staging_left(const fs::path& parent) {
        std::vector<std::string> out;
        std::error_code ec;
        if (!fs::exists(parent, ec)) return out;
        for (auto& e : fs::directory_iterator(parent))
            if (e.path().filename().string().rfind(".pelvaro-data-move-", 0) == 0) out.push_back(e.path().string());
        return out;
    }
    httplib::Result move(TestClient& c, const std::string& typed) {
        return c.post_form("/settings/data-folder", {{"data_dir", typed}});
    }
};

TEST_F(DataMove, Refusals) {
    fs::create_directories(root() / "exists-empty");
    fs::create_directory_symlink(old_dir(), root() / "link-to-data");
    const std::pair<std::string, std::string> cases[] = {
        {"   ", data_move::kChooseDifferent},
        {old_dir().string(), data_move::kChooseDifferent},
        {old_dir().string() + "/", data_move::kChooseDifferent},
        {(root() / "link-to-data").string(), data_move::kChooseDifferent},
        {(root() / "exists-empty").string(), data_move::kExists},
        {root().string(), data_move::kExists},  // the current folder's parent exists
        {(old_dir() / "inside").string(), data_move::kSeparate},
        {(root() / "link-to-data" / "inside").string(), data_move::kSeparate},  // inside once the link is resolved
        {(config().APP_DIR / "Data").string(), data_move::kSeparate},
    };
    auto c = as(admin, company);
    auto before = listing(old_dir());
    for (const auto& [typed, sentence] : cases) {
        auto r = move(c, typed);
        EXPECT_EQ(location(r), "/settings?section=data");
        EXPECT_TRUE(said(c, r, sentence)) << typed << " " << said_text(c, r);
        c.get("/companies");
    }
    EXPECT_EQ(config().DATA_DIR, old_dir());
    EXPECT_FALSE(fs::exists(config().DATA_LOCATION_FILE));
    EXPECT_EQ(listing(old_dir()), before);

    // The environment fixes the folder: refused before the path is looked at.
    srv().app().settings().config.DATA_DIR_ENV_OVERRIDE = true;
    auto r = move(c, "");
    EXPECT_TRUE(said(c, r, data_move::kEnvOverride));
}

// Folders of the operating system (as for the backup folder) and folders
// emptied by a restart are refused, with everything inside them, judged
// where links lead; the same folder's subfolder of the home folder moves.
TEST_F(DataMove, SystemMemoryAndTemporaryFoldersAreRefused) {
    std::random_device rd;
    const std::string name = "veldora-data-move-" + std::to_string(rd());
    // Anything a move made outside the test's folder goes again.
    struct Cleanup {
        std::vector<fs::path> paths;
        ~Cleanup() {
            std::error_code ec;
            for (const auto& p : paths) fs::remove_all(p, ec);
        }
    } cleanup{
        {"/etc/" + name, "/usr/lib/" + name, "/dev/shm/" + name, "/run/" + name, "/tmp/" + name, "/var/tmp/" + name}};
    ScopedEnv tmpdir("TMPDIR", (root() / "passing").c_str());
    fs::create_directories(root() / "passing");
    fs::create_directory_symlink("/dev/shm", root() / "to-memory");
    const std::string cases[] = {
        "/etc/" + name,
        "/usr/lib/" + name + "/Data",
        "/dev/shm/" + name + "/Data",
        "/run/" + name,
        "/tmp/" + name + "/Data",
        "/var/tmp/" + name,
        (root() / "passing" / "Data").string(),           // the temporary folder TMPDIR names, though at home
        (root() / "to-memory" / name / "Data").string(),  // a link at home into a memory folder
    };
    auto c = as(admin, company);
    for (const auto& typed : cases) {
        auto r = move(c, typed);
        const std::string judged = resolved_folder(typed).string();
        EXPECT_TRUE(said(c, r, data_move::unsafe_data_folder_sentence(judged))) << typed << " " << said_text(c, r);
        EXPECT_FALSE(fs::exists(judged)) << judged;
        c.get("/companies");
    }
    EXPECT_EQ(config().DATA_DIR, old_dir());
    EXPECT_FALSE(fs::exists(config().DATA_LOCATION_FILE));
    EXPECT_EQ(data_move::unsafe_data_folder_sentence("/dev/shm/x"),
              "The data folder cannot be /dev/shm/x: it is a folder of the operating system, or one that is emptied "
              "when the computer restarts. Choose a folder in your home folder or on another drive.");

    auto r = move(c, (root() / "Firm" / "Data").string());
    EXPECT_TRUE(said(c, r, data_move::kDone)) << said_text(c, r);
}

TEST_F(DataMove, OnlyTheInstallationAdministrator) {
    int64_t second = user("ravi");
    int64_t own = srv().add_company(second, "Ravi Traders");
    auto c = as(second, own);
    auto r = move(c, (root() / "elsewhere").string());
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find(data_move::kAdminOnly), std::string::npos);
    EXPECT_FALSE(fs::exists(root() / "elsewhere"));
    // The page offers the move only to the person who may use it.
    EXPECT_EQ(c.get("/settings")->body.find("action=\"/settings/data-folder\""), std::string::npos);
    EXPECT_NE(as(admin, company).get("/settings")->body.find("action=\"/settings/data-folder\""), std::string::npos);
}

TEST(DataMovePaths, ExpandAndInside) {
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    EXPECT_EQ(data_move::expand("~/Firm/Data"), fs::path(home) / "Firm/Data");
    EXPECT_EQ(data_move::expand("rel/x"), fs::current_path() / "rel/x");
    EXPECT_TRUE(data_move::lies_inside("/a/b/c", "/a/b"));
    EXPECT_TRUE(data_move::lies_inside("/a/B", "/A/b"));  // letter case ignored
    EXPECT_TRUE(data_move::lies_inside("/a/b", "/a/b"));
    EXPECT_FALSE(data_move::lies_inside("/a/bc", "/a/b"));
    EXPECT_FALSE(data_move::lies_inside("/a", "/a/b"));
}

TEST_F(DataMove, SuccessfulMoveCopiesEverythingAndSwitchesTheProgram) {
    fs::create_directories(old_dir() / "company_logos");
    std::ofstream(old_dir() / "company_logos" / "1_abc.png") << "logo bytes";
    fs::create_directories(old_dir() / "imports" / "old");
    std::ofstream(old_dir() / "imports" / "old" / "BILLING.DB") << "a stray copy, never carried";
    std::ofstream(old_dir() / "backup-settings.json") << "{\"folder\": \"\"}";
    std::ofstream(old_dir() / "imports" / "old" / "billing.db-journal") << "a journal belongs to its own file only";
    auto before = listing(old_dir());
    fs::path target = root() / "Firm" / "Data";

    auto c = as(admin, company);
    auto r = move(c, target.string());
    ASSERT_TRUE(said(c, r, data_move::kDone)) << said_text(c, r);

    // The new folder: the database with its rows, the files, not the stray database copy.
    EXPECT_TRUE(fs::exists(target / "company_logos" / "1_abc.png"));
    EXPECT_TRUE(fs::exists(target / "backup-settings.json"));
    EXPECT_FALSE(fs::exists(target / "imports" / "old" / "BILLING.DB"));
    EXPECT_FALSE(fs::exists(target / "imports" / "old" / "billing.db-journal"));
    EXPECT_TRUE(fs::exists(target / "imports" / "old"));
    {
        auto moved = Db::open_plain((target / "billing.db").string(), true);
        EXPECT_EQ(moved->scalar("SELECT name FROM customers").as_text(), "Live Buyer");
        EXPECT_EQ(moved->scalar("PRAGMA integrity_check").as_text(), "ok");
    }
    EXPECT_TRUE(staging_left(target.parent_path()).empty());
    // The program runs on it and the next start will too.
    Config now = config();
    EXPECT_EQ(now.DATA_DIR, target);
    EXPECT_EQ(now.DATABASE, target / "billing.db");
    EXPECT_EQ(now.BACKUP_DIR, root() / "Firm" / "Backups");
    EXPECT_EQ(now.PDF_FOLDER, target / "pdfs");
    std::ifstream in(now.DATA_LOCATION_FILE);
    nlohmann::json loc = nlohmann::json::parse(in);
    EXPECT_EQ(loc["data_dir"], target.string());
    // The old folder is as it was, and the backup of step 2 went to its Backups folder.
    EXPECT_EQ(listing(old_dir()), before);
    EXPECT_FALSE(fs::is_empty(root() / "Backups"));

    // Backups and their settings file follow the data folder.
    auto places = backup_places(srv().app());
    EXPECT_EQ(places.settings_file(), target / "backup-settings.json");
    EXPECT_EQ(create_database_backup(places).parent_path(), root() / "Firm" / "Backups");

    // A save now lands in the new database only.
    r = c.post_form("/companies", {{"company_name", "After The Move"}});
    EXPECT_EQ(r->status, 302);
    auto moved = Db::open_plain((target / "billing.db").string(), true);
    EXPECT_EQ(moved->scalar("SELECT COUNT(*) FROM companies WHERE company_name = 'After The Move'").as_int(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE company_name = 'After The Move'"), 0);
}

TEST_F(DataMove, CommitsStillInTheLogTravelInsideTheDatabaseFile) {
    // A save of the running program not yet folded into billing.db.
    auto open = commit_into_log(config().DATABASE, "Only In The Log");
    ASSERT_EQ(named_in_main_file(config().DATABASE, "Only In The Log", root() / "scratch"), 0);
    fs::path target = root() / "Firm" / "Data";
    auto c = as(admin, company);
    auto r = move(c, target.string());
    ASSERT_TRUE(said(c, r, data_move::kDone)) << said_text(c, r);
    // The new folder's billing.db holds it by itself: no log was carried.
    EXPECT_EQ(named_in_main_file(target / "billing.db", "Only In The Log", root() / "scratch"), 1);
    EXPECT_EQ(named_in_main_file(target / "billing.db", "Live Buyer", root() / "scratch"), 1);
}

TEST_F(DataMove, FailedIntegrityCheckLeavesNothingBehind) {
    data_move::set_copy_check_for_tests([](const fs::path&) { return std::string("*** in database main ***"); });
    fs::path target = root() / "Firm" / "Data";
    auto c = as(admin, company);
    auto r = move(c, target.string());
    EXPECT_TRUE(said(c, r, "Data folder was not changed: The copied database failed its integrity check."))
        << said_text(c, r);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(staging_left(target.parent_path()).empty());
    EXPECT_FALSE(fs::exists(config().DATA_LOCATION_FILE));
    EXPECT_EQ(config().DATA_DIR, old_dir());
    // The program goes on with the old folder.
    EXPECT_EQ(c.post_form("/companies", {{"company_name", "Still Here"}})->status, 302);
    EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE company_name = 'Still Here'"), 1);
}

TEST_F(DataMove, ASaveSentDuringTheMoveWaitsAndLandsInTheNewDatabase) {
    std::promise<void> copying;
    auto copying_now = copying.get_future();
    std::atomic<bool> signalled{false};
    data_move::set_copy_check_for_tests([&](const fs::path& file) {
        if (!signalled.exchange(true)) copying.set_value();
        // Long enough for the other save to arrive and wait at the gate.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        auto db = Db::open_plain(file.string(), true);
        return db->scalar("PRAGMA integrity_check").as_text();
    });
    fs::path target = root() / "Firm" / "Data";
    auto mover = as(admin, company);
    auto saver = as(admin, company);
    saver.csrf();
    mover.csrf();

    std::thread t([&] { move(mover, target.string()); });
    copying_now.wait();
    auto r = saver.post_form("/companies", {{"company_name", "Saved Mid-Move"}});
    t.join();
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(config().DATA_DIR, target);
    auto moved = Db::open_plain((target / "billing.db").string(), true);
    EXPECT_EQ(moved->scalar("SELECT COUNT(*) FROM companies WHERE company_name = 'Saved Mid-Move'").as_int(), 1);
}

}  // namespace
