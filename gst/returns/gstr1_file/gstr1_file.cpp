/*
 * Turns a computed GSTR-1 result into two downloads: a JSON text built as one ordered object, and
 * an xlsx workbook written to a scratch folder and read back as bytes. The JSON groups documents
 * by buyer, state or export kind and leaves out sections with no data, while the workbook flattens
 * the same lists into one row per document and rate and keeps its sheets even when they are empty.
 * Both take the company's GSTIN through one helper, so they agree on its form. Workbook output
 * goes through a small owner class whose sheets must all be filled before its closing call, since
 * that call produces the file.
 */
#include "gst/returns/gstr1_file/gstr1_file.h"

#include <xlsxwriter.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/base/scratch_folder.h"
#include "core/base/text_norm.h"

namespace vl::gst {

namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// YYYY-MM-DD as DD-MM-YYYY; any other text as it is.
std::string ddmmyyyy(const std::string& iso) {
    // Only the length and the two dashes are checked, not the digits, so a text of another shape
    // passes through unchanged and never makes substr throw.
    if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return iso;
    // 2024-03-05 is cut into 05, 03 and 2024 and gives 05-03-2024.
    return iso.substr(8, 2) + "-" + iso.substr(5, 2) + "-" + iso.substr(0, 4);
}

// Shared by the JSON, its file name and the Summary sheet. A row without a gst column gives an
// empty text, so callers must cope with an empty GSTIN.
std::string company_gstin(const Row& company) {
    return company.has("gst") ? text::ascii_upper(text::trim(company.s("gst"))) : std::string();
}

// Keys come out in the order they are assigned, because ordered_json keeps insertion order; moving
// a line here moves the key in the file. All tax heads are written, zeros included.
OJson itm_det_full(const RateGroup& g) {
    OJson d;
    d["rt"] = g.rt;
    d["txval"] = g.txval;
    d["iamt"] = g.iamt;
    d["camt"] = g.camt;
    d["samt"] = g.samt;
    d["csamt"] = 0;
    return d;
}

// One entry per rate group, in the order of the rows. The numbering starts at 1 again for each
// document, as every call has its own counter; no rows give an empty array.
OJson numbered_items(const std::vector<RateGroup>& rows) {
    OJson itms = OJson::array();
    int num = 1;
    for (const RateGroup& g : rows) {
        OJson it;
        it["num"] = num++;
        it["itm_det"] = itm_det_full(g);
        itms.push_back(std::move(it));
    }
    return itms;
}

// The shipping bill number as the portal wants it: its digits only, or the
// number as typed when it has none.
// The shipping bill number as the portal takes it: its digits only (SB-1234567
// gives 1234567). A number without digits is no shipping bill number the
// portal accepts: it is left out (the return's problems name it).
std::string sb_digits(const std::string& sb) {
    // An empty return is the signal to leave the number out: gstr1_json tests for it before
    // writing sbnum.
    std::string d;
    for (char c : sb)
        if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    return d;
}

// The offline tool takes an HSN description of at most 30 characters.
constexpr size_t kHsnDescChars = 30;

// Turns a libxlsxwriter error code into an exception, so a failed cell write stops the workbook
// instead of leaving a gap in it.
void check(lxw_error rc) {
    if (rc != LXW_NO_ERROR) throw std::runtime_error(std::string("The workbook could not be written: ") + lxw_strerror(rc));
}

// One cell value of a table sheet: text or a number.
struct Cell {
    // The constructors are implicit so that a row can be written as one braced list mixing texts,
    // amounts and counts. Counts are held as double, which represents every 32-bit int exactly.
    bool is_number = false;
    std::string text;
    double number = 0;
    Cell(std::string s) : text(std::move(s)) {}
    Cell(const char* s) : text(s) {}
    Cell(double v) : is_number(true), number(v) {}
    Cell(int v) : is_number(true), number(v) {}
};

// Owns one libxlsxwriter workbook from start to close. Add sheets and cells first, then call
// finish once; after that the workbook pointer is null and nothing more can be written.
class Book {
public:
    explicit Book(const fs::path& folder) : file_(folder / "gstr1.xlsx"), tmp_(folder.string()) {
        // Value-initialised options leave constant_memory off, so cells may be written in any
        // order. The library gets a raw pointer into tmp_, which is why that text is a member and
        // not a local.
        lxw_workbook_options options{};
        options.tmpdir = tmp_.data();
        book_ = workbook_new_opt(file_.c_str(), &options);
        if (!book_) throw std::runtime_error("The workbook could not be started.");
        // The format belongs to the workbook and is freed when it closes, so it needs no release
        // of its own.
        header_ = workbook_add_format(book_);
        format_set_bold(header_);
        format_set_font_color(header_, LXW_COLOR_WHITE);
        format_set_bg_color(header_, 0x1E4FD8);
        format_set_pattern(header_, LXW_PATTERN_SOLID);
    }
    ~Book() {
        // After finish the pointer is already null and nothing happens here. When an exception
        // leaves gstr1_workbook early, this closes the workbook, and the result code is ignored
        // because a destructor must not throw.
        if (book_) workbook_close(book_);  // only after a failure: frees it
    }
    // A copy would hold the same workbook pointer, and the second destructor would close it again.
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    lxw_worksheet* sheet(const std::string& name) {
        // Excel allows at most 31 characters in a sheet name. The library returns null for a name
        // it rejects, such as a duplicate, and that becomes an exception below.
        std::string title(text::cut_chars(name, 31));
        lxw_worksheet* ws = workbook_add_worksheet(book_, title.c_str());
        if (!ws) throw std::runtime_error("The workbook's sheet could not be added.");
        return ws;
    }

    // Rows and columns count from 0. Without a format the cell is left unstyled, as on the Summary
    // sheet and in all data rows.
    void put(lxw_worksheet* ws, int row, int col, const Cell& c, lxw_format* f = nullptr) {
        if (c.is_number)
            check(worksheet_write_number(ws, lxw_row_t(row), lxw_col_t(col), c.number, f));
        else
            check(worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(col), c.text.c_str(), f));
    }

    // A table sheet: styled header row, widths from the headers, panes frozen below the header.
    void table(const std::string& name, const std::vector<std::string>& headers,
               const std::vector<std::vector<Cell>>& rows) {
        // Headers go to row 0 and data starts at row 1, so an empty table still gives a sheet with
        // its headers. Nothing compares the length of a row with the headers: each caller must
        // list its cells in header order.
        lxw_worksheet* ws = sheet(name);
        for (size_t c = 0; c < headers.size(); ++c) {
            put(ws, 0, int(c), Cell(headers[c]), header_);
            // The width is the header's character count plus 6, held between 12 and 34: "IGST"
            // gives 10 and is raised to 12, "Place of supply" gives 21. The length of the data
            // plays no part.
            double width = std::clamp<double>(double(text::char_count(headers[c]) + 6), 12, 34);
            check(worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), width, nullptr));
        }
        worksheet_freeze_panes(ws, 1, 0);
        int r = 1;
        for (const auto& row : rows) {
            for (size_t c = 0; c < row.size(); ++c) put(ws, r, int(c), row[c]);
            ++r;
        }
    }

    std::string finish() {
        // libxlsxwriter assembles the xlsx file only on close, so closing must come before
        // reading. It also frees the workbook whether or not it succeeds, so the pointer is
        // cleared before check can throw; otherwise the destructor would close it a second time.
        lxw_error rc = workbook_close(book_);
        book_ = nullptr;
        check(rc);
        // Binary mode keeps the zip bytes as they are. A file that cannot be opened or read leaves
        // the stream in a failed state, which the test below turns into an exception.
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        if (!in) throw std::runtime_error("The workbook could not be read back.");
        return ss.str();
    }

private:
    fs::path file_;
    // Keeps the folder path in a writable buffer for as long as the workbook may use it as its
    // temporary directory.
    std::string tmp_;
    lxw_workbook* book_ = nullptr;
    lxw_format* header_ = nullptr;
};

}  // namespace

// Works from the end date, so a quarter ending 2024-06-30 gives 062024. An end that is not 10
// characters long gives an empty text, and the JSON file name then has nothing after its last
// underscore.
std::string gstr1_fp(const Gstr1Result& result) {
    if (result.end.size() != 10) return {};
    return result.end.substr(5, 2) + result.end.substr(0, 4);
}

// Builds the header fields first, then each section only when its list has entries; a result with
// no data gives the header fields alone. Values are copied from the result as computed, with no
// totals worked out again here.
std::string gstr1_json(const Row& company, const Gstr1Result& result) {
    OJson j;
    j["gstin"] = company_gstin(company);
    j["fp"] = gstr1_fp(result);
    j["version"] = GSTR1_JSON_VERSION;
    j["hash"] = "hash";
    j["gt"] = 0;
    j["cur_gt"] = 0;

    if (!result.b2b.empty()) {
        // Collects the invoices under their buyer. The map sorts buyers by GSTIN, so the output
        // order is stable, while invoices of one buyer keep the order they have in the result.
        std::map<std::string, OJson> by_buyer;
        for (const Gstr1Doc& d : result.b2b) {
            OJson inv;
            inv["inum"] = d.doc.number;
            inv["idt"] = ddmmyyyy(d.doc.date);
            inv["val"] = d.value.to_double();
            inv["pos"] = d.doc.pos;
            inv["rchrg"] = "N";
            inv["inv_typ"] = "R";
            inv["itms"] = numbered_items(d.rows);
            // The first use of a GSTIN creates a null JSON value, and push_back turns a null into
            // an array, so no set-up is needed for a new buyer.
            by_buyer[d.doc.gstin].push_back(std::move(inv));
        }
        OJson list = OJson::array();
        for (auto& [ctin, invs] : by_buyer) {
            OJson e;
            e["ctin"] = ctin;
            e["inv"] = std::move(invs);
            list.push_back(std::move(e));
        }
        j["b2b"] = std::move(list);
    }

    if (!result.b2cl.empty()) {
        // Grouped by place of supply instead of by buyer, so pos stands on the group and is not
        // repeated in each invoice.
        std::map<std::string, OJson> by_pos;
        for (const Gstr1Doc& d : result.b2cl) {
            OJson inv;
            inv["inum"] = d.doc.number;
            inv["idt"] = ddmmyyyy(d.doc.date);
            inv["val"] = d.value.to_double();
            // The items are built here and not by numbered_items because they carry only iamt,
            // without the camt and samt keys that the helper writes.
            OJson itms = OJson::array();
            int num = 1;
            for (const RateGroup& g : d.rows) {
                OJson det;
                det["rt"] = g.rt;
                det["txval"] = g.txval;
                det["iamt"] = g.iamt;
                det["csamt"] = 0;
                OJson it;
                it["num"] = num++;
                it["itm_det"] = std::move(det);
                itms.push_back(std::move(it));
            }
            inv["itms"] = std::move(itms);
            by_pos[d.doc.pos].push_back(std::move(inv));
        }
        OJson list = OJson::array();
        for (auto& [pos, invs] : by_pos) {
            OJson e;
            e["pos"] = pos;
            e["inv"] = std::move(invs);
            list.push_back(std::move(e));
        }
        j["b2cl"] = std::move(list);
    }

    if (!result.b2cs.empty()) {
        OJson list = OJson::array();
        // These rows are already totals, so they go out as a flat list in result order. An INTER
        // row gets iamt only; any other type gets camt and samt.
        for (const B2csRow& row : result.b2cs) {
            OJson e;
            e["sply_ty"] = row.type;
            e["rt"] = row.rt;
            e["typ"] = "OE";
            e["pos"] = row.pos;
            e["txval"] = row.txval;
            if (row.type == "INTER") {
                e["iamt"] = row.iamt;
            } else {
                e["camt"] = row.camt;
                e["samt"] = row.samt;
            }
            e["csamt"] = 0;
            list.push_back(std::move(e));
        }
        j["b2cs"] = std::move(list);
    }

    if (!result.exports.empty()) {
        // At most two groups arise, and the map puts WOPAY before WPAY. Every export type other
        // than EXPWP counts as without payment.
        std::map<std::string, OJson> by_kind;
        for (const Gstr1Doc& d : result.exports) {
            OJson inv;
            inv["inum"] = d.doc.number;
            inv["idt"] = ddmmyyyy(d.doc.date);
            inv["val"] = d.value.to_double();
            // Export items are flat: no num and no itm_det wrapper, unlike the other invoice
            // sections.
            OJson itms = OJson::array();
            for (const RateGroup& g : d.rows) {
                OJson it;
                it["txval"] = g.txval;
                it["rt"] = g.rt;
                it["iamt"] = g.iamt;
                it["csamt"] = 0;
                itms.push_back(std::move(it));
            }
            inv["itms"] = std::move(itms);
            if (!d.doc.port.empty()) inv["sbpcode"] = d.doc.port;
            // The shipping bill keys are written one by one only when there is a value, so an
            // invoice may have a port but no sbnum. The workbook shows the number as typed, not
            // these digits.
            if (!sb_digits(d.doc.sb_no).empty()) inv["sbnum"] = sb_digits(d.doc.sb_no);
            if (!d.doc.sb_date.empty()) inv["sbdt"] = ddmmyyyy(d.doc.sb_date);
            by_kind[d.doc.export_type == "EXPWP" ? "WPAY" : "WOPAY"].push_back(std::move(inv));
        }
        OJson list = OJson::array();
        for (auto& [kind, invs] : by_kind) {
            OJson e;
            e["exp_typ"] = kind;
            e["inv"] = std::move(invs);
            list.push_back(std::move(e));
        }
        j["exp"] = std::move(list);
    }

    if (!result.cdnr.empty()) {
        // Same grouping as for b2b, with the notes of one party under nt. The note's type is
        // passed on as stored.
        std::map<std::string, OJson> by_party;
        for (const Gstr1Note& n : result.cdnr) {
            OJson nt;
            nt["ntty"] = n.note.type;
            nt["nt_num"] = n.note.number;
            nt["nt_dt"] = ddmmyyyy(n.note.date);
            nt["val"] = n.value.to_double();
            nt["pos"] = n.note.pos;
            nt["rchrg"] = "N";
            nt["inv_typ"] = "R";
            nt["itms"] = numbered_items(n.rows);
            by_party[n.note.gstin].push_back(std::move(nt));
        }
        OJson list = OJson::array();
        for (auto& [ctin, nts] : by_party) {
            OJson e;
            e["ctin"] = ctin;
            e["nt"] = std::move(nts);
            list.push_back(std::move(e));
        }
        j["cdnr"] = std::move(list);
    }

    if (!result.cdnur.empty()) {
        // A flat list without grouping and without any GSTIN key, since these notes are the
        // unregistered ones.
        OJson list = OJson::array();
        for (const Gstr1Note& n : result.cdnur) {
            OJson e;
            e["typ"] = n.note.is_export ? "EXPWP" : "B2CL";
            e["ntty"] = n.note.type;
            e["nt_num"] = n.note.number;
            e["nt_dt"] = ddmmyyyy(n.note.date);
            e["val"] = n.value.to_double();
            e["pos"] = n.note.pos;
            e["itms"] = numbered_items(n.rows);
            list.push_back(std::move(e));
        }
        j["cdnur"] = std::move(list);
    }

    const NilValues& nil = result.nil;
    // One non-zero amount is enough to write the section, and then all four rows appear. With only
    // intra_unreg at 500, INTRAB2C carries 500 and the other three carry 0.
    if (nil.inter_reg != 0 || nil.inter_unreg != 0 || nil.intra_reg != 0 || nil.intra_unreg != 0) {
        OJson inv = OJson::array();
        // The codes differ by a single letter: INTR is inter-state and INTRA is intra-state. The
        // pairing with the amounts must keep to that.
        const std::pair<const char*, double> kinds[] = {
            {"INTRB2B", nil.inter_reg}, {"INTRB2C", nil.inter_unreg}, {"INTRAB2B", nil.intra_reg}, {"INTRAB2C", nil.intra_unreg}};
        for (const auto& [ty, amt] : kinds) {
            OJson e;
            e["sply_ty"] = ty;
            e["expt_amt"] = 0;
            e["nil_amt"] = amt;
            e["ngsup_amt"] = 0;
            inv.push_back(std::move(e));
        }
        // The doubled braces make an object with the one key inv, not an array of two values.
        j["nil"] = {{"inv", std::move(inv)}};
    }

    if (!result.hsn.empty()) {
        OJson data = OJson::array();
        int num = 1;
        for (const HsnRow& h : result.hsn) {
            OJson e;
            e["num"] = num++;
            e["hsn_sc"] = h.hsn;
            // Cut by characters and not bytes, so a multi-byte letter is not split. The workbook's
            // HSN sheet shows the full description.
            e["desc"] = std::string(text::cut_chars(h.desc, kHsnDescChars));
            e["uqc"] = h.uqc;
            e["qty"] = h.qty;
            e["val"] = h.val;
            e["txval"] = h.taxable;
            e["iamt"] = h.igst;
            e["camt"] = h.cgst;
            e["samt"] = h.sgst;
            e["csamt"] = 0;
            e["rt"] = h.rate;
            data.push_back(std::move(e));
        }
        j["hsn"] = {{"data", std::move(data)}};
    }

    if (!result.documents.empty()) {
        OJson det = OJson::array();
        for (const DocBlock& b : result.documents) {
            OJson docs = OJson::array();
            // Ranges are numbered from 1 again within each block; the block's own doc_num comes
            // from the result and not from a counter.
            int num = 1;
            for (const DocRange& r : b.ranges) {
                OJson d;
                d["num"] = num++;
                d["from"] = r.from;
                d["to"] = r.to;
                d["totnum"] = r.total;
                d["cancel"] = r.cancelled;
                d["net_issue"] = r.net;
                docs.push_back(std::move(d));
            }
            OJson e;
            e["doc_num"] = b.num;
            e["doc_typ"] = b.name;
            e["docs"] = std::move(docs);
            det.push_back(std::move(e));
        }
        j["doc_issue"] = {{"doc_det", std::move(det)}};
    }
    // Stored texts are not always valid UTF-8 (old imports): such bytes become
    // U+FFFD instead of failing the whole download.
    return j.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string gstr1_json_filename(const Row& company, const Gstr1Result& result) {
    std::string gstin;
    // Keeps only letters and digits so the name holds no spaces or separators: " 27 ab-c " becomes
    // 27ABC.
    for (char c : company_gstin(company))
        if (std::isalnum(static_cast<unsigned char>(c))) gstin += c;
    if (gstin.empty()) gstin = "GSTIN";
    return "GSTR1_" + gstin + "_" + gstr1_fp(result) + ".json";
}

std::string gstr1_workbook_filename(const Gstr1Result& result) { return "GSTR1_" + result.period + ".xlsx"; }

std::string gstr1_workbook(const Row& company, const Gstr1Result& result) {
    // The folder must be declared before the book. Locals are destroyed in reverse order, so the
    // workbook is closed before its folder goes away, also when an exception is thrown.
    ScratchFolder folder("veldora-gstr1");
    Book book(folder.path());

    // Summary, unstyled.
    {
        // Row 0 holds the title, company name, GSTIN and period label side by side; row 1 stays
        // blank and the counts start at row 2.
        lxw_worksheet* ws = book.sheet("Summary");
        book.put(ws, 0, 0, Cell("GSTR-1"));
        book.put(ws, 0, 1, Cell(company.has("company_name") ? company.s("company_name") : std::string()));
        book.put(ws, 0, 2, Cell(company_gstin(company)));
        book.put(ws, 0, 3, Cell(result.label));
        // The counts are documents or notes, except for B2C small, which has only state and rate
        // totals and so counts rows.
        const std::pair<const char*, int> lines[] = {
            {"B2B invoices", int(result.b2b.size())},
            {"B2C large", int(result.b2cl.size())},
            {"Exports", int(result.exports.size())},
            {"Credit / debit notes (registered)", int(result.cdnr.size())},
            {"Credit / debit notes (unregistered)", int(result.cdnur.size())},
            {"B2C small (state and rate wise rows)", int(result.b2cs.size())},
            {"Problems to fix", result.error_count()},
        };
        int row = 2;
        for (const auto& [label, count] : lines) {
            book.put(ws, row, 0, Cell(label));
            book.put(ws, row, 1, Cell(count));
            ++row;
        }
    }

    // One row per document and rate: an invoice worth 1180 with two rates takes two rows, both
    // showing 1180, so adding up the value column counts it twice. Dates stay in their stored form
    // here and are not turned around as in the JSON.
    std::vector<std::vector<Cell>> rows;
    for (const Gstr1Doc& d : result.b2b)
        for (const RateGroup& g : d.rows)
            rows.push_back({d.doc.gstin, d.doc.party, d.doc.number, d.doc.date, d.value.to_double(), d.doc.pos, g.rt,
                            g.txval, g.iamt, g.camt, g.samt});
    book.table("B2B",
               {"GSTIN", "Party", "Invoice no.", "Date", "Invoice value", "Place of supply", "Rate %", "Taxable value",
                "IGST", "CGST", "SGST"},
               rows);

    // The vector can be emptied and used again because table writes the cells out before it
    // returns.
    rows.clear();
    for (const Gstr1Doc& d : result.b2cl)
        for (const RateGroup& g : d.rows)
            rows.push_back(
                {d.doc.party, d.doc.number, d.doc.date, d.value.to_double(), d.doc.pos, g.rt, g.txval, g.iamt});
    book.table("B2CL",
               {"Party", "Invoice no.", "Date", "Invoice value", "Place of supply", "Rate %", "Taxable value", "IGST"},
               rows);

    rows.clear();
    // All three tax columns are filled for every row, whereas the JSON picks them by supply type.
    for (const B2csRow& b : result.b2cs) rows.push_back({b.type, b.pos, b.rt, b.txval, b.iamt, b.camt, b.samt});
    book.table("B2CS", {"Supply type", "Place of supply", "Rate %", "Taxable value", "IGST", "CGST", "SGST"}, rows);

    rows.clear();
    for (const Gstr1Doc& d : result.exports)
        for (const RateGroup& g : d.rows)
            rows.push_back({d.doc.export_type == "EXPWP" ? "With payment" : "Without payment", d.doc.number, d.doc.date,
                            d.value.to_double(), d.doc.port, d.doc.sb_no, d.doc.sb_date, g.rt, g.txval, g.iamt});
    book.table("Exports",
               {"Type", "Invoice no.", "Date", "Value (INR)", "Port code", "Shipping bill no.", "Shipping bill date",
                "Rate %", "Taxable value", "IGST"},
               rows);

    rows.clear();
    // Registered notes come first, then unregistered ones, on the same sheet. Any type other than
    // C is shown as Debit.
    for (const auto* list : {&result.cdnr, &result.cdnur})
        for (const Gstr1Note& n : *list)
            for (const RateGroup& g : n.rows)
                rows.push_back({n.note.gstin, n.note.party, n.note.type == "C" ? "Credit" : "Debit", n.note.number,
                                n.note.date, n.note.orig_no, n.note.orig_date, n.value.to_double(), g.rt, g.txval,
                                g.iamt, g.camt, g.samt});
    book.table("Credit-Debit notes",
               {"GSTIN", "Party", "Type", "Note no.", "Date", "Against invoice", "Invoice date", "Value", "Rate %",
                "Taxable value", "IGST", "CGST", "SGST"},
               rows);

    // The assignment replaces the former rows, so no clear is needed. All four lines are shown
    // even when every amount is 0.
    rows = {{"Inter-state to registered", result.nil.inter_reg},
            {"Inter-state to unregistered", result.nil.inter_unreg},
            {"Intra-state to registered", result.nil.intra_reg},
            {"Intra-state to unregistered", result.nil.intra_unreg}};
    book.table("Nil rated", {"Supply", "Nil rated amount"}, rows);

    rows.clear();
    for (const HsnRow& h : result.hsn)
        rows.push_back({h.hsn, h.desc, h.uqc, h.qty, h.rate, h.val, h.taxable, h.igst, h.cgst, h.sgst});
    book.table("HSN summary",
               {"HSN", "Description", "UQC", "Quantity", "Rate %", "Total value", "Taxable value", "IGST", "CGST",
                "SGST"},
               rows);

    rows.clear();
    // A block without ranges adds no row here, though the JSON still lists it with empty docs.
    for (const DocBlock& b : result.documents)
        for (const DocRange& r : b.ranges) rows.push_back({b.name, r.from, r.to, r.total, r.cancelled, r.net});
    book.table("Documents", {"Nature of document", "From", "To", "Total", "Cancelled", "Net issued"}, rows);

    rows.clear();
    // Problems reach the user through this sheet only; the JSON has no place for them and is built
    // whether or not there are any.
    for (const Problem& p : result.problems) rows.push_back({p.level, p.where, p.text});
    book.table("Problems", {"Level", "Where", "Problem"}, rows);

    return book.finish();
}

}  // namespace vl::gst
