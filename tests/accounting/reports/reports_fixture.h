// A small set of books for the report tests: the standard chart, ledgers
// typed through save_ledger, vouchers through save_voucher and documents
// posted by the rebuild (sync), each committed as a person's save would be.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "accounting/books/books.h"
#include "accounting/chart/chart.h"
#include "accounting/reports/reports.h"
#include "accounting/vouchers/vouchers.h"
#include "records/stock/stock_movements.h"
#include "tests/accounting/posting/posting_fixture.h"

namespace vl::test {

class ReportBooks : public PostingDb {
protected:
    void SetUp() override {
        PostingDb::SetUp();
        Transaction tx(*db);
        accounting::ensure_defaults(*db, company);
        tx.commit();
        cash = ledger("cash");
        bank = ledger("bank");
        sales = ledger("sales");
        purchase = ledger("purchase");
        capital = ledger("capital");
        out_cgst = ledger("out_cgst");
        in_cgst = ledger("in_cgst");
    }

    // A ledger typed by the user (signed opening: a credit is negative).
    int64_t led(const std::string& name, const std::string& group_code, double opening = 0) {
        Transaction tx(*db);
        int64_t id = accounting::save_ledger(*db, company, name, group(group_code), opening);
        tx.commit();
        return id;
    }

    // A typed voucher of signed lines (debit positive), committed.
    int64_t voucher(const std::string& type, const std::string& date, std::vector<std::pair<int64_t, double>> lines,
                    const std::string& narration = "") {
        accounting::VoucherInput v;
        v.vtype = type;
        v.vdate = date;
        v.narration = narration;
        for (const auto& [id, amount] : lines) {
            accounting::VoucherLine l;
            l.ledger = id;
            if (amount > 0) l.debit = amount;
            else l.credit = -amount;
            v.lines.push_back(l);
        }
        Transaction tx(*db);
        int64_t vid = accounting::save_voucher(*db, company, v);
        tx.commit();
        return vid;
    }

    int64_t product(const std::string& name, double opening_stock, double purchase_price) {
        return put("INSERT INTO products (company_id, name, opening_stock, purchase_price) VALUES (?, ?, ?, ?)",
                   {company, name, opening_stock, purchase_price});
    }
    void stock_in(int64_t product_id, const std::string& source_type, int64_t source_id, double qty) {
        Transaction tx(*db, Transaction::Immediate);
        stock::insert_stock_movement(*db, company, product_id, source_type, source_id, 1, qty);
        tx.commit();
    }

    void rebuild() { accounting::sync(*db, company, true, tmp.path()); }

    accounting::Books books() { return accounting::Books(*db, company); }

    // The row of a one-sided report whose first cell is `label`.
    static const accounting::ReportRow* find(const std::vector<accounting::ReportRow>& rows, const std::string& label) {
        for (const auto& r : rows)
            if (!r.cells.empty() && accounting::is_text(r.cells[0]) && std::get<std::string>(r.cells[0]) == label)
                return &r;
        return nullptr;
    }
    static double num(const accounting::ReportCell& c) {
        return accounting::is_amount(c) ? std::get<double>(c) : -999999999.0;
    }
    static std::string str(const accounting::ReportCell& c) {
        return accounting::is_text(c) ? std::get<std::string>(c) : accounting::is_none(c) ? "<none>" : "<amount>";
    }
    // The first cells of the rows, for comparing orders.
    static std::vector<std::string> labels(const std::vector<accounting::ReportRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.cells.empty() ? "" : str(r.cells[0]));
        return out;
    }

    int64_t cash = 0, bank = 0, sales = 0, purchase = 0, capital = 0, out_cgst = 0, in_cgst = 0;
};

}  // namespace vl::test
