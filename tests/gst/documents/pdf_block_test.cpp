// The IRN and e-way-bill block on the invoice PDFs, through the real invoice
// PDF route with the bill's gst_documents row stored by the store: what is
// printed for each state of the two halves, the QR code scanned back, and no
// block for another company's row or on the packing list.
#include <gtest/gtest.h>

#include "gst/documents/gst_doc_store.h"
#include "gst/documents/pdf_block.h"
#include "gst/documents/portal_time.h"
#include "tests/documents/invoices/invoice_fixture.h"
#include "tests/gst/documents/qr_scan.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::gst {
namespace {

// Sixty-four characters, printed by the block in a narrow space. The tests look for it as two
// pieces of 32, because a line break inside the number would leave a blank there and a search for
// all 64 would fail.
const std::string kIrn = "3f1d2c4b5a69788796a5b4c3d2e1f0a1b2c3d4e5f60718293a4b5c6d7e8f9012";

// The document row goes straight into the server's database, while the PDF comes back over HTTP as
// the signed-in owner. A test therefore checks the route's own lookup of the row, not values
// handed to the printer.
class PdfBlock : public test::InvoiceTest {
protected:
    // The kind is fixed to "invoice", so a test that needs another kind must call save itself. The
    // transaction is required: save throws without one, and leaving the scope before commit would
    // drop the row.
    void store(int64_t company_id, int64_t bill, const DocumentValues& values) {
        auto d = srv().db();
        Transaction tx(*d);
        save(*d, company_id, "invoice", bill, values);
        tx.commit();
    }
    // A full set of e-invoice columns. The token is what the printed QR code must scan back to,
    // and the 24-hour ack_date is what the page shows as 03:07 PM.
    DocumentValues active_irn(const std::string& token) {
        return {{"irn", kIrn},
                {"ack_no", "112610000123456"},
                {"ack_date", "2026-05-04 15:07:09"},
                {"signed_qr", token},
                {"irn_status", "active"},
                {"irn_source", "gsp"}};
    }
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns a string. The early return keeps a missing response from being
    // dereferenced; the empty text then fails the caller's checks.
    std::string pdf_of(int64_t iid, const std::string& what = "pdf") {
        auto c = as(owner, company);
        auto r = c.get("/invoices/" + std::to_string(iid) + "/" + what);
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << r->body;
        return r->body;
    }
    // Runs of blanks, line ends and no-break spaces read as one blank: a line
    // of the block may wrap where the text extractor pleases.
    static std::string flat(const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            bool blank = text[i] == ' ' || text[i] == '\n' || text[i] == '\t';
            // A no-break space is two bytes in UTF-8, so the extra ++i steps over the second one,
            // which would otherwise be copied as a stray byte. At the last byte compare sees one
            // character only and simply does not match.
            if (text.compare(i, 2, "\xC2\xA0") == 0) {
                blank = true;
                ++i;
            }
            // A blank is added only when the output does not already end in one, so "IRN:", a
            // no-break space, a line end and "3f1d" become "IRN: 3f1d". A blank at the very start
            // is kept as one space.
            if (!blank)
                out += text[i];
            else if (out.empty() || out.back() != ' ')
                out += ' ';
        }
        return out;
    }
    // Only the page text is flattened. The part looked for must already be written with single
    // plain spaces, or it can never match.
    static bool has(const std::string& text, const std::string& part) {
        return flat(text).find(part) != std::string::npos;
    }
};

TEST_F(PdfBlock, EachStateOfTheTwoHalvesPrintsWhatItShould) {
    const std::string token = test::signed_qr_token("TN/7/26-27");
    const DocumentValues ewb_full = {{"ewb_no", "141000123456"},
                                     {"ewb_date", "2026-05-04 16:00:00"},
                                     {"ewb_valid_till", "2026-05-05 23:59:00"},
                                     {"ewb_status", "active"}};
    // No ewb_valid_till is set here, which is why the case using it expects the number and date
    // but no "Valid upto".
    const DocumentValues ewb_part_a = {
        {"ewb_no", "141000654321"}, {"ewb_date", "2026-05-04 16:00:00"}, {"ewb_status", "active"}, {"ewb_source", "manual"}};
    struct Case {
        const char* name;
        std::string type;  // "domestic" (tax invoice) or "export"
        // Applied in order to the same row, each save changing only the columns it names. In the
        // cancelled case the second save alters irn_status alone, so the number is still stored
        // and the status by itself must keep it off the page.
        std::vector<DocumentValues> saves;
        std::vector<std::string> printed, absent;
        bool qr;
    };
    const std::string irn_head = kIrn.substr(0, 32), irn_rest = kIrn.substr(32);
    const Case cases[] = {
        {"active IRN and e-way bill on a tax invoice",
         "domestic",
         {active_irn(token), ewb_full},
         {"IRN: " + irn_head, irn_rest, "Ack No.: 112610000123456", "Ack Date: 04-05-2026 03:07 PM",
          "E-way Bill No.: 141000123456", "Date: 04-05-2026 04:00 PM", "Valid upto: 05-05-2026 11:59 PM"},
         {},
         true},
        {"active IRN on an export invoice",
         "export",
         {active_irn(token)},
         {"IRN: " + irn_head, irn_rest, "Ack No.: 112610000123456"},
         {"E-way Bill No."},
         true},
        {"cancelled IRN: the e-way bill alone, no QR",
         "domestic",
         {active_irn(token), {{"irn_status", "cancelled"}}, ewb_full},
         {"E-way Bill No.: 141000123456"},
         {"IRN:", "Ack No.", irn_head},
         false},
        {"e-way bill typed in without validity",
         "domestic",
         {ewb_part_a},
         {"E-way Bill No.: 141000654321", "Date: 04-05-2026 04:00 PM"},
         {"Valid upto", "IRN:"},
         false},
        {"active IRN without a stored QR code",
         "domestic",
         {{{"irn", kIrn}, {"ack_no", "1126"}, {"irn_status", "active"}}},
         {"IRN: " + irn_head, "Ack No.: 1126"},
         {},
         false},
        {"values print as they are, mark-up and all",
         "domestic",
         {{{"ewb_no", "14<b>10&amp;"}, {"ewb_status", "active"}}},
         {"E-way Bill No.: 14<b>10&amp;"},
         {},
         false},
        {"cancelled e-way bill and no IRN: no block",
         "domestic",
         {ewb_full, {{"ewb_status", "cancelled"}}},
         {},
         {"E-way Bill No.", "IRN:"},
         false},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        NewInvoice inv = k.type == "domestic" ? domestic_invoice() : export_invoice();
        // The cases share one database, so every invoice gets its own number. The counter runs on
        // across both kinds: TN/1/26-27, then EXP/2/26-27, then TN/3/26-27.
        inv.no = (k.type == "domestic" ? "TN/" : "EXP/") + std::to_string(++n) + "/26-27";
        int64_t iid = add_invoice(inv);
        for (const auto& values : k.saves) store(company, iid, values);
        test::PdfFile f(pdf_of(iid));
        ASSERT_TRUE(f.qpdf_ok());
        std::string text = f.text();
        for (const auto& p : k.printed) EXPECT_TRUE(has(text, p)) << p << "\n" << text;
        for (const auto& a : k.absent) EXPECT_FALSE(has(text, a)) << a << "\n" << text;
        auto codes = test::scan_qr_codes(f.path());
        // Comparing the whole list demands exactly one code carrying the full token. In the other
        // branch codes.front() is safe on an empty list, since gtest evaluates the streamed
        // message only when the check fails.
        if (k.qr)
            EXPECT_EQ(codes, std::vector<std::string>{token});
        else
            EXPECT_TRUE(codes.empty()) << codes.front();
    }
}

TEST_F(PdfBlock, AnotherCompanysRowAndThePackingListPrintNoBlock) {
    int64_t iid = add_invoice(export_invoice());
    int64_t other = srv().add_company(user("owner2"), "Other Mills");
    // Same bill id, different company: a lookup by id alone would find this row and print its IRN
    // on the first company's invoice.
    store(other, iid, active_irn(test::signed_qr_token("X")));
    std::string text = test::PdfFile(pdf_of(iid)).text();
    EXPECT_FALSE(has(text, "IRN:")) << text;

    // With the company's own row in place the same invoice does print the block, which shows that
    // its absence above came from the company and not from a broken page. It also means the
    // packing list is fetched while a printable row exists.
    store(company, iid, active_irn(test::signed_qr_token("EXP/1/26-27")));
    EXPECT_TRUE(has(test::PdfFile(pdf_of(iid)).text(), "IRN: " + kIrn.substr(0, 32)));
    test::PdfFile packing(pdf_of(iid, "packing-pdf"));
    EXPECT_FALSE(has(packing.text(), "IRN:"));
    EXPECT_TRUE(test::scan_qr_codes(packing.path()).empty());
}

TEST_F(PdfBlock, NoConnectionOrNoBillRowGivesNoElements) {
    int64_t iid = add_invoice(domestic_invoice());
    store(company, iid, active_irn(test::signed_qr_token("TN/7/26-27")));
    auto d = srv().db();
    // The whole bill row is read, because the block is built from the row's columns as well as the
    // stored document. The narrower row further down has the same id and company, yet gives
    // nothing.
    Row bill = *d->query_one("SELECT * FROM invoices WHERE id = ?", {iid});
    EXPECT_EQ(pdf_block(d.get(), &bill, 500).size(), 2u);  // the table and the space under it
    EXPECT_TRUE(pdf_block(nullptr, &bill, 500).empty());
    EXPECT_TRUE(pdf_block(d.get(), nullptr, 500).empty());
    Row no_details = *d->query_one("SELECT id, company_id, invoice_no FROM invoices WHERE id = ?", {iid});
    EXPECT_TRUE(pdf_block(d.get(), &no_details, 500).empty());
    // block_for returns null for the row that pdf_block turns into an empty list, and an object
    // for the full one, so the two functions agree on when there is a block.
    EXPECT_TRUE(block_for(*d, no_details) == nullptr);
    EXPECT_TRUE(block_for(*d, bill) != nullptr);
}

TEST_F(PdfBlock, ASalesBillRowReadsTheSalesBillsDocument) {
    auto d = srv().db();
    int64_t bill;
    {
        Transaction tx(*d);
        d->execute("INSERT INTO sales_bills (company_id, bill_no, bill_date, gst_details) VALUES (?, 'SB/1', "
                   "'2026-05-04', '{}')",
                   {company});
        bill = d->last_insert_id();
        tx.commit();
    }
    // pdf_block is not told which kind of bill it gets. It has to work that out from the row, so
    // the row must come from sales_bills with its own columns.
    Row row = *d->query_one("SELECT * FROM sales_bills WHERE id = ?", {bill});
    // An invoice's document of the same id is not the bill's.
    store(company, bill, {{"ewb_no", "141000123456"}, {"ewb_status", "active"}});
    EXPECT_TRUE(pdf_block(d.get(), &row, 500).empty());
    {
        Transaction tx(*d);
        // Now both kinds have a document under the same id, and the block appears only once the
        // sales bill has its own.
        save(*d, company, "sales_bill", bill, {{"ewb_no", "141000999999"}, {"ewb_status", "active"}});
        tx.commit();
    }
    EXPECT_EQ(pdf_block(d.get(), &row, 500).size(), 2u);
}

}  // namespace
}  // namespace vl::gst
