// The imports folder's own writes on a full disk: the review state of
// invoice workbooks, and the workbook a list saved as a web page is
// converted into, answer the full-disk page as every other save does and
// leave nothing behind; with room again the same steps go through. The disk
// is a real one that fills up: a small tmpfs in a mount namespace of its
// own, in which this test runs itself again (unshare maps this account to
// root inside the namespace).
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "exchange/reader/reader.h"
#include "tests/exchange/workbooks/invoice_corpus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

extern char** environ;

namespace vl::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideEnv = "VELDORA_STATES_SMALL_DISK";
constexpr int kCannotMount = 77;
constexpr const char* kDiskFull = "The disk is full, so nothing was saved. Free some space on the disk and try again.";

// Runs `argv` with the environment plus `extra`; its exit code, or -1.
int run_with(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (char** p = environ; *p; ++p) e.push_back(*p);
    for (const auto& s : extra) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Fills the disk of `filler` with it, then frees `room` bytes of it again.
void fill_leaving(const fs::path& filler, uintmax_t room) {
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (out.write(block.data(), std::streamsize(block.size()))) out.flush();
    }
    const uintmax_t size = fs::file_size(filler);
    fs::resize_file(filler, size > room ? size - room : 0);
}

std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().lexically_relative(dir).string());
    return out;
}

// A customer list as a web page's table whose names do not compress, so
// that the workbook it is converted into is large beside it.
std::string html_buyers() {
    std::mt19937_64 draw(7);
    std::string out = "<html><body><table><tr><th>Name</th><th>City</th></tr>\n";
    for (int i = 0; i < 80000; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "%016llx%016llx", static_cast<unsigned long long>(draw()),
                      static_cast<unsigned long long>(draw()));
        out += std::string("<tr><td>Buyer ") + name + "</td><td>Tiruppur</td></tr>\n";
    }
    return out + "</table></body></html>";
}

class StatesOnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        const int64_t uid = srv.add_user("meena");
        const int64_t cid = srv.add_company(uid, "Meena Exports");
        {
            auto d = srv.db();
            Transaction tx(*d);
            d->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = ? WHERE id = ?",
                       {std::string(corpus::OWN_GSTIN), cid});
            tx.commit();
        }
        c.sign_in(uid, cid);
    }

    // Uploads invoice workbooks for review; gives the review's token.
    std::string review_token(const httplib::MultipartFormDataItems& books) {
        auto r = c.post_multipart("/data/import/invoices", books);
        EXPECT_TRUE(r && r->status == 302) << (r ? r->body.substr(0, 2000) : "");
        std::smatch m;
        const std::string to = r ? r->get_header_value("Location") : "";
        return std::regex_search(to, m, std::regex("token=([0-9a-f]+)")) ? m[1].str() : std::string();
    }

    TestServer srv;
    TestClient c = srv.client();
};

TEST_F(StatesOnAFullDisk, AReviewStateAndAConvertedListSaySoAndLeaveNothingBehind) {
    const char* inside = std::getenv(kInsideEnv);
    if (!inside) {
        // Outside: this test again, alone, on a disk of its own.
        if (run_with({"/usr/bin/unshare", "-rm", "true"}, {}) != 0) GTEST_SKIP() << "No mount namespaces here.";
        TempDir mount;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const int code =
            run_with({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                      "mount -t tmpfs -o size=48m tmpfs \"$0\" || exit 77; exec \"$@\"", mount.path().string(), self,
                      "--gtest_filter=StatesOnAFullDisk.*"},
                     {std::string(kInsideEnv) + "=" + mount.path().string(), "TMPDIR=" + mount.path().string()});
        if (code == kCannotMount) GTEST_SKIP() << "No tmpfs can be mounted here.";
        EXPECT_EQ(code, 0) << "the test on the small disk failed (its output is above)";
        return;
    }
    // Inside: the data folder is on the small disk (TMPDIR points there).
    ASSERT_EQ(srv.root().string().rfind(inside, 0), 0u) << srv.root();
    const fs::path filler = fs::path(inside) / "filler";
    const fs::path imports = srv.data_dir() / "imports";

    // Invoice workbooks uploaded for review, then checked again with room
    // for the database's writes but not for the review's state: the state
    // is not saved and the page says why.
    httplib::MultipartFormDataItems books = {{"action", "review", "", ""}};
    for (int i = 1; i <= 40; ++i)
        books.push_back({"files", corpus::export_boxes("SE-" + std::to_string(100 + i)),
                         "sun-" + std::to_string(i) + ".xlsx", "application/octet-stream"});
    const std::string token = review_token(books);
    ASSERT_FALSE(token.empty());
    const uintmax_t state = fs::file_size(imports / (token + ".json"));
    ASSERT_GT(state, 96u << 10);
    const httplib::Params check = {{"token", token}, {"action", "check"}};
    const std::vector<std::string> waiting = files_below(imports);
    fill_leaving(filler, state / 2);
    for (const bool script : {false, true}) {
        const httplib::Params& p = check;
        const httplib::Headers asked = script ? httplib::Headers{{"Accept", "application/json"}} : httplib::Headers{};
        auto r = c.post_form("/data/import/invoices/review", p, asked);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 507) << r->body.substr(0, 2000);
        if (script)
            EXPECT_EQ(nlohmann::json::parse(r->body, nullptr, false).value("error", ""), kDiskFull) << r->body;
        else
            EXPECT_NE(r->body.find(kDiskFull), std::string::npos) << r->body.substr(0, 2000);
    }
    fs::remove(filler);
    EXPECT_EQ(files_below(imports), waiting) << "no part of the state is left";
    auto r = c.post_form("/data/import/invoices/review", check);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302) << r->body.substr(0, 2000);

    // A web page's list with room for its upload but not for the workbook it is
    // converted into: beside the upload, and, with the temporary folder on
    // the full disk too, as it is first written there.
    const std::string list = html_buyers();
    const size_t converted = filereader::ensure_xlsx("buyers.html", list).second.size();
    ASSERT_GT(converted, 1u << 20);
    const httplib::MultipartFormDataItems upload = {{"kind", "customers", "", ""},
                                                    {"file", list, "buyers.html", "text/html"}};
    const fs::path uploads = srv.data_dir() / ".uploads";
    for (const char* temporary : {"/tmp", inside}) {
        SCOPED_TRACE(temporary);
        ::setenv("TMPDIR", temporary, 1);
        const std::vector<std::string> before = files_below(imports);
        fill_leaving(filler, list.size() + converted / 2);
        r = c.post_multipart("/data/import/excel", upload);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 507) << r->body.substr(0, 2000);
        EXPECT_NE(r->body.find(kDiskFull), std::string::npos) << r->body.substr(0, 2000);
        fs::remove(filler);
        EXPECT_EQ(files_below(imports), before) << "neither the upload nor a part of its workbook is left";
        EXPECT_EQ(files_below(uploads), std::vector<std::string>{});
    }
    ::setenv("TMPDIR", inside, 1);
    r = c.post_multipart("/data/import/excel", upload);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_NE(r->get_header_value("Location").find("/data/import/columns"), std::string::npos);
}

}  // namespace
}  // namespace vl::test
