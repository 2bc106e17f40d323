/*
 * Serves the Shortcuts page with its save and reset requests, builds the record that gives the
 * page script its keys and addresses, and finds the page one step up. The keys and the owner flag
 * are worked out on first use and kept in the request's own store; a save or reset drops the keys
 * there. The script's record and the ShortcutKeys service both go through usable_keys, so the page
 * script and the home tiles see the same combinations.
 */
#include "shell/keys/keys.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "accounting/chart/vocabulary.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/site/services.h"
#include "shell/home/hub.h"
#include "shell/home/living.h"
#include "shell/keys/quick_create.h"
#include "shell/keys/search_anywhere.h"
#include "shell/keys/shortcut_prefs.h"
#include "shell/navigation/navigation.h"

namespace vl::keys {

using web::Json;
using web::Request;
using web::Response;

namespace {

Response help_page(Request& req);
Response save_view(Request& req);
Response reset_view(Request& req);
void page_context(Request& req, Json& ctx);
std::string label_lambda(const std::string& text, Request& req);

// Holds nothing itself: the answer is worked out from the request, so one instance serves
// everybody. The home page uses it to mark its tiles.
class OfferedKeys final : public site::ShortcutKeys {
public:
    std::map<std::string, std::string> keys(Request& req) override;
};

}  // namespace

// Save and reset ask only for a signed-in person because keys are stored by user and not by
// company; the other routes need an open company.
void register_keys(web::App& app) {
    app.get("/shortcuts", "shortcuts_help", web::Member, help_page);
    app.post("/shortcuts/save", "shortcuts_save", web::SignedIn, save_view);
    app.post("/shortcuts/reset", "shortcuts_reset", web::SignedIn, reset_view);
    app.post("/quick/<kind>", "quick_create", web::Member, quick_create::create);
    app.get("/quick/form", "quick_form", web::Member, quick_create::form);
    app.get("/search", "search_anywhere", web::Member, search_anywhere::route);
    app.context_processor(site::stage::page_values, "shortcut_config", page_context, same_when_signed_out);
    app.template_lambda("shortcut_label", label_lambda);
    app.settings().services.provide<site::ShortcutKeys>(std::make_shared<OfferedKeys>(), "the keyboard");
}

namespace {

// Names of the slots in the request's store. A slot must be read with the same type it was written
// with.
const char* kKeysCache = "shortcut_keys";
const char* kOwnerCache = "shortcut_owner";

// The person's effective keys, worked out once per request (dropped by a save).
const shortcut_prefs::Keys& my_keys(Request& req) {
    // The reference points into the request's store, so it must not be used after save_view or
    // reset_view has erased the entry.
    if (auto* k = req.g_get<shortcut_prefs::Keys>(kKeysCache)) return *k;
    req.g()[kKeysCache] = shortcut_prefs::effective(get_user_preferences(req).shortcuts);
    return *req.g_get<shortcut_prefs::Keys>(kKeysCache);
}

// The open company's owner or an accountant; false on an error page or on any failure.
bool owner_flag(Request& req) {
    // The test is on the pointer, not the value, so a stored false also counts as known and the
    // company is not looked up again.
    if (auto* o = req.g_get<bool>(kOwnerCache)) return *o;
    bool owner = false;
    // An empty endpoint means an error page; the company is not looked up there.
    if (!req.endpoint().empty()) try {
            auto company = current_company(req);
            owner = company && is_company_owner(req, &*company);
        } catch (const std::exception&) {
            owner = false;
        }
    req.g()[kOwnerCache] = owner;
    return owner;
}

// Gives an empty text for an endpoint that is not registered, so a page can be built when some
// parts are absent.
std::string url(Request& req, const std::string& endpoint, const web::UrlArgs& args = {}) {
    const auto& app = req.app();
    return app.has_endpoint(endpoint) ? app.url_for(endpoint, args) : std::string();
}

// Values named in `translated` are put into the person's language before they go into the
// sentence; the others are inserted as they are. A sentence without values is simply translated.
std::string translated_error(Request& req, const shortcut_prefs::ShortcutError& e) {
    auto values = e.values;
    for (auto& [name, value] : values)
        if (std::find(e.translated.begin(), e.translated.end(), name) != e.translated.end())
            value = translate(req, value);
    return values.empty() ? translate(req, e.form) : translate_format(req, e.form, values);
}

// Lists the whole table, also the rows this person cannot use, and marks which keys were changed,
// which can be edited and which are out of reach.
Response help_page(Request& req) {
    Row company = need_company(req);
    const bool owner = owner_flag(req);
    // The person's own saved changes, needed apart from the effective keys to mark a row as
    // changed.
    const auto changes = shortcut_prefs::load(req.db(), session_user_id(req));
    const auto& keys = my_keys(req);
    Json groups = Json::array();
    for (const auto& r : shortcut_prefs::rows()) {
        const std::string action(r.action), category(r.category);
        // A heading starts whenever the category differs from the previous row's, so rows of one
        // category must stand together in the table or its heading would appear twice.
        if (groups.empty() || groups.back()["key"] != category)
            groups.push_back({{"key", category}, {"category", translate(req, category)}, {"rows", Json::array()}});
        // Rows for owners are still shown to staff, but as unavailable and not editable.
        const bool available = owner || !r.owner_only;
        // Only editable rows are looked up in the person's keys; a fixed row shows the table's own
        // text, translated.
        groups.back()["rows"].push_back({{"action", action},
                                         {"label", translate(req, std::string(r.label))},
                                         {"category", translate(req, category)},
                                         {"combo", r.editable ? keys.at(action) : translate(req, std::string(r.keys))},
                                         {"default", translate(req, std::string(r.keys))},
                                         {"changed", changes.count(action) > 0},
                                         {"editable", r.editable && available},
                                         {"available", available}});
    }
    Json reserved = Json::array();
    for (const auto& [combo, reason] : shortcut_prefs::reserved())
        reserved.push_back({{"combo", std::string(combo)}, {"reason", translate(req, std::string(reason))}});
    return web::render(req, "shortcuts.html",
                       {{"groups", groups},
                        {"reserved", reserved},
                        {"any_changed", !changes.empty()},
                        {"save_url", url(req, "shortcuts_save")},
                        {"reset_url", url(req, "shortcuts_reset")},
                        {"page_title", translate(req, "Keyboard shortcuts")}});
}

// Answers with the combination that save returns, not the text that was sent. A ShortcutError
// becomes a 400 with a translated sentence; other errors pass through.
Response save_view(Request& req) {
    try {
        std::string combo =
            shortcut_prefs::save(req.db(), session_user_id(req), req.f("action"), req.f("combo"));
        // Both cached copies go after the write, so that anything later in this request reads the
        // new keys.
        req.g().erase(kKeysCache);
        forget_user_preferences(req);
        return Response::json({{"ok", true}, {"combo", combo}});
    } catch (const shortcut_prefs::ShortcutError& e) {
        return Response::json({{"ok", false}, {"error", translated_error(req, e)}}, 400);
    }
}

Response reset_view(Request& req) {
    try {
        std::string action = req.f("action");
        // The word "all" is turned into an empty action, the form in which reset is asked to clear
        // everything.
        shortcut_prefs::reset(req.db(), session_user_id(req), action == "all" ? std::string() : action);
        req.g().erase(kKeysCache);
        forget_user_preferences(req);
        return Response::json({{"ok", true}});
    } catch (const shortcut_prefs::ShortcutError& e) {
        return Response::json({{"ok", false}, {"error", translated_error(req, e)}}, 400);
    }
}

// The keys of every editable action this person may use, in table order.
std::vector<std::pair<std::string, std::string>> usable_keys(Request& req) {
    // Leaves out fixed rows and, for staff, owner-only rows, so neither the script nor the home
    // tiles learn a key the person cannot use.
    const bool owner = owner_flag(req);
    const auto& mine = my_keys(req);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : shortcut_prefs::rows())
        if (r.editable && (owner || !r.owner_only))
            out.emplace_back(std::string(r.action), mine.at(std::string(r.action)));
    return out;
}

// Nobody signed in means no keys. The map sorts by action and loses the table order, which does
// not matter for lookups.
std::map<std::string, std::string> OfferedKeys::keys(Request& req) {
    if (!session_user_id(req)) return {};
    const auto usable = usable_keys(req);
    return {usable.begin(), usable.end()};
}

// Ordered JSON keeps vouchers in the order of VTYPES and keys in the order of the shortcut table.
// An address whose endpoint is not registered comes out as empty text.
nlohmann::ordered_json build_config(Request& req) {
    const bool owner = owner_flag(req);
    nlohmann::ordered_json vouchers = nlohmann::ordered_json::object();
    // Staff get an empty object here instead of a list of addresses.
    if (owner)
        for (const auto& t : accounting::VTYPES) {
            const std::string key(t.key);
            // Payment and receipt share one form. The two notes share another, which expects
            // "credit" or "debit" and not the voucher key; every other type opens the general
            // voucher form with its key.
            if (key == "payment" || key == "receipt") vouchers[key] = url(req, "acc_payment_new", {{"type", key}});
            else if (key == "credit_note") vouchers[key] = url(req, "note_new", {{"type", "credit"}});
            else if (key == "debit_note") vouchers[key] = url(req, "note_new", {{"type", "debit"}});
            else vouchers[key] = url(req, "acc_voucher_new", {{"type", key}});
        }
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const auto& [action, combo] : usable_keys(req)) keys[action] = combo;
    nlohmann::ordered_json period = nlohmann::ordered_json::object();
    Json stored = req.session().get("acc_period");
    // The period is passed on only when the session holds both ends; otherwise periodNow is an
    // empty object.
    if (stored.is_object() && stored.contains("start") && stored.contains("end"))
        period = {{"start", stored["start"]}, {"end", stored["end"]}};
    // KIND holds the place in the path where a real kind such as "ledger" belongs.
    std::string quick = url(req, "quick_create", {{"kind", "KIND"}});
    return {{"owner", owner},
            {"vouchers", vouchers},
            {"newBill", url(req, "bill_form", {{"kind", "sales"}})},
            {"newChallan", url(req, "challan_new")},
            {"search", url(req, "search_anywhere")},
            {"quickForm", url(req, "quick_form")},
            {"quick", quick},
            {"period", url(req, "acc_period")},
            {"help", url(req, "shortcuts_help")},
            {"changeCompany", url(req, "close_company")},
            {"mainMenu", url(req, "main_menu")},
            {"parentUrl", parent_url(req)},
            {"accounting", owner ? url(req, "accounting_home") : std::string()},
            {"periodNow", period},
            {"keys", keys},
            {"page", req.endpoint()}};
}

// Never fails a page: a record that cannot be made leaves the page without keys.
void page_context(Request& req, Json& ctx) {
    // Both values are set before anything can return or throw, so templates find them on every
    // page.
    ctx["shortcut_config"] = nullptr;
    ctx["shortcut_json"] = "";
    try {
        if (!session_user_id(req) || !req.session().has("company_id")) return;
        // An error page, or a company this person cannot open: no keys.
        if (req.endpoint().empty() || !current_company(req)) return;
        auto cfg = build_config(req);
        // The text is made from the ordered record; the copy on the next line is plain JSON, which
        // sorts its names. The catch below clears both, so a page never gets one without the
        // other.
        ctx["shortcut_json"] = cfg.dump();
        ctx["shortcut_config"] = Json(cfg);
    } catch (const std::exception&) {
        ctx["shortcut_config"] = nullptr;
        ctx["shortcut_json"] = "";
    }
}

// An unknown action gives an empty label. A signed-out visitor sees the table's standard keys, and
// so does a person whose effective keys do not hold the action, because the failed lookup is
// caught.
std::string label_lambda(const std::string& text, Request& req) {
    const std::string action(text::trim(text));
    const auto* row = shortcut_prefs::row_of(action);
    if (!row) return {};
    if (!session_user_id(req)) return std::string(row->keys);
    try {
        return my_keys(req).at(action);
    } catch (const std::exception&) {
        return std::string(row->keys);
    }
}

}  // namespace

// Tries the nearest step first. In the living look that can be a section page or the list above a
// form; in other looks it is the navigation's parent, or the main menu when there is none.
std::string parent_url(Request& req) {
    const auto& app = req.app();
    auto target = [&](const navigation::Target& t) { return app.url_for(t.endpoint, navigation::url_args(t.args)); };
    try {
        const std::string ep = req.endpoint();
        const auto parent = navigation::parent_target(ep, &req.view_args());
        if (app.has_endpoint("section_screen") && living::current_look(req) == "living") {
            // A section page sits directly below the main menu.
            if (ep == "section_screen") return app.url_for("main_menu");
            // The section visited last wins, but only if it still has tiles and lists this very
            // page. Without this, a page found in two sections could lead back to the one the
            // person did not come from.
            const std::string from = req.cookie("zuv_sec");
            if (!from.empty() && hub::has_tiles(from) && hub::item_endpoints(from).count(ep))
                return app.url_for("section_screen", {{"key", from}});
            const int64_t cid = req.session().get_int("company_id").value_or(0);
            const std::string sec = hub::hub_section_of(
                ep, req.view_args(), [&](const std::string& name) { return req.query(name); }, &req.db(), cid);
            if (!sec.empty() && hub::has_tiles(sec)) {
                // A page that is itself a tile of the section, or has no parent, goes up to the
                // section. A form below a list goes to the list first, and the next step from that
                // list reaches the section.
                if (!parent || hub::item_endpoints(sec).count(ep)) return app.url_for("section_screen", {{"key", sec}});
                // Within sales the invoice list is opened with the type "domestic" instead of the
                // parent's own arguments.
                if (parent->endpoint == "invoices" && sec == "sales")
                    return app.url_for("invoices", {{"type", "domestic"}});
                return target(*parent);
            }
        }
        return parent ? target(*parent) : app.url_for("main_menu");
    } catch (const std::exception&) {
        // The fallback checks its endpoint too, so it gives an address even when no main menu is
        // registered.
        return app.has_endpoint("main_menu") ? app.url_for("main_menu") : "/";
    }
}

// Fills a scratch record through page_context, so the caller gets the same null as the page would.
Json shortcut_config(Request& req) {
    Json ctx = Json::object();
    page_context(req, ctx);
    return ctx["shortcut_config"];
}

}  // namespace vl::keys
