// Shared by the GST screens' files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/web/app.h"
#include "gst/documents/gst_doc_store.h"
#include "gst/documents/portal_time.h"
#include "gst/provider/provider.h"
#include "gst/record/gst_bill.h"

namespace vl::gst::screens {

using ojson = nlohmann::ordered_json;

// One bill named by the address: its kind, its company, its page and the
// stored fields the actions read (a sales bill also keeps its row; an
// invoice is read through its store).
struct BillRef {
    std::string kind, table;
    int64_t id = 0;
    Row company, row;
    std::string view_url, number;
    gst_fields::GstDetails details;  // the bill's stored GST details record
    std::string vehicle_no;          // as stored
};

// The open company's bill of the address (<kind>, <bill_id>): 404 for another
// kind, a missing bill or another company's; with `editor`, 403 for staff on
// a bill they did not make.
BillRef bill_ref(web::Request& req, bool editor);
// The bill in the GST shape (it exists: bill_ref found it).
GstBill gst_bill(web::Request& req, const BillRef& ref);
std::optional<GstDocument> document(web::Request& req, const BillRef& ref);

// Flash (when there is a message) and go back to the bill's page.
web::Response back(web::Request& req, const BillRef& ref, const std::string& message = {},
                   const std::string& category = "error");

// The computer's secret key, the company's opened settings, the connection
// of an action (GspError when not connected) and the provider context.
std::string secret_key(web::Request& req);
GspSettings settings_of(web::Request& req, const Row& company);
ProviderContext provider_context(web::Request& req);
std::unique_ptr<GspProvider> connection(web::Request& req, const GspSettings& settings);

// "Missing for e-invoice: a; b. Fill them in on the bill (Edit) and try again."
std::string problems_text(const std::vector<std::string>& problems);

// Every character other than letters, digits, "_" and "-" made "-".
std::string file_part(std::string_view text);
// A JSON file as an attachment: one blank of indent, non-ASCII escaped.
web::Response json_file(const ojson& value, const std::string& name);

// A JSON value as text (numbers as written, null and absent as empty).
std::string text_of(const ojson& object, const char* key);

// The answer of a provider lacks a key or has an unreadable date.
struct UnreadableAnswer {
    std::string detail;
};
// The value of a key the answer must have (UnreadableAnswer when absent or empty).
std::string needed(const ojson& answer, const char* key);
// portal_time of a value of the answer; UnreadableAnswer with the sentence.
std::string answer_time(const std::string& text);

// An ISO date, optionally with a time (as a date-and-time input sends it), in
// the stored form; nothing when it cannot be read.
std::optional<std::string> iso_to_stored(std::string_view text);

// White space runs made one blank, then at most `n` characters.
std::string short_text(std::string_view text, size_t n);

// The label of a reason code in one of the reason tables, or nothing.
template <typename Table>
std::optional<std::string> reason_label(const Table& table, const std::string& code) {
    for (const auto& r : table)
        if (r.code == code) return std::string(r.label);
    return std::nullopt;
}
template <typename Table>
web::Json reason_options(const Table& table) {
    web::Json out = web::Json::array();
    for (const auto& r : table) out.push_back({{"code", r.code}, {"label", r.label}});
    return out;
}

// The panel record of one saved bill (null when the bill is not there);
// `can_edit`: the reader may edit the bill.
web::Json panel(web::Request& req, const Row& company, const std::string& kind, int64_t id, bool can_edit);

// Handlers, by file.
web::Response einvoice_generate(web::Request& req);
web::Response einvoice_json(web::Request& req);
web::Response einvoice_import(web::Request& req);
web::Response einvoice_download(web::Request& req);
web::Response einvoice_cancel(web::Request& req);
web::Response gst_qr(web::Request& req);
web::Response ewb_generate(web::Request& req);
web::Response ewb_manual(web::Request& req);
web::Response ewb_vehicle(web::Request& req);
web::Response ewb_extend(web::Request& req);
web::Response ewb_cancel(web::Request& req);
web::Response portal_settings_page(web::Request& req);
web::Response save_gst_portal(web::Request& req);
web::Response test_gst_portal(web::Request& req);
web::Response verify_gstin(web::Request& req);
void panel_context(web::Request& req, web::Json& ctx);

}  // namespace vl::gst::screens
