// A large Tally report saved as CSV, checked and imported by the real
// program while its address space is capped at what it held once started,
// plus 200 MiB, plus the file's own size: the check and the import both end
// with every voucher counted, and the program answers the next request.
// The peak resident memory of each step is printed beside it.
//
// VELDORA_DAY_BOOK_MB sets the file's size (20 when unset), to measure
// larger ones by hand.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "core/db/db.h"
#include "tests/exchange/peak_memory.h"
#include "tests/exchange/tally/day_book_csv.h"
#include "tests/support/program.h"
#include "tests/support/program_session.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kHeadroom = 200 * kMiB;

size_t file_size_wanted() {
    const char* mb = std::getenv("VELDORA_DAY_BOOK_MB");
    const long n = mb ? std::atol(mb) : 0;
    return size_t(n > 0 ? n : 20) * kMiB;
}

class LargeReportUpload : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string secret = "a-large-report-test-key-of-enough-length-0123456789";
        auto env = program_environment(run_.path(), secret);
        // Two allocator arenas keep the address space the threads reserve the same from run to run.
        env.push_back("MALLOC_ARENA_MAX=2");
        program_ = std::make_unique<ProgramRun>(run_.path(), env);
        const int port = program_->await_port();
        ASSERT_NE(port, 0) << program_->out() << program_->err();
        session_ = open_company(port, secret, run_.path() / "data" / "billing.db");
    }

    // Follows a job the upload or the confirm started to its end: the
    // message it ended with and where it sends the person.
    std::pair<std::string, std::string> job_end(const httplib::Result& started) {
        if (!started) return {"(no answer)", ""};
        const json j = json::parse(started->body, nullptr, false);
        if (!j.is_object()) return {"(answered " + std::to_string(started->status) + ")", ""};
        if (j.contains("error")) return {j["error"].get<std::string>(), ""};
        const std::string to = j.value("redirect", std::string()), jobs = "/data/import/progress/";
        if (to.find(jobs) == std::string::npos) return {"(went to " + to + ")", ""};
        const std::string job = to.substr(to.find(jobs) + jobs.size());
        TestClient& c = *session_.client;
        for (int i = 0; i < 6000; ++i) {
            auto s = c.get("/data/import/job/" + job);
            if (!s) return {"(no answer from the job)", ""};
            const json status = json::parse(s->body, nullptr, false);
            if (!status.is_object()) return {"(the job answered " + std::to_string(s->status) + ")", ""};
            if (status.value("status", "") != "running") {
                auto done = c.get("/data/import/job/" + job + "/done");
                const std::string where = done ? done->get_header_value("Location") : "";
                return {status.value("status", "") + ": " + status.value("message", std::string()), where};
            }
            std::this_thread::sleep_for(100ms);
        }
        return {"(the job did not end)", ""};
    }

    void print_peak(const char* step, size_t size) {
        std::printf("%-8s %6.1f MiB CSV: peak resident %6.1f MiB\n", step, double(size) / double(kMiB),
                    double(status_kib(program_->pid(), "VmHWM")) / 1024.0);
    }

    TempDir run_;
    std::unique_ptr<ProgramRun> program_;
    ProgramSession session_;
};

TEST_F(LargeReportUpload, ADayBookCsvIsCheckedAndImportedWithin200MiBOfItsSize) {
    const size_t size = file_size_wanted();
    DayBookCounts made;
    const std::string csv = day_book_csv(size, &made);
    TestClient& c = *session_.client;
    ASSERT_EQ(c.get("/data")->status, 200);

    const pid_t pid = program_->pid();
    std::printf("started           resident %6.1f MiB, address space %6.1f MiB\n",
                double(status_kib(pid, "VmRSS")) / 1024.0, double(status_kib(pid, "VmSize")) / 1024.0);
    const uint64_t cap = uint64_t(status_kib(pid, "VmSize")) * 1024 + kHeadroom + csv.size();
    const rlimit limit{cap, cap};
    if (!kSanitized) ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);

    reset_peak(pid);
    const auto [checked, preview] = job_end(c.post_multipart(
        "/data/import/tally", {{"file", csv, "DayBook.csv", "text/csv"}}, {{"X-Requested-With", "fetch"}}));
    print_peak("check", csv.size());
    const int64_t expected = made.vouchers + made.one_sided;
    const std::string plain = std::regex_replace(checked, std::regex("(\\d),(\\d)"), "$1$2");  // the count in digits
    EXPECT_EQ(plain,
              "done: Checked " + std::to_string(expected) + " record(s). Look at the preview, then click Import.")
        << program_->err();
    std::smatch token;
    ASSERT_TRUE(std::regex_search(preview, token, std::regex("[?&]token=([0-9a-f]{32})"))) << preview;
    auto page = c.get(preview);
    ASSERT_TRUE(page && page->status == 200);
    EXPECT_NE(page->body.find("<td class=\"num\">" + std::to_string(expected) + "</td>"), std::string::npos)
        << "the vouchers to create";

    reset_peak(pid);
    const auto [imported, ignored] =
        job_end(c.post_form("/data/import/confirm", {{"token", token[1].str()}}, {{"X-Requested-With", "fetch"}}));
    print_peak("import", csv.size());
    EXPECT_EQ(imported.rfind("done: Imported: ", 0), 0u) << imported << "\n" << program_->err();

    auto db = Db::connect((run_.path() / "data" / "billing.db").string());
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_vouchers WHERE company_id = ?", {session_.company_id}).as_int(),
              expected);
    auto next = c.get("/data");
    EXPECT_TRUE(next && next->status == 200) << "the program stopped answering\n" << program_->err();
}

}  // namespace
}  // namespace vl::test
