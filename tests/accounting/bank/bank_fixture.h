// The real application on 127.0.0.1 with one company, its standard books, a
// bank account ledger and a signed-in owner; writers of the documents a
// statement's lines are booked against; and the statement import driven
// through its real routes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "accounting/chart/chart.h"
#include "accounting/posting/sync.h"
#include "accounting/reports/reports.h"
#include "tests/accounting/bank/statement_files.h"
#include "tests/accounting/screens/screens_fixture.h"

namespace vl::test {

class BankTest : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        bank = add_ledger("HDFC Current A/c", "bank");
        client = std::make_unique<TestClient>(owner_client());
    }

    // ---- documents

    int64_t customer(const std::string& name) {
        return put("INSERT INTO customers (company_id, name) VALUES (?, ?)", {company, name});
    }
    int64_t supplier(const std::string& name) {
        return put("INSERT INTO suppliers (company_id, name) VALUES (?, ?)", {company, name});
    }
    // An invoice of one goods row worth `total` (no tax).
    int64_t invoice(const std::string& no, const std::string& date, Value customer_id, const std::string& bill_to,
                    double total, const std::string& currency = "INR", Value rate = {},
                    const std::string& type = "domestic") {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, customer_id, bill_to_name, currency, "
            "exchange_rate, status, invoice_type, token) VALUES (?, ?, ?, ?, ?, ?, ?, 'unpaid', ?, "
            "lower(hex(randomblob(16))))",
            {company, no, date, customer_id, bill_to, currency, rate, type});
        int64_t id = d->last_insert_id();
        d->execute(
            "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value) "
            "VALUES (?, 'goods', 1, ?, ?)",
            {id, total, total});
        tx.commit();
        return id;
    }
    // A sales bill of one item worth `total` (no tax).
    int64_t sales_bill(int64_t customer_id, const std::string& no, const std::string& date, double total) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, items_subtotal, "
            "grand_total) VALUES (?, ?, ?, ?, 'INR', 'unpaid', ?, ?)",
            {company, customer_id, no, date, total, total});
        int64_t id = d->last_insert_id();
        d->execute(
            "INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable) VALUES (?, 'goods', 1, ?, ?)",
            {id, total, total});
        tx.commit();
        return id;
    }
    int64_t purchase(int64_t supplier_id, const std::string& no, const std::string& date, double total) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date) VALUES (?, ?, ?, ?)",
                   {company, supplier_id, no, date});
        int64_t id = d->last_insert_id();
        d->execute("INSERT INTO purchase_entry_items (purchase_id, quantity, rate, taxable) VALUES (?, 1, ?, ?)",
                   {id, total, total});
        tx.commit();
        return id;
    }
    int64_t put(const std::string& sql, const Params& params) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(sql, params);
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }
    void sync_books() {
        auto d = srv().db();
        accounting::sync(*d, company, true, srv().data_dir());
    }
    int64_t party_ledger_of_customer(int64_t customer_id) {
        sync_books();
        return count("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?",
                     {company, "party:c:" + std::to_string(customer_id)});
    }

    // ---- the import through its routes

    // Uploads a statement to the import; answers the batch made, or 0.
    int64_t upload(const std::string& filename, const std::string& bytes, int64_t ledger = 0) {
        keep(client->post_multipart("/bank/statement-import/upload",
                                    {{"ledger_id", std::to_string(ledger ? ledger : bank), "", ""},
                                     {"file", bytes, filename, "application/octet-stream"}}));
        return batch_of(last);
    }
    static int64_t batch_of(const std::string& where) {
        const std::string prefix = "/bank/statement-import/";
        if (where.rfind(prefix, 0) != 0) return 0;
        std::string rest = where.substr(prefix.size());
        if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return 0;
        return std::stoll(rest);
    }
    // The flashes the last answers left, in order.
    std::vector<std::string> said() { return messages(*client); }
    // Shows a page, which takes the waiting flashes.
    void clear_flashes() { client->get("/bank/statement-import"); }
    // The waiting flashes, taken.
    std::vector<std::string> taken() {
        auto out = said();
        clear_flashes();
        return out;
    }
    static std::string joined(const std::vector<std::string>& v) {
        std::string out;
        for (const auto& s : v) out += "[" + s + "]";
        return out;
    }
    std::vector<Row> lines(int64_t batch) {
        return srv().db()->query("SELECT * FROM bimp_lines WHERE batch_id = ? ORDER BY line_no", {batch});
    }
    std::string batch_status(int64_t batch) {
        return srv().db()->scalar("SELECT status FROM bimp_batches WHERE id = ?", {batch}).as_text();
    }
    // The review form as the page would send it: every editable line's
    // current choice, with `changes` (field -> value) laid over it.
    void send_review(int64_t batch, const std::string& what,
                                const std::map<std::string, std::string>& changes = {}) {
        keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/" + what,
                               review_form(batch, changes)));
    }
    httplib::Params review_form(int64_t batch, const std::map<std::string, std::string>& changes = {}) {
        httplib::Params form;
        std::map<std::string, std::string> fields;
        for (const auto& l : lines(batch)) {
            if (l.s("status") != "pending") continue;
            const std::string id = l.s("id");
            fields["a_" + id] = l.s("action");
            std::string sel = l.s("target");
            if (l.s("action") == "ledger" && sel.empty() && !l["ledger_id"].is_null()) sel = l.s("ledger_id");
            fields["t_" + id] = sel;
            fields["fc_" + id] = l["fc_amount"].is_null() ? "" : l.s("fc_amount");
            if (l.i("include_it")) fields["i_" + id] = "1";
        }
        for (const auto& [k, v] : changes) {
            if (v == "\x7f")
                fields.erase(k);
            else
                fields[k] = v;
        }
        for (const auto& [k, v] : fields) form.emplace(k, v);
        return form;
    }
    // A field value meaning "leave the field out of the form".
    static constexpr const char* kAbsent = "\x7f";

    // The trial balance as (ledger id -> closing balance in paise), books rebuilt first.
    std::map<int64_t, int64_t> trial_balance() {
        sync_books();
        std::map<int64_t, int64_t> out;
        for (const auto& r : srv().db()->query(
                 "SELECT e.ledger_id, TOTAL(CAST(ROUND(e.amount * 100) AS INTEGER)) AS p FROM acc_entries e "
                 "JOIN acc_vouchers v ON v.id = e.voucher_id WHERE v.company_id = ? GROUP BY e.ledger_id "
                 "HAVING p <> 0",
                 {company}))
            out[r.i("ledger_id")] = r.i("p");
        return out;
    }

    // The address the last answer sent the browser to, and its status.
    void keep(const httplib::Result& r) {
        last = location(r);
        last_status = r ? r->status : 0;
    }

    int64_t bank = 0;
    std::unique_ptr<TestClient> client;
    std::string last;
    int last_status = 0;
};

}  // namespace vl::test
