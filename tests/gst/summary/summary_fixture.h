// Bills of every family written into a billing.db the way their saves write
// them, for the monthly GST summary.
#pragma once

#include <optional>
#include <string>

#include "core/db/db.h"

namespace vl::test {

// Each call writes one customer, supplier or bill for the given company and returns its id, and
// the bill calls take the party ids that earlier calls gave back. Bills come in two shapes: a
// header with one item row holding the tax amounts as given, or a single line that stores a
// quantity, a price and typed tax rows instead of amounts. Every statement goes through the one
// private insert, which commits it by itself. The struct holds only a reference to the database,
// so the connection must outlive it.
struct SummaryBills {
    Db& db;
    int64_t company;

    int64_t customer(const std::string& name, const std::string& gst = "") {
        return insert("INSERT INTO customers (company_id, name, gst) VALUES (?, ?, ?)", {company, name, gst});
    }
    int64_t supplier(const std::string& name, const std::string& gst = "") {
        return insert("INSERT INTO suppliers (company_id, name, gst) VALUES (?, ?, ?)", {company, name, gst});
    }
    // An invoice with one goods row.
    int64_t invoice(const std::string& no, const std::string& date, const std::string& type, const std::string& currency,
                    Value rate, double taxable, double cgst, double sgst, double igst,
                    const std::string& status = "unpaid", const std::string& buyer = "Meena Stores",
                    const std::string& gst = "") {
        // The token is built from the company and the invoice number, so invoices with different
        // numbers get different tokens: company 1 and "EXP/1" give "summary-1-EXP/1".
        int64_t id = insert(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, currency, exchange_rate, "
            "bill_to_name, bill_to_gst, status, token) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {company, no, date, type, currency, rate, buyer, gst, status,
             "summary-" + std::to_string(company) + "-" + no});
        // Quantity is 1, so the unit price and the taxable value are the same figure. The amounts
        // go in unconverted and unrounded, which lets a test store parts of a paisa such as
        // 18.0225.
        insert("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, cgst_amount, "
               "sgst_amount, igst_amount) VALUES (?, 'Goods', 1, ?, ?, ?, ?, ?)",
               {id, taxable, taxable, cgst, sgst, igst});
        return id;
    }
    // A sales bill with item rows (grand_total set) and one row.
    int64_t sales_bill(const std::string& no, const std::string& date, int64_t customer_id, double taxable, double cgst,
                       double sgst, double igst, const std::string& currency = "INR",
                       const std::string& status = "unpaid") {
        // The total is the sum of the row's own figures, so header and row agree: 500 + 45 + 45 +
        // 0 gives 590.
        int64_t id = insert(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, grand_total, status) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {company, customer_id, no, date, currency, taxable + cgst + sgst + igst, status});
        insert("INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, cgst, sgst, igst) "
               "VALUES (?, 'Goods', 1, ?, ?, ?, ?, ?)",
               {id, taxable, taxable, cgst, sgst, igst});
        return id;
    }
    // An older single-line sales bill: no grand total, typed tax rows.
    int64_t legacy_sales_bill(const std::string& no, const std::string& date, int64_t customer_id, double quantity,
                              double price, double other, const std::string& taxes_json,
                              const std::string& currency = "INR", const std::string& status = "unpaid") {
        // Values bind by position, and here the currency comes before the quantity although it is
        // a later parameter. No row goes into sales_bill_items.
        return insert(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, quantity, unit_price, "
            "other_charges, taxes_json, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {company, customer_id, no, date, currency, quantity, price, other, taxes_json, status});
    }
    int64_t purchase_entry(const std::string& no, const std::string& entry_no, const std::string& date,
                           int64_t supplier_id, double taxable, double cgst, double sgst, double igst,
                           const std::string& currency = "INR") {
        // Both numbers are strings, so swapping them would still compile: the first goes to
        // purchase_no ("KY/77"), the second to entry_no ("PUR/1").
        int64_t id = insert(
            "INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, entry_no, purchase_date, currency) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {company, supplier_id, no, entry_no, date, currency});
        insert("INSERT INTO purchase_entry_items (purchase_id, description, quantity, rate, taxable, cgst, sgst, igst) "
               "VALUES (?, 'Yarn', 1, ?, ?, ?, ?, ?)",
               {id, taxable, taxable, cgst, sgst, igst});
        return id;
    }
    int64_t purchase_bill(const std::string& no, const std::string& date, std::optional<int64_t> supplier_id,
                          const std::string& supplier_name, const std::string& supplier_gst, double quantity,
                          double price, double other, const std::string& taxes_json,
                          const std::string& currency = "INR", const std::string& status = "unpaid") {
        // Without a supplier id, the name and GST number typed on the bill are all that tell who
        // the supplier is. The currency binds after the tax rows here, unlike in the older sales
        // bill.
        return insert(
            "INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_id, supplier_name, supplier_gst, "
            "quantity, unit_price, other_charges, taxes_json, currency, status) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {company, no, date, supplier_id, supplier_name, supplier_gst, quantity, price, other, taxes_json, currency,
             status});
    }

private:
    // The id is read before the commit, straight after the insert it belongs to. Callers with an
    // item row keep the header's id from the first call, since the second call returns the id of
    // the row.
    int64_t insert(std::string_view sql, const Params& params) {
        Transaction tx(db);
        db.execute(sql, params);
        int64_t id = db.last_insert_id();
        tx.commit();
        return id;
    }
};

}  // namespace vl::test
