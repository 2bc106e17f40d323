// A billing.db in a temp folder with two companies and the bills the GST
// record tests read: rows inserted as the invoice and sales bill saves write
// them (GST details as compact JSON, amounts in the bill's currency).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl::test {

// Gives each test a fresh database holding two companies, one customer and five bills, with their
// ids kept in members. The bills cover an export in dollars, a sale to another state, and sales
// bills with a stored total, without one and in dollars. The helper methods only insert rows, so a
// test can call them to add bills of its own.
class BillFixture : public ::testing::Test {
protected:
    // The order follows the ids: the user comes before the companies, the company before its
    // customer, and each bill before its lines. Each id is read straight after its insert, because
    // the next insert replaces it.
    void SetUp() override {
        const auto file = dir.path() / "billing.db";
        init_db(file, {}, fresh_layout_image());
        db = Db::connect(file.string());
        // All the rows go in under one transaction, which ends with the commit on the last line;
        // an insert added after that line would be outside it.
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, email, password_hash) VALUES ('Owner', 'owner@example.com', 'x')");
        const int64_t user = db->last_insert_id();
        db->execute(
            "INSERT INTO companies (user_id, company_name, address, phone, email, gst, gst_state, gst_legal_name, "
            "gst_city, gst_pin) VALUES (?, 'Acme Exports', '12 Mill Road,\nKumar Nagar', '+91 98765 43210', "
            "'accounts@acme.example', '33AAACA1234F1Z5', 'Tamil Nadu', 'Acme Exports Private Limited', 'Tiruppur', "
            "'641601')",
            {user});
        company_id = db->last_insert_id();
        // Has a name and nothing else, so it serves as the company whose GST details are all
        // missing.
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Other Company')", {user});
        other_company_id = db->last_insert_id();

        db->execute(
            "INSERT INTO customers (company_id, name, state, country, gst) VALUES (?, 'Ravi Traders', "
            "'Tamil Nadu', 'India', '33AADCR1111M1Z9')",
            {company_id});
        const int64_t ravi = db->last_insert_id();

        // An export invoice in US dollars without payment of tax, shipped by sea.
        usd_invoice = invoice(
            "EXP/26-27/001", "2026-05-04", "export", "USD", 83.25,
            R"({"buyer":{"legal_name":"Blue Harbor Imports LLC","pin":"","state_code":"96"},)"
            R"("export":{"country_code":"US","port_code":"INMAA1","port_pin":"600001","port_state":"Tamil Nadu",)"
            R"("shipping_bill_date":"2026-05-06","shipping_bill_no":"4455667","type":"EXPWOP"},)"
            R"("place_of_supply":"Other Country","seller":{},"ship":{},)"
            R"("transport":{"distance_km":"520","doc_date":"2026-05-05","mode":"road","transporter_id":"",)"
            R"("transporter_name":"Speed Cargo","vehicle_type":"regular"}})",
            "Blue Harbor", "1200 Harbor Blvd,\nSuite 5", "Long Beach", "California", "United States", "", 1, 40, 10,
            0.36, "tn-01 ab 1234", "LR-778");
        // 100 x 3.333 is 333.30; less 5 percent that is 316.635, stored as 316.64. With the mats
        // at 250, freight 40, insurance 10 and round-off 0.36, the invoice comes to 617.00
        // dollars.
        item(usd_invoice, "Cotton towels", "6302", 100, "pcs", "", 3.333, 5, 0, 316.64, 0, 0, 0);
        // This line has its unit code filled in, while the towels above have only the free-text
        // unit.
        item(usd_invoice, "Bath mats", "5705", 20, "Nos", "NOS", 12.5, 0, 0, 250, 0, 0, 0);
        // An empty row of the bill form: no description, no HSN code and zero amounts. A reader of
        // the lines has to cope with it.
        item(usd_invoice, "", "", 0, "", "", 0, 0, 0, 0, 0, 0, 0);
        db->execute(
            "INSERT INTO packing_lines (invoice_id, kind_of_pkgs, net_wt, gross_wt) VALUES (?, '5 CTN', 80, 85)",
            {usd_invoice});

        // A domestic tax invoice to a buyer in another state.
        domestic_invoice =
            invoice("INV/26-27/0007", "2026-05-10", "domestic", "INR", std::nullopt,
                    R"({"buyer":{"legal_name":"Bolt Works Private Limited","pin":"560001","state_code":"29"},)"
                    R"("export":{},"place_of_supply":"","seller":{},"ship":{"legal_name":"","pin":"","state_code":""},)"
                    R"("transport":{"distance_km":"360","doc_date":"","mode":"road","transporter_id":"",)"
                    R"("transporter_name":"","vehicle_type":""}})",
                    "Bolt Works", "45 Industrial Area, Peenya", "Bengaluru", "Karnataka", "India", "29aabcb5678k1z3", 1,
                    100, 0, 0, "TN 01 AB 1234", "");
        // The phone is set afterwards because invoice has no parameter for it.
        db->execute("UPDATE invoices SET bill_to_phone = '080 2222 3333' WHERE id = ?", {domestic_invoice});
        // The seller is in Tamil Nadu and the buyer in Karnataka, so the whole 18 percent is IGST:
        // 12500 x 0.18 = 2250, with CGST and SGST at zero.
        item(domestic_invoice, "Steel bolts", "73181500", 1000, "Pcs", "PCS", 12.5, 0, 18, 12500, 0, 0, 2250);

        // A sales bill in rupees with a stored grand total, shipped to a mill.
        sales_bill = bill("SB-0042", "INR", 10624, 50, ravi,
                          R"({"buyer":{"legal_name":"","pin":"641602","state_code":"33"},"place_of_supply":"",)"
                          R"("seller":{},"ship":{"gstin":"33aafcs2222n1z1","legal_name":"Sri Mills","pin":"638001",)"
                          R"("state_code":"33"},"transport":{"distance_km":"12","doc_date":"","mode":"road",)"
                          R"("transporter_id":"33AAACT1234A1Z5","transporter_name":"Local Lorry","vehicle_type":""}})",
                          0);
        // 250.5 x 40.2 = 10070.10, and 5 percent of that is 503.505, split as 251.76 and 251.75.
        // With the other charges of 50 the sum is 10623.61, and the stored grand total is the
        // whole rupee amount 10624.
        bill_item(sales_bill, "Printed fabric", "5208", 250.5, "mtr", "", 40.2, 5, 10070.1, 251.76, 251.75, 0);
        // No grand total is stored, so a reader must work it out from the lines: 1000 + 25 + 25 =
        // 1050. The details hold only the buyer's PIN, and the seller, ship and transport parts
        // are absent.
        sales_bill_no_total = bill("SB-0043", "INR", std::nullopt, 0, ravi, R"({"buyer":{"pin":"641602"}})", 1);
        bill_item(sales_bill_no_total, "Yarn", "5205", 10, "kg", "KGS", 100, 5, 1000, 25, 25, 0);
        // Has the same line as the bill before it, but in dollars and with the 1050 stored. Unlike
        // the export invoice, it carries no exchange rate.
        usd_sales_bill = bill("SB-0044", "USD", 1050, 0, ravi, R"({"buyer":{"pin":"641602"}})", 1);
        bill_item(usd_sales_bill, "Yarn", "5205", 10, "kg", "KGS", 100, 5, 1000, 25, 25, 0);
        tx.commit();
    }

    // Reads the row again on each call, so a change that a test makes to the company is seen. The
    // row must exist, since the result is used without a check.
    Row company() { return *db->query_one("SELECT * FROM companies WHERE id = ?", {company_id}); }
    Row other_company() { return *db->query_one("SELECT * FROM companies WHERE id = ?", {other_company_id}); }

    // Inserts one invoice for the first company and returns its id. The values are bound by
    // position, so a new column needs its name, its question mark and its value in the same place.
    // An absent rate means that the bill has none, as with rupees.
    int64_t invoice(const std::string& no, const std::string& date, const std::string& type,
                    const std::string& currency, std::optional<double> rate, const std::string& details,
                    const std::string& name, const std::string& address, const std::string& city,
                    const std::string& state, const std::string& country, const std::string& gst, int same_ship,
                    double freight, double insurance, double round_off, const std::string& vehicle,
                    const std::string& lr_no) {
        db->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, currency, exchange_rate, "
            "gst_details, bill_to_name, bill_to_address, bill_to_city, bill_to_state, bill_to_country, bill_to_gst, "
            "ship_to_same, freight, insurance, round_off, vehicle_no, lr_no, token) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {company_id, no,      date, type,      currency, rate,      details,   name,    address, city,
             state,      country, gst,  same_ship, freight,  insurance, round_off, vehicle, lr_no,   "token-" + no});
        return db->last_insert_id();
    }

    // Stores the amounts just as they are passed and works nothing out. The caller must keep the
    // taxable value and the taxes in step with quantity, price, discount and rate.
    void item(int64_t invoice_id, const std::string& desc, const std::string& hsn, double qty, const std::string& unit,
              const std::string& uqc, double price, double discount, double gst_rate, double taxable, double cgst,
              double sgst, double igst) {
        db->execute(
            "INSERT INTO invoice_items (invoice_id, description, hsn_code, quantity, unit, uqc, unit_price, "
            "discount_percent, gst_rate, taxable_value, cgst_amount, sgst_amount, igst_amount) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {invoice_id, desc, hsn, qty, unit, uqc, price, discount, gst_rate, taxable, cgst, sgst, igst});
    }

    // Every sales bill gets the same date, buyer address and delivery address. The delivery
    // address is filled in even when same_ship is 1, so a reader must go by that flag and not by
    // whether the address is empty.
    int64_t bill(const std::string& no, const std::string& currency, std::optional<double> grand_total,
                 double other_charges, int64_t customer, const std::string& details, int same_ship) {
        db->execute(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, grand_total, "
            "other_charges, gst_details, bill_to_gst, bill_to_address, bill_to_city, bill_to_state, bill_to_country, "
            "bill_to_email, ship_to_same, ship_to_address, ship_to_city, ship_to_state, ship_to_country, vehicle_no) "
            "VALUES (?, ?, ?, '2026-05-12', ?, ?, ?, ?, '33AADCR1111M1Z9', '8 Bazaar Street', 'Tiruppur', "
            "'Tamil Nadu', 'India', 'ravi@example.com', ?, '3 Mill Lane, Perundurai', 'Erode', 'Tamil Nadu', "
            "'India', '')",
            {company_id, customer, no, currency, grand_total, other_charges, details, same_ship});
        return db->last_insert_id();
    }

    // Works like item, but for the sales bill table, which has no discount column; the taxable
    // value is again the caller's to get right.
    void bill_item(int64_t bill_id, const std::string& desc, const std::string& hsn, double qty,
                   const std::string& unit, const std::string& uqc, double rate, double gst_rate, double taxable,
                   double cgst, double sgst, double igst) {
        db->execute(
            "INSERT INTO sales_bill_items (bill_id, description, hsn_code, quantity, unit, uqc, rate, gst_rate, "
            "taxable, cgst, sgst, igst) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {bill_id, desc, hsn, qty, unit, uqc, rate, gst_rate, taxable, cgst, sgst, igst});
    }

    // Declared before db, so the database is closed before the temp folder is removed.
    TempDir dir;
    std::unique_ptr<Db> db;
    // The ids stay zero until SetUp has run, so they can be used only inside a test body.
    int64_t company_id = 0, other_company_id = 0;
    int64_t usd_invoice = 0, domestic_invoice = 0, sales_bill = 0, sales_bill_no_total = 0, usd_sales_bill = 0;
};

}  // namespace vl::test
