/*
 * Turns a finished customer statement into the bytes of a PDF. The content is gathered as a list
 * of blocks in reading order: letterhead, title, the two parties, a summary, the entries and the
 * closing lines; the kit then lays that list out in pages. Every figure comes ready from the
 * Statement passed in, and nothing is added up here, so a wrong total has to be looked for where
 * that data is made. The small helpers at the top settle how blanks, zeros and column widths are
 * treated throughout.
 */
#include "core/money/money.h"
#include "pdf/kit.h"
#include "pdf/layout/document.h"
#include "accounting/statements/statement_routes.h"
#include "records/company/company_store.h"

namespace vl::accounting::statements {

namespace {

// Shared by the borders of all three tables, so they change together; the rules around the
// entries' heading and totals use the company's theme colour instead.
const pdf::Color kLines = pdf::Color::hex("#9aa3b2");
const pdf::Color kFooter = pdf::Color::hex("#5c6679");

pdf::FlowablePtr spacer(double h) { return std::make_shared<layout::Spacer>(0, h); }

// Takes shares of the content width. They should add up to 1 for a table to fill the line, as in
// the summary: 0.32 + 4 × 0.17 = 1.00.
std::vector<double> widths(std::initializer_list<double> parts) {
    std::vector<double> out;
    for (double part : parts) out.push_back(part * pdf::PDF_CONTENT_W);
    return out;
}

// Written as the double each figure was always shown from.
std::string amount(const Money& v) { return money(v.to_double()); }
// Used for the billed and received columns, where a zero would only be noise beside the other
// figure. Balances go through amount() instead, because a balance of zero is news and must be
// printed.
std::string amount_or_empty(const Decimal& v) { return v.is_zero() ? std::string() : money(v.to_double()); }

// A column that is absent, null or blank comes back as empty text, so callers need one test. has()
// is asked first, before the column is read.
std::string field(const Row& r, std::string_view name) {
    return r.has(name) && !r[name].is_null() ? pdf::trim(r[name].as_text()) : std::string();
}

}  // namespace

std::string build_statement_pdf(const Row& company, const Row& customer, const Statement& data,
                                const std::string& period_label) {
    // The letterhead, the theme colour and build_doc take this record by pointer, so it has to
    // live until the last line of the function.
    const records::Company co = company::from_row(company);
    pdf::StyleSet st = pdf::make_styles(1.0);
    layout::DocTemplate doc = pdf::compact_doc();
    // Makes room under the frame for the page number. It has to come before the footer is set up,
    // since the footer's height is worked out from this margin.
    doc.bottom_margin += 4 * pdf::MM;
    doc.title = "Statement " + field(customer, "name");

    pdf::Story story;
    for (auto& f : pdf::letterhead(&co, st)) story.push_back(f);
    story.push_back(pdf::p("STATEMENT OF ACCOUNT", st.c_title_style));
    story.push_back(spacer(2 * pdf::MM));

    // The parties: from whom, to whom.
    {
        std::vector<pdf::FlowablePtr> left{pdf::p("From", st.c_small), pdf::p(field(company, "company_name"), st.c_body_b)};
        // Blank address lines are left out, so the block closes up without gaps.
        for (const auto& line : {field(company, "address"), field(company, "location")})
            if (!line.empty()) left.push_back(pdf::p(line, st.c_body));
        {
            // Phone and e-mail share one line. The bar is put in only when a phone came first, so
            // an e-mail alone starts the line, and with neither there is no line.
            std::string contact;
            if (auto phone = field(company, "phone"); !phone.empty()) contact = "Tel: " + phone;
            if (auto email = field(company, "email"); !email.empty())
                contact += (contact.empty() ? "" : " | ") + std::string("Email: ") + email;
            if (!contact.empty()) left.push_back(pdf::p(contact, st.c_body));
        }
        if (auto gstin = field(company, "gst"); !gstin.empty()) left.push_back(pdf::p("GSTIN: " + gstin, st.c_body));
        std::vector<pdf::FlowablePtr> right{pdf::p("Statement for", st.c_small), pdf::p(field(customer, "name"), st.c_body_b)};
        for (const auto& line : customer_lines(customer)) right.push_back(pdf::p(line, st.c_body));
        layout::TableStyle s;
        s.box({0, 0}, {-1, -1}, 0.6, kLines)
            .inner_grid({0, 0}, {-1, -1}, 0.6, kLines)
            .valign({0, 0}, {-1, -1}, layout::VAlign::Top)
            .top_padding({0, 0}, {-1, -1}, 4)
            .bottom_padding({0, 0}, {-1, -1}, 5);
        // One row of two cells, each holding a stack of paragraphs; the taller stack sets the
        // height of both, which is why they are aligned to the top.
        std::vector<layout::TableRow> rows{{layout::Cell(left), layout::Cell(right)}};
        story.push_back(std::make_shared<layout::Table>(std::move(rows), widths({0.5, 0.5}), s));
        story.push_back(spacer(2 * pdf::MM));
    }

    // The summary.
    {
        std::vector<layout::TableRow> rows;
        rows.push_back({pdf::p("Period", st.c_small), pdf::p("Opening balance", st.c_small),
                        pdf::p("Total billed", st.c_small), pdf::p("Total received", st.c_small),
                        pdf::p("Closing balance due", st.c_small)});
        // The currency is named once, beside the period, and the four figures next to it are
        // printed without one.
        rows.push_back({pdf::p(period_label + " (" + data.currency + ")", st.c_body_b),
                        pdf::p(amount(data.opening), st.c_right_b), pdf::p(amount(data.billed), st.c_right_b),
                        pdf::p(amount(data.received), st.c_right_b), pdf::p(amount(data.closing), st.c_right_b)});
        layout::TableStyle s;
        s.box({0, 0}, {-1, -1}, 0.6, kLines)
            .inner_grid({0, 0}, {-1, -1}, 0.6, kLines)
            .top_padding({0, 0}, {-1, -1}, 3)
            .bottom_padding({0, 0}, {-1, -1}, 4);
        story.push_back(
            std::make_shared<layout::Table>(std::move(rows), widths({0.32, 0.17, 0.17, 0.17, 0.17}), s));
        story.push_back(spacer(3 * pdf::MM));
    }

    // The entries.
    {
        // The currency stands in the column headings, so the figures below can stay bare.
        const std::string code = data.currency;
        std::vector<layout::TableRow> rows;
        rows.push_back({pdf::p("Date", st.c_body_b), pdf::p("Bill no.", st.c_body_b), pdf::p("Description", st.c_body_b),
                        pdf::p("Bill amount (" + code + ")", st.c_right_b),
                        pdf::p("Payment received (" + code + ")", st.c_right_b),
                        pdf::p("Balance (" + code + ")", st.c_right_b)});
        // The entries start from the opening balance, so the first balance after it can be
        // followed by eye.
        rows.push_back({pdf::p(data.start, st.c_body), pdf::p("", st.c_body), pdf::p("Opening balance", st.c_body_b),
                        pdf::p("", st.c_body), pdf::p("", st.c_body), pdf::p(amount(data.opening), st.c_right_b)});
        for (const auto& e : data.rows)
            rows.push_back({pdf::p(e.date, st.c_body), pdf::p(e.bill_no, st.c_body), pdf::p(e.description, st.c_body),
                            pdf::p(amount_or_empty(e.billed), st.c_right), pdf::p(amount_or_empty(e.received), st.c_right),
                            pdf::p(amount(e.balance), st.c_right)});
        // The notice still has six cells, as the heading does and as the six widths require. The
        // opening and totals rows are printed around it even in an empty period.
        if (data.rows.empty())
            rows.push_back({pdf::p("", st.c_body), pdf::p("", st.c_body),
                            pdf::p("No bills or payments in this period.", st.c_small), pdf::p("", st.c_body),
                            pdf::p("", st.c_body), pdf::p("", st.c_body)});
        // Has to remain the last row added: the theme-coloured rule below is drawn above row -1,
        // counted from the end.
        rows.push_back({pdf::p(data.end, st.c_body), pdf::p("", st.c_body),
                        pdf::p("Totals and closing balance due", st.c_body_b), pdf::p(amount(data.billed), st.c_right_b),
                        pdf::p(amount(data.received), st.c_right_b), pdf::p(amount(data.closing), st.c_right_b)});
        const pdf::Color theme = pdf::theme_color(&co);
        layout::TableStyle s;
        s.box({0, 0}, {-1, -1}, 0.6, kLines)
            .inner_grid({0, 0}, {-1, -1}, 0.4, kLines)
            .line_below({0, 0}, {-1, 0}, 1, theme)
            .line_above({0, -1}, {-1, -1}, 1, theme)
            .valign({0, 0}, {-1, -1}, layout::VAlign::Top)
            .top_padding({0, 0}, {-1, -1}, 3)
            .bottom_padding({0, 0}, {-1, -1}, 4);
        story.push_back(std::make_shared<layout::Table>(std::move(rows),
                                                        widths({0.12, 0.13, 0.33, 0.14, 0.14, 0.14}), s, 1));
    }
    story.push_back(spacer(4 * pdf::MM));
    // Repeats the closing figure in words with its date and currency, so it can be read without
    // the table.
    story.push_back(pdf::p("Closing balance due as on " + data.end + ": " + data.currency + " " + amount(data.closing),
                           st.c_body_b));
    story.push_back(spacer(1 * pdf::MM));
    story.push_back(pdf::p("Please check this statement and tell us within 15 days if anything does not match your "
                           "records. This is a computer-generated statement.",
                           st.c_small));

    // "Page N" just below the frame at the right margin; the watermark is drawn first by build_doc.
    doc.on_page_end = layout::page_number_footer(doc, pdf::pdf_font().family, 7, kFooter,
                                                 doc.bottom_margin - 2 - 7, layout::Align::Right, "Page {page}");
    return pdf::build_doc(doc, std::move(story), &co);
}

}  // namespace vl::accounting::statements
