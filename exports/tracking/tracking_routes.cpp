/*
 * Serves the export tracking pages and lends their calculations to the dashboard, the home page
 * and the bank statement import. Each handler first settles the open company, and those for one
 * invoice then pass it through export_invoice_of before touching it. Saves that succeed redirect
 * to a page. A refused shipping or realisation form is instead answered by export_invoice_page,
 * which builds its usual context and lets the refusal put the typed values over it. The list and
 * the services share rows kept on the request, so a handler that reads them must do so after any
 * write that would change them.
 */
#include "exports/tracking/tracking_routes.h"

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <span>

#include "accounting/bank/suggest/export_side.h"
#include "accounting/posting/sync.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/money/money.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "core/site/services.h"
#include "core/web/session.h"
#include "exports/tracking/document_reads.h"
#include "records/invoices/invoice_store.h"
#include "exports/tracking/list_pages.h"
#include "exports/tracking/realizations.h"
#include "exports/tracking/tracking.h"
#include "gst/details/gst_details.h"

namespace vl::exports {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because register_export_routes names them as handlers, while their definitions
// come after it in later unnamed namespace blocks.
Response tracking_page(Request& req);
Response lut_save(Request& req);
Response invoice_page(Request& req);
Response shipping_save(Request& req);
Response realize(Request& req);
Response realization_delete(Request& req);

struct Reminders final : site::ExportReminders {
    std::vector<site::ExportReminder> reminders(Db& db, const Row& company, int within) override {
        // Within a request the rows come from the request's own connection and are shared with the
        // other readers of that request; `db` is used in the other branch, for callers with no
        // request.
        if (web::has_request())
            return exports::reminders(request_due_rows(web::current_request(), company), company, local_today(),
                                      within);
        // Taken once, so that the rows and the reminders made from them are worked out for the
        // same day even if midnight passes between the two calls.
        const Date today = local_today();
        return exports::reminders(due_tracking_rows(db, company, today), company, today, within);
    }
};

// The realisations a bank statement's remittances record and their undo
// removes: the same checks and books marking as the realisation form's.
struct BankRealisations final : accounting::bank::ExportRealisations {
    // A refusal thrown by add_realization is not caught here: it reaches the caller, which has to
    // deal with it.
    int64_t record(Db& db, const Row& company, const accounting::bank::RealisationInput& in) override {
        RealizationForm form;
        form.realized_on = in.realized_on;
        // The amount arrives in hundredths. The cast comes before the division so that the
        // fraction survives: 125050 becomes 1250.5.
        form.amount_fc = double(in.amount_fc) / 100;
        form.exchange_rate = in.exchange_rate;
        form.bank_ledger_id = in.bank_ledger_id;
        form.notes = in.notes;
        form.bank_ref = in.bank_ref;
        return add_realization(db, company, in.invoice_id, form, in.user_id).id;
    }
    bool remove(Db& db, int64_t company_id, int64_t invoice_id, int64_t realisation_id) override {
        return delete_realization(db, company_id, invoice_id, realisation_id);
    }
};

// The home page's live cards ask for these on every poll: the request's one
// read of the rows due, split as the dashboard's export boxes split it.
struct Dues final : site::ExportDues {
    std::optional<Lists> dues(Request& req, const Row& company) override {
        // Held by reference because due_rows returns pointers into this vector, and the request
        // keeps it alive while the lists are filled.
        const auto& rows = request_due_rows(req, company);
        if (rows.empty()) return std::nullopt;
        auto due = [](const TrackingRow* t) {
            return Due{t->id, t->number, t->customer, t->currency, t->pending.to_double(), t->days};
        };
        // Splits by deadline and sorts each list most urgent first; the two loops below keep that
        // order.
        const DueRows split = due_rows(rows);
        Lists out;
        for (const auto* t : split.overdue) out.overdue.push_back(due(t));
        for (const auto* t : split.soon) out.soon.push_back(due(t));
        return out;
    }
};

}  // namespace

// The second argument of each route is the name that url_for, redirect_to and the menu use, so
// renaming one means changing those uses too. Deleting a realisation is bound to Admin, while the
// other routes ask for OwnerLevel.
void register_export_routes(web::App& app) {
    app.get("/exports", "export_tracking", web::OwnerLevel, tracking_page);
    app.post("/exports/lut", "export_lut", web::OwnerLevel, lut_save);
    app.get("/exports/<int:iid>", "export_invoice", web::OwnerLevel, invoice_page);
    app.post("/exports/<int:iid>/shipping", "export_shipping", web::OwnerLevel, shipping_save);
    app.post("/exports/<int:iid>/realize", "export_realize", web::OwnerLevel, realize);
    app.post("/exports/<int:iid>/realization/<int:rid>/delete", "export_realization_delete", web::Admin,
             realization_delete);

    site::menu(app).add({"Exports", "Export tracking", "export_tracking", "owner"});
    app.settings().services.provide<site::ExportReminders>(std::make_shared<Reminders>(), "export tracking");
    app.settings().services.provide<accounting::bank::ExportRealisations>(std::make_shared<BankRealisations>(),
                                                                          "export tracking");
    // A test may have put its own dues in place before this slot.
    if (!app.settings().services.find<site::ExportDues>())
        app.settings().services.provide<site::ExportDues>(std::make_shared<Dues>(), "export tracking");
}

// The rows are kept with the company's id, so a call for another company works them out again and
// replaces the entry. The returned reference points into the kept vector and lasts as long as that
// entry does.
const std::vector<TrackingRow>& request_tracking_rows(Request& req, const Row& company) {
    using Kept = std::pair<int64_t, std::shared_ptr<const std::vector<TrackingRow>>>;
    const int64_t cid = company.i("id");
    if (auto* kept = req.g_get<Kept>("export_tracking_rows"); kept && kept->first == cid) return *kept->second;
    auto rows = std::make_shared<const std::vector<TrackingRow>>(tracking_rows(req.db(), company, local_today()));
    req.g()["export_tracking_rows"] = Kept{cid, rows};
    return *rows;
}

// Works like request_tracking_rows but under a key of its own: reading the due rows neither fills
// nor uses the full list, which spares the live cards from needing all invoices.
const std::vector<TrackingRow>& request_due_rows(Request& req, const Row& company) {
    using Kept = std::pair<int64_t, std::shared_ptr<const std::vector<TrackingRow>>>;
    const int64_t cid = company.i("id");
    if (auto* kept = req.g_get<Kept>("export_due_rows"); kept && kept->first == cid) return *kept->second;
    auto rows = std::make_shared<const std::vector<TrackingRow>>(due_tracking_rows(req.db(), company, local_today()));
    req.g()["export_due_rows"] = Kept{cid, rows};
    return *rows;
}

// The status is not looked at, so a cancelled invoice passes here; export_invoice_page turns it
// away itself.
Row export_invoice_of(Request& req, const Row& company, int64_t iid) {
    Row inv = own_row(req, "invoices", iid, company.i("id"));
    if (!is_export(inv)) web::abort(404);
    return inv;
}

namespace {

// When a field name is sent twice the first value stays, because emplace does not replace an
// existing key.
std::map<std::string, std::string> form_map(Request& req) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : req.form_fields()) out.emplace(k, v);
    return out;
}

// The anchor is appended to the finished URL, so it must bring its own "#", as in "#shipping".
std::string invoice_url(Request& req, int64_t iid, const char* anchor = "") {
    return req.app().url_for("export_invoice", {{"iid", iid}}) + anchor;
}

// ---------------------------------------------------------------- the list

Response tracking_page(Request& req) {
    Row company = need_company(req);
    const Date today = local_today();
    // `listed` below holds pointers into these rows, so this must stay a reference to the kept
    // vector or a local that outlives the page.
    const auto& rows = request_tracking_rows(req, company);
    // A missing and an empty `show` both mean "pending". Any value other than "all" also hides the
    // realised rows, though it is passed to the page as typed.
    std::string show = req.query("show", "pending");
    if (show.empty()) show = "pending";

    std::map<std::string, Decimal> pending;
    // Seeded with zeros so that the page finds a count for each of these states even when no row
    // has it.
    std::map<std::string, int> counts = {{"overdue", 0}, {"soon", 0}, {"pending", 0}, {"partial", 0}, {"realized", 0}};
    std::vector<const TrackingRow*> listed;
    for (const auto& t : rows) {
        ++counts[t.state];
        // Summed per currency, since amounts in different currencies cannot be added, and in
        // decimal so that rounding happens once, when the list is built.
        if (t.state != "realized") pending[t.currency] += t.pending.decimal();
        if (show == "all" || t.state != "realized") listed.push_back(&t);
    }
    // Paging counts the rows left by the filter, whereas the counts and pending sums above cover
    // all rows, whatever page is open.
    const site::ListPage page = site::list_page(req, listed.size());
    Json shown = Json::array();
    for (size_t k = page.first; k < page.last; ++k) shown.push_back(to_json(*listed[k]));
    Json pending_list = Json::array();
    for (const auto& [code, sum] : pending) pending_list.push_back({{"currency", code}, {"amount", money(r2(sum))}});
    Json count_json = Json::object();
    for (const auto& [state, n] : counts) count_json[state] = n;
    // The to-do list leads with the most urgent; the list below holds the rest.
    constexpr size_t kShownReminders = 20;
    Json reminder_list = Json::array();
    // Made from all rows rather than the listed page, so an urgent invoice on a later page still
    // shows up here.
    auto items = reminders(rows, company, today);
    for (size_t k = 0; k < items.size() && k < kShownReminders; ++k) reminder_list.push_back(to_json(items[k]));

    // `more_reminders` is the number beyond those shown, or false when none are left over: 27
    // items give 7, and 20 give false.
    Json ctx = {{"page_title", translate(req, "Export tracking")},
                {"rows", shown},
                {"has_rows", !shown.empty()},
                {"any_invoice", !rows.empty()},
                {"show", show},
                {"show_all", show == "all"},
                {"pending", pending_list},
                {"has_pending", !pending_list.empty()},
                {"lut", to_json(lut_status(company))},
                {"reminders", reminder_list},
                {"has_reminders", !reminder_list.empty()},
                {"more_reminders", items.size() > kShownReminders ? Json(items.size() - kShownReminders) : Json(false)},
                {"counts", count_json}};
    // The page links carry show=all when it is in force; otherwise the default needs no argument.
    add_paging(req, ctx, page, "export_tracking", show == "all" ? web::UrlArgs{{"show", "all"}} : web::UrlArgs{});
    return web::render(req, "exports.html", ctx);
}

Response lut_save(Request& req) {
    Row company = need_company(req);
    std::string number = collapsed(req.form("lut_no"), 60);
    std::string from(text::trim(req.form("lut_from"))), to(text::trim(req.form("lut_to")));
    auto back = web::redirect_to(req, "export_tracking");
    // An empty date is accepted, so the owner can clear it; only text that is not a real ISO day
    // is refused.
    if ((!from.empty() && !iso_date(from)) || (!to.empty() && !iso_date(to))) {
        web::flash(req, "Choose valid LUT dates.", "error");
        return back;
    }
    // Comparing the texts is enough because both passed iso_date: the year comes first and the
    // widths are fixed, so "2026-03-31" sorts before "2026-04-01". Equal dates are allowed.
    if (!from.empty() && !to.empty() && to < from) {
        web::flash(req, "The LUT cannot end before it starts.", "error");
        return back;
    }
    Db& db = req.db();
    Transaction tx(db, Transaction::Immediate);
    // All three columns are overwritten together, so a field left blank erases what was stored.
    db.execute("UPDATE companies SET lut_no = ?, lut_from = ?, lut_to = ? WHERE id = ?",
               {number, from, to, company.i("id")});
    tx.commit();
    web::flash(req, "LUT details saved.", "ok");
    return back;
}

// ---------------------------------------------------------------- one invoice

// The fields of the page's own two forms.
constexpr std::array<const char*, 3> kShippingFields = {"port_code", "shipping_bill_no", "shipping_bill_date"};
// These names serve both as the form's input names and as the keys the page reads under `realize`;
// a field missing here would be lost when a refused form is shown again.
constexpr std::array<const char*, 9> kRealizationFields = {"realized_on",  "amount_fc",      "exchange_rate",
                                                           "invoice_rate", "bank_ledger_id", "brc_no",
                                                           "brc_date",     "bank_ref",       "notes"};

// A form's values: what was typed into each of its fields `names` (the
// blanks around it removed, as the invoice form keeps a refused form), or
// all empty for a form not sent yet. Every field is present, so that none is
// looked up further out on the page.
Json form_values(std::span<const char* const> names, const Request* typed, const std::string& error_field = {}) {
    Json out = {{"error_field", error_field}};
    // Each value is stored as text, which lets the page treat typed and empty forms alike.
    for (const char* n : names) out[n] = typed ? typed->f(n) : std::string();
    return out;
}

Response invoice_page(Request& req) {
    Row company = need_company(req);
    return export_invoice_page(req, company, req.arg_int("iid"));
}

}  // namespace

// A plain UserError makes the cast give null, and the empty result means no input is marked.
std::string refused_field(const UserError& e) {
    const auto* named = dynamic_cast<const FieldError*>(&e);
    return named ? named->field : std::string();
}

Response export_invoice_page(Request& req, const Row& company, int64_t iid, const RefusedForm* refused) {
    Row inv = export_invoice_of(req, company, iid);
    if (inv.s("status") == "cancelled") web::abort(404);
    Db& db = req.db();
    // The receiving ledgers come from the books: bring them up to date first.
    accounting::sync(db, company);
    // Read after the sync and checked before use: the code below dereferences it freely.
    auto t = tracking_row(db, company, iid);
    if (!t) web::abort(404);

    const double booked = inv.d("exchange_rate");
    Json list = Json::array();
    Decimal total_gain;
    for (const auto& r : realizations_of(db, company.i("id"), iid)) {
        const double rate = r.d("exchange_rate");
        // Without a booked rate the realisation's own rate is the basis, so the difference is zero
        // and no gain or loss is shown.
        const double basis = booked != 0 ? booked : rate;
        // The gain is the foreign amount times the rise in rate: 1,000 received at 84.50 against a
        // booked 83.00 gives 1,500, and at 82.00 it gives -1,000.
        const double gain =
            r2(Decimal::from_double(r.d("amount_fc")) * (Decimal::from_double(rate) - Decimal::from_double(basis)));
        // Adds the rounded gains, so the total agrees with the rows shown above it.
        total_gain += Decimal::from_double(gain);
        list.push_back({{"id", r.i("id")},
                        {"realized_on", r.s("realized_on")},
                        {"amount", money(r.d("amount_fc"))},
                        {"rate", shortest_text(rate)},
                        {"inr", money(r2(Decimal::from_double(r.d("amount_fc")) * Decimal::from_double(rate)))},
                        {"bank_name", r.s("bank_name")},
                        {"brc_no", r.s("brc_no")},
                        {"brc_date", r.s("brc_date")},
                        {"bank_ref", r.s("bank_ref")},
                        {"notes", r.s("notes")},
                        {"gain", money(gain)},
                        {"gain_value", gain},
                        {"is_loss", gain < 0},
                        {"delete_url", req.app().url_for("export_realization_delete",
                                                         {{"iid", iid}, {"rid", r.i("id")}})}});
    }

    Json tj = to_json(*t);
    // The two forms' values: the saved shipping bill, and a new realisation
    // of what is pending today.
    Json ship = form_values(kShippingFields, nullptr);
    // Fills the form from the tracking row; a refused shipping form later replaces this whole
    // object.
    ship["port_code"] = t->port;
    ship["shipping_bill_no"] = t->sb_no;
    ship["shipping_bill_date"] = t->sb_date;
    Json realize = form_values(kRealizationFields, nullptr);
    realize["realized_on"] = iso(local_today());
    // Offers the pending amount exactly as the page's row record gives it, so receiving the full
    // rest needs no typing.
    realize["amount_fc"] = tj["pending"];
    Json ctx = {{"page_title", translate(req, "Export invoice") + " " + inv.s("invoice_no")},
                {"inv", {{"id", iid},
                         {"invoice_no", inv.s("invoice_no")},
                         {"invoice_date", inv.s("invoice_date")},
                         {"bill_to_name", inv.s("bill_to_name")},
                         {"customer_id", inv["customer_id"].is_null() ? Json(nullptr) : Json(inv.i("customer_id"))},
                         {"currency", t->currency},
                         {"has_rate", t->rate && *t->rate != 0},
                         {"rate", t->rate ? shortest_text(*t->rate) : std::string()}}},
                {"t", tj},
                {"ship", ship},
                {"realize", realize},
                {"realizations", list},
                {"has_realizations", !list.empty()},
                {"total_gain", money(r2(total_gain))},
                {"total_gain_is_loss", total_gain.sign() < 0},
                {"today", iso(local_today())},
                {"lut", to_json(lut_status(company))},
                {"can_realize", t->state != "realized"}};
    // Must come after the context is complete, since `typed` replaces part of it, and before the
    // ledger list, which reads the chosen ledger back from `realize`.
    if (refused) {
        web::flash(req, refused->sentence, "error");
        refused->typed(ctx);
    }
    // The ledger chosen on a refused realisation stays chosen.
    const std::string chosen = ctx["realize"].value("bank_ledger_id", "");
    // Ids are compared as text because the form's value is text. On a fresh page that value is
    // empty, so no ledger is preselected.
    Json banks = Json::array();
    for (const auto& b : receiving_ledgers(db, company.i("id")))
        banks.push_back({{"id", b.i("id")}, {"name", b.s("name")}, {"selected", b.s("id") == chosen}});
    ctx["banks"] = banks;
    ctx["has_banks"] = !banks.empty();
    return web::render(req, "export_invoice.html", ctx);
}

namespace {

Response shipping_save(Request& req) {
    Row company = need_company(req);
    const int64_t iid = req.arg_int("iid");
    Row inv = export_invoice_of(req, company, iid);
    // Tidied before the check, so "in maa1" is accepted and stored as "INMAA1".
    std::string port = text::ascii_upper(text::remove_spaces(req.form("port_code")));
    std::string number = text::remove_spaces(req.form("shipping_bill_no"));
    std::string day(text::trim(req.form("shipping_bill_date")));
    // The checks form one chain, so the first problem found is the one reported. An empty field
    // passes and clears the stored value.
    const char *problem = nullptr, *field = nullptr;
    if (!port.empty() && !gst_codes::port_ok(port))
        problem = "The port code must look like INMAA1.", field = "port_code";
    else if (text::char_count(number) > 20)
        problem = "The shipping bill number is too long.", field = "shipping_bill_no";
    else if (!day.empty() && !iso_date(day))
        problem = "Choose a valid shipping bill date.", field = "shipping_bill_date";
    if (problem) {
        // The lambda holds references to this function's locals, which is sound because
        // export_invoice_page runs it before returning.
        const RefusedForm refused{problem, [&](Json& ctx) {
                                      ctx["ship"] = form_values(kShippingFields, &req, field);
                                  }};
        return export_invoice_page(req, company, iid, &refused);
    }
    Db& db = req.db();
    Transaction tx(db, Transaction::Immediate);
    // Read again under the write lock so that a save beside this one is kept.
    auto fresh = docs::invoice(db, company.i("id"), iid);
    if (!fresh) web::abort(404);
    // The whole details are loaded, three export keys changed and the result written back, so that
    // the invoice's other details survive.
    auto details = gst_fields::load(fresh->row);
    details.export_["port_code"] = port;
    details.export_["shipping_bill_no"] = number;
    details.export_["shipping_bill_date"] = day;
    invoice_store::set_gst_details(db, company.i("id"), iid, gst_fields::dumps(details));
    tx.commit();
    web::flash(req, "Shipping bill details saved.", "ok");
    return web::redirect(invoice_url(req, iid, "#shipping"));
}

Response realize(Request& req) {
    Row company = need_company(req);
    const int64_t iid = req.arg_int("iid");
    // Called for its 404 alone: an invoice that is not the company's export invoice stops here,
    // before the form is read.
    export_invoice_of(req, company, iid);
    SavedRealization saved;
    // Reading the form and recording the realisation are both inside, so a refusal from either
    // brings the page back with the typed values.
    try {
        auto form = read_realization_form(form_map(req));
        saved = add_realization(req.db(), company, iid, form, req.session().get_int("user_id"));
    } catch (const UserError& e) {
        // The lambda refers to the caught exception, so the page has to be built inside this
        // handler, while `e` still exists.
        const RefusedForm refused{e.what(), [&](Json& ctx) {
                                      ctx["realize"] = form_values(kRealizationFields, &req, refused_field(e));
                                  }};
        return export_invoice_page(req, company, iid, &refused);
    }
    std::string message = "Realization saved.";
    // A difference under half of 0.01 would round to nothing, so it is not mentioned. The sign
    // picks the word and the amount is given without it: -12.5 reads as a loss of 12.5.
    if (std::fabs(saved.gain) >= 0.005)
        message += std::string(" Foreign exchange ") + (saved.gain < 0 ? "loss" : "gain") + " of " +
                   money(std::fabs(saved.gain)) + " posted to the books.";
    web::flash(req, message, "ok");
    return web::redirect(invoice_url(req, iid, "#realizations"));
}

Response realization_delete(Request& req) {
    Row company = need_company(req);
    const int64_t iid = req.arg_int("iid");
    export_invoice_of(req, company, iid);
    // The company and invoice go along with the realisation's id, and a false answer becomes a
    // 404, so the success message follows an actual removal.
    if (!delete_realization(req.db(), company.i("id"), iid, req.arg_int("rid"))) web::abort(404);
    web::flash(req, "Realization removed (and its entry in the books).", "ok");
    return web::redirect(invoice_url(req, iid, "#realizations"));
}

}  // namespace

}  // namespace vl::exports
