// The letterhead, the company and party blocks, the export header table and
// the signatory gap.

#include <mutex>

#include "pdf/kit.h"

namespace vl::pdf {

using layout::Cell;
using layout::TableRow;
using layout::TableStyle;

namespace {

// Data text for mark-up: escaped, line ends as line breaks.
std::string esc_lines(const std::string& text) {
    // Escaping comes first, so the break tags added in the loop stay mark-up instead of being
    // escaped themselves.
    std::string e = esc(text), out;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i] == '\r') {
            // A carriage return just before a line feed is dropped and the line feed makes the
            // break, so a Windows line end gives one break, not two. A lone carriage return makes
            // its own.
            if (i + 1 < e.size() && e[i + 1] == '\n') continue;
            out += "<br/>";
        } else if (e[i] == '\n') {
            out += "<br/>";
        } else {
            out += e[i];
        }
    }
    return out;
}

// The string is read as mark-up, so data text has to go through esc or esc_lines before it gets
// here.
FlowablePtr para(const std::string& markup, const ParagraphStyle& st) {
    return std::make_shared<layout::Paragraph>(markup, st);
}

// The company to print: no company prints as one with every field empty.
const records::Company& or_empty(const records::Company* company) {
    // Static, so the reference handed back for a null company stays valid after the call.
    static const records::Company none;
    return company ? *company : none;
}

// A grey label over its value.
FlowablePtr grey_label(const Labels& tr, const std::string& text, const StyleSet& st) {
    // The label is looked up by its plain text and escaped afterwards, so one with an ampersand,
    // such as "Invoice No. & Date", still gives valid mark-up.
    return para("<font color=\"#555555\">" + esc(label(tr, text)) + "</font>", st.c_small);
}

std::mutex& source_mutex() {
    static std::mutex m;
    return m;
}
// Returns the shared slot itself without locking, so callers hold source_mutex() while they read
// or replace it. It starts as an empty function, which stands for no source.
SignatoryImagesFn& source() {
    static SignatoryImagesFn fn;
    return fn;
}

}  // namespace

// A null company leaves the name blank but still gets the rule below it, since theme_color accepts
// null as well.
Story letterhead(const records::Company* company, const StyleSet& styles, const std::string&) {
    auto name = para(esc(upper(or_empty(company).company_name)), styles.c_letterhead_style);
    TableStyle ts;
    ts.padding({0, 0}, {-1, -1}, 0).valign({0, 0}, {-1, -1}, layout::VAlign::Middle);
    auto table =
        std::make_shared<layout::Table>(std::vector<TableRow>{{Cell(name)}}, std::vector<double>{PDF_CONTENT_W}, ts);
    return {table, std::make_shared<layout::Spacer>(0, 1 * MM),
            std::make_shared<layout::HRule>(PDF_CONTENT_W, 1.2, theme_color(company), 0, 1.5 * MM)};
}

// Gathers the lines that have content and joins them into one paragraph, so an empty field leaves
// no blank line. A null company gives an empty paragraph, not a null pointer, so callers can put
// the result straight into a cell.
FlowablePtr company_block(const records::Company* company, const Labels& tr, const StyleSet& st) {
    const records::Company& co = or_empty(company);
    std::vector<std::string> lines;
    // Takes finished mark-up: the calls do the escaping, because the name and address lines carry
    // tags of their own that must survive.
    auto add = [&](const std::string& s) {
        if (!s.empty()) lines.push_back(s);
    };
    std::string name = co.company_name;
    if (!name.empty()) add("<b>" + esc(name) + "</b>");
    add(esc_lines(co.address));
    add(esc(co.location));
    std::vector<std::string> contact;
    if (const auto& v = co.phone; !v.empty()) contact.push_back(esc(label(tr, "Tel")) + ": " + esc(v));
    if (const auto& v = co.email; !v.empty()) contact.push_back(esc(label(tr, "Email")) + ": " + esc(v));
    // With neither phone nor email the joined string is empty, and add drops it.
    add(join(contact, " | "));
    if (const auto& v = co.gst; !v.empty()) add(esc(label(tr, "GST")) + ": " + esc(v));
    if (const auto& v = co.gst_state; !v.empty()) add(esc(label(tr, "State")) + ": " + esc(v));
    return para(join(lines, "<br/>"), st.c_body);
}

// Gives one flowable per line, each only when its field has text. The label is added regardless,
// so an empty party still shows what the box is for.
Story invoice_party_block(const std::string& box_label, const records::PartySnapshot& party, bool include_email,
                          const Labels& tr, const StyleSet& st) {
    Story out;
    out.push_back(grey_label(tr, box_label, st));
    if (!party.name.empty()) out.push_back(pc(party.name, st.c_body_b));
    if (!party.address.empty()) out.push_back(pc(party.address, st.c_body));
    if (auto place = join({party.country, party.state, party.city}, ", "); !place.empty())
        out.push_back(pc(place, st.c_body));
    std::vector<std::string> contact;
    if (!party.phone.empty()) contact.push_back(esc(label(tr, "Tel")) + ": " + esc(party.phone));
    if (include_email && !party.email.empty()) contact.push_back(esc(label(tr, "Email")) + ": " + esc(party.email));
    if (!contact.empty()) out.push_back(para(join(contact, " | "), st.c_small));
    if (!party.gst.empty()) out.push_back(para(esc(label(tr, "GST")) + ": " + esc(party.gst), st.c_small));
    return out;
}

// Builds a two-column grid whose rows are pushed in print order. include_buyer decides three
// things: what the buyer cell holds, whether payment terms are shown, and, together with the
// title, whether the transport rows are added.
FlowablePtr header_table(const std::string& doc_title, const records::Company* company, const records::Invoice& inv,
                         bool include_buyer, const Labels& tr, const StyleSet& st,
                         const std::vector<LabelValue>& transport_export_pairs) {
    // The label is kept even when the value is empty, so the fixed rows have the same cells for
    // each invoice.
    auto labelled = [&](const std::string& lbl, const std::string& value) {
        return Story{grey_label(tr, lbl, st), pc(value, st.c_body_b)};
    };
    auto cat = [](Story a, const Story& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<TableRow> rows;

    // Row 1: the exporter; the number, date and other references.
    Story right1{grey_label(tr, "Invoice No. & Date", st),
                 para("<b>" + esc(inv.invoice_no) + "</b>&nbsp;&nbsp;" + esc(label(tr, "Date")) + ": <b>" +
                          esc(inv.invoice_date) + "</b>",
                      st.c_body),
                 std::make_shared<layout::Spacer>(0, 0.8 * MM)};
    right1 = cat(right1, labelled("Other Reference(s)", inv.other_reference));
    rows.push_back({Cell(Story{grey_label(tr, "Exporter", st), company_block(company, tr, st)}), Cell(right1)});

    // Row 2: consignee and buyer.
    Story buyer;
    if (include_buyer) {
        buyer = invoice_party_block("Buyer (Bill To)", inv.bill_to, true, tr, st);
    } else {
        // Splits the free text at line feeds, trims each line and drops the blank ones: "A", an
        // empty line and " B" print as A and B.
        std::vector<std::string> lines;
        const std::string& other = inv.buyer_other;
        size_t start = 0;
        // The test allows start to equal the size, which happens when the text is empty or ends in
        // a line feed. substr then gives an empty line, which is dropped, and the loop breaks
        // because no line feed is left.
        while (start <= other.size()) {
            size_t nl = other.find('\n', start);
            std::string line = trim(other.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
            if (!line.empty()) lines.push_back(esc(line));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        buyer = {grey_label(tr, "Buyer (if other than consignee)", st), para(join(lines, "<br/>"), st.c_body)};
    }
    rows.push_back({Cell(invoice_party_block("Consignee (Ship To)", inv.ship_to, false, tr, st)), Cell(buyer)});

    rows.push_back({Cell(labelled("Country of Origin of Goods", inv.country_origin)),
                    Cell(labelled("Destination (Country / State / City)",
                                  join({inv.country_destination, inv.destination_state,
                                        inv.destination_city},
                                       ", ")))});
    rows.push_back({Cell(labelled("Pre-Carriage by", inv.pre_carriage)),
                    Cell(labelled("Place of Receipt by Pre-Carrier", inv.place_of_receipt))});
    rows.push_back({Cell(labelled("Terms of Delivery", inv.terms)),
                    Cell(labelled("Vessel / Flight / Road", inv.transport_mode))});
    rows.push_back({Cell(labelled("Port of Loading", inv.port_of_loading)),
                    Cell(labelled("Port of Discharge", inv.port_of_discharge))});
    rows.push_back({Cell(labelled("Place of Delivery", inv.place_of_delivery)),
                    include_buyer ? Cell(labelled("Payment Terms", inv.payment_terms)) : Cell()});

    if (doc_title == "INVOICE" && include_buyer) {
        std::vector<LabelValue> pairs;
        // Empty values are dropped before the pairs are laid out, so the remaining ones close up
        // and leave no gap in the grid.
        for (const auto& pv : transport_export_pairs)
            if (!pv.second.empty()) pairs.push_back(pv);
        if (const std::string& vehicle = inv.vehicle_no; !vehicle.empty()) {
            LabelValue mv{"Motor Vehicle No.", vehicle};
            // The vehicle number goes third, the left cell of the second row: pairs A, B, C print
            // as A and B, then vehicle and C. With fewer than two pairs it is appended, since
            // begin() + 2 would lie past the end.
            if (pairs.size() < 2)
                pairs.push_back(mv);
            else
                pairs.insert(pairs.begin() + 2, mv);
        }
        // Two pairs fill a row. An odd count leaves the last right-hand cell blank, so three pairs
        // make two rows.
        for (size_t i = 0; i < pairs.size(); i += 2) {
            TableRow row{Cell(labelled(pairs[i].first, pairs[i].second))};
            row.push_back(i + 1 < pairs.size() ? Cell(labelled(pairs[i + 1].first, pairs[i + 1].second)) : Cell());
            rows.push_back(std::move(row));
        }
    }

    TableStyle ts;
    ts.box({0, 0}, {-1, -1}, 0.8)
        .inner_grid({0, 0}, {-1, -1}, 0.5)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Top)
        .top_padding({0, 0}, {-1, -1}, 1.5)
        .bottom_padding({0, 0}, {-1, -1}, 2);
    return std::make_shared<layout::Table>(std::move(rows), std::vector<double>{PDF_CONTENT_W / 2, PDF_CONTENT_W / 2},
                                           ts);
}

// Replaces the source for the whole process. An empty function removes it, and signatory_images
// then returns null.
void set_signatory_images_source(SignatoryImagesFn fn) {
    std::lock_guard lock(source_mutex());
    source() = std::move(fn);
}

FlowablePtr signatory_images(const records::Company* company, bool include, double max_width, layout::Align align) {
    // The function is copied under the lock and called after its release. A slow source then
    // blocks no other thread, and one that calls set_signatory_images_source does not deadlock on
    // the non-recursive mutex.
    SignatoryImagesFn fn;
    {
        std::lock_guard lock(source_mutex());
        fn = source();
    }
    return fn ? fn(company, include, max_width, align) : nullptr;
}

FlowablePtr signature_space(const records::Company* company, bool include_signature, double column_width, layout::Align align,
                            double empty_height) {
    // The source is offered 12 less than the column, so a column of 180 allows images up to 168
    // wide.
    FlowablePtr images = signatory_images(company, include_signature, column_width - 12, align);
    // Null means no source is set or the source gave nothing. The spacer then holds empty_height
    // open, so the slot has content either way.
    if (!images) images = std::make_shared<layout::Spacer>(0, empty_height);
    return std::make_shared<SignatureSlot>(images, layout::Align::Left);
}

}  // namespace vl::pdf
