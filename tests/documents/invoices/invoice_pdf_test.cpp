// The invoice and packing-list PDFs through the real server: the layout,
// language and copy chosen, the numbers they are stored under in the Bills
// folder, the download names, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "pdf/answer/bills_store.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "tests/documents/invoices/invoice_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl {
namespace {

using nlohmann::json;
using test::PdfFile;

// Drives the PDF routes over HTTP and checks the files they leave on disk. A test adds an invoice
// through the fixture, makes a client with as(), and passes a route to stored(), which returns the
// path the server reports. That path is compared with target(), worked out separately from the
// same BILLS_DIR, and then read() hands the bytes to PdfFile for checks on pages and text. The
// invoice must be added first, because its id is part of the route.
class InvoicePdf : public test::InvoiceTest {
protected:
    // The stored file of an open=1 request (the page buttons' way).
    std::filesystem::path stored(test::TestClient& c, const std::string& path) {
        // The route may already carry a query: "/pdf" becomes "/pdf?open=1", while "/pdf?copy=all"
        // becomes "/pdf?copy=all&open=1".
        auto r = c.get(path + (path.find('?') == std::string::npos ? "?open=1" : "&open=1"));
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << path << ": " << r->body;
        // Parsing with exceptions off turns a body that is not JSON into a discarded value, for
        // which contains() is false. The caller then gets an empty path, and its comparison with
        // target() fails instead of the test throwing.
        auto j = json::parse(r->body, nullptr, false);
        if (!j.contains("path")) return {};
        return j["path"].get<std::string>();
    }
    // The year is fixed here, so the invoices these tests add have to be filed under 2026 for the
    // paths to match.
    std::filesystem::path target(const std::string& type, const std::string& number) {
        return pdf::BillsStore(srv().config().BILLS_DIR).target_for(type, "2026", number);
    }
    static std::string read(const std::filesystem::path& p) {
        // A file that cannot be opened reads as an empty string, so a missing PDF shows up in the
        // checks that follow.
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // A long label may be wrapped over several lines in the extracted text. Removing spaces and
    // line breaks from both the label and the text lets them match wherever the break falls.
    static std::string squeeze(std::string s) {
        std::erase(s, ' ');
        std::erase(s, '\n');
        return s;
    }
    // Reads the translation file from the source tree, keyed by the English words. Entries whose
    // value is not a string are left out.
    static std::map<std::string, std::string> table(const std::string& language) {
        std::ifstream in(std::filesystem::path(VELDORA_SOURCE_DIR) / "translations" / (language + ".json"));
        std::map<std::string, std::string> out;
        // The parsed object needs a name of its own: items() refers back to it, and a temporary
        // could be gone before the loop below reads it.
        const json all = json::parse(in);
        for (const auto& [k, v] : all.items())
            if (v.is_string()) out[k] = v.get<std::string>();
        return out;
    }
};

TEST_F(InvoicePdf, ExportInvoiceInEachLanguageIsStoredUnderItsNumber) {
    int64_t iid = add_invoice(export_invoice());
    auto c = as(staff, company);
    struct Case {
        std::string language, number;
    };
    // Tamil has a number of its own with "-tamil" added, while Hindi shares the plain number with
    // English. The Hindi request therefore lands on the path the English one used, so the file has
    // to be read before the next case runs.
    const Case cases[] = {{"en", "EXP/1/26-27"}, {"ta", "EXP/1/26-27-tamil"}, {"hi", "EXP/1/26-27"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.language);
        auto path = stored(c, "/invoices/" + std::to_string(iid) + "/pdf?language=" + k.language);
        EXPECT_EQ(path, target("sales-invoice", k.number));
        PdfFile f(read(path));
        ASSERT_TRUE(f.qpdf_ok());
        std::string text = f.text(), packed = squeeze(text);
        EXPECT_NE(text.find("1,235.00"), std::string::npos) << text;  // grand total
        EXPECT_NE(text.find("Cotton shirts"), std::string::npos);
        auto labels = table(k.language);
        for (const char* english : {"Description of Goods", "Total Amount", "Exporter"}) {
            // English labels are looked for as they stand. For the other languages at() throws
            // when the table lacks the label, so a missing translation fails the test and cannot
            // pass as untranslated English.
            std::string shown = k.language == "en" ? english : labels.at(english);
            EXPECT_NE(packed.find(squeeze(shown)), std::string::npos) << english << " as " << shown << "\n" << text;
        }
    }

    // Without open=1 outside the window the PDF itself comes back, named by language.
    auto r = c.get("/invoices/" + std::to_string(iid) + "/pdf?language=ta");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
    // The slashes of EXP/1/26-27 become hyphens in the download name, and the language code
    // follows as "_ta", unlike the stored number, which ends in "-tamil".
    EXPECT_NE(r->get_header_value("Content-Disposition").find("Invoice_EXP-1-26-27_ta.pdf"), std::string::npos)
        << r->get_header_value("Content-Disposition");
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the body begins with the PDF marker.
    EXPECT_EQ(r->body.rfind("%PDF-", 0), 0u);
}

TEST_F(InvoicePdf, DomesticCopiesAndTheSetOfThree) {
    int64_t iid = add_invoice(domestic_invoice());
    auto c = as(owner, company);
    const std::string base = "/invoices/" + std::to_string(iid) + "/pdf";

    // The set is one file of three pages, stored with "-all" after the number so that it does not
    // take the place of the plain invoice.
    auto all = stored(c, base + "?copy=all");
    EXPECT_EQ(all, target("sales-invoice", "TN/7/26-27-all"));
    PdfFile set(read(all));
    ASSERT_TRUE(set.qpdf_ok());
    EXPECT_EQ(set.pages(), 3);
    // Pages count from 1, and text(page, page) reads that single page. The grand total must be on
    // all three, not just somewhere in the file.
    for (int page = 1; page <= 3; ++page) EXPECT_NE(set.text(page, page).find("1,180.00"), std::string::npos) << page;
    // The order of the copies matters as well: original, duplicate, triplicate.
    EXPECT_NE(set.text(1, 1).find(pdf::copy_label("original")), std::string::npos);
    EXPECT_NE(set.text(2, 2).find(pdf::copy_label("duplicate")), std::string::npos);
    EXPECT_NE(set.text(3, 3).find(pdf::copy_label("triplicate")), std::string::npos);

    // One copy; the language changes neither the layout nor the number.
    auto dup = stored(c, base + "?copy=duplicate&language=ta");
    EXPECT_EQ(dup, target("sales-invoice", "TN/7/26-27-duplicate"));
    PdfFile one(read(dup));
    EXPECT_EQ(one.pages(), 1);
    EXPECT_NE(one.text().find(pdf::copy_label("duplicate")), std::string::npos);
    // With no copy asked for, the number gets no suffix.
    EXPECT_EQ(stored(c, base), target("sales-invoice", "TN/7/26-27"));

    // copy=all on an export invoice: the export layout, stored under "-all" as well.
    int64_t exp = add_invoice(export_invoice());
    auto exp_all = stored(c, "/invoices/" + std::to_string(exp) + "/pdf?copy=all");
    EXPECT_EQ(exp_all, target("sales-invoice", "EXP/1/26-27-all"));
    // The export layout has no set of three, so copy=all still gives one page although the name
    // ends in "-all".
    EXPECT_EQ(PdfFile(read(exp_all)).pages(), 1);
}

// A line kept from before taxable values were stored prints the value the
// totals count: 5 x 0.025 = 0.125 goes up to 0.13, never to the even 0.12.
TEST_F(InvoicePdf, LineWithoutStoredTaxableValuePrintsWhatTheTotalsCount) {
    NewInvoice n = domestic_invoice();
    // With no tax rate given on this line, the subtotal and the grand total come to the same 0.13.
    n.goods = {{.description = "Cotton buttons", .quantity = 5, .unit_price = 0.025}};
    int64_t iid = add_invoice(n);
    {
        auto d = srv().db();
        Transaction tx(*d);
        // The fixture has stored a taxable value by now, so it is cleared afterwards to get a line
        // in the older form.
        d->execute("UPDATE invoice_items SET taxable_value = NULL WHERE invoice_id = ?", {iid});
        tx.commit();
    }
    auto inv = invoice_store::find(*srv().db(), iid, company);
    ASSERT_TRUE(inv);
    // Makes sure the value really is missing. With one stored, the PDF could print it and the
    // rounding would not be tried at all.
    ASSERT_FALSE(inv->lines.at(0).taxable_value);
    // 13 paise is the 0.13 that the page must repeat below, in figures and in words.
    EXPECT_EQ(records::invoice_totals(*inv).grand_total, Money::from_paise(13));

    auto c = as(owner, company);
    PdfFile f(read(stored(c, "/invoices/" + std::to_string(iid) + "/pdf")));
    ASSERT_TRUE(f.qpdf_ok());
    const std::string text = f.raw_text();
    for (const char* shown : {"Cotton buttons", "Subtotal 0.13", "TOTAL \u20b9 0.13", "Thirteen Paise"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    // Rounding half to even would give 0.12, so that figure must not turn up anywhere on the page,
    // line amounts included.
    EXPECT_EQ(text.find("0.12"), std::string::npos) << text;
}

TEST_F(InvoicePdf, BadLanguageOrCopyIsRefused) {
    int64_t iid = add_invoice(export_invoice());
    auto c = as(owner, company);
    const std::string base = "/invoices/" + std::to_string(iid) + "/pdf";
    struct Case {
        std::string query, sentence;
    };
    // The copy names are matched with their case: "all" is accepted in the test of the domestic
    // copies, while "ALL" is refused here.
    const Case cases[] = {{"?language=fr", "Choose English or Tamil for the invoice."},
                          {"?copy=bad", "Choose a valid invoice copy."},
                          {"?copy=ALL", "Choose a valid invoice copy."}};
    for (const auto& k : cases) {
        auto r = c.get(base + k.query);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << k.query;
        EXPECT_NE(r->body.find(k.sentence), std::string::npos) << k.query;
    }
}

TEST_F(InvoicePdf, PackingListIsStoredUnderTheInvoiceNumber) {
    int64_t iid = add_invoice(export_invoice());
    auto c = as(staff, company);
    auto path = stored(c, "/invoices/" + std::to_string(iid) + "/packing-pdf");
    // Packing lists have a type of their own in the store, so the invoice number can be used
    // unchanged without meeting the invoice PDF.
    EXPECT_EQ(path, target("packing-list", "EXP/1/26-27"));
    PdfFile f(read(path));
    ASSERT_TRUE(f.qpdf_ok());
    std::string text = f.text();
    for (const char* shown : {"AT/1-5", "5 CARTONS", "Linen scarves", "57.75", "62"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    // Without open=1 the same route answers with a download, whose name also has hyphens for the
    // slashes.
    auto r = c.get("/invoices/" + std::to_string(iid) + "/packing-pdf");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("PackingList_EXP-1-26-27.pdf"), std::string::npos);
}

// Without the Tamil font the invoice page says why, and nothing is stored.
// Run in a fresh process: fonts are looked up once per process.
TEST_F(InvoicePdf, MissingFontGoesBackToTheInvoiceWithItsSentence) {
    // The threadsafe style starts the test program again and runs this test from its beginning,
    // which gives the child a process where no font has been looked up yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int64_t iid = add_invoice(export_invoice());
    auto dir = srv().root() / "fonts";
    std::filesystem::create_directories(dir);
    // This configuration lists a single font folder, so Tamil fonts installed elsewhere on the
    // machine are not found. The cache goes under the test's own root. The unnamed stream closes
    // at the end of the statement, so the file is complete before it is used.
    std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">"
                                         "<fontconfig><dir>/usr/share/fonts/opentype/urw-base35</dir><cachedir>"
                                      << (dir / "cache").string() << "</cachedir></fontconfig>";
    const std::string conf = (dir / "fonts.conf").string();
    // Results of checks made in the child would not reach the parent, so they are gathered into
    // one flag and passed back as the exit code. Zero means the request was redirected to the
    // invoice, the sentence was shown there and no Tamil file was stored. The variable is set
    // inside the child, before its first PDF request, and leaves the parent's environment alone.
    EXPECT_EXIT(
        {
            setenv("FONTCONFIG_FILE", conf.c_str(), 1);
            // The re-run test process has a server of its own: this one's
            // invoice is written there again by the fixture above.
            auto c = as(owner, company);
            auto r = c.get("/invoices/" + std::to_string(iid) + "/pdf?language=ta");
            bool ok = r && r->status == 302 && location(r) == "/invoices/" + std::to_string(iid) &&
                      said(c, r, "Tamil PDF output requires the Noto Sans Tamil font installed on this computer.") &&
                      !std::filesystem::exists(target("sales-invoice", "EXP/1/26-27-tamil"));
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vl
