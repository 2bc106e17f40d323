/*
 * Turns invoices, sales bills and purchase entries into rows and arguments for the modern layout,
 * and lays out the purchase register directly on the kit. Invoice and sales bill lines pass
 * through bill_items, which flattens them into plain goods records, and then normalise_items,
 * which settles units and taxable values; beside them an args function gathers parties, details,
 * charges and labels. Purchase items arrive as goods records and go straight to normalise_items.
 * The three-copy set lays its copies out together, joins their bytes with qpdf and then reports
 * the join, in that order.
 */
#include "pdf/layouts/bills/bill_pdfs.h"

// Current qpdf API only (std::shared_ptr, no PointerHolder).
#define POINTERHOLDER_TRANSITION 4
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <tuple>

#include "core/money/decimal.h"
#include "core/money/money.h"
#include "pdf/kit.h"
#include "pdf/render_record.h"

namespace vl::pdf {

using layout::Cell;
using layout::TableRow;
using layout::TableStyle;
using modern::LayoutBill;
using modern::LayoutRow;
using modern::PartyBox;

namespace {

// City and country are joined first, so they share one line below the address.
std::string address_lines(const PartySnapshot& p) { return join({p.address, join({p.city, p.country}, ", ")}, "\n"); }

// The Bill To and Ship To boxes of a bill.
std::pair<PartyBox, PartyBox> party_boxes(const PartySnapshot& bill_to, const PartySnapshot& ship_to, bool ship_to_same,
                                          const std::string& fallback_name) {
    // Bill To is filled first because Ship To may borrow its name, fallback included: with no Bill
    // To name, the fallback "Asha" and a Ship To that holds just an address, both boxes are named
    // "Asha".
    PartyBox b;
    b.name = bill_to.name.empty() ? fallback_name : bill_to.name;
    b.address = address_lines(bill_to);
    b.state = bill_to.state;
    b.phone = bill_to.phone;
    b.gst = bill_to.gst;
    PartyBox s;
    // Ship To counts as missing when name and address are both empty, so a city, state or phone on
    // its own does not keep it. The sentence then stands in the address field and the other fields
    // stay unset.
    if (ship_to_same || (ship_to.name.empty() && ship_to.address.empty())) {
        s.address = "Same as Bill To";
    } else {
        s.name = ship_to.name.empty() ? b.name : ship_to.name;
        s.address = address_lines(ship_to);
        s.state = ship_to.state;
        s.phone = ship_to.phone;
        s.gst = ship_to.gst;
    }
    return {b, s};
}

// The parameters are adjacent strings of one type, so swapped arguments still compile; check the
// order at both callers when adding one. An empty ship date prints the document's own date, and
// payment_terms wins over terms when both are filled.
LabelValuePairs details_bar(const std::string& salesperson, const std::string& buyer_order_no,
                            const std::string& ship_date, const std::string& date, const std::string& ship_via,
                            const std::string& vehicle_no, const std::string& payment_terms, const std::string& terms) {
    return {{"Salesperson", salesperson},
            {"P.O. #", buyer_order_no},
            {"Ship Date", ship_date.empty() ? date : ship_date},
            {"Ship Via", ship_via},
            {"Vehicle No.", vehicle_no},
            {"Terms", payment_terms.empty() ? terms : payment_terms}};
}

// The signature switch comes from the record, the other two from the print options. The values are
// matched to LayoutBill by position, as in build_sales_bill_pdf, so both places must follow a
// change in its order.
LayoutBill invoice_bill(const records::Invoice& inv, const BillPrint& print) {
    return LayoutBill{inv.include_signature, print.transport_lines, print.e_invoice_block};
}

}  // namespace

// The match is exact and case-sensitive: "Duplicate" gets the label of the original.
std::string copy_label(const std::string& copy) {
    if (copy == "duplicate") return "DUPLICATE FOR TRANSPORTER";
    if (copy == "triplicate") return "TRIPLICATE FOR SUPPLIER";
    return "ORIGINAL FOR RECIPIENT";
}

// Gives one row per item in the same order. Tax amounts are carried over as they come and are not
// worked out again from gst_rate, even where the taxable value is.
std::vector<LayoutRow> normalise_items(const std::vector<BillItem>& items, const std::string& default_unit) {
    static const Decimal ONE(1), HUNDRED(100);
    std::vector<LayoutRow> out;
    out.reserve(items.size());
    for (const auto& it : items) {
        LayoutRow r;
        r.description = it.description;
        r.detail = it.detail;
        r.hsn = it.hsn_code;
        r.quantity = it.quantity;
        r.rate = it.rate;
        r.unit = it.unit.empty() ? default_unit : it.unit;
        r.discount = it.discount_percent;
        r.gst_rate = it.gst_rate;
        r.cgst = Decimal::from_double(it.cgst);
        r.sgst = Decimal::from_double(it.sgst);
        r.igst = Decimal::from_double(it.igst);
        Decimal line = Decimal::from_double(it.quantity) * Decimal::from_double(it.rate);
        // Any tax amount shows that a zero taxable value was meant to go with it, so such a line
        // keeps its zero.
        bool untaxed = it.cgst == 0 && it.sgst == 0 && it.igst == 0;
        // The missing value is tested first, which keeps the dereferences here and in the else
        // branch valid. A zero quantity or rate makes the line zero, and a stored zero then
        // stands.
        if (!it.taxable || (*it.taxable == 0 && !line.is_zero() && untaxed)) {
            Decimal kept = ONE - Decimal::from_double(it.discount_percent) / HUNDRED;
            // Rounded once, at the end: 1 x 10.25 at 10 % discount is 9.225 and becomes 9.22,
            // where half-up would give 9.23.
            r.taxable = (line * kept).round(2, Rounding::half_even);
        } else {
            r.taxable = Decimal::from_double(*it.taxable);
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Decimal amounts leave here as doubles, the form BillItem takes, and normalise_items turns them
// back into decimals.
std::vector<BillItem> bill_items(const records::Invoice& inv) {
    std::vector<BillItem> out;
    out.reserve(inv.lines.size());
    for (const auto& l : inv.lines) {
        BillItem it;
        it.description = l.description;
        it.detail = l.detail;
        it.hsn_code = l.hsn_code;
        it.unit = l.unit;
        it.quantity = l.quantity;
        it.rate = l.unit_price.to_double();
        it.discount_percent = l.discount_percent;
        it.gst_rate = l.gst_rate;
        // Set on every line, so normalise_items replaces it just in the zero case, not as a
        // missing value.
        it.taxable = l.printed_taxable().to_double();
        it.cgst = l.cgst_amount.to_double();
        it.sgst = l.sgst_amount.to_double();
        it.igst = l.igst_amount.to_double();
        out.push_back(std::move(it));
    }
    return out;
}

std::vector<BillItem> bill_items(const records::SalesBill& bill) {
    std::vector<BillItem> out;
    out.reserve(bill.lines.size());
    for (const auto& l : bill.lines) {
        BillItem it;
        it.description = l.description;
        it.detail = l.detail;
        it.hsn_code = l.hsn_code;
        it.unit = l.unit;
        it.quantity = l.quantity;
        // Taken over without conversion, unlike the invoice's unit_price, which has to be turned
        // into a double.
        it.rate = l.rate;
        it.discount_percent = l.discount_percent;
        it.gst_rate = l.gst_rate;
        it.taxable = l.taxable.to_double();
        it.cgst = l.cgst.to_double();
        it.sgst = l.sgst.to_double();
        it.igst = l.igst.to_double();
        out.push_back(std::move(it));
    }
    return out;
}

modern::SalesInvoice tax_invoice_args(const records::Invoice& inv, const std::string& copy,
                                      const std::string& logo_path) {
    modern::SalesInvoice a;
    a.number = inv.invoice_no;
    a.date = inv.invoice_date;
    a.customer_id = inv.customer_id.value_or(0);
    // No fallback name is given, so an invoice without a Bill To name prints that box nameless.
    std::tie(a.bill_to, a.ship_to) = party_boxes(inv.bill_to, inv.ship_to, inv.ship_to_same, "");
    a.details = details_bar(inv.salesperson, inv.buyer_order_no, inv.delivery_note_date, inv.invoice_date,
                            inv.dispatched_through, inv.vehicle_no, inv.payment_terms, inv.terms);
    a.charges = {{"Freight", inv.freight.to_double()}, {"Insurance", inv.insurance.to_double()}};
    a.round_off = inv.round_off.to_double();
    a.currency = "INR";
    a.notes = inv.notes;
    // The subtitle is the one argument that depends on the copy; the title below is the same for
    // all three.
    a.subtitle = "TAX INVOICE \u00b7 " + copy_label(copy);
    a.doc_title = "Tax Invoice " + inv.invoice_no;
    a.logo_path = logo_path;
    return a;
}

modern::SalesInvoice sales_bill_args(const records::SalesBill& bill, const std::optional<CustomerFallback>& customer,
                                     const std::string& logo_path) {
    modern::SalesInvoice a;
    a.number = bill.bill_no;
    a.date = bill.bill_date;
    a.customer_id = bill.customer_id.value_or(0);
    // The customer's name stands in when the bill has none, and through party_boxes it can reach
    // Ship To as well.
    std::tie(a.bill_to, a.ship_to) =
        party_boxes(bill.bill_to, bill.ship_to, bill.ship_to_same, customer ? customer->name : "");
    // Done after both boxes are built, so the customer's phone goes to Bill To alone; a Ship To
    // that borrowed the name keeps its own phone, even an empty one.
    if (a.bill_to.phone.empty() && customer) a.bill_to.phone = customer->phone;
    a.details = details_bar(bill.salesperson, bill.buyer_order_no, bill.delivery_note_date, bill.bill_date,
                            bill.dispatched_through, bill.vehicle_no, bill.payment_terms, bill.terms);
    a.charges = {{"Freight / Other", bill.other_charges.to_double()}};
    a.round_off = bill.round_off.to_double();
    a.currency = bill.currency_or_inr();
    a.notes = bill.notes;
    // Reads the currency set above, so that assignment must come first. A bill in another currency
    // carries no subtitle.
    a.subtitle = a.currency == "INR" ? "TAX INVOICE" : "";
    a.doc_title = "Sales Bill " + bill.bill_no;
    a.logo_path = logo_path;
    return a;
}

std::string build_tax_invoice_pdf(const records::Company& company, const records::Invoice& inv, const BillPrint& print,
                                  const std::string& copy, const std::string& logo_path) {
    // Lines without a unit take the invoice's unit_of_measure; a sales bill passes no such
    // default, and its empty units stay empty.
    return modern::sales_invoice_pdf(company, invoice_bill(inv, print), normalise_items(bill_items(inv), inv.unit_of_measure),
                                     tax_invoice_args(inv, copy, logo_path));
}

std::string build_tax_invoice_set_pdf(const records::Company& company, const records::Invoice& inv, const BillPrint& print,
                                      const std::string& logo_path) {
    // The copies differ only in their label, so they share one fitting.
    const LayoutBill bill = invoice_bill(inv, print);
    const std::vector<LayoutRow> rows = normalise_items(bill_items(inv), inv.unit_of_measure);
    std::vector<modern::LayoutSpec> specs;
    // This order is the page order of the joined file, and the first copy also supplies its
    // document information in join_pdfs.
    for (const char* copy : {"original", "duplicate", "triplicate"})
        specs.push_back(modern::sales_invoice_spec(company, bill, rows, tax_invoice_args(inv, copy, logo_path)));
    std::vector<std::string> copies = modern::build_alike(specs);
    std::string joined = join_pdfs(copies);
    // Needs the joined bytes and the separate copies together, so the copies must stay unchanged
    // until this call.
    record_merge(joined, copies);
    return joined;
}

std::string build_sales_bill_pdf(const records::Company& company, const records::SalesBill& bill, const BillPrint& print,
                                 const std::optional<CustomerFallback>& customer, const std::string& logo_path) {
    LayoutBill b{bill.include_signature, print.transport_lines, print.e_invoice_block};
    return modern::sales_invoice_pdf(company, b, normalise_items(bill_items(bill)),
                                     sales_bill_args(bill, customer, logo_path));
}

std::string build_purchase_pdf(const records::Company& company, const PurchaseEntry& purchase, const std::vector<BillItem>& items,
                               const std::string& logo_path) {
    // These items come from the caller, so a taxable value can really be missing here and be
    // worked out from quantity, rate and discount.
    return modern::purchase_invoice_pdf(company, purchase, normalise_items(items), logo_path);
}

std::string build_purchase_register_pdf(const records::Company& company, const std::vector<RegisterEntry>& purchases,
                                        const std::string& start, const std::string& end,
                                        const std::string& logo_path) {
    const StyleSet& st = normal_styles();
    layout::DocTemplate doc;
    // Height and width are swapped to turn the page to landscape.
    doc.page_w = PAGE_H;
    doc.page_h = PAGE_W;
    doc.left_margin = doc.right_margin = doc.top_margin = doc.bottom_margin = 10 * MM;
    doc.title = "Purchase Register";
    // The 20 mm are the left and right margins of 10 mm each; change them together.
    const double width = doc.page_w - 20 * MM;

    Story story{pc(upper(company.company_name), st.c_letterhead_style),
                pc("PURCHASE REGISTER", st.c_title_style),
                pc("Period: " + (start.empty() ? std::string("start") : start) + " to " +
                       (end.empty() ? std::string("today") : end),
                   st.c_center_b),
                std::make_shared<layout::Spacer>(0, 3 * MM)};

    std::vector<TableRow> rows;
    // Two more than the entries, for the header and the total row, which are printed even for an
    // empty register.
    rows.reserve(purchases.size() + 2);
    TableRow head;
    for (const char* h : {"Date", "Purchase No.", "Supplier Bill No.", "Supplier", "GSTIN", "State", "Taxable", "CGST",
                          "SGST", "IGST", "Round Off", "Total"})
        head.push_back(Cell(pc(h, st.c_small_b)));
    rows.push_back(std::move(head));
    // One sum for each amount, in the order of the amounts array, which must match the last six
    // headings.
    Decimal sums[6];
    for (const auto& e : purchases) {
        // Each printed and added by its double, as the register always summed
        // the stored columns.
        const double amounts[6] = {e.taxable.to_double(), e.cgst.to_double(),     e.sgst.to_double(),
                                   e.igst.to_double(),    e.round_off.to_double(), e.total.to_double()};
        // Six text cells come before the six amounts, making the twelve columns of the header. An
        // entry without a number leaves its cell blank.
        TableRow row{Cell(pc(e.date, st.c_small)),    Cell(pc(e.entry_no.value_or(""), st.c_small)),
                     Cell(pc(e.bill_no, st.c_small)), Cell(pc(e.supplier, st.c_small)),
                     Cell(pc(e.gst, st.c_small)),     Cell(pc(e.state, st.c_small))};
        for (int i = 0; i < 6; ++i) {
            row.push_back(Cell(pc(money(amounts[i]), st.c_right)));
            // Adding decimals keeps a long register free of the drift that repeated double
            // addition builds up.
            sums[i] += Decimal::from_double(amounts[i]);
        }
        rows.push_back(std::move(row));
    }
    // The label and five empty cells fill the text columns, so the sums land under Taxable to
    // Total.
    TableRow total{Cell(pc("Total", st.c_body_b)), Cell(), Cell(), Cell(), Cell(), Cell()};
    for (const auto& s : sums) total.push_back(Cell(pc(money(s.to_double()), st.c_right_b)));
    rows.push_back(std::move(total));

    std::vector<double> widths;
    // One share per column, adding up to 1; a new column needs its share taken from the others.
    for (double share : {0.07, 0.09, 0.08, 0.14, 0.12, 0.08, 0.09, 0.07, 0.07, 0.07, 0.05, 0.07})
        widths.push_back(share * width);
    TableStyle ts;
    // Corners are column then row, and -1 means the last one: the background covers the header
    // row, and the 0.8 line runs above the totals.
    ts.box({0, 0}, {-1, -1}, 0.8)
        .inner_grid({0, 0}, {-1, -1}, 0.3, Color::hex("#bbbbbb"))
        .background({0, 0}, {-1, 0}, Color::hex("#f0f0f0"))
        .line_above({0, -1}, {-1, -1}, 0.8)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Top)
        .top_padding({0, 0}, {-1, -1}, 1.5)
        .bottom_padding({0, 0}, {-1, -1}, 1.5);
    story.push_back(std::make_shared<layout::Table>(std::move(rows), std::move(widths), ts, 1));
    return build_doc(doc, std::move(story), &company, logo_path);
}

std::string join_pdfs(const std::vector<std::string>& parts) {
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper pages(out);
    // The sources must outlive the write: their objects are copied lazily.
    std::vector<std::unique_ptr<QPDF>> sources;
    for (size_t i = 0; i < parts.size(); ++i) {
        auto in = std::make_unique<QPDF>();
        std::string name = "part " + std::to_string(i + 1);
        // qpdf reads from the given memory without copying it, so the strings in parts must also
        // stay in place until the write. The name serves to identify the part in qpdf's error
        // messages.
        in->processMemoryFile(name.c_str(), parts[i].data(), parts[i].size());
        for (auto& page : QPDFPageDocumentHelper(*in).getAllPages()) pages.addPage(page, false);
        // The joined file takes its title and other properties from the first part.
        // copyForeignObject accepts indirect objects only, hence the check; otherwise the result
        // goes without them.
        if (i == 0) {
            QPDFObjectHandle info = in->getTrailer().getKey("/Info");
            if (info.isIndirect()) out.getTrailer().replaceKey("/Info", out.copyForeignObject(info));
        }
        sources.push_back(std::move(in));
    }
    QPDFWriter writer(out);
    // Memory output has to be chosen before write, and the buffer can be fetched only after it.
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // The length is passed explicitly because PDF bytes may contain zeros, which would cut off a C
    // string.
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace vl::pdf
