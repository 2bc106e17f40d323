// The business report: its date range rules, the figures per currency, the
// series, the rankings with their tie order, the GST table, the workbook read
// back, the PDF checked with the PDF tools, the agreement with the books, and
// the routes through the real server.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <zip.h>

#include <chrono>
#include <cstdio>

#include "accounting/books/books.h"
#include "accounting/posting/sync.h"
#include "accounting/reports/reports.h"
#include "core/numbering/numbering.h"
#include "documents/reports/business_report.h"
#include "tests/documents/invoices/invoice_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl {
namespace {

using namespace vl::business_reports;
using std::chrono::year_month_day;

year_month_day ymd(int y, unsigned m, unsigned d) {
    return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

TEST(ReportRange, DatesAreReadAndLimitedTo366Days) {
    // The fixed day stands in for the clock, so the case with neither date given has one right
    // answer: from the first of that month, 2026-12-01, to the day itself, 2026-12-15.
    const auto today = ymd(2026, 12, 15);
    // Refused cases name an error and leave `s` and `e` out, which makes them null. They are read
    // only in the branch where `error` is null, so an accepted case must give both. The limit
    // counts both end days: 2024 is a leap year, so 1 January to 31 December is 366 days and
    // passes, while one day more is 367 and is refused.
    struct Case {
        std::optional<std::string> start, end;
        const char* error;  // nullptr: accepted
        const char* s;
        const char* e;
    } cases[] = {
        {"2024-01-01", "2024-12-31", nullptr, "2024-01-01", "2024-12-31"},  // 366 days counted
        {"2024-01-01", "2025-01-01", kRangeTooLong},
        {"2026-03-02", "2026-03-01", kEndBeforeStart},
        {"2026-02-30", "2026-03-01", kBadDates},
        {"", "2026-03-01", kBadDates},  // present but empty: not defaulted
        {std::nullopt, std::nullopt, nullptr, "2026-12-01", "2026-12-15"},
        {"20260105", "2026-W02-3", nullptr, "2026-01-05", "2026-01-07"},  // basic form and a week date
        {"2026W01", "2026-01-01", nullptr, "2025-12-29", "2026-01-01"},   // week 1 of 2026 begins in 2025
        {"2026-1-5", "2026-01-06", kBadDates},
    };
    for (const auto& c : cases) {
        if (c.error) {
            try {
                // The result is dropped because a refused range has to throw. Reaching the next
                // statement means the range was accepted, and `ADD_FAILURE` records that without
                // ending the loop, so the remaining cases still run.
                date_bounds(c.start, c.end, today);
                ADD_FAILURE() << c.start.value_or("-") << " accepted";
            } catch (const RangeError& e) {
                EXPECT_STREQ(e.what(), c.error) << c.start.value_or("-");
            }
        } else {
            auto r = date_bounds(c.start, c.end, today);
            EXPECT_EQ(r.start, c.s);
            EXPECT_EQ(r.end, c.e);
        }
    }
}

// Every sheet of a workbook as rows of cell texts (numbers as written).
std::map<std::string, std::vector<std::vector<std::string>>> read_book(const std::string& bytes) {
    // The zero passed for the buffer's ownership leaves the bytes with the caller. The archive
    // reads straight from `bytes`, which therefore has to live until `zip_close`. Once the archive
    // is open it owns `src`, so `src` is not freed separately.
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z) throw std::runtime_error("not a zip file");
    // A part that is not in the archive comes back as an empty string, not as an error. Parsing
    // that gives an empty document, so a missing sheet shows up as a sheet without rows and a
    // missing string table as an empty list.
    auto part = [&](const std::string& name) {
        zip_stat_t st;
        if (zip_stat(z, name.c_str(), 0, &st) != 0) return std::string();
        zip_file_t* f = zip_fopen(z, name.c_str(), 0);
        std::string out(st.size, '\0');
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
        return out;
    };
    // Text cells hold an index into the shared strings, so the list must keep one entry for each
    // `si`, in file order, even when its text is empty. A string with mixed formatting is split
    // over several `t` nodes, which are joined here into one text.
    pugi::xml_document book, strings;
    book.load_string(part("xl/workbook.xml").c_str());
    strings.load_string(part("xl/sharedStrings.xml").c_str());
    std::vector<std::string> shared;
    for (auto si : strings.child("sst").children("si")) {
        std::string t;
        for (auto node : si.select_nodes(".//t")) t += node.node().text().get();
        shared.push_back(t);
    }
    std::map<std::string, std::vector<std::vector<std::string>>> out;
    // Sheets are matched to their files by position: the first one named in the workbook is read
    // from sheet1.xml, the second from sheet2.xml. The workbook's relationship part is not
    // consulted, so this reader relies on the writer numbering its sheets in that order.
    int n = 0;
    for (auto sheet : book.child("workbook").child("sheets").children("sheet")) {
        ++n;
        pugi::xml_document ws;
        ws.load_string(part("xl/worksheets/sheet" + std::to_string(n) + ".xml").c_str());
        auto& rows = out[sheet.attribute("name").value()];
        for (auto row : ws.child("worksheet").child("sheetData").children("row")) {
            std::vector<std::string> cells;
            // Cells are taken in the order they stand in the row and their own references are not
            // looked at. A column index in a test is right only when the writer leaves no cell out
            // before it.
            for (auto c : row.children("c")) {
                std::string v = c.child("v").text().get();
                // The prefix keeps text apart from numbers: a text cell reading 70 becomes "s:70",
                // a numeric one stays "70". A test therefore also notices an amount that was
                // written as text. An index past the end of the list throws through `at`.
                if (std::string(c.attribute("t").value()) == "s") v = "s:" + shared.at(std::stoul(v));
                cells.push_back(v);
            }
            rows.push_back(cells);
        }
    }
    zip_close(z);
    return out;
}

// Helpers that put bills into the tables with chosen amounts, so each expected figure can be
// worked out by hand. Customer and cost price are not parameters of `invoice`; `link` and `cost`
// set them afterwards on the id it returns, and the report must be read after those calls.
class BusinessReport : public test::InvoiceTest {
protected:
    int64_t customer(const std::string& name) {
        return insert("INSERT INTO customers (company_id, name) VALUES (?, ?)", {company, name});
    }
    void link(int64_t invoice, int64_t cust) { exec("UPDATE invoices SET customer_id = ? WHERE id = ?", {cust, invoice}); }
    int64_t product(const std::string& name, const std::string& unit = "pcs") {
        return insert("INSERT INTO products (company_id, name, unit, opening_stock, barcode_code) VALUES (?, ?, ?, 1000, ?)",
                   {company, name, unit, "BC-" + name});
    }
    int64_t supplier(const std::string& name) {
        return insert("INSERT INTO suppliers (company_id, name) VALUES (?, ?)", {company, name});
    }
    // The whole entry is one line of quantity 1 whose rate equals its taxable value. The round-off
    // is stored on the header and no total is stored at all, so the report has to add it up: 1000
    // + 60 + 60 - 0.2 gives 1119.8.
    int64_t purchase_entry(int64_t sup, const std::string& no, const std::string& date, double taxable, double rate,
                           double cgst, double sgst, double igst, double round_off, const std::string& cur = "INR") {
        int64_t id = insert("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date, currency, "
                         "round_off) VALUES (?, ?, ?, ?, ?, ?)",
                         {company, sup, no, date, cur, round_off});
        insert("INSERT INTO purchase_entry_items (purchase_id, description, quantity, rate, gst_rate, taxable, cgst, sgst, "
            "igst) VALUES (?, 'Yarn', 1, ?, ?, ?, ?, ?, ?)",
            {id, taxable, rate, taxable, cgst, sgst, igst});
        return id;
    }
    // `total` is stored as subtotal, grand total and taxable value alike, with no tax amount,
    // although the line carries a rate of 18. The unit rate is derived, 1180.5 over 4 pieces being
    // 295.125, so `qty` must not be zero. A missing customer or product is stored as null.
    int64_t sales_bill(std::optional<int64_t> cust, const std::string& no, const std::string& date, double total,
                       std::optional<int64_t> prod = std::nullopt, double qty = 1, double cost = 0,
                       const std::string& cur = "INR") {
        int64_t id = insert("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, "
                         "items_subtotal, grand_total) VALUES (?, ?, ?, ?, ?, 'unpaid', ?, ?)",
                         {company, cust ? Value(*cust) : Value(), no, date, cur, total, total});
        insert("INSERT INTO sales_bill_items (bill_id, product_id, description, quantity, rate, taxable, igst, gst_rate, "
            "cost_price) VALUES (?, ?, 'Towels', ?, ?, ?, 0, 18, ?)",
            {id, prod ? Value(*prod) : Value(), qty, total / qty, total, cost});
        return id;
    }
    // The currency decides the type: rupees make a domestic invoice, anything else an export one.
    int64_t invoice(const std::string& no, const std::string& date, const std::string& cur,
                    std::vector<Goods> goods, double round_off = 0, const std::string& status = "unpaid") {
        NewInvoice n;
        n.no = no;
        n.date = date;
        n.type = cur == "INR" ? "domestic" : "export";
        n.currency = cur;
        n.status = status;
        n.goods = std::move(goods);
        n.round_off = round_off;
        return add_invoice(n);
    }
    // Sets the same cost on every goods row of the invoice, rows without a product included. The
    // cost is per unit and in rupees, whatever currency the invoice is in.
    void cost(int64_t invoice_id, double cost_price) {
        exec("UPDATE invoice_items SET cost_price = ? WHERE invoice_id = ?", {cost_price, invoice_id});
    }
};

TEST_F(BusinessReport, SeriesCoverEveryDayAndMonthOfTheRange) {
    auto d = srv().db();
    auto rep = report_data(*d, company, "2026-01-15", "2026-03-02", "INR", ymd(2026, 3, 2));
    // No bill exists here, so the series must come from the range itself: 17 days of January from
    // the 15th, 28 of February and 2 of March make 47. A month cut at either end still gets its
    // own entry, hence three months.
    ASSERT_EQ(rep.daily.size(), 47u);
    EXPECT_EQ(rep.daily.front().date, "2026-01-15");
    EXPECT_EQ(rep.daily.back().date, "2026-03-02");
    ASSERT_EQ(rep.monthly.size(), 3u);
    EXPECT_EQ(rep.monthly[0].month, "2026-01");
    EXPECT_EQ(rep.monthly[2].month, "2026-03");
}

TEST_F(BusinessReport, FiguresPerCurrencyRankingsAndTheGstTable) {
    int64_t meena = customer("Meena Stores"), arun = customer("Arun Traders");
    int64_t shirts = product("Shirts"), towels = product("Towels", "box");
    // Rupee invoice: 1000 taxable at 18% (IGST 180), round-off 0.5 -> 1180.5; cost 60 a piece.
    int64_t a = invoice("TN/1", "2026-05-04", "INR",
                        {{.description = "Shirts", .quantity = 10, .unit_price = 100, .taxable = 1000, .igst = 180,
                          .gst_rate = 18, .product = shirts},
                         {.description = "Service", .quantity = 1, .unit_price = 0, .taxable = 0, .gst_rate = 18.0}},
                        0.5);
    link(a, meena);
    // The Service row gets this cost too, but it has no product. The profit of 400 expected below
    // is 1000 - 600, so that row's 60 must not be taken off.
    cost(a, 60);
    // Dollar invoice at 83.25 rupees: 500 dollars of shirts in dozens; cost 4162.5 rupees = 50 dollars.
    int64_t b = invoice("EXP/1", "2026-05-04", "USD",
                        {{.description = "Shirts", .quantity = 10, .unit_price = 50, .taxable = 500,
                          .product = shirts, .unit = "doz"}});
    link(b, arun);
    // Ten dozen at 416.25 rupees make the 4162.5 rupees of cost, and dividing by 83.25 gives 50
    // dollars. Taken as dollars without conversion, the cost would exceed the 500 dollars of
    // sales.
    cost(b, 416.25);
    // No customer: in the totals and series, not in the top customers.
    invoice("TN/2", "2026-05-05", "INR", {{.description = "Loose", .quantity = 1, .unit_price = 500, .taxable = 500}});
    // Cancelled: nowhere.
    invoice("TN/3", "2026-05-05", "INR", {{.description = "x", .quantity = 99, .unit_price = 1, .taxable = 99,
                                           .product = shirts}}, 0, "cancelled");
    // Sales bill to Arun for the same 1180.5 as Meena: a tie keeps Meena (first met) first.
    sales_bill(arun, "SB/1", "2026-05-06", 1180.5, towels, 4, 100);
    sales_bill(std::nullopt, "SB/2", "2026-05-06", 50);
    int64_t sup = supplier("Cotton Mills");
    purchase_entry(sup, "PB-77", "2026-05-07", 1000, 12, 60, 60, 0, -0.2);
    insert("INSERT INTO expenses (company_id, expense_date, category, currency, amount, payment_mode) VALUES "
        "(?, '2026-05-08', 'rent', 'INR', 300, 'Cash'), (?, '2026-05-08', 'rent', 'GBP', 10, 'Cash')",
        {company, company});
    // A euro bill outside the range: only in pending.
    invoice("EU/1", "2025-01-01", "EUR", {{.description = "Old", .quantity = 1, .unit_price = 70, .taxable = 70}});

    auto d = srv().db();
    // The last argument is the day counted as today. With 6 May, the two sales bills of that date
    // are today's sales and all of May is this month, so neither figure depends on when the test
    // runs.
    auto rep = report_data(*d, company, "2026-05-01", "2026-05-31", "INR", ymd(2026, 5, 6));
    // Three invoices and two sales bills remain: TN/1, EXP/1, TN/2, SB/1 and SB/2. The cancelled
    // TN/3 and the euro invoice of 2025 must not be listed.
    ASSERT_EQ(rep.sales.size(), 5u);
    EXPECT_EQ(rep.sales[0].number, "TN/1");
    EXPECT_EQ(rep.sales[0].total.to_double(), 1180.5);
    EXPECT_EQ(rep.sales[3].number, "SB/1");

    const auto& inr = rep.summary.at("INR");
    EXPECT_DOUBLE_EQ(inr.sales, 1180.5 + 500 + 1180.5 + 50);
    // The purchase entry counts with its round-off, as its supplier's ledger does.
    EXPECT_DOUBLE_EQ(inr.purchases, 1119.8);
    EXPECT_DOUBLE_EQ(inr.expenses, 300);
    // Net profit starts from the full sales, not from the profit on goods: 2911 - 1119.8 - 300 is
    // 1491.2. The profit checked next is a separate figure that takes off cost prices, and it
    // leaves out the 500 of TN/2 and the 50 of SB/2, which have no product.
    EXPECT_DOUBLE_EQ(inr.net_profit, inr.sales - 1119.8 - 300);
    // 1000 - 10 x 60 on the invoice, 1180.5 - 4 x 100 on the bill.
    EXPECT_DOUBLE_EQ(inr.profit, 400 + 780.5);
    // The dollar cost converted at the invoice's rate: 500 - 4162.5 / 83.25.
    EXPECT_DOUBLE_EQ(rep.summary.at("USD").profit, 450);
    // Today's and this month's sales, whatever the range.
    EXPECT_DOUBLE_EQ(inr.today_sales, 1180.5 + 50);
    EXPECT_DOUBLE_EQ(inr.month_sales, inr.sales);
    // Currencies met only in expenses or pending still get a summary.
    ASSERT_TRUE(rep.summary.count("GBP") && rep.summary.count("EUR"));
    EXPECT_DOUBLE_EQ(rep.summary.at("EUR").pending, 70);
    EXPECT_DOUBLE_EQ(rep.summary.at("EUR").sales, 0);

    // Rankings are kept per currency, so Arun appears twice: with 1180.5 rupees from the sales
    // bill and with 500 dollars from the export invoice. The amounts are not merged into one
    // total.
    ASSERT_EQ(rep.top_customers.size(), 3u);
    EXPECT_EQ(rep.top_customers[0].name, "Meena Stores");
    EXPECT_EQ(rep.top_customers[1].name, "Arun Traders");
    EXPECT_EQ(rep.top_customers[1].currency, "INR");
    EXPECT_EQ(rep.top_customers[2].currency, "USD");
    // One product in two units gives two entries; the row without a product none.
    ASSERT_EQ(rep.top_products.size(), 3u);
    // The expected order follows quantity, 10 pieces, 10 dozen, then 4 boxes. By amount the towels
    // would lead with 1180.5 against 1000 for the shirts. Had the cancelled invoice counted, its
    // 99 would have raised the first quantity to 109.
    EXPECT_EQ(rep.top_products[0].unit, "pcs");
    EXPECT_EQ(rep.top_products[1].unit, "doz");
    EXPECT_EQ(rep.top_products[2].name, "Towels");
    EXPECT_EQ(rep.top_products[2].unit, "box");

    // GST: 12 (purchase input only), 18 INR (invoice rows only), 0 INR, 0 USD; sales bills never.
    ASSERT_EQ(rep.gst.size(), 4u);
    // Entries are ordered by rate and then by currency code, which puts rupees before dollars at
    // rate 0. `taxable` covers sales only, so the purchase at 12% leaves it at 0 and fills the
    // input columns. At 18% the taxable value stays 1000; the lines of the sales bills also carry
    // 18 and would have raised it.
    EXPECT_EQ(rep.gst[0].rate, 0);
    EXPECT_EQ(rep.gst[0].currency, "INR");
    EXPECT_EQ(rep.gst[1].currency, "USD");
    EXPECT_EQ(rep.gst[2].rate, 12);
    EXPECT_EQ(rep.gst[2].taxable, 0);
    EXPECT_EQ(rep.gst[2].input_cgst, 60);
    EXPECT_EQ(rep.gst[3].rate, 18);
    EXPECT_EQ(rep.gst[3].taxable, 1000);
    EXPECT_EQ(rep.gst[3].igst, 180);

    // The workbook read back.
    auto book = read_book(report_workbook(rep, "Asha Textiles"));
    std::vector<std::string> names;
    for (const auto& [name, rows] : book) names.push_back(name);
    EXPECT_EQ(book.size(), 5u);
    const auto& summary = book.at("Summary");
    EXPECT_EQ(summary[0], (std::vector<std::string>{"s:VELDORA report", "s:Asha Textiles"}));
    EXPECT_EQ(summary[1], (std::vector<std::string>{"s:Date range", "s:2026-05-01", "s:to", "s:2026-05-31"}));
    // Three rows come before the figures, then each currency takes a block of 8 rows. With four
    // currencies that makes 35. The indexes below follow from this: row 8 is the sixth figure of
    // the first block, and 3 + 16 + 1 skips the euro and pound blocks to reach the second rupee
    // figure.
    ASSERT_EQ(summary.size(), 3u + 8 * rep.summary.size());
    // Currencies in code order: EUR, GBP, INR, USD; EUR has only its pending balance.
    EXPECT_EQ(summary[3], (std::vector<std::string>{"s:Sales in date range", "s:EUR", "0"}));
    EXPECT_EQ(summary[8], (std::vector<std::string>{"s:Pending balance", "s:EUR", "70"}));
    EXPECT_EQ(summary[3 + 16 + 1], (std::vector<std::string>{"s:Purchases in date range", "s:INR", "1119.8"}));
    const auto& daily = book.at("Daily Sales");
    // One heading row and the 31 days of May. Each day is in the currency asked for, so the dollar
    // invoice of 4 May adds no row of its own.
    ASSERT_EQ(daily.size(), 32u);
    for (size_t i = 1; i < daily.size(); ++i) EXPECT_EQ(daily[i][1], "s:INR");
    EXPECT_EQ(book.at("GST Summary")[0][0], "s:GST rate %");
    EXPECT_EQ(book.at("Top Products")[1][0], "s:Shirts");

    // The PDF passes the checker and shows the figures.
    test::PdfFile pdf(report_pdf(rep, "Asha Textiles"));
    // The structure is checked apart from the text, since a file can be well formed and still show
    // wrong figures. The 2,911.00 looked for below is the rupee sales total, printed with a
    // thousands separator.
    EXPECT_TRUE(pdf.qpdf_ok());
    std::string text = pdf.text();
    for (const char* figure : {"Asha Textiles", "Meena Stores", "1,119.80", "2,911.00"})
        EXPECT_NE(text.find(figure), std::string::npos) << figure << "\n" << text;
}

TEST_F(BusinessReport, RupeeFiguresAgreeWithTheBooks) {
    int64_t meena = customer("Meena Stores");
    // The loop number is pasted after "2026-06-0", which gives a valid date only up to 9. Each
    // invoice comes to 99.99i + 18i + 0.01i = 118i, so the six add up to 118 x 21 = 2478.
    for (int i = 1; i <= 6; ++i) {
        int64_t id = invoice("TN/" + std::to_string(i), "2026-06-0" + std::to_string(i), "INR",
                             {{.description = "Shirts", .quantity = double(i), .unit_price = 99.99,
                               .taxable = 99.99 * i, .cgst = 9.0 * i, .sgst = 9.0 * i, .gst_rate = 18}},
                             0.01 * i);
        link(id, meena);
    }
    int64_t sup = supplier("Cotton Mills");
    purchase_entry(sup, "PB-1", "2026-06-03", 1000, 12, 60, 60, 0, -0.2);
    // This one comes to 2500.5 + 450.09 + 0.41 = 2951. With the 1119.8 before it, purchases are
    // 4070.8. The two round-offs have opposite signs, so dropping or reversing them would move the
    // total by more than the tolerance.
    purchase_entry(sup, "PB-2", "2026-06-04", 2500.5, 18, 0, 0, 450.09, 0.41);
    auto d = srv().db();
    // The bills above were put in by the fixture's helpers, so the sync has to come before the
    // books are opened and summed.
    accounting::sync(*d, company, true, srv().data_dir());
    auto rep = report_data(*d, company, "2026-06-01", "2026-06-30", "INR", ymd(2026, 6, 30));

    accounting::Books books(*d, company);
    auto sums = books.sums("2026-06-01", "2026-06-30");
    double debtors = 0, creditors = 0;
    // Nothing was paid in June, so the movement on the customers' ledgers is the sales alone and
    // can be compared with them directly. Suppliers' ledgers move the other way and sum to a
    // negative figure, which is why the purchases are compared with `-creditors`. The tolerance is
    // half of the smallest coin.
    for (const auto* l : books.ledgers_under("debtors")) debtors += sums[l->id].to_double();
    for (const auto* l : books.ledgers_under("creditors")) creditors += sums[l->id].to_double();
    EXPECT_NEAR(rep.summary.at("INR").sales, debtors, 0.005);
    EXPECT_NEAR(rep.summary.at("INR").purchases, -creditors, 0.005);
    // The trial balance of the same period holds the same books together.
    auto tb = accounting::trial_balance(books, "2026-06-01", "2026-06-30");
    EXPECT_TRUE(tb.check.matches.value_or(true));
}

// Every figure of a report as text, amounts as exact hexadecimal doubles.
std::string figures(const Report& r) {
    // Hexadecimal output shows every bit of a double, so two reports compare equal only when their
    // sums agree exactly, including rounding that depends on the order of addition. Lists are
    // written in the report's own order, so a changed ranking shows as well.
    std::string out;
    // The values go through C varargs, so a string must be passed as `c_str()` and an amount as a
    // double. A line longer than 511 characters is cut to fit the buffer.
    auto line = [&](const char* fmt, auto... v) {
        char buf[512];
        std::snprintf(buf, sizeof buf, fmt, v...);
        out += buf;
    };
    for (const auto& s : r.sales)
        line("sale %s %s %s %s %a\n", s.date.c_str(), s.number.c_str(), s.customer.c_str(), s.currency.c_str(),
             s.total.to_double());
    for (const auto& p : r.purchases)
        line("purchase %s %s %s %a\n", p.date.c_str(), p.number.c_str(), p.currency.c_str(), p.total.to_double());
    for (const auto& [k, s] : r.summary)
        line("summary %s %a %a %a %a %a %a %a %a\n", k.c_str(), s.sales, s.purchases, s.profit, s.expenses,
             s.net_profit, s.pending, s.today_sales, s.month_sales);
    for (const auto* m : {&r.profit, &r.pending, &r.today_sales, &r.month_sales, &r.expenses})
        for (const auto& [k, v] : *m) line("%s %a\n", k.c_str(), v);
    for (const auto& d : r.daily) line("day %s %a %a\n", d.date.c_str(), d.sales, d.purchases);
    for (const auto& m : r.monthly) line("month %s %a %a\n", m.month.c_str(), m.sales, m.purchases);
    for (const auto& c : r.top_customers) line("customer %s %s %a\n", c.name.c_str(), c.currency.c_str(), c.total);
    for (const auto& p : r.top_products)
        line("product %s %s %s %a %a\n", p.name.c_str(), p.unit.c_str(), p.currency.c_str(), p.quantity, p.sales);
    for (const auto& g : r.gst)
        line("gst %a %s %a %a %a %a %a %a %a\n", g.rate, g.currency.c_str(), g.taxable, g.cgst, g.sgst, g.igst,
             g.input_cgst, g.input_sgst, g.input_igst);
    return out;
}

TEST_F(BusinessReport, KeptStatesGiveTheWorkedOutFiguresForEveryRange) {
    int64_t meena = customer("Meena Stores"), arun = customer("Arun Traders");
    int64_t shirts = product("Shirts"), towels = product("Towels", "box");
    int64_t other = srv().add_company(owner, "Other Mills");
    int64_t elsewhere = insert("INSERT INTO products (company_id, name, unit, opening_stock, barcode_code) VALUES "
                               "(?, 'Elsewhere', 'pcs', 10, 'BC-E')",
                               {other});
    int64_t stranger = insert("INSERT INTO customers (company_id, name) VALUES (?, 'Other Buyer')", {other});
    // Bills either side of the ranges below and on their edges, amounts
    // whose sums depend on the order they are added in, partly paid.
    const char* dates[] = {"2026-04-30", "2026-05-01", "2026-05-04", "2026-05-04", "2026-05-05", "2026-05-06",
                           "2026-05-31", "2026-06-01", "2026-06-15"};
    std::vector<int64_t> invoices;
    for (int i = 0; i < 9; ++i) {
        const bool dollars = i % 3 == 2;
        int64_t id = invoice((dollars ? "EXP/" : "TN/") + std::to_string(i), dates[i], dollars ? "USD" : "INR",
                             {{.description = "Shirts", .quantity = 3.0 + i, .unit_price = 0.1 * (i + 1),
                               .taxable = 0.1 * (i + 1) * (3 + i), .cgst = 0.07 * i, .sgst = 0.07 * i, .gst_rate = 12,
                               .product = shirts},
                              {.description = "Freight", .quantity = 1, .unit_price = 0.3, .taxable = 0.3, .igst = 0.05,
                               .gst_rate = 18},
                              {.description = "Lost line", .quantity = 2, .unit_price = 0.7, .taxable = 1.4,
                               .gst_rate = 5, .product = towels}},
                             0.01 * i, i == 4 ? "cancelled" : "unpaid");
        // Invoice 5 goes to a customer of the other company, the other odd ones to Meena and the
        // even ones to Arun. The first condition must stay first, or invoice 5 would fall to Meena
        // as an odd number.
        link(id, i == 5 ? stranger : i % 2 ? meena : arun);
        if (i % 2)  // left behind by an older program: a product of another company
            exec("UPDATE invoice_items SET product_id = ? WHERE invoice_id = ? AND description = 'Lost line'",
                 {elsewhere, id});
        cost(id, 0.03 * i);
        invoices.push_back(id);
    }
    // A stored date with a time of day counts on its day.
    exec("UPDATE invoices SET invoice_date = '2026-05-31 18:30:00' WHERE id = ?", {invoices[6]});
    for (int i = 0; i < 6; ++i)
        sales_bill(i % 2 ? meena : std::optional<int64_t>(), "SB/" + std::to_string(i), dates[i + 1], 10.1 * (i + 1),
                   towels, 3, 0.3);
    // This bill has no goods rows and no stored totals. Product, quantity, price, charges and
    // taxes stand on the bill itself, so the report has to work its amount out from them.
    insert("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, product_id, "
           "quantity, unit_price, other_charges, taxes_json, cost_price) VALUES (?, ?, 'OLD/1', '2026-05-05', 'INR', "
           "'unpaid', ?, 2, 12.35, 1.1, '[{\"name\": \"CGST\", \"rate\": 6}, {\"name\": \"SGST\", \"rate\": 6}]', 4.4)",
           {company, arun, shirts});
    for (int i = 0; i < 9; ++i)
        insert("INSERT INTO customer_payments (company_id, customer_id, invoice_id, amount, payment_date, method) "
               "VALUES (?, ?, ?, ?, '2026-06-01', 'UPI')",
               {company, meena, invoices[size_t(i)], 0.1 * (i + 1)});

    auto d = srv().db();
    // The ranges cover a whole month, single days, a month crossed at its end, and long spans. 31
    // May alone tests the invoice stored with a time of day, and 16 June starts the day after the
    // last bill, so it and the year 2025 give reports without sales.
    struct Range {
        const char* start;
        const char* end;
    } ranges[] = {{"2026-05-01", "2026-05-31"}, {"2026-05-04", "2026-05-04"}, {"2026-05-05", "2026-06-01"},
                  {"2026-05-31", "2026-05-31"}, {"2025-06-01", "2026-05-31"}, {"2026-06-16", "2026-07-31"},
                  {"2025-01-01", "2025-12-31"}, {"2026-01-01", "2026-12-31"}};
    auto every_range_agrees = [&] {
        for (const auto& r : ranges) {
            auto kept = report_data(*d, company, r.start, r.end, "INR", ymd(2026, 5, 31));
            // The first read must have left kept states behind. If there were none, both reports
            // would be worked out the same way and their agreement would prove nothing. A failed
            // assertion leaves only this lambda, not the whole test.
            ASSERT_GT(d->scalar("SELECT COUNT(*) FROM bill_pay_states WHERE company_id = ?", {company}).as_int(), 0);
            // Without kept states (dropped inside a transaction that is then
            // rolled back) every bill is worked out again.
            Report worked;
            {
                Transaction tx(*d);
                // The delete covers all companies, and the second report must be read before the
                // block ends, while the table is still empty. The rollback then puts the states
                // back for the next range.
                d->execute("DELETE FROM bill_pay_states");
                worked = report_data(*d, company, r.start, r.end, "INR", ymd(2026, 5, 31));
            }
            EXPECT_EQ(figures(kept), figures(worked)) << r.start << " to " << r.end;
        }
    };
    every_range_agrees();
    // The cases meant to be met are met.
    auto may = report_data(*d, company, "2026-05-01", "2026-05-31", "INR", ymd(2026, 5, 31));
    // A goods row naming another company's product goes by its description.
    EXPECT_NE(figures(may).find("product Lost line pcs"), std::string::npos) << figures(may);
    // The date is expected without the 18:30 stored with it, so the time is dropped in the listing
    // too. In the check after it the two spaces before USD are an empty customer name: the other
    // company's customer must not be named here.
    EXPECT_NE(figures(may).find("sale 2026-05-31 TN/6"), std::string::npos) << figures(may);
    EXPECT_NE(figures(may).find("sale 2026-05-06 EXP/5  USD"), std::string::npos) << figures(may);
    EXPECT_NE(figures(may).find("sale 2026-05-05 OLD/1 Arun Traders"), std::string::npos) << figures(may);
    EXPECT_GT(may.summary.at("INR").pending, 0);
    EXPECT_GT(may.summary.at("USD").pending, 0);

    // An invoice made long after the others, its id far from theirs: the
    // goods rows of a range holding it are looked up invoice by invoice
    // instead of in one pass, to the same figures.
    exec("UPDATE sqlite_sequence SET seq = seq + 100000 WHERE name = 'invoices'");
    const int64_t far = invoice("TN/FAR", "2026-05-04", "INR",
                                {{.description = "Shirts", .quantity = 2, .unit_price = 0.35, .taxable = 0.7,
                                  .cgst = 0.03, .sgst = 0.03, .gst_rate = 12, .product = shirts}});
    ASSERT_GT(far, invoices.back() + 100000);
    link(far, arun);
    every_range_agrees();
    // Agreement alone would also hold if both ways missed the new invoice, so its presence in the
    // one-day range is checked separately.
    EXPECT_NE(figures(report_data(*d, company, "2026-05-04", "2026-05-04", "INR", ymd(2026, 5, 31))).find("TN/FAR"),
              std::string::npos);
}

TEST_F(BusinessReport, RoutesCheckTheRangeAndTheCurrency) {
    invoice("TN/1", "2026-05-04", "INR", {{.description = "Shirts", .quantity = 1, .unit_price = 5, .taxable = 5}});
    auto c = as(owner, company);
    // The page accepts an unknown currency and falls back to rupees, with that option selected.
    // The export routes below refuse the same query with status 400.
    auto r = c.get("/reports?start=2026-05-01&end=2026-05-31&currency=XYZ");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Rs.5.00"), std::string::npos);
    EXPECT_NE(r->body.find("<option value=\"INR\" selected>"), std::string::npos);

    // A reversed range on the page redirects to a range of the server's choosing and drops the
    // currency asked for. The reason travels as a message shown after the redirect.
    r = c.get("/reports?start=2026-05-31&end=2026-05-01&currency=USD");
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(location(r).rfind("/reports?start=", 0), 0u) << location(r);
    EXPECT_EQ(location(r).find("currency"), std::string::npos);
    EXPECT_TRUE(said(c, r, "The end date must be on or after the start date.")) << said_text(c, r);

    struct Case {
        std::string query;
        int status;
        const char* sentence;
    } cases[] = {{"start=2024-01-01&end=2025-01-01", 400, kRangeTooLong},
                 {"start=&end=2026-05-01", 400, kBadDates},
                 {"start=2026-05-01&end=2026-05-31&currency=XYZ", 400, kBadCurrency}};
    for (const char* path : {"/reports/export.xlsx?", "/reports/export.pdf?", "/reports/open-pdf?"})
        for (const auto& k : cases) {
            // Each of the three download routes gets each bad query, nine requests in all, and
            // must give the reason in the body. The response is checked first because a failed
            // connection gives none to look into.
            auto a = c.get(path + k.query);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->status, k.status) << path << k.query;
            EXPECT_NE(a->body.find(k.sentence), std::string::npos) << path << k.query;
        }

    auto x = c.get("/reports/export.xlsx?start=2026-05-01&end=2026-05-31");
    ASSERT_EQ(x->status, 200);
    EXPECT_EQ(x->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_NE(x->get_header_value("Content-Disposition").find("PelvaroApp-Report-2026-05-01-to-2026-05-31.xlsx"),
              std::string::npos);
    // `read_book` throws on anything that is not a zip archive, so this also shows that the body
    // arrived as a whole workbook.
    EXPECT_EQ(read_book(x->body).size(), 5u);

    auto p = c.get("/reports/export.pdf?start=2026-05-01&end=2026-05-31");
    ASSERT_EQ(p->status, 200);
    EXPECT_EQ(p->get_header_value("Content-Type"), "application/pdf");
    EXPECT_TRUE(test::PdfFile(p->body).qpdf_ok());

    // This route answers with JSON naming a file instead of sending the PDF. The server runs on
    // the same machine as the test, so the path can be looked up on disk.
    auto o = c.get("/reports/open-pdf?start=2026-05-01&end=2026-05-31");
    ASSERT_EQ(o->status, 200);
    auto j = nlohmann::json::parse(o->body);
    std::string path = j.at("path");
    EXPECT_NE(path.find("PelvaroApp-Report-2026-05-01-to-2026-05-31"), std::string::npos) << path;
    EXPECT_TRUE(std::filesystem::exists(path));

    // Staff are refused.
    auto s = as(staff, company);
    EXPECT_EQ(s.get("/reports")->status, 403);
}

}  // namespace
}  // namespace vl
