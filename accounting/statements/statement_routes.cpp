/*
 * Serves the statement of one customer's account as a page, a PDF, an Excel file and an e-mail,
 * besides a list of customers to pick from. The four statement handlers all start with ask(),
 * which settles the company, the customer, the period and the figures, or ends the request; each
 * handler then only presents that result. Because of this the four forms agree when given the same
 * arguments, and params_of() supplies those arguments for links and redirects.
 */
#include "accounting/statements/statement_routes.h"

#include <nlohmann/json.hpp>

#include "accounting/chart/numbers.h"
#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/cloud/mail.h"
#include "core/money/money.h"
#include "core/site/guards.h"
#include "core/web/forms.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "pdf/answer/answer.h"

namespace vl::accounting::statements {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because the registration stands above the definitions. The definitions must stay
// in the unnamed namespace, or these names would refer to functions that are never defined.
Response statements_index(Request& req);
Response customer_statement(Request& req);
Response customer_statement_pdf(Request& req);
Response customer_statement_excel(Request& req);
Response customer_statement_email(Request& req);

}  // namespace

// The endpoint names are what url_for and redirect_to look up further down, and "cid" is the name
// ask() reads, so a change here has to be made there too. Sending mail is a POST, so merely
// opening a link cannot do it.
void register_statement_routes(web::App& app) {
    app.get("/statements", "statements", web::OwnerLevel, statements_index);
    app.get("/customers/<int:cid>/statement", "customer_statement", web::OwnerLevel, customer_statement);
    app.get("/customers/<int:cid>/statement.pdf", "customer_statement_pdf", web::OwnerLevel, customer_statement_pdf);
    app.get("/customers/<int:cid>/statement.xlsx", "customer_statement_excel", web::OwnerLevel,
            customer_statement_excel);
    app.post("/customers/<int:cid>/statement/email", "customer_statement_email", web::OwnerLevel,
             customer_statement_email);
}

bool valid_statement_address(const std::string& to) { return web::email_address(to, web::EmailRule::Recipient); }

namespace {

// Everything one statement request reads: the company, the customer, the
// period and the figures.
struct Asked {
    Row company, customer;
    StatementPeriod period;
    // The currency as asked for, perhaps empty. What is shown and linked is data.currency, which
    // comes back from statement_data.
    std::string currency;
    Statement data;
    std::string label;
};

// `get` reads one argument (the address for the pages, the form for the e-mail).
template <class Get>
Asked ask(Request& req, Get get) {
    Asked a;
    a.company = need_company(req);
    // The customer is fetched together with the company's id, not by the number in the address
    // alone.
    a.customer = own_row(req, "customers", req.arg_int("cid"), a.company.i("id"));
    a.period = statement_period(get("period"), get("start"), get("end"), iso(today()));
    // Ends the request before any figures are read for a period that could not be made out.
    if (!a.period.error.empty()) web::abort(400, a.period.error);
    // Makes " usd " and "USD" the same request.
    a.currency = text::ascii_upper(text::trim(get("currency")));
    a.data = statement_data(req.db(), a.company.i("id"), a.customer, a.period.start, a.period.end, a.currency);
    a.label = period_label(a.period.start, a.period.end);
    return a;
}

Asked ask_query(Request& req) {
    return ask(req, [&](const char* name) { return req.query(name); });
}

// The arguments that show this statement again.
web::UrlArgs params_of(const Asked& a) {
    web::UrlArgs args{{"cid", a.customer.i("id")}, {"period", a.period.key}};
    // Only a custom period carries its dates. Any other is worked out again from its key and
    // today's date, so a kept link moves on with the calendar.
    if (a.period.key == "custom") {
        args.push_back({"start", a.period.start});
        args.push_back({"end", a.period.end});
    }
    // Passes on the currency actually shown, so the next request gets the same one even if this
    // one named none.
    args.push_back({"currency", a.data.currency});
    return args;
}

std::string file_stem(const Asked& a) {
    return "Statement-" + safe_name(a.customer.s("name")) + "-" + a.period.start + "-to-" + a.period.end;
}

Response statements_index(Request& req) {
    Row company = need_company(req);
    // The place is joined with a comma only when both city and country are filled; with one of
    // them missing the other stands alone.
    Json rows = Json::array();
    // Names sort without regard to letter case, and the id settles equal names so that their order
    // does not change between visits.
    for (const auto& c : req.db().query(
             "SELECT id, name, city, country FROM customers WHERE company_id = ? ORDER BY name COLLATE NOCASE, id",
             {company.i("id")}))
        rows.push_back({{"id", c.i("id")},
                        {"name", c.s("name")},
                        {"place", text::collapse_spaces(c.s("city") + (c.s("city").empty() || c.s("country").empty() ? "" : ", ") + c.s("country"))},
                        {"url", web::url_for("customer_statement", {{"cid", c.i("id")}})}});
    Json ctx = {{"rows", rows}, {"has_rows", !rows.empty()}};
    return web::render(req, "statements.html", ctx);
}

Response customer_statement(Request& req) {
    Asked a = ask_query(req);
    const std::string sym = a.data.symbol;
    // Takes any type with to_double(), because the columns and the balances are not of one type.
    // The symbol goes straight before the figure.
    auto show = [&](const auto& v) { return sym + money(v.to_double()); };
    // A zero in billed or received is left blank, while the balance is shown on every row, zero
    // included.
    Json rows = Json::array();
    for (const auto& e : a.data.rows)
        rows.push_back({{"date", e.date},
                        {"bill_no", e.bill_no},
                        {"description", e.description},
                        {"billed", e.billed.is_zero() ? "" : show(e.billed)},
                        {"received", e.received.is_zero() ? "" : show(e.received)},
                        {"balance", show(e.balance)}});
    Json periods = Json::array();
    for (const auto& p : PERIODS)
        periods.push_back({{"value", p.key}, {"label", p.label}, {"selected", p.key == a.period.key}});
    Json currencies = Json::array();
    for (const auto& c : a.data.currencies) currencies.push_back({{"value", c}, {"selected", c == a.data.currency}});
    // The PDF and Excel links are made from the same arguments, so both files repeat the statement
    // on the screen.
    const web::UrlArgs params = params_of(a);
    web::UrlArgs email_args{{"cid", a.customer.i("id")}};
    // The e-mail address of the route holds only the customer, so period and currency have to
    // travel as form fields. "cid" is left out of them because ask() reads it from the address.
    Json params_json = Json::object();
    for (const auto& [k, v] : params)
        if (k != "cid") params_json[k] = v.text;
    Json ctx = {
        {"customer", web::row_json(a.customer)},
        {"data",
         {{"rows", rows},
          {"currency", a.data.currency},
          {"symbol", a.data.symbol},
          {"start", a.data.start},
          {"end", a.data.end},
          {"opening", show(a.data.opening)},
          {"billed", show(a.data.billed)},
          {"received", show(a.data.received)},
          {"closing", show(a.data.closing)}}},
        {"has_rows", !a.data.rows.empty()},
        {"period", a.period.key},
        {"periods", periods},
        {"custom", a.period.key == "custom"},
        {"currencies", currencies},
        {"many_currencies", a.data.currencies.size() > 1},
        {"start", a.period.start},
        {"end", a.period.end},
        {"period_label", translate_format(req, "Statement period: {start} to {end}",
                                          {{"start", translate_dates(req, day_text(a.period.start))},
                                           {"end", translate_dates(req, day_text(a.period.end))}})},
        {"params", params_json},
        {"pdf_url", web::url_for("customer_statement_pdf", params)},
        {"xlsx_url", web::url_for("customer_statement_excel", params)},
        {"email_url", web::url_for("customer_statement_email", email_args)},
        {"email_to", a.customer.s("email")},
        {"closing_line", translate(req, "Closing balance due as on {date}: {amount}")},
    };
    // The sentence is translated with its placeholders still in it and filled afterwards, so one
    // translation serves every date and amount and may put them in either order.
    std::string line = ctx["closing_line"].get<std::string>();
    auto put = [&](const std::string& key, const std::string& value) {
        // Replaces the first occurrence only; a translation without the placeholder is left as it
        // is.
        if (auto at = line.find(key); at != std::string::npos) line.replace(at, key.size(), value);
    };
    put("{date}", a.period.end);
    put("{amount}", a.data.currency + " " + money(a.data.closing.to_double()));
    ctx["closing_line"] = line;
    return web::render(req, "customer_statement.html", ctx);
}

Response customer_statement_pdf(Request& req) {
    Asked a = ask_query(req);
    std::string bytes = build_statement_pdf(a.company, a.customer, a.data, a.label);
    // The currency is part of the name, so statements of one customer and period in two currencies
    // do not share it. The year passed below is the first four characters of the period's end.
    const std::string number = file_stem(a) + "-" + a.data.currency;
    return pdf::pdf_response(req, std::move(bytes), "statements", a.period.end.substr(0, 4), number, number + ".pdf",
                             true);
}

Response customer_statement_excel(Request& req) {
    Asked a = ask_query(req);
    return Response::bytes(build_statement_xlsx(a.company, a.customer, a.data, a.label),
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", file_stem(a) + ".xlsx",
                           true);
}

Response customer_statement_email(Request& req) {
    // The period and currency are read from the posted form here, not from the address as in the
    // other handlers.
    Asked a = ask(req, [&](const char* name) { return req.f(name); });
    // Returns to the same statement after success and failure alike. Being a redirect, it also
    // keeps a reload of the page from sending the mail again.
    auto back = [&] { return web::redirect_to(req, "customer_statement", params_of(a)); };
    std::string to(text::trim(req.f("to")));
    // A blank field falls back to the address on the customer's record, which then goes through
    // the same check as a typed one.
    if (to.empty()) to = std::string(text::trim(a.customer.s("email")));
    // Checked before the PDF is built, so a mistyped address costs no work.
    if (!valid_statement_address(to)) {
        web::flash(req, "Enter a valid e-mail address to send the statement to.", "error");
        return back();
    }
    std::string bytes = build_statement_pdf(a.company, a.customer, a.data, a.label);
    // The bytes are moved into the attachment; `bytes` must not be used after this.
    std::vector<mail::Attachment> files{{file_stem(a) + ".pdf", std::move(bytes), "application/pdf"}};
    auto cut = [](const std::string& s, size_t n) { return std::string(text::cut_chars(s, n)); };
    // Each value is cut to its own limit before it is handed over, and the ordered type keeps them
    // in the order written. The subject below uses the full company name.
    nlohmann::ordered_json values = {
        {"company_name", cut(a.company.s("company_name"), 160)},
        {"customer_name", cut(a.customer.s("name"), 160)},
        {"period", cut(a.label, 60)},
        {"closing_balance", cut(a.data.currency + " " + money(a.data.closing.to_double()), 40)},
    };
    const std::string subject = "Statement of account from " + a.company.s("company_name");
    // The plain body is the subject with a full stop. The returned message is shown only when
    // sending failed.
    auto [sent, message] = mail::send_app_email(to, subject, subject + ".", "statement", files, values);
    if (sent)
        web::flash(req, "Statement e-mailed to " + text::clip(to) + ".", "ok");
    else
        web::flash(req, message, "error");
    return back();
}

}  // namespace

}  // namespace vl::accounting::statements
