// Old invoices from the users' own workbooks through the real routes: a
// corpus of differently laid-out workbooks uploaded together, reviewed,
// corrected, imported and printed; the upload's limits and skipped files;
// a re-import that moves a sales bill to the export invoices or updates an
// export invoice, and the undo of each, compared table by table and as the
// invoice pages and the books read them.
#include "exchange/workbooks/import/invoice_import.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "accounting/posting/sync.h"
#include "exchange/batches/batches.h"
#include "exchange/workbooks/upload/upload.h"
#include "records/invoices/invoice_store.h"
#include "tests/exchange/db_snapshot.h"
#include "tests/exchange/workbooks/invoice_review.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::test {
namespace {

TEST_F(InvoiceImport, TenWorkbooksAreReviewedSavedRightAndPrint) {
    const std::string token = review(corpus_files());
    const std::string html = page(token);
    size_t expected = 0;
    for (const auto& b : corpus::books())
        for (const auto& e : b.invoices) {
            ++expected;
            EXPECT_NE(html.find("value=\"" + unescape_html(e.number) + "\""), std::string::npos) << e.number;
            EXPECT_NE(html.find(b.file), std::string::npos) << b.file;
        }
    EXPECT_NE(html.find("id=\"count-ready\">" + std::to_string(expected) + "<"), std::string::npos);
    EXPECT_NE(html.find("id=\"candidate-" + std::to_string(expected - 1) + "\""), std::string::npos);

    auto r = post_review(form_of(html), "import");
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/data");
    const auto flashes = flash_messages(c);
    ASSERT_FALSE(flashes.empty());
    EXPECT_NE(flashes[0].find("11 invoice(s) imported from Excel into company \"Meena Exports\" (5 in Export "
                              "Invoices, 6 in the Bill book)"),
              std::string::npos)
        << flashes[0];
    // The data page links to where they are: the export invoices and the
    // Bill book, whose list holds the six sales bills.
    auto data = c.get("/data");
    ASSERT_EQ(data->status, 200);
    EXPECT_NE(data->body.find("See the imported bills: <a href=\"/invoices?type=export\">Export Invoices</a> · "
                              "<a href=\"/bills/sales\">Bill book</a>"),
              std::string::npos);
    auto book = c.get("/bills/sales");
    ASSERT_EQ(book->status, 200);
    std::string listing = book->body;
    for (size_t p = listing.find("&#x2F;"); p != std::string::npos; p = listing.find("&#x2F;", p))
        listing.replace(p, 6, "/");
    listing = unescape_html(listing);
    size_t listed = 0;
    for (const auto& b : corpus::books())
        for (const auto& e : b.invoices)
            if (e.kind != "export" && listing.find(unescape_html(e.number)) != std::string::npos) ++listed;
    EXPECT_EQ(listed, 6u);
    // Their goods were never in stock here: the old invoices are kept all
    // the same, without taking them out of stock.
    EXPECT_NE(std::find(flashes.begin(), flashes.end(),
                        "5 old invoice(s) sold more than the stock now on hand: they were saved without taking their "
                        "goods out of stock."),
              flashes.end());

    auto d = srv.db();
    for (const auto& b : corpus::books())
        for (const auto& e : b.invoices) {
            SCOPED_TRACE(e.number);
            if (e.kind == "export") {
                auto id = invoice_id(e.number);
                ASSERT_TRUE(id);
                auto inv = invoice_store::find(*d, *id, cid);
                ASSERT_TRUE(inv);
                EXPECT_EQ(inv->total.to_double(), e.total);
                EXPECT_EQ(inv->bill_to.name, e.party);
                EXPECT_EQ(inv->currency, e.currency);
                EXPECT_EQ(inv->lines.size(), e.lines);
                EXPECT_EQ(inv->import_source, "excel-invoice");
                EXPECT_EQ(inv->payment_terms, "D.A");
                double tax = 0;
                for (const auto& l : inv->lines) tax += l.tax().to_double();
                EXPECT_EQ(tax, e.tax);
                auto pdf = c.get("/invoices/" + std::to_string(*id) + "/pdf");
                ASSERT_EQ(pdf->status, 200);
                EXPECT_TRUE(PdfFile(pdf->body).qpdf_ok());
            } else {
                auto id = bill_id(e.number);
                ASSERT_TRUE(id);
                auto bill = d->query_one(
                    "SELECT b.grand_total, b.import_source, b.payment_terms, c.name FROM sales_bills b "
                    "JOIN customers c ON c.id = b.customer_id WHERE b.id = ?",
                    {*id});
                ASSERT_TRUE(bill);
                EXPECT_EQ(bill->d("grand_total"), e.total);
                EXPECT_EQ(bill->s("name"), e.party);
                EXPECT_EQ(bill->s("import_source"), "excel-invoice");
                EXPECT_EQ(bill->s("payment_terms"), "D.A");
                auto tax = d->query_one("SELECT COUNT(*) AS n, TOTAL(cgst + sgst + igst) AS t FROM sales_bill_items "
                                        "WHERE bill_id = ?",
                                        {*id});
                EXPECT_EQ(size_t(tax->i("n")), e.lines);
                EXPECT_NEAR(tax->d("t"), e.tax, 1e-9);
                auto pdf = c.get("/bills/sales/" + std::to_string(*id) + "/open-pdf");
                ASSERT_EQ(pdf->status, 200);
                EXPECT_TRUE(PdfFile(pdf->body).qpdf_ok());
            }
        }
    // The packing list of the next sheet, and the weights of the sheet itself.
    auto lanka = invoice_store::find(*d, *invoice_id("E-1"), cid);
    ASSERT_EQ(lanka->packing.size(), 1u);
    EXPECT_EQ(lanka->packing[0].marks_nos, "M/1");
    EXPECT_EQ(lanka->packing[0].net_wt, 800);
    EXPECT_EQ(lanka->packing[0].gross_wt, 850);
    auto sun = invoice_store::find(*d, *invoice_id("EXP/12/26-27"), cid);
    ASSERT_EQ(sun->packing.size(), 1u);
    EXPECT_EQ(sun->packing[0].gross_wt, 1080.5);
    EXPECT_EQ(sun->port_of_loading, "Chennai");
    EXPECT_EQ(sun->import_file, "sun-exports-exp12.xlsx / Invoice");
    // The review state is gone with the import.
    auto again = c.get("/data/import/invoices/review?token=" + token);
    EXPECT_EQ(again->status, 302);
}

TEST_F(InvoiceImport, ACorrectedFieldAndASkipTakeEffect) {
    const std::string token =
        review({{"lyon.xlsx", corpus::export_euro_words()}, {"oslo.xlsx", corpus::export_formulas()}});
    Form form = form_of(page(token));
    ASSERT_EQ(form.count("c0_party"), 1u);
    set(form, "c0_party", "Lyon Cuir et Fils SARL");
    set(form, "c0_0_rate", "21");  // 100 pairs at 21: 2,100 + 40 insurance
    set(form, "c0_keep", "calculated");
    set(form, "c1_skip", "1");
    auto r = post_review(form, "check");
    ASSERT_EQ(r->status, 302);
    const std::string html = page(token);
    EXPECT_NE(html.find("value=\"Lyon Cuir et Fils SARL\""), std::string::npos);
    EXPECT_NE(html.find("2,140.00"), std::string::npos);
    EXPECT_NE(html.find("New customer"), std::string::npos);

    r = post_review(form_of(html), "import");
    ASSERT_EQ(r->status, 302);
    auto d = srv.db();
    auto id = invoice_id("LG/07");
    ASSERT_TRUE(id);
    auto inv = invoice_store::find(*d, *id, cid);
    EXPECT_EQ(inv->bill_to.name, "Lyon Cuir et Fils SARL");
    EXPECT_EQ(inv->total.to_double(), 2140);
    EXPECT_FALSE(invoice_id("HT-2026-31"));
    EXPECT_EQ(d->query_one("SELECT COUNT(*) AS n FROM customers WHERE company_id = ? AND name = ?",
                           {cid, std::string("Lyon Cuir et Fils SARL")})
                  ->i("n"),
              1);
}

TEST_F(InvoiceImport, TheUploadPassesOverLockFilesAndOtherFilesAndFlagsDuplicates) {
    // Nothing chosen, then nothing readable.
    auto r = c.post_multipart("/data/import/invoices", {{"action", "review", "", ""}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(flash_messages(c).back(), workbooks::NO_FILES_CHOSEN);
    r = upload({{"~$lanka.xlsx", corpus::export_with_packing("E-1", 100)}, {"notes.txt", "plain words"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(flash_messages(c).back(), workbooks::NO_SPREADSHEETS);

    // A folder's files: a lock file, a hidden file, a text file, a workbook
    // under another name (read for its bytes), and one number twice.
    const std::string token = review({{"Invoices/2026/~$lanka.xlsx", "locked"},
                                      {"Invoices/.DS_Store", "x"},
                                      {"Invoices\\readme.txt", "hello"},
                                      {"Invoices/2026/lanka.backup", corpus::export_with_packing("E-1", 100)},
                                      {"Invoices/2026/lanka-copy.xlsx", corpus::export_with_packing("E-1", 100)}});
    const std::string html = page(token);
    EXPECT_NE(html.find("Excel invoices (2 files)"), std::string::npos);
    EXPECT_NE(html.find("id=\"count-ready\">1<"), std::string::npos);
    EXPECT_NE(html.find("id=\"count-duplicate\">1<"), std::string::npos);
    EXPECT_NE(html.find("A bill numbered E-1 is already saved: this one will be skipped."), std::string::npos);
    EXPECT_NE(html.find("Files passed over: <span class=\"num\">3</span>"), std::string::npos) << html;
    EXPECT_NE(html.find("name=\"c1_skip\" value=\"1\" checked"), std::string::npos);

    // Skipping the first frees its number for the second.
    Form form = form_of(html);
    set(form, "c0_skip", "1");
    form.erase("c1_skip");
    ASSERT_EQ(post_review(form, "check")->status, 302);
    const std::string again = page(token);
    EXPECT_NE(again.find("id=\"count-ready\">2<"), std::string::npos);
    EXPECT_NE(again.find("id=\"count-duplicate\">0<"), std::string::npos);

    // A foreign token is an expired preview.
    r = c.get("/data/import/invoices/review?token=0123456789abcdef0123456789abcdef");
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(flash_messages(c).back(), "That preview has expired. Choose the files again.");
}

TEST_F(InvoiceImport, UndoAfterAConversionAndAfterAnUpdateRestoresEveryTable) {
    // A domestic invoice first saved as a sales bill...
    ASSERT_EQ(upload({{"gst-22.xlsx", corpus::domestic_cgst("CV-1")}}, "import")->status, 302);
    ASSERT_TRUE(bill_id("CV-1"));
    auto d = srv.db();
    const auto before_conversion = snapshot(*d);
    // ...then read as an export invoice: the sales bill moves.
    ASSERT_EQ(upload({{"cv-1.xlsx", corpus::export_with_packing("CV-1", 120)}}, "import")->status, 302);
    const auto flashes = flash_messages(c);
    EXPECT_NE(std::find(flashes.begin(), flashes.end(),
                        "1 invoice(s) saved earlier as sales bills moved to Export Invoices."),
              flashes.end());
    EXPECT_FALSE(bill_id("CV-1"));
    ASSERT_TRUE(invoice_id("CV-1"));
    ASSERT_EQ(undo()->status, 302);
    EXPECT_EQ(snapshot_diff(before_conversion, snapshot(*d)), "");

    // An export invoice imported, then imported again with another rate:
    // the same invoice is updated, and the undo puts the first version back,
    // with the stock its goods took.
    {
        Transaction tx(*d);
        d->execute("INSERT INTO products (company_id, name, unit, opening_stock) VALUES (?, 'Cotton bales', 'Nos', 100)",
                   {cid});
        tx.commit();
    }
    const auto before_first = snapshot(*d);
    ASSERT_EQ(upload({{"up-1.xlsx", corpus::export_with_packing("UP-1", 100)}}, "import")->status, 302);
    const auto first = invoice_id("UP-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(d->query_one("SELECT COUNT(*) AS n FROM stock_movements WHERE source_type = 'invoice' AND source_id = ?",
                           {*first})
                  ->i("n"),
              1);
    const auto before_update = snapshot(*d);
    const std::string token = review({{"up-1 again.xlsx", corpus::export_with_packing("UP-1", 130)}});
    const std::string html = page(token);
    EXPECT_NE(html.find("id=\"count-update\">1<"), std::string::npos);
    ASSERT_EQ(post_review(form_of(html), "import")->status, 302);
    EXPECT_EQ(invoice_id("UP-1"), first);
    EXPECT_EQ(rows("invoices"), 1);
    EXPECT_EQ(invoice_store::find(*d, *first, cid)->total.to_double(), 1300);
    EXPECT_EQ(invoice_store::find(*d, *first, cid)->import_file, "up-1 again.xlsx / Invoice");
    ASSERT_EQ(undo()->status, 302);
    EXPECT_EQ(snapshot_diff(before_update, snapshot(*d)), "");

    // A re-import read as a domestic invoice is a duplicate.
    ASSERT_EQ(upload({{"up-1.xlsx", corpus::domestic_cgst("UP-1")}}, "import")->status, 302);
    EXPECT_EQ(snapshot_diff(before_update, snapshot(*d)), "");
    // Undoing the first import takes the invoice out with the stock it took.
    ASSERT_EQ(undo()->status, 302);
    EXPECT_EQ(snapshot_diff(before_first, snapshot(*d)), "");
}

// An invoice of one line whose quantity heading names the unit ("Qty
// (Pcs)"): an export to the United States with its amounts in `currency`,
// or, with no currency, a domestic one in rupees.
std::string one_line_invoice(const std::string& number, const std::string& currency, const std::string& item,
                             double qty, double rate) {
    return lxw_book([&](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Invoice");
        corpus::put(ws, 0, 0, "INVOICE");
        corpus::put(ws, 1, 0, ("Invoice No: " + number).c_str());
        corpus::put(ws, 1, 3, "Date: 12/10/2026");
        corpus::put(ws, 2, 0,
                    currency.empty() ? "Bill To:\nM/s. Selvi Stores\nGSTIN: 33ABCDE1234F1Z5"
                                     : "Buyer:\nHarbor Goods Inc\nSeattle, USA");
        const std::string amount = currency.empty() ? "Amount" : "Amount (" + currency + ")";
        const char* heads[] = {"Description", "Qty (Pcs)", "Rate", amount.c_str()};
        for (int col = 0; col < 4; ++col) corpus::put(ws, 4, col, heads[col]);
        corpus::put(ws, 5, 0, item.c_str());
        corpus::put(ws, 5, 1, qty);
        corpus::put(ws, 5, 2, rate);
        corpus::put(ws, 5, 3, qty * rate);
        corpus::put(ws, 6, 0, "Grand Total");
        corpus::put(ws, 6, 3, qty * rate);
    });
}

// Products made by the import hold rupees and the file's unit; invoices in
// another currency saved without a rate are named with where it is given.
TEST_F(InvoiceImport, NewItemsKeepRupeePricesAndTheFilesUnitAndInvoicesWithoutARateAreNamed) {
    const Files files = {{"px-1.xlsx", one_line_invoice("PX-1", "USD", "Silk scarves", 100, 2.85)},
                         {"px-2.xlsx", one_line_invoice("PX-2", "EUR", "Leather pouches", 50, 78)},
                         {"pd-1.xlsx", one_line_invoice("PD-1", "", "Cotton napkins", 20, 45)}};
    ASSERT_EQ(upload(files, "import")->status, 302);
    auto said = flash_messages(c);
    c.get("/data");
    auto d = srv.db();
    ASSERT_TRUE(invoice_id("PX-1"));
    ASSERT_TRUE(invoice_id("PX-2"));
    ASSERT_TRUE(bill_id("PD-1"));
    const struct {
        const char* name;
        double price;  // rupees: none for an invoice in another currency
    } made[] = {{"Silk scarves", 0}, {"Leather pouches", 0}, {"Cotton napkins", 45}};
    for (const auto& m : made) {
        SCOPED_TRACE(m.name);
        auto p = d->query_one("SELECT unit, selling_price FROM products WHERE company_id = ? AND name = ?",
                              {cid, std::string(m.name)});
        ASSERT_TRUE(p);
        EXPECT_EQ(p->s("unit"), "Pcs");
        EXPECT_EQ(p->d("selling_price"), m.price);
    }
    EXPECT_EQ(d->scalar("SELECT unit FROM invoice_items WHERE invoice_id = ?", {*invoice_id("PX-1")}).as_text(), "Pcs");
    const std::string named =
        "2 invoice(s) in a foreign currency were saved without an exchange rate: PX-1 (USD), PX-2 (EUR). The books "
        "count them at the saved live rate, or at 1.0 as \"waiting for an exchange rate\" when there is none, until "
        "you type each one's rate on its voucher page in Accounting.";
    EXPECT_NE(std::find(said.begin(), said.end(), named), said.end()) << testing::PrintToString(said);

    // A rate given since (at a realisation) stays through an import of the
    // same file, and that invoice is no longer named.
    {
        Transaction tx(*d, Transaction::Immediate);
        ASSERT_TRUE(invoice_store::fill_missing_rate(*d, cid, *invoice_id("PX-1"), 84.1));
        tx.commit();
    }
    ASSERT_EQ(upload({files[0], files[1]}, "import")->status, 302);
    said = flash_messages(c);
    c.get("/data");
    EXPECT_EQ(invoice_store::find(*d, *invoice_id("PX-1"), cid)->exchange_rate->to_double(), 84.1);
    bool only_eur = false;
    for (const auto& f : said)
        only_eur |=
            f.rfind("1 invoice(s) in a foreign currency were saved without an exchange rate: PX-2 (EUR). ", 0) == 0;
    EXPECT_TRUE(only_eur) << testing::PrintToString(said);
}

// The invoice as its pages read it: header, lines, packing and totals.
std::string read_back(Db& db, int64_t id, int64_t company) {
    const auto inv = invoice_store::find(db, id, company);
    if (!inv) return "<none>";
    std::string out = inv->invoice_no + "|" + inv->invoice_date + "|" + inv->currency + "|" + inv->status + "|" +
                      inv->bill_to.name + "|" + (inv->exchange_rate ? inv->exchange_rate->to_string() : "-") + "|" +
                      inv->import_file + "|" + inv->total.to_string() + "\n";
    for (const auto& l : inv->lines)
        out += "line " + l.description + "|" + std::to_string(l.quantity) + "|" + l.unit_price.to_string() + "|" +
               (l.taxable_value ? l.taxable_value->to_string() : "-") + "|" + l.tax().to_string() + "\n";
    for (const auto& p : inv->packing)
        out += "packing " + p.marks_nos + "|" + p.description + "|" + std::to_string(p.net_wt) + "|" +
               std::to_string(p.gross_wt) + "\n";
    const auto t = records::invoice_totals(*inv);
    out += "totals " + t.grand_total.to_string() + "|" + t.taxable_total.to_string() + "|" + t.tax_total.to_string();
    return out;
}

// A snapshot without the books' own tables, which a rebuild writes anew.
std::map<std::string, std::string> documents(std::map<std::string, std::string> tables) {
    std::erase_if(tables, [](const auto& t) { return t.first.rfind("acc_", 0) == 0; });
    return tables;
}

// Every ledger line of the company's books, by the document it comes from.
std::string ledger_lines(Db& db, int64_t company) {
    std::string out;
    for (const auto& r : db.query("SELECT v.vtype, v.number, v.vdate, v.source_type, v.source_id, v.currency, "
                                  "v.fx_rate, l.name, e.amount, e.line FROM acc_entries e "
                                  "JOIN acc_vouchers v ON v.id = e.voucher_id JOIN acc_ledgers l ON l.id = e.ledger_id "
                                  "WHERE v.company_id = ? ORDER BY v.source_type, v.source_id, v.vtype, e.line, l.name",
                                  {company})) {
        for (size_t i = 0; i < r.size(); ++i) out += r.at(i).as_text() + "|";
        out += "\n";
    }
    return out;
}

// One import that rewrites an export invoice from a newer file and adds
// another, undone as one batch: the rewritten invoice reads as it did, the
// new one is gone, and the books, rebuilt, hold the same lines.
TEST_F(InvoiceImport, UndoOfAnUpdateAndANewInvoiceGivesBackTheInvoiceAndItsBooks) {
    auto d = srv.db();
    auto dirty = [&] { return d->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {cid}).as_int(); };
    ASSERT_EQ(upload({{"up-1.xlsx", corpus::export_with_packing("UP-1", 100)}}, "import")->status, 302);
    const auto first = invoice_id("UP-1");
    ASSERT_TRUE(first);
    {
        Transaction tx(*d, Transaction::Immediate);
        ASSERT_TRUE(invoice_store::fill_missing_rate(*d, cid, *first, 83.25));
        tx.commit();
    }
    ASSERT_TRUE(accounting::sync(*d, cid, true, srv.data_dir()));
    const std::string invoice_before = read_back(*d, *first, cid);
    const std::string books_before = ledger_lines(*d, cid);
    const auto tables_before = snapshot(*d);
    ASSERT_NE(books_before.find("UP-1"), std::string::npos) << books_before;

    const std::string token = review({{"up-1 again.xlsx", corpus::export_with_packing("UP-1", 130)},
                                      {"up-2.xlsx", corpus::export_with_packing("UP-2", 55)}});
    const std::string html = page(token);
    EXPECT_NE(html.find("id=\"count-update\">1<"), std::string::npos);
    EXPECT_NE(html.find("id=\"count-ready\">1<"), std::string::npos);
    ASSERT_EQ(post_review(form_of(html), "import")->status, 302);
    EXPECT_EQ(invoice_id("UP-1"), first);
    ASSERT_TRUE(invoice_id("UP-2"));
    EXPECT_EQ(invoice_store::find(*d, *first, cid)->total.to_double(), 1300);
    ASSERT_TRUE(accounting::sync(*d, cid, true, srv.data_dir()));
    ASSERT_NE(ledger_lines(*d, cid), books_before);
    ASSERT_EQ(dirty(), 0);

    ASSERT_EQ(undo()->status, 302);
    EXPECT_EQ(dirty(), 1) << "the undo leaves the books to be rebuilt";
    EXPECT_FALSE(invoice_id("UP-2"));
    EXPECT_EQ(read_back(*d, *first, cid), invoice_before);
    EXPECT_EQ(snapshot_diff(documents(tables_before), documents(snapshot(*d))), "");
    ASSERT_TRUE(accounting::sync(*d, cid, false, srv.data_dir()));
    EXPECT_EQ(ledger_lines(*d, cid), books_before);
}

// The undo's own transaction marks the books: nothing a caller does after it
// is needed for the rebuild.
TEST_F(InvoiceImport, AnUndoMarksTheBooksInsideItsTransaction) {
    auto d = srv.db();
    ASSERT_EQ(upload({{"up-1.xlsx", corpus::export_with_packing("UP-1", 100)}}, "import")->status, 302);
    const std::string token = review({{"up-1 again.xlsx", corpus::export_with_packing("UP-1", 130)},
                                      {"up-2.xlsx", corpus::export_with_packing("UP-2", 55)}});
    ASSERT_EQ(post_review(form_of(page(token)), "import")->status, 302);
    ASSERT_TRUE(invoice_id("UP-2"));
    ASSERT_TRUE(accounting::sync(*d, cid, true, srv.data_dir()));
    ASSERT_EQ(d->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {cid}).as_int(), 0);
    ASSERT_TRUE(exchange::undo(*d, cid));
    EXPECT_FALSE(invoice_id("UP-2"));
    EXPECT_EQ(d->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {cid}).as_int(), 1);
}

TEST(InvoiceImportNumbers, IndianGroupingAndPaymentTerms) {
    EXPECT_EQ(workbooks::indian(-1234.5), "-1,234.50");
    EXPECT_EQ(workbooks::indian(108306.24), "1,08,306.24");
    EXPECT_EQ(workbooks::indian(12345678.9), "1,23,45,678.90");
    EXPECT_EQ(workbooks::indian(-0.001), "-0.00");
    EXPECT_EQ(workbooks::indian(2.5, 3), "2.5");
    EXPECT_EQ(workbooks::indian(2, 3), "2");
    EXPECT_EQ(workbooks::indian(std::nan(""), 3), "0.00");
    workbooks::InvoiceRecord inv;
    inv.payment_terms = "  d.a.   90 days ";
    EXPECT_EQ(workbooks::payment_terms_for("", inv), "D.A 90 days");
    inv.payment_terms = "";
    EXPECT_EQ(workbooks::payment_terms_for(" Advance ", inv), "Advance");
    EXPECT_EQ(workbooks::payment_terms_for("", inv), "D.A");
}

}  // namespace
}  // namespace vl::test
