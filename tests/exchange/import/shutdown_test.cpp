// The real program stopped by a signal while a background import runs: it
// stops cleanly (exit code 0) and keeps nothing the import had saved.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/exchange/program_company.h"
#include "tests/support/sanitized.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the whole program against a temporary database and checks that a stopping signal in the
// middle of an import leaves no customers behind. The test uploads a large list, names its
// columns, waits for the background check, confirms, and then polls the database through its own
// connection until saved rows appear. Only then does it send the signal, so the zero counted at
// the end means that rows already committed were taken out again.
int64_t customers(Db& db, int64_t cid) {
    return db.query_one("SELECT COUNT(*) AS n FROM customers WHERE company_id = ?", {cid})->i("n");
}

TEST(ImportShutdown, TheProgramStoppedDuringABackgroundImportKeepsNothing) {
    ProgramCompany program;
    ASSERT_NO_FATAL_FAILURE(program.start("Meena Exports"));
    ProgramRun& p = *program.program;
    Db* db = program.db.get();
    const TempDir& run = program.run;
    const int64_t cid = program.cid;
    TestClient& c = *program.client;

    // A list larger than the within-request size: checked and imported by jobs.
    std::string csv = "Name,City,Phone\n";
    // Rows are 35 to 40 bytes long, so the list comes to nearly 6 MB, well past the 2 MiB asserted
    // below. Number and phone differ on every row (9000100000 up to 9000249999), so no two rows
    // are duplicates.
    for (int i = 0; i < 150000; ++i) csv += "Buyer number " + std::to_string(i) + ",Tiruppur,9000" + std::to_string(100000 + i) + "\n";
    ASSERT_GT(csv.size(), 2u << 20);
    auto r = c.post_multipart("/data/import/excel",
                              {{"kind", "customers", "", ""}, {"file", csv, "buyers.csv", "text/csv"}});
    ASSERT_EQ(r->status, 302) << r->body;
    std::smatch t;
    const std::string loc = r->get_header_value("Location");
    ASSERT_TRUE(std::regex_search(loc, t, std::regex("token=([0-9a-f]+)"))) << loc;
    const std::string token = t[1];
    r = c.post_form("/data/import/excel/columns", {{"token", token}, {"col_name", "0"}, {"col_city", "1"}, {"col_phone", "2"}});
    ASSERT_EQ(r->status, 302);
    std::string job = r->get_header_value("Location");
    ASSERT_NE(job.find("/data/import/progress/"), std::string::npos) << job;
    const std::string check_id = job.substr(job.rfind('/') + 1);
    // Waits up to about a minute (1200 pauses of 50 ms) for the check to leave "running", since
    // confirming comes after it.
    for (int i = 0; i < 1200; ++i) {
        auto s = c.get("/data/import/job/" + check_id);
        if (nlohmann::json::parse(s->body)["status"] != "running") break;
        std::this_thread::sleep_for(50ms);
    }
    r = c.post_form("/data/import/confirm", {{"token", token}});
    ASSERT_EQ(r->status, 302);
    ASSERT_NE(r->get_header_value("Location").find("/data/import/progress/"), std::string::npos);

    // Once the first slices are committed, the program is told to stop.
    for (int i = 0; i < 1200 && customers(*db, cid) == 0; ++i) std::this_thread::sleep_for(10ms);
    // The count must lie strictly between none and all: zero would leave nothing to undo, and
    // 150000 would mean the import had finished before the signal.
    const int64_t saved = customers(*db, cid);
    ASSERT_GT(saved, 0);
    ASSERT_LT(saved, 150000) << "the import was still running";
    p.signal(SIGTERM);
    // Waiting for the exit comes before counting again, because the program may still be removing
    // rows until then.
    EXPECT_EQ(p.wait(sanitizer_wait(60s)), 0) << p.err();

    EXPECT_EQ(customers(*db, cid), 0);
    // The newest batch stays on record although its rows are gone, and its summary says why.
    auto batch = db->query_one("SELECT summary, undone_at FROM import_batches WHERE company_id = ? ORDER BY id DESC", {cid});
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->s("summary"), "stopped: nothing kept");
    const std::string log = file_text(run / "local" / "VELDORA" / "Logs" / "app.log");
    EXPECT_NE(log.find("VELDORA stopped"), std::string::npos) << log;
}

}  // namespace
}  // namespace vl::test
