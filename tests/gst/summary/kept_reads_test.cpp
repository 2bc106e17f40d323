// The GST summary reads of the bills only what its kept months declare
// (core/schema/kept_reads.h), the columns the kept figures come from and the
// ones it only passes along to the page, so the triggers built from the same
// declaration drop a month whenever what it kept may change. Every statement
// the month's working-out and its page prepare is watched by the engine's
// authoriser, which names each column read.
#include "core/schema/kept_reads.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/schema/init_db.h"
#include "gst/summary/gst_summary.h"
#include "tests/gst/summary/summary_fixture.h"
#include "tests/support/temp_dir.h"

namespace vl::gst {
namespace {

using Reads = std::set<std::pair<std::string, std::string>>;

int note_read(void* reads, int action, const char* table, const char* column, const char*, const char*) {
    if (action == SQLITE_READ && table && column) static_cast<Reads*>(reads)->insert({table, column});
    return SQLITE_OK;
}

class KeptGstReads : public ::testing::Test {
protected:
    void SetUp() override {
        const auto file = dir.path() / "billing.db";
        init_db(file, {}, fresh_layout_image());
        db = Db::connect(file.string());
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, email, password_hash) VALUES ('Owner', 'owner@example.com', 'x')");
        const int64_t user = db->last_insert_id();
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Acme Exports')", {user});
        company = db->last_insert_id();
        tx.commit();
        test::SummaryBills bills{*db, company};
        const int64_t meena = bills.customer("Meena Stores", "33AAAAA0000A1Z5");
        const int64_t yarn = bills.supplier("Kumar Yarns", "33AAFCK2222N1Z1");
        bills.invoice("EXP/1", "2026-11-03", "export", "USD", 83.25, 1000, 0, 0, 0);
        bills.invoice("TN/1", "2026-11-06", "domestic", "INR", 1.0, 1000, 0, 0, 180, "unpaid", "Meena Stores",
                      "33AAAAA0000A1Z5");
        bills.sales_bill("SB/1", "2026-11-08", meena, 500, 45, 45, 0);
        bills.legacy_sales_bill("SB/2", "2026-11-09", meena, 2, 100, 10, R"([{"name":"IGST","rate":18}])");
        bills.purchase_entry("KY/77", "PUR/1", "2026-11-10", yarn, 2000, 180, 180, 0);
        bills.purchase_bill("PB/1", "2026-11-12", yarn, "Kumar Yarns", "", 1, 300, 0, R"([{"name":"IGST","rate":5}])");
        // A bill of each kind in parts of a paisa: the month is then added up
        // from its rows, which the bills in whole paise never read.
        bills.invoice("TN/2", "2026-11-07", "domestic", "INR", 1.0, 100.125, 0, 0, 18.0225);
        bills.sales_bill("SB/3", "2026-11-11", meena, 50.005, 4.5005, 4.5005, 0);
        bills.purchase_entry("KY/78", "PUR/2", "2026-11-14", yarn, 20.015, 1.8015, 1.8015, 0);
        bills.purchase_bill("PB/2", "2026-11-13", std::nullopt, "Ravi Traders", "33CCCCC2222C1Z5", 1, 100, 0, "[]",
                            "EUR");
    }

    void forget() {
        Transaction tx(*db);
        db->execute("DELETE FROM gst_month_sums");
        tx.commit();
    }

    // What the month's working-out and its page read, from its bills and
    // from the month kept.
    Reads reads_of_month() {
        Reads reads;
        auto page = [&] {
            monthly_page(*db, company, "2026-11", [](size_t sales, size_t purchases) {
                return std::pair{ListStretch{0, sales}, ListStretch{0, purchases}};
            });
        };
        sqlite3_set_authorizer(db->handle(), note_read, &reads);
        forget();
        monthly(*db, company, "2026-11");
        page();
        forget();
        page();
        sqlite3_set_authorizer(db->handle(), nullptr, nullptr);
        return reads;
    }

    test::TempDir dir;
    std::unique_ptr<Db> db;
    int64_t company = 0;
};

TEST_F(KeptGstReads, TheSummaryReadsOfEachTableOnlyWhatItsMonthsDeclare) {
    std::map<std::string, kept::Source> declared{{"customers", kept::gst::kCustomers},
                                                 {"suppliers", kept::gst::kSuppliers}};
    for (const kept::MonthBills& k : kept::gst::kBills) {
        declared.emplace(k.bills.table, k.bills);
        if (!k.rows.table.empty()) declared.emplace(k.rows.table, k.rows);
    }
    // The engine's authoriser does not see every read of a table's rowid
    // key (an ORDER BY on the INTEGER PRIMARY KEY goes by unnamed, and it may
    // call the key ROWID): ROWID is read as the key, and a declared key
    // counts as read.
    std::map<std::string, std::string> key;
    for (const auto& [table, s] : declared)
        for (const auto& c : db->query(
                 "SELECT name FROM pragma_table_info(?) WHERE pk = 1 AND upper(type) = 'INTEGER'", {table}))
            key[table] = c.s("name");
    const Reads reads = reads_of_month();
    Reads read_of_declared;
    for (const auto& [table, key_column] : key) read_of_declared.insert({table, key_column});
    for (const auto& [table, read_column] : reads) {
        auto d = declared.find(table);
        if (d == declared.end()) continue;
        const std::string column = read_column == "ROWID" && key.count(table) ? key[table] : read_column;
        read_of_declared.insert({table, column});
        EXPECT_TRUE(kept::keeps(d->second, column) || kept::lists(d->second.passing, column))
            << table << "." << column << " is read but not declared";
    }
    // Each declared column is read: a declaration that outgrew its reader
    // would drop months for nothing.
    for (const auto& [table, s] : declared) {
        kept::each_column(s.kept, [&](std::string_view column) {
            EXPECT_TRUE(read_of_declared.count({table, std::string(column)}))
                << table << "." << column << " is not read";
        });
        kept::each_column(s.passing, [&](std::string_view column) {
            EXPECT_TRUE(read_of_declared.count({table, std::string(column)}))
                << table << "." << column << " is not read";
        });
    }
}

}  // namespace
}  // namespace vl::gst
