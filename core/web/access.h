// Who may use a route: every route states it on its own line, and one guard
// of the request chain (site::install_pipeline puts it in the role-guard
// stage) refuses everyone else before the view runs.
//
//     app.get("/customers", "customers", web::Member, customers_page);
//     app.post("/backup", "backup_download", web::InstallAdmin.refused_with(kInstallationAdminOnly), backup);
//     app.route("GET,POST", "/companies/<int:cid>/alter", "alter_company", web::Admin.for_company("cid"), alter);
//
// The framework only keeps the level with the route; what each level asks of
// a request (a sign-in, an open company, a role) is the guard's business.
// Rules that depend on a row (staff change only their own bills) stay with
// the views.
//
// The line also says which computers of the office network reach the route
// when that is not the usual (this computer's own window, and the computers
// paired with it while it is the Main PC); the office network's gate reads it:
//
//     app.get("/multipc/hello", "multipc_hello", web::Open.for_strangers(), hello);
//     app.post("/restore", "restore_backup", kWholeFile.main_pc_only(), restore);
#pragma once

#include <cstdint>
#include <string_view>

namespace vl::web {

class Request;

enum class Level : uint8_t {
    Open,          // anyone, signed in or not
    SignedIn,      // any signed-in person
    Member,        // any member of the open company, staff included
    OwnerLevel,    // the open company's owner and its accountants
    Admin,         // the company's admin (its owner) only
    InstallAdmin,  // an admin who is also this installation's first account
};

// Which computers of the office network reach a route beside the usual ones.
struct Reach {
    // A computer set up as a client still shows it in its own window (every
    // other page there goes to the page that connects to the Main PC).
    bool client_window = false;
    // Another office computer may ask for it without being paired.
    bool strangers = false;
    // Only this computer's own window: refused to every other computer,
    // paired or not.
    bool main_pc_only = false;

    constexpr bool usual() const { return !client_window && !strangers && !main_pc_only; }
    constexpr bool operator==(const Reach&) const = default;
};

struct Access {
    Level level = Level::Open;
    // The sentence of a refusal at this route's own level, when it is not the
    // level's usual one (the installation's first account says what it guards).
    const char* refusal = nullptr;
    // The view argument naming the company the route works on, when that is
    // not the open company (a company's own address on the company list).
    const char* company_arg = nullptr;
    // With company_arg: the level holds in the open company too, when one is
    // open (deleting a company is refused to whoever is not the admin there).
    bool open_company_too = false;
    // A module's own admission beside the level, for a case the level cannot
    // name (an import started with no company open): when it says yes for a
    // signed-in person, the level's company and role checks are skipped.
    bool (*also_admits)(Request&) = nullptr;
    // The office network's computers that reach the route.
    Reach reach{};

    constexpr Access refused_with(const char* sentence) const {
        Access a = *this;
        a.refusal = sentence;
        return a;
    }
    constexpr Access for_company(const char* arg) const {
        Access a = *this;
        a.company_arg = arg;
        return a;
    }
    constexpr Access or_when(bool (*admits)(Request&)) const {
        Access a = *this;
        a.also_admits = admits;
        return a;
    }
    constexpr Access and_open_company() const {
        Access a = *this;
        a.open_company_too = true;
        return a;
    }
    constexpr Access in_client_window() const {
        Access a = *this;
        a.reach.client_window = true;
        return a;
    }
    constexpr Access for_strangers() const {
        Access a = *this;
        a.reach.strangers = true;
        return a;
    }
    constexpr Access main_pc_only() const {
        Access a = *this;
        a.reach.main_pc_only = true;
        return a;
    }
};

inline constexpr Access Open{Level::Open};
inline constexpr Access SignedIn{Level::SignedIn};
inline constexpr Access Member{Level::Member};
inline constexpr Access OwnerLevel{Level::OwnerLevel};
inline constexpr Access Admin{Level::Admin};
inline constexpr Access InstallAdmin{Level::InstallAdmin};

// "Open", "SignedIn", ... (the names the access tables use).
constexpr std::string_view level_name(Level l) {
    switch (l) {
        case Level::Open: return "Open";
        case Level::SignedIn: return "SignedIn";
        case Level::Member: return "Member";
        case Level::OwnerLevel: return "OwnerLevel";
        case Level::Admin: return "Admin";
        case Level::InstallAdmin: return "InstallAdmin";
    }
    return "?";
}

}  // namespace vl::web
