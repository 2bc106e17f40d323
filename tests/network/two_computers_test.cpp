// Two real programs on two computers: a Main PC and a client, each in a
// network namespace of its own, joined by a veth pair. The client finds the
// Main PC, pairs with its code, and works through the gated pages (an
// invoice saved, its PDF sent inline); two computers saving at once both
// land with a whole number series; an edit lock is seen from the other
// computer and taken over once it is 90 seconds old; a disconnected
// computer is refused even under a fresh id, its old code no longer pairs it
// and its sign-ins end; a new code refuses every client until it pairs again;
// an address outside the office ranges is refused; and both programs stop in
// order, the Main PC's LAN server included. A Main PC set to share on one
// address says so when that address is not its own, and is found only there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/db/db.h"
#include "core/web/util.h"
#include "network/gate/gate.h"
#include "network/settings/net_settings.h"
#include "tests/network/support/netns.h"
#include "tests/network/support/network_fixture.h"
#include "tests/support/flash_messages.h"
#include "tests/support/program.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// `veldora --headless` inside a network namespace, with a folder of its own.
class Program {
public:
    // `extra`: more environment, NAME=value each.
    Program(const std::string& ns, fs::path dir, std::string secret, std::vector<std::string> extra = {})
        : ns_(ns), dir_(std::move(dir)), secret_(std::move(secret)), extra_(std::move(extra)) {
        fs::create_directories(dir_ / "appdata");
        start();
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void start() {
        std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + dir_.string(),
                                        "LOCALAPPDATA=" + (dir_ / "appdata").string(),
                                        "PELVARO_DATA_DIR=" + data().string(), "SECRET_KEY=" + secret_};
        env.insert(env.end(), extra_.begin(), extra_.end());
        // A sanitized build's program reports as the tests were told to.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        std::vector<std::string> argv = {"ip", "netns", "exec", ns_, program().string(), "--headless"};
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        fs::path out = dir_ / "stdout.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawnp(&pid_, "ip", &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        std::regex re("running at http://127\\.0\\.0\\.1:(\\d+)/");
        for (int i = 0; i < 600 && pid_ > 0; ++i) {
            std::smatch m;
            std::string text = file_text(out);
            if (std::regex_search(text, m, re)) {
                port_ = std::stoi(m[1]);
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    // SIGTERM; the exit code, or -1 when it did not end in time.
    int stop() {
        if (pid_ <= 0) return -1;
        vl::test::send_signal(pid_, SIGTERM);
        auto end = std::chrono::steady_clock::now() + vl::test::sanitizer_wait(20s);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    int port() const { return port_; }
    fs::path data() const { return dir_ / "data"; }
    fs::path database() const { return data() / "billing.db"; }
    std::string log() const { return file_text(dir_ / "appdata" / "VELDORA" / "Logs" / "app.log"); }
    const std::string& secret() const { return secret_; }
    // A client of this program's own window (inside its namespace).
    TestClient window() const { return TestClient(port_, secret_, "", database()); }

private:
    std::string ns_;
    fs::path dir_;
    std::string secret_;
    std::vector<std::string> extra_;
    pid_t pid_ = -1;
    int port_ = 0;
};

int64_t insert(Db& db, const std::string& sql, const Params& p) {
    Transaction tx(db);
    db.execute(sql, p);
    int64_t id = db.last_insert_id();
    tx.commit();
    return id;
}

std::string error_of(const httplib::Result& r) {
    if (!r) return "no answer";
    auto j = json::parse(r->body, nullptr, false);
    return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : r->body.substr(0, 200);
}

const httplib::Headers kJson{{"Accept", "application/json"}};

bool said(TestClient& c, const httplib::Result& r, const std::string& text) { return said_message(c, r, text); }

// The Main PC's people: its owner and two clerks of one company.
struct People {
    int64_t owner = 0, clerk = 0, clerk2 = 0, company = 0;
};

People add_people(const Program& main_pc) {
    People p;
    auto db = Db::connect(main_pc.database().string());
    p.owner = insert(
        *db, "INSERT INTO users (name, username, email, password_hash) VALUES ('Asha Rao', 'asha', 'a@x.in', '!')", {});
    p.clerk = insert(
        *db, "INSERT INTO users (name, username, email, password_hash) VALUES ('Ravi', 'ravi', 'r@x.in', '!')", {});
    p.clerk2 = insert(
        *db, "INSERT INTO users (name, username, email, password_hash) VALUES ('Meena', 'meena', 'm@x.in', '!')", {});
    p.company = insert(*db,
                       "INSERT INTO companies (user_id, company_name, gst_state, gst, domestic_short_name) VALUES "
                       "(?, 'Asha Exports', 'Tamil Nadu', '33ABCDE1234F1Z5', 'DOM')",
                       {p.owner});
    insert(*db, "INSERT INTO company_members (company_id, user_id, role) VALUES (?, ?, 'accountant')",
           {p.company, p.clerk});
    insert(*db, "INSERT INTO company_members (company_id, user_id, role) VALUES (?, ?, 'accountant')",
           {p.company, p.clerk2});
    return p;
}

// Signed in, with the company open (a session of an earlier run starts at the company list).
void open_company(TestClient& c, int64_t uid, int64_t company) {
    c.sign_in(uid);
    auto r = c.post_form("/companies/switch/" + std::to_string(company), {});
    EXPECT_TRUE(r && r->status == 302) << error_of(r);
}

TEST(TwoComputers, AClientComputerWorksOnTheMainPcsBooks) {
    TwoComputers net;
    if (!net.ready()) GTEST_SKIP() << net.why();
    TempDir tmp;
    const std::string main_key(64, 'a'), client_key(64, 'b');
    auto main_pc = std::make_unique<Program>(net.main_ns(), tmp / "main", main_key);
    Program client(net.client_ns(), tmp / "client", client_key);
    ASSERT_GT(main_pc->port(), 0) << file_text(tmp / "main" / "stderr.txt");
    ASSERT_GT(client.port(), 0) << file_text(tmp / "client" / "stderr.txt");

    const People people = add_people(*main_pc);
    const int64_t owner = people.owner, clerk = people.clerk, clerk2 = people.clerk2;
    auto open_company = [&](TestClient& c, int64_t uid) { vl::test::open_company(c, uid, people.company); };

    // On the Main PC: sharing on; it keeps sharing across a restart, and
    // its quit stops the LAN server in order.
    std::string code;
    TwoComputers::in(net.main_ns(), [&] {
        auto w = main_pc->window();
        open_company(w, owner);
        auto r = w.post_form("/settings/multi-pc/server", {{"pc_name", "Front office"}});
        EXPECT_EQ(r->get_header_value("Location"), "/settings/multi-pc");
    });
    code = network::load_file(main_pc->data() / "multipc.json").code;
    ASSERT_TRUE(network::is_code(code));
    EXPECT_EQ(main_pc->stop(), 0);
    main_pc = std::make_unique<Program>(net.main_ns(), tmp / "main", main_key);
    ASSERT_GT(main_pc->port(), 0);

    // A window of another computer showing the Main PC's pages.
    auto main_url = [&](const char* source) {
        TestClient c(network::PORT, main_key, "", main_pc->database());
        c.from_computer(TwoComputers::kMainIp, source, network::PORT);
        return c;
    };
    std::string first_id, second_id, first_sign_in;
    TwoComputers::in(net.client_ns(), [&] {
        // The client finds the Main PC and connects with its code.
        auto w = client.window();
        auto found = json::parse(w.get("/multipc/discover")->body)["pcs"];
        ASSERT_EQ(found.size(), 1u) << found.dump();
        EXPECT_EQ(found[0]["ip"], TwoComputers::kMainIp);
        EXPECT_EQ(found[0]["port"], network::PORT);
        auto r = w.post_form("/multipc/connect", {{"server_ip", "10.72.0.1"}, {"code", "000000"}, {"pc_name", "Billing desk"}});
        EXPECT_TRUE(said(w, r, "That connection code is not right. Check the code on the Main PC."));
        r = w.post_form("/multipc/connect", {{"server_ip", "10.72.0.1"}, {"code", code}, {"pc_name", "Billing desk"}});
        EXPECT_EQ(r->get_header_value("Location"), "/multipc/connecting");
        EXPECT_EQ(w.get("/invoices")->get_header_value("Location"), "/multipc/connecting");
        auto check = json::parse(w.get("/multipc/connecting/check")->body);
        ASSERT_EQ(check["ok"], true) << check.dump();
        std::string join = check["url"];
        ASSERT_EQ(join.rfind("http://10.72.0.1:5050/multipc/join?code=" + code + "&pc=Billing%20desk", 0), 0u) << join;

        // The window loads the join address: three cookies, then the Main PC's pages.
        auto desk = main_url(TwoComputers::kClientIp);
        r = desk.get(join.substr(std::string("http://10.72.0.1:5050").size()));
        ASSERT_EQ(r->status, 200);
        first_id = desk.cookie(network::ID_COOKIE);
        EXPECT_EQ(desk.cookie(network::PC_COOKIE), "Billing desk");
        open_company(desk, clerk);
        EXPECT_EQ(desk.get("/invoices")->status, 200);
        r = desk.post_form("/invoices/new", invoice_form("Meena Stores"));
        ASSERT_EQ(r->status, 302) << error_of(r);
        std::string view = r->get_header_value("Location");
        r = desk.get(view + "/pdf?open=1", kJson);
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
        EXPECT_EQ(r->body.rfind("%PDF", 0), 0u);
        first_sign_in = desk.cookie(web::kSessionCookie);

        // A second computer pairs too; both save at once and both land.
        auto other = main_url(TwoComputers::kClientIp2);
        other.get("/multipc/join?code=" + code + "&pc=Accounts");
        second_id = other.cookie(network::ID_COOKIE);
        open_company(other, clerk2);
        int a = 0;
        std::thread t([&] {
            auto r = desk.post_form("/invoices/new", invoice_form("Harbor One"));
            a = r ? r->status : 0;
        });
        auto b = other.post_form("/invoices/new", invoice_form("Harbor Two"));
        t.join();
        EXPECT_EQ(a, 302);
        EXPECT_EQ(b->status, 302) << error_of(b);

        // An address outside the office ranges is refused, whatever it carries.
        auto outside = main_url(TwoComputers::kClientPublic);
        outside.from_computer(TwoComputers::kMainPublic, TwoComputers::kClientPublic, network::PORT);
        EXPECT_EQ(error_of(outside.get("/multipc/hello", kJson)), network::kNotOffice);
    });
    {
        auto db = Db::connect(main_pc->database().string());
        auto numbers = db->query("SELECT invoice_no FROM invoices ORDER BY id");
        ASSERT_EQ(numbers.size(), 3u);
        std::set<std::string> seen;
        for (const auto& n : numbers) seen.insert(n.s("invoice_no"));
        EXPECT_EQ(seen.size(), 3u);
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(seen.count("DOM/" + std::to_string(i) + "/26-27")) << numbers[0].s("invoice_no");
        EXPECT_FALSE(fs::exists(main_pc->data().parent_path() / "appdata" / "VELDORA" / "Bills" / "sales-invoice"));
    }

    // An edit lock taken on the Main PC is seen from the client, and is the
    // client's once it was not renewed for 90 seconds.
    TwoComputers::in(net.main_ns(), [&] {
        auto w = main_pc->window();
        open_company(w, owner);
        EXPECT_EQ(w.get("/invoices/1/edit")->status, 200);
    });
    TwoComputers::in(net.client_ns(), [&] {
        auto desk = main_url(TwoComputers::kClientIp);
        desk.get("/multipc/join?code=" + code + "&pc=Billing%20desk");
        open_company(desk, clerk);
        auto r = desk.get("/invoices/1/edit");
        EXPECT_EQ(r->get_header_value("Location"), "/invoices/1");
        EXPECT_TRUE(said(desk, r,
                         "Being edited by Asha Rao on Front office (Main PC). You can change it when they have finished."));
        {
            auto db = Db::connect(main_pc->database().string());
            Transaction tx(*db);
            db->execute("UPDATE bill_locks SET locked_at = locked_at - 91");
            tx.commit();
        }
        EXPECT_EQ(desk.get("/invoices/1/edit")->status, 200);
    });

    // The owner disconnects the first computer: the code it knew is replaced
    // and the sign-ins made from it end.
    TwoComputers::in(net.main_ns(), [&] {
        auto w = main_pc->window();
        open_company(w, owner);
        w.post_form("/settings/multi-pc/computers/" + first_id + "/disconnect", {});
    });
    const std::string after = network::load_file(main_pc->data() / "multipc.json").code;
    EXPECT_NE(after, code);
    TwoComputers::in(net.client_ns(), [&] {
        // It forgets its computer's cookies but keeps its sign-in: the old
        // code no longer pairs it...
        auto desk = main_url(TwoComputers::kClientIp);
        desk.set_cookie(web::kSessionCookie, first_sign_in);
        auto r = desk.get("/multipc/join?code=" + code + "&pc=Billing%20desk");
        EXPECT_EQ(r->status, 403);
        EXPECT_EQ(desk.cookie(network::PAIR_COOKIE), "");
        // ...and paired anew, as a new computer, with the code of now, its
        // old sign-in opens no page.
        r = desk.get("/multipc/join?code=" + after + "&pc=Billing%20desk");
        ASSERT_EQ(r->status, 200);
        EXPECT_NE(desk.cookie(network::ID_COOKIE), first_id);
        r = desk.get("/invoices");
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(r->get_header_value("Location").rfind("/login", 0), 0u) << r->get_header_value("Location");
        EXPECT_EQ(desk.session().value("user_id", json()), json());

        // Joining again under its own id is refused, even with the code of
        // now, and sets no cookies.
        auto same = main_url(TwoComputers::kClientIp);
        same.set_cookie(network::ID_COOKIE, first_id);
        EXPECT_EQ(same.get("/multipc/join?code=" + after + "&pc=Billing%20desk")->status, 403);
        EXPECT_EQ(same.cookie(network::PAIR_COOKIE), "");
        same.set_cookie(network::PAIR_COOKIE, network::pair_token(after, first_id, main_key));
        EXPECT_EQ(error_of(same.get("/multipc/ping", kJson)), network::kDisconnected);
        same.set_cookie(network::ID_COOKIE, "00112233445566778899aabbccddeeff");
        EXPECT_EQ(error_of(same.get("/multipc/ping", kJson)), network::kNotPaired);
    });
    TwoComputers::in(net.main_ns(), [&] {
        auto w = main_pc->window();
        open_company(w, owner);
        w.post_form("/settings/multi-pc/new-code", {});
    });
    std::string fresh = network::load_file(main_pc->data() / "multipc.json").code;
    EXPECT_NE(fresh, after);
    TwoComputers::in(net.client_ns(), [&] {
        auto other = main_url(TwoComputers::kClientIp2);
        other.set_cookie(network::ID_COOKIE, second_id);
        other.set_cookie(network::PAIR_COOKIE, network::pair_token(code, second_id, main_key));
        EXPECT_EQ(error_of(other.get("/multipc/ping", kJson)), network::kNotPaired);
        auto check = json::parse(client.window().get("/multipc/connecting/check")->body);
        EXPECT_EQ(check["code_wrong"], true);
        // Pairing again with the new code keeps its id.
        other.get("/multipc/join?code=" + fresh + "&pc=Accounts");
        EXPECT_EQ(other.cookie(network::ID_COOKIE), second_id);
        EXPECT_EQ(other.get("/multipc/ping", kJson)->status, 200);
    });

    // Both stop in order; the client kept no backup of data it does not hold.
    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(main_pc->stop(), 0);
    EXPECT_NE(main_pc->log().find("Multi-PC: Main PC is sharing on the office network, port 5050"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "client" / "Backups"));
    // The code travels in addresses; it never reaches a log line.
    for (const std::string& log : {main_pc->log(), file_text(tmp / "client" / "appdata" / "VELDORA" / "Logs" / "app.log")}) {
        EXPECT_FALSE(log.empty());
        EXPECT_EQ(log.find("code="), std::string::npos);
        EXPECT_EQ(log.find(" " + code), std::string::npos);
        EXPECT_EQ(log.find(" " + fresh), std::string::npos);
    }
}

TEST(TwoComputers, AMainPcSetToOneAddressSaysWhenItIsNotItsOwnAndIsFoundOnlyThere) {
    TwoComputers net;
    if (!net.ready()) GTEST_SKIP() << net.why();
    TempDir tmp;
    const std::string key(64, 'c');
    // Set to share on an address that none of its adapters carries.
    auto main_pc = std::make_unique<Program>(net.main_ns(), tmp / "main", key,
                                             std::vector<std::string>{"VELDORA_LAN_ADDRESS=10.72.0.9"});
    ASSERT_GT(main_pc->port(), 0) << file_text(tmp / "main" / "stderr.txt");
    const People people = add_people(*main_pc);
    TwoComputers::in(net.main_ns(), [&] {
        auto w = main_pc->window();
        open_company(w, people.owner, people.company);
        auto r = w.post_form("/settings/multi-pc/server", {{"pc_name", "Front office"}});
        EXPECT_TRUE(said(w, r,
                         "The address 10.72.0.9 is not available on this PC, so the Main PC cannot start. Check the "
                         "address set in VELDORA_LAN_ADDRESS, or remove it to share on every network of this PC. "
                         "(Cannot assign requested address)"))
            << (flash_messages(w, &r).empty() ? std::string("none") : flash_messages(w, &r)[0]);
    });
    EXPECT_EQ(main_pc->stop(), 0);

    // Set to its office address, it shares from the start (the saved mode)
    // and answers discovery there and nowhere else.
    main_pc = std::make_unique<Program>(net.main_ns(), tmp / "main", key,
                                        std::vector<std::string>{"VELDORA_LAN_ADDRESS=10.72.0.1"});
    ASSERT_GT(main_pc->port(), 0) << file_text(tmp / "main" / "stderr.txt");
    Program client(net.client_ns(), tmp / "client", std::string(64, 'd'));
    ASSERT_GT(client.port(), 0) << file_text(tmp / "client" / "stderr.txt");
    TwoComputers::in(net.client_ns(), [&] {
        const std::string find(network::DISCOVER_MESSAGE);
        std::string answer;
        // The launcher starts sharing once the program runs: wait for the answer.
        for (int i = 0; i < 100 && answer.empty(); ++i)
            answer = ask_udp(TwoComputers::kMainIp, network::DISCOVERY_PORT, find, 200);
        auto j = json::parse(answer, nullptr, false);
        ASSERT_TRUE(j.is_object()) << answer;
        EXPECT_EQ(j["app"], "VELDORA");
        EXPECT_EQ(j["port"], network::PORT);
        // Its other address, on the same adapter, stays silent.
        EXPECT_EQ(ask_udp(TwoComputers::kMainPublic, network::DISCOVERY_PORT, find, 1000), "");
        // A broadcast on the office network is answered from the set address.
        std::string from;
        EXPECT_FALSE(ask_udp("10.72.0.255", network::DISCOVERY_PORT, find, 1000, &from).empty());
        EXPECT_EQ(from, TwoComputers::kMainIp);
        auto pcs = json::parse(client.window().get("/multipc/discover")->body)["pcs"];
        ASSERT_EQ(pcs.size(), 1u) << pcs.dump();
        EXPECT_EQ(pcs[0]["ip"], TwoComputers::kMainIp);
    });
    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(main_pc->stop(), 0);
}

}  // namespace
}  // namespace vl::test
