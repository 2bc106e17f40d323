// A folder of invoice workbooks (1,000 by default: export invoices with
// boxes and with packing lists, domestic tax invoices within the state and
// to another state, each with its own number) uploaded at once through the
// whole application on loopback, reviewed and imported: the time of the
// upload with its reading and check, of the review page, and of the import
// (backup, customers, items, export invoices and sales bills in one batch),
// and the process's peak memory in each (the bench's own copy of the upload
// left out as far as it can be: the files are made before the peak is reset).
//
//   veldora-invoice-import-bench [workbooks, default 1000] [keep: leave the folder for a closer look]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "core/web/server.h"
#include "core/web/session.h"
#include "tests/exchange/workbooks/invoice_corpus.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the first three fields of /proc/loadavg, the 1, 5 and 15 minute averages, as text. Where
// that file can't be opened the strings stay empty and the result is two spaces, so the bench
// still runs.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The steady clock never goes back, so a change of the system time during a long import can't
// distort the result.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that isn't a number, and max lifts that to 1, so there is at least one
    // workbook and the rates printed at the end never have zero books.
    const int books = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const bool keep_home = argc > 2 && std::string(argv[2]) == "keep";
    auto home = bench::make_home("invoice-import-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        std::string cookie, csrf;
        {
            auto db = Db::connect(cfg.DATABASE.string());
            bench::seed_owner(*db, "Bench Traders", "Tamil Nadu");
            Transaction tx(*db);
            // Company 1 takes the GSTIN that the workbook corpus defines, in a committed
            // transaction before the server starts.
            db->execute("UPDATE companies SET gst = ? WHERE id = 1", {std::string(test::corpus::OWN_GSTIN)});
            tx.commit();
            // The cookie and the CSRF token come from the same call and belong together: the
            // upload and the import both send the pair.
            cookie = bench::signed_in_cookie(*app, *db, 1, 1, &csrf);
        }
        web::Server server(*app);
        const int port = server.start();
        httplib::Client cli("127.0.0.1", port);
        // Half an hour for an answer, because a single request carries the whole batch and a
        // shorter limit would end a large run as a failed request.
        cli.set_read_timeout(1800, 0);
        const std::string name = std::string(web::kSessionCookie) + "=";
        httplib::Headers h = {{"Cookie", name + cookie}};
        // Takes over a renewed session cookie from a response, so that the next request sends the
        // current one. It replaces both `cookie` and the headers `h`, and leaves them alone when
        // the request failed or set no such cookie.
        auto keep = [&](const httplib::Result& r) {
            if (!r) return;
            for (const auto& [k, v] : r->headers)
                if (k == "Set-Cookie" && v.rfind(name, 0) == 0) {
                    // Cuts the value out between the name and the first semicolon: with an
                    // 8-character `name` and the semicolon at position 11, three characters are
                    // taken. Without a semicolon the length becomes huge and substr stops at the
                    // end of the text.
                    cookie = v.substr(name.size(), v.find(';') - name.size());
                    h = {{"Cookie", name + cookie}};
                }
        };
        // The counter is static, so the upload and the import get different keys. Each is 64 hex
        // digits padded with zeros, and the 65th byte of the buffer holds the terminator.
        auto key = [] {
            static int n = 0;
            char buf[65];
            std::snprintf(buf, sizeof buf, "%064x", ++n);
            return std::string(buf);
        };

        std::printf("load average before: %s\n", load_average().c_str());
        httplib::MultipartFormDataItems items{{"_csrf", csrf, "", ""},
                                              {"_idempotency_key", key(), "", ""},
                                              {"action", "review", "", ""}};
        size_t bytes = 0;
        for (int i = 0; i < books; ++i) {
            const std::string number = "B-" + std::to_string(i + 1);
            std::string book;
            // The four kinds take turns, so 1,000 workbooks hold 250 of each. The packing kind
            // also varies its second argument: i = 1 gives 101 and i = 53 gives 103, never more
            // than 149.
            switch (i % 4) {
                case 0: book = test::corpus::export_boxes(number); break;
                case 1: book = test::corpus::export_with_packing(number, 100 + i % 50); break;
                case 2: book = test::corpus::domestic_cgst(number); break;
                default: book = test::corpus::domestic_igst(number); break;
            }
            // The size is added before the next line moves the text out of `book`.
            bytes += book.size();
            items.push_back({"files", std::move(book), "Invoices/" + number + ".xlsx", "application/octet-stream"});
        }
        std::printf("%d workbooks, %.1f MB\n", books, double(bytes) / 1048576.0);

        bench::reset_peak();
        auto t0 = Clock::now();
        auto up = cli.Post("/data/import/invoices", h, items);
        keep(up);
        const double upload_s = seconds_since(t0);
        const double upload_peak = bench::peak_mib();
        if (!up || up->status != 302) throw std::runtime_error("the upload was refused");
        // Frees the bench's copy of the workbooks before the peak is reset for the review page;
        // otherwise they would count in the two later peaks as well. clear alone would keep the
        // vector's own array.
        items.clear();
        items.shrink_to_fit();
        std::smatch m;
        const std::string loc = up->get_header_value("Location");
        // The match points into `loc`, which is why the header is held in a named string until the
        // token has been copied out.
        if (!std::regex_search(loc, m, std::regex("token=([0-9a-f]+)"))) throw std::runtime_error("no token: " + loc);
        const std::string token = m[1];

        bench::reset_peak();
        t0 = Clock::now();
        auto page = cli.Get("/data/import/invoices/review?token=" + token, h);
        const double review_s = seconds_since(t0);
        const double review_peak = bench::peak_mib();
        if (!page || page->status != 200) throw std::runtime_error("the review page failed");
        // The closing "<" makes the count exact: 100 ready workbooks can't pass for 10.
        const std::string ready = "id=\"count-ready\">" + std::to_string(books) + "<";
        if (page->body.find(ready) == std::string::npos) throw std::runtime_error("not every workbook is ready");

        bench::reset_peak();
        t0 = Clock::now();
        auto done = cli.Post("/data/import/invoices/review", h,
                             httplib::Params{{"_csrf", csrf}, {"_idempotency_key", key()}, {"token", token},
                                             {"action", "import"}});
        const double import_s = seconds_since(t0);
        const double import_peak = bench::peak_mib();
        if (!done || done->status != 302) throw std::runtime_error("the import failed");

        auto db = Db::connect(cfg.DATABASE.string());
        const int64_t invoices = db->query_one("SELECT COUNT(*) AS n FROM invoices")->i("n");
        const int64_t bills = db->query_one("SELECT COUNT(*) AS n FROM sales_bills")->i("n");
        // The counts cover the whole tables, so the check relies on a home that held no invoices
        // or sales bills before the import.
        if (invoices + bills != books) throw std::runtime_error("not every invoice was saved");
        std::printf("upload, read and check: %6.2f s  %7.1f workbooks/s  peak %6.1f MiB\n", upload_s,
                    books / upload_s, upload_peak);
        std::printf("review page:            %6.2f s  %7.1f KB                 peak %6.1f MiB\n", review_s,
                    double(page->body.size()) / 1024.0, review_peak);
        std::printf("import:                 %6.2f s  %7.1f invoices/s  peak %6.1f MiB  (%lld export invoices, %lld sales bills)\n",
                    import_s, books / import_s, import_peak, (long long)invoices, (long long)bills);
        std::printf("load average after: %s\n", load_average().c_str());
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "invoice import bench failed: %s\n", e.what());
        code = 1;
    }
    return bench::finish(home, code, keep_home);
}
