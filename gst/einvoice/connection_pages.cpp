// Tables written: companies (gsp_settings, sealed), gst_portal_sessions (all
// of the company's rows are removed when its connection is saved).
#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "gst/einvoice/internal.h"

namespace vl::gst::screens {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Each return in save_gst_portal and test_gst_portal goes through here. The outcome travels in a
// flash message set just before, and the fragment brings the browser to the connection's part of
// the settings page.
Response to_settings() { return web::redirect(web::url_for("gst_portal_settings") + "#gst-portal"); }

// Trimming comes before cutting, so leading blanks do not use up the limit: with n = 100, three
// blanks and 100 letters keep all 100 letters. The result owns its text and may outlive the form
// value.
std::string cut(const std::string& raw, size_t n) { return std::string(text::cut_chars(text::trim(raw), n)); }

// The GSTIN of a form field: no blanks, capitals.
std::string gstin_field(Request& req, const std::string& name) {
    // Blanks go from the middle too, so a GSTIN pasted in groups still has its 15 characters when
    // the format is checked.
    return text::ascii_upper(text::remove_spaces(req.form(name)));
}

}  // namespace

Response portal_settings_page(Request& req) {
    Row company = need_company(req);
    GspSettings s = settings_of(req, company);
    // Both lists carry a "selected" flag because a planned provider can be the stored one:
    // save_gst_portal keeps that choice but switches the connection off.
    Json providers = Json::array(), planned_list = Json::array();
    for (auto& [key, label] : gst::providers())
        providers.push_back({{"key", key}, {"label", label}, {"selected", s.provider == key}});
    for (auto& [key, name] : planned())
        planned_list.push_back({{"key", key}, {"label", name}, {"selected", s.provider == key}});
    // Only the public record reaches the page: the four secrets stay here.
    Json gsp = public_json(s);
    // A connection not set up yet offers the company's own GSTIN.
    const std::string own_gstin(text::trim(company.s("gst")));
    // Only the page's copy gets the offered GSTIN. The stored settings stay without one until the
    // form is saved, and "connected" below is judged from them, not from this copy.
    if (s.gstin.empty() && !own_gstin.empty()) gsp["gstin"] = text::ascii_upper(own_gstin);
    return web::render(req, "gst_portal_settings.html",
                       {{"gsp", gsp},
                        {"connected", connected(s)},
                        {"gsp_providers", providers},
                        {"gsp_planned", planned_list},
                        {"page_title", translate(req, "GST portal connection")}});
}

// Builds a complete new settings record from the form and takes only the blank secrets from the
// stored one. The checks that return early all stand before the transaction, so a refused form
// leaves both the settings and the portal sessions as they were.
Response save_gst_portal(Request& req) {
    Row company = need_company(req);
    const GspSettings stored = settings_of(req, company);
    // A missing field and an unknown key both end as "mock". A planned provider passes here, so
    // that the choice can be stored, and is switched off further down.
    std::string provider = req.has_form("gsp_provider") ? req.f("gsp_provider") : "mock";
    if (!is_provider(provider) && !is_planned(provider)) provider = "mock";
    const std::string gstin = gstin_field(req, "gsp_gstin");
    // An empty GSTIN is allowed; the settings page then offers the company's own. Only a filled
    // one has to pass the format test.
    if (!gstin.empty() && !gst_codes::gstin_format_ok(gstin)) {
        web::flash(req, "Enter the company's 15-character GSTIN.", "error");
        return to_settings();
    }
    GspSettings s;
    // Browsers send nothing for an unticked checkbox, so an absent field means off.
    s.on = !req.form("gsp_on").empty();
    s.provider = provider;
    s.username = cut(req.form("gsp_username"), 100);
    s.client_id = cut(req.form("gsp_client_id"), 200);
    s.gstin = gstin;
    // Anything but the exact word "live" becomes sandbox, so a missing or misspelt value cannot
    // switch live mode on.
    s.mode = req.form("gsp_mode") == "live" ? "live" : "sandbox";
    s.gst_username = cut(req.form("gsp_gst_username"), 100);
    s.live_username = cut(req.form("gsp_live_username"), 100);
    s.live_client_id = cut(req.form("gsp_live_client_id"), 200);
    // A blank secret keeps the stored one: the page never shows them, so a
    // save that leaves them blank must not wipe them.
    auto secret = [&](const char* field, const std::string& kept) {
        // Secrets are neither trimmed nor cut, unlike the names and IDs above, because a blank can
        // be part of a password. It follows that emptying the field cannot remove a stored secret.
        std::string typed = req.form(field);
        return typed.empty() ? kept : typed;
    };
    s.password = secret("gsp_password", stored.password);
    s.client_secret = secret("gsp_client_secret", stored.client_secret);
    s.live_password = secret("gsp_live_password", stored.live_password);
    s.live_client_secret = secret("gsp_live_client_secret", stored.live_client_secret);

    // This must run after the secrets are merged: a live secret stored earlier counts even though
    // its field came back blank. With the connection off, incomplete live keys can be saved.
    if (s.on && s.live() && (s.live_client_id.empty() || s.live_client_secret.empty())) {
        web::flash(req,
                   "Live mode needs the GSP's production Client ID and Client secret. Enter them under \"Live "
                   "(production) keys\".",
                   "error");
        return to_settings();
    }
    // No early return here: the rest of the form is still saved, with the connection off. The key
    // itself serves as the name until the loop finds the label.
    if (s.on && is_planned(provider)) {
        std::string name = provider;
        for (auto& [k, display] : planned())
            if (k == provider) name = display;
        web::flash(req, name + " is not added to the app yet, so the connection stays off.", "warning");
        s.on = false;
    }
    // Refused only while the connection is on; with it off, the same pair of choices is stored.
    if (s.on && provider == "mock" && s.live()) {
        web::flash(req, "The test portal works only in Sandbox mode.", "error");
        return to_settings();
    }
    const int64_t cid = company.i("id");
    // The settings and the sessions change together or not at all, so no session obtained under
    // the earlier provider or credentials stays beside the new ones.
    Transaction tx(req.db());
    // The whole record is replaced, so every field has to be set on s by now, the kept secrets
    // included.
    req.db().execute("UPDATE companies SET gsp_settings = ? WHERE id = ?", {dump(s, secret_key(req)), cid});
    req.db().execute("DELETE FROM gst_portal_sessions WHERE company_id = ?", {cid});
    tx.commit();
    web::flash(req, "GST portal connection saved (stored encrypted on this PC).", "ok");
    return to_settings();
}

// Tries the stored settings, not what is typed in the form, by looking up the company's own GSTIN.
// Changes have to be saved before they can be tested.
Response test_gst_portal(Request& req) {
    Row company = need_company(req);
    const GspSettings s = settings_of(req, company);
    try {
        // Opening the connection is inside the try as well, so a GspError from either step becomes
        // the message the user sees.
        ojson a = connection(req, s)->verify_gstin(s.gstin);
        web::flash(req, "Connected. The portal knows your GSTIN as " + text_of(a, "LegalName") + ".", "ok");
    } catch (const GspError& e) {
        web::flash(req, e.what(), "error");
    }
    return to_settings();
}

// Answers in JSON for a form that fills itself from a GSTIN. The local check comes first and ends
// a wrong number with status 400, without asking the GSP; only then is the portal asked, if a
// connection is set up.
Response verify_gstin(Request& req) {
    Row company = need_company(req);
    const std::string gstin = gstin_field(req, "gstin");
    const std::string problem = gst_codes::gstin_problem(gstin);
    // An empty field has no number to quote, so its message starts with "GSTIN:" instead.
    if (!problem.empty())
        return Response::json({{"ok", false}, {"error", (gstin.empty() ? "GSTIN" : gstin) + ": " + problem}}, 400);
    // The GSTIN has passed the check above, so its first two characters are the state code: one
    // beginning with 27 gives "27".
    const std::string code = gstin.substr(0, 2);
    const GspSettings s = settings_of(req, company);
    if (!connected(s))
        return Response::json({{"ok", true},
                               {"offline", true},
                               {"gstin", gstin},
                               {"state", gst_codes::state_name(code)},
                               {"state_code", code},
                               {"message",
                                "The GSTIN format and check digit are correct. Connect your GSP in Settings to fetch "
                                "the legal name and address."}});
    ojson a;
    try {
        a = connection(req, s)->verify_gstin(gstin);
    } catch (const GspError& e) {
        return Response::json({{"ok", false}, {"error", e.what()}}, 400);
    }
    // Blank parts leave no stray comma: "12", "", "", "MG Road", "Pune" become "12, MG Road,
    // Pune".
    std::string address;
    for (const char* k : {"AddrBno", "AddrBnm", "AddrFlno", "AddrSt", "AddrLoc"}) {
        std::string part(text::trim(text_of(a, k)));
        if (!part.empty()) address += (address.empty() ? "" : ", ") + part;
    }
    std::string status = text::ascii_upper(text_of(a, "Status"));
    // The code is settled in steps: the portal's own, else the GSTIN's first two digits, then a
    // leading zero for a single digit, so "7" becomes "07". The padding must precede the state
    // name lookup below, which uses the code.
    std::string state_code_text = text_of(a, "StateCode");
    if (state_code_text.empty()) state_code_text = code;
    if (state_code_text.size() == 1) state_code_text = "0" + state_code_text;
    std::string state = text_of(a, "StateName");
    if (state.empty()) state = gst_codes::state_name(state_code_text);
    std::string warning;
    if (status == "CNL") warning = "This GSTIN is CANCELLED. Do not bill it as a registered buyer.";
    else if (status == "INA") warning = "This GSTIN is INACTIVE.";
    else if (status == "SUS") warning = "This GSTIN is SUSPENDED.";
    // A block can come on top of a status warning, so it is appended: INA with B gives "This GSTIN
    // is INACTIVE. E-way bill generation is BLOCKED for this GSTIN." The std::string is needed
    // because two character pointers cannot be added.
    if (text::ascii_upper(text_of(a, "BlkStatus")) == "B")
        warning += (warning.empty() ? "" : " ") + std::string("E-way bill generation is BLOCKED for this GSTIN.");
    // "ok" means the lookup worked, not that the buyer is in order: a cancelled GSTIN also comes
    // back with ok true, and its warning then takes the place of the message.
    return Response::json({{"ok", true},
                           {"gstin", gstin},
                           {"legal_name", text_of(a, "LegalName")},
                           {"trade_name", text_of(a, "TradeName")},
                           {"address", address},
                           {"city", text_of(a, "AddrLoc")},
                           {"pin", text_of(a, "AddrPncd")},
                           {"state", state},
                           {"state_code", state_code_text},
                           {"status", status},
                           {"warning", warning},
                           {"message", warning.empty() ? "GSTIN is active. Details filled in from the GST portal." : warning}});
}

}  // namespace vl::gst::screens
