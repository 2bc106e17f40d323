/*
 * Holds the fixed tables of the list import and small text helpers for names and GSTINs. A list
 * kind is looked up in KINDS, which picks one of three column tables, and fields_for copies that
 * table out with the party word filled in. Summary wording takes another path: report_kind_index
 * finds a position that serves both the label table and the noun table. Nothing here changes after
 * its first use, so the functions need no order of calls.
 */
#include "exchange/records/records.h"

#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"

namespace vl::exchange {

namespace {

// One column as written in the tables below; fields_for turns it into a Field, so {P} may stand in
// label and synonyms but not in key, which is copied as it is.
struct FieldDef {
    const char* key;
    const char* label;
    bool required;
    const char* synonyms;
};

// The order of rows matters in all three tables: the example rows in KINDS list their values by
// position, so a field added or moved here needs the same change there.
const FieldDef kPartyFields[] = {
    {"name", "Name", true, "party name|customer|customer name|supplier|supplier name|ledger|ledger name|company"},
    {"gstin", "GSTIN", false, "gst|gst no|gst number|gstin/uin|gstin uin|gst in"},
    {"address", "Address", false, "address line|full address|billing address"},
    {"city", "City", false, "town|place"},
    {"state", "State", false, "state name|place of supply"},
    {"country", "Country", false, ""},
    {"phone", "Phone", false, "mobile|mobile no|phone no|contact|contact no|telephone"},
    {"email", "Email", false, "e-mail|email id|mail"},
};

const FieldDef kItemFields[] = {
    {"name", "Item Name", true, "item|name|product|product name|stock item|description"},
    {"hsn", "HSN", false, "hsn code|hsn/sac|hsn sac"},
    {"unit", "Unit", false, "uom|units|base unit"},
    {"gst_rate", "GST %", false, "gst rate|tax %|tax rate"},
    {"selling_price", "Selling Price", false, "sale price|sales price|mrp|rate"},
    {"purchase_price", "Purchase Price", false, "cost|cost price|buying price"},
    {"opening_stock", "Opening Stock", false, "opening qty|opening quantity|stock|qty"},
};

// "{P}" is the party word: as it stands in labels, in lower case in synonyms.
const FieldDef kBillFields[] = {
    {"number", "Bill No", true, "bill number|invoice no|invoice number|voucher no|voucher number|inv no|ref no"},
    {"date", "Bill Date", true, "date|invoice date|voucher date|bill dt"},
    {"party", "{P}", true, "party|party name|name|ledger|{P} name"},
    {"party_gstin", "{P} GSTIN", false, "gstin|gst|gst no|party gstin"},
    {"party_state", "{P} State", false, "state|place of supply|party state"},
    {"item", "Item", true, "item name|product|product name|description|stock item|goods"},
    {"hsn", "HSN", false, "hsn code|hsn/sac|hsn sac|sac"},
    {"quantity", "Quantity", true, "qty|quantity billed|billed qty"},
    {"unit", "Unit", false, "uom|units|unit of measure"},
    {"rate", "Rate", true, "price|unit price|rate per unit"},
    {"discount_percent", "Discount %", false, "discount|disc|disc %"},
    {"gst_rate", "GST %", false, "gst rate|tax %|tax rate|igst %|gst rate %"},
    {"notes", "Notes", false, "narration|remarks"},
};

// Replaces every {P} in text: "{P} GSTIN" with "Customer" gives "Customer GSTIN". An empty word
// just removes the mark.
std::string put_word(std::string_view text, std::string_view word) {
    std::string out(text);
    // The search resumes after the inserted word, so a word that itself held {P} could not loop
    // for ever.
    for (size_t p = out.find("{P}"); p != std::string::npos; p = out.find("{P}", p + word.size()))
        out.replace(p, 3, word);
    return out;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so pointers and
// references into it stay valid.
const std::vector<ListKind>& KINDS() {
    // The example e-mail addresses live under a reserved example domain and
    // the mobile numbers are plainly dummy ones.
    static const std::vector<ListKind> kinds = {
        {"customers",
         "Customers",
         "",
         {"Sample Buyer Pvt Ltd", "33ABCDE1234F1Z5", "12 Mill Road", "Tiruppur", "Tamil Nadu", "India", "9000000001",
          "accounts@buyer.example.com"}},
        {"suppliers",
         "Suppliers",
         "",
         {"Sample Yarn Mills", "32ABCDE1234F1Z6", "4 Spinning Street", "Kochi", "Kerala", "India", "9000000002",
          "sales@mill.example.com"}},
        {"items", "Items", "", {"Cotton Yarn 40s", "5205", "Kg", "5", "260", "240", "100"}},
        {"sales",
         "Sales bills",
         "Customer",
         {"SB/2026/001", "05-04-2026", "Sample Buyer Pvt Ltd", "33ABCDE1234F1Z5", "Tamil Nadu", "Cotton Yarn 40s",
          "5205", "10", "Kg", "250", "0", "5", ""}},
        {"purchases",
         "Purchase bills",
         "Supplier",
         {"SUP-INV-778", "06-04-2026", "Sample Yarn Mills", "32ABCDE1234F1Z6", "Kerala", "Raw Cotton", "5201", "500",
          "Kg", "120", "0", "5", ""}},
    };
    return kinds;
}

const ListKind* list_kind(std::string_view kind) {
    for (const auto& k : KINDS())
        if (k.kind == kind) return &k;
    return nullptr;
}

// Builds a fresh vector on each call. For sales the synonym "{P} name" becomes "customer name",
// for purchases "supplier name".
std::vector<Field> fields_for(std::string_view kind) {
    const ListKind* k = list_kind(kind);
    // Report kinds that are not lists, such as "ledgers" or "vouchers", end here too.
    if (!k) throw std::invalid_argument("not a list kind: " + std::string(kind));
    std::vector<Field> out;
    // Generic because the three tables are arrays of different lengths; passing by reference keeps
    // the length that the loop needs.
    auto take = [&](const auto& defs) {
        std::string lower_word = text::ascii_lower(k->party_word);
        for (const auto& d : defs)
            out.push_back({d.key, put_word(d.label, k->party_word), d.required, put_word(d.synonyms, lower_word)});
    };
    // Only sales and purchases can reach the last branch, since list_kind has already refused
    // unknown names; a new list kind in KINDS would get the bill fields unless it gains a branch
    // here.
    if (kind == kCustomers || kind == kSuppliers)
        take(kPartyFields);
    else if (kind == kItems)
        take(kItemFields);
    else
        take(kBillFields);
    return out;
}

int report_kind_index(std::string_view kind) {
    for (size_t i = 0; i < REPORT_KIND_COUNT; ++i)
        if (REPORT_KINDS[i].kind == kind) return int(i);
    return -1;
}

// An unknown kind is not refused: its own name is used as the label.
std::string short_name(std::string_view kind) {
    int i = report_kind_index(kind);
    std::string_view label = i < 0 ? kind : REPORT_KINDS[i].label;
    // Without " (" the cut is npos, and substr then keeps the whole label.
    auto cut = label.find(" (");
    return text::ascii_lower(label.substr(0, cut));
}

std::string counted(std::string_view kind, int64_t n) {
    const int i = report_kind_index(kind);
    // Only exactly 1 takes the singular, so zero gives "0 customers". An unknown kind stands as
    // its own noun for any number.
    const std::string_view noun = i < 0 ? kind : n == 1 ? SUMMARY_NOUNS[i].one : SUMMARY_NOUNS[i].many;
    return std::to_string(n) + " " + std::string(noun);
}

// Tests the text as given; lower case or blanks fail, so typed input goes through tidy_gstin
// first.
bool gstin_ok(std::string_view s) { return gst_codes::gstin_format_ok(s); }

// "GST %" gives "gst%" and "GST" gives "gst", which keeps a rate column apart from a GSTIN one.
// Text with no kept character gives an empty key.
std::string norm_name(std::string_view t) {
    std::string folded = text::casefold(t);
    std::string out;
    out.reserve(folded.size());
    // Bytes of non-ASCII UTF-8 characters fall outside these ranges, so such characters drop out
    // whole.
    for (char c : folded)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%') out += c;
    return out;
}

// Changes "33abcde 1234f1z5" to "33ABCDE1234F1Z5" without checking its form.
std::string tidy_gstin(std::string_view value) { return text::ascii_upper(text::remove_spaces(value)); }

}  // namespace vl::exchange
