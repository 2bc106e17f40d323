// A billing.db made by the program's own init_db in a temporary folder, with
// one company and small writers for the documents that move stock, for the
// stock movement and stock report tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl::test {

// Gives each test its own database: SetUp builds the schema, connects, and adds the company whose
// id the other helpers use by default. add_company and add_product open and commit their own
// Transaction, so tests call them before opening one. The invoice writers open none and run inside
// the caller's. on_hand and movements then read the result straight from the tables.
class StockDb : public ::testing::Test {
protected:
    void SetUp() override {
        path = (tmp / "billing.db").string();
        init_db(path);
        db = Db::connect(path);
        company = add_company("Asha Textiles");
    }

    int64_t add_company(const std::string& name) {
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?, ?, ?, 'x')",
                    {name, name, name + "@example.com"});
        // The argument last_insert_id() is read before this insert runs, so it is the user's id;
        // the call on the next line gives the company's.
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, ?)", {db->last_insert_id(), name});
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }

    // Tests fill this by position, as in {"Cotton", 10, "meters", 0, 0, "fabric", other}, so the
    // field order matters.
    struct NewProduct {
        std::string name;
        double opening = 0;
        std::string unit = "meters";
        double min_stock = 0;
        double purchase_price = 0;
        std::string category = "fabric";
        int64_t company = 0;  // 0: the fixture's company
    };
    int64_t add_product(const NewProduct& p) {
        Transaction tx(*db);
        int64_t cid = p.company ? p.company : company;
        // The barcode joins the company id and a counter shared by all companies of the test: the
        // second product added, for company 3, gets "T3-2".
        db->execute(
            "INSERT INTO products (company_id, name, unit, opening_stock, min_stock, purchase_price, category, "
            "barcode_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {cid, p.name, p.unit, p.opening, p.min_stock, p.purchase_price, p.category,
             "T" + std::to_string(cid) + "-" + std::to_string(++barcodes)});
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }

    // An invoice header (no commit of its own: inside the caller's transaction).
    int64_t write_invoice(const std::string& date, const std::string& status = "unpaid", const std::string& no = "",
                          const std::string& buyer = "Meena Stores") {
        // Static, so numbering runs on across tests in one process; it rises only when no number
        // is passed.
        static int n = 0;
        db->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, status, bill_to_name, token) "
            "VALUES (?, ?, ?, ?, ?, lower(hex(randomblob(16))))",
            {company, no.empty() ? "INV-" + std::to_string(++n) : no, date, status, buyer});
        return db->last_insert_id();
    }
    int64_t write_invoice_row(int64_t invoice, std::optional<int64_t> product, double quantity) {
        db->execute("INSERT INTO invoice_items (invoice_id, product_id, description, quantity) VALUES (?, ?, ?, ?)",
                    {invoice, product ? Value(*product) : Value(), "row", quantity});
        return db->last_insert_id();
    }
    void set_invoice_status(int64_t invoice, const std::string& status) {
        db->execute("UPDATE invoices SET status = ? WHERE id = ?", {status, invoice});
    }

    double on_hand(int64_t product) {
        // TOTAL gives 0.0 for a product without movements, where SUM would give NULL and make the
        // whole sum NULL.
        return db
            ->scalar(
                "SELECT p.opening_stock + (SELECT TOTAL(quantity_delta) FROM stock_movements m WHERE m.product_id = "
                "p.id) FROM products p WHERE p.id = ?",
                {product})
            .as_double();
    }
    int64_t movements(const std::string& where = "1", const Params& p = {}) {
        // The condition is pasted into the SQL and its values are bound through p; the default "1"
        // counts every row.
        return db->scalar("SELECT COUNT(*) FROM stock_movements WHERE " + where, p).as_int();
    }

    // Declared before db, so it is destroyed after it: the connection closes before the folder's
    // destructor runs.
    TempDir tmp;
    std::string path;
    std::unique_ptr<Db> db;
    int64_t company = 0;
    int barcodes = 0;
};

}  // namespace vl::test
