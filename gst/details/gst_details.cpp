// Tables written by remember: transporters, companies (through the company
// store); customers and consignees, like save_party_extras customers and
// suppliers, only through the party store. Read: transporters.
#include "gst/details/gst_details.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/accounts/company_store.h"
#include "core/db/db.h"
#include "core/india/gst_codes.h"
#include "core/money/money.h"
#include "core/base/text_norm.h"
#include "records/parties/party_store.h"

namespace vl::gst_fields {

using json = nlohmann::json;

namespace {

// Compares the character range directly, so the answer does not depend on the locale and bytes of
// multi-byte characters, which may be negative as char, are simply not digits.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ---- JSON ------------------------------------------------------------------

void append_u(std::string& out, unsigned v) {
    // Six characters and the terminating NUL need 7 of the 8 bytes; the mask keeps the value to
    // four hex digits, so the text cannot be cut short.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFF);
    out += buf;
}

// A JSON string with everything outside printable ASCII escaped; invalid UTF-8
// bytes become U+FFFD.
void write_string(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (b < 0x20 || b == 0x7F) append_u(out, b);
                    else out.push_back(char(b));
            }
            continue;
        }
        // 0xC0 and 0xC1 could begin nothing but overlong two-byte forms, so the two-byte range
        // starts at 0xC2. They and stray continuation bytes get length 0 and fall through to the
        // replacement character.
        int len = (b >= 0xF0 && b < 0xF8) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC2) ? 2 : 0;
        // The defaults hold unless the whole sequence proves valid: one byte is consumed and
        // replaced, then decoding resumes at the next byte. A text ending in the cut-off pair E2
        // 82 therefore gives two U+FFFD, and the loop advances on every pass.
        unsigned cp = 0xFFFD;
        size_t used = 1;
        if (len && i + size_t(len) <= s.size()) {
            // The mask strips the length bits from the lead byte, and each continuation byte then
            // adds six bits. For the rupee sign, E2 82 B9: 0x2, then 0x82, then 0x20B9.
            unsigned v = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            bool ok = true;
            for (int k = 1; k < len; ++k) {
                auto c = static_cast<unsigned char>(s[i + size_t(k)]);
                if ((c & 0xC0) != 0x80) ok = false;
                v = (v << 6) | (c & 0x3F);
            }
            // Two-byte forms need no test here because a lead of 0xC2 or more already gives at
            // least 0x80. The upper bound keeps the value within what a surrogate pair can
            // express.
            bool overlong = (len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF));
            // Surrogate values encoded directly in UTF-8 are refused, otherwise half of a pair
            // could be written as if it were a character.
            if (ok && !overlong && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                used = size_t(len);
            }
        }
        i += used;
        if (cp >= 0x10000) {
            unsigned c = cp - 0x10000;
            append_u(out, 0xD800 + (c >> 10));
            append_u(out, 0xDC00 + (c & 0x3FF));
        } else {
            append_u(out, cp);
        }
    }
    out.push_back('"');
}

// Recurses through objects and arrays so that every string and key goes through write_string.
// dump() is left for numbers, booleans and null: with its default settings it would keep non-ASCII
// text unescaped and throw on invalid UTF-8.
void write_json(std::string& out, const json& j) {
    switch (j.type()) {
        case json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, v] : j.items()) {  // std::map order: byte order = code-point order
                if (!first) out.push_back(',');
                first = false;
                write_string(out, k);
                out.push_back(':');
                write_json(out, v);
            }
            out.push_back('}');
            break;
        }
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& v : j) {
                if (!first) out.push_back(',');
                first = false;
                write_json(out, v);
            }
            out.push_back(']');
            break;
        }
        case json::value_t::string: write_string(out, j.get_ref<const std::string&>()); break;
        default: out += j.dump(); break;
    }
}

// Same layout as an object in write_json, but each value is written as a JSON string. A number
// that read_block turned into text is therefore stored as text from the next dumps on: 600001
// becomes "600001".
void write_block(std::string& out, const Block& b) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : b) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, k);
        out.push_back(':');
        write_string(out, v);
    }
    out.push_back('}');
}

// Strings lose their quotes, while other values keep their compact JSON spelling: 600001 gives the
// text 600001, and [1, 2] gives [1,2].
std::string value_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    std::string out;
    write_json(out, v);
    return out;
}

// Holds just the keys found in the stored object and adds no blanks for absent ones, which is why
// readers use GstDetails::get instead of assuming a field exists.
Block read_block(const json& root, const char* name) {
    Block b;
    auto it = root.find(name);
    if (it == root.end() || !it->is_object()) return b;
    for (const auto& [k, v] : it->items()) b[k] = value_text(v);
    return b;
}

// ---- form reading ------------------------------------------------------------

std::string field(const Form& form, const std::string& name) {
    // A field that was not submitted and one submitted blank look the same to the callers.
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

// Text that is too long is shortened without an error. Spaces are collapsed before the cut so that
// surplus blanks do not use up the limit, and the result is copied while the collapsed temporary
// is still alive.
std::string text_field(const Form& form, const std::string& name, size_t max) {
    return std::string(text::cut_chars(text::collapse_spaces(field(form, name)), max));
}

// An address on one line: its lines (a company's address is written on
// several) joined with ", ", so that none runs into the next.
std::string address_on_one_line(std::string_view address) {
    std::string out;
    size_t start = 0;
    // The test is <= so that an address ending in a line break gets a last, empty segment, which
    // is dropped; substr at exactly size() is valid. CR LF also yields an empty segment between
    // the two characters: "12 Main Road,\r\nChennai" becomes "12 Main Road, Chennai".
    while (start <= address.size()) {
        size_t end = address.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = address.size();
        std::string line = text::collapse_spaces(address.substr(start, end - start));
        while (!line.empty() && line.back() == ',') line.pop_back();
        // Trims again because removing a comma can expose the blank before it, as in "Main Road
        // ,".
        line = std::string(text::trim(line));
        if (!line.empty()) out += (out.empty() ? "" : ", ") + line;
        start = end + 1;
    }
    return out;
}

std::string gstin_field(const Form& form, const std::string& name, const std::string& label) {
    // Blanks and letter case are normalised before the check, so a GSTIN typed in groups or in
    // small letters passes and is stored in one form. An empty result is accepted: the field is
    // optional.
    std::string g = text::ascii_upper(text::remove_spaces(field(form, name)));
    if (!g.empty() && !gst_codes::gstin_format_ok(g))
        throw UserError(label + " GSTIN must be a valid 15-character GSTIN.");
    return g;
}

std::string pin_value(const std::string& raw, const std::string& label) {
    // "600 001" is stored as "600001", and a blank PIN is accepted. The label opens the error
    // sentence, so it must read well before "PIN code".
    std::string p = text::remove_spaces(raw);
    if (!p.empty() && !gst_codes::pin_ok(p)) throw UserError(label + " PIN code must be 6 digits.");
    return p;
}

std::string state_code_value(const std::string& raw, std::string_view fallback_state, const std::string& label) {
    // Keeps just the digits, so "33 - Tamil Nadu" gives "33" and "7" is padded to "07". Input
    // without a digit counts as blank, and the code is then looked up from the fallback state
    // name; that result may be empty.
    std::string digits;
    for (char c : raw)
        if (ascii_digit(c)) digits.push_back(c);
    if (digits.empty()) return state_code(fallback_state);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    if (!gst_codes::is_state_code(digits))
        throw UserError(label + " state code \"" + text::clip(text::trim(raw)) + "\" is not a GST state code.");
    return digits;
}

// Converts whatever parse_form_date accepts to YYYY-MM-DD, the form show_date reads back:
// "5/4/2024" is stored as "2024-04-05". A blank date stays blank, and the error carries the form
// field's name along with the sentence.
std::string date_field(const Form& form, const std::string& name, const std::string& label) {
    std::string raw(text::trim(field(form, name)));
    if (raw.empty()) return "";
    auto d = parse_form_date(raw);
    if (!d) throw FieldError("Enter the " + label + " as DD/MM/YYYY.", name);
    // Both date parsers keep the year within 1 to 9999, so the text is exactly ten characters and
    // fits.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d->year()), unsigned(d->month()), unsigned(d->day()));
    return buf;
}

std::string show_date(const std::string& stored) {
    if (stored.empty()) return "";
    // Reads ISO forms alone: "2024-04-05" prints as "05-04-2024", but a stored "05/04/2024" comes
    // back unchanged.
    auto d = parse_iso_date(stored);
    if (!d) return stored;  // an imported or hand-edited value still prints
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u-%02u-%04d", unsigned(d->day()), unsigned(d->month()), int(d->year()));
    return buf;
}

// Looks at the values, not at the number of keys, because parse fills in a key for each field even
// when it was left blank. Testing b.empty() would take such a block for a filled one.
bool all_empty(const Block& b) {
    for (const auto& [k, v] : b)
        if (!v.empty()) return false;
    return true;
}

std::string col_text(const Row& r, std::string_view name) {
    if (!r.has(name)) return "";
    return r[name].as_text();
}

}  // namespace

// Returns a reference into the block, or to a shared empty string, and does not insert the missing
// key. The result must not outlive the block, so do not pass a temporary.
const std::string& GstDetails::get(const Block& b, const std::string& f) {
    static const std::string empty;
    auto it = b.find(f);
    return it == b.end() ? empty : it->second;
}

// ---- dates -------------------------------------------------------------------

std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view s) {
    using namespace std::chrono;
    // Reads exactly n digits at a position, and fails on a short text or any other character. On
    // failure the output may hold a partial number, so callers must give up at once.
    auto num = [&](size_t at, size_t n, int& out) {
        if (at + n > s.size()) return false;
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (!ascii_digit(s[i])) return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y;
    if (!num(0, 4, y) || y < 1) return std::nullopt;
    size_t i = 4;
    // A hyphen after the year commits the rest of the text to hyphens, and its absence forbids
    // them. "2024-04-05" and "20240405" are read; "2024-0405" and "202404-05" are not.
    bool sep = i < s.size() && s[i] == '-';
    if (sep) ++i;
    if (i < s.size() && s[i] == 'W') {
        ++i;
        // A week without a day stands for its Monday.
        int w, d = 1;
        if (!num(i, 2, w)) return std::nullopt;
        i += 2;
        if (i < s.size()) {
            if (sep) {
                if (s[i] != '-') return std::nullopt;
                ++i;
            }
            if (!num(i, 1, d) || i + 1 != s.size()) return std::nullopt;
        }
        if (d < 1 || d > 7 || w < 1 || w > 53) return std::nullopt;
        sys_days jan1 = sys_days{year(y) / January / 1};
        unsigned wd = weekday(jan1).iso_encoding();  // Monday 1 .. Sunday 7
        // An ISO year has 53 weeks just when 1 January is a Thursday, or a Wednesday in a leap
        // year. 2020 was a leap year starting on a Wednesday, so 2020-W53 is read; 2021 started on
        // a Friday, so 2021-W53 is refused.
        if (w == 53 && !(wd == 4 || (wd == 3 && year(y).is_leap()))) return std::nullopt;
        // Week 1 is the week holding 4 January.
        sys_days jan4 = sys_days{year(y) / January / 4};
        // Steps back from 4 January to the Monday of its week, which may lie in the previous year.
        // In 2020 that day was a Saturday (6), so week 1 starts five days earlier, on 2019-12-30,
        // and 2020-W53-5 lands 368 days later on 2021-01-01.
        sys_days monday = jan4 - days(weekday(jan4).iso_encoding() - 1);
        year_month_day r{monday + days((w - 1) * 7 + (d - 1))};
        // The last days of a week year can spill over: 9999-W52-7 falls in the year 10000, which
        // the four-digit stored form cannot hold.
        if (int(r.year()) < 1 || int(r.year()) > 9999) return std::nullopt;
        return r;
    }
    int m, d;
    if (!num(i, 2, m)) return std::nullopt;
    i += 2;
    if (sep) {
        if (i >= s.size() || s[i] != '-') return std::nullopt;
        ++i;
    }
    // Both digits must end the text, so a date followed by a time or any other suffix is refused.
    if (!num(i, 2, d) || i + 2 != s.size()) return std::nullopt;
    year_month_day r{year(y), month(unsigned(m)), day(unsigned(d))};
    // The parts are only known to be digits so far; ok() rejects month 13, day 00 and 30 February.
    if (!r.ok()) return std::nullopt;
    return r;
}

std::optional<std::chrono::year_month_day> parse_form_date(std::string_view s) {
    using namespace std::chrono;
    // The two notations cannot be confused: ISO needs four leading digits, while the day-first
    // form allows at most two.
    if (auto iso = parse_iso_date(s)) return iso;
    // D/M/YYYY with one separator used twice.
    int parts[3] = {0, 0, 0};
    size_t digits[3] = {0, 0, 0};
    int part = 0;
    char sep = 0;
    for (char c : s) {
        if (ascii_digit(c)) {
            // The limit of four digits per part also keeps the running number far from int
            // overflow.
            if (++digits[part] > 4) return std::nullopt;
            parts[part] = parts[part] * 10 + (c - '0');
        } else if ((c == '/' || c == '-' || c == '.') && part < 2 && digits[part] > 0 && (!sep || c == sep)) {
            // Remembers the first separator, so "5/4-2024" fails at the hyphen. The part < 2 test
            // above keeps the index inside the arrays, and the digit test refuses an empty part
            // such as "5//2024".
            sep = c;
            ++part;
        } else {
            return std::nullopt;
        }
    }
    // The year needs all four digits: "5/4/24" is refused instead of having a century guessed for
    // it.
    if (part != 2 || digits[0] > 2 || digits[1] > 2 || digits[2] != 4 || parts[2] < 1) return std::nullopt;
    year_month_day r{year(parts[2]), month(unsigned(parts[1])), day(unsigned(parts[0]))};
    if (!r.ok()) return std::nullopt;
    return r;
}

// ---- load / dumps --------------------------------------------------------------

GstDetails load_text(std::string_view text) {
    GstDetails g;
    std::string_view t = text::trim(text);
    // A blank column is treated as an empty object and so takes the same path as a real record.
    if (t.empty()) t = "{}";
    // With exceptions switched off, malformed text yields a discarded value, which the next line
    // turns into the empty record. Readers of old bills rely on this not throwing.
    json root = json::parse(t.begin(), t.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return g;
    g.seller = read_block(root, "seller");
    g.buyer = read_block(root, "buyer");
    g.ship = read_block(root, "ship");
    g.transport = read_block(root, "transport");
    g.export_ = read_block(root, "export");
    if (auto it = root.find("place_of_supply"); it != root.end()) g.place_of_supply = value_text(*it);
    // Members this code does not know are kept as JSON text, not as plain text, so dumps can
    // restore their types. A new known member must be added to this exclusion list as well as to
    // dumps.
    for (const auto& [k, v] : root.items()) {
        if (k == "seller" || k == "buyer" || k == "ship" || k == "transport" || k == "export" ||
            k == "place_of_supply")
            continue;
        std::string raw;
        write_json(raw, v);
        g.other[k] = raw;
    }
    return g;
}

GstDetails load(const Row& row) {
    // The query behind the row may not have selected the column; this gives the same empty record
    // as a null value does.
    if (!row.has("gst_details")) return GstDetails{};
    const Value& v = row["gst_details"];
    return load_text(v.is_null() ? std::string() : v.as_text());
}

std::string dumps(const GstDetails& d) {
    // Assemble every top-level member, then write them in key order.
    std::map<std::string, std::string> members;
    // The kept members go in first, so that the known ones assigned below win if `other` holds the
    // same name. Text that does not parse is left out, since writing it raw would make the whole
    // record unreadable.
    for (const auto& [k, raw] : d.other) {
        json j = json::parse(raw, nullptr, false);
        if (j.is_discarded()) continue;
        std::string out;
        write_json(out, j);
        members[k] = out;
    }
    auto block = [](const Block& b) {
        std::string out;
        write_block(out, b);
        return out;
    };
    // All six known members are written even when blank. An empty record gives
    // {"buyer":{},"export":{},"place_of_supply":"","seller":{},"ship":{},"transport":{}}. The map
    // sorts unknown members in among them.
    members["buyer"] = block(d.buyer);
    members["export"] = block(d.export_);
    std::string pos;
    write_string(pos, d.place_of_supply);
    members["place_of_supply"] = pos;
    members["seller"] = block(d.seller);
    members["ship"] = block(d.ship);
    members["transport"] = block(d.transport);
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : members) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, k);
        out.push_back(':');
        out += v;
    }
    out.push_back('}');
    return out;
}

// ---- parse ---------------------------------------------------------------------

GstDetails parse(const Form& form, std::string_view kind, std::string_view buyer_state, std::string_view ship_state,
                 bool is_export) {
    // Each check throws at once, so the order of the statements decides which error the user sees
    // first. Nothing is returned unless every check passes.
    GstDetails g;
    // 1-5: seller
    g.seller["gstin"] = gstin_field(form, "g_seller_gstin", "Seller");
    g.seller["legal_name"] = text_field(form, "g_seller_legal_name", 100);
    // Lines are joined before the cut, so the 200 characters count the separators too.
    g.seller["address"] = std::string(text::cut_chars(address_on_one_line(field(form, "g_seller_address")), 200));
    g.seller["city"] = text_field(form, "g_seller_city", 100);
    g.seller["pin"] = pin_value(field(form, "g_seller_pin"), "Seller");
    g.seller["state"] = text_field(form, "g_seller_state", 60);
    // Needs the seller's state from the line above as its fallback; moving it up would look up an
    // empty name.
    g.seller["state_code"] = state_code_value(field(form, "g_seller_state_code"), g.seller["state"], "Seller");
    // 6: buyer
    g.buyer["legal_name"] = text_field(form, "g_buyer_legal_name", 100);
    g.buyer["pin"] = pin_value(field(form, "g_buyer_pin"), "Buyer");
    g.buyer["state_code"] = state_code_value(field(form, "g_buyer_state_code"), buyer_state, "Buyer");
    // 7: ship-to
    g.ship["legal_name"] = text_field(form, "g_ship_legal_name", 100);
    g.ship["pin"] = pin_value(field(form, "g_ship_pin"), "Ship To");
    g.ship["state_code"] = state_code_value(field(form, "g_ship_state_code"), ship_state, "Ship To");
    // 8-11: place of supply, ship-to GSTIN, export buyer code
    g.place_of_supply = text_field(form, "g_place_of_supply", 60);
    // On other kinds the key is left out altogether, and form_values then shows an empty field.
    if (kind == "sales_bill") g.ship["gstin"] = gstin_field(form, "g_ship_gstin", "Ship To");
    // Must follow the lookup of the buyer's code above: 96 fills a gap, and a code that was typed
    // or found from the state name stays.
    if (is_export && g.buyer["state_code"].empty()) g.buyer["state_code"] = "96";
    // A name passes if it has a state code. "Other Country" is let through by exact spelling, and
    // a blank place is accepted.
    if (!g.place_of_supply.empty() && state_code(g.place_of_supply).empty() && g.place_of_supply != "Other Country")
        throw UserError("Choose the place of supply from the list of states.");
    // 12-16: transport
    std::string tid = text::ascii_upper(text::remove_spaces(field(form, "g_transporter_id")));
    if (!tid.empty() && !gst_codes::transporter_id_ok(tid))
        throw UserError("Transporter ID must be 15 characters (the transporter's GSTIN or TRANSIN).");
    std::string mode = text_field(form, "g_trans_mode", 20);
    std::string vtype = text_field(form, "g_vehicle_type", 20);
    // Unknown choices for mode and vehicle type are blanked without an error, unlike the typed
    // fields around them.
    if (!gst_codes::is_trans_mode(mode)) mode.clear();
    if (!gst_codes::is_vehicle_type(vtype)) vtype.clear();
    std::string dist(text::trim(field(form, "g_distance_km")));
    if (!dist.empty()) {
        bool digits = std::all_of(dist.begin(), dist.end(), ascii_digit);
        // Leading zeros go first, so "0012" is stored as "12" and "000" as "0". The order of the
        // tests below matters: stoi is reached only with one to four digits, so it can neither
        // throw nor overflow on input like "99999" or "12a".
        size_t nz = dist.find_first_not_of('0');
        std::string plain = nz == std::string::npos ? "0" : dist.substr(nz);
        if (!digits || plain.size() > 4 || std::stoi(plain) > 4000)
            throw UserError("Distance must be a whole number of kilometres from 0 to 4000.");
        dist = plain;
    }
    std::string tname = text_field(form, "g_transporter_name", 100);
    std::string doc_date = date_field(form, "g_trans_doc_date", "transport document date");
    // Assigns the block as a whole, so all six TRANSPORT_KEYS are present even when blank.
    g.transport = {{"transporter_name", tname}, {"transporter_id", tid}, {"mode", mode},
                   {"vehicle_type", vtype},     {"distance_km", dist},   {"doc_date", doc_date}};
    // 17: export
    if (is_export) {
        std::string port = text::ascii_upper(text::remove_spaces(field(form, "g_port_code")));
        if (!port.empty() && !(port.size() == 6 && gst_codes::port_ok(port)))
            throw UserError("Port code must be the 6-character customs port code, like INMAA1 or INNSA1.");
        std::string sb = text::remove_spaces(field(form, "g_shipping_bill_no"));
        if (!sb.empty()) {
            bool ok = sb.size() <= 20 && std::all_of(sb.begin(), sb.end(), [](char c) {
                          return ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' ||
                                 c == '-';
                      });
            if (!ok) throw UserError("Shipping bill number can have up to 20 letters and digits.");
        }
        std::string country = text::ascii_upper(text::trim(field(form, "g_country_code")));
        // Checks the shape alone: two letters A-Z, with no list of countries behind it.
        if (!country.empty() &&
            !(country.size() == 2 && country[0] >= 'A' && country[0] <= 'Z' && country[1] >= 'A' && country[1] <= 'Z'))
            throw UserError("Country code must be the 2-letter code, like US, DE or AE.");
        std::string etype = text_field(form, "g_export_type", 20);
        // As with the transport mode, an unknown type is blanked and not reported.
        if (!gst_codes::is_export_type(etype)) etype.clear();
        std::string port_state = text_field(form, "g_port_state", 60);
        if (!port_state.empty() && state_code(port_state).empty())
            throw UserError("Choose the state of the port from the list.");
        std::string sb_date = date_field(form, "g_shipping_bill_date", "shipping bill date");
        std::string port_pin = pin_value(field(form, "g_port_pin"), "Port");
        g.export_ = {{"type", etype},           {"port_code", port},        {"shipping_bill_no", sb},
                     {"shipping_bill_date", sb_date}, {"country_code", country}, {"port_pin", port_pin},
                     {"port_state", port_state}};
    }
    return g;
}

std::string check_vehicle(std::string_view value) {
    std::string cleaned = gst_codes::clean_vehicle(value);
    // Input that cleans down to nothing, such as a lone "-", counts as no vehicle number. The
    // error below quotes what was typed, not the cleaned form.
    if (cleaned.empty()) return "";
    if (!gst_codes::vehicle_ok(cleaned))
        throw UserError("Vehicle number \"" + text::clip(text::trim(value)) +
                        "\" does not look right. Write it like TN01AB1234.");
    return cleaned;
}

// ---- form values -----------------------------------------------------------------

Form form_values(const Row* row, const Row& company, const Row* party, const Row* consignee, const Form* posted) {
    // Owns the text for the length of the call below, which takes a view of it. A row without
    // details passes "" and no row passes nullopt; both lead to an empty saved record.
    std::optional<std::string> text;
    if (row && row->has("gst_details") && !(*row)["gst_details"].is_null()) text = (*row)["gst_details"].as_text();
    return form_values(text ? std::optional<std::string_view>(*text)
                            : (row ? std::optional<std::string_view>("") : std::nullopt),
                       company, party, consignee, posted);
}

Form form_values(std::optional<std::string_view> saved_details, const Row& company, const Row* party,
                 const Row* consignee, const Form* posted) {
    Form out;
    // A refused form is shown exactly as typed, bad values included, with nothing filled in from
    // the saved record or the masters. Fields without the "g_" prefix are left to the caller.
    if (posted) {
        for (const auto& [k, v] : *posted)
            if (k.rfind("g_", 0) == 0) out[k] = v;
        return out;
    }
    GstDetails saved = saved_details ? load_text(*saved_details) : GstDetails{};
    // The seller is taken whole from one source: a single saved value is enough to keep the
    // company's present data out, so an old bill does not mix the two.
    if (!all_empty(saved.seller)) {
        for (const auto& [k, v] : saved.seller) out["g_seller_" + k] = v;
    } else {
        std::string legal = col_text(company, "gst_legal_name");
        if (legal.empty()) legal = col_text(company, "company_name");
        out["g_seller_gstin"] = col_text(company, "gst");
        out["g_seller_legal_name"] = legal;
        out["g_seller_address"] = address_on_one_line(col_text(company, "address"));
        out["g_seller_city"] = col_text(company, "gst_city");
        out["g_seller_pin"] = col_text(company, "gst_pin");
        out["g_seller_state"] = col_text(company, "gst_state");
        out["g_seller_state_code"] = state_code(col_text(company, "gst_state"));
    }
    // Without a separate consignee the goods go to the buyer, so the ship-to defaults come from
    // the buyer's row.
    const Row* ship_row = consignee ? consignee : party;
    for (std::string_view key : PARTY_KEYS) {
        std::string k(key);
        // Unlike the seller, these fall back field by field: a saved PIN stays while a blank legal
        // name is filled from the party's row. The keys serve both as block fields and as column
        // names.
        std::string b = GstDetails::get(saved.buyer, k);
        if (b.empty() && party) b = col_text(*party, k);
        out["g_buyer_" + k] = b;
        std::string s = GstDetails::get(saved.ship, k);
        if (s.empty() && ship_row) s = col_text(*ship_row, k);
        out["g_ship_" + k] = s;
    }
    out["g_ship_gstin"] = GstDetails::get(saved.ship, "gstin");
    out["g_place_of_supply"] = saved.place_of_supply;
    const auto& t = saved.transport;
    out["g_transporter_name"] = GstDetails::get(t, "transporter_name");
    out["g_transporter_id"] = GstDetails::get(t, "transporter_id");
    out["g_trans_mode"] = GstDetails::get(t, "mode");
    out["g_vehicle_type"] = GstDetails::get(t, "vehicle_type");
    out["g_distance_km"] = GstDetails::get(t, "distance_km");
    // Dates go out in the stored YYYY-MM-DD form, which date_field accepts when the form is
    // submitted again.
    out["g_trans_doc_date"] = GstDetails::get(t, "doc_date");
    const auto& e = saved.export_;
    out["g_export_type"] = GstDetails::get(e, "type");
    out["g_port_code"] = GstDetails::get(e, "port_code");
    out["g_shipping_bill_no"] = GstDetails::get(e, "shipping_bill_no");
    out["g_shipping_bill_date"] = GstDetails::get(e, "shipping_bill_date");
    out["g_country_code"] = GstDetails::get(e, "country_code");
    out["g_port_pin"] = GstDetails::get(e, "port_pin");
    out["g_port_state"] = GstDetails::get(e, "port_state");
    return out;
}

// ---- remember -----------------------------------------------------------------------

void remember(Db& db, const Row& company, const GstDetails& d, std::optional<int64_t> customer_id,
              std::optional<int64_t> consignee_id, std::string_view buyer_gstin) {
    int64_t company_id = company.i("id");
    // The values follow the member order of PartyExtras, as this is positional initialisation.
    auto extras_of = [](const Block& b) {
        return PartyExtras{GstDetails::get(b, "legal_name"), GstDetails::get(b, "pin"), GstDetails::get(b, "state_code")};
    };
    if (customer_id) {
        party_store::learn_extras(db, party_store::Kind::Customer, *customer_id, company_id, extras_of(d.buyer));
        // A blank GSTIN is not passed on. This step applies to the customer alone; the consignee
        // gets just the three extras.
        std::string gstin(text::trim(buyer_gstin));
        if (!gstin.empty()) party_store::fill_missing_gstin(db, *customer_id, company_id, gstin);
    }
    if (consignee_id)
        party_store::learn_extras(db, party_store::Kind::Consignee, *consignee_id, company_id, extras_of(d.ship));
    const auto& tname = GstDetails::get(d.transport, "transporter_name");
    const auto& tid = GstDetails::get(d.transport, "transporter_id");
    // An ID without a name is not remembered, since the name is what finds the transporter again.
    if (!tname.empty()) {
        std::optional<int64_t> found;
        std::string key = text::ascii_lower(tname);
        // The comparison is done here so that just A-Z are folded. With ORDER BY id, the lowest id
        // wins when several rows differ only in case, so repeated saves update the same row.
        for (const auto& r : db.query("SELECT id, name FROM transporters WHERE company_id = ? ORDER BY id", {company_id}))
            if (text::ascii_lower(r.s("name")) == key) {
                found = r.i("id");
                break;
            }
        if (found) {
            // A bill without an ID leaves the known one in place. The name keeps its stored
            // spelling, and the id comes from the company's own rows, so no other company's row is
            // touched.
            if (!tid.empty()) db.execute("UPDATE transporters SET transporter_id = ? WHERE id = ?", {tid, *found});
        } else {
            db.execute("INSERT INTO transporters (company_id, name, transporter_id) VALUES (?, ?, ?)",
                       {company_id, tname, tid});
        }
    }
    // Runs on every call, even when no customer, consignee or transporter was given.
    company_store::set_gst_seller(db, company_id,
                                  {GstDetails::get(d.seller, "legal_name"), GstDetails::get(d.seller, "pin"),
                                   GstDetails::get(d.seller, "city")});
}

// ---- print boxes ----------------------------------------------------------------------

PrintPairs transport_print(const Row& row) {
    if (!row.has("gst_details")) return {};
    // A row without an lr_no column prints an empty document number.
    return transport_print(row["gst_details"].is_null() ? std::string() : row.s("gst_details"), col_text(row, "lr_no"));
}

PrintPairs transport_print(std::string_view gst_details, std::string_view lr_no) {
    GstDetails d = load_text(gst_details);
    const auto& t = d.transport;
    // The box depends on the transport block alone: a document number in lr_no does not bring it
    // up by itself.
    if (all_empty(t)) return {};
    std::string mode_key = GstDetails::get(t, "mode");
    std::string mode;
    if (!mode_key.empty()) {
        auto label = gst_codes::trans_mode_label(mode_key);
        // A stored mode without a label prints as its raw key instead of disappearing. The ODC
        // suffix is attached to the mode, so it is not shown when the mode is blank.
        mode = label.empty() ? mode_key : std::string(label);
        if (GstDetails::get(t, "vehicle_type") == "odc") mode += " (ODC)";
    }
    return {
        {"Transporter", GstDetails::get(t, "transporter_name")},
        {"Transporter ID", GstDetails::get(t, "transporter_id")},
        {"Mode", mode},
        {"Distance (km)", GstDetails::get(t, "distance_km")},
        {"Transport Doc No.", std::string(lr_no)},
        {"Doc Date", show_date(GstDetails::get(t, "doc_date"))},
    };
}

PrintPairs export_print(const Row& row) {
    if (!row.has("gst_details")) return {};
    return export_print(row["gst_details"].is_null() ? std::string() : row.s("gst_details"));
}

PrintPairs export_print(std::string_view gst_details) {
    GstDetails d = load_text(gst_details);
    const auto& e = d.export_;
    // Country code, port PIN and port state count here although they are not printed, so a record
    // with just one of those still gives the three pairs, with blank values.
    if (all_empty(e)) return {};
    std::string no = GstDetails::get(e, "shipping_bill_no");
    std::string date = show_date(GstDetails::get(e, "shipping_bill_date"));
    // Joins both parts as in "1234567 05-04-2024"; when one is missing the other stands alone,
    // without a stray blank.
    std::string sb = no.empty() ? date : date.empty() ? no : no + " " + date;
    const auto& type = GstDetails::get(e, "type");
    // Any other type, blank included, gives an empty supply text.
    std::string supply = type == "EXPWOP"  ? "Export under LUT (without payment of IGST)"
                         : type == "EXPWP" ? "Export with payment of IGST"
                                           : "";
    return {
        {"Shipping Bill No. & Date", sb},
        {"Port Code", GstDetails::get(e, "port_code")},
        {"Supply", supply},
    };
}

// ---- transporters and party extras -------------------------------------------------------

std::vector<Transporter> transporters(Db& db, int64_t company_id) {
    std::vector<Transporter> out;
    for (const auto& r :
         db.query("SELECT name, transporter_id FROM transporters WHERE company_id = ? ORDER BY name", {company_id}))
        out.push_back({r.s("name"), r.s("transporter_id")});
    return out;
}

PartyExtras party_extras(const Form& form) {
    PartyExtras p;
    // The party form's field names have no "g_" prefix, so these reads do not overlap with those
    // of parse.
    p.legal_name = text_field(form, "legal_name", 100);
    p.pin = pin_value(field(form, "pin"), "The");
    // The posted state name is the fallback for a blank code. The temporary it is trimmed from
    // lives until the call returns, so passing a view is fine.
    p.state_code = state_code_value(field(form, "state_code"), text::trim(field(form, "state")), "The");
    return p;
}

void save_party_extras(Db& db, std::string_view table, int64_t row_id, int64_t company_id, const PartyExtras& x) {
    const auto kind = party_store::kind_of(table);
    // Consignee is a kind the store knows, but it is refused here like an unknown table name. The
    // exception is not a UserError: a wrong table is a mistake in the calling code, not in the
    // form.
    if (!kind || *kind == party_store::Kind::Consignee)
        throw std::invalid_argument("party extras belong to customers or suppliers only");
    party_store::set_extras(db, *kind, row_id, company_id, x);
}

}  // namespace vl::gst_fields
