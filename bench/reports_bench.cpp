// Time of the accounting reports on a large book: about 100,000 voucher
// lines over two financial years (sales, purchases, receipts, payments and
// journals among 1,200 party ledgers, cash and bank), then the trial
// balance, the profit and loss account, the balance sheet, the ledger
// report of the busiest ledger and of a party, the day book of a month, and
// the PDF and workbook of the trial balance and of a month's cash ledger.
//
//   veldora-reports-bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accounting/books/books.h"
#include "accounting/reports/export/acc_export.h"
#include "records/company/company_store.h"
#include "accounting/reports/reports.h"
#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"

using namespace vl;
using namespace vl::accounting;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kVouchers = 40000;  // 2 or 3 lines each: about 100,000 lines
constexpr int kParties = 1200;

// The median of `runs` timings, in milliseconds.
double median_ms(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto s = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto dir = std::filesystem::temp_directory_path() / ("veldora-reports-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "billing.db").string();
    init_db(path);
    auto db = Db::connect(path);
    bench::seed_company(*db);
    bench::seed_book(*db, kVouchers, kParties);
    std::printf("book: %lld vouchers, %lld lines, %lld ledgers\n",
                (long long)db->scalar("SELECT COUNT(*) FROM acc_vouchers").as_int(),
                (long long)db->scalar("SELECT COUNT(*) FROM acc_entries").as_int(),
                (long long)db->scalar("SELECT COUNT(*) FROM acc_ledgers").as_int());
    const Row company = *db->query_one("SELECT * FROM companies WHERE id = 1");
    const records::Company printed = company::from_row(company);
    const int64_t cash = db->scalar("SELECT id FROM acc_ledgers WHERE code = 'cash'").as_int();
    const int64_t party = db->scalar("SELECT MIN(id) FROM acc_ledgers WHERE code LIKE 'debtor:%'").as_int();
    size_t rows = 0;
    auto report = [&](const char* what, const std::function<Report(Books&)>& build) {
        const double ms = median_ms(runs, [&] {
            Books b(*db, company);  // as a report page does: a fresh read model each time
            rows = build(b).rows.size();
        });
        std::printf("%-44s %9.1f ms  (%zu rows)\n", what, ms, rows);
    };
    report("trial balance, year 2025-26", [](Books& b) { return trial_balance(b, "2025-04-01", "2026-03-31"); });
    report("profit and loss, year 2025-26", [](Books& b) { return profit_loss(b, "2025-04-01", "2026-03-31"); });
    report("balance sheet at 31-03-2026", [](Books& b) { return balance_sheet(b, "2026-03-31"); });
    report("ledger report of Cash, 2 years", [&](Books& b) { return ledger_report(b, cash, "2024-04-01", "2026-03-31"); });
    report("ledger report of a party, 2 years",
           [&](Books& b) { return ledger_report(b, party, "2024-04-01", "2026-03-31"); });
    report("ledger report of Cash, one month", [&](Books& b) { return ledger_report(b, cash, "2025-06-01", "2025-06-30"); });
    report("day book, one month", [](Books& b) { return day_book(b, "2025-06-01", "2025-06-30"); });
    report("receivables at 31-03-2026", [](Books& b) { return outstanding(b, "2026-03-31", "receivables"); });

    Books b(*db, company);
    const Report tb = trial_balance(b, "2025-04-01", "2026-03-31");
    const Report month = ledger_report(b, cash, "2025-06-01", "2025-06-30");
    const Report year = ledger_report(b, cash, "2025-04-01", "2026-03-31");
    size_t bytes = 0;
    auto file = [&](const char* what, const std::function<std::string()>& make) {
        const double ms = median_ms(runs, [&] { bytes = make().size(); });
        std::printf("%-44s %9.1f ms  (%zu bytes)\n", what, ms, bytes);
    };
    file("trial balance PDF", [&] { return acc_export::to_pdf(tb, printed); });
    file("trial balance workbook", [&] { return acc_export::to_xlsx(tb, printed); });
    file("Cash ledger PDF, one month", [&] { return acc_export::to_pdf(month, printed); });
    file("Cash ledger workbook, one month", [&] { return acc_export::to_xlsx(month, printed); });
    std::printf("(Cash ledger of a year: %zu rows)\n", year.rows.size());
    file("Cash ledger PDF, one year", [&] { return acc_export::to_pdf(year, printed); });
    file("Cash ledger workbook, one year", [&] { return acc_export::to_xlsx(year, printed); });
    db.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
