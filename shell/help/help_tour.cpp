/*
 * Serves the help page and a welcome tour over the main menu, with a row in app_flags marking each
 * person who has finished the tour. The release notes are read once, at registration, cut into
 * sentences and shared with the help page's handler. While page values are built, tour_context
 * adds the support details and, on the main menu of a person without the flag, the tour's steps.
 * Finishing the tour inserts the flag and asking for it again deletes it, so the next main menu
 * shows the tour once more.
 */
#include "shell/help/help_tour.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/build_info.h"
#include "core/site/form_guard.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/site/services.h"

namespace vl::help_tour {

using web::Json;
using web::Request;
using web::Response;

namespace {

// The keys a step names stand in braces ({search}): each is filled with the
// person's own key for that action when the tour is shown.
const std::vector<TourStep> kSteps = {
    {"[data-tour-main]", "Your Main Menu",
     "Everything starts here. {back} takes you one step back on any page, and a few presses bring you back to "
     "this menu."},
    {"[data-menu-action=menu_export]", "Make a new invoice",
     "Open Export with {menu_export} and choose the new export invoice to bill a buyer. From any page, {new_bill} "
     "opens a new sales bill."},
    {"[data-menu-action=menu_reports]", "Reports", "Sales, purchases, GST, pending payments and more are in Reports."},
    {"[data-menu-action=menu_settings]", "Settings and backup",
     "Company details, bill numbers and the automatic daily backup (choose a pen drive or drive) are in Settings."},
    {"", "Find anything fast",
     "Press {search} and type a customer, an invoice number, a report or a setting. On this menu, the underlined "
     "letter of a tile opens it."},
    {"", "Practise safely",
     "On the Select Company screen, \"Try the demo company\" gives you sample customers and invoices to practise "
     "on. Delete it in one click."},
    {"", "Mistakes are fine",
     "A deleted customer or supplier can be brought back with \"Undo\", and \"Make a copy\" on an invoice's "
     "page starts a new invoice from an old one."},
    {"[data-tour-help]", "Help is always here",
     "The Help button has the user guide, shortcuts, what is new and support. You can show this tour again from "
     "there."},
};

// The actions the steps name, with the keys they have until a person changes them.
const std::vector<std::pair<std::string, std::string>> kNamedKeys = {
    {"back", "Esc"}, {"menu_export", "E"}, {"new_bill", "Ctrl+N"}, {"search", "Ctrl+F"}};

std::string trim(std::string_view s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    // Text of blanks alone leaves a at npos, and substr would throw on that start, so it is tested
    // first.
    return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// The release notes of this version, a data file of the installation.
std::string read_notes(const std::filesystem::path& resource_dir) {
    std::ifstream in(resource_dir / "static" / "data" / "release_notes.txt", std::ios::binary);
    // A missing file gives empty text, which release_sentences() turns into its one general
    // sentence.
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Json support_record() {
    return {{"phone", build_info::support_whatsapp}, {"email", build_info::support_email}};
}

Response help_page(Request& req, const std::vector<std::string>& notes) {
    Json list = Json::array();
    // The shared notes stay untranslated; each request translates them for itself.
    for (const auto& n : notes) list.push_back(translate(req, n));
    // The guide's file name is appended directly, so this address must end in a slash.
    const std::string site = build_info::site;
    std::string phone = build_info::support_whatsapp;
    return web::render(req, "help.html",
                       {{"version", APP_VERSION},
                        {"notes", list},
                        {"guide_url", site + "guide.html"},
                        {"website_url", site},
                        {"phone", phone},
                        {"whatsapp_url", phone.empty() ? std::string() : "https://wa.me/" + phone},
                        {"has_whatsapp", !phone.empty()},
                        {"email", build_info::support_email},
                        {"page_title", translate(req, "Help")}});
}

Response tour_done(Request& req) {
    Db& db = req.db();
    ensure_tables(db);
    Transaction tx(db);
    // The primary key is user and flag together, so finishing the tour a second time leaves the
    // first row alone and still answers ok.
    db.execute("INSERT OR IGNORE INTO app_flags (user_id, flag, value) VALUES (?, ?, '1')",
               {session_user_id(req), TOUR_FLAG});
    tx.commit();
    return Response::json({{"ok", true}});
}

Response tour_again(Request& req) {
    Db& db = req.db();
    ensure_tables(db);
    Transaction tx(db);
    db.execute("DELETE FROM app_flags WHERE user_id = ? AND flag = ?", {session_user_id(req), TOUR_FLAG});
    tx.commit();
    // The main menu is the one endpoint for which tour_context builds the steps, so the tour
    // starts again right there.
    return web::redirect_to(req, "main_menu");
}

// The keys the steps name: the person's own (the keyboard's service), else
// the defaults.
std::vector<std::pair<std::string, std::string>> named_keys(Request& req) {
    std::map<std::string, std::string> mine;
    // Without a keyboard service the map stays empty and every default stands.
    if (auto* keys = req.app().settings().services.find<site::ShortcutKeys>()) mine = keys->keys(req);
    auto out = kNamedKeys;
    // Just the actions the steps name are looked up: a person who has set only search to F3 gets
    // F3 there, while back stays Esc.
    for (auto& [action, combo] : out)
        if (auto k = mine.find(action); k != mine.end()) combo = k->second;
    return out;
}

// The tour over the main menu of a person with a company open who has not
// finished it; never a failure of the page.
void tour_context(Request& req, Json& ctx) {
    // Both values are set before any early return, so the template finds them in every case; a
    // null tour_config means no tour.
    ctx["support"] = support_record();
    ctx["tour_config"] = nullptr;
    try {
        const int64_t uid = session_user_id(req);
        // These tests need no query, so other pages, and requests without a user or a company,
        // never reach the database here.
        if (req.endpoint() != "main_menu" || !uid || !req.session().has("company_id")) return;
        if (flag_set(req.db(), uid, TOUR_FLAG)) return;
        Json steps = Json::array();
        for (const auto& s : kSteps)
            steps.push_back({{"target", s.target},
                             {"title", translate(req, s.title)},
                             {"text", translate_format(req, s.text, named_keys(req))}});
        ctx["tour_config"] = {{"steps", steps},
                              {"steps_json", steps.dump()},
                              {"done_url", req.app().url_for("help_tour_done")}};
    } catch (const std::exception&) {
        // A failed query or translation ends here, and so does dump(), which throws on text that
        // is not valid UTF-8. The page then shows without the tour.
        ctx["tour_config"] = nullptr;
    }
}

}  // namespace

// The steps come as written in the table: untranslated, with the key names still in braces.
const std::vector<TourStep>& tour_steps() { return kSteps; }

// Run before each use of the flags, so no caller depends on an earlier setup step; IF NOT EXISTS
// makes repeating it harmless.
void ensure_tables(Db& db) {
    db.exec_script(
        "CREATE TABLE IF NOT EXISTS app_flags (user_id INTEGER NOT NULL, flag TEXT NOT NULL, value TEXT NOT NULL "
        "DEFAULT '', PRIMARY KEY (user_id, flag))");
}

// The row's presence is the answer; its value is not looked at. Clearing a flag therefore means
// deleting the row, as tour_again does.
bool flag_set(Db& db, int64_t user_id, std::string_view flag) {
    ensure_tables(db);
    return db.query_one("SELECT 1 FROM app_flags WHERE user_id = ? AND flag = ?", {user_id, std::string(flag)})
        .has_value();
}

// Cuts at a full stop followed by a blank, with line breaks counted as blanks. "Faster search.
// Version 2.5 fixes.\nNew keys" gives "Faster search.", "Version 2.5 fixes." and "New keys."; the
// stop inside 2.5 has no blank after it.
std::vector<std::string> release_sentences(std::string_view notes) {
    std::string text(notes);
    for (auto& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    std::vector<std::string> out;
    size_t start = 0;
    auto take = [&](std::string_view piece) {
        std::string t = trim(piece);
        while (!t.empty() && t.back() == '.') t.pop_back();
        // Trimmed again because removing the stops can bare a blank: "Done ." becomes "Done " and
        // then "Done". A piece of nothing but stops is dropped.
        t = trim(t);
        if (!t.empty()) out.push_back(t + ".");
    };
    // Written as i + 1 < size() because size() - 1 would wrap round on empty text.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '.' && text[i + 1] == ' ') {
            take(std::string_view(text).substr(start, i + 1 - start));
            start = i + 1;
        }
    // The last sentence has no blank after its stop, or no stop at all, so the loop leaves it for
    // this call.
    take(std::string_view(text).substr(start));
    if (out.empty()) out.push_back("Bug fixes and improvements.");
    return out;
}

void register_help(web::App& app) {
    // Held by a shared pointer that the route's handler copies, so the notes outlive this
    // function. An edited notes file shows only after the program registers its routes again.
    auto notes = std::make_shared<std::vector<std::string>>(release_sentences(read_notes(app.settings().config.RESOURCE_DIR)));
    app.get("/help", "help_page", web::SignedIn, [notes](Request& req) { return help_page(req, *notes); });
    app.get("/help/tour/done", "help_tour_done", web::SignedIn, tour_done);
    app.get("/help/tour", "help_tour_again", web::SignedIn, tour_again);
    app.context_processor(site::stage::page_values, "tour_context", tour_context, same_when_signed_out);
}

}  // namespace vl::help_tour
