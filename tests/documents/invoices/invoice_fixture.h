// The real server with one company, its owner, an accountant and a staff
// member, and invoices written into the tables the way the invoice form's
// save writes them (header, goods rows with their worked-out values, packing
// rows, a token, and the stock movements of the goods).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/numbering/numbering.h"
#include "records/invoices/invoice_store.h"
#include "records/stock/stock_movements.h"
#include "tests/core/company/company_test_support.h"

namespace vl::test {

// The ISO date n days before the bill numbering's today.
inline std::string days_ago(int n) {
    // The subtraction is done on sys_days, a plain count of days, so it carries over month and
    // year ends: with today at 2026-03-01, n = 1 gives 2026-02-28. A negative n gives a date ahead
    // of today.
    const std::chrono::year_month_day ymd(std::chrono::sys_days(bill_numbers::today()) - std::chrono::days(n));
    // The text is ten characters and a terminator, and the zero padding keeps every date the same
    // width, so the dates sort as text in the tables.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return buf;
}

class InvoiceTest : public CompanyTest {
protected:
    // The base class goes first because every later step works through srv() and user(). The ids
    // stored here are what add_invoice falls back on and what the tests sign in with.
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        accountant = user("acct1");
        srv().add_member(company, accountant, "accountant");
        staff = user("staff1");
        srv().add_member(company, staff, "staff");
        // The GST number and state are the same ones add_invoice writes into seller_gst and
        // seller_state. Change them in both places, or the company and its invoices will disagree.
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(
            "UPDATE companies SET address = '12 Mill Road, Tiruppur', gst = '33AAACA1234A1Z5', gst_state = 'Tamil "
            "Nadu' WHERE id = ?",
            {company});
        tx.commit();
    }

    // One goods row, stored exactly as given: nothing here works out taxable or the taxes from
    // quantity and price, so a test that changes one must set the others too. Designated
    // initialisers have to follow the order of the members, which is why product comes after the
    // amounts.
    struct Goods {
        std::string description = "Cotton shirts";
        double quantity = 1, unit_price = 0;
        double taxable = 0, cgst = 0, sgst = 0, igst = 0, gst_rate = 0;
        std::optional<int64_t> product;
        std::string unit = "pcs", hsn = "6205";
    };
    // export_invoice fills this by position, so the order of the members matters: marks, kind,
    // description, then bundles, net and gross weight.
    struct Packing {
        std::string marks, kind, description;
        double bundles = 0, net = 0, gross = 0;
    };
    // The defaults describe an unpaid export invoice with no goods. Every invoice starts with the
    // same number, so a test that adds several to one company gives each its own.
    struct NewInvoice {
        std::string no = "EXP/1/26-27";
        std::string date = "2026-05-04";
        std::string type = "export";
        // Ignored for a domestic invoice, which add_invoice stores in INR.
        std::string currency = "USD";
        std::string buyer = "Meena Stores";
        std::string email;
        std::string phone;
        std::string status = "unpaid";
        std::vector<Goods> goods;
        std::vector<Packing> packing;
        double freight = 0, insurance = 0, round_off = 0;
        int64_t created_by = 0;  // 0: the owner
        int64_t company = 0;     // 0: the fixture's company
    };

    // Returns the invoice id. Goods with a product move stock as the save does.
    int64_t add_invoice(const NewInvoice& n) {
        auto d = srv().db();
        // The header, its rows and the stock movements share one transaction, so no other
        // connection sees an invoice with only part of its rows.
        Transaction tx(*d, Transaction::Immediate);
        // A test that sets another company but leaves created_by at 0 still records the fixture's
        // owner as the creator.
        int64_t cid = n.company ? n.company : company;
        // Any type other than "domestic" gets the United States buyer and keeps its own currency.
        bool domestic = n.type == "domestic";
        // Some values are literals inside VALUES, such as the street address, ship_to_same and the
        // seller's GST number, so the bound list is shorter than the column list. A new column has
        // to be placed in step in all of them. Rupee invoices get the rate 1 marked "fixed", other
        // currencies 83.25 marked "manual".
        d->execute(
            "INSERT INTO invoices (company_id, invoice_type, invoice_no, invoice_date, currency, exchange_rate, "
            "exchange_rate_source, bill_to_name, bill_to_address, bill_to_country, bill_to_state, bill_to_city, "
            "bill_to_email, bill_to_phone, bill_to_gst, ship_to_name, ship_to_address, ship_to_country, ship_to_state, "
            "ship_to_city, ship_to_same, seller_gst, seller_state, consignee, country_origin, country_destination, "
            "destination_state, destination_city, port_of_loading, port_of_discharge, terms, payment_terms, freight, "
            "insurance, round_off, status, token, created_by, gst_details) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, '4 Market Street', ?, ?, ?, ?, ?, ?, ?, '4 Market Street', ?, ?, ?, 1, "
            "'33AAACA1234A1Z5', 'Tamil Nadu', ?, 'India', ?, ?, ?, 'Chennai', ?, 'FOB', 'D.A', ?, ?, ?, ?, ?, ?, '{}')",
            {cid,
             n.type,
             n.no,
             n.date,
             domestic ? "INR" : n.currency,
             domestic || n.currency == "INR" ? 1.0 : 83.25,
             domestic || n.currency == "INR" ? "fixed" : "manual",
             n.buyer,
             domestic ? "India" : "United States",
             domestic ? "Karnataka" : "New York",
             domestic ? "Bengaluru" : "New York",
             n.email,
             n.phone,
             domestic ? "29AABCM5678B1Z2" : "",
             n.buyer,
             domestic ? "India" : "United States",
             domestic ? "Karnataka" : "New York",
             domestic ? "Bengaluru" : "New York",
             n.buyer,
             domestic ? "" : "United States",
             domestic ? "" : "New York",
             domestic ? "" : "New York",
             domestic ? "" : "New York",
             n.freight,
             n.insurance,
             n.round_off,
             n.status,
             "tok" + std::to_string(++tokens) + "-" + std::string(27, 'x'),
             n.created_by ? n.created_by : owner});
        // Read before the goods are inserted, since each further insert replaces the last id with
        // its own.
        int64_t id = d->last_insert_id();
        for (const auto& g : n.goods)
            d->execute(
                "INSERT INTO invoice_items (invoice_id, product_id, description, quantity, unit_price, hsn_code, unit, "
                "gst_rate, taxable_value, cgst_amount, sgst_amount, igst_amount) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?)",
                {id, g.product, g.description, g.quantity, g.unit_price, g.hsn, g.unit, g.gst_rate, g.taxable, g.cgst,
                 g.sgst, g.igst});
        for (const auto& p : n.packing)
            d->execute(
                "INSERT INTO packing_lines (invoice_id, marks_nos, kind_of_pkgs, description, bundles, net_wt, "
                "gross_wt) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {id, p.marks, p.kind, p.description, p.bundles, p.net, p.gross});
        // Has to come after the goods rows, because it makes the stock movements from them:
        // selling 4 of a product that opened with 10 leaves on_hand at 6. It is given cid, so an
        // invoice of another company is settled under that company.
        invoice_store::settle(*d, cid, id);
        tx.commit();
        return id;
    }

    // A USD export invoice: 1234.50 of goods, rounded up to 1235 in all.
    NewInvoice export_invoice() {
        NewInvoice n;
        // The taxable values are quantity times price: 100 x 10.5 = 1050 and 20 x 9.225 = 184.5,
        // together 1234.50. Neither row names a product, so this invoice moves no stock until a
        // test replaces its goods.
        n.goods = {{.description = "Cotton shirts", .quantity = 100, .unit_price = 10.5, .taxable = 1050},
                   {.description = "Linen scarves", .quantity = 20, .unit_price = 9.225, .taxable = 184.5}};
        // The net weights add up to 48.5 + 9.25 = 57.75, the total looked for on the public
        // packing page.
        n.packing = {{"AT/1-5", "5 CARTONS", "Cotton shirts", 5, 48.5, 52},
                     {"AT/6", "1 BALE", "Linen scarves", 1, 9.25, 10}};
        n.round_off = 0.5;
        return n;
    }
    // A domestic invoice in rupees: 1000 + 18% IGST.
    NewInvoice domestic_invoice() {
        NewInvoice n;
        n.no = "TN/7/26-27";
        n.type = "domestic";
        // The tax is all IGST because add_invoice puts the domestic buyer in Karnataka and the
        // seller in Tamil Nadu, a sale between two states. 18% of 1000 is 180, for a total of
        // 1180.
        n.goods = {{.description = "Cotton shirts", .quantity = 10, .unit_price = 100, .taxable = 1000, .igst = 180,
                    .gst_rate = 18}};
        return n;
    }

    int64_t add_product(const std::string& name, double opening) {
        auto d = srv().db();
        Transaction tx(*d);
        // The barcode code takes its number from the counter that invoice tokens use, so products
        // added in one test get different codes.
        d->execute("INSERT INTO products (company_id, name, unit, opening_stock, barcode_code) VALUES (?, ?, 'pcs', ?, ?)",
                   {company, name, opening, "B" + std::to_string(++tokens)});
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }
    // Goods sold are negative deltas, so the movements are added to the opening stock. TOTAL gives
    // 0 when there are no movements, where SUM would give NULL and turn the whole result into
    // NULL.
    double on_hand(int64_t product) {
        return srv()
            .db()
            ->scalar("SELECT p.opening_stock + (SELECT TOTAL(quantity_delta) FROM stock_movements m WHERE "
                     "m.product_id = p.id) FROM products p WHERE p.id = ?",
                     {product})
            .as_double();
    }
    std::string status_of(int64_t iid) {
        return srv().db()->scalar("SELECT status FROM invoices WHERE id = ?", {iid}).as_text();
    }

    int64_t owner = 0, company = 0, accountant = 0, staff = 0;
    // Raised before each use by both add_invoice and add_product, so a product added first gets B1
    // and the next invoice a token starting with tok2-. GoogleTest builds a new fixture for each
    // test, so the count starts again at 0.
    int tokens = 0;
};

}  // namespace vl::test
