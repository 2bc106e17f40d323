// Document rows written with SQL exactly as the document saves store them,
// the rebuild, and readers of the voucher lines it wrote.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "accounting/posting/sync.h"
#include "tests/accounting/books_fixture.h"

namespace vl::test {

using Lines = std::vector<std::pair<std::string, double>>;

// Writes source documents straight into the tables, runs the rebuild and reads back the vouchers
// it produced. The writers return the new row's id, which a test passes on: a customer's id into
// an invoice, the invoice's id into a payment, and a document's id into voucher() or lines() after
// rebuild(). Until rebuild() has run, those readers do not show the document just written. The
// company argument is optional throughout, and 0 stands for the fixture's own company.
class PostingDb : public BooksDb {
protected:
    // Zero can mean "not given" because SQLite numbers automatically assigned row ids from 1.
    int64_t cid_or(int64_t cid) const { return cid ? cid : company; }

    int64_t customer(const std::string& name, int64_t cid = 0) {
        return put("INSERT INTO customers (company_id, name) VALUES (?, ?)", {cid_or(cid), name});
    }
    int64_t supplier(const std::string& name, int64_t cid = 0) {
        return put("INSERT INTO suppliers (company_id, name) VALUES (?, ?)", {cid_or(cid), name});
    }
    // Tests fill this with designated initialisers, which must follow the order of declaration, so
    // moving a field can break callers. Fields left out keep these defaults, which describe an
    // unpaid rupee invoice without a customer id.
    struct Inv {
        std::string no = "INV-1";
        std::string date = "2026-04-10";
        Value customer_id;
        std::string bill_to = "Meena Stores";
        std::string currency = "INR";
        Value rate;
        std::string status = "unpaid";
        std::string type = "export";
        double freight = 0, insurance = 0, round_off = 0;
        std::vector<std::vector<double>> items;  // taxable, cgst, sgst, igst
        int64_t cid = 0;
    };
    // The header and its rows are written in one transaction, so a failing row leaves no invoice
    // behind. No total is stored: the amounts are in the rows, the freight, the insurance and the
    // round-off.
    int64_t invoice(const Inv& v) {
        Transaction tx(*db);
        db->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, customer_id, bill_to_name, currency, "
            "exchange_rate, status, invoice_type, freight, insurance, round_off, token) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, lower(hex(randomblob(16))))",
            {cid_or(v.cid), v.no, v.date, v.customer_id, v.bill_to, v.currency, v.rate, v.status, v.type, v.freight,
             v.insurance, v.round_off});
        // Must be read before the rows are inserted, because each of those inserts changes the
        // last id.
        int64_t id = db->last_insert_id();
        // The taxable value is required, and at(0) throws on an empty row. Missing taxes become 0:
        // {100, 9, 9} stores 100 taxable, 9 CGST, 9 SGST and no IGST, while {50.5, 0, 0, 9.09}
        // stores IGST alone.
        for (const auto& it : v.items)
            db->execute(
                "INSERT INTO invoice_items (invoice_id, description, quantity, taxable_value, cgst_amount, "
                "sgst_amount, igst_amount) VALUES (?, 'goods', 1, ?, ?, ?, ?)",
                {id, it.at(0), it.size() > 1 ? it[1] : 0.0, it.size() > 2 ? it[2] : 0.0, it.size() > 3 ? it[3] : 0.0});
        tx.commit();
        return id;
    }
    // A bill's amount can be given in several ways: as grand_total, as item rows, or as quantity
    // and unit_price with other_charges and taxes_json. They are stored as given and not checked
    // against each other, so a test that sets more than one has to keep them consistent.
    struct Bill {
        std::string no = "SB-1";
        std::string date = "2026-04-11";
        Value customer_id;
        std::string currency = "INR";
        std::string status = "unpaid";
        std::string import_source = "";
        Value grand_total;
        double other_charges = 0, quantity = 0, unit_price = 0;
        std::string taxes_json = "[]";
        std::vector<std::vector<double>> items;  // taxable, cgst, sgst, igst
        int64_t cid = 0;
    };
    int64_t sales_bill(const Bill& b) {
        Transaction tx(*db);
        db->execute(
            "INSERT INTO sales_bills (company_id, bill_no, bill_date, customer_id, currency, status, import_source, "
            "grand_total, other_charges, quantity, unit_price, taxes_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {cid_or(b.cid), b.no, b.date, b.customer_id, b.currency, b.status, b.import_source, b.grand_total,
             b.other_charges, b.quantity, b.unit_price, b.taxes_json});
        int64_t id = db->last_insert_id();
        // The quantity is fixed at 1, so the first number serves as both the rate and the taxable
        // value, and quantity times rate agrees with the row.
        for (const auto& it : b.items)
            db->execute(
                "INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, cgst, sgst, igst) "
                "VALUES (?, 'goods', 1, ?, ?, ?, ?, ?)",
                {id, it.at(0), it.at(0), it.size() > 1 ? it[1] : 0.0, it.size() > 2 ? it[2] : 0.0,
                 it.size() > 3 ? it[3] : 0.0});
        tx.commit();
        return id;
    }
    // Stores no total in the header. A row of {300, 27, 27} stands for goods of 300 with two taxes
    // of 27, 354 in all, and round_off is kept apart from it.
    int64_t purchase_entry(int64_t supplier_id, const std::string& no, std::vector<std::vector<double>> items,
                           double round_off = 0, const std::string& date = "2026-04-12",
                           const std::string& import_source = "", int64_t cid = 0) {
        Transaction tx(*db);
        db->execute(
            "INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date, round_off, "
            "import_source) VALUES (?, ?, ?, ?, ?, ?)",
            {cid_or(cid), supplier_id, no, date, round_off, import_source});
        int64_t id = db->last_insert_id();
        // Uses the purchase id read above, with missing taxes stored as 0 and a quantity of 1, as
        // for sales bills.
        for (const auto& it : items)
            db->execute(
                "INSERT INTO purchase_entry_items (purchase_id, quantity, rate, taxable, cgst, sgst, igst) "
                "VALUES (?, 1, ?, ?, ?, ?, ?)",
                {id, it.at(0), it.at(0), it.size() > 1 ? it[1] : 0.0, it.size() > 2 ? it[2] : 0.0,
                 it.size() > 3 ? it[3] : 0.0});
        tx.commit();
        return id;
    }
    // This kind of bill has no item rows: one quantity and price, the charges and a JSON list of
    // taxes all sit in the header. The supplier's name is stored beside the id, so a bill can
    // carry a name without being linked to a supplier row.
    int64_t purchase_bill(Value supplier_id, const std::string& name, const std::string& no, double qty, double price,
                          double charges, const std::string& taxes, const std::string& status = "unpaid",
                          int64_t cid = 0) {
        return put(
            "INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_id, supplier_name, quantity, "
            "unit_price, other_charges, taxes_json, status, currency) VALUES (?, ?, '2026-04-13', ?, ?, ?, ?, ?, ?, ?, "
            "'INR')",
            {cid_or(cid), no, supplier_id, name, qty, price, charges, taxes, status});
    }
    // Pass the id of the invoice or of the sales bill the money is for, and an empty Value for the
    // other. The fixed date falls after the default dates of both documents, so with those
    // defaults the payment follows its bill.
    int64_t customer_payment(Value invoice_id, Value sales_bill_id, Value customer_id, double amount,
                             const std::string& method = "Cash", const std::string& reference = "",
                             const std::string& notes = "", int64_t cid = 0) {
        return put(
            "INSERT INTO customer_payments (company_id, invoice_id, sales_bill_id, customer_id, amount, payment_date, "
            "method, reference, notes) VALUES (?, ?, ?, ?, ?, '2026-04-20', ?, ?, ?)",
            {cid_or(cid), invoice_id, sales_bill_id, customer_id, amount, method, reference, notes});
    }
    // Names only the supplier, never a bill.
    int64_t supplier_payment(int64_t supplier_id, double amount, const std::string& mode = "NEFT",
                             const std::string& notes = "", int64_t cid = 0) {
        return put(
            "INSERT INTO supplier_payments (company_id, supplier_id, payment_date, amount, payment_mode, notes) "
            "VALUES (?, ?, '2026-04-21', ?, ?, ?)",
            {cid_or(cid), supplier_id, amount, mode, notes});
    }
    // The category is free text, stored as given.
    int64_t expense(const std::string& category, double amount, const std::string& mode = "Cash",
                    const std::string& notes = "", const std::string& currency = "INR", int64_t cid = 0) {
        return put(
            "INSERT INTO expenses (company_id, expense_date, category, amount, payment_mode, notes, currency) "
            "VALUES (?, '2026-04-22', ?, ?, ?, ?, ?)",
            {cid_or(cid), category, amount, mode, notes, currency});
    }
    // Carries an exchange rate of its own, separate from the invoice's. If 100 dollars were
    // invoiced at 83.25 and realised at 84, the rupee values are 8325 and 8400, a difference of
    // 75. The date is also fixed in May, a month after the default invoice date.
    int64_t realization(int64_t invoice_id, double amount_fc, double rate, Value bank_ledger_id = {},
                        const std::string& brc = "", int64_t cid = 0) {
        return put(
            "INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate, "
            "bank_ledger_id, brc_no) VALUES (?, ?, '2026-05-02', ?, ?, ?, ?)",
            {cid_or(cid), invoice_id, amount_fc, rate, bank_ledger_id, brc});
    }
    // The defaults describe a credit note to a customer for a sales return. A note for a purchase
    // needs side and supplier_id set instead; nothing here checks that the side and the party
    // match.
    struct Note {
        std::string type = "credit", side = "sales", no = "CN-1", reason = "Sales return", original = "";
        Value customer_id, supplier_id;
        std::string party_name;
        int export_note = 0;
        std::string currency = "INR";
        Value rate;
        std::vector<std::vector<double>> items;
        int64_t cid = 0;
    };
    // Works like invoice(): one transaction, the id read before the rows go in, and missing taxes
    // stored as 0. The rows hold only amounts, with no description or quantity.
    int64_t note(const Note& n) {
        Transaction tx(*db);
        db->execute(
            "INSERT INTO gst_notes (company_id, note_type, side, note_no, note_date, reason, original_no, customer_id, "
            "supplier_id, party_name, export_note, currency, exchange_rate) "
            "VALUES (?, ?, ?, ?, '2026-05-05', ?, ?, ?, ?, ?, ?, ?, ?)",
            {cid_or(n.cid), n.type, n.side, n.no, n.reason, n.original, n.customer_id, n.supplier_id, n.party_name,
             n.export_note, n.currency, n.rate});
        int64_t id = db->last_insert_id();
        for (const auto& it : n.items)
            db->execute("INSERT INTO gst_note_items (note_id, taxable, cgst, sgst, igst) VALUES (?, ?, ?, ?, ?)",
                        {id, it.at(0), it.size() > 1 ? it[1] : 0.0, it.size() > 2 ? it[2] : 0.0,
                         it.size() > 3 ? it[3] : 0.0});
        tx.commit();
        return id;
    }

    // Forced unless told otherwise, so a test need not depend on the dirty flag; pass false to
    // test the flag itself. The folder handed over is the one save_rates() writes into, so rates
    // have to be saved before this call.
    bool rebuild(int64_t cid = 0, bool force = true) {
        return accounting::sync(*db, cid_or(cid), force, tmp.path());
    }

    // The voucher of a document: its row, or none.
    std::optional<Row> voucher(const std::string& type, int64_t id, int64_t cid = 0) {
        // Source ids are unique only within one kind of document, so the type is needed too: an
        // invoice and an expense may both have id 1.
        return db->query_one("SELECT * FROM acc_vouchers WHERE company_id = ? AND source_type = ? AND source_id = ?",
                             {cid_or(cid), type, id});
    }
    // Its lines in order: (ledger code, else name; amount).
    Lines lines(const std::string& type, int64_t id, int64_t cid = 0) {
        Lines out;
        // The code is preferred to the name because names can gain a suffix or follow a renamed
        // party, while a code such as cash stays the same. Sorting by line makes the result
        // comparable as a whole.
        for (const auto& r : db->query(
                 "SELECT CASE WHEN l.code <> '' THEN l.code ELSE l.name END AS who, e.amount FROM acc_entries e "
                 "JOIN acc_vouchers v ON v.id = e.voucher_id JOIN acc_ledgers l ON l.id = e.ledger_id "
                 "WHERE v.company_id = ? AND v.source_type = ? AND v.source_id = ? ORDER BY e.line",
                 {cid_or(cid), type, id}))
            out.emplace_back(r.s("who"), r.d("amount"));
        return out;
    }
    std::string ledger_name(const std::string& code, int64_t cid = 0) {
        return db->scalar("SELECT name FROM acc_ledgers WHERE company_id = ? AND code = ?", {cid_or(cid), code})
            .as_text();
    }
    void save_rates(const std::string& json) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the next call can read it. Earlier contents are replaced.
        std::ofstream(tmp / "live_rates.json") << json;
    }
};

// Turns the lines into one string, so a whole voucher can be compared at once and a mismatch
// prints readably. Two decimals hide binary noise in the amounts. For example, cash 100 and sales
// -100 give "cash 100.00; sales -100.00; ", with the separator after the last line as well.
inline std::string show(const Lines& lines) {
    std::string s;
    for (const auto& [who, amount] : lines) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", amount);
        s += who + " " + buf + "; ";
    }
    return s;
}

}  // namespace vl::test
