/*
 * Plays the GST portal's returns side: OTP login and sessions, saving, submitting and filing
 * GSTR-1, GSTR-3B and GSTR-9, the GSTR-2B download, ledgers and challans. Public operations go
 * through with_portal, which opens the portal file, hands the company's own JSON object to a
 * lambda and writes it back only if the lambda returns normally, so a refusal changes nothing on
 * disk. A return moves from SAVED to SUBMITTED to FILED and is kept under its kind and period.
 * Filing a GSTR-3B pays from the cash ledger that challans fill, with set_off working out how much
 * credit and cash it takes.
 */
#include "gst/portal/mock_returns.h"

#include <openssl/sha.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/web/util.h"
#include "gst/documents/portal_time.h"
#include "gst/portal/portal_file.h"

namespace vl::gst::mock_returns {

// The portal keeps what it was sent in the order it was sent.
using json = nlohmann::ordered_json;
namespace chr = std::chrono;

namespace {

constexpr std::string_view kArnLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";

// ---- time -------------------------------------------------------------------

struct Parts {
    int y, m, d, hh, mm, ss;
};
// Splits a time into its date and the time since midnight. Rounding down to whole days, not
// towards zero, keeps the time of day non-negative for dates before 1970 too.
Parts parts_of(LocalTime t) {
    auto day = chr::floor<chr::days>(t);
    chr::year_month_day ymd{day};
    chr::hh_mm_ss hms{t - day};
    return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(hms.hours().count()),
            int(hms.minutes().count()), int(hms.seconds().count())};
}
// Picks the layout by name. Any name other than the three tested gives the date alone as
// DD/MM/YYYY, which is how "dmy" works, so a mistyped name loses the time without an error.
std::string fmt(const char* f, LocalTime t) {
    Parts p = parts_of(t);
    // The longest layout with a four-digit year takes 19 characters and the closing zero, well
    // inside this buffer.
    char buf[40];
    std::string_view sv(f);
    if (sv == "iso")
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.y, p.m, p.d, p.hh, p.mm, p.ss);
    else if (sv == "stored")
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.y, p.m, p.d, p.hh, p.mm, p.ss);
    else if (sv == "dmyhms")
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", p.d, p.m, p.y, p.hh, p.mm, p.ss);
    else
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", p.d, p.m, p.y);
    return buf;
}
// Times that are read back later (session, OTP and EVC times) must be written with this form,
// because read_iso parses it. The DD/MM/YYYY forms are only handed out as text.
std::string iso(LocalTime t) { return fmt("iso", t); }
std::string dmy(LocalTime t) { return fmt("dmy", t); }
std::string dmyhms(LocalTime t) { return fmt("dmyhms", t); }

// An ISO local time YYYY-MM-DDTHH:MM:SS; none for anything else.
std::optional<LocalTime> read_iso(const json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string s = v.get<std::string>();
    // read_stored is given the form with a space between date and time, so the T at position 10 is
    // swapped first.
    if (s.size() == 19 && s[10] == 'T') s[10] = ' ';
    return read_stored(s);
}

// ---- numbers ------------------------------------------------------------------

Decimal dec(const json& v) {
    if (v.is_number_integer()) return Decimal(static_cast<long long>(v.get<int64_t>()));
    if (v.is_number()) {
        double d = v.get<double>();
        return std::isfinite(d) ? Decimal::from_double(d) : Decimal();
    }
    if (v.is_string())
        if (auto d = Decimal::parse(v.get<std::string>())) return *d;
    return Decimal();
}
// A missing member, or a parent that is not an object, reads as zero. This lets set_off and the
// summaries take returns with whole sections left out.
Decimal member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return Decimal();
    auto it = obj.find(std::string(key));
    return it == obj.end() ? Decimal() : dec(*it);
}
// Half-even rounding sends an exact tie to the even digit: 0.125 becomes 0.12 and 0.135 becomes
// 0.14.
Decimal r2(const Decimal& d) { return d.round(2, Rounding::half_even); }
// Stored amounts are plain JSON numbers with 2 places; a rounded -0 is 0.
json num2(const Decimal& d) {
    Decimal r = r2(d);
    if (r.is_zero()) return 0.0;
    return r.to_double();
}
std::string shown(const Decimal& d) { return money(r2(d).to_double()); }

// A ledger has one object for each head, and in it one amount for each part. The zeros are written
// as 0.0 so that they are stored as decimals like the amounts num2 gives.
json blank_ledger() {
    json l = json::object();
    for (auto h : HEADS) {
        json p = json::object();
        for (auto part : PARTS) p[std::string(part)] = 0.0;
        l[std::string(h)] = p;
    }
    return l;
}

// ---- random -----------------------------------------------------------------

uint64_t random_below(uint64_t n) {
    // random_hex draws from the secure source; 8 bytes leave no visible bias for these ranges.
    uint64_t v = std::stoull(web::random_hex(8), nullptr, 16);
    return v % n;
}
std::string random_digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + random_below(10));
    return s;
}

// Gives 40 lower- or upper-case hex digits as web::to_hex writes them. The digest is wrapped with
// its explicit length because it may contain zero bytes.
std::string sha1_hex(const std::string& text) {
    unsigned char out[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
    return web::to_hex(std::string(reinterpret_cast<char*>(out), sizeof out));
}

std::string trimmed(std::string_view s) { return web::trim(s); }

// Ends the operation by throwing. Inside with_portal this also drops every change made so far. The
// code comes first here but second in GspError.
[[noreturn]] void refuse(const std::string& code, const std::string& message) { throw GspError(message, code); }

bool is_kind(std::string_view kind) { return kind == "GSTR1" || kind == "GSTR3B" || kind == "GSTR9"; }

// ---- GSTR-3B figures ----------------------------------------------------------

struct Heads {
    std::map<std::string, Decimal> v;
    Decimal& operator[](std::string_view h) { return v[std::string(h)]; }
    Decimal sum() const {
        Decimal s;
        for (auto& [k, d] : v) s += d;
        return s;
    }
};

// The outcome of set_off by head: tax due, credit claimed, credit used and what is left to pay in
// cash. In `used` the head is the one the credit came from, not the one it paid.
struct SetOff {
    Heads liability, claimed, used, cash;
};

// Works out how credit pays the tax of a GSTR-3B. With tax of IGST 100, CGST 50, SGST 50 and
// credit of 120, 40, 40, IGST credit pays 100 of IGST and 20 of CGST; CGST credit pays the other
// 30 and keeps 10; SGST credit pays 40, so cash is 10 for SGST. The summary, cash_to_pay and
// file_return share it, so they agree on the cash needed.
SetOff set_off(const json& payload) {
    SetOff s;
    // Stands in for absent sections. It must live as long as the references below, which may point
    // to it.
    const json empty = json::object();
    const json& sup = payload.is_object() && payload.contains("sup_details") ? payload["sup_details"] : empty;
    const json& itc = payload.is_object() && payload.contains("itc_elg") ? payload["itc_elg"] : empty;
    auto sub = [&](const json& o, const char* k) -> const json& {
        return o.is_object() && o.contains(k) ? o[k] : empty;
    };
    const json& det = sub(sup, "osup_det");
    const json& zero = sub(sup, "osup_zero");
    const json& net = sub(itc, "itc_net");
    // Zero-rated supplies add to IGST only; the other heads come from the ordinary outward
    // supplies alone.
    s.liability["igst"] = member(det, "iamt") + member(zero, "iamt");
    s.liability["cgst"] = member(det, "camt");
    s.liability["sgst"] = member(det, "samt");
    s.liability["cess"] = member(det, "csamt");
    s.claimed["igst"] = member(net, "iamt");
    s.claimed["cgst"] = member(net, "camt");
    s.claimed["sgst"] = member(net, "samt");
    s.claimed["cess"] = member(net, "csamt");

    // A working copy, so that the liability reported to callers stays the full tax before any
    // credit.
    Heads left = s.liability;
    // Spends one credit on the listed heads in their order, lowering both the credit left and the
    // tax left. A negative or used-up credit, or a head with nothing due, gives a take of zero or
    // less and is skipped, so amounts never move backwards.
    auto use = [&](std::string_view credit, std::initializer_list<std::string_view> against, Decimal& avail) {
        for (auto h : against) {
            Decimal take = std::min(avail, left[h]);
            if (take.sign() <= 0) continue;
            avail -= take;
            left[h] -= take;
            s.used[credit] += take;
        }
    };
    for (auto h : HEADS) s.used[h] = Decimal();
    Decimal ig = s.claimed["igst"], cg = s.claimed["cgst"], sg = s.claimed["sgst"], cs = s.claimed["cess"];
    // The order decides the result. IGST credit goes first because it can pay three heads; CGST
    // and SGST credit then pay their own head before IGST and never each other, and cess credit
    // pays only cess.
    use("igst", {"igst", "cgst", "sgst"}, ig);
    use("cgst", {"cgst", "igst"}, cg);
    use("sgst", {"sgst", "igst"}, sg);
    use("cess", {"cess"}, cs);
    for (auto h : HEADS) {
        Decimal l = left[h];
        // A negative liability needs no cash and does not become a refund. Rounding comes only
        // here, after all the credit is spent, so rounding errors do not build up between steps.
        s.cash[h] = r2(l.sign() < 0 ? Decimal() : l);
        s.used[h] = r2(s.used[h]);
    }
    return s;
}

// Writes the heads in HEADS order, separated by slashes. Without `four` it stops at cess, so cess
// has to stay the last head in HEADS.
std::string joined(Heads& h, bool four) {
    std::string out;
    int n = 0;
    for (auto head : HEADS) {
        if (!four && head == "cess") break;
        if (n++) out += " / ";
        out += shown(h[head]);
    }
    return out;
}

// ---- the state ----------------------------------------------------------------

// The GSTIN's object of the returns side, created with its members on first use.
json& portal_of(json& whole, const std::string& gstin) {
    if (!whole.is_object()) whole = json::object();
    if (!whole.contains("portal") || !whole["portal"].is_object()) whole["portal"] = json::object();
    json& p = whole["portal"][gstin];
    if (!p.is_object()) p = json::object();
    // A member of the wrong type is replaced as well as a missing one, so the operations can index
    // these members without checking them again.
    for (const char* k : {"sessions", "otp", "returns"})
        if (!p.contains(k) || !p[k].is_object()) p[k] = json::object();
    if (!p.contains("entries") || !p["entries"].is_object()) p["entries"] = json::object();
    for (const char* k : {"cash", "credit", "liability"})
        if (!p["entries"].contains(k) || !p["entries"][k].is_array()) p["entries"][k] = json::array();
    if (!p.contains("challans") || !p["challans"].is_array()) p["challans"] = json::array();
    // Only the ledger as a whole is checked. A head or part missing inside it is not filled in
    // here, but member() reads it as zero.
    for (const char* k : {"cash", "credit"})
        if (!p.contains(k) || !p[k].is_object()) p[k] = blank_ledger();
    // An ordered_json object keeps its members in a vector, so a reference into it holds only
    // until another member is added to the same object. This one stays good as long as no other
    // GSTIN is added to the returns side.
    return p;
}

// Every operation that needs a login calls this before it touches the return. Success moves the
// idle limit forward by stamping `last`. That stamp is saved only if the rest of the operation
// succeeds, so a refused call does not lengthen the session.
void check_session(json& portal, const std::string& token) {
    json& sessions = portal["sessions"];
    if (token.empty() || !sessions.contains(token))
        refuse("SESSION", "Your portal session is not active. Connect to the portal again.");
    json& s = sessions[token];
    LocalTime t = now();
    auto last = read_iso(s.value("last", json()));
    auto created = read_iso(s.value("created", json()));
    // A session exactly at either limit still passes; one second more ends it. A time that is
    // missing or unreadable counts as ended.
    if (!last || !created || (t - *last) > chr::seconds(IDLE_SECONDS) ||
        (t - *created) > chr::seconds(MAX_AGE_SECONDS))
        refuse("SESSION",
               "Your portal session ended (no activity for 30 minutes, or 6 hours passed). Connect again.");
    s["last"] = iso(t);
}

// The period is used as the caller wrote it, not in its MMYYYY form, giving for example
// "GSTR1|2026-04".
std::string return_key(const std::string& kind, const std::string& period) { return kind + "|" + period; }

// Refuses an unknown kind or a malformed period. period_parts is called only for its refusal here.
// The kind must be tested first, because period_parts treats anything but GSTR9 as monthly or
// quarterly.
void check_kind(const std::string& kind, const std::string& period) {
    if (!is_kind(kind)) refuse("T001", "Unknown return.");
    period_parts(kind, period);
}

// The return's record, or null when nothing is saved.
json* record_of(json& portal, const std::string& kind, const std::string& period) {
    // The pointer goes into the portal object, so changes made through it are saved with it.
    // Adding another return to `returns` may move the records and leave the pointer dangling.
    json& r = portal["returns"];
    auto key = return_key(kind, period);
    if (!r.contains(key) || !r[key].is_object()) return nullptr;
    return &r[key];
}

// Takes null, so callers may ask for the status before testing the record. Any status other than
// NOT_STARTED therefore also proves that the record is there.
std::string status_of(const json* rec) { return rec ? rec->value("status", std::string("NOT_STARTED")) : "NOT_STARTED"; }

// ---- validation of saved data --------------------------------------------------

void validate(const std::string& kind, const std::string& period, const json& data, const std::string& gstin) {
    std::string expected = period_parts(kind, period);
    std::string theirs;
    if (data.contains("gstin") && data["gstin"].is_string()) theirs = data["gstin"].get<std::string>();
    // Only the GSTIN in the data is raised to upper case; the one from the settings is compared as
    // it stands.
    for (auto& c : theirs) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (theirs != gstin) refuse("T010", "The GSTIN in the return is not the GSTIN you are logged in with.");
    // Gives a member as text for comparing and for the message. A missing one becomes "None". A
    // number is written out, so a period sent as 42026 does not match "042026" and is refused.
    auto text_of = [&](const char* key) {
        if (!data.contains(key)) return std::string("None");
        const json& v = data[key];
        return v.is_string() ? v.get<std::string>() : v.dump();
    };
    if (kind == "GSTR1") {
        std::string fp = text_of("fp");
        if (fp != expected) refuse("T011", "The return period in the file (" + fp + ") is not " + expected + ".");
        for (const char* table : {"b2b", "b2cl", "exp", "cdnr", "cdnur"}) {
            if (!data.contains(table) || !data[table].is_array()) continue;
            // Numbers are remembered for one table across all its blocks. The same number under
            // two customers in b2b is refused, but once in b2b and once in exp is accepted.
            std::map<std::string, bool> seen;
            for (const json& block : data[table]) {
                const json* docs = nullptr;
                // Declared outside the branches because `docs` may point to it during the loop
                // below.
                json self = json::array();
                if (block.is_object() && block.contains("inv") && block["inv"].is_array() && !block["inv"].empty())
                    docs = &block["inv"];
                else if (block.is_object() && block.contains("nt") && block["nt"].is_array() &&
                         !block["nt"].empty())
                    docs = &block["nt"];
                else if (std::string_view(table) == "cdnur") {
                    // A cdnur row can be the note itself, with no list inside. Wrapping it in an
                    // array lets the same loop check it.
                    self.push_back(block);
                    docs = &self;
                }
                // In the other tables, a block with no invoices or notes has nothing to check and
                // is passed over.
                if (!docs) continue;
                for (const json& doc : *docs) {
                    std::string no;
                    if (doc.is_object() && doc.contains("inum") && doc["inum"].is_string() &&
                        !doc["inum"].get<std::string>().empty())
                        no = doc["inum"].get<std::string>();
                    else if (doc.is_object() && doc.contains("nt_num") && doc["nt_num"].is_string())
                        no = doc["nt_num"].get<std::string>();
                    // A document with no usable number arrives here with empty text, which
                    // invoice_no_ok rejects.
                    if (!invoice_no_ok(no))
                        refuse("RET191106", "Invoice / note number \"" + text::clip(no) +
                                                "\" is not valid (16 characters, letters, numbers, / and - only).");
                    if (seen[no]) refuse("RET191107", "Document " + text::clip(no) + " is repeated.");
                    seen[no] = true;
                }
            }
        }
    } else if (kind == "GSTR3B") {
        std::string rp = text_of("ret_period");
        if (rp != expected) refuse("T011", "The return period in the file (" + rp + ") is not " + expected + ".");
        if (!data.contains("sup_details")) refuse("T012", "The return has no outward supply details (3.1).");
    } else {
        // The annual return carries the March that ends its year: 2025-26 must have fp "032026".
        std::string want = "03" + std::to_string(std::stoi(period.substr(0, 4)) + 1);
        if (text_of("fp") != want) refuse("T011", "The GSTR-9 return period is wrong.");
    }
}

// ---- summaries -------------------------------------------------------------------

json line(const std::string& label, const std::string& value) { return json::array({label, value}); }

// Runs the same set-off as filing, so the cash shown here is the cash file_return will ask for. It
// reads the saved data only and does not look at the cash ledger balance.
json summary_3b(const json& data) {
    SetOff s = set_off(data);
    json lines = json::array();
    lines.push_back(line("Tax liability (IGST / CGST / SGST / Cess)", joined(s.liability, true)));
    lines.push_back(line("Input tax credit claimed (IGST / CGST / SGST / Cess)", joined(s.claimed, true)));
    lines.push_back(line("Paid through credit", shown(s.used.sum())));
    lines.push_back(line("To pay in cash", shown(s.cash.sum())));
    Decimal taxable;
    if (data.contains("sup_details") && data["sup_details"].is_object())
        taxable = member(data["sup_details"].value("osup_det", json::object()), "txval");
    json totals = {{"liability", num2(s.liability.sum())},
                   {"itc", num2(s.claimed.sum())},
                   {"cash", num2(s.cash.sum())},
                   {"taxable", taxable.to_double()}};
    return {{"lines", lines}, {"totals", totals}};
}

// Counts the documents in each table and adds up taxable value and tax from their items. Credit
// and debit notes are counted but do not change the amounts, and cess is not part of the tax
// figure.
json summary_1(const json& data) {
    std::map<std::string, long long> count;
    Decimal taxable, tax;
    auto add_item = [&](const json& item) {
        // Invoice items keep their amounts one level down in itm_det, while b2cs rows hold them
        // directly. This serves both.
        const json& f = item.is_object() && item.contains("itm_det") ? item["itm_det"] : item;
        taxable += member(f, "txval");
        tax += member(f, "iamt") + member(f, "camt") + member(f, "samt");
    };
    for (const char* table : {"b2b", "b2cl", "exp", "cdnr", "cdnur"}) {
        count[table] = 0;
        if (!data.contains(table) || !data[table].is_array()) continue;
        for (const json& block : data[table]) {
            // Each cdnur block counts as one note, whatever it holds.
            if (std::string_view(table) == "cdnur") {
                ++count[table];
                continue;
            }
            const json* docs = nullptr;
            if (block.is_object() && block.contains("inv") && block["inv"].is_array()) docs = &block["inv"];
            else if (block.is_object() && block.contains("nt") && block["nt"].is_array()) docs = &block["nt"];
            if (!docs) continue;
            count[table] += static_cast<long long>(docs->size());
            // Registered notes have been counted by now and add no amounts, so their items are not
            // read.
            if (std::string_view(table) == "cdnr") continue;
            for (const json& doc : *docs)
                if (doc.is_object() && doc.contains("itms") && doc["itms"].is_array())
                    for (const json& item : doc["itms"]) add_item(item);
        }
    }
    long long b2cs = 0;
    if (data.contains("b2cs") && data["b2cs"].is_array())
        for (const json& row : data["b2cs"]) {
            ++b2cs;
            add_item(row);
        }
    json lines = json::array();
    lines.push_back(line("B2B invoices", std::to_string(count["b2b"])));
    lines.push_back(line("B2C large invoices", std::to_string(count["b2cl"])));
    lines.push_back(line("Exports", std::to_string(count["exp"])));
    lines.push_back(line("Credit / debit notes", std::to_string(count["cdnr"] + count["cdnur"])));
    lines.push_back(line("B2C small rows", std::to_string(b2cs)));
    // B2C small rows are totals and not documents, so they have their own line and stay out of
    // this count.
    long long docs = count["b2b"] + count["b2cl"] + count["exp"] + count["cdnr"] + count["cdnur"];
    json totals = {{"taxable", num2(taxable)}, {"tax", num2(tax)}, {"documents", docs}};
    return {{"lines", lines}, {"totals", totals}};
}

// Shows the totals that came with the data as they are; nothing is recalculated. Without a totals
// object both the lines and the totals are empty.
json summary_9(const json& data) {
    json lines = json::array();
    json totals = data.contains("totals") && data["totals"].is_object() ? data["totals"] : json::object();
    // The saved data keeps its members in the order sent, and so do the lines.
    for (auto& [name, value] : totals.items()) {
        std::string label;
        bool start = true;
        // Turns a member name into a label: underscores become spaces, the first letter of each
        // word is raised and the rest are lowered, so "total_tax_paid" is shown as "Total Tax
        // Paid".
        for (char c : name) {
            if (c == '_') c = ' ';
            if (c == ' ') {
                start = true;
                label += c;
                continue;
            }
            label += start ? char(std::toupper(static_cast<unsigned char>(c)))
                           : char(std::tolower(static_cast<unsigned char>(c)));
            start = false;
        }
        lines.push_back(line(label, value.is_string() ? value.get<std::string>() : value.dump()));
    }
    return {{"lines", lines}, {"totals", totals}};
}

}  // namespace

// ---- public ------------------------------------------------------------------------

std::string period_parts(std::string_view kind, std::string_view period) {
    auto digits = [](std::string_view s) {
        if (s.empty()) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (kind == "GSTR9") {
        if (period.size() == 7 && period[4] == '-' && digits(period.substr(0, 4)) && digits(period.substr(5))) {
            int y = std::stoi(std::string(period.substr(0, 4)));
            int yy = std::stoi(std::string(period.substr(5)));
            // The second part must be the next year's last two digits. The remainder covers the
            // turn of a century: 2099 goes with 00.
            if ((y + 1) % 100 == yy) return std::string(period);
        }
        refuse("T001", "The GSTR-9 period must be a financial year like 2025-26.");
    }
    if (period.size() == 7 && period[4] == '-' && digits(period.substr(0, 4))) {
        int y = std::stoi(std::string(period.substr(0, 4)));
        char buf[16];
        if (digits(period.substr(5))) {
            int m = std::stoi(std::string(period.substr(5)));
            if (m >= 1 && m <= 12) {
                std::snprintf(buf, sizeof buf, "%02d%04d", m, y);
                return buf;
            }
        } else if (period[5] == 'Q' && period[6] >= '1' && period[6] <= '4') {
            int q = period[6] - '0';
            // The last month of each quarter, counted from April; index 0 is unused. The fourth
            // quarter ends in March of the next calendar year, so "2025-Q4" gives "032026".
            static const int last[] = {0, 6, 9, 12, 3};
            std::snprintf(buf, sizeof buf, "%02d%04d", last[q], q == 4 ? y + 1 : y);
            return buf;
        }
    }
    refuse("T001", "The return period is not valid.");
}

std::map<std::string, std::string> cash_to_pay(const nlohmann::json& gstr3b) {
    // The set-off works on the ordered JSON type, so the caller's object is written out and parsed
    // again. Every head is in the result, including those with nothing to pay.
    SetOff s = set_off(json::parse(gstr3b.dump()));
    std::map<std::string, std::string> out;
    for (auto h : HEADS) out[std::string(h)] = s.cash[h].to_fixed(2, Rounding::half_even);
    return out;
}

// Sixteen characters pass and seventeen do not, so "INV/2025-26/0001" is just short enough. Empty
// text fails, which callers use to catch a missing number.
bool invoice_no_ok(std::string_view number) {
    if (number.empty() || number.size() > 16) return false;
    for (char c : number)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-')) return false;
    return true;
}

MockReturns::MockReturns(GspSettings effective, std::filesystem::path data_dir)
    : MockGsp(std::move(effective), std::move(data_dir)) {}

namespace {
// These mark where values pass between the provider interface's type and the JSON type used here.
// They return a reference and not a copy, so the result is good only as long as its argument.
const GspJson& ordered(const json& j) { return j; }
const json& plain(const GspJson& j) { return j; }
}  // namespace

// Runs one operation on the portal file. The mode and the username are checked before the file is
// opened. The work must not call another operation of this class, because that would open the file
// again while this one is still using it.
template <class Work>
GspJson MockReturns::with_portal(Work&& work) {
    check_mode();
    if (trimmed(settings().gst_username).empty())
        refuse("T002", "Enter the company's GST portal username in Settings > GST portal connection.");
    portal::PortalFile file(data_dir());
    GspJson& whole = file.data();
    // The returns side keeps its own key; the e-invoice side's keys are left as read.
    json mine = json::object();
    // The work changes a copy. If it throws, the file's data has not been touched and save is
    // never reached.
    mine["portal"] = whole.contains("portal") ? plain(whole["portal"]) : json::object();
    json result = work(portal_of(mine, settings().gstin));
    // Reached only when the work returns normally. Operations that only read are written back too,
    // because check_session has changed the session's last activity.
    whole["portal"] = ordered(mine["portal"]);
    file.save();
    return ordered(result);
}

GspJson MockReturns::request_otp(const std::string& username) {
    return with_portal([&](json& p) {
        if (trimmed(username) != settings().gst_username)
            refuse("T003", "The username does not match the GST username saved in Settings.");
        std::string txn = web::random_hex(8);
        // The user is kept with the request so that verify_otp can insist on the same one, and the
        // time starts the ten-minute limit.
        p["otp"][txn] = {{"user", trimmed(username)}, {"at", iso(now())}};
        return json{{"txn", txn},
                    {"message", "An OTP was sent to the mobile number registered on the GST portal (sandbox OTP: " +
                                    std::string(SANDBOX_OTP) + ")."}};
    });
}

GspJson MockReturns::verify_otp(const std::string& username, const std::string& otp, const std::string& txn) {
    // An expired request is removed even though the call is refused: the
    // removal is written first and the refusal raised after it.
    bool expired = false;
    GspJson out = with_portal([&](json& p) -> json {
        json& pending = p["otp"];
        // The request must exist and belong to the same user. Both failures give the same refusal,
        // so the caller simply asks for an OTP again.
        if (txn.empty() || !pending.contains(txn) || !pending[txn].is_object() ||
            pending[txn].value("user", std::string()) != trimmed(username))
            refuse("T004", "Ask for an OTP first.");
        auto at = read_iso(pending[txn].value("at", json()));
        if (!at || (now() - *at) > chr::seconds(600)) {
            pending.erase(txn);
            expired = true;
            return json();
        }
        // A wrong OTP throws, so nothing is written and the request stays open for another try
        // until it expires.
        if (trimmed(otp) != SANDBOX_OTP) refuse("AUTH4033", "The OTP is wrong.");
        // Once accepted, the request is gone, so one OTP opens one session.
        pending.erase(txn);
        std::string token;
        {
            std::string raw;
            // The random bytes come as hex and are turned back into raw bytes before encoding. 24
            // bytes make 32 base64url characters, a shorter token than the 48 hex digits.
            std::string hex = web::random_hex(24);
            for (size_t i = 0; i < hex.size(); i += 2) raw += char(std::stoi(hex.substr(i, 2), nullptr, 16));
            token = web::base64url_encode(raw);
            while (!token.empty() && token.back() == '=') token.pop_back();
        }
        LocalTime t = now();
        p["sessions"][token] = {{"user", trimmed(username)}, {"created", iso(t)}, {"last", iso(t)}};
        // The time given is the idle limit, which moves with each successful call. The limit on
        // the session's total age can end it sooner.
        return json{{"token", token}, {"expires_at", iso(t + chr::seconds(IDLE_SECONDS))}};
    });
    if (expired) refuse("T005", "The OTP has expired. Ask for a new one.");
    return out;
}

GspJson MockReturns::refresh_session(const std::string& token) {
    return with_portal([&](json& p) {
        // An ended session cannot be revived here; it must still be active to be refreshed.
        check_session(p, token);
        json& s = p["sessions"][token];
        // Moving the creation time starts the maximum age again, so a session refreshed in time
        // can outlast that limit.
        s["created"] = iso(now());
        // Can be used without a test, because check_session has just written this time in the form
        // read_iso reads.
        auto last = read_iso(s["last"]);
        return json{{"token", token}, {"expires_at", iso(*last + chr::seconds(IDLE_SECONDS))}};
    });
}

void MockReturns::end_session(const std::string& token) {
    with_portal([&](json& p) {
        // Needs no active session: ending one that has expired or does not exist removes nothing
        // and still succeeds.
        p["sessions"].erase(token);
        return json::object();
    });
}

GspJson MockReturns::return_status(const std::string& token, const std::string& kind, const std::string& period) {
    return with_portal([&](json& p) {
        check_session(p, token);
        check_kind(kind, period);
        json* rec = record_of(p, kind, period);
        if (!rec) return json{{"status", "NOT_STARTED"}, {"arn", ""}, {"arn_date", ""}};
        json out = json::object();
        out["status"] = status_of(rec);
        // Times for steps the return has not reached come back as empty text, so the caller gets
        // the same members for every saved return.
        for (const char* k : {"arn", "arn_date", "saved_at", "submitted_at", "filed_at"})
            out[k] = rec->value(k, std::string());
        return out;
    });
}

// Stores the return's data in place of what was saved before. This is allowed until the return is
// submitted; from then on the stored data is fixed.
GspJson MockReturns::save_return(const std::string& token, const std::string& kind, const std::string& period,
                                 const GspJson& sent) {
    json payload = plain(sent);
    return with_portal([&](json& p) {
        check_session(p, token);
        check_kind(kind, period);
        json* rec = record_of(p, kind, period);
        std::string st = status_of(rec);
        if (st == "FILED")
            refuse("RET11411", "This return is already filed (ARN " + rec->value("arn", std::string()) +
                                   ") and cannot be changed.");
        if (st == "SUBMITTED") refuse("RET13500", "This return is already submitted. It can only be filed now.");
        if (!payload.is_object()) refuse("T013", "The return data is not valid.");
        // Checked before anything is stored, so an earlier saved copy survives when the new data
        // is refused.
        validate(kind, period, payload, settings().gstin);
        LocalTime t = now();
        // Replaces the whole record and does not merge with it, so tables left out of this save
        // are gone.
        p["returns"][return_key(kind, period)] = {{"status", "SAVED"}, {"payload", payload}, {"saved_at", dmyhms(t)}};
        // The id is the first 16 hex digits of a hash over the return's key and the time in
        // seconds, so with the clock held still the same return gives the same id.
        return json{{"reference_id", sha1_hex(return_key(kind, period) + fmt("stored", t)).substr(0, 16)}};
    });
}

GspJson MockReturns::return_summary(const std::string& token, const std::string& kind, const std::string& period) {
    return with_portal([&](json& p) {
        check_session(p, token);
        check_kind(kind, period);
        json* rec = record_of(p, kind, period);
        if (!rec) refuse("RET13509", "Nothing is saved on the portal for this return yet. Save it first.");
        const json& data = rec->contains("payload") ? (*rec)["payload"] : json::object();
        if (kind == "GSTR3B") return summary_3b(data);
        if (kind == "GSTR1") return summary_1(data);
        return summary_9(data);
    });
}

// Moves a saved return to SUBMITTED, the only status from which it can be filed. No operation here
// takes it back to SAVED, so its data can no longer be changed.
GspJson MockReturns::submit_return(const std::string& token, const std::string& kind, const std::string& period) {
    return with_portal([&](json& p) {
        check_session(p, token);
        check_kind(kind, period);
        json* rec = record_of(p, kind, period);
        if (!rec) refuse("RET13509", "Nothing is saved on the portal for this return yet. Save it first.");
        std::string st = status_of(rec);
        if (st == "FILED") refuse("RET11411", "This return is already filed.");
        if (st == "SUBMITTED") refuse("RET13500", "This return is already submitted.");
        (*rec)["status"] = "SUBMITTED";
        (*rec)["submitted_at"] = dmyhms(now());
        return json{{"status", "SUBMITTED"}};
    });
}

GspJson MockReturns::request_evc_otp(const std::string& token, const std::string& kind, const std::string& period) {
    return with_portal([&](json& p) {
        check_session(p, token);
        check_kind(kind, period);
        json* rec = record_of(p, kind, period);
        if (!rec) refuse("RET13509", "Nothing is saved on the portal for this return yet. Save it first.");
        // Also refuses a return that is already filed, since its status is no longer SUBMITTED.
        if (status_of(rec) != "SUBMITTED") refuse("RET13510", "Submit the return before filing it.");
        (*rec)["evc_at"] = iso(now());
        return json{{"message",
                     "An EVC OTP was sent to the mobile number of the authorised signatory (sandbox OTP: " +
                         std::string(SANDBOX_OTP) + ")."}};
    });
}

// Files a submitted return in a fixed order: status, then signing method, then for GSTR-3B the
// cash check and the ledger postings, and last the ARN. All of it is saved together, so the
// ledgers are never charged for a return that was not filed.
GspJson MockReturns::file_return(const std::string& token, const std::string& kind, const std::string& period,
                              const std::string& method, const std::string& evc_otp, const std::string& signature) {
    return with_portal([&](json& p) {
        check_session(p, token);
        check_kind(kind, period);
        json* rec = record_of(p, kind, period);
        if (!rec) refuse("RET13509", "Nothing is saved on the portal for this return yet. Save it first.");
        std::string st = status_of(rec);
        if (st == "FILED")
            refuse("RET11411", "This return is already filed (ARN " + rec->value("arn", std::string()) + ").");
        if (st != "SUBMITTED") refuse("RET13510", "Submit the return before filing it.");
        LocalTime t = now();
        if (method == "EVC") {
            // The time request_evc_otp left on the record. Asking again overwrites it and starts
            // the ten minutes anew. Without a request there is no time, and filing by EVC is
            // refused.
            auto at = read_iso(rec->value("evc_at", json()));
            if (!at || (t - *at) > chr::seconds(600))
                refuse("T020", "Ask for an EVC OTP first (it is valid for 10 minutes).");
            if (trimmed(evc_otp) != SANDBOX_OTP) refuse("RET9999", "The EVC OTP is wrong.");
        } else if (method == "DSC") {
            if (signature.size() < 32) refuse("RET9998", "The digital signature is missing or not valid.");
        } else {
            refuse("T021", "Choose EVC or DSC to file.");
        }
        // Only GSTR-3B pays tax, so the other returns are filed without touching the ledgers.
        if (kind == "GSTR3B") {
            const json& data = rec->contains("payload") ? (*rec)["payload"] : json::object();
            SetOff s = set_off(data);
            // All heads are checked before any balance is changed. Each head must have enough cash
            // of its own; a surplus in one does not cover another.
            for (auto h : HEADS) {
                // Only the head's tax part counts. Money deposited under its other parts cannot
                // pay the tax.
                Decimal balance = member(p["cash"][std::string(h)], "tax");
                if (s.cash[h] - balance > Decimal::from_parts(5, -3)) {
                    std::string head(h);
                    for (auto& c : head) c = char(std::toupper(static_cast<unsigned char>(c)));
                    refuse("RET30001", "The cash ledger has only " + shown(balance) + " " + head + " but " +
                                           shown(s.cash[h]) +
                                           " must be paid. Create a payment challan and pay it first.");
                }
            }
            std::string ref = "GSTR-3B " + period;
            json liab = {{"date", dmy(t)}, {"ref", ref}, {"desc", "Tax liability of the return"}};
            json cred = {{"date", dmy(t)}, {"ref", ref}, {"desc", "ITC claimed less ITC used"}};
            json cash = {{"date", dmy(t)}, {"ref", ref}, {"desc", "Tax paid in cash"}};
            for (auto h : HEADS) {
                std::string head(h);
                json& c = p["credit"][head];
                // What was claimed but not used stays as credit for later returns: 40 claimed and
                // 30 used raises the balance by 10. If IGST credit paid CGST, the IGST balance
                // carries that use.
                c["tax"] = num2(member(c, "tax") + s.claimed[h] - s.used[h]);
                json& k = p["cash"][head];
                k["tax"] = num2(member(k, "tax") - s.cash[h]);
                liab[head] = num2(s.liability[h]);
                cred[head] = num2(s.claimed[h] - s.used[h]);
                // Payments are shown as negative amounts, while deposits from create_challan are
                // positive.
                cash[head] = num2(-s.cash[h]);
            }
            p["entries"]["liability"].push_back(liab);
            p["entries"]["credit"].push_back(cred);
            // A return paid wholly from credit leaves no line in the cash ledger.
            if (!s.cash.sum().is_zero()) p["entries"]["cash"].push_back(cash);
        }
        char mmyy[8];
        // The ARN carries the month of filing, not the return period.
        auto tp = parts_of(t);
        std::snprintf(mmyy, sizeof mmyy, "%02d%02d", tp.m, tp.y % 100);
        // Made of "AA", the first two characters of the GSTIN, month and year, seven digits and a
        // letter. Filed in May 2026 with a GSTIN starting 27, it begins "AA270526". Adding 1000000
        // keeps the number at seven digits.
        std::string arn = "AA" + settings().gstin.substr(0, 2) + mmyy + std::to_string(1000000 + random_below(9000000)) +
                          kArnLetters[random_below(kArnLetters.size())];
        (*rec)["status"] = "FILED";
        (*rec)["arn"] = arn;
        (*rec)["arn_date"] = dmy(t);
        (*rec)["filed_at"] = dmyhms(t);
        (*rec)["method"] = method;
        return json{{"arn", arn}, {"arn_date", dmy(t)}};
    });
}

// Gives the month's purchase statement: the tester's own data if the data directory has some for
// that month, otherwise one sample invoice. Nothing here depends on saved returns.
GspJson MockReturns::get_gstr2b(const std::string& token, const std::string& period) {
    return with_portal([&](json& p) -> json {
        check_session(p, token);
        bool month = period.size() == 7 && period[4] == '-';
        for (size_t i = 0; month && i < 7; ++i)
            if (i != 4 && !std::isdigit(static_cast<unsigned char>(period[i]))) month = false;
        // Zero is used when the form is wrong, so stoi never sees text it cannot read; the next
        // line then refuses.
        int y = month ? std::stoi(period.substr(0, 4)) : 0, m = month ? std::stoi(period.substr(5)) : 0;
        if (!month || m < 1 || m > 12) refuse("T001", "GSTR-2B is for one month, like 2026-04.");
        auto today = chr::year_month_day{chr::floor<chr::days>(now())};
        chr::year_month_day first{chr::year(y), chr::month(unsigned(m)), chr::day(1)};
        // Compares the first day of the month with today, so the current month is available from
        // its first day and the next one is refused.
        if (chr::sys_days(first) > chr::sys_days(today))
            refuse("RETGSTR2B_01", "GSTR-2B for a future month is not available.");
        char mmyyyy[8];
        std::snprintf(mmyyyy, sizeof mmyyyy, "%02d%04d", m, y);
        // An optional JSON object with one member for each month, named like "042026", whose value
        // is returned just as it stands.
        std::ifstream in(data_dir() / "gsp_mock_2b.json", std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            // Parsing without exceptions means that a damaged file, like a missing one or one
            // without this month, leads to the sample below.
            json own = json::parse(ss.str(), nullptr, false);
            if (!own.is_discarded() && own.is_object() && own.contains(mmyyyy)) return own[mmyyyy];
        }
        char mm[12], gendt[32], dt[32];
        std::snprintf(mm, sizeof mm, "%02d", m);
        std::snprintf(gendt, sizeof gendt, "%02d-%02d-%04d", unsigned(today.day()), unsigned(today.month()),
                      int(today.year()));
        std::snprintf(dt, sizeof dt, "05-%02d-%04d", m, y);
        // For April 2026 the invoice is "SAMPLE/0401" dated 05-04-2026. Its amounts add up: 1000
        // taxable and 180 IGST make 1180.
        json inv = {{"inum", std::string("SAMPLE/") + mm + "01"},
                    {"dt", dt},
                    {"val", 1180.0},
                    {"txval", 1000.0},
                    {"igst", 180.0},
                    {"cgst", 0.0},
                    {"sgst", 0.0},
                    {"cess", 0.0},
                    {"itcavl", "Y"}};
        json supplier = {{"ctin", "27AAACS1234A1Z5"}, {"trdnm", "Sample Supplier Pvt Ltd"}, {"inv", json::array({inv})}};
        return json{{"data",
                     {{"gstin", settings().gstin},
                      {"rtnprd", mmyyyy},
                      {"version", "1.0"},
                      {"gendt", gendt},
                      {"docdata", {{"b2b", json::array({supplier})}}}}}};
    });
}

GspJson MockReturns::get_filed_return(const std::string& token, const std::string& kind, const std::string& period) {
    return with_portal([&](json& p) {
        check_session(p, token);
        check_kind(kind, period);
        json* rec = record_of(p, kind, period);
        // Covers a return with nothing saved as well, because status_of gives NOT_STARTED for
        // null. Past this line the record is known to exist.
        if (status_of(rec) != "FILED")
            refuse("RET13511", "This return is not filed yet, so there is nothing to download.");
        return json{{"gstin", settings().gstin},
                    {"return", kind},
                    {"period", period},
                    {"arn", rec->value("arn", std::string())},
                    {"arn_date", rec->value("arn_date", std::string())},
                    {"status", "Filed"},
                    {"data", rec->contains("payload") ? (*rec)["payload"] : json::object()}};
    });
}

GspJson MockReturns::ledger(const std::string& token, const std::string& which, const std::string&, const std::string&) {
    return with_portal([&](json& p) {
        // Tested first because the name is used below as a member key, and an unknown one would
        // add a new member to the portal object.
        if (which != "cash" && which != "credit" && which != "liability")
            refuse("T001", "Choose the cash, credit or liability ledger.");
        check_session(p, token);
        // No running balance is kept for liability, only entries, so its balances are always zero.
        json balances = which == "liability" ? blank_ledger() : p[which];
        return json{{"balances", balances}, {"entries", p["entries"][which]}};
    });
}

// Creates a challan and counts it as paid at once: the cash ledger goes up in the same step, with
// no separate payment. This is how a tester gets the cash that filing a GSTR-3B needs.
GspJson MockReturns::create_challan(const std::string& token, const GspJson& sent, const std::string& mode) {
    json amounts = plain(sent);
    return with_portal([&](json& p) {
        check_session(p, token);
        if (mode != "netbanking" && mode != "neft" && mode != "otc")
            refuse("T030", "Choose how the challan will be paid.");
        std::map<std::string, std::map<std::string, Decimal>> a;
        Decimal total;
        for (auto h : HEADS)
            for (auto part : PARTS) {
                // Every head and part gets a value, zero when it was not sent. Names in the
                // request that are not in HEADS or PARTS are ignored.
                Decimal v;
                if (amounts.is_object() && amounts.contains(std::string(h)))
                    v = member(amounts[std::string(h)], part);
                a[std::string(h)][std::string(part)] = v;
            }
        for (auto& [h, ps] : a)
            for (auto& [part, v] : ps)
                if (v.sign() < 0) refuse("T031", "Amounts cannot be negative.");
        for (auto& [h, ps] : a)
            for (auto& [part, v] : ps) total += v;
        total = r2(total);
        // The total is rounded first, so a request for 0.004 in all counts as nothing to pay.
        if (total.sign() <= 0) refuse("T032", "Enter at least one amount to pay.");
        LocalTime t = now();
        std::string cpin = random_digits(14);
        json entry = {{"date", dmy(t)}, {"ref", "CPIN " + cpin}, {"desc", "Challan deposited (" + mode + ")"}};
        for (auto h : HEADS) {
            std::string head(h);
            Decimal sum;
            for (auto part : PARTS) {
                std::string pt(part);
                Decimal v = r2(a[head][pt]);
                // Each part is added to its own balance, while the ledger entry below shows one
                // sum for each head.
                p["cash"][head][pt] = num2(member(p["cash"][head], pt) + v);
                sum += v;
            }
            entry[head] = num2(sum);
        }
        p["entries"]["cash"].push_back(entry);
        // Fifteen days from the day of creation, whatever the hour: one made on 20/04/2026 is
        // valid until 05/05/2026.
        auto until = chr::floor<chr::days>(t) + chr::days(15);
        json challan = {{"cpin", cpin},
                        {"amount", num2(total)},
                        {"status", "Paid (sandbox)"},
                        {"mode", mode},
                        {"valid_until", dmy(LocalTime(until))},
                        {"created", dmyhms(t)}};
        p["challans"].push_back(challan);
        return challan;
    });
}

}  // namespace vl::gst::mock_returns
