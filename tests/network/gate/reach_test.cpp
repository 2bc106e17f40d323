// The office network's rules as the routes declare them: which routes a
// client's own window keeps, which an unpaired computer may ask, and which
// only the Main PC's own window may use. Every endpoint named here must be a
// route of the real program declaring exactly these marks on each of its
// lines, and no other route may declare any, so a renamed or removed route
// fails here instead of leaving a stale rule behind.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tests/support/test_server.h"

namespace vl {
namespace {

struct Rule {
    const char* endpoint;
    bool client_window, strangers, main_pc_only;
};

// clang-format off
const Rule kRules[] = {
    //  endpoint                    client window  strangers  Main PC only
    {"static",                      true,          true,      false},
    {"multipc_help",                true,          false,     false},
    {"multipc_test",                true,          false,     false},
    {"multipc_discover",            true,          false,     false},
    {"multipc_connecting",          true,          false,     false},
    {"multipc_connecting_check",    true,          false,     false},
    {"multipc_connect",             true,          false,     true},
    {"multipc_disconnect",          true,          false,     true},
    {"multipc_hello",               false,         true,      false},
    {"multipc_join",                false,         true,      false},
    {"multipc_selftest",            false,         false,     true},
    {"multipc_server_on",           false,         false,     true},
    {"multipc_server_off",          false,         false,     true},
    {"multipc_new_code",            false,         false,     true},
    {"multipc_disconnect_pc",       false,         false,     true},
    {"multipc_allow_pc",            false,         false,     true},
    {"multipc_firewall",            false,         false,     true},
    {"restore_backup",              false,         false,     true},
    {"change_data_folder",          false,         false,     true},
    {"save_cloud_override",         false,         false,     true},
};
// clang-format on

TEST(OfficeReach, EveryRuleNamesARouteThatDeclaresIt) {
    test::TestServer srv;
    std::map<std::string, Rule> rules;
    for (const Rule& r : kRules) ASSERT_TRUE(rules.emplace(r.endpoint, r).second) << r.endpoint << " is listed twice";

    std::set<std::string> found;
    for (const auto& route : srv.app().routes()) {
        const web::Reach& reach = route.access.reach;
        auto it = rules.find(route.endpoint);
        if (it == rules.end()) {
            EXPECT_TRUE(reach.usual()) << route.pattern << " (" << route.endpoint
                                       << ") declares an office network rule the table does not list";
            continue;
        }
        found.insert(route.endpoint);
        const Rule& want = it->second;
        EXPECT_EQ(reach.client_window, want.client_window) << route.pattern << " (" << route.endpoint << ")";
        EXPECT_EQ(reach.strangers, want.strangers) << route.pattern << " (" << route.endpoint << ")";
        EXPECT_EQ(reach.main_pc_only, want.main_pc_only) << route.pattern << " (" << route.endpoint << ")";
    }
    for (const Rule& r : kRules)
        EXPECT_TRUE(found.count(r.endpoint)) << r.endpoint << " is named in a rule but no route has it";
}

}  // namespace
}  // namespace vl
