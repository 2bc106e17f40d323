// The actions on the whole installation (the database file of every company,
// the backup folder and backups, the data folder, the cloud link, the office
// network) through the real server: a staff member, an accountant and the
// owner of another company each try every one of them with real values and
// are refused, and nothing of the installation changes; its first account
// still uses them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/backup/backup.h"
#include "core/backup/data_move.h"
#include "core/backup/routes.h"
#include "core/cloud/settings_routes.h"
#include "network/pages/multipc.h"
#include "tests/core/company/company_test_support.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A Main PC that stopped sharing: its code, one computer that joined and one
// it disconnected stay in the file.
constexpr const char* kOfficeSettings = R"({
 "mode": "single",
 "code": "482913",
 "owner_id": 1,
 "pc_name": "Front desk",
 "known_pcs": {"a1b2c3": {"name": "Desk A", "since": "2026-01-02"}, "d4e5f6": {"name": "Desk B", "since": "2026-01-03"}},
 "blocked_pcs": ["d4e5f6"]
})";

class InstallationRoutes : public CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner_ = user("asha");  // the installation's first account
        accountant_ = user("chitra");
        staff_ = user("bala");
        other_owner_ = user("ravi");
        company_ = srv().add_company(owner_, "Asha Exports");
        other_company_ = srv().add_company(other_owner_, "Ravi Traders");
        srv().add_member(company_, accountant_, "accountant");
        srv().add_member(company_, staff_, "staff");

        fs::create_directories(pen());
        std::ofstream(pen() / "ZUV-Backup-2026-01-01-000000.sqlite3") << "an older copy";
        update_backup_settings(backup_places(srv().app()), [&](nlohmann::json& s) {
            s["folder"] = pen().string();
            s["last_backup"] = "2026-01-01T00:00:00";
            s["last_error"] = "";
        });
        std::ofstream(srv().data_dir() / "multipc.json") << kOfficeSettings;
    }
    fs::path pen() { return srv().root() / "pen"; }

    // Every file of the data folder but the database itself, with the
    // Backups folder, the chosen folder and the per-user files beside them.
    std::map<std::string, std::string> installation() {
        std::map<std::string, std::string> out;
        for (const fs::path& dir : {srv().data_dir(), srv().config().BACKUP_DIR, pen()}) {
            if (!fs::exists(dir)) continue;
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
                std::string name = e.path().filename().string();
                if (!e.is_regular_file() || name.rfind("billing.db", 0) == 0) continue;
                out[e.path().string()] = bytes_of(e.path());
            }
        }
        for (const fs::path& f : {srv().config().DATA_LOCATION_FILE, srv().config().CLOUD_OVERRIDE_FILE})
            out[f.string()] = fs::exists(f) ? bytes_of(f) : "(none)";
        out["companies"] = std::to_string(count("SELECT COUNT(*) FROM companies"));
        return out;
    }

    int64_t owner_ = 0, accountant_ = 0, staff_ = 0, other_owner_ = 0, company_ = 0, other_company_ = 0;
};

TEST_F(InstallationRoutes, OnlyTheFirstAccountActsOnTheWholeInstallation) {
    struct Attempt {
        std::string endpoint, method, path;
        httplib::Params fields;
        const char* refusal;  // its sentence to the owner of another company
    };
    const std::string intruder = (srv().root() / "hers").string();
    const Attempt attempts[] = {
        {"backup_folder_save", "POST", "/settings/backup/folder", {{"folder", intruder}}, kInstallationAdminOnly},
        {"backup_folder_save", "POST", "/settings/backup/folder", {{"folder", ""}}, kInstallationAdminOnly},
        {"backup_run_now", "POST", "/settings/backup/now", {}, kInstallationAdminOnly},
        {"backup_download", "POST", "/backup", {}, kInstallationAdminOnly},
        {"update_backup", "POST", "/updates/backup", {}, kInstallationAdminOnly},
        {"restore_backup", "POST", "/restore", {}, kInstallationAdminOnly},
        {"change_data_folder", "POST", "/settings/data-folder", {{"data_dir", intruder}}, data_move::kAdminOnly},
        {"save_cloud_override",
         "POST",
         "/settings/cloud",
         {{"cloud_url", "https://elsewhere.example"}, {"cloud_token", "t0ken"}},
         kCloudLinkAdminOnly},
        {"multipc_settings", "GET", "/settings/multi-pc", {}, network::kOfficeNetworkAdminOnly},
        {"multipc_server_on",
         "POST",
         "/settings/multi-pc/server",
         {{"pc_name", "Hers"}},
         network::kOfficeNetworkAdminOnly},
        {"multipc_server_off", "POST", "/settings/multi-pc/stop", {}, network::kOfficeNetworkAdminOnly},
        {"multipc_new_code", "POST", "/settings/multi-pc/new-code", {}, network::kOfficeNetworkAdminOnly},
        {"multipc_disconnect_pc",
         "POST",
         "/settings/multi-pc/computers/a1b2c3/disconnect",
         {},
         network::kOfficeNetworkAdminOnly},
        {"multipc_allow_pc", "POST", "/settings/multi-pc/computers/d4e5f6/allow", {}, network::kOfficeNetworkAdminOnly},
        {"multipc_firewall", "POST", "/settings/multi-pc/firewall", {}, network::kOfficeNetworkAdminOnly},
    };
    // Every route declared for the installation's first account is tried.
    std::set<std::string> declared, tried;
    for (const auto& route : srv().app().routes())
        if (route.access.level == web::Level::InstallAdmin) declared.insert(route.endpoint);
    for (const auto& a : attempts) tried.insert(a.endpoint);
    EXPECT_EQ(tried, declared);

    const auto before = installation();
    struct Who {
        const char* label;
        int64_t user, company;
    };
    const Who people[] = {{"staff", staff_, company_},
                          {"accountant", accountant_, company_},
                          {"another company's owner", other_owner_, other_company_}};
    for (const Who& who : people) {
        for (const Attempt& a : attempts) {
            auto c = as(who.user, who.company);
            auto r = a.method == "GET" ? c.get(a.path) : c.post_form(a.path, a.fields);
            ASSERT_TRUE(r) << who.label << " " << a.path;
            EXPECT_EQ(r->status, 403) << who.label << " " << a.path << " " << location(r);
            for (const char* secret : {"482913", "Desk A"})
                EXPECT_FALSE(has(r, secret)) << who.label << " " << a.path << " " << secret;
            if (who.user == other_owner_) EXPECT_TRUE(has(r, a.refusal)) << a.path;
        }
        EXPECT_EQ(installation(), before) << who.label;
    }
    EXPECT_FALSE(fs::exists(intruder));

    // The refusal in the person's language.
    const std::pair<std::string, std::string> languages[] = {
        {"ta", "இந்தக் கணினியின் நிர்வாகி (இங்கு முதலில் உருவாக்கப்பட்ட கணக்கு) மட்டுமே பல கணினி அமைப்பை மாற்ற முடியும்."},
        {"hi", "केवल इस कंप्यूटर के व्यवस्थापक (यहाँ बना पहला खाता) ही मल्टी-पीसी बदल सकते हैं।"}};
    for (const auto& [lang, text] : languages) {
        auto c = as(other_owner_, other_company_);
        c.post_form("/preferences", {{"color_mode", "light"}, {"language", lang}});
        EXPECT_TRUE(has(c.get("/settings/multi-pc"), text)) << lang;
    }

    // The other owner's settings page offers none of it.
    auto page = as(other_owner_, other_company_).get("/settings?section=backup");
    ASSERT_EQ(page->status, 200);
    for (const char* form : {"/settings/backup/folder", "/settings/backup/now", "/restore", "/settings/data-folder"})
        EXPECT_FALSE(has(page, form)) << form;

    // Nor does the settings section: no tile leads them to a refusal.
    auto section = as(other_owner_, other_company_).get("/section/settings");
    ASSERT_EQ(section->status, 200);
    EXPECT_FALSE(has(section, "/settings/multi-pc"));

    // The first account reaches them.
    auto c = as(owner_, company_);
    EXPECT_TRUE(has(c.get("/section/settings"), "/settings/multi-pc"));
    auto office = c.get("/settings/multi-pc");
    ASSERT_EQ(office->status, 200);
    EXPECT_TRUE(has(office, "Desk A"));
    EXPECT_EQ(location(c.post_form("/settings/backup/now", {})), "/settings?section=backup");
    size_t copies = 0;
    for (const auto& e : fs::directory_iterator(pen()))
        if (e.path().filename().string().rfind(BACKUP_PREFIX, 0) == 0) ++copies;
    EXPECT_EQ(copies, 2u);
}

}  // namespace
}  // namespace vl::test
