// A company with an owner, an accountant and a staff member, a second
// company of another owner, and helpers that put export invoices, payments
// and realisations into the real tables the way the documents' own forms
// leave them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/company/company_test_support.h"

namespace vl::test {

// Builds the ground the export tests stand on: a fresh test first gets its users and two companies
// from SetUp, then fills the tables through the helpers. An InvoiceSpec describes one invoice,
// with defaults for a plain unpaid dollar sale, so a test names just the fields it cares about.
// The id that the invoice helper returns is what payments and realisations are hung on. An id of 0
// for a company stands for the fixture's own.
struct InvoiceSpec {
    std::string no = "EXP/1/25-26";
    std::string date = "2026-01-10";
    std::string currency = "USD";
    std::optional<double> rate;  // none: stored empty
    std::string type = "export";
    double amount = 1000;        // one goods row of this taxable value
    std::string status = "unpaid";
    std::string customer = "Harbor Imports LLC";
    std::optional<int64_t> customer_id;
    std::string terms;
    std::string sb_no, sb_date, port;
    int64_t company = 0;  // 0: the fixture's company
};

class ExportTest : public CompanyTest {
protected:
    // The base SetUp goes first, and users come before companies because each company is made with
    // its owner's id.
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        accountant = user("acct1");
        staff = user("staff1");
        other_owner = user("owner2");
        company = srv().add_company(owner, "Asha Exports");
        other_company = srv().add_company(other_owner, "Other Mills");
        srv().add_member(company, accountant, "accountant");
        srv().add_member(company, staff, "staff");
    }

    // The result is dereferenced at once, so the id must belong to a stored company.
    Row company_row(int64_t id = 0) { return *srv().db()->query_one("SELECT * FROM companies WHERE id = ?", {id ? id : company}); }

    int64_t customer(const std::string& name, int64_t cid = 0) {
        return insert("INSERT INTO customers (company_id, name) VALUES (?, ?)", {cid ? cid : company, name});
    }

    int64_t invoice(const InvoiceSpec& s) {
        std::string details;
        // With no shipping field set, gst_details stays an empty text; one field is enough to
        // write all three keys. The values go in unescaped, so they must hold no quotes or
        // backslashes.
        if (!s.sb_no.empty() || !s.sb_date.empty() || !s.port.empty())
            details = "{\"export\":{\"port_code\":\"" + s.port + "\",\"shipping_bill_date\":\"" + s.sb_date +
                      "\",\"shipping_bill_no\":\"" + s.sb_no + "\"}}";
        int64_t id = insert(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, currency, exchange_rate, invoice_type, status, "
            "bill_to_name, customer_id, payment_terms, gst_details, token) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {s.company ? s.company : company, s.no, s.date, s.currency, s.rate ? Value(*s.rate) : Value(""), s.type,
             s.status, s.customer, s.customer_id, s.terms, details, "t" + std::to_string(++tokens)});
        // An amount of 0 leaves the invoice without goods. Otherwise one row of quantity 1 carries
        // the amount as price and taxable value, with no tax.
        if (s.amount != 0)
            insert("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, "
                   "cgst_amount, sgst_amount, igst_amount) VALUES (?, 'Cotton yarn', 1, ?, ?, 0, 0, 0)",
                   {id, s.amount, s.amount});
        return id;
    }

    // Stored under the fixture's company, so the invoice should be one of its own.
    int64_t payment(int64_t invoice_id, double amount, const std::string& date = "2026-02-01") {
        return insert(
            "INSERT INTO customer_payments (company_id, invoice_id, amount, payment_date, method) VALUES (?, ?, ?, ?, "
            "'bank')",
            {company, invoice_id, amount, date});
    }

    // The realisation carries its own rupee rate, which may differ from the invoice's.
    int64_t realization(int64_t invoice_id, double amount, double rate, const std::string& date = "2026-02-01",
                        int64_t cid = 0) {
        return insert(
            "INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate) VALUES "
            "(?, ?, ?, ?, ?)",
            {cid ? cid : company, invoice_id, date, amount, rate});
    }

    // The flashed sentences joined, for messages in assertions.
    std::string flashes_of(TestClient& c, const httplib::Result& r) { return said_text(c, r); }

    int64_t owner = 0, accountant = 0, staff = 0, other_owner = 0;
    int64_t company = 0, other_company = 0;
    // Numbers the invoice tokens t1, t2 and so on, so that no two invoices of a test share one.
    int tokens = 0;
};

}  // namespace vl::test
