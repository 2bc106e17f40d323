// A ledger of several pages on 127.0.0.1: the Cash ledger of 450 typed
// vouchers, shown 200 rows a page. Each page shows its own lines in date
// order with the right running balances, a later page starts from the
// balance brought forward, every page's footer holds the whole account's
// totals, and the account's PDF says what the account built whole says.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "accounting/books/books.h"
#include "accounting/chart/chart.h"
#include "accounting/reports/export/acc_export.h"
#include "records/company/company_store.h"
#include "accounting/reports/reports.h"
#include "accounting/vouchers/vouchers.h"
#include "pdf/layout/document.h"
#include "pdf/layout/text.h"
#include "tests/documents/invoices/form_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::accounting {
// Named, not anonymous: the test files of this folder are compiled together.
namespace ledger_pages {

constexpr const char* kStart = "2026-04-01";
constexpr const char* kEnd = "2027-03-31";
constexpr int kVouchers = 450;

// Text without its tags (std::regex recurses too deep on a page of 200 rows).
std::string strip_tags(const std::string& html) {
    std::string out;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) out += c;
    }
    return out;
}

// The pieces of `text` between each `open...>` and the next `close`.
std::vector<std::string> between(const std::string& text, const std::string& open, const std::string& close) {
    std::vector<std::string> out;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        const size_t from = text.find('>', at) + 1;
        const size_t to = text.find(close, from);
        if (to == std::string::npos) break;
        out.push_back(text.substr(from, to - from));
        at = to + close.size();
    }
    return out;
}

// "12,34,567.50 Dr" -> 123456750 paise, "1,500.00 Cr" -> -150000, "" -> 0.
int64_t paise_of(std::string text) {
    int64_t sign = 1;
    if (text.size() > 3 && text.compare(text.size() - 3, 3, " Cr") == 0) sign = -1;
    if (text.size() > 3 && (text.compare(text.size() - 3, 3, " Cr") == 0 || text.compare(text.size() - 3, 3, " Dr") == 0))
        text.resize(text.size() - 3);
    std::string digits;
    for (char ch : text)
        if (ch != ',' && ch != '.') digits += ch;
    return digits.empty() ? 0 : sign * std::stoll(digits);
}

// The cells of the rows of the page's first table body (or footer), tags removed.
std::vector<std::vector<std::string>> table_rows(const std::string& html, const std::string& part, const char* cell) {
    std::vector<std::vector<std::string>> out;
    const auto parts = between(html, "<" + part + ">", "</" + part + ">");
    if (parts.empty()) return out;
    for (const auto& row : between(parts.front(), "<tr", "</tr>")) {
        std::vector<std::string> cells;
        for (const auto& c : between(row, std::string("<") + cell, std::string("</") + cell + ">"))
            cells.push_back(strip_tags(c));
        out.push_back(cells);
    }
    return out;
}

struct Line {
    std::string date, number, other;
    int64_t voucher = 0, paise = 0;  // signed: a receipt into Cash is positive
};

class LedgerPages : public test::InvoiceForm {
protected:
    // Cash with an opening balance and 450 vouchers over the year, several on
    // one day and typed out of date order, alternately against Sales and Rent.
    void make_cash_book() {
        auto db = srv().db();
        Transaction tx(*db);
        ensure_defaults(*db, company);
        auto id_of = [&](const char* table, const char* code) {
            return db->scalar(std::string("SELECT id FROM ") + table + " WHERE company_id = ? AND code = ?",
                              {company, code})
                .as_int();
        };
        cash = id_of("acc_ledgers", "cash");
        const int64_t sales = id_of("acc_ledgers", "sales");
        const int64_t rent = save_ledger(*db, company, "Godown Rent", id_of("acc_groups", "indirect_exp"), 0);
        db->execute("UPDATE acc_ledgers SET opening = 2500.75 WHERE id = ?", {cash});
        for (int i = 0; i < kVouchers; ++i) {
            char date[11];
            // Days walk backwards and forwards through the year; every third day holds several vouchers.
            const int day = (i * 7919) % 360;
            std::snprintf(date, sizeof date, "%s", day_after(kStart, day / 3 * 3).c_str());
            const int64_t amount = 1000 + (i * 7331) % 250000;  // paise
            const bool in = i % 3 != 1;
            VoucherInput v{.vtype = in ? "receipt" : "payment", .vdate = date};
            if (in) v.lines = {{cash, amount / 100.0, {}}, {sales, {}, amount / 100.0}};
            else v.lines = {{rent, amount / 100.0, {}}, {cash, {}, amount / 100.0}};
            const int64_t id = save_voucher(*db, company, v);
            lines.push_back({date, "", in ? "Sales" : "Godown Rent", id, in ? amount : -amount});
        }
        tx.commit();
        for (auto& l : lines) l.number = db->scalar("SELECT number FROM acc_vouchers WHERE id = ?", {l.voucher}).as_text();
        std::sort(lines.begin(), lines.end(),
                  [](const Line& a, const Line& b) { return std::tie(a.date, a.voucher) < std::tie(b.date, b.voucher); });
    }

    static std::string day_after(const std::string& iso, int days) {
        std::tm t{};
        t.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
        t.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
        t.tm_mday = std::stoi(iso.substr(8, 2)) + days;
        t.tm_hour = 12;
        std::mktime(&t);
        char buf[11];
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &t);
        return buf;
    }

    int64_t cash = 0;
    std::vector<Line> lines;
};

TEST_F(LedgerPages, EachPageShowsItsLinesBalancesBroughtForwardAndTheWholeTotals) {
    make_cash_book();
    auto c = as(owner, company);
    const std::string address =
        "/accounting/report/ledger?id=" + std::to_string(cash) + "&start=" + kStart + "&end=" + kEnd;
    constexpr int64_t kOpening = 250075;
    int64_t debit = 0, credit = 0;
    for (const auto& l : lines) (l.paise > 0 ? debit : credit) += std::abs(l.paise);
    const int64_t closing = kOpening + debit - credit;

    // The whole account is 451 rows: the opening row and 450 lines.
    struct Case {
        int page;
        size_t first_line, line_count;  // lines of the account shown
        bool opening_row;               // else a brought-forward row
        const char* shown;
    };
    for (const Case& t : {Case{1, 0, 199, true, "Showing 1-200 of 451."},
                          Case{2, 199, 200, false, "Showing 201-400 of 451."},
                          Case{3, 399, 51, false, "Showing 401-451 of 451."}}) {
        SCOPED_TRACE("page " + std::to_string(t.page));
        auto r = c.get(address + (t.page > 1 ? "&page=" + std::to_string(t.page) : ""));
        ASSERT_TRUE(r && r->status == 200);
        const std::string& html = r->body;
        EXPECT_NE(html.find(t.shown), std::string::npos);
        EXPECT_EQ(html.find("Newer entries") != std::string::npos, t.page < 3);
        EXPECT_EQ(html.find("Older entries") != std::string::npos, t.page > 1);

        const auto rows = table_rows(html, "tbody", "td");
        ASSERT_EQ(rows.size(), t.line_count + 1);
        int64_t balance = kOpening;
        for (size_t i = 0; i < t.first_line; ++i) balance += lines[i].paise;
        ASSERT_EQ(rows[0].size(), 7u);
        EXPECT_EQ(rows[0][1], t.opening_row ? "Opening Balance" : "Brought forward");
        EXPECT_EQ(paise_of(rows[0][6]), balance);
        for (size_t k = 0; k < t.line_count; ++k) {
            const Line& l = lines[t.first_line + k];
            const auto& row = rows[k + 1];
            SCOPED_TRACE("line " + std::to_string(t.first_line + k));
            ASSERT_EQ(row.size(), 7u);
            balance += l.paise;
            EXPECT_EQ(row[0], l.date);
            EXPECT_EQ(row[1], l.other);
            EXPECT_EQ(row[3], l.number);
            EXPECT_EQ(paise_of(row[4]), l.paise > 0 ? l.paise : 0);
            EXPECT_EQ(paise_of(row[5]), l.paise < 0 ? -l.paise : 0);
            EXPECT_EQ(paise_of(row[6]), balance);
        }
        const auto foot = table_rows(html, "tfoot", "th");
        ASSERT_EQ(foot.size(), 2u);
        EXPECT_EQ(foot[0][0], "Total");
        EXPECT_EQ(paise_of(foot[0][4]), debit);
        EXPECT_EQ(paise_of(foot[0][5]), credit);
        EXPECT_EQ(foot[1][0], "Closing Balance");
        EXPECT_EQ(paise_of(foot[1][6]), closing);
    }

    // A page past the end shows the last page.
    auto r = c.get(address + "&page=99");
    ASSERT_TRUE(r && r->status == 200);
    EXPECT_NE(r->body.find("Showing 401-451 of 451."), std::string::npos);

    // The Cash Book shows the same account under it, paged the same way.
    r = c.get(std::string("/accounting/report/cash_book?start=") + kStart + "&end=" + kEnd + "&page=2");
    ASSERT_TRUE(r && r->status == 200);
    EXPECT_NE(r->body.find("Showing 201-400 of 451."), std::string::npos);
    EXPECT_NE(r->body.find("Brought forward"), std::string::npos);
}

TEST_F(LedgerPages, TheLongAccountsPdfSaysWhatTheAccountBuiltWholeSays) {
    make_cash_book();
    auto c = as(owner, company);
    auto r = c.get("/accounting/export/ledger.pdf?id=" + std::to_string(cash) + "&start=" + kStart + "&end=" + kEnd);
    ASSERT_TRUE(r && r->status == 200);
    ASSERT_EQ(r->body.rfind("%PDF", 0), 0u);
    test::PdfFile streamed(r->body);
    EXPECT_EQ(test::run_tool({"qpdf", "--check", streamed.path().string()}).status, 0);

    auto db = srv().db();
    Books books(*db, *db->query_one("SELECT * FROM companies WHERE id = ?", {company}));
    const Row company_row = *db->query_one("SELECT * FROM companies WHERE id = ?", {company});
    test::PdfFile whole(acc_export::to_pdf(ledger_report(books, cash, kStart, kEnd), company::from_row(company_row)));
    const std::string text = streamed.text();
    EXPECT_EQ(text, whole.text());
    // Several pages, each line on one of them.
    EXPECT_GT(std::count(text.begin(), text.end(), '\f'), 5);
    EXPECT_NE(text.find(lines.back().number), std::string::npos);
    EXPECT_NE(text.find("Closing Balance"), std::string::npos);
}

// The PDF's bytes without the moment it was made.
std::string without_creation_date(std::string pdf) {
    const size_t at = pdf.find("/CreationDate (");
    if (at != std::string::npos) pdf.erase(at, pdf.find(')', at) + 1 - at);
    return pdf;
}

// A Cash book of a few thousand lines whose texts repeat from page to page:
// customers named in Tamil, Hindi and English, receipts split between two
// of them ("(as per details)"), payments of rent, a contra to the bank.
class LongLedgerPdf : public LedgerPages {
protected:
    static constexpr int kLines = 2400;

    void make_long_cash_book() {
        auto db = srv().db();
        Transaction tx(*db);
        ensure_defaults(*db, company);
        auto id_of = [&](const char* table, const char* code) {
            return db->scalar(std::string("SELECT id FROM ") + table + " WHERE company_id = ? AND code = ?",
                              {company, code})
                .as_int();
        };
        cash = id_of("acc_ledgers", "cash");
        const int64_t bank = id_of("acc_ledgers", "bank");
        const int64_t debtors = id_of("acc_groups", "debtors");
        const int64_t rent = save_ledger(*db, company, "Godown Rent", id_of("acc_groups", "indirect_exp"), 0);
        std::vector<int64_t> customers;
        for (const char* name : {"\u0bae\u0bc1\u0bb0\u0bc1\u0b95\u0ba9\u0bcd \u0b9f\u0bc6\u0b95\u0bcd\u0bb8\u0bcd\u0b9f\u0bc8\u0bb2\u0bcd\u0bb8\u0bcd",
                                 "\u0bb8\u0bcd\u0bb0\u0bc0 \u0bb2\u0b9f\u0bcd\u0b9a\u0bc1\u0bae\u0bbf \u0b9f\u0bcd\u0bb0\u0bc7\u0b9f\u0bb0\u0bcd\u0bb8\u0bcd",
                                 "\u0936\u094d\u0930\u0940 \u0917\u0923\u0947\u0936 \u091f\u094d\u0930\u0947\u0921\u0930\u094d\u0938",
                                 "Kaveri Exports & Sons", "Nila <Mills>"})
            customers.push_back(save_ledger(*db, company, name, debtors, 0));
        for (int i = 0; i < kLines; ++i) {
            const int day = i * 360 / kLines;
            const std::string date = day_after(kStart, day);
            // Amounts repeat (a few prices), balances do not.
            const int64_t amount = 50000 + (i % 7) * 12525;  // paise
            VoucherInput v{.vdate = date};
            const int64_t who = customers[size_t(i) % customers.size()];
            switch (i % 4) {
                case 0:
                case 1:
                    v.vtype = "receipt";
                    v.lines = {{cash, amount / 100.0, {}}, {who, {}, amount / 100.0}};
                    break;
                case 2:
                    v.vtype = "receipt";
                    v.lines = {{cash, amount / 100.0, {}},
                               {who, {}, (amount - 10000) / 100.0},
                               {customers[size_t(i + 1) % customers.size()], {}, 100.0}};
                    break;
                default:
                    v.vtype = i % 8 == 3 ? "payment" : "contra";
                    if (v.vtype == "payment") v.lines = {{rent, amount / 200.0, {}}, {cash, {}, amount / 200.0}};
                    else v.lines = {{bank, amount / 200.0, {}}, {cash, {}, amount / 200.0}};
                    break;
            }
            save_voucher(*db, company, v);
        }
        tx.commit();
    }
};

// Restores how many shaped texts a document keeps across pages.
struct KeptTexts {
    size_t was = layout::shaped_texts_kept();
    explicit KeptTexts(size_t n) { layout::set_shaped_texts_kept(n); }
    ~KeptTexts() { layout::set_shaped_texts_kept(was); }
};

TEST_F(LongLedgerPdf, ShapingEachTextOnceForTheDocumentDrawsTheSameBytesAsShapingItPerPage) {
    make_long_cash_book();
    auto c = as(owner, company);
    const std::string url =
        "/accounting/export/ledger.pdf?id=" + std::to_string(cash) + "&start=" + kStart + "&end=" + kEnd;
    std::string per_page;
    {
        KeptTexts none(0);
        auto r = c.get(url);
        ASSERT_TRUE(r && r->status == 200);
        per_page = r->body;
    }
    auto per_document = c.get(url);
    ASSERT_TRUE(per_document && per_document->status == 200);
    ASSERT_EQ(per_document->body.rfind("%PDF", 0), 0u);
    EXPECT_TRUE(without_creation_date(per_page) == without_creation_date(per_document->body))
        << "the PDFs differ (" << per_page.size() << " and " << per_document->body.size() << " bytes)";

    // Every line as the account built whole shows it, the other side named
    // in its own script or read "(as per details)".
    test::PdfFile streamed(per_document->body);
    EXPECT_TRUE(streamed.qpdf_ok());
    auto db = srv().db();
    const Row company_row = *db->query_one("SELECT * FROM companies WHERE id = ?", {company});
    Books books(*db, company_row);
    test::PdfFile whole(acc_export::to_pdf(ledger_report(books, cash, kStart, kEnd), company::from_row(company_row)));
    const std::string text = streamed.text();
    EXPECT_EQ(text, whole.text());
    EXPECT_GT(streamed.pages(), 40);
    for (const char* seen : {"\u0bae\u0bc1\u0bb0\u0bc1\u0b95\u0ba9\u0bcd", "\u0936\u094d\u0930\u0940", "Kaveri Exports & Sons",
                             "Nila <Mills>", "(as per details)", "Godown Rent", "Closing Balance"})
        EXPECT_NE(text.find(seen), std::string::npos) << seen;
}

// Sets how a long document drawn as it flows is drawn, for the test's life.
struct PageDrawing {
    int was_drawers = layout::page_drawers();
    size_t was_alone = layout::pages_drawn_alone();
    PageDrawing(int drawers, size_t alone) {
        layout::set_page_drawers(drawers);
        layout::set_pages_drawn_alone(alone);
    }
    ~PageDrawing() {
        layout::set_page_drawers(was_drawers);
        layout::set_pages_drawn_alone(was_alone);
    }
};

// Each page's text as pdftotext lays it out.
std::vector<std::string> page_texts(const test::PdfFile& f) {
    const std::string all = test::run_tool({"pdftotext", "-layout", "-enc", "UTF-8", f.path().string(), "-"}).out;
    std::vector<std::string> out;
    for (size_t from = 0, to; (to = all.find('\f', from)) != std::string::npos; from = to + 1)
        out.push_back(all.substr(from, to - from));
    return out;
}

// What pdfinfo says of the document and the size of each of its pages, but
// the file's size and the moment it was made.
std::string info_of(const test::PdfFile& f, int pages) {
    const std::string all =
        test::run_tool({"pdfinfo", "-f", "1", "-l", std::to_string(pages), f.path().string()}).out;
    std::string out;
    for (size_t from = 0, to; (to = all.find('\n', from)) != std::string::npos; from = to + 1) {
        const std::string line = all.substr(from, to - from);
        if (line.rfind("File size:", 0) != 0 && line.rfind("CreationDate:", 0) != 0) out += line + "\n";
    }
    return out;
}

TEST_F(LongLedgerPdf, DrawnByThreadsEveryPageShowsWhatOneSurfaceDraws) {
    make_long_cash_book();
    auto c = as(owner, company);
    const std::string url =
        "/accounting/export/ledger.pdf?id=" + std::to_string(cash) + "&start=" + kStart + "&end=" + kEnd;
    std::string alone, by_threads;
    {
        PageDrawing one(1, 40);
        auto r = c.get(url);
        ASSERT_TRUE(r && r->status == 200);
        alone = r->body;
    }
    {
        PageDrawing four(4, 3);
        auto r = c.get(url);
        ASSERT_TRUE(r && r->status == 200);
        by_threads = r->body;
    }
    ASSERT_EQ(by_threads.rfind("%PDF", 0), 0u);
    test::PdfFile a(alone), t(by_threads);
    EXPECT_TRUE(t.qpdf_ok());
    const int pages = a.pages();
    EXPECT_GT(pages, 40);
    EXPECT_EQ(t.pages(), pages);
    const auto want = page_texts(a), got = page_texts(t);
    ASSERT_EQ(got.size(), want.size());
    for (size_t p = 0; p < want.size(); ++p) EXPECT_EQ(got[p], want[p]) << "page " << p + 1;
    EXPECT_NE(got.back().find("Page " + std::to_string(pages)), std::string::npos);
    const std::string info = info_of(t, pages);
    EXPECT_EQ(info, info_of(a, pages));
    EXPECT_NE(info.find("Title:"), std::string::npos);
    EXPECT_NE(info.find("Creator:"), std::string::npos);
}

}  // namespace ledger_pages
}  // namespace vl::accounting
