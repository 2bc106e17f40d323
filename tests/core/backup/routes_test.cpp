// The download and restore routes against the real server.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/audit/audit.h"
#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "tests/core/backup/backup_test_support.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace vl;
using nlohmann::json;

namespace {

vl::test::TestServer::Options with_backup_routes() {
    vl::test::TestServer::Options o;
    o.before_start = [](web::App& app) {
        if (!app.has_endpoint("restore_backup")) register_backup_routes(app);
        if (!app.has_endpoint("audit_trail")) audit::register_audit(app);
        // A slow save: its row must never be lost to a restore that runs meanwhile.
        app.post("/test/slow-save", "test_slow_save", web::Open, [](web::Request& req) {
            Transaction tx(req.db());
            req.db().execute("INSERT INTO customers (company_id, name) VALUES (1, 'Slow save')");
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            tx.commit();
            return web::Response::text("saved");
        });
    };
    return o;
}

struct Site {
    vl::test::TestServer srv{with_backup_routes()};
    int64_t admin = 0, company = 0, other = 0, other_company = 0;
    Site() {
        admin = srv.add_user("asha");
        company = srv.add_company(admin, "Asha Exports");
        other = srv.add_user("ravi");
        other_company = srv.add_company(other, "Ravi Traders");
        auto db = srv.db();
        Transaction tx(*db);
        for (int i = 0; i < 3; ++i)
            db->execute("INSERT INTO customers (company_id, name) VALUES (?, ?)", {company, "Live " + std::to_string(i)});
        tx.commit();
    }
    fs::path live() const { return srv.config().DATABASE; }
    vl::test::TestClient admin_client() {
        auto c = srv.client();
        c.sign_in(admin, company);
        return c;
    }
};

httplib::MultipartFormDataItems upload(const std::string& filename, const std::string& bytes) {
    return {{"backup_file", bytes, filename, "application/octet-stream"}};
}

json flashes(const vl::test::TestClient& c) {
    json s = c.session();
    return s.contains("_flashes") ? s["_flashes"] : json::array();
}

// Every row of every table but the one-time form keys the pipeline claims on
// each POST: what a refused restore must leave exactly as it was.
std::string data_of(const fs::path& db_path) {
    auto db = Db::open_plain(db_path.string(), true);
    std::string out;
    for (const Row& t : db->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'idempotency_keys' ORDER BY name")) {
        out += "#" + t.s("name") + "\n";
        for (const Row& r : db->query("SELECT * FROM \"" + t.s("name") + "\" ORDER BY rowid")) {
            for (const auto& v : r.values()) out += v.as_text("<null>") + "|";
            out += "\n";
        }
    }
    return out;
}

std::vector<std::string> restore_leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.rfind(".pelvaro-restore-", 0) == 0) out.push_back(n);
    }
    return out;
}

// A SQLite file holding only some of the required tables.
std::string file_without(const vl::test::TempDir& tmp, const std::vector<std::string>& leave_out) {
    fs::path p = tmp / "partial.sqlite3";
    auto db = Db::connect(p.string());
    for (const auto& t : required_backup_tables())
        if (std::find(leave_out.begin(), leave_out.end(), t) == leave_out.end())
            db->exec_script("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY)");
    db.reset();
    return vl::test::file_bytes(p);
}

}  // namespace

TEST(RestoreRoute, RefusalsLeaveTheLiveFileUntouched) {
    Site s;
    vl::test::TempDir tmp;
    struct Case {
        std::string what;
        httplib::MultipartFormDataItems items;
        std::string message;
    } cases[] = {
        {"no file", {{"note", "x", "", ""}}, "Choose a VELDORA SQLite backup file."},
        {"wrong extension", upload("backup.txt", "SQLite format 3"), "Choose a .sqlite3, .sqlite, or .db backup file."},
        {"missing tables", upload("old.SQLITE3", file_without(tmp, {"users", "companies"})),
         "Backup was not restored: The file is missing required VELDORA tables: companies, users"},
        {"not a database", upload("billing.db", std::string(8192, 'x')),
         "Backup was not restored: file is not a database"},
    };
    for (const auto& c : cases) {
        auto cl = s.admin_client();
        // Taken after the sign-in, which writes its session record.
        const std::string before = data_of(s.live());
        auto res = cl.post_multipart("/restore", c.items);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 302) << c.what;
        EXPECT_EQ(res->get_header_value("Location"), "/settings") << c.what;
        EXPECT_EQ(flashes(cl), json::array({json::array({"error", c.message})})) << c.what;
        EXPECT_EQ(cl.session().value("user_id", 0), s.admin) << c.what;  // still signed in
        EXPECT_TRUE(data_of(s.live()) == before) << c.what;
        EXPECT_TRUE(restore_leftovers(s.srv.data_dir()).empty()) << c.what;
    }
    EXPECT_FALSE(fs::exists(s.srv.config().BACKUP_DIR) && !fs::is_empty(s.srv.config().BACKUP_DIR));
}

TEST(RestoreRoute, GoodBackupReplacesDatabaseAndClearsSession) {
    Site s;
    vl::test::TempDir tmp;
    fs::path good = tmp / "from-office.sqlite3";
    vl::test::make_live_db(good, 5);

    auto cl = s.admin_client();
    auto res = cl.post_multipart("/restore", upload("from-office.sqlite3", vl::test::file_bytes(good)));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    json sess = cl.session();
    EXPECT_FALSE(sess.contains("user_id"));
    EXPECT_FALSE(sess.contains("company_id"));
    EXPECT_EQ(flashes(cl),
              json::array({json::array({"ok", "Backup restored. Sign in with an account from the restored database."})}));

    auto db = s.srv.db();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM customers").as_int(), 5);
    EXPECT_EQ(db->scalar("SELECT company_name FROM companies").as_text(), "Asha Exports");
    EXPECT_EQ(db->scalar("PRAGMA integrity_check").as_text(), "ok");
    EXPECT_TRUE(restore_leftovers(s.srv.data_dir()).empty());

    // The replaced data stayed behind as a backup.
    int safety = 0;
    for (const auto& e : fs::directory_iterator(s.srv.config().BACKUP_DIR)) {
        auto b = Db::open_plain(e.path().string(), true);
        if (b->scalar("SELECT COUNT(*) FROM customers WHERE name LIKE 'Live %'").as_int() == 3) ++safety;
    }
    EXPECT_EQ(safety, 1);

    // The server goes on working on the new file.
    auto c2 = s.srv.client();
    c2.sign_in(1, 1);
    auto page = c2.get("/audit");
    ASSERT_TRUE(page);
    EXPECT_NE(page->status, 500);
}

// A backup holds the sign-ins that were live when it was made; none of them
// comes back with it, so a cookie from that time (signed out since) stays out.
TEST(RestoreRoute, SignInsOfTheBackupStayEnded) {
    Site s;
    auto old = s.srv.client();
    old.sign_in(s.admin, s.company);
    ASSERT_EQ(old.get("/audit")->status, 200);
    const std::string saved = old.cookie("session");
    const std::string backup = vl::test::file_bytes(s.live());
    ASSERT_EQ(old.post_form("/logout", {})->status, 302);
    old.set_cookie("session", saved);

    auto cl = s.admin_client();
    auto res = cl.post_multipart("/restore", upload("backup.sqlite3", backup));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->get_header_value("Location"), "/login");
    auto r = old.get("/audit");
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location").rfind("/login", 0), 0u) << r->get_header_value("Location");
    EXPECT_EQ(s.srv.db()->scalar("SELECT COUNT(*) FROM sessions WHERE ended_at IS NULL").as_int(), 0);
}

TEST(RestoreRoute, OlderBackupIsMigratedAsSystem) {
    Site s;
    vl::test::TempDir tmp;
    fs::path old = tmp / "old.db";
    vl::test::make_live_db(old, 1);
    {
        // An older file: a column the current layout adds is missing (and
        // so is the index over the users' text columns that names it).
        auto db = Db::connect(old.string());
        Transaction tx(*db);
        db->exec_script("DROP INDEX idx_import_notes_users; ALTER TABLE users DROP COLUMN pin_hash");
        // A state name the start-up repair corrects.
        db->execute("INSERT INTO customers (company_id, name, country, state) VALUES (1, 'Kalinga Mills', 'India', 'orissa')");
        tx.commit();
    }
    auto cl = s.admin_client();
    auto res = cl.post_multipart("/restore", upload("old.db", vl::test::file_bytes(old)));
    ASSERT_TRUE(res);
    ASSERT_EQ(flashes(cl)[0][0], "ok") << flashes(cl).dump();
    auto db = s.srv.db();
    bool has_pin = false;
    for (const Row& r : db->query("PRAGMA table_info(users)")) has_pin |= r.s("name") == "pin_hash";
    EXPECT_TRUE(has_pin);
    // The repair of the migration is the system's work, not the restoring person's.
    EXPECT_EQ(db->scalar("SELECT state FROM customers WHERE name = 'Kalinga Mills'").as_text(), "Odisha");
    auto line = db->query_one("SELECT user_name, user_id FROM audit_log WHERE action = 'edited' AND table_name = 'customers'");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->s("user_name"), "system");
    EXPECT_TRUE((*line)["user_id"].is_null());
}

TEST(BackupRoutes, OnlyTheInstallationAdministrator) {
    Site s;
    auto cl = s.srv.client();
    cl.sign_in(s.other, s.other_company);  // owner of a company, but not the first account
    const std::string before = data_of(s.live());
    auto r1 = cl.post_form("/backup", {});
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->status, 403);
    auto r2 = cl.post_multipart("/restore", upload("x.sqlite3", vl::test::file_bytes(s.live())));
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->status, 403);
    EXPECT_TRUE(data_of(s.live()) == before);
    EXPECT_FALSE(fs::exists(s.srv.config().BACKUP_DIR) && !fs::is_empty(s.srv.config().BACKUP_DIR));

    auto anon = s.srv.client();
    auto r3 = anon.post_form("/backup", {});
    ASSERT_TRUE(r3);
    EXPECT_NE(r3->status, 200);
}

TEST(BackupRoutes, DownloadIsACheckedCopy) {
    Site s;
    auto cl = s.admin_client();
    auto res = cl.post_form("/backup", {});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/vnd.sqlite3");
    std::string disp = res->get_header_value("Content-Disposition");
    EXPECT_TRUE(std::regex_search(disp, std::regex(R"(attachment; filename="?PelvaroApp-Backup-\d{4}-\d{2}-\d{2}-\d{6}-\d{6}\.sqlite3)")))
        << disp;
    vl::test::TempDir tmp;
    vl::test::write_file(tmp / "got.sqlite3", res->body);
    EXPECT_TRUE(database_intact(tmp / "got.sqlite3"));
    auto db = Db::open_plain((tmp / "got.sqlite3").string(), true);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM customers").as_int(), 3);
}

TEST(BackupRoutes, StatusRecordForPages) {
    Site s;
    json st = backup_status_json(s.srv.app());
    EXPECT_EQ(st["last"], "");
    EXPECT_FALSE(st.contains("days"));
    EXPECT_EQ(st["warn"], true);
    ASSERT_TRUE(backup_now(backup_places(s.srv.app())).ok);
    st = backup_status_json(s.srv.app());
    EXPECT_EQ(st["days"], 0);
    EXPECT_EQ(st["warn"], false);
    EXPECT_EQ(st["where"], s.srv.config().BACKUP_DIR.string());
}

TEST(RestoreRoute, WaitsForASaveUnderWayAndKeepsItInTheSafetyBackup) {
    Site s;
    vl::test::TempDir tmp;
    fs::path good = tmp / "good.sqlite3";
    vl::test::make_live_db(good, 4);

    std::thread saver([&] {
        auto c = s.admin_client();
        auto r = c.post_form("/test/slow-save", {});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    });
    // Let the save start and take its hold first.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto cl = s.admin_client();
    auto res = cl.post_multipart("/restore", upload("good.sqlite3", vl::test::file_bytes(good)));
    saver.join();
    ASSERT_TRUE(res);
    ASSERT_EQ(flashes(cl)[0][0], "ok") << flashes(cl).dump();

    EXPECT_EQ(s.srv.db()->scalar("SELECT COUNT(*) FROM customers").as_int(), 4);
    int kept = 0;
    for (const auto& e : fs::directory_iterator(s.srv.config().BACKUP_DIR)) {
        auto b = Db::open_plain(e.path().string(), true);
        kept += int(b->scalar("SELECT COUNT(*) FROM customers WHERE name = 'Slow save'").as_int());
    }
    EXPECT_EQ(kept, 1) << "the save that ran during the restore was lost";
}
