/*
 * Lays out a finished MonthReport as a PDF: it builds a story of paragraphs, tables and one
 * drawing in reading order, then hands it to the document template to be paged and drawn. No
 * figure is worked out from the database here; the amounts come from the report and are written
 * through the caller's formatter. The tables are built to one common width, and the listing
 * sections share a helper that handles empty and long lists. The drawing's contents are painted by
 * a callback during the final build, so what it needs must outlive the function that made it.
 */
#include "exports/month_end/month_pdf.h"

#include "pdf/kit.h"
#include "pdf/layout/text.h"

namespace vl::exports {

namespace {

using layout::Color;
using layout::ParagraphStyle;
using layout::Story;
using pdf::MM;

// kSales and kPurchases colour both the bars and the legend words, which is what ties a word to
// its bars.
const Color kInk = Color::hex("#0e3a5c");
const Color kGrid = Color::hex("#c9d3e0");
const Color kShade = Color::hex("#eef3f8");
const Color kRule = Color::hex("#d5dce6");
const Color kSales = Color::hex("#0e7490");
const Color kPurchases = Color::hex("#c8963e");

// body_b is the body style in bold, used for table headers and for the figures in the grid.
struct Styles {
    ParagraphStyle heading, section, body, body_b;
};

// All four styles take the family of the PDF kit's font, so the text and the chart are set in the
// same face.
Styles styles() {
    const std::string family = pdf::pdf_font().family;
    Styles s;
    s.heading.font_family = s.section.font_family = s.body.font_family = s.body_b.font_family = family;
    s.heading.bold = true;
    s.heading.font_size = 15;
    s.heading.leading = 18;
    s.heading.text_color = kInk;
    s.section.bold = true;
    s.section.font_size = 10;
    s.section.leading = 13;
    s.section.space_before = 6;
    s.section.text_color = kInk;
    s.body.font_size = 8.5;
    s.body.leading = 10.5;
    // Copied after body has its family, size and leading; a copy made earlier would miss them.
    s.body_b = s.body;
    s.body_b.bold = true;
    return s;
}

// The string is set as it stands, not read as markup, so a customer name holding & or < needs no
// escaping.
layout::FlowablePtr text(const std::string& t, const ParagraphStyle& st) { return layout::Paragraph::plain(t, st); }

// The separator goes before each part except the first, so one part comes back unchanged and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

// A section: its heading, then "None." or a table of at most 12 rows with
// a repeated header and a line counting the rest.
void section(Story& story, const Styles& st, const std::string& title, const std::vector<std::string>& head,
             const std::vector<double>& widths_mm, const std::vector<std::vector<std::string>>& rows) {
    // head, widths_mm and every row must have the same number of cells. The widths are in
    // millimetres, and each caller's add up to 186: the 210 mm of A4 less two side margins of 12
    // mm.
    story.push_back(text(title, st.section));
    if (rows.empty()) {
        story.push_back(text("None.", st.body));
        return;
    }
    std::vector<layout::TableRow> table;
    layout::TableRow h;
    for (const auto& x : head) h.push_back(text(x, st.body_b));
    table.push_back(std::move(h));
    // The header row is already in the table and does not count towards the limit.
    for (size_t i = 0; i < rows.size() && i < MONTH_TABLE_ROWS; ++i) {
        layout::TableRow r;
        for (const auto& cell : rows[i]) r.push_back(text(cell, st.body));
        table.push_back(std::move(r));
    }
    std::vector<double> widths;
    for (double w : widths_mm) widths.push_back(w * MM);
    layout::TableStyle ts;
    // Cells are given as column, then row, with -1 for the last. The shading therefore covers the
    // header row alone, while the rules, alignment and padding cover the whole table.
    ts.background({0, 0}, {-1, 0}, kShade)
        .line_below({0, 0}, {-1, -1}, 0.3, kRule)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Middle)
        .padding({0, 0}, {-1, -1}, 4, 4, 2.5, 2.5);
    // The final 1 is the number of header rows repeated when the table runs onto another page.
    auto t = std::make_shared<layout::Table>(std::move(table), widths, ts, 1);
    t->h_align = layout::Align::Left;
    story.push_back(t);
    // With exactly 12 rows no line is added; with 15 the line reads "... and 3 more."
    if (rows.size() > MONTH_TABLE_ROWS)
        story.push_back(text("... and " + std::to_string(rows.size() - MONTH_TABLE_ROWS) + " more.", st.body));
}

// Plots the rupee amounts of each month, not the percentages the report also holds. Labels and
// both series are filled in the same loop, so one index means the same month in all three.
layout::FlowablePtr chart(const MonthReport& r, const std::function<std::string(double)>& amount) {
    std::vector<std::string> labels;
    layout::BarSeries sales{"Sales", {}, kSales}, purchases{"Purchases", {}, kPurchases};
    for (const auto& m : r.chart) {
        labels.push_back(m.label);
        sales.values.push_back(m.sales);
        purchases.values.push_back(m.purchases);
    }
    auto bars = std::make_shared<layout::BarChart>(160 * MM, 40 * MM, labels,
                                                   std::vector<layout::BarSeries>{sales, purchases});
    bars->font_family = pdf::pdf_font().family;
    bars->font_size = 7;
    bars->axis_font_size = 6;
    // The built-in legend is off because the drawing below writes the two words itself.
    bars->show_legend = false;
    (void)amount;
    const std::string family = pdf::pdf_font().family;
    // A drawing of 180 x 52 mm: the chart 14 mm from its left and 8 mm above
    // its foot, the legend words along its top.
    return std::make_shared<layout::Drawing>(
        180 * MM, 52 * MM, [bars, family](layout::Canvas& c, double x, double y, double w, double h) {
            bars->wrap(160 * MM, 40 * MM);
            // y grows downwards. With h at 52 mm the bars start 4 mm below the top and end 8 mm
            // above the foot, and the legend words sit at 2 mm, just above them.
            bars->draw(c, x + 14 * MM, y + h - 8 * MM - 40 * MM);
            layout::draw_text_line(c.cr, "Sales", family, 7, false, kSales, x + 150 * MM, y + h - 50 * MM);
            layout::draw_text_line(c.cr, "Purchases", family, 7, false, kPurchases, x + 165 * MM, y + h - 50 * MM);
        });
}

}  // namespace

std::string month_report_pdf(const MonthReport& r, const std::function<std::string(double)>& amount) {
    const Styles st = styles();
    layout::DocTemplate doc;
    doc.left_margin = doc.right_margin = 12 * MM;
    doc.top_margin = 11 * MM;
    doc.bottom_margin = 10 * MM;
    doc.title = "Month-end report " + r.label;

    Story story;
    story.push_back(text(r.company + " - Month-end report, " + r.label, st.heading));
    story.push_back(text(r.start + " to " + r.end + ". Made on " + r.generated + ".", st.body));
    story.push_back(std::make_shared<layout::Spacer>(0, 4));

    // The figures grid.
    auto rs = [&](double v) { return "Rs. " + amount(v); };
    // Rupees are skipped because this cell is for foreign money only. The map is ordered by
    // currency code, so the list is too.
    std::vector<std::string> foreign;
    for (const auto& [code, sum] : r.sales_by_currency)
        if (code != "INR") foreign.push_back(amount(sum) + " " + code);
    // Foreign balances are appended rather than converted, as in "Rs. 500.00 + 250.00 USD".
    std::string pending = rs(r.pending_inr.to_double());
    for (const auto& [code, sum] : r.pending_foreign) pending += " + " + amount(sum) + " " + code;
    const std::vector<std::array<std::string, 4>> grid = {
        {"Sales (INR value)", rs(r.sales_inr.to_double()), "Sales in foreign currency",
         foreign.empty() ? "-" : join(foreign, ", ")},
        {"Purchases", rs(r.purchases_inr.to_double()), "Expenses", rs(r.expenses_inr.to_double())},
        {"Profit (sales - purchases - expenses)", rs(r.gross_profit.to_double()),
         "Shipment profit (" + std::to_string(r.shipments_costed) + " costed)", rs(r.shipment_profit.to_double())},
        {"Payments received", rs(r.received_inr.to_double()), "Pending now", pending},
    };
    std::vector<layout::TableRow> figures;
    for (const auto& g : grid)
        figures.push_back({text(g[0], st.body), text(g[1], st.body_b), text(g[2], st.body), text(g[3], st.body_b)});
    // Columns 0 and 2 hold the labels and are shaded; columns 1 and 3 hold the figures. The widths
    // below add up to 186 mm, like the section tables.
    layout::TableStyle fs;
    fs.grid({0, 0}, {-1, -1}, 0.4, kGrid)
        .background({0, 0}, {0, -1}, kShade)
        .background({2, 0}, {2, -1}, kShade)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Middle)
        .padding({0, 0}, {-1, -1}, 4, 4, 3, 3);
    auto ft = std::make_shared<layout::Table>(std::move(figures),
                                              std::vector<double>{46 * MM, 44 * MM, 46 * MM, 50 * MM}, fs);
    ft->h_align = layout::Align::Left;
    story.push_back(ft);

    story.push_back(text("Sales and purchases, last six months (Rs.)", st.section));
    story.push_back(chart(r, amount));

    std::vector<std::vector<std::string>> overdue, risky, missing;
    // An overdue row has negative days to its deadline, so the sign is turned: -5 is shown as "5
    // days".
    for (const auto& t : r.overdue)
        overdue.push_back({t.number, t.customer, amount(t.pending.to_double()) + " " + t.currency,
                           std::to_string(-t.days) + " days"});
    for (const auto& x : r.risky) risky.push_back({x.name, std::to_string(x.score), x.tip});
    // The 7 is fixed text and does not come from the report, so it must be kept in step with the
    // number of documents that missing_docs checks.
    for (const auto& m : r.missing) missing.push_back({m.invoice, m.customer, std::to_string(m.done) + " of 7"});
    section(story, st, "Overdue export payments", {"Invoice", "Customer", "Pending", "Overdue by"}, {34, 82, 40, 30},
            overdue);
    section(story, st, "Risky customers", {"Customer", "Score", "Why"}, {60, 16, 110}, risky);
    section(story, st, "Missing shipment documents", {"Invoice", "Customer", "Done"}, {40, 110, 36}, missing);

    // These notes name the bills and receipts that the rupee figures above leave out; with none,
    // no line is printed.
    if (!r.no_rate.empty())
        story.push_back(text("Not in the rupee totals (no exchange rate on the bill): " + join(r.no_rate, ", "), st.body));
    if (!r.received_no_rate.empty())
        story.push_back(text("Receipts not in the rupee totals (no exchange rate on the bill): " +
                                 join(r.received_no_rate, ", "),
                             st.body));
    return doc.build(std::move(story));
}

}  // namespace vl::exports
