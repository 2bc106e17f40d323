// The office network's settings file, connection code, pairing token and
// computer names.
#include "network/settings/net_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/web/app.h"
#include "tests/support/temp_dir.h"

using namespace vl;
using namespace vl::network;
namespace fs = std::filesystem;

namespace {

// Binary mode puts the bytes on disk as given, and the stream closes on return, so a load_file
// right after it finds the whole text.
void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened reads as an empty string, so a later search for a key in it fails
// the test rather than throwing.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(NetSettings, AMissingOrUnreadableFileReadsAsTheDefaults) {
    test::TempDir dir;
    fs::path file = dir / "multipc.json";
    NetSettings none = load_file(file);
    EXPECT_EQ(none.mode, "single");
    EXPECT_EQ(none.server_port, 5050);
    EXPECT_TRUE(none.known_pcs.empty());
    EXPECT_TRUE(none.blocked_pcs.empty());
    EXPECT_FALSE(none.owner_id);

    // Two of these are sound JSON with the wrong top level, an array and a bare string; the other
    // two do not parse. Comparing the JSON text of both settings checks all the written fields at
    // once.
    for (const char* text : {"[1, 2]", "{broken", "", "\"server\""}) {
        write(file, text);
        EXPECT_EQ(to_json_text(load_file(file)), to_json_text(NetSettings{})) << text;
    }
    // A mode written with a capital letter is no mode this program knows.
    write(file, R"({"mode": "Server", "code": "123456"})");
    // Only the bad mode falls back to its default: the code beside it in the same file must
    // survive.
    NetSettings s = load_file(file);
    EXPECT_EQ(s.mode, "single");
    EXPECT_EQ(s.code, "123456");
}

TEST(NetSettings, SavingKeepsTheTableKeysInOrderAndDropsOthers) {
    test::TempDir dir;
    fs::path file = dir / "multipc.json";
    // The input holds an unknown key, a computer "bb" placed before "aa" so that sorting would
    // show, and a number among the blocked names, which must be skipped without losing "bb".
    write(file, R"({"extra": 1, "mode": "server", "known_pcs": {"bb": {"name": "Desk", "since": "2026-04-01"},
                    "aa": {"name": "Owner", "since": "2026-04-02"}}, "blocked_pcs": ["bb", 7]})");
    NetSettings s = load_file(file);
    ASSERT_EQ(s.known_pcs.size(), 2u);
    EXPECT_EQ(s.known_pcs[0].first, "bb");  // the order of joining is kept
    EXPECT_EQ(s.blocked_pcs, std::vector<std::string>{"bb"});
    save_file(file, s);
    std::string text = read(file);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    // Starting at 0 works because the opening brace holds position 0, so even the first key lies
    // beyond it. The quotes in each search text keep "code" from matching inside "server_code".
    size_t last = 0;
    for (const char* key : {"\"mode\"", "\"code\"", "\"owner_id\"", "\"pc_name\"", "\"server_ip\"", "\"server_port\"",
                            "\"server_code\"", "\"server_name\"", "\"firewall_asked_v2\"", "\"known_pcs\"",
                            "\"blocked_pcs\""}) {
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_NE(text.find("\n \"mode\""), std::string::npos);  // one space per level
    // Nothing of the temporary file is left beside it.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "multipc.json");
}

TEST(NetSettings, AFileChangedOnDiskIsReadAgain) {
    test::TempDir dir;
    fs::path file = dir / "multipc.json";
    write(file, R"({"mode": "client", "server_ip": "192.168.1.10"})");
    EXPECT_EQ(load_file(file).server_ip, "192.168.1.10");
    // The new text is exactly as long as the old one, so the file size cannot give the change
    // away; the time set below has to.
    write(file, R"({"mode": "client", "server_ip": "192.168.1.11"})");
    // Another program changed it: the modification time moves on.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
    EXPECT_EQ(load_file(file).server_ip, "192.168.1.11");
    // A save within the same tick is seen too.
    NetSettings s = load_file(file);
    // Again the length stays the same, so neither size nor a coarse clock would reveal this save.
    s.server_ip = "192.168.1.12";
    save_file(file, s);
    EXPECT_EQ(load_file(file).server_ip, "192.168.1.12");
}

TEST(NetSettings, ConnectionCodesAreSixDigitsSpreadOverTheWholeRange) {
    std::set<std::string> seen;
    bool below_100000 = false;
    // With a million possible codes, 2000 draws give about two repeats (2000 * 1999 / 2 /
    // 1000000), so more than 1990 different ones leaves ample room for chance. About one code in
    // ten starts with 0, so 2000 draws without one are practically impossible.
    for (int i = 0; i < 2000; ++i) {
        std::string c = new_code();
        // The assertion stops the test before c[0] is read from a code of the wrong shape.
        ASSERT_TRUE(is_code(c)) << c;
        below_100000 = below_100000 || c[0] == '0';
        seen.insert(c);
    }
    EXPECT_TRUE(below_100000);  // leading zeros are kept
    EXPECT_GT(seen.size(), 1990u);
    // The last entry is six Arabic-Indic digits, two bytes each in UTF-8: digits to a reader, but
    // not the ASCII ones a code is made of.
    for (const char* bad : {"12345", "1234567", "12a456", " 123456", "١٢٣٤٥٦"}) EXPECT_FALSE(is_code(bad)) << bad;
}

TEST(NetSettings, ThePairingTokenBelongsToOneCodeOneComputerAndOneKey) {
    const std::string key(64, 'a'), other_key(64, 'b');
    // Each comparison below changes a single input, by one digit for the code and the computer id,
    // so a token that ignored any of the three would be caught.
    std::string t = pair_token("042042", "0123456789abcdef", key);
    EXPECT_EQ(t.size(), 40u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(t, pair_token("042042", "0123456789abcdef", key));  // the same after a restart
    EXPECT_NE(t, pair_token("042043", "0123456789abcdef", key));
    EXPECT_NE(t, pair_token("042042", "0123456789abcdee", key));
    EXPECT_NE(t, pair_token("042042", "0123456789abcdef", other_key));
}

TEST(NetSettings, ComputerNamesAndIdsAreCleaned) {
    struct Case {
        std::string in, out;
    };
    // Characters outside the permitted set are dropped, not replaced: "#2 (billing)" becomes "2
    // billing", and the Tamil letters vanish along with the apostrophe. Outer spaces go too, and a
    // name with nothing left is empty.
    const Case names[] = {{"Front desk #2 (billing)", "Front desk 2 billing"},
                          {std::string(60, 'x'), std::string(40, 'x')},
                          {"####", ""},
                          {"  Accounts-PC_1.local  ", "Accounts-PC_1.local"},
                          {"ரவி's PC", "s PC"},
                          {"a\r\nb<script>", "abscript"}};
    for (const auto& c : names) EXPECT_EQ(clean_pc_name(c.in), c.out) << c.in;
    // A name cut at 40 may end in a space.
    EXPECT_EQ(clean_pc_name(std::string(39, 'a') + " b"), std::string(39, 'a') + " ");
    // Capitals and hyphens are dropped, which leaves "def" and 32 hex digits, 35 in all; the cut
    // to 32 keeps "def" and the first 29.
    EXPECT_EQ(clean_pc_id("ABC-def-0123456789abcdef0123456789abcdef"), "def0123456789abcdef0123456789abc");
    EXPECT_EQ(clean_pc_id("zz"), "");
    EXPECT_FALSE(this_pc_name().empty());
}

TEST(NetSettings, ChangesFromManyThreadsAtOnceLoseNone) {
    test::TempDir dir;
    auto settings = std::make_unique<web::Settings>();
    // The settings file is expected in the folder of the database, so pointing that at the
    // temporary folder keeps the test away from real settings.
    settings->config.DATABASE = dir / "billing.db";
    web::App app(std::move(settings));
    EXPECT_EQ(settings_path(app), dir / "multipc.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                change(app, [&](NetSettings& s) {
                    // The ids never clash, since i stays below 20: thread 0 adds 0 to 19 and
                    // thread 7 adds 700 to 719. If change did not hold load, edit and save
                    // together, one thread would overwrite another's entry and the total would
                    // fall short of 8 * 20 = 160.
                    s.known_pcs.emplace_back(std::to_string(t * 100 + i), KnownPc{"pc", "2026-04-01"});
                });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(load(app).known_pcs.size(), 160u);
}
