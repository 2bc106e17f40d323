// Tables written: gstr2b_imports, gstr2b_docs.
#include "gst/returns/gstr2b/gstr2b.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/user_error.h"
#include "core/money/money.h"
#include "records/base/stored.h"
#include "gst/periods/periods.h"

namespace vl::gst {

namespace {

using nlohmann::json;

// Shown to the user through UserError. The first is for text that does not parse, the second for
// JSON of the wrong shape, the last two for a file that lacks usable content.
const char* const kNotJson = "This is not a JSON file.";
const char* const kNotGstr2b = "This does not look like a GSTR-2B file.";
const char* const kNoDocdata = "No invoice details (docdata) found. Download GSTR-2B as JSON from the GST portal.";
const char* const kNoInvoices = "The file has no supplier invoices.";

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 characters stay as they
// are.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Text of a value that should be text; a number is written as the file has it.
std::string text_of(const json& o, const char* key) {
    // A missing key and a null both give an empty text, so callers cannot tell them apart.
    // Integers are written through dump, so an invoice number given as 12345 becomes "12345"; a
    // boolean, array or object rejects the whole file.
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
    if (it->is_number_float()) return shortest_text(it->get<double>());
    throw UserError(kNotGstr2b);
}

// An amount: absent or null is 0; anything but a number is a file of the wrong kind.
Decimal amount_of(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return Decimal();
    // An amount given as quoted text is rejected too, not converted.
    if (!it->is_number() || it->is_boolean()) throw UserError(kNotGstr2b);
    double d = it->get<double>();
    if (!std::isfinite(d)) throw UserError(kNotGstr2b);
    return Decimal::from_double(d);
}

// An empty text is not digits, so a true result means std::stoi has something to read.
bool digits(std::string_view s) {
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !s.empty();
}

// Checks the calendar and not just the ranges: 29-02-2024 passes, while 31-02-2024 gives an empty
// text.
std::string iso_if_real(int y, int m, int d) {
    std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
    if (!ymd.ok()) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// DD-MM-YYYY, then DD/MM/YYYY, then YYYY-MM-DD; empty when none fits.
std::string read_date(std::string_view s) {
    // The fixed length makes every index and slice below valid, and the digit checks before each
    // std::stoi keep it from throwing.
    if (s.size() != 10) return "";
    auto part = [&](size_t at, size_t n) { return s.substr(at, n); };
    // Day comes first with either separator, so 05/03/2024 is read as 2024-03-05. Mixed separators
    // do not fit.
    for (char sep : {'-', '/'}) {
        if (s[2] == sep && s[5] == sep && digits(part(0, 2)) && digits(part(3, 2)) && digits(part(6, 4)))
            return iso_if_real(std::stoi(std::string(part(6, 4))), std::stoi(std::string(part(3, 2))),
                               std::stoi(std::string(part(0, 2))));
    }
    if (s[4] == '-' && s[7] == '-' && digits(part(0, 4)) && digits(part(5, 2)) && digits(part(8, 2)))
        return iso_if_real(std::stoi(std::string(part(0, 4))), std::stoi(std::string(part(5, 2))),
                           std::stoi(std::string(part(8, 2))));
    return "";
}

Gstr2bDoc read_doc(const json& d, const char* kind, const std::string& ctin, const std::string& trade_name) {
    if (!d.is_object()) throw UserError(kNotGstr2b);
    Gstr2bDoc doc;
    doc.kind = kind;
    doc.ctin = ctin;
    doc.trade_name = trade_name;
    // A note takes its number from ntnum and falls back to inum when that is absent or null. The
    // contains test must come first, because operator[] on a const object requires the key to
    // exist.
    doc.inum = std::string(kind) == "CDNR" && d.contains("ntnum") && !d["ntnum"].is_null() ? text_of(d, "ntnum")
                                                                                            : text_of(d, "inum");
    doc.idate = read_date(text_of(d, "dt"));
    doc.value = amount_of(d, "val");
    auto items = d.find("items");
    // Item amounts win over those on the document: two items with txval 100 and 50 give 150
    // whatever the document's own txval says. The document's amounts are used only when items is
    // missing, empty or not an array.
    if (items != d.end() && items->is_array() && !items->empty()) {
        for (const json& it : *items) {
            if (!it.is_object()) throw UserError(kNotGstr2b);
            doc.txval += amount_of(it, "txval");
            doc.igst += amount_of(it, "igst");
            doc.cgst += amount_of(it, "cgst");
            doc.sgst += amount_of(it, "sgst");
            doc.cess += amount_of(it, "cess");
        }
    } else {
        doc.txval = amount_of(d, "txval");
        doc.igst = amount_of(d, "igst");
        doc.cgst = amount_of(d, "cgst");
        doc.sgst = amount_of(d, "sgst");
        doc.cess = amount_of(d, "cess");
    }
    std::string itc = upper(text_of(d, "itcavl"));
    // A missing flag counts as available. Other values are kept in upper case, and match_gstr2b
    // reacts only to N.
    doc.itc = itc.empty() ? "Y" : itc;
    // typ is preferred over ntty. D and DR mean debit and everything else becomes C, for invoices
    // as well, so read note_type together with kind.
    std::string type = upper(d.contains("typ") && !d["typ"].is_null() ? text_of(d, "typ") : text_of(d, "ntty"));
    doc.note_type = type == "D" || type == "DR" ? "D" : "C";
    return doc;
}

// Every document of one section (b2b or cdnr), suppliers in file order.
void read_section(const json& docdata, const char* section, const char* list_key, const char* kind,
                  std::vector<Gstr2bDoc>& out) {
    // A section that is absent or null is simply empty, but one of another type rejects the file.
    // Documents are appended, so earlier sections stay in out.
    auto it = docdata.find(section);
    if (it == docdata.end() || it->is_null()) return;
    if (!it->is_array()) throw UserError(kNotGstr2b);
    for (const json& supplier : *it) {
        if (!supplier.is_object()) throw UserError(kNotGstr2b);
        // Put in upper case once for all the supplier's documents, because matching compares it
        // exactly with the GSTIN on the bill.
        const std::string ctin = upper(text_of(supplier, "ctin"));
        const std::string trade = text_of(supplier, "trdnm");
        auto docs = supplier.find(list_key);
        if (docs == supplier.end() || docs->is_null()) continue;
        if (!docs->is_array()) throw UserError(kNotGstr2b);
        for (const json& d : *docs) out.push_back(read_doc(d, kind, ctin, trade));
    }
}

// The limit n counts bytes. If the byte at the limit continues a character, the cut moves back to
// that character's start: "aé" is 3 bytes, and a limit of 2 gives "a".
std::string cut(std::string_view s, size_t n) {
    if (s.size() <= n) return std::string(s);
    // Never cut inside a UTF-8 sequence.
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

// Local time without a zone. The fixed-width form sorts correctly as text, which list_imports
// relies on.
std::string local_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// Half-even rounding to two decimals: 0.125 becomes 0.12 and 0.135 becomes 0.14.
Decimal r2(const Decimal& d) { return d.round(2, Rounding::half_even); }

// The fields are filled by position, so this order must follow the struct. Both queries that use
// it select these five columns.
Gstr2bImport import_of(const Row& r) {
    return {r.i("id"), r.s("period"), r.s("filename"), r.s("imported_at"), r.i("doc_count")};
}

}  // namespace

// Reads the file into memory only; storing is a separate call to store_gstr2b. Checks run from the
// outside in, so the user gets the message for the first level that does not fit.
Gstr2bFile parse_gstr2b(std::string_view raw) {
    if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    // With exceptions turned off, a syntax error gives a discarded value, which is reported as not
    // being JSON.
    json top = json::parse(raw, nullptr, false);
    if (top.is_discarded()) throw UserError(kNotJson);
    // The content may sit under data or at the top level. body and docdata point into top and are
    // valid only while it lives.
    const json* body = &top;
    if (top.is_object() && top.contains("data") && top["data"].is_object()) body = &top["data"];
    if (!body->is_object()) throw UserError(kNotGstr2b);

    const json* docdata = nullptr;
    if (auto it = body->find("docdata"); it != body->end())
        docdata = &*it;
    else if (auto it2 = body->find("docData"); it2 != body->end())
        docdata = &*it2;
    // An empty docdata object counts as missing, so it gives the advice on which file to download.
    if (!docdata || !docdata->is_object() || docdata->empty()) throw UserError(kNoDocdata);

    Gstr2bFile f;
    // "042024" becomes "2024-04". A missing or impossible period, such as month 13, leaves the
    // field empty and does not reject the file.
    if (auto it = body->find("rtnprd"); it != body->end() && it->is_string()) {
        std::string p = it->get<std::string>();
        if (p.size() == 6 && digits(p)) {
            int m = std::stoi(p.substr(0, 2));
            if (m >= 1 && m <= 12 && std::stoi(p.substr(2)) >= 1) f.period = p.substr(2) + "-" + p.substr(0, 2);
        }
    }
    if (auto it = body->find("gstin"); it != body->end() && it->is_string()) f.gstin = upper(it->get<std::string>());
    // Invoices are read before notes, and this order carries through storing to import_docs, which
    // sorts by id.
    read_section(*docdata, "b2b", "inv", "B2B", f.docs);
    read_section(*docdata, "cdnr", "nt", "CDNR", f.docs);
    if (f.docs.empty()) throw UserError(kNoInvoices);
    return f;
}

// Makes differently typed invoice numbers comparable: letters go to upper case, other signs are
// dropped, and each run of digits loses its leading zeros. "inv/007-0A" becomes "INV70A".
std::string norm_number(std::string_view number) {
    std::string out;
    size_t i = 0;
    while (i < number.size()) {
        char c = number[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') {
            out += c;
            ++i;
        } else if (c >= '0' && c <= '9') {
            size_t j = i;
            while (j < number.size() && number[j] >= '0' && number[j] <= '9') ++j;
            std::string_view run = number.substr(i, j - i);
            size_t nz = run.find_first_not_of('0');
            // A run made only of zeros keeps a single 0, so it does not vanish from the number.
            out += nz == std::string_view::npos ? std::string("0") : std::string(run.substr(nz));
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

// Keeps one import per company and period: a new file replaces the earlier one with all its
// documents. Returns the id of the new import.
int64_t store_gstr2b(Db& db, int64_t company_id, std::string_view period, std::string_view filename,
                     const std::vector<Gstr2bDoc>& docs) {
    const std::string p(period);
    // The documents go first because they are found through their import row; with the imports
    // deleted first, the subquery would find nothing and leave them behind.
    db.execute("DELETE FROM gstr2b_docs WHERE import_id IN (SELECT id FROM gstr2b_imports WHERE company_id = ? "
               "AND period = ?)",
               {company_id, p});
    db.execute("DELETE FROM gstr2b_imports WHERE company_id = ? AND period = ?", {company_id, p});
    db.execute("INSERT INTO gstr2b_imports (company_id, period, filename, imported_at, doc_count) "
               "VALUES (?, ?, ?, ?, ?)",
               {company_id, p, cut(filename, 200), local_now(), int64_t(docs.size())});
    // Must be read before the loop, as each document inserted there would change the last id.
    const int64_t id = db.last_insert_id();
    for (const Gstr2bDoc& d : docs) {
        db.execute("INSERT INTO gstr2b_docs (import_id, kind, ctin, trade_name, inum, idate, value, txval, igst, "
                   "cgst, sgst, cess, itc, note_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {id, d.kind, d.ctin, cut(d.trade_name, 200), cut(d.inum, 60), d.idate, d.value.to_double(),
                    d.txval.to_double(), d.igst.to_double(), d.cgst.to_double(), d.sgst.to_double(),
                    d.cess.to_double(), d.itc, d.note_type});
    }
    return id;
}

std::vector<Gstr2bImport> list_imports(Db& db, int64_t company_id) {
    // Newest period first, by text order; imports of the same period go by time, then by id when
    // the times are equal.
    std::vector<Gstr2bImport> out;
    for (const Row& r : db.query("SELECT id, period, filename, imported_at, doc_count FROM gstr2b_imports "
                                 "WHERE company_id = ? ORDER BY period DESC, imported_at DESC, id DESC",
                                 {company_id}))
        out.push_back(import_of(r));
    return out;
}

// The company is part of the condition, so an import of another company gives nullopt, just like
// an id that does not exist.
std::optional<Gstr2bImport> find_import(Db& db, int64_t company_id, int64_t import_id) {
    auto rows = db.query("SELECT id, period, filename, imported_at, doc_count FROM gstr2b_imports "
                         "WHERE id = ? AND company_id = ?",
                         {import_id, company_id});
    if (rows.empty()) return std::nullopt;
    return import_of(rows.front());
}

// Takes no company id, so the caller must have confirmed through find_import that the import
// belongs to the company.
std::vector<Gstr2bDoc> import_docs(Db& db, int64_t import_id) {
    std::vector<Gstr2bDoc> out;
    for (const Row& r : db.query("SELECT kind, ctin, trade_name, inum, idate, value, txval, igst, cgst, sgst, cess, "
                                 "itc, note_type FROM gstr2b_docs WHERE import_id = ? ORDER BY id",
                                 {import_id})) {
        Gstr2bDoc d;
        d.kind = r.s("kind");
        d.ctin = r.s("ctin");
        d.trade_name = r.s("trade_name");
        d.inum = r.s("inum");
        d.idate = r.s("idate");
        d.value = stored::amount(r["value"]);
        d.txval = stored::amount(r["txval"]);
        d.igst = stored::amount(r["igst"]);
        d.cgst = stored::amount(r["cgst"]);
        d.sgst = stored::amount(r["sgst"]);
        d.cess = stored::amount(r["cess"]);
        d.itc = r.s("itc");
        d.note_type = r.s("note_type");
        out.push_back(std::move(d));
    }
    return out;
}

bool remove_import(Db& db, int64_t company_id, int64_t import_id) {
    // This check must come first: the delete of the documents goes by import id alone and does not
    // test the company. On false nothing has been deleted.
    if (!find_import(db, company_id, import_id)) return false;
    db.execute("DELETE FROM gstr2b_docs WHERE import_id = ?", {import_id});
    db.execute("DELETE FROM gstr2b_imports WHERE id = ? AND company_id = ?", {import_id, company_id});
    return true;
}

// Pairs each B2B document with a purchase bill, by supplier and number first and by amounts
// second, then compares the pair. Documents end up as matched, mismatched or missing in the books;
// bills of the period that no document claimed go to missing_2b.
Gstr2bMatch match_gstr2b(Db& db, int64_t company_id, std::string_view period, const std::vector<Gstr2bDoc>& docs) {
    using namespace std::chrono;
    const PeriodBounds b = period_bounds(period);
    const std::string start = iso(b.start), end = iso(b.end);
    // Bills are loaded from 366 days before the period, because a supplier may report an invoice
    // later than it was booked. For a period starting 2024-04-01 the search begins at 2023-04-01.
    const std::string from = iso(year_month_day{sys_days{b.start} - days{366}});
    const InwardSupplies books = inward(db, company_id, from, end);

    // Maps supplier GSTIN and normalised number to positions in books.bills, in book order.
    // Several bills can share a key, hence the list; bills without a GSTIN are not indexed.
    std::map<std::pair<std::string, std::string>, std::vector<size_t>> index;
    for (size_t i = 0; i < books.bills.size(); ++i)
        if (!books.bills[i].gstin.empty())
            index[{books.bills[i].gstin, norm_number(books.bills[i].number)}].push_back(i);
    // Runs parallel to books.bills and marks the bills already paired, so that two documents do
    // not share one while another is free.
    std::vector<bool> taken(books.bills.size(), false);

    Gstr2bMatch m;
    for (const Gstr2bDoc& doc : docs) {
        // Notes are left out of the comparison and appear in none of the result lists.
        if (doc.kind != "B2B") continue;
        std::optional<size_t> found;
        bool by_amounts = false;
        if (auto it = index.find({doc.ctin, norm_number(doc.inum)}); it != index.end()) {
            for (size_t i : it->second)
                if (!taken[i]) {
                    found = i;
                    break;
                }
            // When every bill with this number is taken, the first is used again, so a document
            // repeated in the file is compared with that bill and not reported as missing from the
            // books.
            if (!found) found = it->second.front();
        } else {
            // Reached only when the supplier has no bill with this number. The first free bill
            // whose taxable value and total tax both lie within TOLERANCE is taken. Only the sum
            // of the taxes counts here; the separate heads are compared afterwards.
            const Decimal doc_tax = doc.igst + doc.cgst + doc.sgst;
            for (size_t i = 0; i < books.bills.size(); ++i) {
                const InwardBill& bk = books.bills[i];
                if (taken[i] || bk.gstin != doc.ctin) continue;
                if ((bk.taxable - doc.txval).abs() <= TOLERANCE &&
                    (bk.igst + bk.cgst + bk.sgst - doc_tax).abs() <= TOLERANCE) {
                    found = i;
                    by_amounts = true;
                    break;
                }
            }
        }
        if (!found) {
            m.missing_books.push_back(doc);
            continue;
        }
        taken[*found] = true;
        Gstr2bRow row;
        row.doc = doc;
        row.book = books.bills[*found];
        // Books minus 2B: 1000 in the books against 900 in the file gives 100, so a positive
        // figure means the books are higher.
        row.diffs = {r2(row.book.taxable - doc.txval), r2(row.book.igst - doc.igst), r2(row.book.cgst - doc.cgst),
                     r2(row.book.sgst - doc.sgst)};
        if (by_amounts) row.reasons.push_back("Invoice number differs");
        const std::pair<const char*, Decimal> heads[] = {{"Taxable value", row.diffs.taxable},
                                                         {"IGST", row.diffs.igst},
                                                         {"CGST", row.diffs.cgst},
                                                         {"SGST", row.diffs.sgst}};
        // The tolerance is applied to the rounded differences, each head on its own. Cess is not
        // compared.
        for (const auto& [name, diff] : heads)
            if (diff.abs() > TOLERANCE) row.reasons.push_back(std::string(name) + " differs by " + money(diff.to_string()));
        // A date that could not be read was stored as an empty text, and an empty date on either
        // side gives no reason.
        if (!row.book.date.empty() && !doc.idate.empty() && row.book.date != doc.idate)
            row.reasons.push_back("Date differs (books " + row.book.date + ", 2B " + doc.idate + ")");
        // One reason is enough for the mismatched list, so a pair with equal figures lands there
        // as well when the supplier marks ITC as N.
        if (doc.itc == "N") row.reasons.push_back("Supplier shows ITC as not available");
        (row.reasons.empty() ? m.matched : m.mismatched).push_back(std::move(row));
    }
    // Must follow the loop above, once taken is final. ISO dates compare correctly as text, which
    // keeps the earlier bills loaded only for matching out of this list.
    for (size_t i = 0; i < books.bills.size(); ++i) {
        const InwardBill& bk = books.bills[i];
        if (taken[i] || bk.gstin.empty() || bk.date < start || bk.date > end) continue;
        // A bill with no IGST, CGST or SGST is not reported as missing; a cess amount alone does
        // not bring it in.
        if (bk.igst.is_zero() && bk.cgst.is_zero() && bk.sgst.is_zero()) continue;
        m.missing_2b.push_back(bk);
    }
    return m;
}

}  // namespace vl::gst
