/*
 * Serves the quotation pages of a company: listing, making, showing, printing, e-mailing, setting
 * the status and converting to an invoice. Each handler first resolves the company, and those on
 * one quotation then load it through a single company-bound look-up that answers 404. A posted
 * form is read into a draft in full before it gets a number and is stored. Creating, changing the
 * status and converting write inside an immediate transaction, and the last two read the quotation
 * again there, because the copy loaded earlier may have gone stale. A refusal meant for the user
 * travels as a UserError, and the handler shows its sentence as a flash message.
 */
#include "documents/quotations/quotations.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/cloud/mail.h"
#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/numcheck.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/web/forms.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "core/schema/state_fix.h"
#include "documents/dashboard/pending.h"
#include "documents/invoices/form/invoice_form.h"
#include "documents/parties/party_checks.h"
#include "core/money/rounding.h"
#include "records/invoices/invoice_store.h"
#include "records/quotations/quotation_store.h"
#include "pdf/answer/answer.h"
#include "pdf/answer/bills_store.h"
#include "pdf/layouts/business/business_pdf.h"
#include "records/company/company_store.h"

namespace vl::quotations {

using records::Quotation;
using records::QuotationLine;
using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead so the route table can stand at the top; the unnamed namespace opened again
// further down is the same one, so the definitions there match these.
Response list_view(Request& req);
Response new_view(Request& req);
Response show_view(Request& req);
Response open_pdf_view(Request& req);
Response pdf_view(Request& req);
Response email_view(Request& req);
Response status_view(Request& req);
Response convert_view(Request& req);

}  // namespace

// The second argument is the name that redirects use: back_to relies on "quotation_view", so
// renaming it here alone breaks every return to a quotation. The qid in a path is what
// owned_quotation reads.
void register_quotation_routes(web::App& app) {
    app.get("/quotations", "quotations", web::OwnerLevel, list_view);
    app.route("GET,POST", "/quotations/new", "quotation_new", web::OwnerLevel, new_view);
    app.get("/quotations/<int:qid>", "quotation_view", web::OwnerLevel, show_view);
    app.get("/quotations/<int:qid>/open-pdf", "quotation_open_pdf", web::OwnerLevel, open_pdf_view);
    app.get("/quotations/<int:qid>/pdf", "quotation_download_pdf", web::OwnerLevel, pdf_view);
    app.post("/quotations/<int:qid>/email", "quotation_email", web::OwnerLevel, email_view);
    app.post("/quotations/<int:qid>/status", "quotation_status", web::OwnerLevel, status_view);
    app.post("/quotations/<int:qid>/convert", "quotation_convert", web::OwnerLevel, convert_view);
}

std::string whatsapp_url(std::string_view phone, std::string_view message) {
    // The number rule of every share link: a ten-digit Indian number gets its
    // country code, so the chat opens with the customer and not a stranger.
    const std::string digits = extras::wa_number(phone);
    if (digits.empty()) return {};
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    // Works byte by byte, so a UTF-8 letter becomes several escapes: a space gives %20 and é (C3
    // A9) gives %C3%A9. The unsigned type matters: a negative char would index outside the hex
    // digits.
    for (unsigned char c : message) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return "https://wa.me/" + digits + "?text=" + text;
}

namespace {

// Zero-padded to a fixed width, so these texts sort and compare in date order.
std::string today_iso() {
    auto d = bill_numbers::today();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

std::string days_later(int days) {
    // Counting on sys_days carries the sum over month and year ends: 30 days after 2025-01-15 is
    // 2025-02-14.
    std::chrono::sys_days d = bill_numbers::today();
    bill_numbers::Day later{d + std::chrono::days(days)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(later.year()), unsigned(later.month()),
                  unsigned(later.day()));
    return buf;
}

// Empty texts as false, so the page's sections skip them.
Json blank_to_false(Json j) {
    // Looks at the top level only; numbers, nulls and nested values pass through as they are.
    for (auto& [key, value] : j.items())
        if (value.is_string() && value.get_ref<const std::string&>().empty()) value = false;
    return j;
}

// A negative zero equals 0 too, so it is replaced by a plain zero and cannot show a minus sign.
std::string shown(double v) { return shortest_text(v == 0 ? 0.0 : v); }

// The match is exact, letter case included.
bool currency_ok(const std::string& code) {
    for (const auto& c : currencies())
        if (c.code == code) return true;
    return false;
}

// A whole number typed into an id field; anything else is refused.
int64_t whole_number(const std::string& raw, const char* sentence) {
    // Eighteen digits fit an int64_t, so stoll below cannot overflow. Signs, blanks and decimal
    // points are refused; 0 passes here and is left to the caller's look-up.
    if (raw.empty() || raw.size() > 18 || raw.find_first_not_of("0123456789") != std::string::npos)
        throw UserError(sentence);
    return std::stoll(raw);
}

// ---------------------------------------------------------------- reading the form

// The form's quotation as a draft, without its number.
Quotation read_form(Request& req, int64_t company_id) {
    // Checks run in the order dates, customer, items, total, and the first failure ends the
    // reading with its own sentence. The number and the status are left for new_view to set.
    Quotation q;
    q.quote_date = req.f("quote_date");
    q.valid_until = req.f("valid_until");
    if (!bill_numbers::parse_day(q.quote_date)) throw UserError("Quote date must be a date written as YYYY-MM-DD.");
    if (!bill_numbers::parse_day(q.valid_until))
        throw UserError("Validity date must be a date written as YYYY-MM-DD.");
    std::optional<Row> chosen;
    const std::string cust = req.f("customer_id");
    if (!cust.empty()) {
        int64_t id = whole_number(cust, "Choose a valid customer.");
        // Bound to the company as well as the id, so an id of another company's customer is
        // answered as if it did not exist.
        chosen = req.db().query_one("SELECT * FROM customers WHERE id = ? AND company_id = ?", {id, company_id});
        if (!chosen) web::abort(404);
    }
    q.currency = req.f("currency");
    // The dates are compared as texts, which gives date order only because both have the form
    // YYYY-MM-DD. A quotation valid only on its own day is accepted.
    if (q.valid_until < q.quote_date || !currency_ok(q.currency))
        throw UserError("Validity date must be on or after the quote date and currency must be valid.");
    // Trimmed before it is counted, so blanks around the notes do not use up the limit.
    q.notes = std::string(text::trim(req.form("notes")));
    if (text::char_count(q.notes) > 4000) throw UserError("Quotation notes must be 4,000 characters or fewer.");

    records::QuotationCustomer& c = q.customer;
    // A chosen customer's details are copied from its row and the typed customer fields are
    // ignored. Otherwise the typed fields are used and customer_id stays unset.
    if (chosen) {
        // A column that is absent or NULL reads as an empty text.
        auto col = [&](const char* name) {
            return chosen->has(name) && !(*chosen)[name].is_null() ? (*chosen)[name].as_text() : std::string();
        };
        q.customer_id = chosen->i("id");
        c.name = col("name");
        c.address = col("address");
        c.phone = col("phone");
        c.email = col("email");
        c.gst = col("gst");
        c.country = col("country");
        c.state = col("state");
        c.city = col("city");
    } else {
        auto typed = [&](const char* name) { return std::string(text::trim(req.form(name))); };
        c.name = typed("customer_name");
        c.address = typed("customer_address");
        c.phone = typed("customer_phone");
        c.email = text::lower(typed("customer_email"));
        c.gst = typed("customer_gst");
        c.country = typed("customer_country");
        c.state = typed("customer_state");
        c.city = typed("customer_city");
    }
    // From here on the checks apply to a stored customer too, so an old record with a bad detail
    // stops the quotation. The returned GSTIN replaces the one read.
    c.gst = parties::validated_gst(c.gst, "Customer GSTIN");
    auto over = [](const std::string& s, size_t n) { return text::char_count(s) > n; };
    // Only the name is required; the other details may be blank.
    if (c.name.empty() || over(c.name, 120) || over(c.address, 4000) || over(c.phone, 100) || over(c.email, 254) ||
        over(c.country, 120) || over(c.state, 120) || over(c.city, 120))
        throw UserError("Enter valid customer details within the allowed lengths.");
    if (!c.email.empty() && !web::email_address(c.email))
        throw UserError("Enter a valid customer e-mail address.");

    // The four lists are parallel: entry i of each makes one item row. Unequal lengths are
    // refused, since a quantity could otherwise be paired with another row's product.
    auto ids = req.form_list("product_id"), qty = req.form_list("quantity"), rate = req.form_list("rate"),
         gst = req.form_list("gst_rate");
    if (ids.empty() || ids.size() != qty.size() || ids.size() != rate.size() || ids.size() != gst.size())
        throw UserError("Add at least one complete quotation item.");
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string pid_text(text::trim(ids[i]));
        // A row without a product is skipped whatever its other fields hold; if every row is
        // skipped, the empty check after the loop refuses the form.
        if (pid_text.empty()) continue;
        int64_t pid = whole_number(pid_text, "Choose an active product belonging to this company.");
        // Name, HSN code and unit come from the product's record; the form supplies only quantity,
        // rate and GST rate. An inactive product cannot be quoted.
        auto product = req.db().query_one(
            "SELECT id, name, hsn_code, unit FROM products WHERE id = ? AND company_id = ? AND is_active = 1",
            {pid, company_id});
        if (!product) throw UserError("Choose an active product belonging to this company.");
        QuotationLine it;
        it.product_id = pid;
        it.description = product->s("name");
        it.hsn_code = product->s("hsn_code");
        it.unit = product->s("unit");
        it.quantity = number_value(std::string(text::trim(qty[i])), "Quantity");
        const double item_rate = number_value(std::string(text::trim(rate[i])), "Rate");
        it.gst_rate = number_value(std::string(text::trim(gst[i])), "GST rate");
        // The quantity is judged as rounded to three decimals: 0.0004 becomes 0.000 and is
        // refused, while 0.001 passes. A rate of zero is allowed, and a GST rate may be anything
        // from 0 to 100, both included.
        if (rounding::binary_to(it.quantity, 3) <= 0 || item_rate < 0 || it.gst_rate < 0 || it.gst_rate > 100)
            throw UserError("Quotation quantities must be positive and rates must be valid.");
        numcheck::guard_line(Number(it.quantity), Number(item_rate), "Item " + it.description);
        it.rate = Decimal::from_double(item_rate);
        q.lines.push_back(std::move(it));
    }
    if (q.lines.empty()) throw UserError("Add at least one product to the quotation.");
    // Worked out only for the size check and not kept on the draft. It includes GST and is not
    // rounded: 2 pieces at 100 with 18 % add 2 × 100 × 1.18 = 236.
    Decimal total;
    for (const auto& it : q.lines)
        total += Decimal::from_double(it.quantity) * it.rate *
                 (Decimal(1) + Decimal::from_double(it.gst_rate) / Decimal(100));
    numcheck::guard_total(Number(total.to_double()), "The quotation total");
    return q;
}

// ---------------------------------------------------------------- pages

Response render_form(Request& req, const Row& company) {
    // Builds the same lists and defaults for the first visit and after a refused form; new_view
    // calls it in both cases.
    const int64_t company_id = company.i("id");
    Json customers = Json::array();
    for (const Row& r : req.db().query("SELECT id, name FROM customers WHERE company_id = ? ORDER BY name",
                                       {company_id}))
        customers.push_back(web::row_json(r));
    Json products = Json::array();
    for (const Row& r : req.db().query("SELECT id, name, hsn_code, unit, selling_price, gst_rate FROM products "
                                       "WHERE company_id = ? AND is_active = 1 ORDER BY name",
                                       {company_id})) {
        Json j = web::row_json(r);
        j["selling_price_text"] = shown(r.d("selling_price"));
        // A product without a GST rate gives an empty text, which keeps it apart from one taxed at
        // 0.
        j["gst_rate_text"] = r["gst_rate"].is_null() ? std::string() : shown(r.d("gst_rate"));
        products.push_back(j);
    }
    // Rupees are preselected.
    Json currencies_json = Json::array();
    for (const auto& c : currencies())
        currencies_json.push_back({{"code", c.code}, {"symbol", c.symbol}, {"selected", c.code == "INR"}});
    Json ctx = {{"customers", customers},
                {"products", products},
                {"has_products", !products.empty()},
                {"today", today_iso()},
                {"valid_until", days_later(30)},
                {"currencies", currencies_json},
                {"page_title", translate(req, "New quotation")}};
    return web::render(req, "quotation_form.html", ctx);
}

// Every page of a single quotation loads it here. Another company's quotation gets the same 404 as
// a missing one, and the line after the abort counts on it not returning.
Quotation owned_quotation(Request& req, int64_t company_id) {
    auto q = quotation_store::find(req.db(), company_id, req.arg_int("qid"));
    if (!q) web::abort(404);
    // Moved out of the optional, which would otherwise copy the quotation with all its lines.
    return std::move(*q);
}

// The quotation's columns as its page names them: texts as stored, ids as
// numbers or null.
Json quotation_json(const Quotation& q) {
    // A missing id becomes null, not 0, so the page can tell "no customer" or "no invoice" from an
    // id.
    auto id_or_null = [](const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); };
    return {{"id", q.id},
            {"company_id", q.company_id},
            {"customer_id", id_or_null(q.customer_id)},
            {"quote_no", q.quote_no},
            {"quote_date", q.quote_date},
            {"valid_until", q.valid_until},
            {"currency", q.currency},
            {"customer_name", q.customer.name},
            {"customer_address", q.customer.address},
            {"customer_phone", q.customer.phone},
            {"customer_email", q.customer.email},
            {"customer_gst", q.customer.gst},
            {"customer_country", q.customer.country},
            {"customer_state", q.customer.state},
            {"customer_city", q.customer.city},
            {"notes", q.notes},
            {"status", q.status},
            {"invoice_id", id_or_null(q.invoice_id)},
            {"created_at", q.created_at}};
}

// Posts end in this redirect so that reloading the page repeats a plain GET and not the action.
Response back_to(Request& req, int64_t qid) { return web::redirect_to(req, "quotation_view", {{"qid", qid}}); }

// Any status not named here, Pending among them, gets the unpaid look.
std::string state_class(const std::string& status) {
    if (status == "Accepted" || status == "Converted") return "state-paid";
    if (status == "Rejected") return "state-cancelled";
    return "state-unpaid";
}

// The total of each row comes ready from the store's listing; no quotation lines are handled here.
Response list_view(Request& req) {
    Row company = need_company(req);
    Json rows = Json::array();
    for (const quotation_store::Listed& r : quotation_store::list(req.db(), company.i("id"))) {
        Json j = {{"id", r.id},
                  {"quote_no", r.quote_no},
                  {"quote_date", r.quote_date},
                  {"valid_until", r.valid_until},
                  {"currency", r.currency},
                  {"customer_name", r.customer_name},
                  {"status", r.status}};
        j["total_text"] = r.currency + " " + money(r.total.to_double());
        j["state_class"] = state_class(r.status);
        rows.push_back(j);
    }
    Json ctx = {{"rows", rows}, {"has_rows", !rows.empty()}, {"page_title", translate(req, "Quotations")}};
    return web::render(req, "quotations.html", ctx);
}

Response new_view(Request& req) {
    Row company = need_company(req);
    // The GET half of the route ends here; below is the posted form.
    if (req.method() != "POST") return render_form(req, company);
    try {
        // Read and checked before the transaction opens, so a faulty form never takes the write
        // lock.
        Quotation q = read_form(req, company.i("id"));
        // The write lock is taken before the next number is read. With a later lock, two
        // quotations made at once could read the same number.
        Transaction tx(req.db(), Transaction::Immediate);
        // The number follows the quotation's own date, which need not be today.
        q.quote_no = quotation_store::next_number(req.db(), company.i("id"), q.quote_date);
        q.status = "Pending";
        int64_t id = quotation_store::create(req.db(), company.i("id"), q);
        tx.commit();
        web::flash(req, kCreated, "ok");
        return back_to(req, id);
    } catch (const UserError& e) {
        // A refused form is drawn again in this same response, without a redirect; the general
        // sentence stands in when the error carries none.
        const std::string sentence = e.what();
        web::flash(req, sentence.empty() ? "Enter valid quotation details." : sentence, "error");
        return render_form(req, company);
    }
}

Response show_view(Request& req) {
    Row company = need_company(req);
    const Quotation q = owned_quotation(req, company.i("id"));
    Json items = Json::array();
    for (const QuotationLine& l : q.lines) {
        Json j = {{"id", l.id}, {"description", l.description}, {"hsn_code", l.hsn_code}, {"unit", l.unit}};
        j["quantity_text"] = num(l.quantity);
        j["rate_text"] = money(l.rate.to_double());
        j["gst_rate_text"] = num(l.gst_rate);
        j["line_total_text"] = money(l.total().to_double());
        items.push_back(j);
    }
    const std::string& status = q.status;
    const bool converted = q.converted();
    // Blanks are turned to false only in the page's copy; q keeps its texts for the checks below.
    Json qj = blank_to_false(quotation_json(q));
    qj["state_class"] = state_class(status);
    std::string wa = whatsapp_url(q.customer.phone, q.quote_no + " quotation from " + company.s("company_name"));
    // Converted is not offered, because only convert_view may set it; on a converted quotation
    // none of the three is selected.
    Json statuses = Json::array();
    for (const char* s : {"Pending", "Accepted", "Rejected"})
        statuses.push_back({{"value", s}, {"selected", status == s}});
    // can_convert follows the same two conditions convert_view tests, but it only steers the page:
    // the handler tests them again.
    Json ctx = {{"quote", qj},
                {"items", items},
                {"total_text", q.currency + " " + money(q.total().to_double())},
                {"whatsapp_url", wa.empty() ? Json(false) : Json(wa)},
                {"converted", converted},
                {"can_convert", !converted && !q.lines.empty()},
                {"statuses", statuses},
                {"has_email", !q.customer.email.empty()},
                {"invoice_url", !q.invoice_id ? Json(false)
                                              : Json(web::url_for("invoice_view", {{"iid", *q.invoice_id}}))},
                {"page_title", translate(req, "Quotation") + " " + q.quote_no}};
    return web::render(req, "quotation_view.html", ctx);
}

std::string location_text(const Quotation& q) {
    std::string out;
    // Empty parts are skipped together with their comma: India, no state and Surat give "India,
    // Surat".
    for (const std::string& v : {q.customer.country, q.customer.state, q.customer.city}) {
        if (v.empty()) continue;
        out += (out.empty() ? "" : ", ") + v;
    }
    return out;
}

// Opening, downloading and e-mailing all build the document here, so the customer's copy has the
// same content as the owner's.
std::string quotation_pdf(const Row& company, const Quotation& q) {
    std::vector<pdf::BusinessItem> items;
    for (const QuotationLine& l : q.lines)
        items.push_back({l.description, Number(l.quantity), l.unit, Number(l.rate.to_double()), Number(l.gst_rate)});
    // Kept in a named local because the builder takes its address, so it must live through the
    // call.
    const records::Company co = company::from_row(company);
    return pdf::build_business_document_pdf("Quotation", &co,
                                            {{"Quotation No.", q.quote_no},
                                             {"Date", q.quote_date},
                                             {"Valid until", q.valid_until},
                                             {"Customer", q.customer.name},
                                             {"Address", q.customer.address},
                                             {"Phone", q.customer.phone},
                                             {"E-mail", q.customer.email},
                                             {"GSTIN", q.customer.gst},
                                             {"Location", location_text(q)}},
                                            items, q.currency, q.notes);
}

std::string download_name(const Quotation& q) {
    std::string n = q.quote_no;
    // A slash would be read as a folder in a file name: a number such as Q/25/7 becomes
    // Q-25-7.pdf.
    for (char& c : n)
        if (c == '/') c = '-';
    return n + ".pdf";
}

// Answers with the path of the saved PDF as JSON, where pdf_view sends the document itself. The
// year passed on is the first four characters of the quotation's date, not the current year.
Response open_pdf_view(Request& req) {
    Row company = need_company(req);
    const Quotation q = owned_quotation(req, company.i("id"));
    std::string path =
        pdf::save_business_pdf(req, "quotation", q.quote_date.substr(0, 4), q.quote_no, quotation_pdf(company, q));
    return Response::json({{"path", path}});
}

Response pdf_view(Request& req) {
    Row company = need_company(req);
    const Quotation q = owned_quotation(req, company.i("id"));
    return pdf::pdf_response(req, quotation_pdf(company, q), "quotation", q.quote_date.substr(0, 4), q.quote_no,
                             download_name(q), true);
}

Response email_view(Request& req) {
    Row company = need_company(req);
    const Quotation q = owned_quotation(req, company.i("id"));
    const int64_t qid = q.id;
    const std::string& to = q.customer.email;
    // Tested before anything is built, since a quotation may be stored without an e-mail address.
    if (to.empty()) {
        web::flash(req, "Add the customer's e-mail address before sharing this quotation.", "error");
        return back_to(req, qid);
    }
    const double amount = q.total().to_double();
    // The mail is sent below under the name "invoice", so the quotation's number and date travel
    // under the invoice_ keys.
    nlohmann::ordered_json values = {{"company_name", company.s("company_name")},
                                     {"invoice_no", q.quote_no},
                                     {"invoice_date", q.quote_date},
                                     {"customer_name", q.customer.name},
                                     {"amount", q.currency + " " + format_fixed(amount, 2)}};
    std::vector<mail::Attachment> files{{download_name(q), quotation_pdf(company, q), "application/pdf"}};
    const std::string subject = "Quotation " + q.quote_no + " from " + company.s("company_name");
    // A failed sending comes back as a reason, not an exception; the quotation is left as it was
    // and the reason is shown.
    auto [sent, reason] = mail::send_app_email(to, subject, subject + ".", "invoice", files, values);
    if (sent)
        web::flash(req, "Quotation e-mail sent.", "ok");
    else
        web::flash(req, "Could not send the quotation e-mail: " + reason, "error");
    return back_to(req, qid);
}

Response status_view(Request& req) {
    Row company = need_company(req);
    const Quotation q = owned_quotation(req, company.i("id"));
    const std::string status = req.f("status");
    // Converted is refused along with unknown words: setting it by hand would mark a quotation
    // that has no invoice.
    if (status != "Pending" && status != "Accepted" && status != "Rejected") web::abort(400, kBadStatus);
    Transaction tx(req.db(), Transaction::Immediate);
    // Read again under the write lock, because a conversion may have finished since the first
    // look-up; writing on would replace Converted with the posted status.
    auto fresh = quotation_store::find(req.db(), company.i("id"), q.id);
    if (!fresh) web::abort(404);
    if (fresh->status == "Converted") web::abort(400, kBadStatus);
    quotation_store::set_status(req.db(), company.i("id"), q.id, status);
    tx.commit();
    return back_to(req, q.id);
}

// The kind of invoice a quotation becomes follows its customer: a customer
// in India (by country, else by GSTIN or an Indian state, else a quotation in
// rupees) is billed on a domestic tax invoice, one abroad on an export
// invoice. Empty when the customer is in India but the quotation is in
// another currency: a tax invoice is in rupees, so no amount can be kept.
std::string invoice_type_for(const Quotation& q) {
    const auto& c = q.customer;
    const std::string country(text::trim(c.country));
    bool india = state_fix::is_indian_party(country, c.gst);
    // Reached only with a blank country, so a named foreign country stays foreign even beside an
    // Indian state. With GSTIN and state blank too, the currency decides: INR gives domestic, USD
    // gives export. An unrecognised state with no GSTIN gives export even in INR.
    if (!india && country.empty())
        india = !state_fix::canonical(c.state).empty() || (c.gst.empty() && c.state.empty() && q.currency == "INR");
    if (!india) return "export";
    // convert_view turns the empty result into the kIndianCustomerCurrency sentence.
    return q.currency == "INR" ? "domestic" : "";
}

Response convert_view(Request& req) {
    Row company = need_company(req);
    const Quotation q = owned_quotation(req, company.i("id"));
    const int64_t qid = q.id, company_id = company.i("id");
    // A quick answer for the usual case, before any lock is taken; the check inside the
    // transaction is the one that decides.
    if (q.converted()) {
        web::flash(req, kAlreadyConverted, "error");
        return back_to(req, qid);
    }
    if (q.lines.empty()) web::abort(400, kNoItems);
    Db& db = req.db();
    // Declared outside the try block because the final redirect needs it after the transaction is
    // gone.
    int64_t invoice_id = 0;
    try {
        Transaction tx(db, Transaction::Immediate);
        // Checked again under the write lock: of two conversions sent at once
        // only the first makes an invoice.
        auto fresh = quotation_store::find(db, company_id, qid);
        if (!fresh) web::abort(404);
        if (fresh->converted()) {
            web::flash(req, kAlreadyConverted, "error");
            return back_to(req, qid);
        }
        // From here on everything comes from the fresh copy; q may be older than the lock.
        const Quotation& c = *fresh;
        if (c.lines.empty()) web::abort(400, kNoItems);
        const std::string type = invoice_type_for(c);
        if (type.empty()) throw UserError(kIndianCustomerCurrency);
        // Read once, so the invoice's number and its date cannot fall on two days around midnight.
        const std::string today = today_iso();
        records::Invoice draft;
        draft.invoice_type = type;
        // Taken in the same transaction that stores the invoice, so no other writer can come
        // between the two.
        draft.invoice_no = invoice_store::take_number(db, company, today, type);
        draft.invoice_date = today;
        draft.customer_id = c.customer_id;
        // Filled by position, and the parts are all texts: swapping two of them would still
        // compile and put, say, the phone in place of the GSTIN.
        draft.bill_to = {c.customer.name,  c.customer.address, c.customer.country, c.customer.state,
                         c.customer.city,  c.customer.phone,   c.customer.gst,     c.customer.email};
        // A tax invoice has no shipment terms: the export defaults of the
        // record (CIF, N.A.) are left off, as the domestic form leaves them.
        if (type == "domestic") {
            draft.terms.clear();
            draft.pre_carriage.clear();
            draft.place_of_receipt.clear();
            if (draft.bill_to.country.empty()) draft.bill_to.country = "India";
        }
        // Copied only after the blank country is filled in, so both addresses carry it; the
        // shipping side then drops the e-mail.
        draft.ship_to = draft.bill_to;
        draft.ship_to.email.clear();
        draft.ship_to_same = true;
        draft.currency = c.currency;
        draft.notes = c.notes;
        draft.seller_gst = company.s("gst");
        draft.seller_state = company.s("gst_state");
        draft.payment_terms = invoices::default_payment_terms(company);
        // A session without a user id gives 0, and created_by is then left unset.
        if (const int64_t user = session_user_id(req)) draft.created_by = user;
        const std::string seller_state = company.s("gst_state"), state = draft.bill_to.state;
        // Tax is split into CGST and SGST only when both states are known and equal, letter case
        // aside; if either is blank the whole tax goes to IGST.
        const bool intra = !seller_state.empty() && !state.empty() && text::iequal_fold(seller_state, state);
        for (const QuotationLine& r : c.lines) {
            // An invoice made from a quotation keeps the binary-value rule of its lines.
            records::InvoiceLine l;
            // The tax below is taken from this rounded value, not from the raw product: 3 × 33.35
            // gives 100.05, and 18 % of that is 18.009, kept as 18.01.
            const Money taxable = rounding::binary(r.quantity * r.rate.to_double());
            const Money tax = rounding::binary(taxable.to_double() * r.gst_rate / 100);
            if (intra) {
                const Money cgst = rounding::binary(tax.to_double() / 2);
                l.cgst_amount = cgst.decimal();
                // The remainder, not a second rounding, so the halves always add up to the tax: of
                // 18.01 one half gets 9.00 and the other 9.01, where rounding each could give
                // 18.00 or 18.02.
                l.sgst_amount = (tax - cgst).decimal();
            } else {
                l.igst_amount = tax.decimal();
            }
            if (r.product_id) {
                l.product_id = r.product_id;
                // The cost is the product's purchase price at the time of conversion. The product
                // need not be active any more; if it is gone, or the line names none, the cost
                // keeps its default.
                auto p = db.query_one("SELECT purchase_price FROM products WHERE id = ? AND company_id = ?",
                                      {*l.product_id, company_id});
                if (p) l.cost_price = Decimal::from_double(p->d("purchase_price"));
            }
            // Wording, quantity, rate and GST rate are those quoted, even if the product has
            // changed since.
            l.description = r.description;
            l.quantity = r.quantity;
            l.unit_price = r.rate;
            l.hsn_code = r.hsn_code;
            l.unit = r.unit;
            l.gst_rate = r.gst_rate;
            l.taxable_value = taxable.decimal();
            draft.lines.push_back(std::move(l));
        }
        // The invoice moves its stock now, with the same check as a saved
        // invoice, rather than only when someone saves it again.
        invoice_id = invoice_store::create(db, company_id, draft);
        // Written in the same transaction as the invoice: neither an invoice whose quotation still
        // looks open nor a converted quotation without its invoice can remain.
        quotation_store::set_status(db, company_id, qid, "Converted", invoice_id);
        tx.commit();
    } catch (const UserError& e) {
        // A refusal inside the transaction, such as the currency rule, leaves before the commit,
        // so the quotation stays unconverted and can be tried again.
        web::flash(req, e.what(), "error");
        return back_to(req, qid);
    }
    web::flash(req, kConverted, "ok");
    return web::redirect_to(req, "invoice_view", {{"iid", invoice_id}});
}

}  // namespace

}  // namespace vl::quotations
