// The modern A4 invoice layout in which the domestic documents print (the
// GST tax invoice and its copies, the sales bill, the purchase entry, the GST
// notes): the company on the left and the title on the right, coloured party
// boxes, a details bar, the goods table padded with empty rows so the page is
// filled, the tax lines and totals, comments and bank details, the signatory
// box and a thank-you line, in the company's theme colour behind the kit's
// diagonal watermark.
//
// A document is described by one LayoutSpec and `build` turns it into PDF
// bytes: up to 15 rows are fitted to one page (the type scale tries 1.0 down
// to 0.76, then as many empty rows as fit are added), found by measuring
// alone; only the kept document is drawn. Longer documents flow over pages
// with the table header repeated.
//
// Builders return PDF bytes and write nothing. Thread-safe: each build owns
// its styles and flowables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "pdf/kit.h"
#include "pdf/layouts/records/bill_records.h"

namespace vl::pdf::modern {

// Geometry: 11 mm margins all round.
inline constexpr double MARGIN = 11 * MM;
inline constexpr double W = PAGE_W - 2 * MARGIN;             // 532.91 points
inline constexpr double FRAME_H = PAGE_H - 2 * MARGIN - 12;  // 767.53 points
inline constexpr int MAX_ONE_PAGE_ROWS = 15;
inline constexpr int MAX_EMPTY_ROWS = 60;
inline constexpr const char* DEFAULT_COMMENTS = "Total payment due in 30 days.";

// One party box; every field may be empty. `address` may hold line ends.
struct PartyBox {
    std::string name, company, address, state, phone, gst;
};

// One goods row.
struct LayoutRow {
    std::string description, detail, hsn, unit;
    double quantity = 0, rate = 0, discount = 0, gst_rate = 0;
    Decimal taxable, cgst, sgst, igst;  // as the line keeps them
};

// What the layout reads of the document's own row.
struct LayoutBill {
    bool include_signature = true;  // the seal and signature pictures
    LabelValuePairs transport;      // the transport bar; none: no bar
    EInvoiceBlock e_invoice_block;  // the e-invoice block; empty: none
};

using Charge = std::pair<std::string, double>;

// One document of the layout.
struct LayoutSpec {
    records::Company company;
    // The document's own row; none: no e-invoice block, no transport bar,
    // and the signature pictures print.
    std::optional<LayoutBill> bill;
    std::string logo_path;  // not drawn
    std::string title, subtitle, doc_title;
    std::string doc_word;  // the closing question's noun; empty: "invoice"
    LabelValuePairs meta;
    std::string left_title, right_title;
    PartyBox left_party, right_party;
    LabelValuePairs details;
    std::vector<LayoutRow> rows;
    std::vector<Charge> charges;  // printed when not zero
    double round_off = 0;
    std::string currency = "INR";
    std::string comments;
    LabelValuePairs bank;
    double grand = 0;  // rounded to two places
};

// The PDF of a spec, fitted as described above. Failures of the e-invoice
// block or the drawing pass to the caller.
std::string build(const LayoutSpec& spec);

// The arguments of the INVOICE form.
struct SalesInvoice {
    std::string number, date;
    int64_t customer_id = 0;
    PartyBox bill_to, ship_to;
    LabelValuePairs details;
    std::vector<Charge> charges;
    double round_off = 0;
    std::string currency = "INR";
    std::string notes, subtitle, doc_title;  // doc_title empty: "Invoice " and the number
    std::string logo_path;
};
// The INVOICE form of a tax invoice or sales bill: its spec (for tests and
// for the GST notes, which change a few fields) and its PDF.
LayoutSpec sales_invoice_spec(const records::Company& company, const std::optional<LayoutBill>& bill,
                              const std::vector<LayoutRow>& rows, const SalesInvoice& args);
std::string sales_invoice_pdf(const records::Company& company, const std::optional<LayoutBill>& bill,
                              const std::vector<LayoutRow>& rows, const SalesInvoice& args);

// The PURCHASE INVOICE form of a purchase entry.
LayoutSpec purchase_invoice_spec(const records::Company& company, const PurchaseEntry& purchase, const std::vector<LayoutRow>& rows,
                                 const std::string& logo_path = "");
std::string purchase_invoice_pdf(const records::Company& company, const PurchaseEntry& purchase, const std::vector<LayoutRow>& rows,
                                 const std::string& logo_path = "");

// The company as a party: name, address and location on two lines, the GST
// state, phone and GSTIN.
PartyBox company_as_party(const records::Company& company);

// A tax line: "CGST @ 2.5%" and its sum to paise, a half to the even paisa.
struct TaxLine {
    std::string label;
    Money amount;
};
// Per tax head (CGST, SGST, IGST in that order) and shown rate (lowest
// first; half the GST rate for CGST and SGST), the sum of the rows' non-zero
// amounts.
std::vector<TaxLine> tax_lines(const std::vector<LayoutRow>& rows);

// "CUST-0007" / "SUP-0007"; empty for 0.
std::string party_code(const std::string& prefix, int64_t id);
// "₹" for INR when the Indian fonts print it, else "Rs."; "$", "€", "£";
// any other currency its code.
std::string currency_sign(const std::string& currency);
// The company's bank pairs: Bank, A/c holder, A/c No., IFSC, Branch (the filled ones).
LabelValuePairs company_bank(const records::Company& company);

// What the fitting chose, for tests and benchmarks.
struct Fit {
    double scale = 1.0;
    int empty_rows = 0;
    int pages = 0;
};
// `build` that also tells how it fitted.
std::string build(const LayoutSpec& spec, Fit* fit);
// The PDFs of documents that differ only in words of the same height (the
// copies of one invoice), in order. The first is fitted as `build` fits it;
// each further one is measured once per scale the first tried and, when its
// heights are the same, drawn with the first one's scale and empty rows
// (else fitted on its own). The same bytes as `build` of each, for about a
// third of the measuring. `fits`, when given, receives how each was fitted.
std::vector<std::string> build_alike(const std::vector<LayoutSpec>& specs, std::vector<Fit>* fits = nullptr);
// The story's measured height at a scale with so many empty rows.
double measure(const LayoutSpec& spec, double scale, int empty_rows);

}  // namespace vl::pdf::modern
