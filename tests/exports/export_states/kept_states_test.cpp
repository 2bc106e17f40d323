// The kept export state of every invoice stays what a fresh working-out
// gives, through export invoices made, shipped, paid, realised (and the
// realisation deleted), their papers ticked and unticked, edited,
// cancelled, restored and deleted, and the company's realisation period
// changed: after each step every kept row equals the row worked out again,
// and the dues the live cards and the dashboard read equal those of the
// tracking rows worked out afresh; the company is marked exactly while
// one of its invoices has no kept row, and a read of an unmarked company
// works nothing out again. A read inside a transaction keeps nothing; an
// older file without the kept table opens and gets it filled.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/schema/init_db_steps.h"
#include "exports/shipment/shipment.h"
#include "exports/tracking/tracking.h"
#include "tests/exports/export_fixture.h"

namespace vl {
namespace {

using nlohmann::json;
using namespace vl::test;

class KeptStates : public ExportTest {
protected:
    // The ISO date `months` months and `days` days before today.
    static std::string before_today(int months, int days) {
        const auto day = std::chrono::sys_days(exports::add_months(exports::local_today(), -months)) -
                         std::chrono::days(days);
        return exports::iso(std::chrono::year_month_day(day));
    }
    std::string page(int64_t iid) { return "/exports/" + std::to_string(iid); }
    void posted(const std::string& path, const httplib::Params& fields) {
        auto r = as(owner, company).post_form(path, fields);
        ASSERT_TRUE(r);
        ASSERT_LT(r->status, 400) << path;
    }
    void papers(int64_t iid, const std::vector<std::string>& ticks) {
        httplib::MultipartFormDataItems items;
        for (const auto& t : ticks) items.push_back({"done", t, "", ""});
        auto r = as(owner, company).post_multipart(page(iid) + "/documents", items);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 302);
    }

    std::vector<std::vector<Value>> kept_rows() {
        std::vector<std::vector<Value>> out;
        for (const auto& r : srv().db()->query("SELECT * FROM export_states WHERE company_id = ? ORDER BY invoice_id",
                                               {company}))
            out.push_back(r.values());
        return out;
    }

    // Every kept row of the company against the same row worked out again;
    // an empty text when they agree.
    std::string kept_against_fresh() {
        const auto kept = kept_rows();
        auto d = srv().db();
        {
            Transaction tx(*d);
            d->execute("DELETE FROM export_states WHERE company_id = ?", {company});
            tx.commit();
        }
        if (!exports::refresh_states(*d, company_row())) return "not refreshed";
        const auto fresh = kept_rows();
        if (kept.size() != fresh.size())
            return "rows " + std::to_string(kept.size()) + " against " + std::to_string(fresh.size());
        for (size_t i = 0; i < kept.size(); ++i)
            if (kept[i] != fresh[i]) return "row " + std::to_string(i) + " differs";
        return "";
    }

    // The due rows as the tracking rows worked out from every invoice give them.
    json walked_due() {
        std::vector<exports::TrackingRow> rows;
        for (auto& t : exports::tracking_rows(*srv().db(), company_row()))
            if (t.state == "overdue" || t.state == "soon") rows.push_back(std::move(t));
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.days < b.days; });
        json out = json::array();
        for (const auto& t : rows) out.push_back(exports::to_json(t));
        return out;
    }
    json kept_due() {
        json out = json::array();
        for (const auto& t : exports::due_tracking_rows(*srv().db(), company_row())) out.push_back(exports::to_json(t));
        return out;
    }
    // The papers box worked out from every invoice and its ticked papers.
    json walked_missing() {
        json out = json::array();
        auto ticked = exports::ticked_papers(*srv().db(), company);
        for (const auto& t : exports::tracking_rows(*srv().db(), company_row())) {
            const int done = ticked.count(t.id) ? ticked[t.id] : 0;
            if (done < 7) out.push_back({t.id, t.number, t.customer.empty() ? "-" : t.customer, done});
        }
        return out;
    }
    json kept_missing() {
        json out = json::array();
        for (const auto& m : exports::missing_docs(*srv().db(), company_row()))
            out.push_back({m.id, m.invoice, m.customer, m.done});
        return out;
    }

    bool marked() { return count("SELECT COUNT(*) FROM export_states_stale WHERE company_id = ?", {company}) != 0; }
    bool some_row_missing() {
        return count("SELECT COUNT(*) FROM invoices i WHERE i.company_id = ? AND NOT EXISTS (SELECT 1 FROM "
                     "export_states s WHERE s.invoice_id = i.id)",
                     {company}) != 0;
    }

    // The pages fill the kept rows; each must equal a fresh working-out.
    void check(const std::string& step) {
        SCOPED_TRACE(step);
        // The write marked the company if it left an invoice without its row.
        if (some_row_missing()) EXPECT_TRUE(marked());
        auto c = as(owner, company);
        auto live = c.get("/home/live", {{"Accept", "application/json"}});
        ASSERT_TRUE(live);
        ASSERT_EQ(live->status, 200) << live->body;
        ASSERT_EQ(c.get("/dashboard")->status, 200);
        EXPECT_EQ(count("SELECT COUNT(*) FROM export_states WHERE company_id = ?", {company}),
                  count("SELECT COUNT(*) FROM invoices WHERE company_id = ?", {company}));
        EXPECT_FALSE(marked());
        EXPECT_EQ(kept_due(), walked_due());
        EXPECT_EQ(kept_missing(), walked_missing());
        EXPECT_EQ(kept_against_fresh(), "");
    }
    std::string state_of(int64_t iid) {
        for (const auto& t : exports::due_tracking_rows(*srv().db(), company_row()))
            if (t.id == iid) return t.state;
        return "";
    }
};

TEST_F(KeptStates, KeptStatesFollowEveryWriterOfAnExportInvoice) {
    const int64_t buyer = customer("Harbor Imports LLC");
    const int64_t late = invoice({.no = "EXP/LATE", .date = before_today(15, 10), .customer_id = buyer});
    const int64_t soon = invoice({.no = "EXP/SOON", .date = before_today(14, 0), .amount = 800});
    const int64_t far = invoice({.no = "EXP/FAR", .date = before_today(0, 3)});
    const int64_t odd = invoice({.no = "EXP/ODD", .date = "10/01/2025"});  // no readable date: from today
    const int64_t rupees = invoice({.no = "INV/DOM", .date = before_today(15, 10), .currency = "INR", .type = "tax"});
    invoice({.no = "EXP/THEIRS", .date = before_today(16, 0), .company = other_company});
    check("made");
    EXPECT_EQ(state_of(late), "overdue");
    EXPECT_EQ(state_of(soon), "soon");
    EXPECT_EQ(state_of(far), "");
    EXPECT_EQ(count("SELECT followed FROM export_states WHERE invoice_id = ?", {rupees}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_states WHERE deadline_day IS NULL AND invoice_id = ?", {odd}), 1);

    // The shipping bill moves the deadline: shipped a month after the sale.
    posted(page(far) + "/shipping", {{"port_code", "INMAA1"},
                                     {"shipping_bill_no", "1234567"},
                                     {"shipping_bill_date", before_today(14, 5)}});
    check("shipped");
    EXPECT_EQ(state_of(far), "soon");

    // Paid in part by the customer, realised in part, then in full.
    exec("INSERT INTO customer_payments (company_id, customer_id, invoice_id, amount, payment_date, method) VALUES "
         "(?, ?, ?, 100, ?, 'bank')",
         {company, buyer, late, before_today(0, 1)});
    check("paid in part");
    posted(page(late) + "/realize", {{"realized_on", before_today(0, 1)}, {"amount_fc", "400"}, {"exchange_rate", "83.5"}});
    check("realised in part");
    EXPECT_EQ(state_of(late), "overdue");
    posted(page(late) + "/realize", {{"realized_on", before_today(0, 0)}, {"amount_fc", "500"}, {"exchange_rate", "84"}});
    check("realised in full");
    EXPECT_EQ(state_of(late), "");
    const int64_t rid = count("SELECT MAX(id) FROM export_realizations WHERE invoice_id = ?", {late});
    posted(page(late) + "/realization/" + std::to_string(rid) + "/delete", {});
    check("realisation deleted");
    EXPECT_EQ(state_of(late), "overdue");
    exec("DELETE FROM customer_payments WHERE invoice_id = ?", {late});
    check("payment deleted");

    // Papers ticked, all seven, then fewer again.
    papers(soon, {"invoice", "packing"});
    check("two papers");
    papers(soon, {"invoice", "packing", "shipping_bill", "bl", "coo", "insurance", "brc"});
    check("every paper");
    EXPECT_EQ(count("SELECT papers_done FROM export_states WHERE invoice_id = ?", {soon}), 7);
    papers(soon, {"coo"});
    check("papers unticked");

    // Edits: more goods, a renamed buyer, a new currency, another type.
    exec("UPDATE invoice_items SET taxable_value = 5000 WHERE invoice_id = ?", {soon});
    check("goods edited");
    exec("UPDATE invoices SET bill_to_name = 'Harbor Trading' WHERE id = ?", {soon});
    check("buyer renamed");
    exec("UPDATE invoices SET currency = 'EUR' WHERE id = ?", {rupees});
    check("became an export invoice");
    EXPECT_EQ(state_of(rupees), "overdue");
    exec("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, cgst_amount, "
         "sgst_amount, igst_amount) VALUES (?, 'Cones', 2, 50, 100, 0, 0, 0)",
         {late});
    check("goods row added");

    // The company's realisation period, through the settings form.
    posted("/settings/export-period", {{"realization_months", "9"}});
    check("period shortened");
    EXPECT_EQ(state_of(far), "overdue");
    posted("/settings/export-period", {{"realization_months", "15"}});
    check("period restored");

    // Cancel and restore through the invoice page, then delete.
    posted("/invoices/" + std::to_string(late) + "/status", {{"status", "cancelled"}});
    check("cancelled");
    EXPECT_EQ(state_of(late), "");
    posted("/invoices/" + std::to_string(late) + "/status", {{"status", "unpaid"}});
    check("restored");
    EXPECT_EQ(state_of(late), "overdue");
    posted("/invoices/" + std::to_string(soon) + "/delete", {});
    check("deleted");
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_states WHERE invoice_id = ?", {soon}), 0);
}

TEST_F(KeptStates, ADisabledTriggerIsFoundByTheComparison) {
    const int64_t late = invoice({.no = "EXP/LATE", .date = before_today(15, 10)});
    check("made");
    exec("DROP TRIGGER export_states_export_realizations_i");
    realization(late, 1000, 83.5);
    // The kept row still says overdue; a fresh working-out says realised.
    EXPECT_NE(kept_due(), walked_due());
    EXPECT_NE(kept_against_fresh(), "");
}

TEST_F(KeptStates, AReadWithNothingChangedWorksNothingOut) {
    const int64_t late = invoice({.no = "EXP/LATE", .date = before_today(15, 10)});
    const int64_t soon = invoice({.no = "EXP/SOON", .date = before_today(14, 0)});
    check("made");
    // A row taken away behind the mark's back stays away: the pages trust the
    // mark instead of looking at every invoice again.
    exec("DROP TRIGGER export_states_kept_d");
    exec("DELETE FROM export_states WHERE invoice_id = ?", {late});
    auto c = as(owner, company);
    ASSERT_EQ(c.get("/dashboard")->status, 200);
    ASSERT_EQ(c.get("/home/live", {{"Accept", "application/json"}})->status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_states WHERE invoice_id = ?", {late}), 0);
    // A write of another invoice marks the company again, and the next page
    // keeps every missing row.
    posted("/invoices/" + std::to_string(soon) + "/status", {{"status", "cancelled"}});
    ASSERT_EQ(c.get("/dashboard")->status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_states WHERE invoice_id = ?", {late}), 1);
    EXPECT_FALSE(marked());
}

TEST_F(KeptStates, AReadInsideATransactionKeepsNothing) {
    invoice({.no = "EXP/LATE", .date = before_today(15, 10)});
    invoice({.no = "EXP/SOON", .date = before_today(14, 0)});
    const json walked = walked_due();
    ASSERT_EQ(walked.size(), 2u);
    auto d = srv().db();
    {
        // Read on the connection that holds the transaction.
        const Row firm = company_row();
        Transaction snapshot(*d, Transaction::Deferred);
        json read = json::array();
        for (const auto& t : exports::due_tracking_rows(*d, firm)) read.push_back(exports::to_json(t));
        EXPECT_EQ(read, walked);
        EXPECT_EQ(exports::missing_docs(*d, firm).size(), 2u);
        snapshot.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_states"), 0);
    EXPECT_EQ(kept_due(), walked);
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_states WHERE company_id = ?", {company}), 2);
}

TEST_F(KeptStates, ManyInvoicesAtOnceAreWorkedOutAsOneByOne) {
    // Past the scoped reads' limit the company's invoices are read together.
    auto d = srv().db();
    {
        Transaction tx(*d);
        for (int i = 0; i < 230; ++i) {
            const bool rupee = i % 3 == 0;
            d->execute(
                "INSERT INTO invoices (company_id, invoice_no, invoice_date, currency, exchange_rate, invoice_type, "
                "status, bill_to_name, gst_details, token) VALUES (?, ?, ?, ?, '', ?, ?, ?, ?, ?)",
                {company, "EXP/" + std::to_string(i), before_today(i % 17, i % 29), rupee ? "INR" : "USD",
                 rupee ? "tax" : "export", i % 11 == 0 ? "cancelled" : "unpaid", i % 7 == 0 ? "" : "Buyer",
                 i % 5 == 0 ? "{\"export\":{\"shipping_bill_date\":\"" + before_today(i % 13, 0) + "\"}}" : "",
                 "m" + std::to_string(i)});
            const int64_t id = d->last_insert_id();
            d->execute("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, "
                       "cgst_amount, sgst_amount, igst_amount) VALUES (?, 'Yarn', 1, ?, ?, 0, 0, 0)",
                       {id, 100.0 + i, 100.0 + i});
            if (i % 4 == 0)
                d->execute("INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, "
                           "exchange_rate) VALUES (?, ?, ?, ?, 83)",
                           {company, id, before_today(0, 0), 50.0 + i});
            if (i % 6 == 0)
                d->execute("INSERT INTO export_documents (invoice_id, company_id, doc_key, done) VALUES (?, ?, "
                           "'invoice', 1)",
                           {id, company});
        }
        tx.commit();
    }
    ASSERT_TRUE(exports::refresh_states(*d, company_row()));
    const auto together = kept_rows();
    ASSERT_EQ(together.size(), 230u);
    {
        Transaction tx(*d);
        d->execute("DELETE FROM export_states");
        tx.commit();
    }
    std::vector<int64_t> ids;
    for (const auto& r : d->query("SELECT id FROM invoices WHERE company_id = ? ORDER BY id", {company}))
        ids.push_back(r.i("id"));
    // One invoice worked out at a time (the others still missing after each).
    for (int64_t id : ids)
        export_states::refresh(*d, company, [&](Db& db, const std::vector<int64_t>&) {
            return exports::work_out_states(db, company_row(), {id});
        });
    EXPECT_EQ(kept_rows(), together);
    EXPECT_EQ(kept_due(), walked_due());
    EXPECT_EQ(kept_missing(), walked_missing());
}

TEST_F(KeptStates, AnOlderFileGetsTheKeptTableFilled) {
    const int64_t late = invoice({.no = "EXP/LATE", .date = before_today(15, 10)});
    invoice({.no = "EXP/SOON", .date = before_today(14, 0)});
    check("made");
    {
        auto d = srv().db();
        Transaction tx(*d);
        for (const auto& r : d->query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                      "'export\\_states\\_%' ESCAPE '\\'"))
            d->exec_script("DROP TRIGGER " + r.s("name"));
        d->exec_script("DROP TABLE export_states");
        // Written by a program that kept no states.
        d->execute("INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate) "
                   "VALUES (?, ?, ?, 1000, 83)",
                   {company, late, before_today(0, 0)});
        tx.commit();
        init_steps::full_run(*d);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_states"), 0);
    check("opened");
    EXPECT_EQ(state_of(late), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_states WHERE company_id = ?", {company}), 2);
}

}  // namespace
}  // namespace vl
