/*
 * Builds a story of paragraphs and tables from a title, detail pairs and items, and hands it to
 * the kit to draw. Blocks are appended in print order, and empty details, items, currency or notes
 * drop out together with their spacing. DetailValue fixes a number's text when it is constructed
 * and remembers whether it was zero, which leaves the builder to choose between that text and a
 * dash.
 */
#include "pdf/layouts/business/business_pdf.h"

#include <cmath>

#include "pdf/kit.h"

namespace vl::pdf {

namespace {

const Color kGrid = Color::hex("#d5d9e0");
const Color kHeader = Color::hex("#eaf0f8");

// Python-like text of a double: 2.5 -> "2.5", 100.0 -> "100.0".
std::string number_text(double v) {
    std::string s = shortest_text(v);
    // A dot or an exponent already marks the text as a double, so "1e+20" stays as it is; infinity
    // and NaN get no suffix either.
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

FlowablePtr spacer(double h) { return std::make_shared<layout::Spacer>(0, h); }

}  // namespace

DetailValue::DetailValue(long long v) : text(std::to_string(v)), zero(v == 0) {}

// Zero is judged on the number, as its text "0.0" is not empty and would otherwise print. Negative
// zero compares equal and becomes a dash too.
DetailValue::DetailValue(double v) : text(number_text(v)), zero(v == 0) {}

std::string build_business_document_pdf(const std::string& title, const records::Company* company,
                                        const BusinessDetails& details, const std::vector<BusinessItem>& items,
                                        const std::string& currency, const std::string& notes) {
    const StyleSet& st = normal_styles();
    layout::DocTemplate doc = plain_doc();
    doc.title = title;

    Story story;
    // A null company still adds this paragraph, with empty text.
    story.push_back(p(company ? company->company_name : std::string(), st.company_style));
    story.push_back(spacer(3 * MM));
    story.push_back(p(title, st.title_style));
    story.push_back(spacer(4 * MM));

    if (!details.empty()) {
        std::vector<layout::TableRow> rows;
        for (const auto& [key, value] : details) {
            bool blank = value.zero || value.text.empty();
            rows.push_back({p(key, st.small_b), p(blank ? "-" : value.text, st.body)});
        }
        layout::TableStyle style;
        style.grid({0, 0}, {-1, -1}, 0.25, kGrid)
            .valign({0, 0}, {-1, -1}, layout::VAlign::Top)
            .top_padding({0, 0}, {-1, -1}, 5)
            .bottom_padding({0, 0}, {-1, -1}, 5);
        story.push_back(std::make_shared<layout::Table>(std::move(rows),
                                                        std::vector<double>{0.28 * CONTENT_W, 0.72 * CONTENT_W}, style));
        story.push_back(spacer(4 * MM));
    }

    if (!items.empty()) {
        std::vector<layout::TableRow> rows;
        rows.push_back({p("Item", st.small_b), p("Qty", st.small_b), p("Unit", st.small_b), p("Rate", st.small_b),
                        p("GST", st.small_b), p("Total", st.small_b)});
        for (const auto& item : items) {
            Decimal quantity = item.quantity.decimal(), rate = item.rate.decimal(), gst = item.gst_rate.decimal();
            // The product is rounded once, after tax: 1 x 2.50 at 5 % GST is 2.625 and prints as
            // 2.63. The bills' taxable values round halves to even instead, so the two rules must
            // not be mixed.
            Decimal total = (quantity * rate * (Decimal(1) + gst / Decimal(100))).round(2, Rounding::half_up);
            rows.push_back({p(item.description, st.body), p(num(item.quantity), st.right), p(item.unit, st.right),
                            p(money(item.rate), st.right), p(num(item.gst_rate) + "%", st.right),
                            p(money(total.to_string()), st.right)});
        }
        std::vector<double> widths;
        // One share per heading, adding up to 1, so the table fills the content width.
        for (double share : {0.38, 0.11, 0.12, 0.13, 0.10, 0.16}) widths.push_back(share * CONTENT_W);
        layout::TableStyle style;
        style.background({0, 0}, {-1, 0}, kHeader)
            .grid({0, 0}, {-1, -1}, 0.25, kGrid)
            .valign({0, 0}, {-1, -1}, layout::VAlign::Middle)
            .top_padding({0, 0}, {-1, -1}, 4)
            .bottom_padding({0, 0}, {-1, -1}, 4);
        story.push_back(std::make_shared<layout::Table>(std::move(rows), std::move(widths), style, 1));
    }

    if (!currency.empty()) {
        story.push_back(spacer(4 * MM));
        story.push_back(p("Currency: " + currency, st.body_b));
    }
    if (!notes.empty()) {
        story.push_back(spacer(3 * MM));
        story.push_back(p("Notes: " + notes, st.body));
    }
    return build_doc(doc, std::move(story), company);
}

}  // namespace vl::pdf
