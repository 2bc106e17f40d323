// Every writer of an invoice goes through its one store: the same goods
// written by the invoice form, by a quotation's or a challan's conversion
// and by a draft handed to the store (as an import job does) read back the
// same totals, post the same ledger lines and give the same GSTR-1 row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting/posting/sync.h"
#include "gst/returns/outward/outward.h"
#include "records/invoices/invoice_store.h"
#include "tests/documents/invoices/form_fixture.h"

namespace vl::test {
namespace {

// What one invoice comes to, everywhere it is read.
struct Readings {
    std::string totals;    // the record's totals
    std::string ledger;    // its voucher's lines (ledger code or name, amount)
    std::string gstr1;     // its GSTR-1 table row
    bool operator==(const Readings&) const = default;
};
void PrintTo(const Readings& r, std::ostream* os) { *os << r.totals << " | " << r.ledger << " | " << r.gstr1; }

class InvoiceWriters : public InvoiceForm {
protected:
    // A quotation of the customer: two shirts at 500, 18 % GST.
    int64_t quotation() {
        const int64_t q = insert(
            "INSERT INTO quotations (company_id, customer_id, quote_no, quote_date, valid_until, currency, "
            "customer_name, customer_country, customer_state, customer_city, customer_gst, status) VALUES "
            "(?, ?, 'QT/1', '2026-05-01', '2026-05-31', 'INR', 'Meena Stores', 'India', 'Karnataka', 'Bengaluru', "
            "'29ABCDE1234F1Z5', 'Pending')",
            {company, customer});
        insert("INSERT INTO quotation_items (quotation_id, description, hsn_code, quantity, unit, rate, gst_rate) "
               "VALUES (?, 'Cotton shirt', '6205', 2, 'pcs', 500, 18)",
               {q});
        return q;
    }
    // A challan to the same buyer: the same two shirts, valued at 1000.
    int64_t challan() {
        const int64_t ch = insert(
            "INSERT INTO delivery_challans (company_id, challan_no, challan_date, reason, consignee_name, "
            "consignee_gstin, consignee_state, customer_id, created_by) VALUES (?, 'DC/1', '2026-05-01', 'Supply', "
            "'Meena Stores', '29ABCDE1234F1Z5', 'Karnataka', ?, ?)",
            {company, customer, owner});
        insert("INSERT INTO delivery_challan_items (challan_id, description, hsn_code, quantity, unit, approx_value, "
               "gst_rate) VALUES (?, 'Cotton shirt', '6205', 2, 'pcs', 1000, 18)",
               {ch});
        return ch;
    }
    // The invoice form's post of the same goods, of that kind.
    int64_t by_form(TestClient& c, const std::string& type) {
        auto form = base_form(type);
        set(form, "currency", "INR");
        set(form, "exchange_rate", "");
        set(form, "customer_id", std::to_string(customer));
        add_goods(form, {{"Cotton shirt", "2", "500", "6205", "pcs", "0", "18"}});
        auto r = c.post_form("/invoices/new", form);
        EXPECT_EQ(r->status, 302) << r->body;
        return last_invoice();
    }
    // A draft handed to the store on a connection of its own.
    int64_t by_draft(const std::string& type) {
        auto d = srv().db();
        records::Invoice draft;
        draft.invoice_type = type;
        draft.currency = "INR";
        draft.invoice_date = "2026-05-04";
        draft.customer_id = customer;
        draft.bill_to = {"Meena Stores", "", "India", "Karnataka", "Bengaluru", "", "29ABCDE1234F1Z5", ""};
        draft.ship_to = draft.bill_to;
        records::InvoiceLine l;
        l.description = "Cotton shirt";
        l.hsn_code = "6205";
        l.unit = "pcs";
        l.quantity = 2;
        l.unit_price = Decimal(500);
        l.gst_rate = 18;
        l.taxable_value = Decimal(1000);
        l.igst_amount = Decimal(180);
        draft.lines = {l};
        Transaction tx(*d, Transaction::Immediate);
        auto company_row = d->query_one("SELECT * FROM companies WHERE id = ?", {company});
        draft.invoice_no = invoice_store::take_number(*d, *company_row, draft.invoice_date, type);
        const int64_t id = invoice_store::create(*d, company, draft);
        tx.commit();
        return id;
    }

    Readings read(int64_t id) {
        auto d = srv().db();
        Readings out;
        auto inv = invoice_store::find(*d, id, company);
        EXPECT_TRUE(inv);
        if (!inv) return out;
        const auto t = records::invoice_totals(*inv);
        for (const Money* m : {&t.goods_total, &t.taxable_total, &t.cgst_total, &t.sgst_total, &t.igst_total,
                               &t.grand_total, &t.discount_total})
            out.totals += m->to_string() + " ";
        out.totals += "total " + inv->total.to_string();

        accounting::sync(*d, company, true, srv().data_dir());
        for (const auto& r : d->query(
                 "SELECT CASE WHEN l.code <> '' THEN l.code ELSE l.name END AS who, e.amount FROM acc_entries e "
                 "JOIN acc_vouchers v ON v.id = e.voucher_id JOIN acc_ledgers l ON l.id = e.ledger_id "
                 "WHERE v.company_id = ? AND v.source_type = 'invoice' AND v.source_id = ? ORDER BY e.line",
                 {company, id}))
            out.ledger += r.s("who") + " " + r.s("amount") + "; ";

        auto company_row = d->query_one("SELECT * FROM companies WHERE id = ?", {company});
        const auto ret = gst::gstr1(*d, *company_row, inv->invoice_date.substr(0, 7));
        for (const auto* table : {&ret.b2b, &ret.exports})
            for (const auto& g : *table)
                if (g.doc.id == id) {
                    out.gstr1 = (table == &ret.b2b ? "b2b " : "exports ") + std::to_string(g.value.to_double());
                    for (const auto& row : g.rows)
                        out.gstr1 += " | " + std::to_string(row.rt) + " " + std::to_string(row.txval) + " " +
                                     std::to_string(row.iamt) + " " + std::to_string(row.camt) + " " +
                                     std::to_string(row.samt);
                }
        return out;
    }
};

TEST_F(InvoiceWriters, EveryWriterReadsBackTheSameInvoice) {
    auto c = srv().client();
    c.sign_in(owner, company);

    // Export invoices: the form and a draft handed to the store.
    const int64_t export_form = by_form(c, "export");
    const int64_t export_draft = by_draft("export");

    // Domestic invoices: the form, a quotation's conversion (the quotation's
    // customer is in India and it is in rupees, so it becomes a tax invoice)
    // and a challan's conversion.
    const int64_t domestic_form = by_form(c, "domestic");
    const int64_t q = quotation();
    ASSERT_EQ(c.post_form("/quotations/" + std::to_string(q) + "/convert", {})->status, 302);
    const int64_t from_quotation = last_invoice();
    const int64_t ch = challan();
    ASSERT_EQ(c.post_form("/challans/" + std::to_string(ch) + "/convert", {})->status, 302);
    const int64_t from_challan = last_invoice();
    const int64_t domestic_draft = by_draft("domestic");

    const Readings exported = read(export_form);
    EXPECT_EQ(exported.totals, "1000.00 1000.00 0.00 0.00 180.00 1180.00 0.00 total 1180");
    EXPECT_NE(exported.ledger.find("export_sales -1000"), std::string::npos) << exported.ledger;
    EXPECT_EQ(exported.gstr1.rfind("exports ", 0), 0u) << exported.gstr1;
    EXPECT_EQ(read(export_draft), exported);

    const Readings domestic = read(domestic_form);
    EXPECT_EQ(domestic.totals, exported.totals);
    EXPECT_NE(domestic.ledger.find("out_igst -180"), std::string::npos) << domestic.ledger;
    EXPECT_EQ(domestic.gstr1.rfind("b2b ", 0), 0u) << domestic.gstr1;
    EXPECT_EQ(read(from_quotation), domestic);
    EXPECT_EQ(read(from_challan), domestic);
    EXPECT_EQ(read(domestic_draft), domestic);
}

}  // namespace
}  // namespace vl::test
