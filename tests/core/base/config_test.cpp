/*
 * Checks how load_config turns environment variables, a .env file and small JSON files into
 * folders, a secret key and cloud settings. The tests that need a configuration first make a
 * CleanEnv, then write the files for their case, load, and look at the fields or at the error
 * thrown. The environment belongs to the whole process, so a case's own ScopedEnv has to come
 * after CleanEnv, which would otherwise clear the variable again. The last test needs no folders
 * and only looks up fixed tables.
 */
#include "core/base/build_info.h"
#include "core/base/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/temp_dir.h"

using vl::test::ScopedEnv;
using vl::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders too, so a test can place a file before load_config has made any folder.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Binary reading keeps line breaks as they are, so a stray one after the secret key would be
// noticed.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every variable the configuration reads, cleared for the test and pointed at a temp folder.
struct CleanEnv {
    // Must stay the first member: members are initialised in the order declared, and the two below
    // take their paths from it.
    TempDir tmp;
    ScopedEnv local{"LOCALAPPDATA", (tmp.path() / "local").c_str()};
    ScopedEnv home{"HOME", (tmp.path() / "home").c_str()};
    ScopedEnv e1{"PELVARO_DATA_DIR", nullptr}, e2{"SECRET_KEY", nullptr}, e3{"DATABASE_URL", nullptr},
        e4{"CLOUD_SERVER_URL", nullptr}, e5{"CLOUD_APP_TOKEN", nullptr}, e6{"APP_PUBLIC_URL", nullptr},
        e7{"RENDER_EXTERNAL_URL", nullptr}, e8{"EMAIL_LOGO_URL", nullptr}, e9{"RENDER", nullptr},
        e10{"RESOURCE_DIR", nullptr}, e11{"PELVARO_APP_URL", nullptr};
    // Only a path; the folder exists once a test creates it or writes a file into it.
    fs::path app() const { return tmp.path() / "app"; }
};

}  // namespace

TEST(Config, DefaultFoldersAndFirstStartKey) {
    CleanEnv env;
    fs::create_directories(env.app());
    auto c = vl::load_config(env.app());
    fs::path home = env.tmp.path() / "local" / "VELDORA";
    EXPECT_EQ(c.DATA_HOME, home);
    EXPECT_EQ(c.DATA_DIR, home / "Data");
    EXPECT_EQ(c.DATABASE, home / "Data" / "billing.db");
    EXPECT_EQ(c.BACKUP_DIR, home / "Backups");
    EXPECT_EQ(c.BILLS_DIR, home / "Bills");
    EXPECT_EQ(c.LOG_FILE, home / "Logs" / "app.log");
    EXPECT_EQ(c.WEBVIEW_STORAGE_DIR, home / "Data" / "webview");
    EXPECT_EQ(c.LEGACY_DATABASE, env.app() / "instance" / "billing.db");
    EXPECT_FALSE(c.DATA_DIR_ENV_OVERRIDE);
    EXPECT_TRUE(std::regex_match(c.SECRET_KEY, std::regex("[0-9a-f]{64}")));
    auto key_file = c.DATA_DIR / "secret.key";
    EXPECT_EQ(read(key_file), c.SECRET_KEY);  // no line break
    struct stat st{};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary key files are left beside it.
    int files = 0;
    // Adds 1 for a regular file and 0 for a folder, so subfolders of Data do not disturb the
    // count.
    for (auto& e : fs::directory_iterator(c.DATA_DIR)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    // The second load has to read the key back from the file and not make another.
    auto again = vl::load_config(env.app());
    EXPECT_EQ(again.SECRET_KEY, c.SECRET_KEY);
}

// Comment lines, blank lines and lines without an equals sign are passed over; spaces around the
// sign, quotes and all trailing slashes are removed. A variable already in the environment wins
// over the file, and PELVARO_DATA_DIR in the file has no effect on the data folder.
TEST(Config, EnvFileRules) {
    CleanEnv env;
    ScopedEnv token{"CLOUD_APP_TOKEN", "from-environment"};
    write(env.app() / ".env",
          "# comment\n\n"
          "CLOUD_SERVER_URL = \"http://127.0.0.1:8123/\"\n"
          "CLOUD_APP_TOKEN=from-file\n"
          "PELVARO_DATA_DIR=/should/not/apply\n"
          "no equals sign\n"
          "APP_PUBLIC_URL='https://example.in///'\n");
    auto c = vl::load_config(env.app());
    EXPECT_EQ(c.CLOUD_SERVER_URL, "http://127.0.0.1:8123");
    EXPECT_EQ(c.CLOUD_APP_TOKEN, "from-environment");
    EXPECT_EQ(c.APP_PUBLIC_URL, "https://example.in");
    EXPECT_EQ(c.DATA_DIR, env.tmp.path() / "local" / "VELDORA" / "Data");
    ::unsetenv("CLOUD_SERVER_URL");
    ::unsetenv("APP_PUBLIC_URL");
}

// The two fields of the override are judged separately: plain http to another machine is refused
// and the built-in address stays, while the token is still taken.
TEST(Config, CloudOverrideAddressMustBeHttpsOrLocal) {
    CleanEnv env;
    ScopedEnv dd{"PELVARO_DATA_DIR", (env.tmp.path() / "data").c_str()};
    write(env.tmp.path() / "data" / "cloud-override.json", R"({"url": "http://10.0.0.5:9000", "token": "tok"})");
    auto c = vl::load_config(env.app());
    EXPECT_EQ(c.CLOUD_SERVER_URL, std::string(vl::build_info::cloud_url));
    EXPECT_EQ(c.CLOUD_APP_TOKEN, "tok");
    EXPECT_TRUE(c.DATA_DIR_ENV_OVERRIDE);
    EXPECT_TRUE(c.LEGACY_DATABASE.empty());

    struct Case {
        const char* address;
        bool ok;
    };
    // The host is compared whole: a name that merely begins with the loopback address is refused,
    // though a port or path after a local host is fine. The scheme counts as well, so ftp fails
    // even for a local host.
    for (auto [address, ok] : {Case{"https://cloud.example", true}, Case{"http://localhost:5000", true},
                               Case{"http://127.0.0.1", true}, Case{"http://[::1]:80/x", true},
                               Case{"http://example.com", false}, Case{"ftp://127.0.0.1", false},
                               Case{"http://127.0.0.1.evil.com", false}, Case{"", false}})
        EXPECT_EQ(vl::https_or_local(address), ok) << address;
}

// Backups is placed beside the chosen data folder, not inside it: Firm/Data gives Firm/Backups.
TEST(Config, BackupsFollowTheDataFolderBillsStay) {
    CleanEnv env;
    fs::path home = env.tmp.path() / "local" / "VELDORA";
    write(home / "data-location.json", "{\"data_dir\": \"" + (env.tmp.path() / "Firm" / "Data").string() + "\"}");
    auto c = vl::load_config(env.app());
    EXPECT_EQ(c.BACKUP_DIR, env.tmp.path() / "Firm" / "Backups");
    EXPECT_EQ(c.BILLS_DIR, home / "Bills");
}

TEST(Config, RefusedStartsChangeNothing) {
    {
        CleanEnv env;
        ScopedEnv db{"DATABASE_URL", "postgres://x"};
        try {
            vl::load_config(env.app());
            // Without this a load that throws nothing would skip the catch block and pass
            // unnoticed.
            FAIL();
        } catch (const vl::ConfigError& e) {
            EXPECT_STREQ(e.what(), "This offline desktop build uses SQLite; remove DATABASE_URL.");
        }
        EXPECT_FALSE(fs::exists(env.tmp.path() / "local" / "VELDORA" / "Data" / "secret.key"));
    }
    {
        CleanEnv env;
        fs::path key = env.tmp.path() / "local" / "VELDORA" / "Data" / "secret.key";
        // A key file with only white space counts as empty. The load stops with an error and
        // leaves the file as it was; it does not write a new key over it.
        write(key, "  \n");
        try {
            vl::load_config(env.app());
            FAIL();
        } catch (const vl::ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), "The local secret key file is empty: " + key.string());
        }
        EXPECT_EQ(read(key), "  \n");
    }
    {
        CleanEnv env;
        // Valid JSON, but an array where an object is needed. The load must fail before it makes
        // the default Data folder.
        write(env.tmp.path() / "local" / "VELDORA" / "data-location.json", "[1, 2]");
        EXPECT_THROW(vl::load_config(env.app()), std::exception);
        EXPECT_FALSE(fs::exists(env.tmp.path() / "local" / "VELDORA" / "Data"));
    }
}

// The older folder is used only while it stands alone; once the current name exists, that one
// wins.
TEST(Config, OlderFolderNames) {
    CleanEnv env;
    fs::create_directories(env.tmp.path() / "local" / "MIRVANE");
    EXPECT_EQ(vl::app_appdata_dir(), env.tmp.path() / "local" / "MIRVANE");
    fs::create_directories(env.tmp.path() / "local" / "VELDORA");
    EXPECT_EQ(vl::app_appdata_dir(), env.tmp.path() / "local" / "VELDORA");
}

// An unknown theme falls back to indigo. The symbol brings its own spacing, as in "EUR " with a
// space at its end.
TEST(Config, Tables) {
    EXPECT_EQ(vl::doc_theme("nope").key, "indigo");
    EXPECT_EQ(vl::doc_theme("plum").accent, "#d3a23a");
    ASSERT_EQ(vl::currencies().size(), 8u);
    EXPECT_EQ(vl::currency_symbol("INR"), "Rs.");
    EXPECT_EQ(vl::currency_symbol("EUR"), "EUR ");
    EXPECT_EQ(vl::ui_themes().back().key, "dark");
}
