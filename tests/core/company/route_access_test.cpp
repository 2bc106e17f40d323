// Who may use each route: every registered route of the real application is
// asked for by a signed-out visitor, a staff member, an accountant, the
// company's owner (the installation's first account) and the owner of another
// company (not the installation's first account), and each answer is held
// against the access table in tests/access. A route missing from the table
// fails the test, so every new route states who may use it. Each route also
// declares its level on its own line, and the declaration and the table agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>

#include "tests/core/company/company_test_support.h"
#include "tests/support/access_table.h"

using namespace vl;
using namespace vl::test;

namespace {

enum class Access {
    Open,          // anyone, signed in or not
    SignedIn,      // any signed-in person (signed out: sent to the sign-in page)
    Member,        // any member of the open company, staff included
    OwnerLevel,    // the owner and accountants; staff are refused
    Admin,         // the company's admin (its owner) only
    InstallAdmin,  // the owner who is also the installation's first account
};

// Endpoint -> who may use it, from every file in tests/access (one per
// module, so each module states its own routes).
const std::map<std::string, Access>& access_table() {
    static const std::map<std::string, Access> t = [] {
        static const std::map<std::string, Access> levels = {
            {"Open", Access::Open},         {"SignedIn", Access::SignedIn}, {"Member", Access::Member},
            {"OwnerLevel", Access::OwnerLevel}, {"Admin", Access::Admin},     {"InstallAdmin", Access::InstallAdmin}};
        std::map<std::string, Access> table;
        for (const auto& line : test::access_lines()) {
            auto it = levels.find(line.level);
            if (it == levels.end())
                throw std::runtime_error(line.file.string() + ": unknown access level for " + line.endpoint);
            if (!table.emplace(line.endpoint, it->second).second)
                throw std::runtime_error(line.file.string() + ": " + line.endpoint + " is listed twice");
        }
        return table;
    }();
    return t;
}

// A company's own address: `<int:cid>` names the company itself (elsewhere
// `cid` is a customer or consignee of the company).
bool company_address(const std::string& pattern) {
    return pattern.rfind("/companies/", 0) == 0 && pattern.find("<int:cid>") != std::string::npos;
}

// A concrete address for a route pattern; `cid` of a company address is the open company.
std::string address_of(const std::string& pattern, int64_t company) {
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '<') {
            out += pattern[i++];
            continue;
        }
        size_t end = pattern.find('>', i);
        std::string arg = pattern.substr(i + 1, end - i - 1);
        if (arg == "int:cid" && company_address(pattern))
            out += std::to_string(company);
        else if (arg.rfind("int:", 0) == 0)
            out += "987654";
        else if (arg.rfind("path:", 0) == 0)
            out += "app.css";
        else if (arg == "kind")
            out += "signature";
        else if (arg == "section")
            out += "numbering";
        else
            out += "x";
        i = end + 1;
    }
    return out;
}

const char* level_text(Access a) {
    switch (a) {
        case Access::Open: return "Open";
        case Access::SignedIn: return "SignedIn";
        case Access::Member: return "Member";
        case Access::OwnerLevel: return "OwnerLevel";
        case Access::Admin: return "Admin";
        case Access::InstallAdmin: return "InstallAdmin";
    }
    return "?";
}

// `NoAnswer`: the connection ended without a status (the server died or a
// handler dropped it). No level accepts it, so a dead route fails the test
// instead of passing as reached.
enum class Seen { SentToSignIn, Refused, Reached, NoAnswer };

const char* name(Seen s) {
    switch (s) {
        case Seen::SentToSignIn: return "sent to sign-in";
        case Seen::Refused: return "refused (403)";
        case Seen::Reached: return "reached";
        case Seen::NoAnswer: return "no answer";
    }
    return "?";
}

// `own_row`: the address names the person's own open company, so a 404 can
// only mean "not yours" (a company's rows answer others with 404).
Seen classify(const httplib::Result& r, bool own_row) {
    if (!r) return Seen::NoAnswer;
    if (r->status == 403 || (own_row && r->status == 404)) return Seen::Refused;
    if (r->status == 401) return Seen::SentToSignIn;
    if (r->status / 100 == 3) {
        std::string to = r->get_header_value("Location");
        if (to.rfind("/login", 0) == 0 || to.find("//", 0) != std::string::npos && to.find("/login") != std::string::npos)
            return Seen::SentToSignIn;
    }
    return Seen::Reached;
}

class RouteAccess : public CompanyTest {};

TEST_F(RouteAccess, EveryRouteAnswersEachRoleAsItsTableSays) {
    int64_t owner = user("owner1");  // the installation's first account
    int64_t accountant = user("acct1");
    int64_t staff = user("staff1");
    int64_t other_owner = user("owner2");
    int64_t company = srv().add_company(owner, "First Traders");
    int64_t other_company = srv().add_company(other_owner, "Second Traders");
    srv().add_member(company, accountant, "accountant");
    srv().add_member(company, staff, "staff");

    struct Who {
        std::string label;
        std::optional<int64_t> user, company;
    };
    const std::vector<Who> people = {{"signed out", std::nullopt, std::nullopt},
                                     {"staff", staff, company},
                                     {"accountant", accountant, company},
                                     {"owner", owner, company},
                                     {"another owner", other_owner, other_company}};

    // An open route may still send a visitor on to the sign-in page as its
    // own answer (signing out, a code page without a code): it only must
    // never refuse anyone.
    auto acceptable = [](Access a, Seen got, Seen want) {
        if (got == Seen::NoAnswer) return false;
        return got == want || (a == Access::Open && got != Seen::Refused);
    };
    auto expected = [](Access a, const std::string& who) {
        if (who == "signed out") return a == Access::Open ? Seen::Reached : Seen::SentToSignIn;
        switch (a) {
            case Access::Open:
            case Access::SignedIn:
            case Access::Member: return Seen::Reached;
            case Access::OwnerLevel: return who == "staff" ? Seen::Refused : Seen::Reached;
            case Access::Admin: return who == "staff" || who == "accountant" ? Seen::Refused : Seen::Reached;
            case Access::InstallAdmin: return who == "owner" ? Seen::Reached : Seen::Refused;
        }
        return Seen::Reached;
    };

    std::set<std::string> seen_endpoints;
    for (const auto& route : srv().app().routes()) {
        const auto& table = access_table();
        auto it = table.find(route.endpoint);
        if (it == table.end()) {
            ADD_FAILURE() << "route " << route.pattern << " (" << route.endpoint
                          << ") is missing from the access table: say who may use it";
            continue;
        }
        seen_endpoints.insert(route.endpoint);
        for (const std::string& method : route.methods) {
            for (const Who& who : people) {
                std::string path = address_of(route.pattern, who.company.value_or(company));
                // A fresh client for every request: a view that signs out or
                // closes the company must not change the next answer.
                TestClient c = who.user ? as(*who.user, who.company) : srv().client();
                httplib::Result r = method == "GET" ? c.get(path) : c.post_form(path, {});
                Seen got = classify(r, company_address(route.pattern));
                Seen want = expected(it->second, who.label);
                EXPECT_TRUE(acceptable(it->second, got, want))
                    << "wanted " << name(want) << ", got " << name(got) << ": " << method << " " << path << " (" << route.endpoint << ") for " << who.label << ": status "
                    << (r ? std::to_string(r->status) : httplib::to_string(r.error())) << " "
                    << (r ? r->get_header_value("Location") : "");
            }
        }
    }
    for (const auto& [endpoint, access] : access_table())
        EXPECT_TRUE(seen_endpoints.count(endpoint)) << endpoint << " is in the table but no route has it";
}

// What a route declares is what the table says of it (a route missing from
// the table fails the test above).
TEST_F(RouteAccess, EveryRouteDeclaresTheLevelOfItsTable) {
    std::set<std::string> compared;
    for (const auto& route : srv().app().routes()) {
        auto it = access_table().find(route.endpoint);
        if (it == access_table().end()) continue;
        EXPECT_EQ(web::level_name(route.access.level), level_text(it->second))
            << route.pattern << " (" << route.endpoint << ")";
        compared.insert(route.endpoint);
    }
    EXPECT_EQ(compared.size(), access_table().size());
}

}  // namespace
