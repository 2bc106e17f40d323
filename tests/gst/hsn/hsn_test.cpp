// The HSN and SAC lookup on a real billing.db: the built-in list, search
// ranking, the check, the memory, the list's import through the file reader
// and the web update.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <nlohmann/json.hpp>

#include "gst/hsn/hsn.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

using namespace gst::hsn;
using Json = nlohmann::json;

// Each test opens a new billing.db in a folder of its own, so codes, memory and versions do not
// carry over from one test to the next.
class Hsn : public ::testing::Test {
protected:
    void SetUp() override { db = Db::connect((dir / "billing.db").string()); }
    // Returns only the codes, in the order search() ranks them. Company 1 is the default and has
    // no memory until a test stores some, so the ranking tests see the list alone.
    std::vector<std::string> codes(const std::string& q, int64_t company = 1) {
        std::vector<std::string> out;
        for (const auto& r : search(*db, company, q)) out.push_back(r.code);
        return out;
    }
    // Stores one product in a transaction of its own. If remember() refuses, ASSERT_TRUE leaves
    // the helper before the commit; that macro is also why the helper returns void.
    void remember_now(int64_t company, const std::string& name, const std::string& code, std::optional<double> rate) {
        Transaction tx(*db);
        ASSERT_TRUE(remember(*db, company, name, code, rate));
        tx.commit();
    }
    // Builds a real .xlsx file and returns its bytes, as import_list() takes file contents and not
    // a path. heading_row counts from 0 and is the one row whose cells are always written as text.
    static std::string book(const std::vector<std::vector<std::string>>& rows, int heading_row = 0) {
        // Must live until the file has been read back at the end, since the workbook is written
        // inside it.
        test::TempDir d;
        auto path = d / "l.xlsx";
        lxw_workbook* wb = workbook_new(path.c_str());
        lxw_worksheet* ws = workbook_add_worksheet(wb, "List");
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const std::string& v = rows[r][c];
                char* end = nullptr;
                double n = std::strtod(v.c_str(), &end);
                // A cell becomes a number only if strtod used up the whole text: "5208.0" is
                // written as the number 5208 and "0.05" as a number too, while "18%" and "abc"
                // stay text. This lets the import meet both kinds of cell.
                if (!v.empty() && end && *end == 0 && r != size_t(heading_row))
                    worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), n, nullptr);
                else
                    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), v.c_str(), nullptr);
            }
        // libxlsxwriter writes the file out here, so it can be read only after this call.
        workbook_close(wb);
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Codes count up from 84000, so web_list(2, 50) runs from 84000 to 84049. The date carries a
    // time on purpose, to show that only the day is kept.
    Json web_list(int version, int rows) {
        Json codes = Json::array();
        for (int i = 0; i < rows; ++i) codes.push_back({std::to_string(84000 + i), "Machine part " + std::to_string(i), 18});
        return {{"version", version}, {"date", "2027-01-05T10:00"}, {"codes", codes}};
    }
    // Declared before db, so it is destroyed after it: the database is closed before its folder
    // goes.
    test::TempDir dir;
    std::unique_ptr<Db> db;
};

TEST_F(Hsn, BuiltInListAndInfo) {
    ensure_tables(*db);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM hsn_codes").as_int(), 205);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM hsn_codes WHERE length(code) = 4").as_int(), 171);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM hsn_codes WHERE gst_rate = 5").as_int(), 141);
    EXPECT_EQ(db->scalar("SELECT gst_rate FROM hsn_codes WHERE code = '8703'").as_double(), 28.0);
    ListInfo info = list_info(*db);
    EXPECT_EQ(info.version, 1);
    EXPECT_EQ(info.date, "2026-11-10");
    // Loading the built-in list is not a check of the website, so no date is recorded.
    EXPECT_EQ(info.checked, "");
    // An emptied list comes back on the next use.
    {
        Transaction tx(*db);
        db->execute("DELETE FROM hsn_codes");
        tx.commit();
    }
    // No call to ensure_tables() is needed in between: stats() itself brings the 205 codes back.
    EXPECT_EQ(stats(*db).count, 205);
}

TEST_F(Hsn, SearchRanking) {
    // The 4-digit headings come before the 6-digit codes under them, and the answer stops at
    // twelve.
    EXPECT_EQ(codes("cotton yarn"), (std::vector<std::string>{"5205", "5206", "5207", "520511", "520512", "520513",
                                                               "520522", "520523", "520524", "520526", "520532", "520542"}));
    // Length alone does not decide the order: 6107 has four digits and still comes after 610910
    // and 610990.
    EXPECT_EQ(codes("shirts"), (std::vector<std::string>{"6105", "6106", "6109", "6205", "6206", "610910", "610990", "6107"}));
    // The space is dropped and the digits are matched as the start of a code, so this looks for
    // 520511.
    auto by_digits = codes("5205 11");
    EXPECT_EQ(by_digits, (std::vector<std::string>{"520511"}));
    auto chapter = codes("52");
    ASSERT_EQ(chapter.size(), 12u);
    EXPECT_EQ(chapter.front(), "5201");
    for (const auto& c : chapter) EXPECT_EQ(c.size(), 4u) << "4-digit codes come first";
    EXPECT_TRUE(codes("").empty());
    // A single letter searches the memory only, and this company has none yet.
    EXPECT_TRUE(codes("x").empty());
    EXPECT_TRUE(codes("  !!  ").empty());
}

TEST_F(Hsn, MemoryComesFirst) {
    // The dot is removed when the code is stored, so it comes back as 621142 below.
    remember_now(1, "Cotton Kurta (Blue)", "6211.42", 5);
    remember_now(1, "cotton kurti", "6206", std::nullopt);
    remember_now(1, "Cotton bag", "420292", 18);
    remember_now(1, "Cotton cloth", "5208", 5);
    // The same product name in another company, with another code. If companies were mixed up,
    // 9999 could turn up in the searches below.
    remember_now(2, "cotton kurta blue", "9999", 12);
    // The key is in lower case, punctuation counts as a space, runs of spaces become one and the
    // ends are trimmed. Names that differ only in these ways share one memory.
    EXPECT_EQ(memory_key("  COTTON   kurta -- (Blue)!! "), "cotton kurta blue");
    auto r = search(*db, 1, "cotton KURTA, blue");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].code, "621142");
    EXPECT_TRUE(r[0].remembered);
    EXPECT_EQ(r[0].description, "Used before for this product");
    EXPECT_EQ(*r[0].rate, 5.0);
    // One letter: only remembered codes whose names begin with it, at most three.
    auto c = search(*db, 1, "c");
    // Company 1 has four remembered names that begin with "c", so three is the cap and not the
    // number there is.
    EXPECT_EQ(c.size(), 3u);
    for (const auto& x : c) EXPECT_TRUE(x.remembered);
    EXPECT_TRUE(search(*db, 3, "c").empty());
    auto found = recall(*db, 1, "COTTON kurta (blue)");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, "621142");
    // Nothing is left of this name once the punctuation is gone, and an empty key finds nothing.
    EXPECT_FALSE(recall(*db, 1, "!!"));
    Transaction tx(*db);
    EXPECT_FALSE(remember(*db, 1, "", "6109", 5));
    // Three digits here and nine in the next line: both fall outside the lengths that are
    // accepted, even with a good name.
    EXPECT_FALSE(remember(*db, 1, "Shirt", "610", 5));
    EXPECT_FALSE(remember(*db, 1, "Shirt", "123456789", 5));
}

TEST_F(Hsn, Check) {
    // An empty match means that no listed code is expected. A code that is not listed itself
    // matches a listed one it begins with: 61091000 gives 610910 and 52051 gives 5205. A rate of
    // 5.0005 is near enough to 5 to pass.
    struct Case {
        std::string code;
        std::optional<double> rate;
        std::string match;
        std::vector<std::string> warnings;
    } cases[] = {
        {"6109 10", std::nullopt, "610910", {}},
        {"61091000", std::nullopt, "610910", {}},
        {"52051", std::nullopt, "5205", {"An HSN code usually has 4, 6 or 8 digits. Please check it."}},
        {"520", std::nullopt, "", {"The HSN code is too short. Use at least 4 digits (6 or 8 digits if your turnover needs it)."}},
        {"6109", 12, "6109", {"The GST rate 12% is not the 5% listed for HSN 6109. Please check both."}},
        {"6109", 5.0005, "6109", {}},
        {"", std::nullopt, "", {"The HSN code is missing."}},
        {"61A9", std::nullopt, "", {"The HSN code should have digits only."}},
        {"610910001", std::nullopt, "610910", {"An HSN code has at most 8 digits."}},
        {"9999", std::nullopt, "", {}},
    };
    for (const auto& c : cases) {
        CheckResult r = check(*db, c.code, c.rate);
        EXPECT_EQ(r.warnings, c.warnings) << c.code;
        // ok says only that there are no warnings. 9999 passes with no match at all, so it must
        // not be read as "this code is in the list".
        EXPECT_EQ(r.ok, c.warnings.empty()) << c.code;
        EXPECT_EQ(r.match ? r.match->code : "", c.match) << c.code;
    }
}

TEST_F(Hsn, ImportFromAWorkbook) {
    // The title in the first row puts the headings at index 1, so the import has to search for
    // them.
    std::string data = book({{"Our HSN list"},
                             {"HSN Code", "Description of Goods", "GST %"},
                             {"5208.0", "Cotton fabric, our own words", "0.05"},
                             {"99887766", "A new code", "18%"},
                             {"12", "A two-digit code still counts", "0"},
                             {"1", "One digit: skipped", "5"},
                             {"5205", "", "5"},
                             {"6109", "T-shirts", "abc"}},
                            1);
    Transaction tx(*db);
    auto [added, changed] = import_list(*db, "list.xlsx", data, false);
    tx.commit();
    // Added are 99887766 and 12; changed are 5208 and 6109. The one-digit code and the 5205 row
    // without a description are passed over and count as neither.
    EXPECT_EQ(added, 2);
    EXPECT_EQ(changed, 2);
    auto row = db->query_one("SELECT description, gst_rate, source FROM hsn_codes WHERE code = '5208'");
    EXPECT_EQ(row->s("description"), "Cotton fabric, our own words");
    // The cell holds the fraction 0.05, the way a spreadsheet stores 5%, and is saved as 5. The
    // text "18%" below is saved as 18.
    EXPECT_EQ(row->d("gst_rate"), 5.0);
    EXPECT_EQ(row->s("source"), "excel");
    EXPECT_EQ(db->query_one("SELECT gst_rate FROM hsn_codes WHERE code = '99887766'")->d("gst_rate"), 18.0);
    // A rate that cannot be read does not drop the row: 6109 takes the new description and loses
    // its rate.
    EXPECT_TRUE(db->query_one("SELECT gst_rate FROM hsn_codes WHERE code = '6109'")->at(0).is_null());

    // A heading in row 16 is not found; a file the reader refuses is refused with its sentence.
    std::vector<std::vector<std::string>> late(15, {"x"});
    late.push_back({"HSN", "Description", "Rate"});
    late.push_back({"5208", "Fabric", "5"});
    Transaction tx2(*db);
    try {
        import_list(*db, "late.xlsx", book(late, 15), false);
        // Reached only if the import did not throw; without it a file that was wrongly accepted
        // would pass the test.
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "The first rows must have the headings HSN, Description and GST rate.");
    }
    try {
        import_list(*db, "list.csv", "HSN,Description\nabc,\n", false);
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "No HSN rows were found under the headings.");
    }
    try {
        import_list(*db, "list.pdf", "%PDF-1.7", false);
        FAIL();
    } catch (const UserError& e) {
        // rfind with position 0 matches only at the start, so this checks how the sentence begins
        // and leaves the rest open.
        EXPECT_EQ(std::string(e.what()).rfind("This file (PDF) is not a type", 0), 0u);
    }
    // The same new code twice: the later row wins.
    auto twice = import_list(*db, "t.csv", "hsn,name,gst\n11112222,First,5\n11112222,Second,12\n", false);
    // The first row is counted as added and the second as a change to it, although both come from
    // the same file.
    EXPECT_EQ(twice, std::make_pair(1, 1));
    EXPECT_EQ(db->query_one("SELECT description FROM hsn_codes WHERE code = '11112222'")->s("description"), "Second");
}

TEST_F(Hsn, WebUpdate) {
    ensure_tables(*db);
    {
        Transaction tx(*db);
        // 84000 is also in the web lists below and 77777777 is not, so the update meets one user
        // row that clashes and one that does not.
        import_list(*db, "own.csv", "HSN,Description,GST\n84000,My own words for this part,12\n77777777,Mine,5\n", false);
        tx.commit();
    }
    int fetches = 0;
    // Wraps a list as the fetch function that update_now() calls. Each call is counted, so the
    // test can tell a skipped check from one that fetched. The list is held by copy, as the
    // argument is gone by the time the function runs.
    auto serve = [&](Json j) { return [&fetches, j] { ++fetches; return j; }; };
    // 49 usable rows: not taken, and the check is not recorded.
    auto out = update_now(*db, false, serve(web_list(2, 49)), "2027-01-10");
    EXPECT_EQ(out.status, "offline");
    EXPECT_EQ(out.message, "The downloaded list could not be used. The saved list is still in use.");
    EXPECT_EQ(list_info(*db).checked, "");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM hsn_codes WHERE source = 'builtin'").as_int(), 205 - 0);
    // 50 rows: the built-in rows go, the user's rows stay.
    out = update_now(*db, false, serve(web_list(2, 50)), "2027-01-10");
    EXPECT_EQ(out.status, "updated");
    EXPECT_EQ(out.message, "The HSN list was updated to version 2.");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM hsn_codes WHERE source = 'builtin'").as_int(), 0);
    // One fewer than the 50 sent, because 84000 belongs to the user and keeps its own words.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM hsn_codes WHERE source = 'online'").as_int(), 49);
    EXPECT_EQ(db->query_one("SELECT description FROM hsn_codes WHERE code = '84000'")->s("description"),
              "My own words for this part");
    ListInfo info = list_info(*db);
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.date, "2027-01-05");
    EXPECT_EQ(info.checked, "2027-01-10");
    // Within a week: skipped without fetching; forced, the same version only moves the check.
    int before = fetches;
    // Six days after the last check. The list offered is newer, version 3, but that cannot be
    // known without fetching it.
    EXPECT_EQ(update_now(*db, false, serve(web_list(3, 60)), "2027-01-16").status, "skipped");
    EXPECT_EQ(fetches, before);
    // Forced, so the week does not count and the site is asked. The version is the same, so only
    // the date of the check moves.
    out = update_now(*db, true, serve(web_list(2, 60)), "2027-01-16");
    EXPECT_EQ(out.status, "current");
    EXPECT_EQ(list_info(*db).checked, "2027-01-16");
    // Unreachable, or a version that is no number: offline, nothing moves.
    out = update_now(*db, false, [] () -> Json { throw std::runtime_error("down"); }, "2027-02-01");
    EXPECT_EQ(out.message, "Could not reach the website. The saved list is still in use.");
    EXPECT_EQ(update_now(*db, false, serve(Json{{"version", "two"}}), "2027-02-01").status, "offline");
    // A row that is not a list makes the whole file unusable.
    Json bad = web_list(5, 60);
    // Sixty good rows are more than enough, so only this bare string can be the reason for the
    // refusal.
    bad["codes"].push_back("5208");
    EXPECT_EQ(update_now(*db, false, serve(bad), "2027-02-01").message,
              "The downloaded list could not be used. The saved list is still in use.");
    EXPECT_EQ(list_info(*db).version, 2);
    // After an import that replaces the list, a newer web list adds back what it did not define.
    {
        Transaction tx(*db);
        import_list(*db, "own.csv", "HSN,Description\n84001,Replaced\n", true);
        tx.commit();
    }
    EXPECT_EQ(db->scalar("SELECT count(*) FROM hsn_codes").as_int(), 1);
    update_now(*db, true, serve(web_list(3, 50)), "2027-02-02");
    // 84001 stays as the user's row and the other 49 come from the web. 84000 is now among those,
    // because the replacing import removed the user's own version of it.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM hsn_codes").as_int(), 50);
    EXPECT_EQ(db->query_one("SELECT source FROM hsn_codes WHERE code = '84001'")->s("source"), "excel");
}

}  // namespace
}  // namespace vl
