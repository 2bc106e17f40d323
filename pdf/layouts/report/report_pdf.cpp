/*
 * Draws the business report as one story of four tables: a summary per currency, GST by rate, top
 * customers and top products. Sales and purchases are added up here by currency; the other figures
 * print as the report holds them. Each section builds its rows, adds a notice row when it has no
 * data and picks the table style to match, so the notice flag and that row must go together. The
 * finished story goes to a plain document at the end, which makes the PDF bytes.
 */
#include "pdf/layouts/report/report_pdf.h"

#include <set>

#include "core/base/config.h"
#include "core/money/money.h"
#include "pdf/kit.h"

namespace vl::pdf {

namespace {

const Color kGrid = Color::hex("#d5d9e0");
const Color kHeader = Color::hex("#eaf0f8");
const Color kSummaryRule = Color::hex("#2b3a67");

FlowablePtr spacer(double h) { return std::make_shared<layout::Spacer>(0, h); }

// Passes the decimal on as text, so the figure does not go through a double here.
std::string amount(const Decimal& value) { return money(value.to_string()); }

// A currency missing from the map counts as a default Decimal; `find` is used because `[]` would
// insert and cannot work on a const map.
Decimal value_of(const std::map<std::string, Decimal>& m, const std::string& code) {
    auto it = m.find(code);
    return it == m.end() ? Decimal() : it->second;
}

// The look every table of the report shares; `notice` spans a one-line
// "nothing here" row across the table.
layout::TableStyle table_style(bool notice) {
    layout::TableStyle s;
    // Cells are given as (column, row) and -1 means the last one, so {0, 0} to {-1, 0} is the
    // header row.
    s.background({0, 0}, {-1, 0}, kHeader)
        .grid({0, 0}, {-1, -1}, 0.25, kGrid)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Middle)
        .top_padding({0, 0}, {-1, -1}, 4)
        .bottom_padding({0, 0}, {-1, -1}, 4);
    // Row 1 is joined over all columns, which is right only when the notice stands directly below
    // the header.
    if (notice) s.span({0, 1}, {-1, 1});
    return s;
}

// Turns fractions of the content width into column widths; they should add up to 1 for the table
// to fill it, as 0.56 + 0.18 + 0.26 does.
std::vector<double> shares(std::initializer_list<double> parts) {
    std::vector<double> out;
    for (double part : parts) out.push_back(part * CONTENT_W);
    return out;
}

// The text sits in the first cell and empty cells fill the row up to `columns`, which must equal
// the header's number of cells.
layout::TableRow notice_row(const std::string& text, size_t columns) {
    layout::TableRow row{p(text, normal_styles().body)};
    row.resize(columns, layout::Cell(""));
    return row;
}

}  // namespace

std::map<std::string, std::string> currency_symbols() {
    std::map<std::string, std::string> out;
    for (const auto& c : currencies()) out[c.code] = c.symbol;
    return out;
}

std::string build_report_pdf(const BusinessReport& report, const std::string& company_name,
                             const std::map<std::string, std::string>& currencies) {
    const StyleSet& st = normal_styles();
    // `currencies` here is the map passed in, which hides the function of the same name used by
    // currency_symbols.
    auto symbol = [&](const std::string& code) {
        auto it = currencies.find(code);
        return it == currencies.end() ? std::string() : it->second;
    };
    layout::DocTemplate doc = plain_doc();
    doc.title = "Reports";

    Story story;
    story.push_back(p(company_name, st.company_style));
    story.push_back(spacer(2 * MM));
    story.push_back(p("REPORTS DASHBOARD", st.title_style));
    story.push_back(p("Date range: " + report.start + " to " + report.end + " · Chart currency: " + report.currency,
                      st.small));
    story.push_back(spacer(4 * MM));

    // Summary: per currency, in code order.
    std::map<std::string, Decimal> sales, purchases;
    // Adds per currency: INR 100, INR 50 and USD 20 become INR 150 and USD 20.
    for (const auto& d : report.sales) sales[d.currency] += d.total;
    for (const auto& d : report.purchases) purchases[d.currency] += d.total;
    std::set<std::string> codes;
    using Sums = std::map<std::string, Decimal>;
    // Collects each code that occurs in any of these five maps, so a currency with only expenses
    // still gets its rows. Net profit is not walked, as it is made of sales, purchases and
    // expenses. The list type is spelled out because the pointers mix const and non-const maps.
    for (const Sums* m : std::initializer_list<const Sums*>{&sales, &purchases, &report.pending, &report.profit,
                                                           &report.expenses})
        for (const auto& [code, value] : *m) codes.insert(code);
    {
        std::vector<layout::TableRow> rows;
        rows.push_back({p("Metric", st.small_b), p("Currency", st.small_b), p("Amount", st.right_b)});
        for (const auto& code : codes) {
            // Six lines per currency, with zero where a map lacks the code; two currencies give 12
            // rows below the header. Net profit is read from the report, not worked out from the
            // lines above it.
            const std::pair<const char*, Decimal> lines[] = {
                {"Sales", value_of(sales, code)},
                {"Purchases", value_of(purchases, code)},
                {"Tracked-product profit", value_of(report.profit, code)},
                {"Expenses", value_of(report.expenses, code)},
                {"Net profit (sales - purchases - expenses)", value_of(report.net_profit, code)},
                {"Pending balance", value_of(report.pending, code)},
            };
            for (const auto& [label, value] : lines)
                rows.push_back({p(label, st.body), p(code, st.body), p(symbol(code) + amount(value), st.right)});
        }
        bool empty = codes.empty();
        // Reached only when all five maps are empty, not merely when there are no sales.
        if (empty) rows.push_back(notice_row("No sales in this date range", 3));
        layout::TableStyle style = table_style(empty);
        style.line_below({0, 0}, {-1, 0}, 0.8, kSummaryRule);
        story.push_back(p("Summary", st.body_b));
        // The closing 1 is the number of header rows, repeated when the table runs onto another
        // page.
        story.push_back(std::make_shared<layout::Table>(std::move(rows), shares({0.56, 0.18, 0.26}), style, 1));
        story.push_back(spacer(4 * MM));
    }

    // GST by rate and currency.
    {
        std::vector<layout::TableRow> rows;
        layout::TableRow head;
        for (const char* h : {"Rate", "Currency", "Sales taxable", "Sales CGST", "Sales SGST", "Sales IGST",
                              "Input CGST", "Input SGST", "Input IGST"})
            head.push_back(p(h, st.small_b));
        rows.push_back(std::move(head));
        for (const auto& g : report.gst) {
            layout::TableRow row{p(num(g.rate.to_string()) + "%", st.body), p(g.currency, st.body)};
            // The order must match the seven amount headings above. No symbol is printed, so the
            // currency column alone tells the money apart.
            for (const Decimal* v : {&g.taxable, &g.cgst, &g.sgst, &g.igst, &g.input_cgst, &g.input_sgst, &g.input_igst})
                row.push_back(p(amount(*v), st.right));
            rows.push_back(std::move(row));
        }
        bool empty = report.gst.empty();
        if (empty) rows.push_back(notice_row("No GST sales or purchase items in this date range", 9));
        story.push_back(p("GST Summary", st.body_b));
        story.push_back(std::make_shared<layout::Table>(std::move(rows), std::vector<double>(9, CONTENT_W / 9),
                                                        table_style(empty), 1));
        story.push_back(spacer(4 * MM));
    }

    // Top customers.
    {
        std::vector<layout::TableRow> rows;
        rows.push_back({p("Top customers", st.small_b), p("Currency", st.small_b), p("Sales", st.small_b)});
        // Rows print in the order given; nothing is sorted or cut off here.
        for (const auto& c : report.top_customers)
            rows.push_back(
                {p(c.name, st.body), p(c.currency, st.body), p(symbol(c.currency) + amount(c.total), st.right)});
        bool empty = report.top_customers.empty();
        if (empty) rows.push_back(notice_row("No linked customers in this date range", 3));
        story.push_back(p("Top Customers", st.body_b));
        story.push_back(
            std::make_shared<layout::Table>(std::move(rows), shares({0.56, 0.18, 0.26}), table_style(empty), 1));
        story.push_back(spacer(4 * MM));
    }

    // Top products.
    {
        std::vector<layout::TableRow> rows;
        rows.push_back({p("Top products", st.small_b), p("Unit", st.small_b), p("Currency", st.small_b),
                        p("Quantity", st.small_b), p("Sales", st.small_b)});
        // Quantity goes through `num` rather than the money format, since it counts units.
        for (const auto& pr : report.top_products)
            rows.push_back({p(pr.name, st.body), p(pr.unit, st.body), p(pr.currency, st.body),
                            p(num(pr.quantity.to_string()), st.right), p(amount(pr.sales), st.right)});
        bool empty = report.top_products.empty();
        if (empty) rows.push_back(notice_row("No tracked-product sales in this date range", 5));
        story.push_back(p("Top Products", st.body_b));
        story.push_back(std::make_shared<layout::Table>(std::move(rows), shares({0.34, 0.13, 0.14, 0.17, 0.22}),
                                                        table_style(empty), 1));
    }

    // Plain: the dashboard carries neither a watermark nor a signature.
    return doc.build(std::move(story));
}

}  // namespace vl::pdf
