// Tables written: gst_documents (the e-way-bill half of a bill's row);
// sales_bills (gst_details, vehicle_no, lr_no: the transport fields of the
// e-way-bill form and a changed vehicle), invoices the same through their
// store; transporters and the company (through gst_fields::remember).
#include <algorithm>

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/money/money.h"
#include "core/site/guards.h"
#include "gst/details/gst_details.h"
#include "gst/einvoice/internal.h"
#include "records/invoices/invoice_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::gst::screens {

using web::Json;
using web::Request;
using web::Response;

namespace {

// The form's field names. They also serve as the keys of the page's values, so they must stay
// equal to those in transport_values, or a form shown again after an error would lose a field.
const char* const kTransportFields[] = {"transporter_name", "transporter_id", "mode",   "vehicle_no",
                                        "vehicle_type",     "distance_km",    "doc_no", "doc_date"};

// Fills the form from the saved bill. An empty mode or vehicle type is shown as road or regular,
// so that choices has a key to mark as selected; the bill itself is not changed.
Json transport_values(const GstBill& bill) {
    const Transport& t = bill.transport;
    return {{"transporter_name", t.transporter_name},
            {"transporter_id", t.transporter_id},
            {"mode", t.mode.empty() ? "road" : t.mode},
            {"vehicle_no", t.vehicle_no},
            {"vehicle_type", t.vehicle_type.empty() ? "regular" : t.vehicle_type},
            {"distance_km", t.distance_km},
            {"doc_no", t.doc_no},
            {"doc_date", t.doc_date}};
}

// The fields exactly as typed, unchecked, so that a refused form comes back with the user's own
// input and not with the saved values.
Json posted_values(Request& req) {
    Json v = Json::object();
    for (const char* f : kTransportFields) v[f] = req.form(f);
    return v;
}

// An entry is selected only when its key equals the value, so an unknown mode or type leaves its
// list with no selection. A missing key counts as empty text.
Json choices(Request& req, const Json& values) {
    Json modes = Json::array(), types = Json::array();
    for (const auto& m : gst_codes::TRANS_MODES)
        modes.push_back({{"key", m.key}, {"label", m.label}, {"selected", values.value("mode", "") == m.key}});
    for (const auto& t : gst_codes::VEHICLE_TYPES)
        types.push_back({{"key", t.key}, {"label", t.label}, {"selected", values.value("vehicle_type", "") == t.key}});
    return {{"modes", modes}, {"vehicle_types", types}};
}

Json state_options() {
    Json out = Json::array();
    for (const auto& s : gst_codes::STATE_CHOICES) out.push_back({{"name", s.name}, {"code", s.code}});
    return out;
}

// Frame shared by the e-way bill forms. The action name also becomes a flag for the template:
// "ewb_vehicle" sets is_ewb_vehicle. The form posts to its own path, hence back to the handler
// that drew it. Entries in extra are copied last and win over those set here.
Response action_page(Request& req, const BillRef& ref, const std::string& action, Json extra) {
    Json ctx = {{"action", action},
                {"is_" + action, true},
                {"kind", ref.kind},
                {"bill_no", ref.number},
                {"view_url", ref.view_url},
                {"post_url", req.path()}};
    for (auto& [k, v] : extra.items()) ctx[k] = v;
    return web::render(req, "gst_action.html", ctx);
}

// The status comes from the ewb_status function, which also looks at the validity, and not
// straight from the stored column, which would still say active after the validity has run out.
Json doc_json(const GstDocument& d) {
    return {{"ewb_no", d.ewb_no},
            {"ewb_date", nice_time(d.ewb_date)},
            {"ewb_valid_till", nice_time(d.ewb_valid_till)},
            {"ewb_vehicle", d.ewb_vehicle},
            {"status", ewb_status(&d)}};
}

// Saves the transport fields of the e-way-bill form on the bill; throws
// UserError with the field's sentence. Runs in the caller's transaction.
void save_transport(Request& req, const BillRef& ref) {
    // Checked before anything is written, so a wrong vehicle number throws while the bill is still
    // unchanged.
    const std::string vehicle = gst_fields::check_vehicle(req.form("vehicle_no"));
    // The names with g_ are those gst_fields::parse reads; mapping to them puts these fields
    // through that parser's checks instead of a second set here.
    gst_fields::Form form = {{"g_transporter_name", req.form("transporter_name")},
                             {"g_transporter_id", req.form("transporter_id")},
                             {"g_trans_mode", req.form("mode")},
                             {"g_vehicle_type", req.form("vehicle_type")},
                             {"g_distance_km", req.form("distance_km")},
                             {"g_trans_doc_date", req.form("doc_date")}};
    gst_fields::GstDetails parsed = gst_fields::parse(form, ref.kind);
    // Starts from the bill's existing details and replaces only the transport part. Saving parsed
    // by itself would drop the other GST details, since this form does not send them.
    gst_fields::GstDetails details = ref.details;
    details.transport = parsed.transport;
    // The transport document number and the vehicle number are stored beside the details, as
    // arguments of their own, so they are handed over separately from the dumped text.
    const std::string lr_no = short_text(req.form("doc_no"), 120);
    if (ref.kind == "invoice")
        invoice_store::set_transport(req.db(), ref.id, ref.company.i("id"), gst_fields::dumps(details), vehicle, lr_no);
    else
        sales_bill_store::set_transport(req.db(), ref.id, ref.company.i("id"), gst_fields::dumps(details), vehicle,
                                        lr_no);
    gst_fields::remember(req.db(), ref.company, details);
}

// The e-way bill the three follow-up actions need; none sends back to the bill.
std::optional<GstDocument> existing_ewb(Request& req, const BillRef& ref) {
    auto doc = document(req, ref);
    // An expired e-way bill passes, because only an empty status and "Cancelled" are refused; that
    // is what lets ewb_extend work on one whose validity has ended.
    std::string status = doc ? ewb_status(&*doc) : "";
    if (status.empty() || status == "Cancelled") return std::nullopt;
    return doc;
}

// Empty text is refused and only 0 to 9 count, so no sign, blank or decimal point gets through.
// Callers rely on this before std::stoi, but have to limit the length themselves.
bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives 0 for a name without a code, which the callers take as "no state chosen". A code such as
// "07" becomes the number 7.
int state_number(const std::string& name) {
    std::string code = state_code(name);
    return code.empty() ? 0 : std::stoi(code);
}

// The full set of e-way bill columns, for a generated as well as a typed bill. The cancellation
// fields and the vehicle history are reset as well, because the row may still hold those of an
// earlier e-way bill.
DocumentValues new_ewb_values(const std::string& no, const std::string& date, const std::string& valid,
                              const std::string& vehicle, const char* source) {
    return {{"ewb_no", no},           {"ewb_date", date},          {"ewb_valid_till", valid},
            {"ewb_vehicle", vehicle}, {"ewb_status", "active"},    {"ewb_source", source},
            {"ewb_generated_at", now_text()}, {"ewb_cancelled_at", ""}, {"ewb_cancel_reason", ""},
            {"ewb_history", "[]"}};
}

}  // namespace

// One handler, three ways through: GET shows the form, POST with go set to "json" returns a file
// for the portal, and any other POST asks the GSP. Both POST ways first save the transport fields
// on the bill and then check the payload.
Response ewb_generate(Request& req) {
    BillRef ref = bill_ref(req, true);
    auto doc = document(req, ref);
    const std::string status = doc ? ewb_status(&*doc) : "";
    // An expired or cancelled e-way bill does not stop a new one; its values are replaced on
    // saving.
    if (status == "Active" || status == "Part A only")
        return back(req, ref, "This bill already has an active e-way bill.", "warning");
    const bool is_connected = connected(settings_of(req, ref.company));
    // Draws the form for GET and for each failed POST. The caller chooses the values: the saved
    // ones at first, the typed ones after an error.
    auto page = [&](const Json& values, const std::vector<std::string>& problems) {
        Json extra = {{"values", values}, {"connected", is_connected}, {"problems", problems},
                      {"has_problems", !problems.empty()}};
        extra.update(choices(req, values));
        return action_page(req, ref, "ewb", extra);
    };
    if (req.method() != "POST") {
        GstBill bill = gst_bill(req, ref);
        // The problems are listed already on the first view, so the user sees what the bill lacks
        // before sending anything.
        return page(transport_values(bill), ewaybill(bill).problems);
    }
    const Json posted = posted_values(req);
    try {
        // A transaction of its own, committed before the payload is checked or sent. The typed
        // transport fields therefore stay on the bill even when problems are found or the GSP
        // refuses.
        Transaction tx(req.db());
        save_transport(req, ref);
        tx.commit();
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        return page(posted, {});
    }
    GstBill bill = gst_bill(req, ref);
    Payload p = ewaybill(bill);
    // The parse below is reached only with an empty list of problems.
    if (!p.problems.empty()) return page(posted, p.problems);
    ojson payload = ojson::parse(p.json);
    // Only the file is made here and gst_documents is not touched. The number the portal gives for
    // it is entered later through ewb_manual.
    if (req.f("go") == "json") {
        ojson entry = ojson::object();
        entry["userGstin"] = bill.seller.gstin;
        // The bill's own fields are copied in beside userGstin, in the order the payload has them.
        for (auto it = payload.begin(); it != payload.end(); ++it) entry[it.key()] = it.value();
        ojson file = ojson::object();
        file["version"] = "1.0.0621";
        file["billLists"] = ojson::array({entry});
        return json_file(file, "e-Way-Bill-" + file_part(bill.number) + ".json");
    }
    DocumentValues values;
    std::string number;
    try {
        auto conn = connection(req, settings_of(req, ref.company));
        std::string date, valid;
        // An active IRN obtained through the GSP allows the short request that refers to it. An
        // imported or cancelled e-invoice, or none, takes the full payload. The two answers name
        // their fields differently (EwbNo and ewayBillNo, for instance), so each branch reads its
        // own.
        if (doc && doc->irn_status == "active" && doc->irn_source == "gsp") {
            ojson a = conn->generate_ewb_by_irn(ojson::parse(ewb_by_irn_payload(bill, doc->irn)));
            number = needed(a, "EwbNo");
            date = answer_time(needed(a, "EwbDt"));
            // Read with text_of and not with needed, as in the other branch: the number and date
            // are required, the end of validity is not.
            valid = answer_time(text_of(a, "EwbValidTill"));
        } else {
            ojson a = conn->generate_ewb(payload);
            number = needed(a, "ewayBillNo");
            date = answer_time(needed(a, "ewayBillDate"));
            valid = answer_time(text_of(a, "validUpto"));
        }
        std::string vehicle;
        // By now the e-way bill exists at the GSP, so a vehicle number that fails the check must
        // not stop its number from being saved; the vehicle is left empty instead.
        try {
            vehicle = gst_fields::check_vehicle(bill.transport.vehicle_no);
        } catch (const UserError&) {
        }
        values = new_ewb_values(number, date, valid, vehicle, "gsp");
    } catch (const GspError& e) {
        web::flash(req, std::string("The e-way bill was not generated. ") + e.what(), "error");
        return page(posted, {});
    } catch (const UnreadableAnswer& e) {
        web::flash(req, "The GSP sent an answer that cannot be read (" + e.detail + "). Nothing was saved.", "error");
        return page(posted, {});
    }
    // Reached only when every required field was read, since both catches return. A failed call
    // leaves the former row as it was.
    Transaction tx(req.db());
    save(req.db(), ref.company.i("id"), ref.kind, ref.id, values);
    tx.commit();
    return back(req, ref, "E-way bill " + number + " generated.", "ok");
}

// Records an e-way bill made outside the app. Nothing is sent; after the checks the typed number
// and dates are stored with source "manual", which later keeps ewb_cancel from sending a
// cancellation for it.
Response ewb_manual(Request& req) {
    BillRef ref = bill_ref(req, true);
    if (req.method() == "POST") {
        const std::string no = text::remove_spaces(req.form("ewb_no"));
        const std::string valid_raw(text::trim(req.form("ewb_valid_till")));
        auto date = iso_to_stored(req.form("ewb_date"));
        // Three outcomes: a blank field gives an empty text and is accepted, a readable date gives
        // its stored form, and an unreadable one gives no value and is refused below.
        auto valid = valid_raw.empty() ? std::optional<std::string>("") : iso_to_stored(valid_raw);
        // Blanks are already gone, so "1234 5678 9012" counts as 12 digits. The follow-up actions
        // turn the stored number into an integer and depend on this check.
        if (no.size() != 12 || !digits_only(no)) {
            web::flash(req, "An e-way bill number has 12 digits.", "error");
        } else if (!date || !valid) {
            // Kept in the stored form the status rules read, so a typed
            // validity end counts for "Expired" like the portal's own.
            web::flash(req, "Enter valid dates and times.", "error");
        } else {
            std::string vehicle;
            try {
                // The vehicle is taken from the bill, since this form has no field for it. One
                // that fails the check is left empty and does not block the saving.
                vehicle = gst_fields::check_vehicle(ref.vehicle_no);
            } catch (const UserError&) {
            }
            Transaction tx(req.db());
            save(req.db(), ref.company.i("id"), ref.kind, ref.id, new_ewb_values(no, *date, *valid, vehicle, "manual"));
            tx.commit();
            return back(req, ref, "E-way bill " + no + " saved. It is printed on the bill.", "ok");
        }
    }
    // On GET the fields are blank; after an error they hold what was typed.
    return action_page(req, ref, "ewb_manual",
                       {{"form", {{"ewb_no", req.form("ewb_no")},
                                  {"ewb_date", req.form("ewb_date")},
                                  {"ewb_valid_till", req.form("ewb_valid_till")}}}});
}

// Changes the vehicle of a running e-way bill, at the GSP first if connected, then in the e-way
// bill's row and on the bill itself. Without a connection only the two local records change.
Response ewb_vehicle(Request& req) {
    BillRef ref = bill_ref(req, true);
    auto doc = existing_ewb(req, ref);
    if (!doc) return back(req, ref, "There is no active e-way bill.");
    const GspSettings settings = settings_of(req, ref.company);
    const bool is_connected = connected(settings);
    // Inside this lambda a plain return means "show the form again" and falls through to
    // action_page below. As it returns no value, the success redirect leaves through web::halt at
    // its end. ewb_extend and ewb_cancel are built the same way.
    if (req.method() == "POST") [&] {
        std::string vehicle;
        try {
            vehicle = gst_fields::check_vehicle(req.form("vehicle_no"));
        } catch (const UserError& e) {
            web::flash(req, e.what(), "error");
            return;
        }
        const std::string reason = req.f("reason");
        auto label = reason_label(VEHICLE_REASONS, reason);
        const std::string place(text::trim(req.form("from_place")));
        const int state = state_number(req.form("from_state"));
        // A blank vehicle number passes check_vehicle without an error, so it is refused here.
        if (vehicle.empty()) return web::flash(req, "Enter the new vehicle number.", "error");
        if (!label) return web::flash(req, "Choose why the vehicle changes.", "error");
        // A state of 0 means the name had no code. The place needs at least three characters: "Pu"
        // is refused, "Goa" passes.
        if (!state || text::char_count(place) < 3)
            return web::flash(req, "Enter the place and state where the goods are now.", "error");
        // Stays empty without a connection, or when the answer has no new validity; the stored one
        // is then left alone.
        std::string valid;
        if (is_connected) {
            ojson p = ojson::object();
            // Twelve digits do not fit into 32 bits, whose signed limit is 2147483647, hence
            // std::stoll.
            p["ewbNo"] = std::stoll(doc->ewb_no);
            p["vehicleNo"] = vehicle;
            p["fromPlace"] = std::string(text::cut_chars(place, 50));
            p["fromState"] = state;
            p["reasonCode"] = reason;
            std::string remark = short_text(req.form("remark"), 50);
            // The request always carries a remark: without a typed one, the label of the chosen
            // reason is sent.
            p["reasonRem"] = remark.empty() ? *label : remark;
            p["transDocNo"] = std::string(text::cut_chars(text::trim(req.form("doc_no")), 15));
            p["transDocDate"] = "";
            p["transMode"] = "1";
            p["vehicleType"] = "R";
            try {
                ojson a = connection(req, settings)->update_vehicle(p);
                std::string upto = text_of(a, "validUpto");
                if (!upto.empty()) valid = portal_time(upto);
            } catch (const GspError& e) {
                return web::flash(req, std::string("The vehicle was not updated. ") + e.what(), "error");
            } catch (const UserError& e) {
                return web::flash(req, e.what(), "error");
            }
        }
        ojson history;
        // History that cannot be read must not block the update. A failed parse leaves history
        // null, the array test below replaces it, and the list starts afresh.
        try {
            history = ojson::parse(doc->ewb_history);
        } catch (const std::exception&) {
        }
        if (!history.is_array()) history = ojson::array();
        ojson entry = ojson::object();
        entry["at"] = now_text();
        entry["vehicle"] = vehicle;
        // Here "from" is the previous vehicle, not the place. Each entry holds one change, so the
        // list shows the whole chain of vehicles, oldest first.
        entry["from"] = doc->ewb_vehicle;
        history.push_back(entry);
        DocumentValues values = {{"ewb_vehicle", vehicle}, {"ewb_history", history.dump()}};
        if (!valid.empty()) values.push_back({"ewb_valid_till", valid});
        // The e-way bill's row and the bill's own vehicle number are written together, so the two
        // cannot end up naming different vehicles.
        Transaction tx(req.db());
        save(req.db(), ref.company.i("id"), ref.kind, ref.id, values);
        if (ref.kind == "invoice")
            invoice_store::set_vehicle(req.db(), ref.id, ref.company.i("id"), vehicle);
        else
            sales_bill_store::set_vehicle(req.db(), ref.id, ref.company.i("id"), vehicle);
        tx.commit();
        web::halt(back(req, ref, "Vehicle updated to " + vehicle + ".", "ok"));
    }();
    return action_page(req, ref, "ewb_vehicle",
                       {{"doc", doc_json(*doc)},
                        {"connected", is_connected},
                        {"reasons", reason_options(VEHICLE_REASONS)},
                        {"states", state_options()},
                        {"company", ref.company.s("company_name")},
                        {"form", {{"vehicle_no", req.form("vehicle_no")}, {"from_place", req.form("from_place")},
                                  {"remark", req.form("remark")}, {"doc_no", req.form("doc_no")}}}});
}

// Extends the validity. With a connection the new end comes from the GSP's answer; without one,
// the user extends on the portal and types in the end shown there. Place, reason and PIN code are
// checked in both cases.
Response ewb_extend(Request& req) {
    BillRef ref = bill_ref(req, true);
    auto doc = existing_ewb(req, ref);
    if (!doc) return back(req, ref, "There is no active e-way bill.");
    const GspSettings settings = settings_of(req, ref.company);
    const bool is_connected = connected(settings);
    if (req.method() == "POST") [&] {
        const std::string km(text::trim(req.form("remaining_km")));
        // The order matters: digits and length are tested before std::stoi, which would throw on
        // other text or on a number too large. "0000" has a good form but is 0 and is refused;
        // "4000" passes, "4001" does not.
        if (!digits_only(km) || km.size() > 4 || std::stoi(km) < 1 || std::stoi(km) > 4000)
            return web::flash(req, "Enter the remaining distance in km (1 to 4000).", "error");
        const std::string reason = req.f("reason");
        auto label = reason_label(EXTEND_REASONS, reason);
        if (!label) return web::flash(req, "Choose why the validity must be extended.", "error");
        const std::string place(text::trim(req.form("from_place")));
        const std::string pin(text::trim(req.form("from_pin")));
        const int state = state_number(req.form("from_state"));
        // Checking for six digits here makes the later conversion to a number work, and as a first
        // digit of 0 is refused, no digit is lost: "411001" becomes 411001.
        if (!state || text::char_count(place) < 3 || pin.size() != 6 || !digits_only(pin) || pin[0] == '0')
            return web::flash(req, "Enter where the goods are now: place, state and 6-digit PIN code.", "error");
        std::string valid;
        // Unlike in ewb_manual, the end of validity may not be blank here, as it is the only value
        // this action stores.
        if (!is_connected) {
            const std::string typed(text::trim(req.form("valid_till")));
            if (typed.empty())
                return web::flash(req, "Enter the new 'valid upto' date and time shown on the e-way bill portal.",
                                  "error");
            auto stored = iso_to_stored(typed);
            if (!stored) return web::flash(req, "Enter valid dates and times.", "error");
            valid = *stored;
        } else {
            ojson p = ojson::object();
            p["ewbNo"] = std::stoll(doc->ewb_no);
            // The vehicle last recorded on the e-way bill, including a change made through
            // ewb_vehicle; this form does not ask for it.
            p["vehicleNo"] = doc->ewb_vehicle;
            p["fromPlace"] = std::string(text::cut_chars(place, 50));
            p["fromState"] = state;
            p["remainingDistance"] = std::stoi(km);
            p["transDocNo"] = "";
            p["transDocDate"] = "";
            p["transMode"] = "1";
            // Sent as a number here, while ewb_vehicle sends its reason code as text.
            p["extnRsnCode"] = std::stoi(reason);
            std::string remark = short_text(req.form("remark"), 50);
            p["extnRemarks"] = remark.empty() ? *label : remark;
            p["fromPincode"] = std::stoi(pin);
            p["consignmentStatus"] = "M";
            p["transitType"] = "";
            try {
                ojson a = connection(req, settings)->extend_validity(p);
                valid = portal_time(text_of(a, "validUpto"));
            } catch (const GspError& e) {
                return web::flash(req, std::string("The validity was not extended. ") + e.what(), "error");
            } catch (const UserError& e) {
                return web::flash(req, e.what(), "error");
            }
        }
        Transaction tx(req.db());
        // Only the end of validity changes. The status shown follows from it, so moving it past
        // the present also ends the "Expired" state; vehicle and history stay.
        save(req.db(), ref.company.i("id"), ref.kind, ref.id, {{"ewb_valid_till", valid}});
        tx.commit();
        web::halt(back(req, ref, "E-way bill extended. Valid upto " + nice_time(valid) + ".", "ok"));
    }();
    return action_page(req, ref, "ewb_extend",
                       {{"doc", doc_json(*doc)},
                        {"connected", is_connected},
                        {"reasons", reason_options(EXTEND_REASONS)},
                        {"states", state_options()},
                        {"form", {{"remaining_km", req.form("remaining_km")}, {"from_place", req.form("from_place")},
                                  {"from_pin", req.form("from_pin")}, {"remark", req.form("remark")},
                                  {"valid_till", req.form("valid_till")}}}});
}

// Cancels at the GSP where that applies, then marks the row. The row is kept, and existing_ewb
// then refuses the follow-up actions, while ewb_generate can make a new e-way bill.
Response ewb_cancel(Request& req) {
    BillRef ref = bill_ref(req, true);
    auto doc = existing_ewb(req, ref);
    if (!doc) return back(req, ref, "There is no active e-way bill.");
    const GspSettings settings = settings_of(req, ref.company);
    const bool is_connected = connected(settings);
    if (req.method() == "POST") [&] {
        const std::string reason = req.f("reason");
        const std::string remark = short_text(req.form("remark"), 50);
        auto label = reason_label(EWB_CANCEL_REASONS, reason);
        if (!label || remark.empty()) return web::flash(req, "Choose a reason and write a short remark.", "error");
        // Applies with and without a connection, whereas einvoice_cancel tests its limit only when
        // connected. The time runs from the e-way bill's own date, not from when it was entered
        // here.
        if (!within_24h(doc->ewb_date))
            return web::flash(req, "An e-way bill can be cancelled only within 24 hours of generation.", "error");
        // Only an e-way bill made through the GSP is cancelled there. One typed in by hand is just
        // marked as cancelled here, even when a connection exists.
        if (is_connected && doc->ewb_source == "gsp") {
            try {
                connection(req, settings)->cancel_ewb(std::stoll(doc->ewb_no), reason, remark);
            } catch (const GspError& e) {
                return web::flash(req, std::string("The e-way bill was not cancelled. ") + e.what(), "error");
            }
        }
        Transaction tx(req.db());
        // The label is stored with the remark, so the reason stays readable without its code.
        // Number, dates and vehicle are left in place as a record of what was cancelled.
        save(req.db(), ref.company.i("id"), ref.kind, ref.id,
             {{"ewb_status", "cancelled"}, {"ewb_cancelled_at", now_text()},
              {"ewb_cancel_reason", *label + ": " + remark}});
        tx.commit();
        web::halt(back(req, ref, "E-way bill cancelled.", "ok"));
    }();
    // Reached on GET and after each refusal; the typed remark is put back.
    return action_page(req, ref, "ewb_cancel",
                       {{"doc", doc_json(*doc)},
                        {"connected", is_connected},
                        {"reasons", reason_options(EWB_CANCEL_REASONS)},
                        {"form", {{"remark", req.form("remark")}}}});
}

}  // namespace vl::gst::screens
