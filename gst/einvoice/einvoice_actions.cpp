// Tables written: gst_documents (the e-invoice half of a bill's row).
#include <deque>
#include <fstream>

#include "core/base/text_norm.h"
#include "core/site/guards.h"
#include "gst/documents/qr.h"
#include "gst/einvoice/internal.h"

namespace vl::gst::screens {

using web::Json;
using web::Request;
using web::Response;

namespace {

// 5 x 1024 x 1024 bytes. A file of exactly this size is accepted, one byte more is not.
constexpr uint64_t kMaxSignedFile = 5242880;
constexpr const char* kNotSignedFile = "This is not the signed e-invoice JSON file from the portal.";

// Tells whether a key holds something usable, whatever its JSON type: null, "", false, 0 and an
// empty array or object count as missing. The acknowledgement number may come as text or as a
// number. The conversion to double serves only the test against zero, so lost digits in a long
// number do no harm.
bool filled(const ojson& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return false;
    if (it->is_string()) return !it->get<std::string>().empty();
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return !it->empty();
}

// The first object holding Irn, AckNo and AckDt, depth first, at most six
// levels down; JSON held as text is read and searched in turn.
const ojson* find_signed(const ojson& v, int level, std::deque<ojson>& keep) {
    // Unwrapping text costs a level too: an array (0) holding an object (1) holding text (2) puts
    // the parsed content at level 3. The limit also ends the search in text nested inside text.
    if (level > 6) return nullptr;
    if (v.is_object()) {
        // All three must stand in the same object; one with only some of them is searched further
        // inside. The result points into v or into keep, so both have to live as long as it is
        // used.
        if (filled(v, "Irn") && filled(v, "AckNo") && filled(v, "AckDt")) return &v;
        for (const auto& item : v)
            if (auto* f = find_signed(item, level + 1, keep)) return f;
    } else if (v.is_array()) {
        for (const auto& item : v)
            if (auto* f = find_signed(item, level + 1, keep)) return f;
    } else if (v.is_string()) {
        std::string_view t = text::trim(v.get_ref<const std::string&>());
        // Only text that starts like an object or array is parsed, so ordinary values are passed
        // over without the cost of a failed parse.
        if (t.empty() || (t.front() != '{' && t.front() != '[')) return nullptr;
        ojson inner;
        try {
            // Text that does not parse ends only this branch; the caller goes on with the
            // neighbouring items.
            inner = ojson::parse(t);
        } catch (const std::exception&) {
            return nullptr;
        }
        // Kept alive in `keep` (a deque: growing never moves what it holds).
        keep.push_back(std::move(inner));
        return find_signed(keep.back(), level + 1, keep);
    }
    return nullptr;
}

// Two kinds of failure: nullopt means too long, while an empty string stands for no file, or one
// that could not be opened. The caller's JSON parser then refuses the empty string.
std::optional<std::string> read_upload(const web::UploadedFile* file) {
    if (!file) return std::string();
    if (file->size > kMaxSignedFile) return std::nullopt;
    std::ifstream in(file->path, std::ios::binary);
    // The buffer is one byte larger than the limit, so a file that is longer on disk than its
    // stated size still shows: 5242881 bytes read is over 5242880 and gives nullopt.
    std::string data(kMaxSignedFile + 1, '\0');
    in.read(data.data(), std::streamsize(data.size()));
    data.resize(size_t(in.gcount()));
    if (data.size() > kMaxSignedFile) return std::nullopt;
    return data;
}

}  // namespace

// Turns the bill into the e-invoice payload, sends it to the GSP and stores the answer. Only an
// active IRN stops it, so a bill whose e-invoice was cancelled can get a new one.
Response einvoice_generate(Request& req) {
    BillRef ref = bill_ref(req, true);
    auto doc = document(req, ref);
    if (doc && doc->irn_status == "active") return back(req, ref, "This bill already has an e-invoice (IRN).", "warning");
    GstBill bill = gst_bill(req, ref);
    Payload p = einvoice(bill);
    if (!p.problems.empty()) return back(req, ref, problems_text(p.problems));
    DocumentValues values;
    std::string irn, ack_no;
    try {
        // Opening the connection, sending and reading the answer share one try, so values is
        // filled completely or the handler returns with nothing written.
        ojson answer = connection(req, settings_of(req, ref.company))->generate_irn(ojson::parse(p.json));
        irn = needed(answer, "Irn");
        ack_no = needed(answer, "AckNo");
        std::string ack_date = answer_time(needed(answer, "AckDt"));
        // The cancellation fields are cleared on purpose: the row may still hold those of an
        // earlier, cancelled e-invoice.
        values = {{"irn", irn},
                  {"ack_no", ack_no},
                  {"ack_date", ack_date},
                  {"signed_qr", text_of(answer, "SignedQRCode")},
                  {"signed_invoice", text_of(answer, "SignedInvoice")},
                  {"irn_status", "active"},
                  {"irn_source", "gsp"},
                  {"irn_generated_at", now_text()},
                  {"irn_cancelled_at", ""},
                  {"irn_cancel_reason", ""}};
    } catch (const GspError& e) {
        return back(req, ref, std::string("The e-invoice was not generated. ") + e.what());
    } catch (const UnreadableAnswer& e) {
        return back(req, ref, "The GSP sent an answer that cannot be read (" + e.detail + "). Nothing was saved.");
    }
    // Opened only after the GSP has answered, so no database transaction stays open during the
    // network call.
    Transaction tx(req.db());
    save(req.db(), ref.company.i("id"), ref.kind, ref.id, values);
    tx.commit();
    return back(req, ref, "E-invoice generated. IRN " + irn.substr(0, 12) + "..., Ack No. " + ack_no + ".", "ok");
}

Response einvoice_json(Request& req) {
    // This handler writes nothing and passes false, as einvoice_download and gst_qr do; the
    // handlers that write to the bill's row pass true.
    BillRef ref = bill_ref(req, false);
    Payload p = einvoice(gst_bill(req, ref));
    if (!p.problems.empty()) return back(req, ref, problems_text(p.problems));
    ojson payload = ojson::parse(p.json);
    // The file name uses the number inside the payload, so it matches the content. A payload
    // without DocDtls is read as an empty object instead of failing.
    std::string number = text_of(payload.value("DocDtls", ojson::object()), "No");
    // The file holds a list, even for this one invoice.
    return json_file(ojson::array({payload}), "e-Invoice-" + file_part(number) + ".json");
}

// Takes an e-invoice registered outside the app: reads the upload, finds the signed object
// wherever it is nested, compares its bill number and stores it like a generated one. Each refusal
// returns before the transaction opens.
Response einvoice_import(Request& req) {
    BillRef ref = bill_ref(req, true);
    auto data = read_upload(req.file("file"));
    ojson uploaded;
    try {
        // Thrown inside the try so that a file over the limit gets the same answer as one that is
        // not JSON.
        if (!data) throw std::runtime_error("too long");
        std::string_view text = *data;
        // Some programs put a three-byte UTF-8 mark before the text; it is cut off so that parsing
        // starts at the JSON itself. Files shorter than three bytes pass through the comparison
        // unharmed.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        uploaded = ojson::parse(text);
    } catch (const std::exception&) {
        return back(req, ref, kNotSignedFile);
    }
    // Declared out here because found may point into it: it has to live until the values are
    // saved, as does uploaded.
    std::deque<ojson> keep;
    const ojson* found = find_signed(uploaded, 0, keep);
    if (!found)
        return back(req, ref,
                    "No IRN, Ack No. and Ack Date were found in this file. Download the signed e-invoice (with IRN) "
                    "from the e-invoice portal and import that file.");
    const std::string signed_qr = text_of(*found, "SignedQRCode");
    QrData qr = qr_payload(signed_qr);
    auto doc_no = qr.find("DocNo");
    // Catches a file picked for the wrong bill. Letter case is ignored, so "inv/12" in the QR code
    // matches bill "INV/12".
    if (doc_no != qr.end() && !text::iequal_fold(doc_no->second, ref.number))
        return back(req, ref,
                    "This signed e-invoice is for bill " + doc_no->second + ", not " + ref.number + ". Nothing was saved.");
    std::string ack_date;
    try {
        ack_date = portal_time(text_of(*found, "AckDt"));
    } catch (const UserError& e) {
        return back(req, ref, e.what());
    }
    Transaction tx(req.db());
    // The source "import" has an effect later: ewb_generate uses the short request by IRN only for
    // an active e-invoice with source "gsp", and sends the full payload for this one.
    save(req.db(), ref.company.i("id"), ref.kind, ref.id,
         {{"irn", text_of(*found, "Irn")},
          {"ack_no", text_of(*found, "AckNo")},
          {"ack_date", ack_date},
          {"signed_qr", signed_qr},
          {"signed_invoice", text_of(*found, "SignedInvoice")},
          {"irn_status", "active"},
          {"irn_source", "import"},
          {"irn_generated_at", now_text()},
          {"irn_cancelled_at", ""},
          {"irn_cancel_reason", ""}});
    tx.commit();
    return back(req, ref, "Signed e-invoice imported. The IRN and QR code are now printed on the bill.", "ok");
}

Response einvoice_download(Request& req) {
    BillRef ref = bill_ref(req, false);
    auto doc = document(req, ref);
    // The test is on the IRN, not on its status, so a cancelled e-invoice can still be downloaded
    // and its Status field says so. The doc is dereferenced below, which relies on abort not
    // returning.
    if (!doc || doc->irn.empty()) web::abort(404);
    ojson out = ojson::object();
    out["Irn"] = doc->irn;
    out["AckNo"] = doc->ack_no;
    out["AckDt"] = doc->ack_date;
    out["Status"] = doc->irn_status;
    out["SignedInvoice"] = doc->signed_invoice;
    out["SignedQRCode"] = doc->signed_qr;
    // The acknowledgement number may come from an imported file: it is
    // cleaned like every other name part before it names the download.
    return json_file(out, "Signed-e-Invoice-" + file_part(doc->ack_no) + ".json");
}

// Shows the form on GET and again after a refused POST, with the reason in a flash message; only a
// completed cancellation goes back to the bill.
Response einvoice_cancel(Request& req) {
    BillRef ref = bill_ref(req, true);
    auto doc = document(req, ref);
    if (!doc || doc->irn_status != "active") return back(req, ref, "There is no active e-invoice to cancel.");
    const GspSettings settings = settings_of(req, ref.company);
    const bool is_connected = connected(settings);
    if (req.method() == "POST") {
        const std::string reason = req.f("reason");
        const std::string remark = short_text(req.form("remark"), 100);
        auto label = reason_label(IRN_REASONS, reason);
        // An unknown reason yields no label, so only the listed reasons pass. The remark is judged
        // after shortening, and one that ends up empty is refused.
        if (!label || remark.empty()) {
            web::flash(req, "Choose a reason and write a short remark.", "error");
        } else if (is_connected && !within_24h(doc->ack_date)) {
            web::flash(req,
                       "An e-invoice can be cancelled only within 24 hours of its Ack Date. Issue a credit note instead.",
                       "error");
        } else {
            // Starts as true because without a connection nothing has to be sent: the cancellation
            // is then only recorded here, and the 24-hour test above does not apply.
            bool sent = true;
            if (is_connected) {
                try {
                    // The portal is told first and the row changed afterwards. If the GSP refuses,
                    // the e-invoice stays active here as it does there.
                    connection(req, settings)->cancel_irn(doc->irn, reason, remark);
                } catch (const GspError& e) {
                    web::flash(req, std::string("The e-invoice was not cancelled. ") + e.what(), "error");
                    sent = false;
                }
            }
            if (sent) {
                Transaction tx(req.db());
                save(req.db(), ref.company.i("id"), ref.kind, ref.id,
                     {{"irn_status", "cancelled"},
                      {"irn_cancelled_at", now_text()},
                      {"irn_cancel_reason", *label + ": " + remark}});
                tx.commit();
                return back(req, ref, "E-invoice (IRN) cancelled.", "ok");
            }
        }
    }
    // Also reached after a failed POST; the typed remark is put back below.
    Json d = {{"irn", doc->irn}, {"ack_no", doc->ack_no}, {"ack_date", nice_time(doc->ack_date)}};
    return web::render(req, "gst_action.html",
                       {{"action", "irn_cancel"},
                        {"is_irn_cancel", true},
                        {"kind", ref.kind},
                        {"bill_no", ref.number},
                        {"view_url", ref.view_url},
                        {"post_url", req.path()},
                        {"doc", d},
                        {"connected", is_connected},
                        {"reasons", reason_options(IRN_REASONS)},
                        {"remark", req.form("remark")},
                        {"page_title", "Cancel e-invoice"}});
}

Response gst_qr(Request& req) {
    BillRef ref = bill_ref(req, false);
    auto doc = document(req, ref);
    if (!doc || doc->signed_qr.empty()) web::abort(404);
    // The picture is drawn from the stored text at each request; no image is kept.
    return Response::bytes(qr_svg(doc->signed_qr, 150), "image/svg+xml");
}

}  // namespace vl::gst::screens
