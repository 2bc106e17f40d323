// The Bills-folder store on a real folder: how names are cleaned, atomic
// replacing, the numbered copy when the file is held open, and refusals of
// names and of paths that would leave the Bills folder.
#include "pdf/answer/bills_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

using namespace vl;
using namespace vl::pdf;
namespace fs = std::filesystem;

namespace {

const std::string kPdf = "%PDF-1.4\n% a stored bill\n%%EOF\n";

// A path that cannot be opened gives an empty string instead of an error, so a file that was not
// stored shows up as a mismatch in the comparison with the expected bytes. Binary mode keeps line
// ends as they are on disk.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the parent folders first, because an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed before the function returns and the file can be read at
// once.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every regular file below `root`, relative, in order.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    // With the error_code form a missing root gives the end iterator, so a Bills folder that was
    // never made yields an empty set and not an exception. Links to directories are listed but not
    // entered, which is the iterator's default.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).string());
    return out;
}

// A replace that refuses the names in `held` as Windows refuses a file a
// viewer holds open (on Linux a rename over an open file succeeds).
BillsStore::Replace refusing(std::set<std::string> held) {
    // The set is captured by value, so the returned function stays valid after the argument is
    // gone. Only the file name of the target is compared, not its folder, and a refused source
    // file stays where it is for the store to remove.
    return [held](const fs::path& from, const fs::path& to) {
        if (held.count(to.filename().string()))
            throw fs::filesystem_error("held open", to, std::make_error_code(std::errc::permission_denied));
        fs::rename(from, to);
    };
}

// The rows pin different rules for the parts. A type and a number swap a character they do not
// take for one dash, while a year drops it, so 2026/27 becomes 202627. A number also loses dots
// and dashes at its ends: ₹100 turns into -100 and then 100, but the type ₹bill keeps its leading
// dash. The lengths are cut to 40, 10 and 100 characters.
TEST(BillsNames, PartsAreCleanedAsTheTableSays) {
    struct Case {
        std::string type, year, number;
        std::string want_type, want_year, want_number;
    } cases[] = {
        {"sales-invoice", "2026-27", "INV/26-27/001", "sales-invoice", "2026-27", "INV-26-27-001"},
        {"sales invoice", "2026", "INV-1", "sales-invoice", "2026", "INV-1"},
        {"Sales_Invoice-2", "FY2026-27", "SB 12", "Sales_Invoice-2", "2026-27", "SB-12"},
        {"₹bill", "2026/27", "₹100", "-bill", "202627", "100"},  // one "-" per character, not per byte
        {std::string(45, 't'), "12345678901234", "  Q-7 ", std::string(40, 't'), "1234567890", "Q-7"},
        {"voucher", "26", "INV.01.", "voucher", "26", "INV.01"},
        {"labels", "2026", "..Barcode-Labels--", "labels", "2026", "Barcode-Labels"},
        // Cut to 100 characters first, then the ends stripped: the trailing
        // "." is the 100th character, so nothing of the Bs survives.
        {"reports", "2026", "-" + std::string(98, 'A') + "." + std::string(50, 'B'), "reports", "2026",
         std::string(98, 'A')},
        {"statements", "2026", "Statement-Kaveri & Sons", "statements", "2026", "Statement-Kaveri---Sons"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_document_type(c.type), c.want_type) << c.type;
        EXPECT_EQ(clean_year(c.year), c.want_year) << c.year;
        EXPECT_EQ(clean_document_number(c.number), c.want_number) << c.number;
    }
    // Nothing but characters that are stripped from the ends leaves an empty string, and an empty
    // part is what makes save() refuse the document.
    EXPECT_EQ(clean_document_number(".."), "");
    EXPECT_EQ(clean_document_number("-.-"), "");
    EXPECT_EQ(clean_year("abcd"), "");
    EXPECT_EQ(clean_document_type(""), "");
}

TEST(BillsStore, StoresUnderTypeYearAndNumberAndReplacesTheEarlierFile) {
    test::TempDir tmp;
    BillsStore store(tmp / "Bills");
    fs::path first = store.save("sales-invoice", "2026-27", "INV/26-27/001", kPdf);
    EXPECT_EQ(first, tmp / "Bills" / "sales-invoice" / "2026-27" / "INV-26-27-001.pdf");
    EXPECT_TRUE(first.is_absolute());
    EXPECT_EQ(read(first), kPdf);

    // A year given as a number; the same document stored again replaces it.
    fs::path again = store.save("sales-invoice", 2026, "INV-1", kPdf);
    EXPECT_EQ(again, tmp / "Bills" / "sales-invoice" / "2026" / "INV-1.pdf");
    // The bytes must differ from the first save, or a store that silently kept the earlier file
    // would pass the check below.
    std::string newer = kPdf + "% changed\n";
    // The year is the text "2026" here and was the number 2026 before. Getting the same path shows
    // that both forms lead to one file, and that a file nobody holds is replaced and not given a
    // numbered copy.
    EXPECT_EQ(store.save("sales-invoice", "2026", "INV-1", newer), again);
    EXPECT_EQ(read(again), newer);
    // No temporary file is left behind.
    EXPECT_EQ(files_below(tmp / "Bills"),
              (std::set<std::string>{"sales-invoice/2026-27/INV-26-27-001.pdf", "sales-invoice/2026/INV-1.pdf"}));
}

// Each row empties another part: the number "..", the type "", and the year "FY", whose letters
// are dropped. The last check wants even the Bills folder itself missing, so the names have to be
// checked before any folder is made.
TEST(BillsStore, ANameThatCleansToNothingIsRefusedAndNothingIsWritten) {
    test::TempDir tmp;
    BillsStore store(tmp / "Bills");
    // The tuples deduce to const char* members, so the three have one type, which the braced list
    // needs.
    for (auto [type, year, number] : {std::tuple{"sales-invoice", "2026", ".."}, std::tuple{"", "2026", "INV-1"},
                                      std::tuple{"sales-invoice", "FY", "INV-1"}}) {
        try {
            store.save(type, year, number, kPdf);
            // ADD_FAILURE lets the loop go on to the remaining names, where FAIL would leave the
            // test at the first one.
            ADD_FAILURE() << "stored " << type << "/" << year << "/" << number;
        } catch (const BillsStoreError& e) {
            EXPECT_STREQ(e.what(), "The PDF document name is invalid.");
        }
    }
    EXPECT_FALSE(fs::exists(tmp / "Bills"));
}

TEST(BillsStore, AFileHeldOpenGetsTheFirstFreeNumberedCopy) {
    test::TempDir tmp;
    const fs::path folder = tmp / "Bills" / "sales-invoice" / "2026";
    write(folder / "INV-1.pdf", "old");

    // INV-1.pdf open in a viewer: the store goes to "INV-1 (2).pdf".
    BillsStore one_open(tmp / "Bills", refusing({"INV-1.pdf"}));
    // Numbering starts at 2, the plain name counting as the first copy.
    EXPECT_EQ(one_open.save("sales-invoice", "2026", "INV-1", kPdf), folder / "INV-1 (2).pdf");
    EXPECT_EQ(read(folder / "INV-1.pdf"), "old");
    EXPECT_EQ(read(folder / "INV-1 (2).pdf"), kPdf);

    // Both open: "INV-1 (3).pdf".
    BillsStore both_open(tmp / "Bills", refusing({"INV-1.pdf", "INV-1 (2).pdf"}));
    EXPECT_EQ(both_open.save("sales-invoice", "2026", "INV-1", kPdf), folder / "INV-1 (3).pdf");

    // A numbered copy that is not held open is simply replaced.
    std::string newer = kPdf + "% newer\n";
    // This store still refuses only INV-1.pdf. The search starts again from the plain name on each
    // save and takes the first name that can be replaced, not the first unused one, so (2) is
    // written again although (3) exists.
    EXPECT_EQ(one_open.save("sales-invoice", "2026", "INV-1", newer), folder / "INV-1 (2).pdf");
    EXPECT_EQ(read(folder / "INV-1 (2).pdf"), newer);
    // Three names and nothing else: the refused replaces before each success must not leave their
    // temporary files behind.
    EXPECT_EQ(files_below(folder), (std::set<std::string>{"INV-1.pdf", "INV-1 (2).pdf", "INV-1 (3).pdf"}));
}

TEST(BillsStore, WhenEveryNameIsHeldOpenThePermissionErrorPassesOnAndNothingIsLeft) {
    test::TempDir tmp;
    std::set<std::string> held = {"INV-1.pdf"};
    // The plain name and the numbers 2 to 99 make 99 names, the whole range the store tries before
    // it gives up.
    for (int n = 2; n <= 99; ++n) held.insert("INV-1 (" + std::to_string(n) + ").pdf");
    std::vector<std::string> tried;
    // The target is noted before the refusal is thrown, so refused attempts are listed too, in the
    // order they were made. The captured set and list are declared before the store and outlive
    // it.
    BillsStore store(tmp / "Bills", [&](const fs::path& from, const fs::path& to) {
        tried.push_back(to.filename().string());
        refusing(held)(from, to);
    });
    try {
        store.save("sales-invoice", "2026", "INV-1", kPdf);
        FAIL() << "stored although every name is held open";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::permission_denied));
        // The error that comes out names INV-1.pdf, the first refusal, and not INV-1 (99).pdf, the
        // last one tried. The message then speaks of the document the caller asked for.
        EXPECT_EQ(e.path1().filename(), "INV-1.pdf");
    }
    // An ASSERT, because the index and back() below need a filled list.
    ASSERT_EQ(tried.size(), 99u);
    EXPECT_EQ(tried[1], "INV-1 (2).pdf");
    EXPECT_EQ(tried.back(), "INV-1 (99).pdf");
    EXPECT_TRUE(files_below(tmp / "Bills").empty());
}

TEST(BillsStore, OtherWriteFailuresAreNotRetriedUnderOtherNames) {
    test::TempDir tmp;
    int calls = 0;
    BillsStore store(tmp / "Bills", [&](const fs::path&, const fs::path& to) {
        ++calls;
        // A full disk would fail the same way under another name. The error code decides this:
        // permission_denied moves on to the next number, while this one has to come out after a
        // single call.
        throw fs::filesystem_error("disk full", to, std::make_error_code(std::errc::no_space_on_device));
    });
    EXPECT_THROW(store.save("quotation", "2026", "Q-1", kPdf), fs::filesystem_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(files_below(tmp / "Bills").empty());
}

TEST(BillsStore, PathsThatLeaveTheBillsFolderThroughLinksAreRefused) {
    test::TempDir tmp;
    const fs::path bills = tmp / "Bills";
    const fs::path elsewhere = tmp / "elsewhere";
    // The quotation folder is a real one so that its link sits one level deeper, at the year.
    // Together with the linked type folder this covers both levels below Bills.
    fs::create_directories(bills / "quotation");
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, bills / "sales-invoice");          // a type folder that leads out
    fs::create_symlink(elsewhere, bills / "quotation" / "2026");     // a year folder that leads out
    fs::create_directories(bills / "real");
    fs::create_symlink(bills / "real", bills / "packing-list");      // a link that stays inside
    BillsStore store(bills);
    for (auto [type, year] : {std::pair{"sales-invoice", "2026"}, std::pair{"quotation", "2026"}}) {
        try {
            store.save(type, year, "X-1", kPdf);
            ADD_FAILURE() << "stored through " << type << "/" << year;
        } catch (const BillsStoreError& e) {
            EXPECT_STREQ(e.what(), "The PDF path is outside the Bills folder.");
        }
    }
    EXPECT_TRUE(files_below(elsewhere).empty());
    // files_below() reports regular files only. This also catches an empty folder, such as a 2026
    // made through the link before the path was refused.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // A link as such is no reason to refuse: packing-list resolves to Bills/real, still inside.
    // The next line finds the same bytes by the real path.
    EXPECT_EQ(read(store.save("packing-list", "2026", "PL-1", kPdf)), kPdf);
    EXPECT_EQ(read(bills / "real" / "2026" / "PL-1.pdf"), kPdf);
}

TEST(BillsStore, SimultaneousStoresOfOneDocumentLeaveOneCompleteFile) {
    test::TempDir tmp;
    BillsStore store(tmp / "Bills");
    std::vector<std::string> versions;
    // Every version has its own letter and its own length, from 200,000 to 207,000 letters after
    // the header. A cut file or a mix of two writers' bytes therefore equals none of them.
    for (int i = 0; i < 8; ++i) versions.push_back("%PDF-1.4\n" + std::string(200000 + i * 1000, char('a' + i)));
    std::vector<std::thread> threads;
    // The threads hold references into the vector, so it must not grow or go away before the
    // joins. An exception leaving save() here would end the whole process, so each of the eight
    // saves has to succeed.
    for (const auto& v : versions)
        threads.emplace_back([&store, &v] { store.save("sales-bill", "2026", "SB-9", v); });
    for (auto& t : threads) t.join();
    std::string stored = read(tmp / "Bills" / "sales-bill" / "2026" / "SB-9.pdf");
    // Which thread comes last is not fixed, so any one complete version is accepted.
    EXPECT_NE(std::find(versions.begin(), versions.end(), stored), versions.end());
    EXPECT_EQ(files_below(tmp / "Bills"), (std::set<std::string>{"sales-bill/2026/SB-9.pdf"}));
}

}  // namespace
