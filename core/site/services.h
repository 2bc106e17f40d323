// The services parts of the program offer each other (see core/web/services.h
// for how they are provided and found). Each is an interface; the part named
// in its comment provides it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/web/http.h"

namespace vl {
class Row;
class Db;
}  // namespace vl

namespace vl::site {

// The role of the signed-in person in a company: "admin", "accountant",
// "staff" or "". Provided by the staff roles; the owner guards need it.
struct MemberRoles {
    virtual ~MemberRoles() = default;
    virtual std::string role_in(web::Request& req, const Row& company) = 0;
};

// Trusted computers, the security log and the session start. Provided by the
// sign-in security part; the sign-in routes need it.
struct LoginSecurity {
    virtual ~LoginSecurity() = default;
    virtual bool is_trusted_device(web::Request& req, int64_t user_id) = 0;
    virtual void trust_device(web::Request& req, web::Response& resp, int64_t user_id) = 0;
    virtual void start_session(web::Request& req, int64_t user_id) = 0;
    // Writes one security event (kind and detail) for the signed-in user.
    virtual void log(web::Request& req, const std::string& event, const std::string& detail) = 0;
};

// The greeting of the signed-in user: {name, has_name, email, ask, chosen,
// signup}. Provided by the user profile.
struct Greeting {
    virtual ~Greeting() = default;
    virtual web::Json greeting(web::Request& req, bool mark_asked) = 0;
};

// Look-and-feel preferences of the signed-in user (a JSON record). Provided
// by the look-and-feel part of the workspace shell.
struct UiPrefs {
    virtual ~UiPrefs() = default;
    virtual web::Json load(web::Request& req) = 0;
};

// The keyboard shortcuts of the signed-in person in the open company: action
// to key combination ("S", "Ctrl+F", "Esc"), the person's own keys laid over
// the defaults, for every action this person may use. Provided by the
// keyboard part; without it pages name no keys of their own.
struct ShortcutKeys {
    virtual ~ShortcutKeys() = default;
    virtual std::map<std::string, std::string> keys(web::Request& req) = 0;
};

// The living home page. Provided by the home hub.
struct LivingHome {
    virtual ~LivingHome() = default;
    // Whether this request's look is the Living look, whose home page this is
    // (the person's saved look, else this computer's, else the default).
    virtual bool shows(web::Request& req) = 0;
    virtual web::Response render(web::Request& req) = 0;
};

// The boxes of the company menu page. Provided by the workspace shell.
struct MenuBoxes {
    virtual ~MenuBoxes() = default;
    virtual web::Json boxes(web::Request& req, bool owner) = 0;
};

// The menu sections of the workspace shell; without it pages have no section.
struct Navigation {
    virtual ~Navigation() = default;
    // The section key of an endpoint with its arguments ("" when none).
    virtual std::string section_of(const std::string& endpoint, const web::ViewArgs& args) = 0;
    // {key, title, accent} of a section key, or null.
    virtual web::Json section(const std::string& key) = 0;
    // The tabs of a key the user may open: [{label, endpoint, args, url}].
    virtual web::Json tabs(web::Request& req, const std::string& key, bool owner) = 0;
};

// The export payments overdue and due soon (export_dashboard's `due`), for
// the home page's live cards and timeline. Provided by export tracking;
// without it there are none.
struct ExportDues {
    struct Due {
        int64_t id = 0;  // the export invoice
        std::string number, customer, currency;
        double pending = 0;
        int days = 0;  // to the realisation deadline; negative when past
    };
    struct Lists {
        std::vector<Due> overdue, soon;
    };
    virtual ~ExportDues() = default;
    // None when export tracking has nothing to show for the company.
    virtual std::optional<Lists> dues(web::Request& req, const Row& company) = 0;
};

// This computer's office-network mode: "single", "main" or "client".
// Provided by the office network; without it the computer is on its own.
struct LaunchMode {
    virtual ~LaunchMode() = default;
    virtual std::string mode() = 0;
};

// Whether a request comes from another computer of the office network. Such
// a request gets its PDF itself: nothing is stored or opened on this
// computer. Provided by the office network; without it no request is remote.
struct RemotePdfClients {
    virtual ~RemotePdfClients() = default;
    virtual bool pdf_for_remote(web::Request& req) = 0;
};

// One item of a company's export to-do list: a realisation falling due or
// overdue, or the letter of undertaking ending.
struct ExportReminder {
    std::string kind;                   // "realization" or "lut"
    int days = 0;                       // to the deadline or the LUT's end; negative once past
    std::optional<int64_t> invoice_id;  // realisation items only
    std::string text;                   // one sentence, English
};

// The export to-do list of a company: realisations due within `within` days
// (every overdue one) and the LUT, most urgent first. Provided by export
// tracking; the owner's dashboard asks it for 30 days. Reads only.
struct ExportReminders {
    virtual ~ExportReminders() = default;
    virtual std::vector<ExportReminder> reminders(Db& db, const Row& company, int within) = 0;
};

// The export boxes of the dashboards and live cards for the open company:
// {due: {soon, overdue, months}, missing, month_ready, month_ready_label},
// or null without an open company, without owner-level access, or when they
// could not be worked out (the failure is logged). Provided by the export tools.
struct ExportDashboard {
    virtual ~ExportDashboard() = default;
    virtual web::Json boxes(web::Request& req) = 0;
};

}  // namespace vl::site
