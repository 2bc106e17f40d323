#include "shell/appearance/appearance_routes.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/site/form_guard.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/site/services.h"
#include "shell/appearance/appearance.h"
#include "shell/appearance/ui_prefs.h"

namespace vl::appearance {

using web::Json;
using web::Request;
using web::Response;

namespace {

const char* kUiCache = "ui_prefs_loaded";

std::string escape(const std::string& s);

// What a person's stored look-and-feel text gives every page: the choices
// read from it, as JSON, and the page's attributes that follow from them.
// They follow from the stored text alone, so the last few texts seen are
// kept with what they gave.
struct UiLook {
    ui_prefs::Loaded loaded;
    Json json;
    // data-ui, data-look, data-accent, data-mode, data-theme; none when a choice is missing
    std::optional<std::string> attrs;
};

std::shared_ptr<const UiLook> ui_look(const std::string& raw) {
    static std::mutex mu;
    static std::deque<std::pair<std::string, std::shared_ptr<const UiLook>>> kept;
    {
        std::lock_guard lock(mu);
        for (const auto& [text, look] : kept)
            if (text == raw) return look;
    }
    auto look = std::make_shared<UiLook>();
    look->loaded = ui_prefs::parse(raw);
    look->json = ui_prefs::to_json(look->loaded.prefs);
    const auto& prefs = look->loaded.prefs;
    try {
        std::string attrs = "data-ui=\"" + escape(look->json.dump()) + "\"";
        attrs += " data-look=\"" + escape(prefs.at("zuv-look")) + "\"";
        attrs += " data-accent=\"" + escape(prefs.at("zuv-accent")) + "\"";
        attrs += " data-mode=\"" + escape(prefs.at("zuv-mode")) + "\"";
        attrs += " data-theme=\"" + escape(prefs.at("zuv-theme")) + "\"";
        look->attrs = std::move(attrs);
    } catch (const std::out_of_range&) {
    }
    std::lock_guard lock(mu);
    if (kept.size() >= 8) kept.pop_front();
    kept.emplace_back(raw, look);
    return look;
}

const UiLook& my_look(Request& req) {
    using Held = std::shared_ptr<const UiLook>;
    if (auto* k = req.g_get<Held>(kUiCache)) return **k;
    req.g()[kUiCache] = ui_look(get_user_preferences(req).ui_prefs);
    return **req.g_get<Held>(kUiCache);
}

const ui_prefs::Loaded& my_ui(Request& req) { return my_look(req).loaded; }

class Offered : public site::UiPrefs {
public:
    // The saved choices only: a person who never saved keeps this computer's look.
    Json load(Request& req) override {
        if (!session_user_id(req)) return Json::object();
        const auto& l = my_look(req);
        return l.loaded.saved ? l.json : Json::object();
    }
};

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    return out;
}

// The font of the stored settings (the last few kept, as a page's
// appearance is: they follow from the stored text alone).
std::string saved_font(const std::string& raw) {
    static std::mutex mu;
    static std::deque<std::pair<std::string, std::string>> kept;  // stored text, font
    {
        std::lock_guard lock(mu);
        for (const auto& [text, font] : kept)
            if (text == raw) return font;
    }
    std::string font = effective(raw, "light")["font"].get<std::string>();
    std::lock_guard lock(mu);
    if (kept.size() >= 8) kept.pop_front();
    kept.emplace_back(raw, font);
    return font;
}

std::string html_attrs(Request& req) {
    const auto& attrs = my_look(req).attrs;
    if (!attrs) throw std::out_of_range("The look-and-feel choices are incomplete.");
    std::string out = *attrs;
    try {
        out += " data-csrf=\"" + escape(csrf_token(req)) + "\"";
    } catch (const std::exception&) {
    }
    try {
        const std::string font = saved_font(get_user_preferences(req).appearance);
        if (font != kDefaultFont)
            out += " data-uifont=\"" + escape(font) + "\" style=\"" + escape("--ui-font: " + std::string(font_of(font)->stack)) + "\"";
    } catch (const std::exception&) {
    }
    return out;
}

// The dashboard's widgets to show, in order, for the dashboard page to walk:
// each entry has a flag "w_" + id for every widget, true for its own only,
// so that a box's section opens for its entry alone (and no flag falls
// through to a value of the page of the same name).
Json dashboard_boxes(const OJson& settings) {
    Json out = Json::array();
    for (const auto& id : dashboard_shown(settings)) {
        Json entry = {{"id", id}};
        for (const auto& w : dash_widgets()) entry["w_" + std::string(w.id)] = w.id == id;
        out.push_back(std::move(entry));
    }
    return out;
}

// Widget id -> whether the dashboard shows it.
Json dashboard_flags(const OJson& settings) {
    Json out = Json::object();
    for (const auto& w : dash_widgets()) out[std::string(w.id)] = false;
    for (const auto& id : dashboard_shown(settings)) out[id] = true;
    return out;
}

// Every page: the appearance in use and the look-and-feel attributes. Every
// page carries the colours of the person's saved appearance or, with nothing
// saved, of the defaults for the header's light or dark mode (Blue and White,
// or the Dark theme); signed out, the Blue and White ones.
// The page's appearance values, which follow from the stored settings and
// the mode alone: the last few worked out are kept, so each page does not
// parse and work them out again.
struct Appearance {
    Json values;  // the context's "ap"
    std::string mode;
};
std::shared_ptr<const Appearance> page_appearance(const std::string& raw, const std::string& color_mode,
                                                  bool signed_in) {
    struct Kept {
        std::string raw, color_mode;
        bool signed_in;
        std::shared_ptr<const Appearance> appearance;
    };
    static std::mutex mu;
    static std::deque<Kept> kept;
    {
        std::lock_guard lock(mu);
        for (const auto& k : kept)
            if (k.signed_in == signed_in && k.raw == raw && k.color_mode == color_mode) return k.appearance;
    }
    const PageValue pv = page_context(raw, color_mode);
    const bool saved = signed_in && is_saved(raw);
    auto out = std::make_shared<const Appearance>(Appearance{{{"settings", Json::parse(pv.settings.dump())},
                                                              {"css", pv.css},
                                                              {"mode", pv.mode},
                                                              {"font_stack", pv.font_stack},
                                                              {"saved", saved},
                                                              {"dash", dashboard_boxes(pv.settings)},
                                                              {"dash_show", dashboard_flags(pv.settings)}},
                                                             pv.mode});
    std::lock_guard lock(mu);
    if (kept.size() >= 8) kept.pop_front();
    kept.push_back({raw, color_mode, signed_in, out});
    return out;
}

// Whether the page being rendered can show the value `key` of "ap": pages
// reach its values as ap.<key>, or inside an ap section.
bool shows_ap_value(Request& req, const std::string& key) {
    return web::page_mentions(req, "ap." + key) || web::page_mentions(req, "{{#ap}}") ||
           web::page_mentions(req, "{{^ap}}");
}

void page_values(Request& req, Json& ctx) {
    const bool signed_in = session_user_id(req) != 0;
    Preferences prefs;
    if (signed_in) prefs = get_user_preferences(req);
    const auto ap =
        page_appearance(signed_in ? prefs.appearance : "{}", signed_in ? prefs.color_mode : "light", signed_in);
    const bool saved = ap->values.at("saved").get<bool>();
    const bool dark = ap->mode == "dark";
    // The dashboard's boxes are most of these values and only the dashboards
    // show them: every other page is spared copying them.
    Json values = Json::object();
    for (auto it = ap->values.begin(); it != ap->values.end(); ++it)
        if ((it.key() != "dash" && it.key() != "dash_show") || shows_ap_value(req, it.key()))
            values[it.key()] = it.value();
    ctx["ap"] = std::move(values);
    if (signed_in) {
        ctx["ui_prefs"] = my_look(req).json;
    } else {
        static const Json kDefaults = ui_prefs::to_json(ui_prefs::defaults());
        ctx["ui_prefs"] = kDefaults;
    }
    ctx["ui_html_attrs"] = false;  // an empty text would still open the template's section
    if (signed_in && !req.endpoint().empty()) try {
            ctx["ui_html_attrs"] = html_attrs(req);
        } catch (const std::exception&) {
        }
    if (saved && ctx.contains("frame") && ctx["frame"].is_object()) {
        // The saved colours decide light or dark. The header's mode button
        // then changes the saved colours (`mode`, below), and the
        // header leads to the Appearance page too, where they are chosen.
        ctx["frame"]["dark"] = dark;
        ctx["frame"]["appearance_link"] = ctx["frame"].value("show_mode", false);
        ctx["frame"]["mode_action"] = req.app().url_for("settings_appearance_mode");
        ctx["dark"] = dark;
    }
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> warning_sentences(Request& req, const OJson& settings) {
    std::vector<std::string> out;
    for (const auto& w : warnings(settings))
        out.push_back(translate_format(req, warning_sentence_form(),
                                       {{"label", translate(req, w.label)}, {"ratio", w.ratio}}));
    return out;
}

Response page(Request& req) {
    const Preferences prefs = get_user_preferences(req);
    const OJson current = effective(prefs.appearance, prefs.color_mode);
    const auto& colors = current["colors"];
    Json color_rows = Json::array();
    Json labels = Json::object();
    for (const auto& c : color_keys()) {
        const std::string key(c.key);
        labels[key] = translate(req, std::string(c.label));
        color_rows.push_back({{"key", key},
                              {"label", translate(req, std::string(c.label))},
                              {"value", colors[key].get<std::string>()},
                              {"default", std::string(theme_of(kDefaultTheme)->colors[&c - &color_keys()[0]])}});
    }
    Json theme_rows = Json::array(), theme_colors = Json::object(), defaults = Json::object();
    for (const auto& t : themes()) {
        Json cs = Json::object(), swatch = Json::array();
        for (size_t i = 0; i < color_keys().size(); ++i) cs[std::string(color_keys()[i].key)] = t.colors[i];
        for (const char* k : {"bg", "button", "heading", "text"}) swatch.push_back({{"color", cs[k]}});
        theme_colors[std::string(t.key)] = cs;
        theme_rows.push_back({{"key", std::string(t.key)},
                              {"name", translate(req, std::string(t.name))},
                              {"current", current["theme"] == std::string(t.key)},
                              {"swatch", swatch}});
    }
    defaults = theme_colors[std::string(kDefaultTheme)];
    Json font_rows = Json::array(), stacks = Json::object(), font_names = Json::object();
    for (const auto& f : fonts()) {
        stacks[std::string(f.key)] = f.stack;
        font_names[std::string(f.key)] = f.name;
        font_rows.push_back({{"key", std::string(f.key)}, {"name", std::string(f.name)},
                             {"selected", current["font"] == std::string(f.key)}});
    }
    Json size_rows = Json::array(), scale_json = Json::object(), default_sizes = Json::object();
    for (const auto& [g, label] : size_groups()) {
        Json options = Json::array();
        Json sc = Json::object();
        for (const auto& [s, slabel] : size_labels()) {
            options.push_back({{"key", std::string(s)}, {"label", translate(req, std::string(slabel))},
                               {"selected", current["sizes"][std::string(g)] == std::string(s)}});
            sc[std::string(s)] = scale(g, s);
        }
        scale_json[std::string(g)] = sc;
        default_sizes[std::string(g)] = "medium";
        size_rows.push_back({{"key", std::string(g)}, {"label", translate(req, std::string(label))}, {"options", options}});
    }
    Json col_rows = Json::array();
    for (auto c : menu_cols())
        col_rows.push_back({{"key", std::string(c)},
                            {"label", c == "auto" ? translate(req, "Automatic") : std::string(c)},
                            {"selected", current["menu_cols"] == std::string(c)}});
    Json widget_rows = Json::array();
    const auto& hidden = current["dashboard"]["hidden"];
    for (const auto& id : current["dashboard"]["order"]) {
        if (!on_dashboard(id.get<std::string>())) continue;
        std::string label;
        for (const auto& w : dash_widgets())
            if (w.id == id.get<std::string>()) label = translate(req, std::string(w.label));
        const bool is_hidden = std::find(hidden.begin(), hidden.end(), id) != hidden.end();
        widget_rows.push_back({{"id", id.get<std::string>()}, {"label", label}, {"shown", !is_hidden}});
    }
    Json pair_rows = Json::array();
    for (const auto& p : pairs())
        pair_rows.push_back({std::string(p.fg), std::string(p.bg), translate(req, std::string(p.label))});
    Json problems = Json::array();
    for (const auto& s : warning_sentences(req, current)) problems.push_back(s);
    Json preview = {{"themes", theme_colors},
                    {"defaults", defaults},
                    {"min", kMinContrast},
                    {"pairs", pair_rows},
                    {"fonts", stacks},
                    {"scale", scale_json},
                    {"labels", labels},
                    {"defaultFont", std::string(kDefaultFont)},
                    {"defaultSizes", default_sizes},
                    {"warning", translate(req, warning_sentence_form())}};
    const auto& ui = my_ui(req).prefs;
    auto choice = [&](const std::string& key, std::initializer_list<std::pair<const char*, const char*>> values) {
        Json out = Json::array();
        for (const auto& [v, label] : values)
            out.push_back({{"value", v}, {"label", translate(req, label)}, {"selected", ui.at(key) == v}});
        return out;
    };
    Json look = {
        {"theme", choice("zuv-theme", {{"light", "Light"}, {"dark", "Dark"}, {"classic_blue", "Classic blue"},
                                       {"glass", "Glass"}, {"contrast", "High contrast"}})},
        {"accent", choice("zuv-accent", {{"navy", "Navy"}, {"gold", "Gold"}, {"emerald", "Emerald"},
                                         {"ruby", "Ruby"}, {"violet", "Violet"}})},
        {"font", choice("zuv-font", {{"100", "Normal"}, {"115", "Larger"}, {"130", "Largest"}})},
        {"reduce", choice("zuv-reduce", {{"auto", "As the computer says"}, {"0", "No"}, {"1", "Yes"}})},
        {"sound", choice("zuv-sound", {{"on", "On"}, {"off", "Off"}})},
        {"volume", ui.at("zuv-volume")}};
    return web::render(req, "appearance.html",
                       {{"current", Json::parse(current.dump())},
                        {"color_keys", color_rows},
                        {"themes", theme_rows},
                        {"fonts", font_rows},
                        {"size_groups", size_rows},
                        {"menu_cols", col_rows},
                        {"dash_widgets", widget_rows},
                        {"dash_order", ""},
                        {"saved", is_saved(prefs.appearance)},
                        {"problems", problems},
                        {"has_problems", !problems.empty()},
                        {"font_names", font_names},
                        {"preview_json", preview.dump()},
                        {"look", look},
                        {"can_reset", req.app().has_endpoint("settings_appearance_reset")},
                        {"page_title", translate(req, "Appearance")}});
}

// Stores the person's appearance text, and the older colour mode when given.
void store(Request& req, const std::string& text, const char* color_mode = nullptr) {
    Db& db = req.db();
    const int64_t uid = session_user_id(req);
    Transaction tx(db);
    db.execute("INSERT INTO user_preferences (user_id) VALUES (?) ON CONFLICT(user_id) DO NOTHING", {uid});
    db.execute("UPDATE user_preferences SET appearance = ? WHERE user_id = ?", {text, uid});
    if (color_mode)
        db.execute("UPDATE user_preferences SET color_mode = ? WHERE user_id = ?", {std::string(color_mode), uid});
    tx.commit();
    forget_user_preferences(req);
}

Response save(Request& req) {
    FormError error;
    const OJson settings = from_form(
        [&](const std::string& name) -> std::optional<std::string> {
            if (!req.has_form(name)) return std::nullopt;
            return req.form(name);
        },
        &error);
    if (settings.is_null()) {
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& [k, v] : error.values) values.emplace_back(k, lower(translate(req, v)));
        const std::string sentence = values.empty() ? translate(req, error.form) : translate_format(req, error.form, values);
        if (req.wants_json()) return Response::json({{"ok", false}, {"error", sentence}}, 400);
        web::flash(req, sentence, "error");
        return Response::redirect(req.app().url_for("settings_appearance"));
    }
    store(req, stored_text(settings));
    const auto sentences = warning_sentences(req, settings);
    if (req.wants_json()) {
        const PageValue pv = page_context(stored_text(settings), "light");
        const std::string font = settings["font"].get<std::string>();
        return Response::json({{"ok", true},
                               {"css", pv.css},
                               {"font", font},
                               {"font_stack", pv.font_stack},
                               {"font_default", font == kDefaultFont},
                               {"warnings", sentences}});
    }
    web::flash(req, translate(req, "Appearance saved. It is used on every screen."), "ok");
    for (const auto& s : sentences) web::flash(req, s, "warning");
    return Response::redirect(req.app().url_for("settings_appearance"));
}

// The header's light or dark button over a saved appearance: the Dark
// theme's colours, or the Blue and White ones, in place of the saved colours;
// the font, sizes, menu columns and dashboard stay. With nothing saved only
// the colour mode is stored, and the defaults of that mode follow.
Response mode(Request& req) {
    const std::string wanted = req.f("color_mode");
    if (wanted != "light" && wanted != "dark") web::abort(400, "Choose a supported appearance and language.");
    const Preferences prefs = get_user_preferences(req);
    const std::string back = web::back_url(req, req.app().url_for("settings_appearance"));
    if (!is_saved(prefs.appearance)) {
        store(req, prefs.appearance.empty() ? "{}" : prefs.appearance, wanted.c_str());
        return Response::redirect(back);
    }
    OJson settings = effective(prefs.appearance, prefs.color_mode);
    const Theme* theme = theme_of(wanted == "dark" ? "dark" : kDefaultTheme);
    settings["theme"] = std::string(theme->key);
    for (size_t i = 0; i < color_keys().size(); ++i)
        settings["colors"][std::string(color_keys()[i].key)] = std::string(theme->colors[i]);
    store(req, stored_text(settings), wanted.c_str());
    web::flash(req,
               translate(req, wanted == "dark" ? "Dark mode: the Dark theme's colours are used. Other colours can be "
                                                 "chosen under Appearance."
                                               : "Light mode: the Blue and White colours are used. Other colours can "
                                                 "be chosen under Appearance."),
               "ok");
    return Response::redirect(back);
}

Response reset(Request& req) {
    // The defaults saved as such, in light mode: a dark colour mode no
    // longer changes them; the header's mode button changes the saved colours.
    store(req, stored_text(normalise(nlohmann::json::object())), "light");
    web::flash(req,
               translate(req, "Appearance reset to the default: Light theme, navy accent, normal text and the Blue and White colours."),
               "ok");
    return Response::redirect(req.app().url_for("settings_appearance"));
}

Response ui_get(Request& req) {
    return Response::json({{"ok", true}, {"prefs", ui_prefs::to_json(my_ui(req).prefs)}});
}

Response ui_post(Request& req) {
    try {
        const auto stored = ui_prefs::change(req.db(), session_user_id(req), req.f("reset") == "1", req.f("key"),
                                             req.form("value"));
        req.g().erase(kUiCache);
        forget_user_preferences(req);
        return Response::json({{"ok", true}, {"prefs", ui_prefs::to_json(stored)}});
    } catch (const ui_prefs::Refused& r) {
        return Response::json({{"ok", false}, {"error", translate(req, r.sentence)}}, 400);
    }
}

}  // namespace

void register_appearance(web::App& app) {
    app.get("/settings/appearance", "settings_appearance", web::SignedIn, page);
    app.post("/settings/appearance", "settings_appearance", web::SignedIn, save);
    app.post("/settings/appearance/reset", "settings_appearance_reset", web::Admin, reset);
    app.post("/settings/appearance/mode", "settings_appearance_mode", web::SignedIn, mode);
    // Signed out, the default look, the same on every page.
    app.context_processor(site::stage::page_values, "appearance", page_values, same_when_signed_out);
}

void register_ui_prefs(web::App& app) {
    // Every role keeps its own look: the choices belong to the person, not the company.
    app.get("/settings/ui", "settings_ui", web::SignedIn, ui_get);
    app.post("/settings/ui", "settings_ui", web::SignedIn, ui_post);
    app.settings().services.provide<site::UiPrefs>(std::make_shared<Offered>(), "the appearance room");
}

}  // namespace vl::appearance
