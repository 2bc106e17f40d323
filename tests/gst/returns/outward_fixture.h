// Sales documents written into a billing.db the way their saves write them
// (invoices with goods rows and GST details, itemised and single-line sales
// bills, sales notes, delivery challans), for the GSTR-1 tests and bench.
#pragma once

#include <string>
#include <vector>

#include "core/db/db.h"

namespace vl::test {

// One goods row, shared by invoices, itemised bills and notes. The amounts are stored as given:
// nothing works out tax from rate, so a caller that sets rate to 18 must also fill in cgst, sgst
// or igst. The rate field goes into gst_rate and is not the price of a unit.
struct GoodsLine {
    std::string hsn, desc, unit;
    double qty = 1, rate = 0, taxable = 0, cgst = 0, sgst = 0, igst = 0;
    // Written for invoices and itemised bills; note() leaves it out of its rows.
    std::string uqc = "";
};

// Aggregate set up with a database and a company id. It keeps a reference, so the Db must outlive
// it. A header and its goods rows are committed one by one, not as one unit.
struct SalesData {
    Db& db;
    int64_t company;

    struct Invoice {
        std::string no, date;
        std::string type = "domestic";  // "export" or "domestic"
        std::string currency = "INR";
        // Held as a Value rather than a double, so a test can also store an invoice whose exchange
        // rate is empty.
        Value rate = 1.0;
        std::string buyer = "Meena Stores", gstin = "", state = "";
        std::string details = "{}";
        double freight = 0, insurance = 0, round_off = 0;
        std::string status = "unpaid";
        std::vector<GoodsLine> lines;
    };
    // Saves the header first because the goods rows need its id, which is also what the caller
    // gets back. For company 3 and number A/1, the first token is gstr1-3-A/1-1; saving the same
    // number again ends in -2.
    int64_t invoice(const Invoice& v) {
        int64_t id = insert(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, currency, exchange_rate, "
            "bill_to_name, bill_to_gst, bill_to_state, gst_details, freight, insurance, round_off, status, token) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {company, v.no, v.date, v.type, v.currency, v.rate, v.buyer, v.gstin, v.state, v.details, v.freight,
             v.insurance, v.round_off, v.status, "gstr1-" + std::to_string(company) + "-" + v.no + "-" + std::to_string(++serial_)});
        // The unit price is worked back from the taxable value: 1000 over a quantity of 4 gives
        // 250. A quantity of 0 stores a price of 0 instead of dividing by zero.
        for (const GoodsLine& l : v.lines)
            insert("INSERT INTO invoice_items (invoice_id, description, hsn_code, unit, uqc, quantity, unit_price, "
                   "gst_rate, taxable_value, cgst_amount, sgst_amount, igst_amount) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {id, l.desc, l.hsn, l.unit, l.uqc, l.qty, l.qty ? l.taxable / l.qty : 0.0, l.rate, l.taxable,
                    l.cgst, l.sgst, l.igst});
        return id;
    }

    int64_t customer(const std::string& name, const std::string& gst = "") {
        return insert("INSERT INTO customers (company_id, name, gst) VALUES (?, ?, ?)", {company, name, gst});
    }

    struct Bill {
        std::string no, date;
        // Zero stands for no linked customer and is stored as an empty Value, not as the id 0.
        int64_t customer = 0;
        std::string gstin = "", state = "", currency = "INR", status = "unpaid";
        double round_off = 0;
        std::vector<GoodsLine> lines;
    };
    // An itemised sales bill (grand_total set).
    int64_t sales_bill(const Bill& v) {
        // The grand total starts from the rounding and adds value and taxes row by row: round_off
        // -0.5 with one row of 1000 + 90 + 90 gives 1179.5. A bill without rows totals just its
        // round_off.
        double total = v.round_off;
        for (const GoodsLine& l : v.lines) total += l.taxable + l.cgst + l.sgst + l.igst;
        int64_t id = insert(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, bill_to_gst, "
            "bill_to_state, grand_total, round_off, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {company, v.customer ? Value(v.customer) : Value(), v.no, v.date, v.currency, v.gstin, v.state, total,
             v.round_off, v.status});
        for (const GoodsLine& l : v.lines)
            insert("INSERT INTO sales_bill_items (bill_id, description, hsn_code, unit, uqc, quantity, rate, gst_rate, "
                   "taxable, cgst, sgst, igst) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {id, l.desc, l.hsn, l.unit, l.uqc, l.qty, l.qty ? l.taxable / l.qty : 0.0, l.rate, l.taxable,
                    l.cgst, l.sgst, l.igst});
        return id;
    }
    // An older single-line sales bill: no grand total, typed tax rows.
    int64_t legacy_bill(const std::string& no, const std::string& date, int64_t customer_id, const std::string& desc,
                        double quantity, double price, double other, const std::string& taxes_json,
                        const std::string& state) {
        // Columns not named here, grand_total among them, are left to the table's defaults. Unlike
        // in sales_bill(), customer_id is bound as it comes, so 0 is not turned into an empty
        // value.
        return insert(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, description, quantity, "
            "unit_price, other_charges, taxes_json, bill_to_state) VALUES (?, ?, ?, ?, 'INR', ?, ?, ?, ?, ?, ?)",
            {company, customer_id, no, date, desc, quantity, price, other, taxes_json, state});
    }

    struct Note {
        std::string type = "credit", no, date, reason = "Sales return";
        std::string orig_no = "", orig_date = "";
        std::string party = "Meena Stores", gstin = "", state = "";
        bool export_note = false;
        std::string currency = "INR";
        // Empty unless a test sets it, whereas an invoice starts at 1.0.
        Value rate = Value();
        std::vector<GoodsLine> lines;
    };
    // Every note is saved on the sales side, whether credit or debit. Amounts go in as given, with
    // no sign change for a credit.
    int64_t note(const Note& v) {
        int64_t id = insert(
            "INSERT INTO gst_notes (company_id, note_type, side, note_no, note_date, reason, original_no, "
            "original_date, party_name, party_gstin, party_state, export_note, currency, exchange_rate) "
            "VALUES (?, ?, 'sales', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {company, v.type, v.no, v.date, v.reason, v.orig_no, v.orig_date, v.party, v.gstin, v.state,
             v.export_note ? 1 : 0, v.currency, v.rate});
        for (const GoodsLine& l : v.lines)
            insert("INSERT INTO gst_note_items (note_id, description, hsn_code, quantity, unit, rate, gst_rate, "
                   "taxable, cgst, sgst, igst) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {id, l.desc, l.hsn, l.qty, l.unit, l.qty ? l.taxable / l.qty : 0.0, l.rate, l.taxable, l.cgst,
                    l.sgst, l.igst});
        return id;
    }

    // Saves the header alone; a challan made here has no goods rows.
    int64_t challan(const std::string& no, const std::string& date, const std::string& reason) {
        return insert("INSERT INTO delivery_challans (company_id, challan_no, challan_date, reason) VALUES (?, ?, ?, ?)",
                      {company, no, date, reason});
    }

    int serial_ = 0;  // keeps invoice tokens unique when a number repeats

    // Shared by all the writers above. The new id is read before the commit, straight after its
    // own INSERT, so no later statement can replace it. If execute() throws, the commit is not
    // reached.
    int64_t insert(std::string_view sql, const Params& params) {
        Transaction tx(db);
        db.execute(sql, params);
        int64_t id = db.last_insert_id();
        tx.commit();
        return id;
    }
};

}  // namespace vl::test
