// Tables written: customer_payments, supplier_payments.
#include "records/payments/payment_store.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "records/base/cursor.h"
#include "records/base/stored.h"

namespace vl::payment_store {

namespace {

using stored::Sum;

// The result is spliced into SQL, so any kind but these two throws instead of reaching a query.
// That includes kPurchaseEntry, which paid_against has to handle before it calls this.
const char* link_column(std::string_view kind) {
    if (kind == kInvoice) return "invoice_id";
    if (kind == kSalesBill) return "sales_bill_id";
    throw std::invalid_argument("unknown bill kind");
}

using stored::need_transaction;

// Columns of a customer payment, in the order customer_payment() reads them.
constexpr const char* kCustomerColumns =
    "p.id, p.customer_id, p.invoice_id, p.sales_bill_id, p.amount, p.payment_date, p.method, p.reference, p.notes";

// Reads places 0 to 8 by position, so any change to kCustomerColumns must be made here too.
// Queries add their own columns from place 9 on, and bill_no and currency stay empty until the
// caller fills them from there.
CustomerPayment customer_payment(const Row& r) {
    CustomerPayment p;
    p.id = stored::id(r.at(0)).value_or(0);
    p.customer_id = stored::id(r.at(1));
    p.invoice_id = stored::id(r.at(2));
    p.sales_bill_id = stored::id(r.at(3));
    p.amount = stored::amount(r.at(4));
    p.payment_date = stored::text(r.at(5));
    p.method = stored::text(r.at(6));
    p.reference = stored::text(r.at(7));
    p.notes = stored::text(r.at(8));
    return p;
}

// supplier_payment() reads these by position, 0 to 7; find_supplier_payment adds the supplier's
// name after them at place 8.
constexpr const char* kSupplierColumns =
    "p.id, p.supplier_id, p.purchase_id, p.payment_date, p.currency, p.amount, p.payment_mode, p.notes";

// A null supplier becomes 0, while a null purchase stays empty, so only the purchase link can be
// told apart from a real id.
SupplierPayment supplier_payment(const Row& r) {
    SupplierPayment p;
    p.id = stored::id(r.at(0)).value_or(0);
    p.supplier_id = stored::id(r.at(1)).value_or(0);
    p.purchase_id = stored::id(r.at(2));
    p.payment_date = stored::text(r.at(3));
    p.currency = stored::text(r.at(4));
    p.amount = stored::amount(r.at(5));
    p.payment_mode = stored::text(r.at(6));
    p.notes = stored::text(r.at(7));
    return p;
}

}  // namespace

// ---------------------------------------------------------------- customers

std::unordered_map<int64_t, Decimal> recorded_by_bill(Db& db, int64_t company_id, std::string_view kind) {
    // The rows are added up here by Sum, one running sum per bill, rather than by SQL as in
    // each_amount_total_by_bill. A bill without payments has no entry in the result, so a caller
    // must take a missing key as nothing recorded.
    const std::string col = link_column(kind);
    std::unordered_map<int64_t, Sum> sums;
    for (const auto& r : db.query("SELECT " + col + ", amount FROM customer_payments WHERE company_id = ? AND " + col +
                                      " IS NOT NULL",
                                  {company_id}))
        sums[r.at(0).as_int()].add(r.at(1));
    std::unordered_map<int64_t, Decimal> out;
    out.reserve(sums.size());
    for (const auto& [bill, sum] : sums) out.emplace(bill, sum.value());
    return out;
}

// Adds the amounts of one bill with the same Sum as recorded_by_bill, so the two agree on a bill.
// A bill without payments gives the value of an empty Sum.
Decimal recorded_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id) {
    const std::string col = link_column(kind);
    Sum sum;
    for (const auto& r :
         db.query("SELECT amount FROM customer_payments WHERE company_id = ? AND " + col + " = ?", {company_id, bill_id}))
        sum.add(r.at(0));
    return sum.value();
}

std::vector<CustomerPayment> of_customer(Db& db, int64_t company_id, int64_t customer_id) {
    std::vector<CustomerPayment> out;
    // The LEFT JOINs keep a payment whose bill is gone. COALESCE takes the invoice's number first,
    // then the sales bill's, and only when both are null the words 'Deleted bill'. The id settles
    // the order of payments of the same date, newest first.
    for (const auto& r : db.query(std::string("SELECT ") + kCustomerColumns +
                                      ", COALESCE(i.invoice_no, s.bill_no, 'Deleted bill'), "
                                      "COALESCE(i.currency, s.currency, '') "
                                      "FROM customer_payments p "
                                      "LEFT JOIN invoices i ON i.id = p.invoice_id "
                                      "LEFT JOIN sales_bills s ON s.id = p.sales_bill_id "
                                      "WHERE p.company_id = ? AND p.customer_id = ? "
                                      "ORDER BY p.payment_date DESC, p.id DESC",
                                  {company_id, customer_id})) {
        CustomerPayment p = customer_payment(r);
        // Places 9 and 10 follow the nine columns of kCustomerColumns; adding a column there moves
        // both.
        p.bill_no = stored::text(r.at(9));
        p.currency = stored::text(r.at(10));
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<Receipt> find_customer_payment(Db& db, int64_t company_id, int64_t payment_id) {
    // Each join also compares the company, so a name, number or currency is taken only from a row
    // of the payment's own company. The LEFT JOINs still return the payment when its customer or
    // bill is missing.
    auto r = db.query_one(std::string("SELECT ") + kCustomerColumns +
                              ", COALESCE(c.name, ''), i.currency, i.invoice_no, b.currency, b.bill_no "
                              "FROM customer_payments p "
                              "LEFT JOIN customers c ON c.id = p.customer_id AND c.company_id = p.company_id "
                              "LEFT JOIN invoices i ON i.id = p.invoice_id AND i.company_id = p.company_id "
                              "LEFT JOIN sales_bills b ON b.id = p.sales_bill_id AND b.company_id = p.company_id "
                              "WHERE p.id = ? AND p.company_id = ?",
                          {payment_id, company_id});
    if (!r) return std::nullopt;
    // The invoice's value, else the sales bill's; blank when neither has one.
    auto first = [&](size_t invoice_col, size_t bill_col) {
        // Empty text counts as missing, so an invoice with a blank currency falls through to the
        // sales bill's. COALESCE in the SQL would stop at the blank, as it passes over nulls only.
        for (size_t c : {invoice_col, bill_col})
            if (!r->at(c).is_null() && !r->at(c).as_text().empty()) return r->at(c).as_text();
        return std::string();
    };
    Receipt out;
    out.payment = customer_payment(*r);
    out.customer_name = stored::text(r->at(9));
    // The extra columns are 10 invoice currency, 11 invoice number, 12 sales bill currency and 13
    // sales bill number, hence the pairs 10 with 12 and 11 with 13. When the bill is gone the
    // number stays blank here, unlike in of_customer.
    out.payment.currency = first(10, 12);
    out.payment.bill_no = first(11, 13);
    return out;
}

int64_t create(Db& db, int64_t company_id, const CustomerPaymentDraft& d) {
    const bool invoice = d.kind == kInvoice;
    // An unknown kind has to stop here: past this check, whatever is not an invoice is stored as a
    // payment of a sales bill.
    if (!invoice && d.kind != kSalesBill) throw std::invalid_argument("unknown bill kind");
    need_transaction(db, "payment_store::create");
    // Exactly one link column gets the bill's id and the other is bound as null. Bill 7 of kind
    // kInvoice is stored with invoice_id 7 and no sales_bill_id. The reads by bill depend on this,
    // as a row with both links would count towards two bills.
    db.execute(
        "INSERT INTO customer_payments (company_id, customer_id, invoice_id, sales_bill_id, amount, payment_date, "
        "method, reference, notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {company_id, d.customer_id, invoice ? Value(d.bill_id) : Value(), invoice ? Value() : Value(d.bill_id),
         d.amount.to_double(), d.payment_date, d.method, d.reference, d.notes});
    return db.last_insert_id();
}

// ---------------------------------------------------------------- suppliers

std::vector<SupplierPayment> of_supplier(Db& db, int64_t company_id, int64_t supplier_id) {
    std::vector<SupplierPayment> out;
    for (const auto& r : db.query(std::string("SELECT ") + kSupplierColumns +
                                      " FROM supplier_payments p WHERE p.company_id = ? AND p.supplier_id = ? "
                                      "ORDER BY p.payment_date DESC, p.id DESC",
                                  {company_id, supplier_id}))
        out.push_back(supplier_payment(r));
    return out;
}

// Keeps one sum per currency code, so amounts in different currencies are never added together.
// The codes are compared exactly, and the map gives them back in sorted order.
std::map<std::string, Decimal> paid_to_supplier(Db& db, int64_t company_id, int64_t supplier_id) {
    std::map<std::string, Sum> paid;
    for (const auto& r : db.query("SELECT currency, amount FROM supplier_payments WHERE company_id = ? AND supplier_id = ?",
                                  {company_id, supplier_id}))
        paid[r.at(0).as_text()].add(r.at(1));
    std::map<std::string, Decimal> out;
    for (const auto& [code, sum] : paid) out.emplace(code, sum.value());
    return out;
}

std::optional<SupplierPayment> find_supplier_payment(Db& db, int64_t company_id, int64_t payment_id) {
    // The LEFT JOIN returns the payment even when no supplier row matches its supplier_id.
    auto r = db.query_one(std::string("SELECT ") + kSupplierColumns +
                              ", s.name FROM supplier_payments p "
                              "LEFT JOIN suppliers s ON s.id = p.supplier_id WHERE p.id = ? AND p.company_id = ?",
                          {payment_id, company_id});
    if (!r) return std::nullopt;
    SupplierPayment p = supplier_payment(*r);
    p.supplier = stored::text(r->at(8));
    return p;
}

int64_t create(Db& db, int64_t company_id, const SupplierPaymentDraft& d) {
    need_transaction(db, "payment_store::create");
    // purchase_id is not among the columns written, so the new row takes that column's default.
    db.execute("INSERT INTO supplier_payments (company_id, supplier_id, payment_date, currency, amount, payment_mode, "
               "notes) VALUES (?, ?, ?, ?, ?, ?, ?)",
               {company_id, d.supplier_id, d.payment_date, d.currency, d.amount.to_double(), d.payment_mode, d.notes});
    return db.last_insert_id();
}

// ---------------------------------------------------------------- what a bill was paid

namespace {

// The table and link column of a kind of bill.
std::pair<const char*, const char*> paid_against(std::string_view kind) {
    // Purchase entries are paid from the other table and must be caught first, because link_column
    // throws for their kind.
    if (kind == kPurchaseEntry) return {"supplier_payments", "purchase_id"};
    return {"customer_payments", link_column(kind)};
}

}  // namespace

void each_paise_by_bill(Db& db, int64_t company_id, std::string_view kind, const std::vector<int64_t>* bills,
                        const std::function<void(int64_t, int64_t)>& each) {
    const auto [table, column] = paid_against(kind);
    const std::string col(column);
    // Each amount is rounded to whole paise before the sum, so the total is an exact integer. Two
    // payments of 10.004 give 1000 + 1000 = 2000 paise; rounding their sum of 20.008 would give
    // 2001. The balance may therefore differ from the totals that add amounts as stored.
    std::string sql = "SELECT " + col + ", SUM(CAST(ROUND(amount * 100) AS INTEGER)) FROM " + table +
                      " WHERE company_id = ?";
    Params params{company_id};
    if (bills) {
        // A null list means every bill, but an empty list means none, so it ends here without a
        // query.
        if (bills->empty()) return;
        sql += stored::among(col, *bills, params);
    } else {
        // Without this, payments with no link of this kind would form a group of their own under a
        // null bill.
        sql += " AND " + col + " IS NOT NULL";
    }
    stored::Cursor c(db, sql + " GROUP BY " + col, params);
    while (c.next()) each(c.integer(0), c.integer(1));
}

int64_t paise_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id) {
    const auto [table, column] = paid_against(kind);
    // SUM over no rows is null, which COALESCE turns into 0 for a bill nobody has paid. The
    // rounding per payment is the same as in each_paise_by_bill and must stay so, or one bill
    // would show two different figures.
    stored::Cursor c(db,
                     std::string("SELECT COALESCE(SUM(CAST(ROUND(amount * 100) AS INTEGER)), 0) FROM ") + table +
                         " WHERE company_id = ? AND " + column + " = ?",
                     {company_id, bill_id});
    return c.next() ? c.integer(0) : 0;
}

// Adds the amounts unrounded, so it can differ from paise_for: two payments of 10.004 give about
// 20.008 here and 2000 paise there. TOTAL gives 0.0 when there are no rows. It reads customer
// payments only, and link_column throws for kPurchaseEntry.
Decimal amount_total_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id) {
    stored::Cursor c(db,
                     std::string("SELECT TOTAL(amount) FROM customer_payments WHERE company_id = ? AND ") +
                         link_column(kind) + " = ?",
                     {company_id, bill_id});
    return c.next() ? stored::floating(c, 0) : Decimal();
}

void each_receipt_bill_number(Db& db, int64_t company_id,
                              const std::function<void(int64_t, const std::string&)>& each) {
    // Every payment of the company is reported, also one whose bill is gone: that one comes with
    // empty text, not with the 'Deleted bill' of of_customer.
    stored::Cursor c(db,
                     "SELECT cp.id, COALESCE(i.invoice_no, s.bill_no, '') AS bill FROM customer_payments cp "
                     "LEFT JOIN invoices i ON i.id = cp.invoice_id AND i.company_id = cp.company_id "
                     "LEFT JOIN sales_bills s ON s.id = cp.sales_bill_id AND s.company_id = cp.company_id "
                     "WHERE cp.company_id = ?",
                     {company_id});
    while (c.next()) each(c.integer(0), c.text(1));
}

std::vector<ReceiptOfBill> of_customer_with_bills(Db& db, int64_t company_id, int64_t customer_id) {
    std::vector<ReceiptOfBill> out;
    // The query has no ORDER BY, so a caller that needs the payments in some order has to sort
    // them itself.
    stored::Cursor c(db,
                     "SELECT cp.id, cp.amount, cp.payment_date, cp.method, cp.reference, cp.invoice_id, "
                     "cp.sales_bill_id, i.invoice_no, i.currency AS inv_currency, i.status AS inv_status, "
                     "s.bill_no, s.currency AS bill_currency, s.status AS bill_status FROM customer_payments cp "
                     "LEFT JOIN invoices i ON i.id = cp.invoice_id AND i.company_id = cp.company_id "
                     "LEFT JOIN sales_bills s ON s.id = cp.sales_bill_id AND s.company_id = cp.company_id "
                     "WHERE cp.company_id = ? AND cp.customer_id = ?",
                     {company_id, customer_id});
    while (c.next()) {
        // The reference is good for this pass only: the next emplace_back may move the vector's
        // elements, so it must not be kept.
        ReceiptOfBill& r = out.emplace_back();
        r.id = c.integer(0);
        r.amount = stored::floating(c, 1);
        r.payment_date = c.text(2);
        r.method = c.text(3);
        r.reference = c.text(4);
        // The number is set only when the column is not null, so a payment without an invoice can
        // be told from one whose invoice has an empty number. bill_no below follows the same rule.
        if (!c.is_null(7)) r.invoice_no = c.text(7);
        r.invoice_currency = c.text(8);
        r.invoice_status = c.text(9);
        if (!c.is_null(10)) r.bill_no = c.text(10);
        r.bill_currency = c.text(11);
        r.bill_status = c.text(12);
    }
    return out;
}

// ---------------------------------------------------------------- the export follow-up

std::vector<ReceiptInPeriod> receipts_between(Db& db, int64_t company_id, std::string_view start,
                                              std::string_view end) {
    std::vector<ReceiptInPeriod> out;
    // Only the first ten characters of the date are compared, and both ends count. With an end of
    // 2024-03-31, a payment stored as "2024-03-31 18:00" is included, while comparing the full
    // text would put it after the end. The comparison is by text, so start and end must be written
    // as YYYY-MM-DD too.
    stored::Cursor c(db,
                     "SELECT p.amount, substr(p.payment_date, 1, 10) AS day, p.reference, p.invoice_id, "
                     "p.sales_bill_id, i.invoice_no, i.currency AS inv_currency, i.exchange_rate AS inv_rate, "
                     "b.bill_no, b.currency AS bill_currency FROM customer_payments p "
                     "LEFT JOIN invoices i ON i.id = p.invoice_id AND i.company_id = p.company_id "
                     "LEFT JOIN sales_bills b ON b.id = p.sales_bill_id AND b.company_id = p.company_id "
                     "WHERE p.company_id = ? AND substr(p.payment_date, 1, 10) BETWEEN ? AND ? "
                     "ORDER BY day, p.id",
                     {company_id, std::string(start), std::string(end)});
    while (c.next()) {
        ReceiptInPeriod& r = out.emplace_back();
        r.amount = stored::floating(c, 0);
        r.day = c.text(1);
        r.reference = c.text(2);
        // As in of_customer_with_bills, a null number leaves the field at its default instead of
        // turning it into empty text.
        if (!c.is_null(5)) r.invoice_no = c.text(5);
        r.invoice_currency = c.text(6);
        r.invoice_rate = stored::floating(c, 7);
        if (!c.is_null(8)) r.bill_no = c.text(8);
        r.bill_currency = c.text(9);
    }
    return out;
}

namespace {

// Hands over the raw values, so the callback has to deal with nulls itself. It reads places 0 to
// 2, so each query passed in must select the invoice, the sales bill and the date in that order.
void each_date_row(Db& db, const std::string& sql, const Params& params,
                   const std::function<void(const Value&, const Value&, const Value&)>& each) {
    stored::Cursor c(db, sql, params);
    while (c.next()) each(c.value(0), c.value(1), c.value(2));
}

}  // namespace

void each_receipt_date(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids,
                       const std::function<void(const Value&, const Value&, const Value&)>& each) {
    // Without a list, all payments come in one pass, including those whose bill is gone. With a
    // list, a payment is chosen by the customer of its bill, not by its own customer_id, so
    // payments without a bill do not appear.
    if (!customer_ids) {
        each_date_row(db, "SELECT invoice_id, sales_bill_id, payment_date FROM customer_payments WHERE company_id = ?",
                      {company_id}, each);
        return;
    }
    // The company fills ?1 and ?2, so it has to be in the list twice before the customer ids are
    // added.
    Params params{company_id, company_id};
    const std::string sql =
        "SELECT invoice_id, sales_bill_id, payment_date FROM customer_payments WHERE company_id = ?1 AND invoice_id IN "
        "(SELECT id FROM invoices WHERE company_id = ?2" + stored::among("customer_id", *customer_ids, params) + ")";
    each_date_row(db, sql, params, each);
    // The second query needs a fresh list, because the first one was already handed to
    // stored::among for its own ids. Receipts of invoices are reported first, then those of sales
    // bills.
    Params bill_params{company_id, company_id};
    const std::string bill_sql =
        "SELECT invoice_id, sales_bill_id, payment_date FROM customer_payments WHERE company_id = ?1 AND "
        "sales_bill_id IN (SELECT id FROM sales_bills WHERE company_id = ?2" +
        stored::among("customer_id", *customer_ids, bill_params) + ")";
    each_date_row(db, bill_sql, bill_params, each);
}

// ---------------------------------------------------------------- the books

void each_customer_payment_for_books(Db& db, int64_t company_id,
                                     const std::function<void(const CustomerForBooks&)>& each) {
    stored::Cursor c(db,
                     "SELECT id, invoice_id, sales_bill_id, customer_id, amount, payment_date, method, reference, "
                     "notes FROM customer_payments WHERE company_id = ? ORDER BY id",
                     {company_id});
    // One record is reused for all rows, so the callback must copy whatever it wants to keep after
    // it returns. Each pass assigns every selected field, which stops a value of the previous
    // payment from carrying over; a field added to the query must be assigned in the loop too.
    CustomerForBooks r;
    while (c.next()) {
        r.id = c.integer(0);
        r.invoice_id = c.integer_or_null(1);
        r.sales_bill_id = c.integer_or_null(2);
        r.customer_id = c.integer_or_null(3);
        r.amount = stored::floating(c, 4);
        r.payment_date = c.text(5);
        r.method = c.text(6);
        r.reference = c.text(7);
        r.notes = c.text(8);
        each(r);
    }
}

void each_supplier_payment_for_books(Db& db, int64_t company_id,
                                     const std::function<void(const SupplierForBooks&)>& each) {
    stored::Cursor c(db,
                     "SELECT id, supplier_id, amount, payment_date, payment_mode, currency, notes "
                     "FROM supplier_payments WHERE company_id = ? ORDER BY id",
                     {company_id});
    // Reused for each row like the customer record above, with the same duty on the callback to
    // copy what it keeps. A missing supplier is passed on as null here, where supplier_payment()
    // would give 0.
    SupplierForBooks r;
    while (c.next()) {
        r.id = c.integer(0);
        r.supplier_id = c.integer_or_null(1);
        r.amount = stored::floating(c, 2);
        r.payment_date = c.text(3);
        r.payment_mode = c.text(4);
        r.currency = c.text(5);
        r.notes = c.text(6);
        each(r);
    }
}

std::unordered_set<int64_t> suppliers_paid(Db& db, int64_t company_id) {
    std::unordered_set<int64_t> out;
    // Payments without a supplier are left out in the SQL, so the set holds only ids that were
    // really stored. DISTINCT reads each supplier once, however many payments it had.
    stored::Cursor c(db,
                     "SELECT DISTINCT supplier_id FROM supplier_payments WHERE company_id = ? AND supplier_id IS NOT NULL",
                     {company_id});
    while (c.next()) out.insert(c.integer(0));
    return out;
}

// Reads for pay states, the business report and live cards.

void each_amount_total_by_bill(Db& db, int64_t company_id, std::string_view kind,
                               const std::function<void(int64_t, const Decimal&)>& each) {
    const std::string col = link_column(kind);
    // One call per bill that has at least one payment; a bill without any is not reported as zero.
    // The sum is of the amounts as stored, with no rounding to paise, so it matches
    // amount_total_for rather than each_paise_by_bill.
    stored::Cursor c(db,
                     "SELECT " + col + ", TOTAL(amount) AS s FROM customer_payments WHERE company_id = ? AND " + col +
                         " IS NOT NULL GROUP BY " + col,
                     {company_id});
    while (c.next()) each(c.integer(0), stored::floating(c, 1));
}

void each_amount_total_of_bills(Db& db, int64_t company_id, std::string_view kind, const std::vector<int64_t>& bill_ids,
                                const std::function<void(int64_t, const Decimal&)>& each) {
    const std::string col = link_column(kind);
    // SQLite limits how many parameters one statement may bind, and each id takes one, so a long
    // list is split over several statements.
    constexpr size_t kIdsAtOnce = 500;
    // 1200 ids run as parts of 500, 500 and 200, and an empty list runs no query at all. Grouping
    // works within one part only, so an id repeated in two parts is reported twice with its full
    // total; callers should pass each id once.
    for (size_t i = 0; i < bill_ids.size(); i += kIdsAtOnce) {
        const std::vector<int64_t> part(bill_ids.begin() + ptrdiff_t(i),
                                        bill_ids.begin() + ptrdiff_t(std::min(bill_ids.size(), i + kIdsAtOnce)));
        Params params{company_id};
        // Built in its own statement before the cursor takes params: C++ does not fix the order in
        // which the arguments of one call are evaluated.
        const std::string among = stored::among(col, part, params);
        stored::Cursor c(db,
                         "SELECT " + col + ", TOTAL(amount) AS s FROM customer_payments WHERE company_id = ?" + among +
                             " GROUP BY " + col,
                         params);
        while (c.next()) each(c.integer(0), stored::floating(c, 1));
    }
}

std::vector<OfDay> of_day(Db& db, int64_t company_id, std::string_view day, int64_t limit) {
    std::vector<OfDay> out;
    // The date must equal the day exactly, so a payment stored with a time is not found here,
    // though receipts_between would find it. The highest ids come first, so the limit keeps the
    // payments entered last. The LEFT JOIN keeps those whose customer was deleted.
    for (const auto& r : db.query("SELECT p.amount, p.method, c.name FROM customer_payments p LEFT JOIN customers c "
                                  "ON c.id = p.customer_id WHERE p.company_id = ? AND p.payment_date = ? "
                                  "ORDER BY p.id DESC LIMIT ?",
                                  {company_id, day, limit}))
        out.push_back({stored::floating(r.d("amount")), r.s("method"), r.s("name")});
    return out;
}

// Reads for export tracking and the screens.

void each_invoice_receipt(Db& db, int64_t company_id, const std::function<void(int64_t, const Value&)>& each) {
    // One call per payment, not per bill: an invoice paid in three parts is reported three times,
    // and the callback does the adding. The amount is passed on as the raw stored value.
    stored::Cursor c(db,
                     "SELECT invoice_id, amount FROM customer_payments WHERE company_id = ? AND invoice_id IS NOT NULL",
                     {company_id});
    while (c.next()) each(c.integer(0), c.value(1));
}

void each_amount_for_invoice(Db& db, int64_t company_id, int64_t invoice_id,
                             const std::function<void(const Value&)>& each) {
    // Gives the payments of a single invoice one by one with their raw amounts, in no promised
    // order; an invoice without payments leads to no call.
    stored::Cursor c(db, "SELECT amount FROM customer_payments WHERE company_id = ? AND invoice_id = ?",
                     {company_id, invoice_id});
    while (c.next()) each(c.value(0));
}

void each_last_payment_date(Db& db, int64_t company_id, std::string_view kind,
                            const std::function<void(int64_t, const std::string&)>& each) {
    const std::string col = link_column(kind);
    // MAX compares the dates as text, which finds the latest one only while they are written year
    // first, as in YYYY-MM-DD. Bills without payments are not reported.
    stored::Cursor c(db,
                     "SELECT " + col + ", MAX(payment_date) AS last FROM customer_payments "
                     "WHERE company_id = ? AND " + col + " IS NOT NULL GROUP BY " + col,
                     {company_id});
    while (c.next()) each(c.integer(0), c.text(1));
}

// Finds the payment by its id alone, without a company to narrow it, and gives the raw value,
// which is null for a payment whose customer was deleted.
Value customer_of_payment(Db& db, int64_t payment_id) {
    return db.scalar("SELECT customer_id FROM customer_payments WHERE id = ?", {payment_id});
}

Value supplier_of_payment(Db& db, int64_t payment_id) {
    return db.scalar("SELECT supplier_id FROM supplier_payments WHERE id = ?", {payment_id});
}

}  // namespace vl::payment_store
