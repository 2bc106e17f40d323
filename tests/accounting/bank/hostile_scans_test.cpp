// Scans made to exhaust the reader, brought through the real program's
// statement upload while the program may use only a little more memory than
// it holds after starting: PDFs of a few hundred bytes naming one page of
// 14,400 or 7,200 points, a one-colour PNG of 30,000 x 30,000 pixels (about
// 100 KB), and a JPEG of the same size. Each ends in its sentence and the
// program goes on answering.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <vips/vips8>

#include "accounting/chart/chart.h"
#include "core/db/db.h"
#include "exchange/pdf_text/pdf_text.h"
#include "tests/support/flash_messages.h"
#include "tests/support/program.h"
#include "tests/support/program_owner.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;

// One page of `side` x `side` points and nothing on it.
std::string empty_page_pdf(int side) {
    const std::string s = std::to_string(side);
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 " +
           s + " " + s + "]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

// A white picture of `side` x `side` pixels; a PNG of one bit per pixel.
std::string white_picture(int side, const char* format) {
    if (VIPS_INIT("hostile-scans")) throw std::runtime_error("libvips could not start");
    vips::VImage white = vips::VImage::black(side, side).linear(1.0, 255.0).cast(VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t size = 0;
    if (std::string_view(format) == ".png")
        white.write_to_buffer(".png", &buf, &size, vips::VImage::option()->set("bitdepth", 1)->set("compression", 9));
    else
        white.write_to_buffer(format, &buf, &size);
    std::string out(static_cast<const char*>(buf), size);
    g_free(buf);
    return out;
}

// The program's data memory now (VmData of /proc/<pid>/status), in bytes.
uint64_t data_memory(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

TEST(HostileScans, EachEndsInItsSentenceWithinAMemoryCap) {
    TempDir run;
    const std::string secret = "a-hostile-scans-test-key-of-enough-length-0123456789";
    ProgramRun p(run.path(), program_environment(run.path(), secret));
    ASSERT_TRUE(p.started());
    const int port = p.await_port();
    ASSERT_NE(port, 0) << p.out() << p.err();

    const fs::path database = run / "data" / "billing.db";
    const ProgramOwner owner = add_program_owner(database, "Meena", "Meena Exports");
    int64_t bank = 0;
    {
        auto db = Db::connect(database.string());
        Transaction tx(*db);
        accounting::ensure_defaults(*db, owner.company_id);
        const int64_t group =
            db->scalar("SELECT id FROM acc_groups WHERE company_id = ? AND code = 'bank'", {owner.company_id}).as_int();
        bank = accounting::save_ledger(*db, owner.company_id, "HDFC Current A/c", group, 0);
        tx.commit();
    }
    TestClient c = program_owner_client(port, secret, database, owner);
    ASSERT_EQ(c.get("/bank/statement-import")->status, 200);

    // Each of these made whole needs gigabytes; the program gets 512 MiB more
    // than it holds now (its text recognition child inherits the cap).
    const uint64_t cap = data_memory(p.pid()) + (512ull << 20);
    const rlimit limit{cap, cap};
    if (!kSanitized) ASSERT_EQ(::prlimit(p.pid(), RLIMIT_DATA, &limit, nullptr), 0);

    const std::string nothing_read =
        filereader::ocr_available()
            ? "No text could be recognised in this file. Please use a clearer, straight photo or scan (300 dpi), or "
              "download the statement as Excel or CSV."
            : "Reading scanned files needs the text recognition program tesseract, which is not installed here. "
              "Please download the statement as Excel, CSV or a normal (text) PDF from your bank's website.";
    struct Case {
        std::string name, bytes, sentence;
    };
    const std::vector<Case> cases = {
        {"page.pdf", empty_page_pdf(14400), nothing_read},
        {"smaller-page.pdf", empty_page_pdf(7200), nothing_read},
        {"huge.png", white_picture(30000, ".png"),
         "This picture is too large to read: it has more than 40 million pixels. Please use a smaller photo, or scan "
         "the statement at 300 dpi."},
        {"huge.jpg", white_picture(30000, ".jpg"), nothing_read},
    };
    ASSERT_LT(cases[0].bytes.size(), 500u);
    ASSERT_LT(cases[2].bytes.size(), 200'000u);
    // A refused upload answers at once; a page that is read waits for the
    // text recognition program, which a busy computer makes slow.
    c.raw().set_read_timeout(sanitizer_wait(std::chrono::seconds(280)));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = c.post_multipart(
            "/bank/statement-import/upload",
            {{"ledger_id", std::to_string(bank), "", ""}, {"file", k.bytes, k.name, "application/octet-stream"}});
        ASSERT_TRUE(r) << "no answer: " << p.err();
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(r->get_header_value("Location"), "/bank/statement-import");
        const std::vector<std::string> said = flash_messages(c);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], k.sentence);
        // The program goes on answering (the page takes the flash).
        auto next = c.get("/bank/statement-import");
        ASSERT_TRUE(next) << "no answer after the upload: " << p.err();
        EXPECT_EQ(next->status, 200);
    }
    auto db = Db::connect(database.string());
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM bimp_batches").as_int(), 0);
}

}  // namespace
}  // namespace vl::test
