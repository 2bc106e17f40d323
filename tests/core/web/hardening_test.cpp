// Hostile requests against the real server on 127.0.0.1: very long values
// where the forms check a pattern, a huge chunked form body, clients that send
// their request head or body slowly, foreign Host headers, names with control
// characters, long typed text echoed in a message, and the modes of the files
// the server writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <shared_mutex>
#include <thread>

#include "core/base/text_norm.h"
#include "core/web/forms.h"
#include "tests/core/company/company_test_support.h"
#include "tests/support/temp_dir.h"

using namespace vl;
using namespace vl::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A plain TCP connection to the server, for what httplib's client never sends.
class Raw {
public:
    explicit Raw(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Raw() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left with -1, so its destructor closes nothing and one object owns the socket.
    // A vector of these grows by moving them, as the copy is deleted.
    Raw(Raw&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(std::string_view s) {
        // send may take a part of the text, so the rest goes out in the next round. MSG_NOSIGNAL
        // turns a connection closed by the server into a false result; otherwise SIGPIPE would end
        // the whole test process.
        while (!s.empty()) {
            ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            s.remove_prefix(size_t(n));
        }
        return true;
    }
    // Whether the server has answered (or closed) already.
    bool answered() const {
        // A timeout of 0 makes poll return at once. It reports a hang-up as well as data, so a
        // close without an answer counts too, and nothing is read from the socket.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // Everything the server sends until it closes, or until `limit`.
    std::string read_until_close(std::chrono::milliseconds limit, bool* closed = nullptr) {
        std::string out;
        // One deadline for the whole read. The time left is worked out again in each round, so a
        // server that sends a little at a time cannot stretch the wait past the limit.
        auto end = Clock::now() + limit;
        char buf[8192];
        if (closed) *closed = false;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) break;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // End of stream and a receive error both count as closed. Running out of time leaves
            // through the breaks above, with closed still false.
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            out.append(buf, size_t(n));
        }
        return out;
    }

private:
    int fd_ = -1;
};

// The version and one space fill nine characters and the code the next three: "HTTP/1.1 413 ..."
// gives 413. An empty or cut-off answer gives 0, which equals no real status, so the caller's
// comparison fails.
int status_of(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// Peak resident memory of this process (the server runs in it) in KiB.
long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// An owner with one company, ready before each test. owner and company hold their ids, which
// as(owner, company) uses to open a client signed in to that company.
class Hardening : public CompanyTest {
protected:
    int64_t owner = 0, company = 0;
    TestServer::Options options() override {
        TestServer::Options o;
        // The data-folder move is reached here (the test server fixes the folder through the environment).
        o.before_start = [](web::App& app) { app.settings().config.DATA_DIR_ENV_OVERRIDE = false; };
        return o;
    }
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("asha");  // the first account: the installation's administrator
        company = srv().add_company(owner, "Asha Exports");
    }
    // The port belongs to the value: a Host with the right address and no port is refused, as the
    // host test below shows.
    std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
};

}  // namespace

TEST(FormValues, HandWrittenChecks) {
    const std::string huge(100 * 1024, 'a');
    // Both checks run on all the texts, so one that slips through the wrong rule shows up. The
    // lengths sit at the edges: 65 letters before the @ are one too many, and 2 + 251 + 2 bytes
    // make 255, one past the limit of 254. Ports 0 and 65536 lie just outside the valid range.
    struct Case {
        std::string text;
        bool email, origin;
    } cases[] = {
        {"asha@example.com", true, false},
        {"a@b.c", true, false},
        {"a@.b.c", true, false},
        {"a@b.", false, false},
        {"a@b", false, false},
        {"@b.c", false, false},
        {"a@b@c.d", false, false},
        {"a b@c.d", false, false},
        {std::string(65, 'a') + "@b.c", false, false},
        {"a@" + std::string(251, 'b') + ".c", false, false},
        {huge + "@x.com", false, false},
        {"https://cloud.example.com", false, true},
        {"https://cloud.example.com:8443", false, true},
        {"https://cloud.example.com:0", false, false},
        {"https://cloud.example.com:65536", false, false},
        {"https://cloud.example.com:", false, false},
        {"https://", false, false},
        {"http://cloud.example.com", false, false},
        {"https://cloud.example.com/x", false, false},
        {"https://user@cloud.example.com", true, false},
        {"https://" + huge, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::email_address(c.text), c.email) << c.text.substr(0, 80);
        EXPECT_EQ(web::https_origin(c.text), c.origin) << c.text.substr(0, 80);
    }
    // The numbers are the shortest and longest length, and the string lists the marks allowed
    // besides letters and digits. The last argument true refuses capitals, so Asha fails where
    // asha.rao passes.
    EXPECT_TRUE(web::word_of("tok_en.1-abc", 8, 200, "_.-"));
    EXPECT_FALSE(web::word_of("has space", 3, 200, "_.-"));
    EXPECT_FALSE(web::word_of(huge, 8, 200, "_.-"));
    EXPECT_TRUE(web::word_of("asha.rao", 3, 30, "._-", true));
    EXPECT_FALSE(web::word_of("Asha", 3, 30, "._-", true));

    // Form text: control characters gone, invalid UTF-8 replaced, the rest kept.
    const std::pair<std::string, std::string> texts[] = {
        {"plain text\r\n\tkept", "plain text\r\n\tkept"},
        {std::string("A\0B\x01\x1f\x7f", 6), "AB"},
        {"\xc2\x85next\xc2\x9f", "next"},  // C1 controls
        {"\xff\xfeok\xc3", "\xef\xbf\xbd\xef\xbf\xbdok\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                          // a surrogate is not UTF-8
        {"\xe0\xae\x86\xe0\xae\xb7\xe0\xae\xbe", "\xe0\xae\x86\xe0\xae\xb7\xe0\xae\xbe"},  // Tamil stays
    };
    for (const auto& [in, out] : texts) EXPECT_EQ(web::clean_text(in), out);
    EXPECT_EQ(web::one_line(std::string(" Asha\n\t Exports\0 \xe2\x80\x83Ltd ", 24)), "Asha Exports Ltd");
    EXPECT_EQ(text::clip(std::string(100, 'x'), 80), std::string(80, 'x') + "\xe2\x80\xa6");
    EXPECT_EQ(text::clip("short"), "short");
    // Never inside a character: 81 Tamil letters cut after the 80th.
    std::string tamil;
    // 81 letters of three bytes make 243 bytes. The clip counts letters, so 80 of them, or 240
    // bytes, stay in front of the ellipsis; cutting at 80 bytes would split a letter.
    for (int i = 0; i < 81; ++i) tamil += "\xe0\xae\x86";
    EXPECT_EQ(text::clip(tamil, 80), tamil.substr(0, 240) + "\xe2\x80\xa6");
}

// One e-mail check for every address: the rule of typed fields, and the
// stricter one for the statement mailed to a customer. Neither is a regular
// expression, so a huge value is only a slow "no", never a crash.
TEST(FormValues, OneEmailCheckForFieldsAndRecipients) {
    const std::string huge(100 * 1024, 'a');
    // The recipient rule narrows the typed one: in this table no text passes it that the typed
    // rule refuses. At the edges, 64 letters before the @ pass and 65 do not; 2 + 190 + 3 = 195
    // bytes pass both rules, and 196 pass the typed one alone.
    struct Case {
        std::string text;
        bool typed, recipient;
    } cases[] = {
        {"a@b.in", true, true},
        {"buyer.one+x@meena.example.com", true, true},
        {"a@b.c", true, false},                 // a one-letter ending
        {"a@b.c1", true, false},                // an ending of letters only
        {"a@b", false, false},
        {"a b@c.in", false, false},
        {"a\xc2\xa0" "b@c.in", false, false}, // a non-breaking space
        {"a@b.in\u2003", false, false},          // an em space
        {"<a@b.in>", true, false},
        {"a@b.in,c@d.in", false, false},
        {"'a'@b.in", true, false},
        {"a@@b.in", false, false},
        {std::string(64, 'a') + "@b.in", true, true},
        {std::string(65, 'a') + "@b.in", false, false},
        {"a@" + std::string(190, 'b') + ".in", true, true},
        {"a@" + std::string(191, 'b') + ".in", true, false},
        {"a@" + std::string(249, 'b') + ".in", true, false},   // 254 bytes
        {"a@" + std::string(250, 'b') + ".in", false, false},  // one past
        {huge + "@b.in", false, false},
        {"a@" + huge + ".in", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::email_address(c.text), c.typed) << c.text.substr(0, 80);
        EXPECT_EQ(web::email_address(c.text, web::EmailRule::Recipient), c.recipient) << c.text.substr(0, 80);
    }
}

TEST_F(Hardening, LongValuesAreRefusedWhereTheyUsedToBeMatched) {
    const std::string huge(100 * 1024, 'a');
    auto c = as(owner, company);
    struct Case {
        std::string path;
        httplib::Params fields;
        std::string sentence;
    } cases[] = {
        {"/settings/cloud/test-email",
         {{"test_email", huge + "@example.com"}},
         "Enter a valid e-mail address for the test."},
        {"/settings/cloud/test-email",
         {{"test_email", "a@" + huge + ".com"}},
         "Enter a valid e-mail address for the test."},
        {"/settings/cloud",
         {{"cloud_url", "https://" + huge}, {"cloud_token", ""}},
         "Enter a valid https:// server address."},
        {"/settings/cloud",
         {{"cloud_url", "https://cloud.example.com"}, {"cloud_token", huge}},
         "The app token has invalid characters."},
        {"/settings/staff", {{"email", huge + "@example.com"}}, "Enter a valid staff e-mail address."},
        {"/settings", {{"gst", huge}}, "Business GSTIN must be a valid 15-character GST number, or left blank."},
        {"/settings", {{"theme", "custom"}, {"custom_color", "#" + huge}}, "Choose a valid custom theme colour."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto r = c.post_form(k.path, k.fields);
        ASSERT_TRUE(r) << "the server is gone";
        // A refused form is no error status: the server redirects and the sentence travels as a
        // flash message, so the status alone would not tell a refusal from a save.
        EXPECT_EQ(r->status, 302);
        EXPECT_TRUE(said(c, r, k.sentence)) << said_text(c, r);
        c.get("/companies");  // takes the flash
    }
    // Signed out too.
    auto anon = srv().client();
    auto r = anon.post_form("/register", {{"name", "Asha"},
                                          {"username", "asha2"},
                                          {"email", huge + "@example.com"},
                                          {"password", kPass},
                                          {"password2", kPass}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(said(anon, r, "Enter your name and a valid e-mail.")) << said_text(anon, r);
}

TEST_F(Hardening, LargeChunkedFormIsRefusedWithoutBeingKept) {
    // Signed out, to a plain form page: refused at 8 MiB, never held whole.
    Raw r(srv().port());
    ASSERT_TRUE(r.ok());
    const std::string piece(1 << 20, 'a');
    // A chunk is its size in hex, its bytes and a line end: 1 MiB is written as 100000. The same
    // chunk is sent again and again, so the test itself holds little memory.
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    const std::string chunk = size_line + piece + "\r\n";
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count where the kernel allows
    // Measured after the chunk is built, so that the test's own buffers are in the starting value
    // and not in the growth.
    long before = peak_kib();
    ASSERT_TRUE(r.send("POST /login HTTP/1.1\r\nHost: " + host() +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Sends until the server answers, the connection breaks or 64 MiB are gone. Looking for an
    // answer before each chunk is what makes an early refusal visible as a small count in sent.
    size_t sent = 0;
    while (sent < (64u << 20) && !r.answered() && r.send(chunk)) sent += piece.size();
    if (!r.answered()) r.send("0\r\n\r\n");
    bool closed = false;
    std::string answer = r.read_until_close(20s, &closed);
    EXPECT_EQ(status_of(answer), 413) << answer.substr(0, 300);
    EXPECT_TRUE(closed);
    long grown = peak_kib() - before;
    // The server shares this process, so its memory shows in this peak. 24 MiB leave room for the
    // 8 MiB limit and buffers, while a body of 64 MiB kept whole would go past it.
    EXPECT_LT(grown, 24 * 1024) << "the server kept " << grown << " KiB for a body it refused";
    EXPECT_LT(sent, 64u << 20) << "the refusal came only after the whole body";

    // An upload route streams to a temporary file: a 20 MiB body is taken
    // (the restore then refuses the file as no backup).
    auto c = as(owner, company);
    ASSERT_EQ(c.get("/settings")->status, 200);
    // 20 << 20 is 20 MiB, past the 8 MiB of a plain route. The 302 shows that the body was
    // accepted and the view ran; a 413 would mean that the limit of plain routes was applied here.
    httplib::MultipartFormDataItems items{{"backup_file", std::string(20 << 20, 'x'), "big.sqlite3", ""}};
    auto big = c.post_multipart("/restore", items);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 302) << big->body;
    // A plain route refuses a body past 8 MiB.
    auto refused = c.post_multipart("/settings/cloud/test-email",
                                    {{"backup_file", std::string(12 << 20, 'x'), "big.sqlite3", ""}});
    ASSERT_TRUE(refused) << "error " << int(refused.error());
    EXPECT_EQ(refused->status, 413);

    EXPECT_EQ(srv().client().get("/login")->status, 200);
}

TEST_F(Hardening, SlowClientsDoNotHoldUpOthers) {
    const int port = srv().port();
    const std::string h = "Host: " + host() + "\r\n";
    // Heads that never end, and bodies that hardly move.
    std::vector<Raw> heads, bodies;
    // These requests lack the blank line that ends a head, so the server has to keep waiting for
    // the rest. Adding to the vector may move the connections already open, which the move
    // constructor allows.
    for (int i = 0; i < 150; ++i) {
        heads.emplace_back(port);
        ASSERT_TRUE(heads.back().ok());
        heads.back().send("GET /login HTTP/1.1\r\n" + h);
    }
    for (int i = 0; i < 100; ++i) {
        bodies.emplace_back(port);
        ASSERT_TRUE(bodies.back().ok());
        bodies.back().send("POST /login HTTP/1.1\r\n" + h +
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\n_csrf=");
    }
    auto c = srv().client();
    // Each round feeds one more piece to all 250 slow connections, so none of them is idle, and
    // then times an ordinary page. If the slow clients held up the server, the ordinary request
    // would have to wait.
    for (int round = 0; round < 4; ++round) {
        for (auto& s : heads) s.send("X-Slow: 1\r\n");
        for (auto& s : bodies) s.send("a");
        auto start = Clock::now();
        auto page = c.get("/login");
        auto took = Clock::now() - start;
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_LT(took, 1s) << "round " << round << ": "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        std::this_thread::sleep_for(400ms);
    }
}

namespace {
class ShortDeadlines : public Hardening {
protected:
    TestServer::Options options() override {
        TestServer::Options o = Hardening::options();
        // Short limits keep the test quick. A head gets one second, and a body has to bring 1000
        // bytes a second, while the test sends one byte about every 200 ms, roughly five a second.
        o.server.header_timeout_seconds = 1;
        o.server.min_body_bytes_per_second = 1000;
        return o;
    }
};
}  // namespace

TEST_F(ShortDeadlines, SlowHeadsAndBodiesAreCutOff) {
    const int port = srv().port();
    Raw head(port), body(port), idle(port);
    ASSERT_TRUE(head.send("GET /login HTTP/1.1\r\n"));
    ASSERT_TRUE(body.send("POST /login HTTP/1.1\r\nHost: " + host() +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n_csrf="));
    auto start = Clock::now();
    std::string head_answer, body_answer;
    // Ends when both have an answer, or after six seconds so that a server without deadlines
    // cannot hang the test. A connection that has answered is not written to again, since its text
    // is no longer empty.
    while (Clock::now() - start < 6s && (head_answer.empty() || body_answer.empty())) {
        // A byte every 200 ms: each alone is quick, the whole never arrives in time.
        if (head_answer.empty()) {
            if (head.answered())
                head_answer = head.read_until_close(1s);
            else
                head.send("X");
        }
        if (body_answer.empty()) {
            if (body.answered())
                body_answer = body.read_until_close(1s);
            else
                body.send("a");
        }
        std::this_thread::sleep_for(200ms);
    }
    // Less than the loop's own limit of six seconds, so passing it means that the server cut the
    // clients off and the loop did not just run out.
    EXPECT_LT(Clock::now() - start, 4s);
    EXPECT_EQ(status_of(head_answer), 408) << head_answer;
    EXPECT_EQ(status_of(body_answer), 408) << body_answer.substr(0, 300);
    // A connection that never sends anything is closed too.
    bool closed = false;
    idle.read_until_close(3s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(srv().client().get("/login")->status, 200);
}

TEST_F(Hardening, AKeptAliveConnectionIsNeverMadeToReconnect) {
    Raw r(srv().port());
    ASSERT_TRUE(r.ok());
    const std::string request = "GET /login HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    // Lives outside the loop, because one read may bring bytes past the answer being looked at;
    // they belong to the next one.
    std::string pending;
    char buf[16384];
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        ASSERT_TRUE(r.send(request));
        // One whole answer: its head, then Content-Length bytes of body.
        size_t head_end = std::string::npos, need = 0;
        for (;;) {
            if (head_end == std::string::npos && (head_end = pending.find("\r\n\r\n")) != std::string::npos) {
                std::string head = pending.substr(0, head_end);
                ASSERT_EQ(status_of(head), 200) << head;
                EXPECT_EQ(head.find("Connection: close"), std::string::npos) << head;
                auto at = head.find("Content-Length: ");
                ASSERT_NE(at, std::string::npos) << head;
                // need is counted from the start of pending. The 4 covers the blank line, and the
                // 16 skips the header's name with its colon and space. With head_end 300 and a
                // Content-Length of 2000 it is 2304.
                need = head_end + 4 + std::stoul(head.substr(at + 16));
            }
            // Tested before waiting: when head and body came in one read, nothing more would
            // arrive and poll would sit out its ten seconds.
            if (head_end != std::string::npos && pending.size() >= need) break;
            pollfd p{r.fd(), POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, 10000), 0) << "no answer";
            ssize_t n = ::recv(r.fd(), buf, sizeof buf, 0);
            ASSERT_GT(n, 0) << "the server closed the connection";
            pending.append(buf, size_t(n));
        }
        pending.erase(0, need);
    }
}

TEST_F(Hardening, OnlyThisServersOwnHostIsAnswered) {
    const std::string port = std::to_string(srv().port());
    {
        // The server's threads use the same settings, so the list is changed under the exclusive
        // lock. The block releases it before the first request, which might otherwise wait for the
        // lock.
        std::unique_lock lk(srv().app().settings().mutex);
        srv().app().settings().ALLOWED_HOSTS.push_back("192.0.2.7:" + port);
    }
    // A name must match whole and with its port: the bare address, the next port and a longer name
    // that begins with the right value are all refused. Letter case does not matter, and the empty
    // entry sends no Host line at all.
    struct Case {
        std::string host;
        bool answered;
    } cases[] = {
        {"127.0.0.1:" + port, true},
        {"localhost:" + port, true},
        {"LocalHost:" + port, true},
        {"192.0.2.7:" + port, true},
        {"evil.example", false},
        {"evil.example:" + port, false},
        {"127.0.0.1", false},
        {"localhost", false},
        {"127.0.0.1:" + std::to_string(srv().port() + 1), false},
        {"127.0.0.1:" + port + ".evil.example", false},
        {"", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.host);
        Raw r(srv().port());
        std::string head = "GET /login HTTP/1.1\r\n";
        if (!k.host.empty()) head += "Host: " + k.host + "\r\n";
        // Asking for the close lets the read below end with the answer instead of after five
        // seconds.
        ASSERT_TRUE(r.send(head + "Connection: close\r\n\r\n"));
        std::string answer = r.read_until_close(5s);
        EXPECT_EQ(status_of(answer), k.answered ? 200 : 400) << answer.substr(0, 200);
        if (!k.answered) EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos);
    }
    // The test client (and the window) use the loopback address.
    EXPECT_EQ(as(owner, company).get("/settings")->status, 200);
}

TEST_F(Hardening, NamesAreStoredAsCleanLines) {
    auto c = as(owner, company);
    // The length of 20 keeps the NUL in the middle and takes in the one that ends the literal. The
    // byte appended after it is not valid UTF-8.
    const std::string messy = std::string("  Kaveri\0 \x01Spices\n\t", 20) + "\xff Ltd ";
    // Blank runs, including the line end and tab, become one space, control bytes go, the bad byte
    // becomes the replacement character and the ends are trimmed.
    const std::string clean = "Kaveri Spices \xef\xbf\xbd Ltd";
    const std::string tamil = "\xe0\xae\x95\xe0\xae\xbe\xe0\xae\xb5\xe0\xae\xbf\xe0\xae\xb0\xe0\xae\xbf";

    // A new company, signed in without one.
    auto n = srv().client();
    n.sign_in(owner);
    auto r = n.post_form("/companies", {{"company_name", messy}, {"owner_name", messy}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    auto made = srv().db()->query_one("SELECT * FROM companies WHERE company_name = ?", {clean});
    ASSERT_TRUE(made) << "stored as something else";
    EXPECT_EQ(made->s("owner_name"), clean);

    // The company's own forms.
    r = c.post_form("/companies/" + std::to_string(company) + "/alter",
                    {{"company_name", messy}, {"mailing_name", messy}, {"owner_name", tamil}});
    ASSERT_TRUE(r);
    auto row = company_row(company);
    EXPECT_EQ(row->s("company_name"), clean);
    EXPECT_EQ(row->s("mailing_name"), clean);
    EXPECT_EQ(row->s("owner_name"), tamil);
    r = c.post_form("/settings", {{"company_name", "Asha\x07 Exports"}, {"owner_name", messy}});
    ASSERT_TRUE(r);
    row = company_row(company);
    EXPECT_EQ(row->s("company_name"), "Asha Exports");
    EXPECT_EQ(row->s("owner_name"), clean);

    // The person's own name.
    r = c.post_form("/settings/profile", {{"name", messy}});
    ASSERT_TRUE(r);
    EXPECT_EQ(srv().db()->scalar("SELECT display_name FROM users WHERE id = ?", {owner}).as_text(), clean);
}

TEST_F(Hardening, EchoedInputIsCutAndTheSessionCookieStaysSmall) {
    auto c = as(owner, company);
    // Under the home folder, so that the move is tried and the system refuses it.
    ScopedEnv home("HOME", srv().root().c_str());
    // A folder name long past what the system takes: the failure repeats it.
    std::string typed = (srv().root() / std::string(6000, 'd') / "data").string();
    auto r = c.post_form("/settings/data-folder", {{"data_dir", typed}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    std::string cookie = r->get_header_value("Set-Cookie");
    // Browsers commonly drop a cookie above about 4096 bytes. The typed folder alone has more than
    // 6000, so an uncut echo could lose the session along with its message.
    EXPECT_LT(cookie.size(), 4096u);
    auto said_now = messages(c);
    ASSERT_EQ(said_now.size(), 1u);
    EXPECT_EQ(said_now[0].rfind("Data folder was not changed: ", 0), 0u) << said_now[0];
    EXPECT_LT(said_now[0].size(), 300u);
    EXPECT_EQ(said_now[0].substr(said_now[0].size() - 3), "\xe2\x80\xa6");
    // A refused system folder repeats the name too, cut the same way.
    r = c.post_form("/settings/data-folder", {{"data_dir", "/etc/" + std::string(6000, 'e')}});
    ASSERT_TRUE(r);
    said_now = messages(c);
    ASSERT_FALSE(said_now.empty());
    EXPECT_EQ(said_now.back().rfind("The data folder cannot be /etc/", 0), 0u) << said_now.back();
    EXPECT_LT(said_now.back().size(), 400u) << said_now.back();
    EXPECT_NE(said_now.back().find("\xe2\x80\xa6"), std::string::npos) << said_now.back();
    // The person is still signed in: the next page is theirs.
    auto page = c.get("/settings");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    // Many messages in a row never outgrow the cookie either.
    for (int i = 0; i < 20; ++i) c.post_form("/settings/data-folder", {{"data_dir", typed}});
    // Twenty messages nobody has read would pile up in the cookie. At most six are kept, and the
    // whole session stays below 4000 bytes.
    EXPECT_LT(c.cookie("session").size(), 4000u);
    EXPECT_LE(messages(c).size(), 6u);
}

TEST_F(Hardening, ALongSectionNeverMakesAnAddressTooLong) {
    auto c = as(owner, company);
    // The section goes into the redirect's address. A value of 100 KiB there would be too long to
    // request, so it is replaced by company, while a short one such as billing is kept.
    auto r = c.post_form("/settings", {{"company_name", "Asha Exports"}, {"section", std::string(100 * 1024, 's')}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/settings?section=company");
    auto page = c.get(location(r));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    r = c.post_form("/settings", {{"company_name", "Asha Exports"}, {"section", "billing"}});
    EXPECT_EQ(location(r), "/settings?section=billing");
}

TEST_F(Hardening, UploadedImagesAndTemporaryFilesAreTheOwnersAlone) {
    auto c = as(owner, company);
    ASSERT_EQ(c.get("/settings")->status, 200);
    auto r = c.post_multipart("/settings", {{"company_logo", picture(300, 200, ".png"), "logo.png", "image/png"},
                                            {"company_name", "Asha Exports", "", ""}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    std::string name = company_row(company)->s("logo_filename");
    ASSERT_FALSE(name.empty());
    fs::path logo = srv().data_dir() / "company_logos" / name;
    EXPECT_EQ(mode_of(logo), 0600u);
    // The folder needs the execute bit for its owner to enter it, hence 0700 next to the 0600 of
    // the files.
    EXPECT_EQ(mode_of(srv().data_dir() / ".uploads"), 0700u);
    EXPECT_EQ(mode_of(srv().data_dir() / "billing.db"), 0600u);
    EXPECT_EQ(mode_of(srv().config().LOG_FILE), 0600u);
}
