#include "core/site/page_context.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>

#include "core/site/guards.h"
#include "core/site/pipeline.h"
#include "core/money/money.h"
#include "core/site/form_guard.h"
#include "core/base/build_info.h"
#include "core/web/forms.h"
#include "core/web/static_files.h"
#include "core/web/row_json.h"
#include "core/web/util.h"
#include "core/site/services.h"
#include "core/site/session_record.h"

namespace vl {

namespace {

const char* kPrefsKey = "user_preferences";
const char* kSessionLanguage = "language";

struct Rgb {
    double r, g, b;
};

Rgb hex_to_rgb(const std::string& colour) {
    std::string h = colour;
    if (!h.empty() && h[0] == '#') h = h.substr(1);
    if (h.size() != 6) return {0, 0, 0};
    auto ch = [&](int i) { return double(std::stoi(h.substr(size_t(i) * 2, 2), nullptr, 16)); };
    try {
        return {ch(0), ch(1), ch(2)};
    } catch (...) {
        return {0, 0, 0};
    }
}

// Rounds to the nearest whole number, halves to the even one.
int round_even(double v) { return int(std::nearbyint(v)); }

std::string rgb_hex(int r, int g, int b) {
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", clamp(r), clamp(g), clamp(b));
    return buf;
}

bool is_hex_colour(const std::string& s) { return web::hex_colour(s); }

const UiTheme* ui_theme_by_key(const std::string& key) {
    for (const auto& t : ui_themes())
        if (t.key == key) return &t;
    return nullptr;
}

web::Json doc_theme_json(const DocTheme& t) {
    return {{"key", t.key}, {"name", t.name}, {"main", t.main}, {"soft", t.soft}, {"accent", t.accent}};
}

web::Json ui_theme_json(const UiTheme& t) {
    return {{"key", t.key},       {"name", t.name},           {"sidebar", t.sidebar},
            {"button", t.button}, {"dashboard", t.dashboard}, {"accent", t.accent}};
}

}  // namespace

std::string mix_with_white(const std::string& colour, double amount) {
    Rgb c = hex_to_rgb(colour);
    auto mix = [&](double ch) { return round_even(ch * amount + 255.0 * (1.0 - amount)); };
    return rgb_hex(mix(c.r), mix(c.g), mix(c.b));
}

double luminance(const std::string& colour) {
    Rgb c = hex_to_rgb(colour);
    auto lin = [](double ch) {
        double v = ch / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(const std::string& a, const std::string& b) {
    double la = luminance(a), lb = luminance(b);
    double hi = std::max(la, lb), lo = std::min(la, lb);
    return (hi + 0.05) / (lo + 0.05);
}

std::string readable_on(const std::string& colour, const std::string& background, double minimum) {
    if (contrast(colour, background) >= minimum) return colour;
    double target = luminance(background) > 0.4 ? 0.0 : 255.0;
    Rgb c = hex_to_rgb(colour);
    for (int step = 1; step <= 20; ++step) {
        auto move = [&](double ch) { return round_even(ch + (target - ch) * step / 20.0); };
        std::string shade = rgb_hex(move(c.r), move(c.g), move(c.b));
        if (contrast(shade, background) >= minimum) return shade;
    }
    return target == 0.0 ? "#000000" : "#ffffff";
}

std::string text_on(const std::string& colour) {
    Rgb c = hex_to_rgb(colour);
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b < 160 ? "#ffffff" : "#1b1e27";
}

web::Json ui_vars(const UiTheme& t) {
    return {
        {"sidebar", t.sidebar},
        {"on_sidebar", text_on(t.sidebar)},
        {"main", t.button},
        {"on_main", text_on(t.button)},
        {"dash", t.dashboard},
        {"soft", mix_with_white(t.dashboard, 0.1)},
        {"accent", t.accent},
        {"main_text", readable_on(t.button, "#ffffff")},
        {"dash_text", readable_on(t.dashboard, "#ffffff")},
        {"main_text_dark", readable_on(t.button, "#222631")},
        {"dash_text_dark", readable_on(t.dashboard, "#222631")},
    };
}

std::pair<std::string, UiTheme> resolve_ui_theme(const std::string& value) {
    if (value.rfind("custom:", 0) == 0) {
        std::string rest = value.substr(7);
        std::vector<std::string> parts;
        size_t pos = 0;
        while (true) {
            size_t comma = rest.find(',', pos);
            parts.push_back(rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        bool ok = parts.size() == 3;
        for (const auto& p : parts) ok = ok && is_hex_colour(p);
        if (ok)
            return {"custom", UiTheme{"custom", "Custom", web::lower(parts[0]), web::lower(parts[1]),
                                      web::lower(parts[2]), "#c8963e"}};
    }
    if (const UiTheme* t = ui_theme_by_key(value)) return {t->key, *t};
    const UiTheme* d = ui_theme_by_key("navy");
    return {"navy", *d};
}

DocTheme document_theme(const std::string& company_theme) {
    if (company_theme.rfind("custom-", 0) == 0 && web::hex_colour(company_theme.substr(7))) {
        std::string main = web::lower(company_theme.substr(7));
        return DocTheme{"custom", "Custom", main, mix_with_white(main, 0.1), doc_theme("indigo").accent};
    }
    return doc_theme(company_theme);
}

namespace {

bool known_language(const std::string& code) { return code == "en" || code == "ta" || code == "hi"; }

// The language chosen on the sign-in pages, kept in the session until the
// person has preferences of their own.
std::string session_language(web::Request& req) {
    std::string lang = req.session().get_str(kSessionLanguage).value_or("");
    return known_language(lang) ? lang : std::string("en");
}

}  // namespace

Preferences get_user_preferences(web::Request& req) {
    if (auto* kept = req.g_get<Preferences>(kPrefsKey)) return *kept;
    Preferences p;
    p.language = session_language(req);
    int64_t uid = session_user_id(req);
    if (uid) {
        if (auto row = req.db().query_one("SELECT * FROM user_preferences WHERE user_id = ?", {uid})) {
            if (row->has("color_mode")) p.color_mode = row->s("color_mode", "light");
            if (row->has("language")) p.language = row->s("language", "en");
            if (row->has("ui_theme")) p.ui_theme = row->s("ui_theme");
            if (row->has("appearance")) p.appearance = row->s("appearance", "{}");
            if (p.appearance.empty()) p.appearance = "{}";
            if (row->has("ui_prefs")) p.ui_prefs = row->s("ui_prefs");
            if (row->has("shortcuts")) p.shortcuts = row->s("shortcuts");
        }
    }
    req.g()[kPrefsKey] = p;
    return p;
}

void forget_user_preferences(web::Request& req) { req.g().erase(kPrefsKey); }

namespace {

// A sentence form with places ("Test e-mail sent to {to}."), split once into
// its fixed pieces and the names of its places.
struct Pattern {
    const std::string* form;   // the table's key
    const std::string* shown;  // its translation
    std::vector<std::string> literals, names;
    // The fixed text of the form: its length less each distinct place's "{name}".
    size_t fixed = 0;
};

// `form` split into the text around its places; none when it has no place.
std::optional<Pattern> split_form(const std::string& form, const std::string& shown) {
    Pattern p{&form, &shown, {""}, {}, 0};
    for (size_t i = 0; i < form.size();) {
        size_t open = form.find('{', i);
        size_t close = open == std::string::npos ? std::string::npos : form.find('}', open);
        if (close == std::string::npos) {
            p.literals.back() += form.substr(i);
            break;
        }
        p.literals.back() += form.substr(i, open - i);
        p.names.push_back(form.substr(open + 1, close - open - 1));
        p.literals.emplace_back();
        i = close + 1;
    }
    if (p.names.empty()) return std::nullopt;
    std::set<std::string> distinct(p.names.begin(), p.names.end());
    p.fixed = form.size();
    for (const auto& name : distinct) p.fixed -= std::min(p.fixed, name.size() + 2);
    return p;
}

// The values a sentence fills into a form's places ("Test e-mail sent to
// {to}." read against "Test e-mail sent to a@x.in."), by place name; none
// when the text is not made from that form. Places are separated by text,
// and each takes at least one character.
std::optional<std::map<std::string, std::string>> read_places(const Pattern& p, const std::string& text) {
    const auto& literals = p.literals;
    const std::string& last = literals.back();
    if (text.size() < literals[0].size() + last.size() || text.compare(0, literals[0].size(), literals[0]) != 0 ||
        text.compare(text.size() - last.size(), last.size(), last) != 0)
        return std::nullopt;
    std::map<std::string, std::string> values;
    size_t pos = literals[0].size();
    for (size_t k = 1; k < literals.size(); ++k) {
        const std::string& lit = literals[k];
        size_t at;
        if (k + 1 == literals.size()) {
            if (text.size() < pos + 1 + lit.size()) return std::nullopt;
            at = text.size() - lit.size();
        } else {
            if (lit.empty()) return std::nullopt;  // two places side by side cannot be told apart
            at = text.find(lit, pos + 1);
            if (at == std::string::npos) return std::nullopt;
        }
        values[p.names[k - 1]] = text.substr(pos, at - pos);
        pos = at + lit.size();
    }
    return values;
}

// A language's table made ready once, when the routes are registered: its
// sentence forms split, and the address of the texts page scripts read, one
// static file that the browser keeps (the address changes with the
// program's version and with the file's content).
struct LanguageTexts {
    const web::TranslationTable* table = nullptr;
    std::vector<Pattern> patterns;  // in text order of their forms
    std::string address;            // "/static/i18n/ta.<version>-<hash>.js"; "" when scripts need nothing
};

struct PreparedTexts {
    std::map<std::string, LanguageTexts> languages;
};

const LanguageTexts* language_texts(web::App& app, const std::string& lang) {
    const auto* prepared = app.settings().services.find<PreparedTexts>();
    if (!prepared) return nullptr;
    auto it = prepared->languages.find(lang);
    return it == prepared->languages.end() ? nullptr : &it->second;
}

// The user's language without copying their preferences on every text.
std::string user_language(web::Request& req) {
    if (auto* kept = req.g_get<Preferences>(kPrefsKey)) return kept->language;
    return get_user_preferences(req).language;
}

std::string translate_in(const LanguageTexts& texts, const std::string& text, int depth) {
    const auto& table = *texts.table;
    auto it = table.find(text);
    if (it != table.end()) return it->second.empty() ? text : it->second;
    if (depth > 2 || text.find('{') != std::string::npos) return text;
    // Sentences the server makes with a value in them ("Nice to meet you,
    // Asha.") are kept as forms; a value that is itself a page text (a
    // reason from the mail relay, a kind of record) is translated too.
    // Of several forms that fit ("Last opened {date}" and "Last opened
    // {days} days ago"), the one with the most fixed text wins; ties go to
    // the first form in text order, so the answer never depends on the
    // order the table happens to keep.
    const Pattern* best = nullptr;
    std::map<std::string, std::string> best_values;
    for (const auto& p : texts.patterns) {
        if (best && p.fixed <= best->fixed) continue;
        auto values = read_places(p, text);
        if (!values) continue;
        best = &p;
        best_values = std::move(*values);
    }
    if (!best) return text;
    std::string out = *best->shown;
    for (const auto& [name, value] : best_values) {
        std::string token = "{" + name + "}", filled = translate_in(texts, value, depth + 1);
        for (size_t p = out.find(token); p != std::string::npos; p = out.find(token, p + filled.size()))
            out.replace(p, token.size(), filled);
    }
    return out;
}

// Each language's table made ready (see LanguageTexts), and its texts file
// for page scripts put in `files`. The scripts' texts leave out entries that
// only repeat their text: a script shows a text itself when it has no entry.
std::shared_ptr<PreparedTexts> prepare_texts(const web::Settings& settings, web::MadeStaticFiles& files) {
    auto out = std::make_shared<PreparedTexts>();
    for (const auto& [lang, table] : settings.TRANSLATIONS) {
        LanguageTexts& t = out->languages[lang];
        t.table = &table;
        for (const auto& [form, shown] : table)
            if (!shown.empty() && form.find('{') != std::string::npos)
                if (auto p = split_form(form, shown)) t.patterns.push_back(std::move(*p));
        std::sort(t.patterns.begin(), t.patterns.end(),
                  [](const Pattern& a, const Pattern& b) { return *a.form < *b.form; });
        std::string json;
        if (auto made = settings.TRANSLATIONS_JSON.find(lang); made != settings.TRANSLATIONS_JSON.end()) {
            json = made->second;
        } else {
            web::Json j = web::Json::object();
            for (const auto& [k, v] : table)
                if (v != k && !v.empty()) j[k] = v;
            json = j.dump(-1, ' ', false, web::Json::error_handler_t::replace);
        }
        if (json == "{}") continue;
        std::string script = "window.VELDORA_TEXTS = " + json + ";\n";
        std::string version = std::string(APP_VERSION) + "-" +
                              web::to_hex(web::hmac_sha256("page texts", script)).substr(0, 16);
        // The address keeps to letters, digits, '.', '-' and '_' whatever the version says.
        for (char& c : version)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
        std::string name = "i18n/" + lang + "." + version + ".js";
        t.address = "/static/" + name;
        files.by_name[name] = web::MadeStaticFile{std::move(script), "text/javascript; charset=utf-8", kKeptForAYear};
    }
    return out;
}

}  // namespace

std::string translate(web::Request& req, const std::string& text) {
    const LanguageTexts* texts = language_texts(req.app(), user_language(req));
    if (!texts) return text;
    return translate_in(*texts, text, 0);
}

std::string translate_format(web::Request& req, const std::string& key,
                             const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out = key;
    if (const LanguageTexts* texts = language_texts(req.app(), user_language(req)))
        if (auto it = texts->table->find(key); it != texts->table->end() && !it->second.empty()) out = it->second;
    for (const auto& [name, value] : values) {
        const std::string token = "{" + name + "}";
        for (size_t p = out.find(token); p != std::string::npos; p = out.find(token, p + value.size()))
            out.replace(p, token.size(), value);
    }
    return out;
}

std::string translate_dates(web::Request& req, const std::string& text) {
    // Month and weekday names, full and short, as whole words of Latin letters.
    static const std::set<std::string> kNames = {
        "January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
        "November", "December", "Jan", "Feb", "Mar", "Apr", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
        "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!letter(text[i])) {
            out += text[i++];
            continue;
        }
        size_t j = i;
        while (j < text.size() && letter(text[j])) ++j;
        std::string word = text.substr(i, j - i);
        out += kNames.count(word) ? translate(req, word) : word;
        i = j;
    }
    return out;
}

namespace {

// The page values that never change, made once.
struct FixedLists {
    web::Json themes = web::Json::array(), ui_list = web::Json::array(), currency_list = web::Json::array();
    FixedLists() {
        for (const auto& t : doc_themes()) themes.push_back(doc_theme_json(t));
        for (const auto& t : ui_themes()) ui_list.push_back(ui_theme_json(t));
        for (const auto& c : currencies()) currency_list.push_back({{"code", c.code}, {"symbol", c.symbol}});
    }
};

const FixedLists& fixed_lists() {
    static const FixedLists lists;
    return lists;
}

// A theme's page values follow from its fields alone: the last few made
// are kept, so that every page copies them instead of building them again.
template <class Theme, class Make>
web::Json theme_values(const std::string& key, Make make) {
    static std::mutex mu;
    static std::map<std::string, web::Json> made;
    {
        std::lock_guard lock(mu);
        auto it = made.find(key);
        if (it != made.end()) return it->second;
    }
    web::Json v = make();
    std::lock_guard lock(mu);
    if (made.size() >= 256) made.clear();  // custom colours: keep the memo small
    made.emplace(key, v);
    return v;
}

web::Json doc_theme_values(const DocTheme& t) {
    return theme_values<DocTheme>(t.key + "|" + t.name + "|" + t.main + "|" + t.soft + "|" + t.accent,
                                  [&] { return doc_theme_json(t); });
}

web::Json ui_theme_values(const UiTheme& t) {
    return theme_values<UiTheme>(
        t.key + "|" + t.name + "|" + t.sidebar + "|" + t.button + "|" + t.dashboard + "|" + t.accent,
        [&] { return ui_theme_json(t); });
}

// The frame's language buttons, with the reader's language marked.
const web::Json& language_buttons(const std::string& current) {
    static const std::pair<const char*, const char*> kLanguages[] = {
        {"en", "English"}, {"ta", "தமிழ்"}, {"hi", "हिन्दी"}};
    auto make = [](const std::string& lang) {
        web::Json langs = web::Json::array();
        for (const auto& [code, name] : kLanguages)
            langs.push_back({{"code", code}, {"name", name}, {"current", lang == code}});
        return langs;
    };
    static const web::Json kEach[] = {make("en"), make("ta"), make("hi")};
    for (size_t i = 0; i < std::size(kLanguages); ++i)
        if (current == kLanguages[i].first) return kEach[i];
    thread_local web::Json other;
    other = make(current);
    return other;
}

// ui_vars of a theme, worked out once per set of colours (their contrast
// search is the costly part of every page).
web::Json ui_vars_of(const UiTheme& t) {
    static std::mutex mu;
    static std::map<std::string, web::Json> made;
    std::string key = t.sidebar + "|" + t.button + "|" + t.dashboard + "|" + t.accent;
    {
        std::lock_guard lock(mu);
        auto it = made.find(key);
        if (it != made.end()) return it->second;
    }
    web::Json v = ui_vars(t);
    std::lock_guard lock(mu);
    if (made.size() >= 256) made.clear();  // custom colours: keep the memo small
    made.emplace(std::move(key), v);
    return v;
}

}  // namespace

void inject_globals(web::Request& req, web::Json& ctx) {
    bool signed_in = session_user_id(req) != 0;
    std::optional<Row> company;
    if (signed_in) company = current_company(req);
    // Without a signed-in person: the defaults, with the language chosen on
    // the sign-in pages.
    const Preferences prefs = get_user_preferences(req);
    // Page scripts read the language's texts from one file the browser
    // keeps; the frame names its address, and only pages that show the
    // frame do (the sign-in page does not).
    std::string texts_address;
    if (web::page_mentions(req, "texts_address")) {
        const LanguageTexts* texts = language_texts(req.app(), prefs.language);
        if (texts) texts_address = texts->address;
    }

    std::string company_theme = company && company->has("theme") ? company->s("theme") : "";
    DocTheme theme = company ? document_theme(company_theme) : doc_theme("indigo");
    std::string custom_color;
    if (company_theme.rfind("custom-", 0) == 0 && theme.key == "custom") custom_color = theme.main;

    auto [ui_key, ui] = resolve_ui_theme(prefs.ui_theme);

    web::Json companies = web::Json::array();
    if (signed_in)
        for (const auto& c : my_companies(req)) companies.push_back({{"id", c.id}, {"company_name", c.name}});

    bool splash = false;
    if (company && req.session().get_bool("brand_splash")) {
        req.session().erase("brand_splash");
        splash = true;
    }
    web::Json ap = web::Json::object();
    if (auto* prefs = req.app().settings().services.find<site::UiPrefs>(); prefs && signed_in) ap = prefs->load(req);

    ctx["csrf_token"] = csrf_token(req);
    ctx["theme"] = doc_theme_values(theme);
    if (web::page_mentions(req, "themes")) ctx["themes"] = fixed_lists().themes;
    ctx["company"] = company ? web::row_json(*company) : web::Json(nullptr);
    ctx["custom_color"] = custom_color;
    ctx["ui_vars"] = ui_vars_of(ui);
    ctx["ui_key"] = ui_key;
    ctx["ui"] = ui_theme_values(ui);
    if (web::page_mentions(req, "ui_themes")) ctx["ui_themes"] = fixed_lists().ui_list;
    ctx["my_companies"] = companies;
    ctx["is_owner"] = company ? is_company_owner(req, &*company) : false;
    {
        // Values placed straight into their objects: a braced list builds
        // each value and then copies it, on every page.
        web::Json preferences = web::Json::object();
        auto& p = preferences.get_ref<web::Json::object_t&>();
        p.emplace("color_mode", prefs.color_mode);
        p.emplace("language", prefs.language);
        p.emplace("ui_theme", prefs.ui_theme);
        p.emplace("appearance", prefs.appearance);
        ctx["preferences"] = std::move(preferences);
    }
    ctx["ap"] = ap;
    ctx["brand"] = company_brand(req, company);
    ctx["brand_splash"] = splash;
    ctx["texts_address"] = texts_address;
    if (web::page_mentions(req, "currencies")) ctx["currencies"] = fixed_lists().currency_list;
    ctx["app_version"] = APP_VERSION;
    ctx["lang"] = prefs.language;
    ctx["dark"] = prefs.color_mode == "dark";
    ctx["signed_in"] = signed_in;

    // What the page frame (base.html) shows lives under the one name
    // `frame`, which no view may pass (App::render_template refuses it): a
    // page's own `languages`, `company` or `section` can no longer blank the
    // frame's buttons or headings.
    //
    // The language and colour-mode forms work without a script: they carry
    // their own one-time key and the address to come back to (an address
    // that answers GET, so that coming back never ends on a refused method).
    // Signed out, the language alone is offered (kept in the session).
    const auto* record = signed_in ? site::session_record(req) : nullptr;
    const bool locked = record && record->locked;
    web::Json frame = web::Json::object();
    auto& f = frame.get_ref<web::Json::object_t&>();
    f.emplace("lang", prefs.language);
    f.emplace("dark", prefs.color_mode == "dark");
    f.emplace("color_mode", prefs.color_mode);
    f.emplace("brand_name", ctx["brand"].is_object() ? ctx["brand"].value("name", "") : std::string());
    f.emplace("company_name", company && !company->s("company_name").empty() ? web::Json(company->s("company_name"))
                                                                               : web::Json(false));
    f.emplace("signed_in", signed_in);
    f.emplace("show_prefs", !locked);
    f.emplace("show_mode", signed_in && !locked);
    f.emplace("language_action", signed_in ? "/preferences" : "/language");
    if (!locked) {
        frame["csrf"] = ctx["csrf_token"];
        frame["form_key"] = web::random_hex(32);
        frame["here"] = come_back_address(req);
        frame["languages"] = language_buttons(prefs.language);
    }
    ctx["frame"] = std::move(frame);
}

std::string come_back_address(web::Request& req) {
    if (req.method() == "GET") return req.full_path();
    if (req.app().matches("GET", req.path())) return req.path();
    return "/";
}

std::optional<std::string> globals_inputs(web::Request& req) {
    // Signed out there is no company, no preferences row and no session
    // record: the defaults, in the language chosen on the sign-in pages.
    if (session_user_id(req) != 0) return std::nullopt;
    return session_language(req);
}

std::optional<std::string> same_when_signed_out(web::Request& req) {
    if (session_user_id(req) != 0) return std::nullopt;
    return std::string();
}

void navigation_context(web::Request& req, web::Json& ctx) {
    // The frame reads its own copies, which a page's own values (the settings
    // page has a `section` of its own) cannot shadow; they are set before any
    // early return for the same reason.
    web::Json& frame = ctx["frame"];
    if (!frame.is_object()) frame = web::Json::object();
    frame["section"] = nullptr;
    frame["tabs"] = web::Json::array();
    frame["has_tabs"] = false;
    frame["page_key"] = "";
    ctx["section"] = nullptr;
    ctx["page_key"] = "";
    if (!session_user_id(req) || !req.session().has("company_id")) return;
    auto* nav = req.app().settings().services.find<site::Navigation>();
    if (!nav) return;
    std::string key = nav->section_of(req.endpoint(), req.view_args());
    bool owner = false;
    if (auto c = current_company(req)) owner = is_company_owner(req, &*c);
    if (!key.empty()) {
        web::Json s = nav->section(key);
        if (!s.is_null()) ctx["section"] = frame["section"] = s;
    }
    if (req.endpoint() == "main_menu") key = "menu";
    web::Json tabs = nav->tabs(req, key, owner);
    frame["has_tabs"] = tabs.is_array() && !tabs.empty();
    frame["tabs"] = std::move(tabs);
    ctx["page_key"] = frame["page_key"] = key;
}

namespace {

// Undoes the escaping of a rendered value, so that it can be looked up as text.
std::string html_unescape(const std::string& s) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'},   {"&lt;", '<'},    {"&gt;", '>'},    {"&quot;", '"'}, {"&#39;", '\''},
        {"&#x27;", '\''}, {"&#039;", '\''}, {"&apos;", '\''}, {"&#x2F;", '/'}, {"&#96;", '`'}};
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        if (s[i] == '&')
            for (const auto& [entity, c] : kEntities)
                if (s.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out.push_back(c);
                    i += std::char_traits<char>::length(entity);
                    done = true;
                    break;
                }
        if (!done) out.push_back(s[i++]);
    }
    return out;
}

}  // namespace

namespace {

void save_prefs_row(web::Request& req, const std::optional<std::string>& color_mode,
                    const std::optional<std::string>& language, const std::optional<std::string>& ui_theme) {
    Db& db = req.db();
    int64_t uid = session_user_id(req);
    Transaction tx(db);
    auto row = db.query_one("SELECT * FROM user_preferences WHERE user_id = ?", {uid});
    if (!row) {
        db.execute("INSERT INTO user_preferences (user_id, color_mode, language, ui_theme) VALUES (?, ?, ?, ?)",
                   {uid, color_mode.value_or("light"), language.value_or("en"), ui_theme.value_or("")});
    } else {
        if (color_mode) db.execute("UPDATE user_preferences SET color_mode = ? WHERE user_id = ?", {*color_mode, uid});
        if (language) db.execute("UPDATE user_preferences SET language = ? WHERE user_id = ?", {*language, uid});
        if (ui_theme) db.execute("UPDATE user_preferences SET ui_theme = ? WHERE user_id = ?", {*ui_theme, uid});
    }
    tx.commit();
    forget_user_preferences(req);
}

web::Response to_settings(web::Request& req) {
    if (req.app().has_endpoint("settings")) return web::redirect_to(req, "settings");
    return web::redirect(web::back_url(req, "/"));
}

web::Response home(web::Request& req) {
    bool signed_in = session_user_id(req) != 0;
    auto& app = req.app();
    std::string target;
    if (signed_in && req.session().has("company_id"))
        target = "main_menu";
    else if (signed_in)
        target = "companies";
    else
        target = "login";
    if (app.has_endpoint(target)) return web::redirect_to(req, target);
    return web::render(req, "home.html");
}

web::Response save_ui_theme(web::Request& req) {
    std::string choice = req.f("ui_theme");
    if (choice == "custom") {
        std::string s = req.f("custom_sidebar"), b = req.f("custom_button"), d = req.f("custom_dashboard");
        if (!is_hex_colour(s) || !is_hex_colour(b) || !is_hex_colour(d)) {
            web::flash(req, "Choose valid colours for the sidebar, buttons and dashboard.", "error");
            return to_settings(req);
        }
        std::string value = "custom:" + web::lower(s) + "," + web::lower(b) + "," + web::lower(d);
        // The colour mode stays as it is (a new row starts light).
        save_prefs_row(req, std::nullopt, std::nullopt, value);
    } else if (ui_theme_by_key(choice)) {
        save_prefs_row(req, choice == "dark" ? "dark" : "light", std::nullopt, choice);
    } else {
        web::abort(400, "Choose a supported theme.");
    }
    web::flash(req, "Theme saved.", "ok");
    return to_settings(req);
}

web::Response save_preferences(web::Request& req) {
    std::string mode = req.f("color_mode"), lang = req.f("language");
    if ((mode != "light" && mode != "dark") || !known_language(lang))
        web::abort(400, "Choose a supported appearance and language.");
    save_prefs_row(req, mode, lang, std::nullopt);
    // Kept for the sign-in pages after signing out.
    req.session().set_str(kSessionLanguage, lang);
    web::flash(req, "Preferences saved.", "ok");
    std::string fallback = req.app().has_endpoint("bills") ? req.app().url_for("bills", {{"kind", "sales"}}) : "/";
    return web::redirect(web::back_url(req, fallback));
}

// The language of the sign-in and registration pages, before anyone is
// signed in: kept in the session (a signed-in person's own choice is
// stored with their preferences).
web::Response choose_language(web::Request& req) {
    std::string lang = req.f("language");
    if (!known_language(lang)) web::abort(400, "Choose a supported appearance and language.");
    if (session_user_id(req)) save_prefs_row(req, std::nullopt, lang, std::nullopt);
    req.session().set_str(kSessionLanguage, lang);
    forget_user_preferences(req);
    std::string fallback = req.app().has_endpoint("login") ? req.app().url_for("login") : "/";
    return web::redirect(web::back_url(req, fallback));
}

}  // namespace

void register_page_routes(web::App& app) {
    app.get("/", "home", web::Open, home);
    app.post("/preferences/theme", "save_ui_theme", web::SignedIn, save_ui_theme);
    app.post("/preferences", "save_preferences", web::SignedIn, save_preferences);
    app.post("/language", "choose_language", web::Open, choose_language);

    // Page texts looked up in each language's table made ready once, and the
    // language's texts for page scripts as a static file that the browser
    // keeps for a year: another version or other texts come under another
    // address.
    auto files = std::make_shared<web::MadeStaticFiles>();
    auto prepared = prepare_texts(app.settings(), *files);
    app.settings().services.provide<PreparedTexts>(prepared, "page texts");
    app.settings().services.provide<web::MadeStaticFiles>(files, "page texts");

    // These follow from their text and the reader's language alone, so a
    // page that uses them may still be kept (web::App::steady_template_lambda).
    app.steady_template_lambda(
        "tr", [](const std::string& text, web::Request& req) { return translate(req, text); }, true);
    // "tr" of a value from the view, such as a fixed label: {{#trv}}{{label}}{{/trv}}.
    // The value comes in escaped by the rendering and is escaped again on the way out.
    app.steady_template_lambda("trv",
                        [](const std::string& text, web::Request& req) { return translate(req, html_unescape(text)); });
    // A date or period as text with its month and weekday names in the
    // reader's language: {{#trd}}{{label}}{{/trd}} ("November 2026").
    app.steady_template_lambda("trd", [](const std::string& text, web::Request& req) {
        return translate_dates(req, html_unescape(text));
    });
    app.steady_template_lambda("money", [](const std::string& text, web::Request&) { return money(Number(text)); });
    app.steady_template_lambda("num", [](const std::string& text, web::Request&) { return num(Number(text)); });
    app.steady_template_lambda("url", [](const std::string& text, web::Request& req) {
        // "endpoint name=value name=value"
        std::vector<std::string> words;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t sp = text.find(' ', pos);
            if (sp == std::string::npos) sp = text.size();
            if (sp > pos) words.push_back(text.substr(pos, sp - pos));
            pos = sp + 1;
        }
        if (words.empty()) return std::string();
        web::UrlArgs args;
        for (size_t i = 1; i < words.size(); ++i) {
            auto eq = words[i].find('=');
            if (eq != std::string::npos) args.emplace_back(words[i].substr(0, eq), words[i].substr(eq + 1));
        }
        return req.app().url_for(words[0], args);
    });
}

}  // namespace vl
