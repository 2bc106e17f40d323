// The PDF kit every document layout stands on: A4 geometry, fonts, the normal
// and the scalable compact paragraph styles, the letterhead, company and party
// blocks, the export header table, the paged item table, fit-to-one-page, the
// theme colour, the diagonal watermark, the signatory gap and the final build
// that reports every drawn PDF to the signing records.
//
// The company comes as its typed record (records/company/company.h); no
// company (a null pointer) prints as one with every field empty. Builders
// return PDF bytes and write no file.
//
// Names: the layouts know the helpers by their older names with a leading
// underscore; here they drop it (_p -> p, _pc -> pc, _label -> label, _apply_scale -> apply_scale,
// _story_height -> story_height, _paged_tables -> paged_tables, _fit_one_page
// -> fit_one_page, _company_block, _invoice_party_block, _header_table,
// _theme_color, _watermark_callback, _signature_space, _build_doc,
// _letterhead likewise); PDF_FONT, PDF_FONT_BOLD and TAMIL_FONT_AVAILABLE are
// the functions pdf_font(), pdf_font_bold() and tamil_font_available().
//
// Thread-safety: the fonts and the normal styles are fixed on first use and
// read-only after; compact styles live in a `StyleSet` that each build owns, so
// builds on different threads never see each other's scale. Flowables belong
// to the build that made them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/layout/barcode.h"
#include "pdf/layout/chart.h"
#include "pdf/layout/document.h"
#include "pdf/layout/flowable.h"
#include "pdf/layout/image.h"
#include "pdf/layout/paragraph.h"
#include "pdf/layout/table.h"
#include "records/company/company.h"
#include "pdf/signature_slot.h"
#include "records/invoices/invoice.h"

namespace vl::pdf {

using layout::Color;
using layout::FlowablePtr;
using layout::ParagraphStyle;
using layout::Story;

// ---- geometry (points) ----------------------------------------------------
inline constexpr double MM = layout::MM;
inline constexpr double PAGE_W = layout::A4_W;
inline constexpr double PAGE_H = layout::A4_H;
inline constexpr double MARGIN = 10 * MM;
inline constexpr double CONTENT_W = PAGE_W - 2 * MARGIN;
inline constexpr double PDF_MARGIN = 8 * MM;
inline constexpr double PDF_CONTENT_W = PAGE_W - 2 * PDF_MARGIN;
inline constexpr double FRAME_H = PAGE_H - 2 * PDF_MARGIN - 12;
inline constexpr int MAX_SINGLE_PAGE_ROWS = 15;

inline constexpr double WATERMARK_OPACITY = 0.11;
inline constexpr double WATERMARK_GREY = 0.0;
inline constexpr double WATERMARK_LENGTH_RATIO = 0.72;
inline constexpr double WATERMARK_MAX_SIZE = 150;

// ---- fonts -----------------------------------------------------------------
// The family list every style uses: "Noto Sans, Noto Sans Tamil, Noto Sans
// Devanagari" when those fonts are installed (Tamil, Hindi and "₹" print), else
// "Nimbus Sans". Bold is the same family at bold weight.
struct FontName {
    std::string family;
    bool bold = false;
};
const FontName& pdf_font();       // PDF_FONT
const FontName& pdf_font_bold();  // PDF_FONT_BOLD
// True when the Indian-language fonts are installed: layouts print Tamil and
// "₹" only then.
bool tamil_font_available();  // TAMIL_FONT_AVAILABLE

// ---- styles ----------------------------------------------------------------
struct StyleSet {
    double scale = 1.0;  // of the compact styles
    // Normal styles (fixed sizes).
    ParagraphStyle small, small_b, body, body_b, right, right_b, title_style, company_style;
    // Compact styles: base size and leading times `scale`.
    ParagraphStyle c_small, c_small_b, c_body, c_body_b, c_right, c_right_b, c_center_b, c_title_style,
        c_letterhead_style;
};
// A fresh set with the compact styles at `scale`.
StyleSet make_styles(double scale = 1.0);
// Sets every compact style to its base size and leading times `scale`.
void apply_scale(StyleSet& styles, double scale);
// The normal styles (and compact ones at 1.0), read-only, shared.
const StyleSet& normal_styles();

// ---- paragraphs and labels ------------------------------------------------------
using Labels = std::map<std::string, std::string>;

// A paragraph of the escaped text, line ends as line breaks (`body` by default).
std::shared_ptr<layout::Paragraph> p(std::string_view text, const ParagraphStyle& style = normal_styles().body);
// The same for the compact styles (`c_body` of the build's set by default).
std::shared_ptr<layout::Paragraph> pc(std::string_view text, const ParagraphStyle& style);
std::shared_ptr<layout::Paragraph> pc(std::string_view text, const StyleSet& styles);
// The label's translation, or the label itself.
std::string label(const Labels& translations, const std::string& text);
// Escapes data for paragraph mark-up (`&`, `<`, `>` print as themselves).
std::string esc(std::string_view text);

// ---- measuring, paging, fitting -------------------------------------------------
// Total height of a story measured at PDF_CONTENT_W with 10000 points of room
// (keep-together members one by one), plus each element's space before and after.
double story_height(const Story& story);

using TableStyleFor = std::function<layout::TableStyle(bool last_chunk)>;
// The item table cut into chunks of at most MAX_SINGLE_PAGE_ROWS body rows, each
// chunk one table (header, chunk rows, and under the last chunk the tail rows,
// whose row `filler_index` is `filler` points high), a page break before every
// table but the first; the header repeats when a table itself breaks.
Story paged_tables(const layout::TableRow& head, const std::vector<layout::TableRow>& body,
                   const std::vector<layout::TableRow>& tail, const std::vector<double>& col_widths,
                   const TableStyleFor& style_for, double filler, int filler_index);

struct BuildResult {
    std::string pdf;
    int pages = 0;
    double story_height = 0;
};
// One build of a fitted layout: a filler height and the styles to draw with.
using FitBuild = std::function<BuildResult(double filler, const StyleSet& styles)>;
// Fits a bill of up to 15 rows on one page: tries the compact scales 1.0 down
// to 0.64, then stretches the filler row to fill the page. Returns the bytes
// kept. Exceptions of `build` pass through. Thread-safe (each try has its own
// StyleSet). Tries whose bytes cannot be kept run under a
// layout::MeasureOnlyScope: their build_doc returns no bytes and records no
// rendering, and only their pages and story height count.
std::string fit_one_page(const FitBuild& build, int row_count);
// The scales fit_one_page tries, in order.
const std::vector<double>& fit_scales();

// ---- text ----------------------------------------------------------------------
// Upper case by Unicode rules; text that is not valid UTF-8 is kept as it is.
std::string upper(const std::string& s);
// Without leading and trailing spaces, tabs and line ends.
std::string trim(const std::string& s);
// The non-empty parts joined by `sep`.
std::string join(const std::vector<std::string>& parts, const std::string& sep);

// ---- company, theme, watermark ------------------------------------------------
// The theme colour: `custom-#rrggbb` exactly gives that colour, else the
// theme's main colour, indigo for an empty or unknown theme.
Color theme_color(const records::Company* company);
// The watermark text: no value without a company or with the watermark off;
// else `watermark_text` or the company name, white space collapsed and
// trimmed, in capitals, cut to 60 characters; no value when empty.
std::optional<std::string> watermark_text(const records::Company* company);
// The font size the watermark takes on a page of w x h.
double watermark_font_size(const std::string& text, double page_w, double page_h);
// A page callback that draws the watermark behind the page's content; an empty
// function when there is no watermark. `logo_path` is not used.
layout::DocTemplate::PageCallback watermark_callback(const records::Company* company,
                                                   const std::string& logo_path = "");

// ---- blocks -------------------------------------------------------------------
// Name, 1 mm spacer, 1.2-point rule in the theme colour (three elements).
Story letterhead(const records::Company* company, const StyleSet& styles, const std::string& logo_path = "");
// One compact paragraph: name, address, location, contact, GST, state.
FlowablePtr company_block(const records::Company* company, const Labels& translations, const StyleSet& styles);
// The party block of an invoice's bill-to or ship-to party (with its e-mail
// when `include_email`).
Story invoice_party_block(const std::string& box_label, const records::PartySnapshot& party, bool include_email,
                          const Labels& translations, const StyleSet& styles);
// The export header table. `transport_export_pairs`: the (label, value) pairs
// of the invoice's transport and export details, in print order (pairs with
// an empty value are left out here); printed only on an "INVOICE" with the buyer.
using LabelValue = std::pair<std::string, std::string>;
FlowablePtr header_table(const std::string& doc_title, const records::Company* company, const records::Invoice& inv,
                         bool include_buyer, const Labels& translations, const StyleSet& styles,
                         const std::vector<LabelValue>& transport_export_pairs = {});

// ---- signatory gap ----------------------------------------------------------------
// Where the seal and signature images come from (the signature-images module
// installs it at start-up): a flowable of the pictures fitted into `max_width`,
// or nullptr when there is nothing to print.
using SignatoryImagesFn =
    std::function<FlowablePtr(const records::Company* company, bool include, double max_width, layout::Align align)>;
void set_signatory_images_source(SignatoryImagesFn fn);
// The installed source's pictures, or nullptr without a source or pictures.
// For layouts that place the pictures in a slot of their own.
FlowablePtr signatory_images(const records::Company* company, bool include, double max_width, layout::Align align);
// The images (or a blank gap `empty_height` high) in a left-aligned
// SignatureSlot; no images when the bill leaves its signature out.
FlowablePtr signature_space(const records::Company* company, bool include_signature, double column_width,
                            layout::Align align = layout::Align::Left, double empty_height = 7 * MM);

// ---- documents ------------------------------------------------------------------
// An A4 document with the compact margins (PDF_MARGIN, a frame of FRAME_H).
layout::DocTemplate compact_doc();
// An A4 document with the plain margins (MARGIN).
layout::DocTemplate plain_doc();
// Draws the story with the company's watermark on every page (before any page
// callbacks the document already has), reports the bytes with record_render
// and returns them. Throws what the build throws. Under a
// layout::MeasureOnlyScope it only flows the story: no bytes, no record.
std::string build_doc(layout::DocTemplate& doc, Story story, const records::Company* company,
                      const std::string& logo_path = "");

}  // namespace vl::pdf
