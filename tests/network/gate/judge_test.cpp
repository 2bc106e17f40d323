// The network gate's decision for every kind of request, as a table: this
// computer's own window in each mode, and other computers that are not
// sharing-ready, outside the office, unpaired, paired under another id,
// disconnected, or asking for what only the Main PC itself may do. Each
// request names its endpoint; the gate gets what the real program's route of
// that endpoint declares.
#include <gtest/gtest.h>

#include <map>

#include "network/gate/gate.h"
#include "tests/support/test_server.h"

using namespace vl::network;

namespace {

// Signs the tokens made below and also goes into the facts as `secret_key`, so a token fails only
// through its code, its id or its bytes, not through a differing key.
const std::string kKey(64, 'c');

// What the real program's route of `endpoint` declares; the usual for none
// (""). A name no route has fails, so the table cannot go on judging a route
// that is gone.
vl::web::Reach declared(const std::string& endpoint) {
    // Built on the first call only, since it starts a whole test server just to read its routes.
    // The map holds copies of each reach, so it stays valid after `srv` is destroyed at the end of
    // the lambda.
    static const std::map<std::string, vl::web::Reach> by_endpoint = [] {
        vl::test::TestServer srv;
        std::map<std::string, vl::web::Reach> out;
        // Where several routes share an endpoint, the last one read stays in the map.
        for (const auto& r : srv.app().routes()) out[r.endpoint] = r.access.reach;
        return out;
    }();
    auto it = by_endpoint.find(endpoint);
    // Must come before the check below, or the rows for a page that does not exist would be
    // reported as stale names. They get a default reach.
    if (endpoint.empty()) return {};
    if (it == by_endpoint.end()) {
        // Marks the test failed without stopping it, so the remaining rows are still judged with a
        // default reach for this one.
        ADD_FAILURE() << endpoint << " is no route of the program";
        return {};
    }
    return it->second;
}

NetSettings main_pc() {
    NetSettings s;
    s.mode = "server";
    s.code = "204817";
    // The second computer is known and blocked at once, so its refusal cannot be put down to an id
    // the Main PC has never seen.
    s.known_pcs = {{"aaaa1111aaaa1111", {"Billing desk", "2026-04-01"}}, {"bbbb2222bbbb2222", {"Accounts", "2026-04-02"}}};
    s.blocked_pcs = {"bbbb2222bbbb2222"};
    return s;
}

}  // namespace

TEST(GateJudge, EveryKindOfRequestGetsItsAnswer) {
    // Each row's facts hold a pointer to this object, so it must outlive `cases`.
    const NetSettings s = main_pc();
    // A token is bound to one code, one id and the key. Both tokens here are correctly made for
    // the current code, so rows can pair them with the wrong id and change nothing else.
    const std::string good = pair_token(s.code, "aaaa1111aaaa1111", kKey);
    const std::string blocked_token = pair_token(s.code, "bbbb2222bbbb2222", kKey);
    const std::string fresh_id = "cccc3333cccc3333";
    struct Case {
        const char* what;
        GateFacts f;
        GateVerdict::Kind kind;
        int status;
        const char* message;
    };
    // Leaves the cookies unset: the mode and the route are all that vary for the own window.
    auto local = [&](const char* mode, const char* endpoint) {
        GateFacts f;
        f.local = true;
        f.mode = mode;
        f.remote = "127.0.0.1";
        f.reach = declared(endpoint);
        f.settings = &s;
        f.secret_key = kKey;
        return f;
    };
    // The mode is fixed to "server" and `serving` defaults to true; only the "not sharing" row
    // turns it off.
    auto remote = [&](const char* ip, const char* endpoint, std::string pair, std::string id, bool serving = true) {
        GateFacts f;
        f.local = false;
        f.mode = "server";
        f.serving = serving;
        f.remote = ip;
        f.reach = declared(endpoint);
        f.pair_cookie = std::move(pair);
        f.id_cookie = std::move(id);
        f.settings = &s;
        f.secret_key = kKey;
        return f;
    };
    // Refusal rows mostly spoil one fact of a request that would pass. In "not ASCII", two bytes
    // replace the token's first two characters, so its length is unchanged. In "id with noise",
    // the 21 characters must come down to the 16 the token was made for; merely lower-casing the
    // capitals and dropping the hyphen would leave 20 and fail.
    const std::vector<Case> cases = {
        {"own window, single", local("single", "invoices"), GateVerdict::pass, 0, ""},
        {"own window, Main PC", local("server", "invoice_form"), GateVerdict::pass, 0, ""},
        {"client's own window, a page", local("client", "invoices"), GateVerdict::to_connecting, 0, ""},
        {"client's own window, the start page", local("client", "home"), GateVerdict::to_connecting, 0, ""},
        {"client's own window, no such page", local("client", ""), GateVerdict::to_connecting, 0, ""},
        {"client's own window, connect", local("client", "multipc_connect"), GateVerdict::pass, 0, ""},
        {"client's own window, static", local("client", "static"), GateVerdict::pass, 0, ""},
        {"client's own window, help", local("client", "multipc_help"), GateVerdict::pass, 0, ""},
        {"not sharing", remote("192.168.1.20", "multipc_hello", "", "", false), GateVerdict::refuse, 403, kNotSharing},
        {"public address, even paired", remote("8.8.8.8", "invoices", good, "aaaa1111aaaa1111"), GateVerdict::refuse, 403,
         kNotOffice},
        {"shared address space", remote("100.64.0.1", "multipc_hello", "", ""), GateVerdict::refuse, 403, kNotOffice},
        {"hello without pairing", remote("192.168.1.20", "multipc_hello", "", ""), GateVerdict::pass_open, 0, ""},
        {"join without pairing", remote("192.168.1.20", "multipc_join", "", ""), GateVerdict::pass_open, 0, ""},
        {"static without pairing", remote("10.0.0.9", "static", "", ""), GateVerdict::pass_open, 0, ""},
        {"ping needs pairing", remote("192.168.1.20", "multipc_ping", "", ""), GateVerdict::refuse, 403, kNotPaired},
        {"no cookie", remote("192.168.1.20", "invoices", "", "aaaa1111aaaa1111"), GateVerdict::refuse, 403, kNotPaired},
        {"no id", remote("192.168.1.20", "invoices", good, ""), GateVerdict::refuse, 403, kNotPaired},
        {"token of another code", remote("192.168.1.20", "invoices", pair_token("999999", "aaaa1111aaaa1111", kKey),
                                         "aaaa1111aaaa1111"),
         GateVerdict::refuse, 403, kNotPaired},
        {"not ASCII", remote("192.168.1.20", "invoices", "\xc3\xa9" + good.substr(2), "aaaa1111aaaa1111"),
         GateVerdict::refuse, 403, kNotPaired},
        {"a made-up id with a good token", remote("192.168.1.20", "invoices", good, fresh_id), GateVerdict::refuse, 403,
         kNotPaired},
        {"disconnected", remote("192.168.1.21", "invoices", blocked_token, "bbbb2222bbbb2222"), GateVerdict::refuse, 403,
         kDisconnected},
        {"disconnected under a fresh id", remote("192.168.1.21", "invoices", blocked_token, fresh_id),
         GateVerdict::refuse, 403, kNotPaired},
        {"the Main PC's own action", remote("192.168.1.20", "restore_backup", good, "aaaa1111aaaa1111"),
         GateVerdict::refuse, 403, kMainPcOnly},
        {"connect from a paired computer", remote("192.168.1.20", "multipc_connect", good, "aaaa1111aaaa1111"),
         GateVerdict::refuse, 403, kMainPcOnly},
        {"paired", remote("192.168.1.20", "invoices", good, "aaaa1111aaaa1111"), GateVerdict::pass, 0, ""},
        {"paired, id with noise", remote("fe80::5", "invoices", good, "AAAA-aaaa1111aaaa1111"), GateVerdict::pass, 0, ""},
        {"paired, no such page", remote("192.168.1.20", "", good, "aaaa1111aaaa1111"), GateVerdict::pass, 0, ""},
    };
    for (const auto& c : cases) {
        GateVerdict v = judge(c.f);
        EXPECT_EQ(v.kind, c.kind) << c.what;
        EXPECT_EQ(v.status, c.status) << c.what;
        // Every refusal in the table is a 403, so only the message shows which rule refused.
        EXPECT_EQ(v.message, c.message) << c.what;
    }
    // The token is made from the empty code on purpose: it matches the emptied settings exactly,
    // so comparing tokens alone would let this computer in.
    GateFacts no_code = remote("192.168.1.20", "invoices", pair_token("", "aaaa1111aaaa1111", kKey), "aaaa1111aaaa1111");
    NetSettings empty = main_pc();
    empty.code.clear();
    // Replaces the pointer to `s` that `remote` stored; the known computers stay the same, so only
    // the code differs.
    no_code.settings = &empty;
    EXPECT_EQ(judge(no_code).message, kNotPaired);  // no saved code: nobody is paired
    // The table does not compare the `blocked` flag, so it is checked here for the disconnected
    // computer.
    EXPECT_TRUE(judge(remote("192.168.1.21", "invoices", blocked_token, "bbbb2222bbbb2222")).blocked);
}
