// The real server with one company ready for e-invoices (its GSTIN, legal
// name, address and state), its owner, an accountant and a staff member, and
// a domestic tax invoice and a sales bill written into the tables the way
// their forms save them. The test portal keeps its file in the data folder.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gst/documents/gst_doc_store.h"
#include "gst/documents/portal_time.h"
#include "gst/provider/connection.h"
#include "tests/core/company/company_test_support.h"

namespace vl::test {

// Sets up one company through the server's own calls, then writes its tax details, a customer, an
// invoice and a bill straight into the tables, so the documents exist without any form being
// posted. SetUp leaves the row ids in the members, and the helpers and tests work from those. It
// saves no portal settings, so a test that needs the connection calls connect first. After that,
// doc reads the stored record of a document, while said_by gives the text the user was shown.
class GstScreensTest : public CompanyTest {
protected:
    static constexpr const char* kGstin = "33AAACA1234F1ZH";

    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Acme Exports");
        accountant = user("acct1");
        srv().add_member(company, accountant, "accountant");
        staff = user("staff1");
        srv().add_member(company, staff, "staff");
        auto d = srv().db();
        // One transaction covers the company update and both documents. add_invoice gets the same
        // Db and opens no transaction of its own, so its rows are committed here too.
        Transaction tx(*d);
        d->execute(
            "UPDATE companies SET address = '12 Mill Road, Kumar Nagar', phone = '+91 98765 43210', "
            "email = 'accounts@acme.example', gst = ?, gst_state = 'Tamil Nadu', "
            "gst_legal_name = 'Acme Exports Private Limited', gst_city = 'Tiruppur', gst_pin = '641601' WHERE id = ?",
            {kGstin, company});
        invoice_id = add_invoice(d.get(), company, "INV/26-27/0007", owner);
        d->execute(
            "INSERT INTO customers (company_id, name, state, country, gst) VALUES (?, 'Ravi Traders', 'Tamil Nadu', "
            "'India', '33AADCR1111M1Z9')",
            {company});
        // Read before the next insert, because last_insert_id would then give the sales bill's id
        // instead of the customer's.
        const int64_t ravi = d->last_insert_id();
        d->execute(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, grand_total, other_charges, "
            "gst_details, bill_to_gst, bill_to_address, bill_to_city, bill_to_state, bill_to_country, "
            "bill_to_email, ship_to_same, vehicle_no, created_by) VALUES (?, ?, 'SB-0042', '2026-05-12', 'INR', 10624, "
            "50, ?, '33AADCR1111M1Z9', '8 Bazaar Street', 'Tiruppur', 'Tamil Nadu', 'India', "
            "'ravi@example.com', 1, '', ?)",
            {company, ravi,
             R"({"buyer":{"legal_name":"Ravi Traders","pin":"641602","state_code":"33"},"place_of_supply":"",)"
             R"("seller":{},"ship":{},"transport":{"distance_km":"12","doc_date":"","mode":"road",)"
             R"("transporter_id":"33AAACT1234A1Z5","transporter_name":"Local Lorry","vehicle_type":""}})",
             owner});
        sales_bill_id = d->last_insert_id();
        // The line agrees with the bill above: 250.5 x 40.2 = 10070.10 taxable, and 5% of that is
        // split as 251.76 + 251.75. With 50 of other charges the sum is 10623.61, stored as a
        // grand total of 10624. Buyer and seller share a state, so igst is 0. The uqc is left
        // empty and only the unit 'mtr' is given.
        d->execute(
            "INSERT INTO sales_bill_items (bill_id, description, hsn_code, quantity, unit, uqc, rate, gst_rate, taxable, "
            "cgst, sgst, igst) VALUES (?, 'Printed fabric', '5208', 250.5, 'mtr', '', 40.2, 5, 10070.1, 251.76, "
            "251.75, 0)",
            {sales_bill_id});
        tx.commit();
    }

    // A domestic invoice to a buyer in Karnataka, ready for both documents.
    static int64_t add_invoice(Db* d, int64_t cid, const std::string& no, int64_t created_by) {
        // Buyer state 29 differs from the company's 33, so the tax is IGST alone: 1000 x 12.5 =
        // 12500, and 18% of it is 2250. The buyer's GSTIN is stored in lower case. The token is
        // built from the invoice number, so invoices with different numbers get different tokens.
        // The caller owns the transaction.
        d->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, currency, exchange_rate, "
            "gst_details, bill_to_name, bill_to_address, bill_to_city, bill_to_state, bill_to_country, bill_to_gst, "
            "bill_to_phone, ship_to_same, freight, insurance, round_off, vehicle_no, lr_no, token, created_by) "
            "VALUES (?, ?, '2026-05-10', 'domestic', 'INR', NULL, ?, 'Bolt Works', '45 Industrial Area, Peenya', "
            "'Bengaluru', 'Karnataka', 'India', '29aabcb5678k1z3', '080 2222 3333', 1, 100, 0, 0, 'TN 01 AB 1234', '', "
            "?, ?)",
            {cid, no,
             R"({"buyer":{"legal_name":"Bolt Works Private Limited","pin":"560001","state_code":"29"},)"
             R"("export":{},"place_of_supply":"","seller":{},"ship":{"legal_name":"","pin":"","state_code":""},)"
             R"("transport":{"distance_km":"360","doc_date":"","mode":"road","transporter_id":"",)"
             R"("transporter_name":"","vehicle_type":""}})",
             "token-" + no, created_by});
        // Taken before the item insert, which would move last_insert_id on to the item row.
        const int64_t id = d->last_insert_id();
        d->execute(
            "INSERT INTO invoice_items (invoice_id, description, hsn_code, quantity, unit, uqc, unit_price, "
            "discount_percent, gst_rate, taxable_value, cgst_amount, sgst_amount, igst_amount) "
            "VALUES (?, 'Steel bolts', '73181500', 1000, 'Pcs', 'PCS', 12.5, 0, 18, 12500, 0, 0, 2250)",
            {id});
        return id;
    }

    // Saves the connection through the settings form, as the owner does.
    httplib::Result connect(TestClient& c, httplib::Params extra = {}) {
        httplib::Params p = {{"gsp_on", "1"},           {"gsp_provider", "mock"},
                             {"gsp_gstin", kGstin},     {"gsp_mode", "sandbox"},
                             {"gsp_username", "acme"},  {"gsp_password", "Sandbox-Pass-91"},
                             {"gsp_client_id", "cid-1"}, {"gsp_client_secret", "Sandbox-Secret-92"}};
        // Params is a multimap, so a plain emplace would send the default and the new value
        // together. Erasing the key first makes the extra value replace the default, and a key
        // that is not among the defaults is simply added.
        for (auto& [k, v] : extra) {
            p.erase(k);
            p.emplace(k, v);
        }
        return c.post_form("/settings/gst-portal", p);
    }

    // A cid of 0 stands for the fixture's own company; pass another id to look from a different
    // company.
    std::optional<gst::GstDocument> doc(const std::string& kind, int64_t id, int64_t cid = 0) {
        auto d = srv().db();
        return gst::record(*d, cid ? cid : company, kind, id);
    }
    // rest is appended as it is, so it brings its own leading slash: kind "k", id 7 and "/x" give
    // "/gst/k/7/x".
    std::string url(const std::string& kind, int64_t id, const std::string& rest) {
        return "/gst/" + kind + "/" + std::to_string(id) + rest;
    }
    // The messages an answer leaves: a redirect is followed to the page that
    // shows them (taking them out of the session); a page shows its own.
    static std::string said_by(TestClient& c, const httplib::Result& r) {
        std::vector<std::string> m;
        // A request that failed outright has no response, so r is tested before its status is
        // read.
        if (r && r->status == 302) {
            auto page = c.get(location(r));
            m = messages(c, page);
        } else {
            m = messages(c, r);
        }
        std::string out;
        for (auto& s : m) {
            // Turns the page's escaped apostrophes, six characters each, back into plain ones, so
            // tests can compare with ordinary sentences. The search restarts at the front and ends
            // because the replacement holds no further match.
            for (size_t p = s.find("&apos;"); p != std::string::npos; p = s.find("&apos;")) s.replace(p, 6, "'");
            out += (out.empty() ? "" : " | ") + s;
        }
        return out;
    }

    int64_t owner = 0, accountant = 0, staff = 0, company = 0, invoice_id = 0, sales_bill_id = 0;
};

}  // namespace vl::test
