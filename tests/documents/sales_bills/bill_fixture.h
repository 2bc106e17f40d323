// Sales bills and older purchase bills through the real server: a company
// with a GST state, a customer, a supplier and products, posted forms built
// from a few defaults, and the whole database as text to compare before and
// after a refusal.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/core/company/company_test_support.h"

namespace vl::test {

// One item row as posted (every list gets one value).
struct Item {
    // The fields are filled by position, so their order is part of every test's call: in {"", "3",
    // "60", "0", "", id} the sixth value is the product. All are text so that a test can post
    // "two" or "-1" as a quantity. GST defaults to "0", which lets a row be saved without any
    // state being known.
    std::string desc, qty, rate, gst = "0", disc = "", product, hsn, unit, detail, uqc;
};

// Keeps the ids of two separate companies, each with its own customer, supplier and product, so
// that a test can post the id of one company while signed in to the other.
class BillTest : public CompanyTest {
protected:
    // The order matters: the base class goes first, each company needs its owner's id, and every
    // customer, supplier and product row needs its company's id.
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner");
        staff = user("staff");
        accountant = user("acct");
        other_owner = user("other");
        company = srv().add_company(owner, "Asha Textiles");
        other_company = srv().add_company(other_owner, "Other Traders");
        srv().add_member(company, staff, "staff");
        srv().add_member(company, accountant, "accountant");
        // The state differs from the Karnataka buyer in sales_form, so a taxed row on an unchanged
        // form is a sale between two states and carries IGST.
        exec("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33ABCDE1234F1Z5' WHERE id = ?", {company});
        customer = insert("INSERT INTO customers (company_id, name, phone, email, gst) VALUES "
                          "(?, 'Meena Stores', '98400 11111', 'meena@example.com', '29ABCDE1234F1Z5')",
                          {company});
        other_customer = insert("INSERT INTO customers (company_id, name) VALUES (?, 'Elsewhere')", {other_company});
        supplier = insert("INSERT INTO suppliers (company_id, name) VALUES (?, 'Ravi Yarns')", {company});
        other_supplier = insert("INSERT INTO suppliers (company_id, name) VALUES (?, 'Far Yarns')", {other_company});
        // Tests count from these numbers: a stock of 50 before any movement, and a purchase price
        // of 40 that is expected back as a sold row's cost price.
        towel = insert("INSERT INTO products (company_id, name, unit, hsn_code, opening_stock, purchase_price, "
                       "barcode_code) VALUES (?, 'Cotton Towel', 'pcs', '6302', 50, 40, 'T1')",
                       {company});
        other_product = insert("INSERT INTO products (company_id, name, unit, barcode_code) VALUES (?, 'X', 'pcs', 'T2')",
                               {other_company});
    }

    std::optional<Row> sales_bill(int64_t id) {
        return srv().db()->query_one("SELECT * FROM sales_bills WHERE id = ?", {id});
    }
    std::optional<Row> purchase_bill(int64_t id) {
        return srv().db()->query_one("SELECT * FROM purchase_bills WHERE id = ?", {id});
    }
    // Ordered by id, so two bills' rows can be compared place by place.
    std::vector<Row> items(int64_t id) {
        return srv().db()->query("SELECT * FROM sales_bill_items WHERE bill_id = ? ORDER BY id", {id});
    }
    // Gives 0 for an empty table. It means "the bill just saved" only straight after a save that
    // succeeded; after a refusal it still names an earlier bill.
    int64_t last(const std::string& table) { return count("SELECT COALESCE(MAX(id), 0) FROM " + table); }
    // Opening stock plus the signed movements: 50 and a sale of 3 give 47. TOTAL gives 0.0 when
    // there are no movements, where SUM would give NULL and turn the whole result into NULL.
    double on_hand(int64_t product) {
        return srv()
            .db()
            ->scalar("SELECT p.opening_stock + (SELECT TOTAL(quantity_delta) FROM stock_movements m WHERE "
                     "m.product_id = p.id) FROM products p WHERE p.id = ?",
                     {product})
            .as_double();
    }

    // A sales bill form: buyer in Karnataka, no rows yet.
    static httplib::Params sales_form(const std::string& number = "SB-1") {
        // No party_id is sent, so a test that wants a customer on the bill sets one itself.
        return {{"bill_no", number},
                {"bill_date", "2026-05-04"},
                {"currency", "INR"},
                {"bill_to_country", "India"},
                {"bill_to_state", "Karnataka"},
                {"bill_to_city", "Bengaluru"},
                {"ship_to_same", "on"},
                {"other_charges", "0"}};
    }
    // An older purchase bill form: the supplier, one item, no tax rows.
    httplib::Params purchase_form(const std::string& number = "PB-1") const {
        // Not static like sales_form, because the supplier's id exists only after SetUp.
        return {{"bill_no", number},           {"bill_date", "2026-05-04"}, {"currency", "INR"},
                {"party_id", std::to_string(supplier)}, {"quantity", "2"},  {"unit_price", "50"},
                {"other_charges", "10"},       {"ship_to_same", "on"}};
    }
    // Params keeps equal names in the order they were added, so the nth value of each list belongs
    // to the nth row. Every item therefore adds to all ten lists, blank values too; skipping one
    // would shift later rows or leave lists of different lengths.
    static void add_items(httplib::Params& p, const std::vector<Item>& rows) {
        for (const auto& i : rows) {
            p.emplace("si_desc", i.desc);
            p.emplace("si_detail", i.detail);
            p.emplace("si_hsn", i.hsn);
            p.emplace("si_qty", i.qty);
            p.emplace("si_unit", i.unit);
            p.emplace("si_rate", i.rate);
            p.emplace("si_disc", i.disc);
            p.emplace("si_gst", i.gst);
            p.emplace("si_product", i.product);
            p.emplace("si_uqc", i.uqc);
        }
    }
    static void add_taxes(httplib::Params& p, const std::vector<std::pair<std::string, std::string>>& rows) {
        for (const auto& [name, rate] : rows) {
            p.emplace("tax_name", name);
            p.emplace("tax_rate", rate);
        }
    }
    // Emplace alone would leave the default in place and post two values under one name. On an
    // item list such as si_qty this would drop the values of all rows.
    static void set(httplib::Params& p, const std::string& name, const std::string& value) {
        p.erase(name);
        p.emplace(name, value);
    }

    // Every table, every row, as text: what a refused save must leave alone.
    std::string dump() {
        auto d = srv().db();
        std::string out;
        for (const auto& t : d->query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            std::string name = t.s("name");
            if (name == "form_keys" || name == "sessions" || name == "session_records" || name == "idempotency_keys")
                continue;  // the request's own bookkeeping
            out += "## " + name + "\n";
            for (const auto& r : d->query("SELECT * FROM \"" + name + "\"")) {
                // NULL is written out as a word, so a column that changes from NULL to an empty
                // string still shows up as a difference.
                for (size_t i = 0; i < r.size(); ++i) out += r.at(i).as_text("NULL") + "|";
                out += "\n";
            }
        }
        return out;
    }

    // The values of every input named `name` before the row templates.
    static std::vector<std::string> values_of(const std::string& html, const std::string& name) {
        std::vector<std::string> out;
        // The row templates hold inputs with the same names, which would count as extra rows. When
        // the page has no template, find gives npos and min falls back to the full length.
        std::string upto = html.substr(0, std::min(html.find("<template id="), html.size()));
        // Matches only where value follows name directly, and returns the text as it stands in the
        // HTML, entities included.
        std::regex re("name=\"" + name + "\" value=\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(upto.begin(), upto.end(), re); it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1]);
        return out;
    }

    int64_t owner = 0, staff = 0, accountant = 0, other_owner = 0, company = 0, other_company = 0;
    int64_t customer = 0, other_customer = 0, supplier = 0, other_supplier = 0, towel = 0, other_product = 0;
};

}  // namespace vl::test
