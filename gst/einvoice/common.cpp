/*
 * Shared steps for the e-invoice screens. A request is first resolved by bill_ref into a bill of
 * the current company, and the resulting BillRef is then passed to the helpers that load the bill,
 * fetch its document or redirect back to its page. Others read the company's provider settings and
 * open a connection with them. The rest turn provider answers and entered dates into checked text,
 * reporting a bad answer as UnreadableAnswer and a bad entered date as an empty optional.
 */
#include <cctype>
#include <cstdio>
#include <shared_mutex>

#include "core/base/text_norm.h"
#include "core/company/settings_page.h"
#include "core/site/guards.h"
#include "gst/einvoice/internal.h"
#include "records/invoices/invoice_store.h"

namespace vl::gst::screens {

using web::Request;
using web::Response;

// Finds the company first, then the kind, then the bill, and checks editing rights last, when
// editor is set. The code relies on web::abort not returning, since the bill is used straight
// after it.
BillRef bill_ref(Request& req, bool editor) {
    BillRef ref;
    ref.company = need_company(req);
    ref.kind = req.arg("kind");
    // The table name comes from the fixed KINDS list and not from the request; a kind that is not
    // listed leaves it empty and ends in 404.
    for (const auto& k : KINDS)
        if (k.kind == ref.kind) ref.table = std::string(k.table);
    if (ref.table.empty()) web::abort(404);
    ref.id = req.arg_int("bill_id");
    if (ref.kind == "invoice") {
        // Looked up by id and company together, so an id belonging to another company is answered
        // like one that does not exist.
        auto inv = invoice_store::find(req.db(), ref.id, ref.company.i("id"));
        if (!inv) web::abort(404);
        if (editor) require_bill_editor(req, inv->created_by, &ref.company);
        ref.view_url = web::url_for("invoice_view", {{"iid", ref.id}});
        ref.number = inv->invoice_no;
        ref.details = gst_fields::load_text(inv->gst_details);
        ref.vehicle_no = inv->vehicle_no;
    } else {
        // Only this branch fills ref.row. For an invoice it stays at its default, so shared code
        // should use number, details and vehicle_no instead.
        ref.row = own_row(req, ref.table, ref.id, ref.company.i("id"));
        if (editor) require_bill_editor(req, ref.row, &ref.company);
        ref.view_url = web::url_for("bill_view", {{"kind", "sales"}, {"bid", ref.id}});
        ref.number = ref.row.s("bill_no");
        ref.details = gst_fields::load(ref.row);
        ref.vehicle_no = ref.row.s("vehicle_no");
    }
    return ref;
}

GstBill gst_bill(Request& req, const BillRef& ref) {
    auto bill = load(req.db(), ref.company, ref.kind, ref.id);
    // The bill is read again here, so it can be gone even though bill_ref found it.
    if (!bill) web::abort(404);
    return std::move(*bill);
}

std::optional<GstDocument> document(Request& req, const BillRef& ref) {
    return record(req.db(), ref.company.i("id"), ref.kind, ref.id);
}

Response back(Request& req, const BillRef& ref, const std::string& message, const std::string& category) {
    // An empty message redirects without showing a notice.
    if (!message.empty()) web::flash(req, message, category);
    return web::redirect(ref.view_url);
}

std::string secret_key(Request& req) {
    // The key is copied into the result while the shared lock is held, so a change to the settings
    // cannot interfere with the read. Other readers are not blocked.
    std::shared_lock lock(req.app().settings().mutex);
    return req.app().settings().config.SECRET_KEY;
}

GspSettings settings_of(Request& req, const Row& company) { return load(company, secret_key(req)); }

ProviderContext provider_context(Request& req) { return {settings_page::data_dir(req.app())}; }

std::unique_ptr<GspProvider> connection(Request& req, const GspSettings& settings) {
    return provider_for(settings, provider_context(req));
}

// Two problems "A" and "B" give "Missing for e-invoice: A; B." and the advice. An empty list would
// still produce the sentence, so call it only when something is missing.
std::string problems_text(const std::vector<std::string>& problems) {
    std::string out = "Missing for e-invoice: ";
    for (size_t i = 0; i < problems.size(); ++i) out += (i ? "; " : "") + problems[i];
    return out + ". Fill them in on the bill (Edit) and try again.";
}

// "INV/24-25/007" becomes "INV-24-25-007". Different inputs can meet in one result, as "A/1" and
// "A-1" do, so it does not serve as a unique key.
std::string file_part(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '-';
    return out;
}

Response json_file(const ojson& value, const std::string& name) {
    // Indents by one blank and escapes non-ASCII characters. The replace handler swaps invalid
    // UTF-8 for the replacement character, where the default would throw.
    return Response::bytes(value.dump(1, ' ', true, ojson::error_handler_t::replace), "application/json", name, true);
}

// A number comes back as its JSON text, so 1234 and "1234" read the same. A missing key, a null
// and a non-object all give empty text.
std::string text_of(const ojson& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::string needed(const ojson& answer, const char* key) {
    std::string v = text_of(answer, key);
    if (v.empty()) throw UnreadableAnswer{std::string("no ") + key};
    return v;
}

// Translates the date error so that callers handle one type for a bad answer. Empty text passes
// through as empty; use needed first when the time is required.
std::string answer_time(const std::string& text) {
    try {
        return portal_time(text);
    } catch (const UserError& e) {
        throw UnreadableAnswer{e.what()};
    }
}

std::optional<std::string> iso_to_stored(std::string_view raw) {
    std::string_view t = text::trim(raw);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    int used = 0;
    std::string text(t);
    auto valid = [&] {
        using namespace std::chrono;
        year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
        return ymd.ok() && h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60;
    };
    auto out = [&] {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
        return std::string(buf);
    };
    // YYYY-MM-DD, then optionally T or a blank and HH:MM, then optionally :SS.
    if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10 ||
        text[4] != '-' || text[7] != '-')
        return std::nullopt;
    // sscanf also accepts signs and leading blanks: "2024-+5-01" gets past it with month 5, and
    // this test refuses it.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[size_t(i)]))) return std::nullopt;
    // The time fields are still zero here, so a date alone means midnight.
    if (text.size() == 10) return valid() ? std::optional(out()) : std::nullopt;
    sep = text[10];
    if (sep != 'T' && sep != ' ') return std::nullopt;
    std::string rest = text.substr(11);
    auto two = [&](size_t at) {
        return at + 2 <= rest.size() && std::isdigit(static_cast<unsigned char>(rest[at])) &&
               std::isdigit(static_cast<unsigned char>(rest[at + 1]));
    };
    // Only HH:MM or HH:MM:SS may follow, so a zone or a fraction is refused: "10:30:00Z" has nine
    // characters and fits neither length. The digit checks also guarantee that stoi has a number
    // to read.
    if (rest.size() == 5 && two(0) && rest[2] == ':' && two(3)) {
        h = std::stoi(rest.substr(0, 2));
        mi = std::stoi(rest.substr(3, 2));
    } else if (rest.size() == 8 && two(0) && rest[2] == ':' && two(3) && rest[5] == ':' && two(6)) {
        h = std::stoi(rest.substr(0, 2));
        mi = std::stoi(rest.substr(3, 2));
        s = std::stoi(rest.substr(6, 2));
    } else {
        return std::nullopt;
    }
    // The shape has been checked by now; this refuses values out of range, such as month 13 or
    // hour 24.
    return valid() ? std::optional(out()) : std::nullopt;
}

std::string short_text(std::string_view text, size_t n) {
    // Blanks are collapsed before the cut, so runs of them do not use up the limit.
    return std::string(text::cut_chars(text::collapse_spaces(text), n));
}

}  // namespace vl::gst::screens
