// Reading GSTR-2B files and matching their invoices with the purchases in a
// real billing.db.
#include <gtest/gtest.h>

#include "core/base/user_error.h"
#include "gst/returns/gstr2b/gstr2b.h"
#include "tests/core/company/company_test_support.h"
#include "tests/gst/summary/summary_fixture.h"
#include "tests/support/decimal_text.h"

namespace vl::gst {
namespace {

using ::vl::test::d;

// Feeds JSON text to the parser and hand-built documents to the matcher and the store, then checks
// what comes back. Parser tests need no database: they compare fields of the parsed file, or the
// refusal sentence that the helper here catches. Matching tests share a fixture that creates one
// company; they write purchases through SummaryBills, build 2B documents with invoice() and pass
// both to match_gstr2b. Storage tests go through store_gstr2b inside a transaction and read back
// by company and import id.
std::string refusal(std::string_view raw) {
    try {
        parse_gstr2b(raw);
    } catch (const UserError& e) {
        return e.what();
    }
    // An empty result means the text was accepted, so a case that should be refused but parses
    // fails its comparison. Exceptions other than UserError are not caught here and fail the test
    // by themselves.
    return "";
}

TEST(Gstr2bFile, ReadsTheBodyWhetherWrappedInDataOrNot) {
    // Two invoices and two notes, with the spellings a reader must cope with mixed in: lower-case
    // GSTINs, three date formats, a note numbered by ntnum and one by inum.
    const std::string body =
        R"({"rtnprd":"042026","gstin":"33aafca1111n1z1","docdata":{"b2b":[{"ctin":"29abcde1234f1z5","trdnm":"Kumar Yarns",)"
        R"("inv":[{"inum":"INV/007","dt":"05-04-2026","val":177,"txval":999,"items":[{"txval":100,"igst":18},{"txval":50,"igst":9}]},)"
        R"({"inum":"8","dt":"2026-04-07","val":59,"txval":50,"cgst":4.5,"sgst":4.5,"itcavl":"n"}]}],)"
        R"("cdnr":[{"ctin":"29ABCDE1234F1Z5","nt":[{"ntnum":"CN-1","dt":"09/04/2026","txval":10,"igst":1.8,"typ":"DR"},)"
        R"({"inum":"CN-2","dt":"31-02-2026","txval":5}]}]}})";
    // The bare object, the same object under "data", and the object behind a UTF-8 byte order mark
    // must all give the same result.
    for (const std::string& raw : {body, R"({"data":)" + body + "}", "\xEF\xBB\xBF" + body}) {
        Gstr2bFile f = parse_gstr2b(raw);
        EXPECT_EQ(f.period, "2026-04");
        EXPECT_EQ(f.gstin, "33AAFCA1111N1Z1");
        // This has to be an ASSERT: the lines below index up to docs[3], which would run past the
        // end of a shorter list.
        ASSERT_EQ(f.docs.size(), 4u);
        const auto& a = f.docs[0];
        EXPECT_EQ(a.kind, "B2B");
        EXPECT_EQ(a.ctin, "29ABCDE1234F1Z5");
        EXPECT_EQ(a.trade_name, "Kumar Yarns");
        EXPECT_EQ(a.idate, "2026-04-05");
        EXPECT_EQ(a.txval, d("150")) << "items win over the document's own txval";
        // Tax is summed over the items just as the taxable value is: 18 + 9 = 27, beside 100 + 50
        // = 150.
        EXPECT_EQ(a.igst, d("27"));
        // This invoice has no itcavl, and absence reads as available. Only the second invoice says
        // "n", which comes back as "N".
        EXPECT_EQ(a.itc, "Y");
        // A document without a typ gets "C", even a plain invoice; the "DR" of CN-1 becomes "D".
        EXPECT_EQ(a.note_type, "C");
        EXPECT_EQ(f.docs[1].inum, "8");
        EXPECT_EQ(f.docs[1].itc, "N");
        EXPECT_EQ(f.docs[1].cgst, d("4.5"));
        EXPECT_EQ(f.docs[2].kind, "CDNR");
        EXPECT_EQ(f.docs[2].inum, "CN-1");
        EXPECT_EQ(f.docs[2].idate, "2026-04-09");
        EXPECT_EQ(f.docs[2].note_type, "D");
        EXPECT_EQ(f.docs[3].inum, "CN-2");
        // 31 February empties the date but keeps the document, so code that uses idate must cope
        // with an empty string.
        EXPECT_EQ(f.docs[3].idate, "") << "no such day";
        EXPECT_EQ(f.docs[3].note_type, "C");
    }
}

TEST(Gstr2bFile, PeriodOnlyFromSixDigits) {
    // Closes the object that each head below opens. It carries one invoice because a file without
    // any is refused before its period could be checked.
    const char* tail = R"(,"docdata":{"b2b":[{"ctin":"X","inv":[{"inum":"1"}]}]}})";
    // Month 13, five digits, a JSON number in place of text and a missing field all leave the
    // period empty; none of them makes the parser refuse the file.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"rtnprd":"042026")", "2026-04"}, {R"({"rtnprd":"132026")", ""}, {R"({"rtnprd":"42026")", ""},
        {R"({"rtnprd":42026)", ""},           {R"({"x":1)", ""},
    };
    for (const auto& [head, want] : cases) EXPECT_EQ(parse_gstr2b(std::string(head) + tail).period, want) << head;
}

TEST(Gstr2bFile, RefusesWithOneSentence) {
    // The sentences separate three stages: text that is not JSON, JSON without a docdata object,
    // and docdata that holds no documents. A wrong type further in, such as an amount written as
    // the text "100", gets the general "does not look like" sentence, so a JSON type error must
    // not escape as another exception.
    const std::pair<const char*, const char*> cases[] = {
        {"not json at all", "This is not a JSON file."},
        {"\xff\xfe{}", "This is not a JSON file."},
        {"[1,2]", "This does not look like a GSTR-2B file."},
        {R"("text")", "This does not look like a GSTR-2B file."},
        {R"({"data":{"rtnprd":"042026"}})", "No invoice details (docdata) found. Download GSTR-2B as JSON from the GST portal."},
        {R"({"docdata":{}})", "No invoice details (docdata) found. Download GSTR-2B as JSON from the GST portal."},
        {R"({"docdata":[1]})", "No invoice details (docdata) found. Download GSTR-2B as JSON from the GST portal."},
        {R"({"docdata":{"b2b":[]}})", "The file has no supplier invoices."},
        {R"({"docdata":{"b2b":[{"ctin":"X","inv":[]}],"cdnr":[]}})", "The file has no supplier invoices."},
        {R"({"docdata":{"b2b":["supplier"]}})", "This does not look like a GSTR-2B file."},
        {R"({"docdata":{"b2b":[{"ctin":"X","inv":["doc"]}]}})", "This does not look like a GSTR-2B file."},
        {R"({"docdata":{"b2b":[{"ctin":"X","inv":[{"inum":"1","txval":"100"}]}]}})", "This does not look like a GSTR-2B file."},
        {R"({"docdata":{"b2b":[{"ctin":"X","inv":[{"inum":"1","items":[{"igst":"9"}]}]}]}})", "This does not look like a GSTR-2B file."},
        {R"({"docdata":{"b2b":{"ctin":"X"}}})", "This does not look like a GSTR-2B file."},
    };
    for (const auto& [raw, sentence] : cases) EXPECT_EQ(refusal(raw), sentence) << raw;
}

TEST(Gstr2bNumbers, CompareByLettersAndWholeNumbers) {
    // Case and separators drop out and each run of digits loses its leading zeros, so both sides
    // become SUP55.
    EXPECT_EQ(norm_number("sup/055"), norm_number("SUP-55"));
    EXPECT_EQ(norm_number("INV/007"), norm_number("inv-7"));
    // A run made only of zeros keeps one, otherwise "A-00" would compare equal to a plain "A".
    EXPECT_EQ(norm_number("A-00"), "A0");
    EXPECT_NE(norm_number("A15"), norm_number("A-16"));
    // A number with only separators leaves nothing to compare.
    EXPECT_EQ(norm_number("../--"), "");
}

class Gstr2bMatching : public test::CompanyTest {
protected:
    // The base SetUp comes first because the next line already uses the server and the user
    // helper.
    void SetUp() override {
        CompanyTest::SetUp();
        company = srv().add_company(user("owner1"), "Asha Textiles");
    }
    int64_t company = 0;
};

// The amounts are text so that values like 181.26 reach Decimal exactly. IGST comes before CGST
// and SGST here, while purchase_entry takes it last; mixing up the two orders moves tax to the
// wrong column.
Gstr2bDoc invoice(const std::string& ctin, const std::string& no, const std::string& date, const char* txval,
                  const char* igst, const char* cgst = "0", const char* sgst = "0", const std::string& itc = "Y") {
    Gstr2bDoc doc;
    doc.kind = "B2B";
    doc.ctin = ctin;
    doc.trade_name = "T";
    doc.inum = no;
    doc.idate = date;
    doc.txval = d(txval);
    doc.igst = d(igst);
    doc.cgst = d(cgst);
    doc.sgst = d(sgst);
    doc.itc = itc;
    doc.note_type = "C";
    return doc;
}

TEST_F(Gstr2bMatching, SortsInvoicesAndPurchasesIntoTheFourLists) {
    const std::string A = "29ABCDE1234F1Z5", B = "33AAFCK2222N1Z1";
    auto db = srv().db();
    test::SummaryBills bills{*db, company};
    int64_t ka = bills.supplier("Kumar Yarns", A);
    int64_t kb = bills.supplier("Bala Dyes", B);
    int64_t none = bills.supplier("Cash buyer", "");
    // The four amounts are taxable value, CGST, SGST and IGST, in that order.
    bills.purchase_entry("inv-7", "P1", "2026-04-05", ka, 1000, 0, 0, 180);      // exact, by number
    bills.purchase_entry("A-9", "P2", "2026-04-06", ka, 499.20, 0, 0, 90);       // near: found by amounts
    bills.purchase_entry("DUP-1", "P3", "2026-04-07", kb, 100, 9, 9, 0);         // duplicate number, first
    bills.purchase_entry("DUP/01", "P4", "2026-04-08", kb, 200, 18, 18, 0);      // duplicate number, second
    bills.purchase_entry("OLD-3", "P5", "2025-09-20", kb, 300, 27, 27, 0);       // 200 days before: still found
    bills.purchase_entry("OLD-4", "P6", "2025-09-21", kb, 50, 4.5, 4.5, 0);      // old and unmatched: not listed
    bills.purchase_entry("LATE-1", "P7", "2026-04-20", kb, 70, 6.3, 6.3, 0);     // missing in 2B
    bills.purchase_entry("NOTAX-1", "P8", "2026-04-21", kb, 70, 0, 0, 0);        // no tax: never missing in 2B
    bills.purchase_entry("X-1", "P9", "2026-04-22", none, 70, 6.3, 6.3, 0);      // no GSTIN: never missing in 2B
    bills.purchase_entry("DIFF-1", "P10", "2026-04-23", ka, 1000, 0, 0, 180);    // differences
    bills.purchase_entry("USD-1", "P11", "2026-04-24", ka, 1000, 0, 0, 180, "USD");  // no rupee value

    // The order matters for the three DUP documents, whose numbers all normalise to DUP1. The
    // first two use up the two purchases, which leaves the third without a free one.
    std::vector<Gstr2bDoc> docs = {
        invoice(A, "INV/007", "2026-04-05", "1000", "180"),
        invoice(A, "A-15", "2026-04-06", "500", "90"),
        invoice(B, "dup-1", "2026-04-07", "100", "0", "9", "9"),
        invoice(B, "DUP-1", "2026-04-08", "200", "0", "18", "18"),
        invoice(B, "DUP-01", "2026-04-08", "200", "0", "18", "18"),
        invoice(B, "OLD/3", "2025-09-20", "300", "0", "27", "27"),
        invoice(B, "NEW-1", "2026-04-09", "10", "0", "1", "1"),
        invoice(A, "DIFF-1", "2026-04-30", "998.99", "181.26", "0", "0", "N"),
        invoice(A, "USD-1", "2026-04-24", "1000", "180"),
    };
    // A credit note from the same supplier. The list sizes at the end add up to 4 + 3 + 2 = 9, the
    // nine invoices above, so the note is in none of those three lists.
    Gstr2bDoc note = invoice(A, "CN-1", "2026-04-10", "5", "1");
    note.kind = "CDNR";
    docs.push_back(note);

    Gstr2bMatch m = match_gstr2b(*db, company, "2026-04", docs);

    struct Want {
        const char* doc;
        const char* book;  // "" = in missing_books
        bool matched;
        std::vector<std::string> reasons;
    };
    // Differences are books minus 2B. For DIFF-1 that is 1000 - 998.99 = 1.01 and 180 - 181.26 =
    // -1.26, both beyond one rupee. A-15 is 0.80 away from A-9 in taxable value, which is within
    // it, so only the number is reported.
    const std::vector<Want> wants = {
        {"INV/007", "inv-7", true, {}},
        {"A-15", "A-9", false, {"Invoice number differs"}},
        {"dup-1", "DUP-1", false, {"Date differs (books 2026-04-07, 2B 2026-04-07)"}},  // replaced below
        {"DUP-1", "DUP/01", true, {}},
        {"DUP-01", "DUP-1", false, {}},  // both taken: the first again
        {"OLD/3", "OLD-3", true, {}},
        {"NEW-1", "", false, {}},
        {"DIFF-1", "DIFF-1", false, {"Taxable value differs by 1.01", "IGST differs by -1.26",
                                     "Date differs (books 2026-04-23, 2B 2026-04-30)",
                                     "Supplier shows ITC as not available"}},
        {"USD-1", "", false, {}},
    };
    // Compares the number as the supplier wrote it, so dup-1, DUP-1 and DUP-01 stay three
    // different rows. The pointer leads into m, and null means the document is in neither list.
    auto find_row = [&](const std::string& inum) -> const Gstr2bRow* {
        for (const auto* list : {&m.matched, &m.mismatched})
            for (const auto& r : *list)
                if (r.doc.inum == inum) return &r;
        return nullptr;
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.doc);
        // An unmatched document must be in missing_books and must not have a row as well. USD-1
        // ends here although the books hold that very number, because its purchase has no rupee
        // value to compare.
        if (std::string(w.book).empty()) {
            bool listed = false;
            for (const auto& doc : m.missing_books) listed = listed || doc.inum == w.doc;
            EXPECT_TRUE(listed);
            EXPECT_EQ(find_row(w.doc), nullptr);
            continue;
        }
        const Gstr2bRow* r = find_row(w.doc);
        // ASSERT leaves the whole test, not just this round of the loop, so the pointer is not
        // used when the row is absent.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->book.number, w.book);
        if (std::string(w.doc) == "dup-1") {
            EXPECT_TRUE(r->reasons.empty()) << "same date: matched";
            continue;
        }
        if (std::string(w.doc) == "DUP-01") {
            // Compared with the purchase of 100, the document of 200 differs in taxable value (100
            // - 200 = -100), CGST and SGST (9 - 18 = -9 each) and date (7 against 8 April): four
            // reasons.
            ASSERT_EQ(r->reasons.size(), 4u) << "amounts and date differ from the first purchase";
            EXPECT_EQ(r->reasons[0], "Taxable value differs by -100.00");
            continue;
        }
        EXPECT_EQ(r->reasons, w.reasons);
    }
    // find_row does not tell the two lists apart, so these sizes are what pins how many documents
    // fall in each.
    EXPECT_EQ(m.matched.size(), 4u);     // INV/007, dup-1, DUP-1, OLD/3
    EXPECT_EQ(m.mismatched.size(), 3u);  // A-15, DUP-01, DIFF-1
    EXPECT_EQ(m.missing_books.size(), 2u);
    // USD-1 has tax, a supplier GSTIN and a date in April, yet it is not listed here either.
    ASSERT_EQ(m.missing_2b.size(), 1u);
    EXPECT_EQ(m.missing_2b[0].number, "LATE-1");
}

TEST_F(Gstr2bMatching, ToleranceIsOneRupeeInclusive) {
    const std::string A = "29ABCDE1234F1Z5";
    auto db = srv().db();
    test::SummaryBills bills{*db, company};
    int64_t ka = bills.supplier("Kumar Yarns", A);
    bills.purchase_entry("T-1", "P1", "2026-04-05", ka, 1001, 0, 0, 180);
    bills.purchase_entry("T-2", "P2", "2026-04-05", ka, 1001.01, 0, 0, 180);
    Gstr2bMatch m = match_gstr2b(*db, company, "2026-04",
                                 {invoice(A, "T-1", "2026-04-05", "1000", "180"),
                                  invoice(A, "T-2", "2026-04-05", "1000", "180")});
    // 1001 - 1000 is exactly 1.00 and still matches; 1001.01 goes one paisa over and does not.
    ASSERT_EQ(m.matched.size(), 1u);
    EXPECT_EQ(m.matched[0].doc.inum, "T-1");
    // A difference within the tolerance is kept on the matched row rather than reset to zero.
    EXPECT_EQ(m.matched[0].diffs.taxable, d("1.00"));
    ASSERT_EQ(m.mismatched.size(), 1u);
    EXPECT_EQ(m.mismatched[0].reasons, std::vector<std::string>{"Taxable value differs by 1.01"});
}

TEST_F(Gstr2bMatching, ANewImportOfAPeriodReplacesTheOld) {
    auto db = srv().db();
    const int64_t other = srv().add_company(user("owner2"), "Other Mills");
    // The store runs in the caller's transaction and the commit here makes it last. The file name
    // is 255 characters long, to reach the limit checked below.
    auto store = [&](int64_t cid, const char* period, std::vector<Gstr2bDoc> docs) {
        Transaction tx(*db);
        int64_t id = store_gstr2b(*db, cid, period, std::string(250, 'f') + ".json", docs);
        tx.commit();
        return id;
    };
    const std::string A = "29ABCDE1234F1Z5";
    Gstr2bDoc long_doc = invoice(A, std::string(80, '7'), "2026-04-05", "1", "0");
    long_doc.trade_name = std::string(300, 'k');
    // Both documents of this import must be gone once the same company stores April again two
    // calls later. The other company's April import in between must survive that.
    store(company, "2026-04", {invoice(A, "1", "", "1", "0"), invoice(A, "2", "", "1", "0")});
    const int64_t theirs = store(other, "2026-04", {invoice(A, "9", "", "1", "0")});
    const int64_t second = store(company, "2026-04", {long_doc});
    // Stored last but expected second in the list, so the order follows the period, newest first,
    // and not the time of import.
    store(company, "2026-03", {invoice(A, "3", "", "1", "0")});

    auto imports = list_imports(*db, company);
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].id, second);
    EXPECT_EQ(imports[0].period, "2026-04");
    EXPECT_EQ(imports[0].doc_count, 1);
    EXPECT_EQ(imports[0].filename.size(), 200u);
    // Nineteen characters with a T at index 10 fit a date and time to the second, such as
    // 2026-04-05T10:20:30.
    EXPECT_EQ(imports[0].imported_at.size(), 19u);
    EXPECT_EQ(imports[0].imported_at[10], 'T');
    EXPECT_EQ(imports[1].period, "2026-03");
    auto docs = import_docs(*db, second);
    ASSERT_EQ(docs.size(), 1u);
    // Text that is too long is cut, not refused: the number from 80 to 60 characters, the trade
    // name from 300 to 200.
    EXPECT_EQ(docs[0].inum.size(), 60u);
    EXPECT_EQ(docs[0].trade_name.size(), 200u);
    // One document each from the second April import, the other company and March. A count of 5
    // would mean that replacing an import left its old documents behind.
    EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM gstr2b_docs", {})->i("n"), 3);
    // An id that exists but belongs to another company is not found.
    EXPECT_FALSE(find_import(*db, company, theirs));
    EXPECT_EQ(list_imports(*db, other).size(), 1u);
}

}  // namespace
}  // namespace vl::gst
