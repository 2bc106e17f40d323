/*
 * Reads book rows through the caller's connection and copies them into plain records for the
 * screens. Both voucher queries share one column list and one row mapper, so a single voucher and
 * the recent list fill the same fields. The lookups behind automatic vouchers go through the
 * payment and invoice stores, and one helper turns an absent or non-positive id into none.
 */
#include "accounting/routes/screen_store.h"

#include "accounting/chart/numbers.h"
#include "core/db/db.h"
#include "core/money/rounding.h"
#include "records/invoices/invoice_store.h"
#include "records/payments/payment_store.h"

namespace vl::accounting::screens {

namespace {

// head_of reads these columns by name, so the aliases on the COALESCE columns must stay. The
// trailing space matters too, since callers append their WHERE directly.
constexpr const char* kVoucherColumns =
    "SELECT id, vtype, number, vdate, narration, source_type, source_id, COALESCE(mode, '') AS mode, "
    "COALESCE(reference, '') AS reference, currency, fx_rate, fx_missing FROM acc_vouchers ";

VoucherHead head_of(const Row& r) {
    VoucherHead v;
    v.id = r.i("id");
    v.vtype = r.s("vtype");
    v.number = r.s("number");
    v.vdate = r.s("vdate");
    v.narration = r.s("narration");
    v.source_type = r.s("source_type");
    v.source_id = r.i("source_id");
    v.mode = r.s("mode");
    v.reference = r.s("reference");
    v.currency = r.s("currency");
    v.fx_rate = r.d("fx_rate", 1);
    v.fx_missing = r.i("fx_missing") != 0;
    return v;
}

// Null is tested before the value is read; 0 and negatives count as no link, so callers get either
// a usable id or none.
std::optional<int64_t> positive(const Value& v) {
    if (v.is_null() || v.as_int() <= 0) return std::nullopt;
    return v.as_int();
}

}  // namespace

std::optional<VoucherHead> voucher(Db& db, int64_t cid, int64_t vid) {
    auto r = db.query_one(std::string(kVoucherColumns) + "WHERE id = ? AND company_id = ?", {vid, cid});
    if (!r) return std::nullopt;
    return head_of(*r);
}

std::vector<Allocation> allocations(Db& db, int64_t vid) {
    std::vector<Allocation> out;
    // The inner join supplies the ledger name, and an allocation whose ledger row does not exist
    // drops out of the list.
    for (const Row& r : db.query("SELECT a.ledger_id, l.name, a.line, a.bill_ref, a.bill_type, a.amount "
                                 "FROM acc_bill_allocs a JOIN acc_ledgers l ON l.id = a.ledger_id "
                                 "WHERE a.voucher_id = ? ORDER BY a.id",
                                 {vid}))
        out.push_back({r.i("ledger_id"), r.s("name"), r.i("line"), r.s("bill_ref"), r.s("bill_type"),
                       rounding::binary(r.d("amount"))});
    return out;
}

// The company is checked through the joined voucher row. A voucher of another company therefore
// gives an empty list, the same answer as a voucher without entries.
std::vector<Entry> entries(Db& db, int64_t cid, int64_t vid) {
    std::vector<Entry> out;
    for (const Row& r : db.query("SELECT e.line, e.ledger_id, e.amount FROM acc_entries e JOIN acc_vouchers v "
                                 "ON v.id = e.voucher_id WHERE e.voucher_id = ? AND v.company_id = ? "
                                 "ORDER BY e.line, e.id",
                                 {vid, cid}))
        out.push_back({r.i("line"), r.i("ledger_id"), Decimal::from_double(r.d("amount"))});
    return out;
}

std::map<int64_t, std::pair<std::string, std::string>> line_allocations(Db& db, int64_t vid) {
    std::map<int64_t, std::pair<std::string, std::string>> out;
    for (const Row& a : db.query("SELECT line, bill_ref, bill_type FROM acc_bill_allocs WHERE voucher_id = ? "
                                 "ORDER BY id",
                                 {vid}))
        out.emplace(a.i("line"), std::make_pair(a.s("bill_ref"), a.s("bill_type")));
    return out;
}

// The id breaks ties between vouchers of one date; without it, which of them fall inside the limit
// would not be fixed.
std::vector<VoucherHead> recent(Db& db, int64_t cid, int limit) {
    std::vector<VoucherHead> out;
    for (const Row& r : db.query(std::string(kVoucherColumns) +
                                     "WHERE company_id = ? ORDER BY vdate DESC, id DESC LIMIT ?",
                                 {cid, limit}))
        out.push_back(head_of(r));
    return out;
}

int64_t missing_rates(Db& db, int64_t cid) {
    return db.scalar("SELECT COUNT(*) FROM acc_vouchers WHERE company_id = ? AND fx_missing = 1", {cid}).as_int();
}

// A ledger without entries is absent from the set, so a membership test answers whether it has
// been used.
std::set<int64_t> ledgers_with_entries(Db& db, int64_t cid) {
    std::set<int64_t> out;
    for (const Row& r : db.query("SELECT DISTINCT e.ledger_id FROM acc_entries e "
                                 "JOIN acc_vouchers v ON v.id = e.voucher_id WHERE v.company_id = ?",
                                 {cid}))
        out.insert(r.i("ledger_id"));
    return out;
}

std::vector<Master> masters(Db& db, int64_t cid) {
    std::vector<Master> out;
    for (const Row& r : db.query("SELECT kind, name, parent, extra FROM acc_masters WHERE company_id = ? "
                                 "ORDER BY kind, name",
                                 {cid}))
        out.push_back({r.s("kind"), r.s("name"), r.s("parent"), r.s("extra")});
    return out;
}

std::optional<int64_t> payment_customer(Db& db, int64_t payment_id) {
    return positive(payment_store::customer_of_payment(db, payment_id));
}

std::optional<int64_t> payment_supplier(Db& db, int64_t payment_id) {
    return positive(payment_store::supplier_of_payment(db, payment_id));
}

// Two cases end as none: the store finds no invoice, or the id it gives is not positive. Wrapping
// the id in a Value lets positive apply the same rule as for payments.
std::optional<int64_t> realization_invoice(Db& db, int64_t realization_id) {
    auto id = invoice_store::invoice_of_realisation(db, realization_id);
    if (!id) return std::nullopt;
    return positive(Value(*id));
}

}  // namespace vl::accounting::screens
