/*
 * Plays the e-invoice and e-way-bill portal on this computer, so requests get realistic answers
 * and error codes without a network. Each request method calls check_mode first. Those that issue,
 * change or cancel something then open a PortalFile, look up or add an entry under "irn" or "ewb",
 * save the file and build the answer. Rejections are thrown as GspError with a code. Entries are
 * marked CNL when cancelled and never erased, and later calls rely on finding them. verify_gstin
 * keeps no record and makes up its answer from the GSTIN itself.
 */
#include "gst/portal/mock_gsp.h"
#include "gst/portal/mock_returns.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/india/gst_codes.h"
#include "gst/portal/portal_file.h"
#include "gst/provider/sealing.h"



namespace vl::gst::portal {

using namespace vl::gst_codes;

namespace {

using ojson = nlohmann::ordered_json;
using namespace std::chrono;

// The portal's tokens are signed with this; nothing ever checks it.
constexpr std::string_view kTokenKey = "mock-nic-sandbox";
constexpr const char* kIssuer = "NIC Sandbox (mock)";

// JSON text with a blank after each colon and comma and non-ASCII escaped,
// the form the portal's signed data takes.
std::string spaced(const ojson& j) {
    // Works down through nested values, so {"a":[1,2]} comes out as {"a": [1, 2]}. Members keep
    // the order they were added in, because ojson is an ordered type.
    if (j.is_object()) {
        std::string out = "{";
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            // Dumping the key as a JSON string escapes quotes and control characters in it. Bytes
            // that are not valid UTF-8 are replaced, where the default would throw.
            out += ojson(it.key()).dump(-1, ' ', true, ojson::error_handler_t::replace);
            out += ": ";
            out += spaced(it.value());
        }
        return out + "}";
    }
    if (j.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const auto& v : j) {
            if (!first) out += ", ";
            first = false;
            out += spaced(v);
        }
        return out + "]";
    }
    return j.dump(-1, ' ', true, ojson::error_handler_t::replace);
}

// Builds a token of three parts joined by dots: header, claims and signature.
std::string token(const ojson& data_text) {
    const std::string header = sealing::b64url(R"({"alg": "RS256", "kid": "MOCK-SANDBOX", "typ": "JWT"})", false);
    ojson claims = ojson::object();
    // Callers pass text that is already JSON, so the claim is a string and a reader has to parse
    // it a second time.
    claims["data"] = data_text;
    claims["iss"] = kIssuer;
    const std::string body = sealing::b64url(claims.dump(-1, ' ', false, ojson::error_handler_t::replace), false);
    // The signature covers exactly this joined text, so both parts must be final before it is
    // computed.
    const std::string signed_part = header + "." + body;
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), kTokenKey.data(), int(kTokenKey.size()),
         reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac, &len);
    return signed_part + "." + sealing::b64url(std::string_view(reinterpret_cast<const char*>(mac), len), false);
}

std::string sha256_hex(const std::string& text) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // High half of the byte first, so 0xA3 becomes "a3" and the 32 bytes give 64 lower-case
        // characters.
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// A random whole number in [lo, hi].
long long random_between(long long lo, long long hi) {
    // Needs lo <= hi. The remainder is taken by the size of the range: for 10 to 12 the size is 3,
    // the remainder is 0 to 2 and the result is 10, 11 or 12.
    unsigned long long r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) throw std::runtime_error("random source failed");
    return lo + static_cast<long long>(r % static_cast<unsigned long long>(hi - lo + 1));
}

// A missing or null value reads as empty text, a string comes without its quotes, and anything
// else is its JSON text, so the number 33 gives "33".
std::string text_of(const ojson* v) {
    if (!v || v->is_null()) return {};
    if (v->is_string()) return v->get<std::string>();
    return v->dump();
}

// The pointer leads into j, so it is good only while j lives and is not changed. A j that is not
// an object simply has no fields.
const ojson* field(const ojson& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::string text_field(const ojson& j, const char* key) { return text_of(field(j, key)); }

// A number the request gives as a number or as text; 0 for none or junk.
double number_field(const ojson& j, const char* key) {
    const ojson* v = field(j, key);
    if (!v || v->is_null()) return 0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        try {
            size_t used = 0;
            std::string s = v->get<std::string>();
            double d = std::stod(s, &used);
            // The whole text must be a number: "12abc" stops after 2 of 5 characters and counts as
            // 0, and so does "12.5 " with its trailing blank.
            return used == s.size() ? d : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Amounts are compared at micro-rupee precision so that binary noise of a
// sum never tips a difference of exactly one rupee over the limit.
bool off_by_more_than_one(double diff) { return std::llround(std::fabs(diff) * 1e6) > 1000000; }

// Reads a time back from the stored file. A failure is a plain runtime_error and not a GspError,
// because the file is at fault and not the request.
LocalTime read_any(const std::string& text) {
    auto t = read_stored(portal_time(text));
    if (!t) throw std::runtime_error("unreadable time in the test portal's file");
    return *t;
}

// Finds a bill that is not cancelled, or throws. Expired bills are returned too, so callers check
// the time themselves. The pointer leads into data, and callers must keep their PortalFile open
// while they use it.
ojson* find_active_ewb(ojson& data, const std::string& number) {
    auto& ewbs = data["ewb"];
    auto it = ewbs.find(number);
    if (it == ewbs.end() || !it->is_object()) throw GspError("Invalid e-way bill number", "325");
    if (text_field(*it, "status") == "CNL") throw GspError("E-way bill is cancelled", "312");
    return &*it;
}

// Bills are stored under text keys, so a number sent as 123456789012, 123456789012.0 or "
// 123456789012 " has to end up as the same text.
std::string number_text(const ojson& j, const char* key) {
    const ojson* v = field(j, key);
    if (!v) return {};
    if (v->is_number_integer() || v->is_number_unsigned()) return std::to_string(v->get<long long>());
    if (v->is_number_float()) return std::to_string(static_cast<long long>(v->get<double>()));
    return trim(text_of(v));
}

// A new e-way-bill number for the document key, holding the lock.
struct NewEwb {
    std::string number;
    LocalTime start;
    // Empty when no vehicle was given. The validity then starts with the first update_vehicle.
    std::optional<LocalTime> valid;
};

NewEwb issue_ewb(ojson& data, const std::string& doc_key, long long km, bool odc, bool with_vehicle) {
    auto& ewbs = data["ewb"];
    // Only an active bill blocks its document. Once that bill is cancelled, the same document can
    // get a new one.
    for (auto it = ewbs.begin(); it != ewbs.end(); ++it)
        if (it->is_object() && text_field(*it, "doc") == doc_key && text_field(*it, "status") == "ACT")
            throw GspError("E-way bill(s) are already generated for the same document number, you cannot generate again",
                           "604");
    NewEwb out;
    // Draws twelve digits until the number is unused. Cancelled bills keep their entries, so their
    // numbers are not given out again.
    do out.number = std::to_string(random_between(100000000000LL, 999999999999LL));
    while (ewbs.contains(out.number));
    out.start = now();
    if (with_vehicle) out.valid = validity_end(out.start, km, odc);
    ojson entry = ojson::object();
    entry["doc"] = doc_key;
    entry["status"] = "ACT";
    entry["date"] = ewb_form(out.start);
    // Empty text records that no vehicle was entered. update_vehicle and extend_validity both test
    // for it.
    entry["valid"] = out.valid ? ewb_form(*out.valid) : std::string();
    // Kept because later calls work out a new validity from the stored entry, and their requests
    // are not asked for the vehicle type.
    entry["odc"] = odc;
    ewbs[out.number] = entry;
    return out;
}

}  // namespace

int sample_pin(int state_code) {
    switch (state_code) {
        case 33: return 641601;
        case 32: return 682001;
        case 29: return 560001;
        case 27: return 400001;
        case 24: return 380001;
        case 7: return 110001;
        case 36: return 500001;
        // A state without its own entry still gets a PIN, so the sample address is never left
        // without one.
        default: return 110001;
    }
}

std::string ewb_form(LocalTime t) {
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    int h = int(hms.hours().count());
    const char* half = h < 12 ? "AM" : "PM";
    // Hours 0 and 12 are both written as 12: 00:05 becomes 12:05 AM, 12:05 becomes 12:05 PM and
    // 13:00 becomes 01:00 PM.
    int h12 = h % 12 == 0 ? 12 : h % 12;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d %02d:%02d:%02d %s", unsigned(ymd.day()), unsigned(ymd.month()),
                  int(ymd.year()), h12, int(hms.minutes().count()), int(hms.seconds().count()), half);
    return buf;
}

LocalTime validity_end(LocalTime from, long long km, bool odc) {
    if (km < 0) km = 0;
    const long long per_day = odc ? 20 : 200;
    // Rounds up to whole days, with one day as the least. 200 km gives 1 and 201 km gives (201 +
    // 199) / 200 = 2, while an odc load of 45 km gives (45 + 19) / 20 = 3.
    long long n = std::max(1LL, (km + per_day - 1) / per_day);
    // Counts from midnight of the starting day, so the hour of issue does not matter. Two days
    // from 10:20 on the 5th end at 23:59 on the 7th.
    return floor<days>(from) + days{n} + hours{23} + minutes{59};
}

std::string financial_year(const std::string& date) {
    int y = 0, m = 0, d = 0;
    // Tries year-month-day first. "15/02/2027" stops at its first slash and is read by the second
    // pattern, giving 2026-27 because February is before April. Text in neither form gives an
    // empty result.
    if (std::sscanf(date.c_str(), "%d-%d-%d", &y, &m, &d) != 3 || y < 1000)
        if (std::sscanf(date.c_str(), "%d/%d/%d", &d, &m, &y) != 3) return {};
    int start = m >= 4 ? y : y - 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", start, (start + 1) % 100);
    return buf;
}

MockGsp::MockGsp(GspSettings effective, std::filesystem::path data_dir)
    : GspProvider(std::move(effective)), data_dir_(std::move(data_dir)) {}

void MockGsp::check_mode() const {
    // Live mode is refused before anything else, so made-up numbers are never returned for a live
    // connection.
    if (live()) throw GspError("The test portal works only in Sandbox mode. Choose a real GSP for Live.", "MOCK");
    if (!gstin_format_ok(settings().gstin))
        throw GspError("Enter your company's GSTIN in Settings > GST portal connection.", "MOCK");
}

// Checks run in a fixed order and the first failure is the one reported. The portal file is opened
// only after the request itself has passed.
GspJson MockGsp::generate_irn(const GspJson& p) {
    check_mode();
    if (text_field(p, "Version") != "1.1") throw GspError("Invalid Version", "2100");
    // A missing section becomes an empty object, so its fields read as empty text or 0 and meet
    // the checks below instead of causing a JSON error.
    const ojson seller = p.value("SellerDtls", ojson::object());
    const ojson buyer = p.value("BuyerDtls", ojson::object());
    const std::string seller_gstin = text_field(seller, "Gstin");
    if (seller_gstin != settings().gstin)
        throw GspError("Supplier GSTIN does not match the GSTIN of the logged in user", "2163");
    if (text_field(buyer, "Gstin") == seller_gstin)
        throw GspError("Recipient GSTIN cannot be same as Supplier GSTIN", "2265");
    const ojson items = p.value("ItemList", ojson::array());
    double items_total = 0;
    for (const auto& it : items) {
        // The taxable value must be amount less discount, to within one rupee. 1000 - 100 - 899
        // leaves 1 and passes, while 1000 - 100 - 898.99 leaves 1.01 and is rejected.
        double diff = number_field(it, "TotAmt") - number_field(it, "Discount") - number_field(it, "AssAmt");
        if (off_by_more_than_one(diff))
            throw GspError("Invalid item taxable value (AssAmt) for item " + text_field(it, "SlNo"), "2189");
        items_total += number_field(it, "TotItemVal");
    }
    const ojson val = p.value("ValDtls", ojson::object());
    // The round-off carries its own sign: items of 1180 with other charges of 20 and a round-off
    // of -0.40 give 1199.60.
    double expected = items_total + number_field(val, "OthChrg") - number_field(val, "Discount") +
                      number_field(val, "RndOffAmt");
    if (off_by_more_than_one(expected - number_field(val, "TotInvVal")))
        throw GspError("Invalid invoice value (TotInvVal): it does not match the item totals", "2172");
    const ojson doc = p.value("DocDtls", ojson::object());
    const std::string doc_no = text_field(doc, "No"), doc_type = text_field(doc, "Typ"),
                      doc_date = text_field(doc, "Dt");
    // The hash depends only on seller, financial year, document type and number, so sending the
    // same document again gives the same IRN and is caught below. The same number in another
    // financial year gives a different one. Changing the parts or their order would stop matching
    // the entries already stored.
    const std::string irn = sha256_hex(seller_gstin + financial_year(doc_date) + doc_type + doc_no);

    PortalFile file(data_dir_);
    auto& irns = file.data()["irn"];
    // A cancelled IRN is still in the file, so its document number stays used up for that
    // financial year. The longer message tells the user why.
    if (irns.contains(irn)) {
        std::string msg = "Duplicate IRN";
        if (irns[irn].is_object() && text_field(irns[irn], "status") == "CNL")
            msg += " (the IRN of this document was cancelled; use a new number)";
        throw GspError(msg, "2150");
    }
    const long long ack_no = random_between(100000000000000LL, 999999999999999LL);
    const std::string ack_dt = stored_form(now());

    ojson qr = ojson::object();
    qr["SellerGstin"] = seller_gstin;
    qr["BuyerGstin"] = text_field(buyer, "Gstin");
    qr["DocNo"] = doc_no;
    qr["DocTyp"] = doc_type;
    qr["DocDt"] = doc_date;
    qr["TotInvVal"] = val.contains("TotInvVal") ? val["TotInvVal"] : ojson(0);
    qr["ItemCnt"] = items.size();
    // The first item's code stands for the whole invoice, or empty text when there are no items.
    qr["MainHsnCode"] = items.empty() ? ojson("") : items[0].value("HsnCd", ojson(""));
    qr["Irn"] = irn;
    qr["IrnDt"] = ack_dt;
    // The signed invoice is the complete request with the three portal fields added.
    ojson signed_data = p;
    signed_data["Irn"] = irn;
    signed_data["AckNo"] = ack_no;
    signed_data["AckDt"] = ack_dt;

    // Only what later calls need is kept: ack_dt for the cancellation limit in cancel_irn and doc
    // for the document key in generate_ewb_by_irn.
    ojson entry = ojson::object();
    entry["status"] = "ACT";
    entry["ack_dt"] = ack_dt;
    entry["doc"] = doc_no;
    irns[irn] = entry;
    file.save();

    ojson out = ojson::object();
    out["Irn"] = irn;
    // Sent as text here, though the signed data above carries it as a number.
    out["AckNo"] = std::to_string(ack_no);
    out["AckDt"] = ack_dt;
    out["SignedInvoice"] = token(spaced(signed_data));
    out["SignedQRCode"] = token(spaced(qr));
    out["Status"] = "ACT";
    return out;
}

// The two unnamed arguments are accepted to fit the interface and have no effect on the answer.
GspJson MockGsp::cancel_irn(const std::string& irn, const std::string&, const std::string&) {
    check_mode();
    PortalFile file(data_dir_);
    auto& irns = file.data()["irn"];
    auto it = irns.find(irn);
    if (it == irns.end() || !it->is_object()) throw GspError("Invalid IRN", "2154");
    if (text_field(*it, "status") == "CNL") throw GspError("Invoice is not active (already cancelled)", "9999");
    auto ack = read_stored(text_field(*it, "ack_dt"));
    // Read once, so the limit check and the CancelDate in the answer use the same moment.
    const LocalTime t = now();
    // An acknowledgement time that cannot be read counts as too late. Exactly 24 hours is still in
    // time.
    if (!ack || t - *ack > hours{24})
        throw GspError("The allowed cancellation time limit is crossed, you cannot cancel the IRN", "2270");
    (*it)["status"] = "CNL";
    file.save();
    ojson out = ojson::object();
    out["Irn"] = irn;
    out["CancelDate"] = stored_form(t);
    return out;
}

GspJson MockGsp::generate_ewb(const GspJson& p) {
    check_mode();
    if (text_field(p, "fromGstin") != settings().gstin)
        throw GspError("Invalid fromGstin: it is not the GSTIN of the logged in user", "208");
    const std::string vehicle = trim(text_field(p, "vehicleNo"));
    // A vehicle may be left out when a transporter is named, but one that is given must be well
    // formed.
    if (!vehicle.empty() && !vehicle_ok(vehicle)) throw GspError("Invalid Vehicle Number Format", "236");
    if (vehicle.empty() && trim(text_field(p, "transporterId")).empty())
        throw GspError("Vehicle number or transporter ID is required", "373");
    // Type and number form the key that issue_ewb compares, for example "INV:12", so two document
    // types may share a number.
    const std::string doc_key = text_field(p, "docType") + ":" + text_field(p, "docNo");
    // A missing or unreadable distance counts as 0, which validity_end turns into one day.
    const long long km = std::llround(number_field(p, "transDistance"));
    const bool odc = text_field(p, "vehicleType") == "O";

    PortalFile file(data_dir_);
    NewEwb made = issue_ewb(file.data(), doc_key, km, odc, !vehicle.empty());
    file.save();
    ojson out = ojson::object();
    out["ewayBillNo"] = made.number;
    out["ewayBillDate"] = ewb_form(made.start);
    out["validUpto"] = made.valid ? ewb_form(*made.valid) : std::string();
    return out;
}

GspJson MockGsp::generate_ewb_by_irn(const GspJson& p) {
    check_mode();
    const std::string irn = text_field(p, "Irn");
    const std::string vehicle = trim(text_field(p, "VehNo"));
    const long long km = std::llround(number_field(p, "Distance"));
    const bool odc = text_field(p, "VehType") == "O";
    // The IRN entry is read under the same lock as the new number is made, so
    // a cancellation running at the same moment cannot slip between the two.
    PortalFile file(data_dir_);
    auto& irns = file.data()["irn"];
    auto it = irns.find(irn);
    if (it == irns.end() || !it->is_object() || text_field(*it, "status") != "ACT")
        throw GspError("IRN is not active or not found", "4002");
    if (!vehicle.empty() && !vehicle_ok(vehicle)) throw GspError("Invalid Vehicle Number Format", "236");
    // The key has the same form as in generate_ewb, so an INV bill made there blocks a second one
    // here. The number is copied out before issue_ewb changes the file's data, since a new key in
    // an ordered object can move the others.
    const std::string doc_key = "INV:" + text_field(*it, "doc");
    NewEwb made = issue_ewb(file.data(), doc_key, km, odc, !vehicle.empty());
    file.save();
    ojson out = ojson::object();
    // This answer gives the number as an integer, and twelve digits need 64 bits. generate_ewb
    // answers with text and in the other date form.
    out["EwbNo"] = std::stoll(made.number);
    out["EwbDt"] = stored_form(made.start);
    out["EwbValidTill"] = made.valid ? stored_form(*made.valid) : std::string();
    return out;
}

GspJson MockGsp::update_vehicle(const GspJson& p) {
    check_mode();
    const std::string vehicle = trim(text_field(p, "vehicleNo"));
    if (!vehicle_ok(vehicle)) throw GspError("Invalid Vehicle Number Format", "236");
    const std::string number = number_text(p, "ewbNo");
    PortalFile file(data_dir_);
    ojson* e = find_active_ewb(file.data(), number);
    const LocalTime t = now();
    std::string valid = text_field(*e, "valid");
    // Only a bill that already has a validity can have expired. One without a vehicle so far goes
    // on to the block below.
    if (!valid.empty() && read_any(valid) < t)
        throw GspError("E-way bill validity has expired, extend it first", "338");
    // The first vehicle starts the validity, counted from now. Later changes of vehicle keep the
    // end time already set.
    if (valid.empty()) {
        const ojson* d = field(p, "distance");
        // With no distance given, 100 km is assumed, which is one day, or five for an odc load. A
        // distance that is given but unreadable counts as 0.
        long long km = d && !d->is_null() && !text_of(d).empty() ? std::llround(number_field(p, "distance")) : 100;
        valid = ewb_form(validity_end(t, km, e->value("odc", false)));
        (*e)["valid"] = valid;
    }
    file.save();
    ojson out = ojson::object();
    out["vehUpdDate"] = ewb_form(t);
    out["validUpto"] = valid;
    return out;
}

// Moves the end of a bill's validity, using the distance that remains.
GspJson MockGsp::extend_validity(const GspJson& p) {
    check_mode();
    const std::string number = number_text(p, "ewbNo");
    PortalFile file(data_dir_);
    ojson* e = find_active_ewb(file.data(), number);
    const std::string valid = text_field(*e, "valid");
    if (valid.empty()) throw GspError("Part B (vehicle) is not entered, validity cannot be extended", "4001");
    const LocalTime end = read_any(valid), t = now();
    // Both ends of the window are included. For a bill ending at 23:59, it runs from 15:59 that
    // day to 07:59 the next morning.
    if (t < end - hours{8} || t > end + hours{8})
        throw GspError("E-way bill validity can be extended only 8 hours before or after expiry", "4000");
    const long long km = std::llround(number_field(p, "remainingDistance"));
    // Counted from now and not from the old end: at 20:00 on the 7th, 150 km gives 23:59 on the
    // 8th, and after midnight it would give the 9th.
    const std::string renewed = ewb_form(validity_end(t, km, e->value("odc", false)));
    (*e)["valid"] = renewed;
    file.save();
    ojson out = ojson::object();
    out["updatedDate"] = ewb_form(t);
    out["validUpto"] = renewed;
    return out;
}

GspJson MockGsp::cancel_ewb(int64_t ewb_no, const std::string&, const std::string&) {
    check_mode();
    // The file is keyed by text, so the number is converted before the look-up.
    const std::string number = std::to_string(ewb_no);
    PortalFile file(data_dir_);
    ojson* e = find_active_ewb(file.data(), number);
    const LocalTime t = now();
    // Measured from the stored time of issue, whether or not a vehicle was ever entered. Exactly
    // 24 hours still passes.
    if (t - read_any(text_field(*e, "date")) > hours{24})
        throw GspError("E-way bill can be cancelled only within 24 hours of generation", "315");
    (*e)["status"] = "CNL";
    file.save();
    ojson out = ojson::object();
    out["ewayBillNo"] = number;
    out["cancelDate"] = ewb_form(t);
    return out;
}

GspJson MockGsp::verify_gstin(const std::string& gstin) {
    check_mode();
    const std::string problem = gstin_problem(gstin);
    // Has to come first, because the substr and stoi calls below throw on text that is too short
    // or does not start with digits.
    if (!problem.empty()) throw GspError("GSTIN is invalid. " + problem, "3028");
    // Five characters of the GSTIN go into both names, so the same GSTIN gets the same answer each
    // time.
    const std::string word = gstin.substr(2, 5);
    // A 9 as the thirteenth character makes the taxpayer a cancelled one, so that case can be
    // tried out just by choosing the GSTIN.
    const bool cancelled = gstin.size() > 12 && gstin[12] == '9';
    const int code = std::stoi(gstin.substr(0, 2));
    ojson out = ojson::object();
    out["Gstin"] = gstin;
    out["LegalName"] = "SAMPLE LEGAL NAME " + word + " PRIVATE LIMITED";
    out["TradeName"] = "Sample Traders " + word;
    out["AddrBno"] = "12";
    out["AddrBnm"] = "Sample Towers";
    out["AddrFlno"] = "";
    out["AddrSt"] = "Main Road";
    out["AddrLoc"] = "Sample Nagar";
    out["StateCode"] = code;
    out["StateName"] = state_name(gstin.substr(0, 2));
    out["AddrPncd"] = sample_pin(code);
    out["TxpType"] = "REG";
    out["Status"] = cancelled ? "CNL" : "ACT";
    out["BlkStatus"] = "U";
    out["DtReg"] = "2018-04-01";
    // Null, not empty text, while the registration is active.
    out["DtDReg"] = cancelled ? ojson("2025-03-31") : ojson(nullptr);
    return out;
}

void register_test_portal() {
    // The factory runs for each provider asked for and passes on the data directory, so providers
    // made with the same one work on the same portal file.
    register_provider(kMockKey, kMockLabel, [](const GspSettings& effective, const ProviderContext& context) {
        // The returns side is part of the same test portal.
        return std::unique_ptr<GspProvider>(std::make_unique<mock_returns::MockReturns>(effective, context.data_dir));
    });
}

}  // namespace vl::gst::portal
