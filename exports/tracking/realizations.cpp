/*
 * Takes a posted form through to a stored realisation. read_realization_form turns the text into
 * rounded values and refuses what can be judged without the database; add_realization then tests
 * those values against the invoice as it stands under the write lock and inserts the row. Adding
 * and deleting both mark the books inside their transaction, so the row and the mark are stored
 * together or not at all.
 */
#include "exports/tracking/realizations.h"

#include <cmath>

#include "accounting/chart/chart.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "core/web/http.h"
#include "exports/tracking/document_reads.h"
#include "records/invoices/invoice_store.h"

namespace vl::exports {

namespace {

constexpr const char* kNeedFields = "Enter the date, the amount received and the exchange rate.";
// A rate this large is a typing slip; the books could not multiply it safely.
constexpr double kMaxRate = 1'000'000;

// A field that was not posted reads the same as one left blank.
std::string field(const std::map<std::string, std::string>& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
}

}  // namespace

std::string collapsed(std::string_view text, size_t max_chars) {
    return std::string(text::cut_chars(text::collapse_spaces(text), max_chars));
}

std::optional<double> typed_number(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != ',') clean += c;
    if (text::trim(clean).empty()) return std::nullopt;
    auto v = Number(std::string(text::trim(clean))).to_double();
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

RealizationForm read_realization_form(const std::map<std::string, std::string>& f) {
    RealizationForm form;
    std::string day(text::trim(field(f, "realized_on")));
    auto amount = typed_number(field(f, "amount_fc"));
    auto rate = typed_number(field(f, "exchange_rate"));
    // The sign is not tested here: zero and negative numbers pass and are refused by
    // add_realization.
    if (!iso_date(day)) throw FieldError(kNeedFields, "realized_on");
    if (!amount) throw FieldError(kNeedFields, "amount_fc");
    if (!rate) throw FieldError(kNeedFields, "exchange_rate");
    if (*rate > kMaxRate) throw FieldError("The exchange rate is too large.", "exchange_rate");
    form.realized_on = day;
    // Rounding comes before the checks in add_realization, so a typed 0.004 becomes 0.00 and is
    // refused there as not above zero.
    form.amount_fc = rounding::binary_to(*amount, 2);
    form.exchange_rate = rounding::binary_to(*rate, 6);
    form.invoice_rate = std::string(text::trim(field(f, "invoice_rate")));
    std::string ledger(text::trim(field(f, "bank_ledger_id")));
    // At most 17 digits fit an int64_t, so stoll cannot overflow. Other text leaves the ledger
    // unset without an error.
    if (!ledger.empty() && ledger.size() < 18 && ledger.find_first_not_of("0123456789") == std::string::npos)
        form.bank_ledger_id = std::stoll(ledger);
    form.brc_no = collapsed(field(f, "brc_no"), 60);
    form.brc_date = std::string(text::trim(field(f, "brc_date")));
    if (!form.brc_date.empty() && !iso_date(form.brc_date)) throw FieldError("Choose a valid BRC date.", "brc_date");
    form.notes = collapsed(field(f, "notes"), 300);
    form.bank_ref = collapsed(field(f, "bank_ref"), 80);
    return form;
}

SavedRealization add_realization(Db& db, const Row& company, int64_t invoice_id, const RealizationForm& form,
                                 std::optional<int64_t> user_id, std::optional<Date> today) {
    const int64_t cid = company.i("id");
    // The write lock first: what is pending is read under it.
    Transaction tx(db, Transaction::Immediate);
    auto t = tracking_row(db, company, invoice_id, today);
    if (!t) web::abort(404);
    if (form.amount_fc <= 0 || form.exchange_rate <= 0)
        throw FieldError("The amount and the exchange rate must be more than zero.",
                         form.amount_fc <= 0 ? "amount_fc" : "exchange_rate");
    // The half-cent margin absorbs binary rounding only: with 100.00 pending, 100.00 passes and
    // 100.01 is refused, being above 100.005.
    if (form.amount_fc > t->pending.to_double() + 0.005)
        throw FieldError("Only " + money(t->pending) + " " + t->currency + " is still to be realized on this invoice.",
                         "amount_fc");
    // ISO dates sort as text in date order; the first ten characters leave out a time of day.
    if (form.realized_on < t->date.substr(0, 10))
        throw FieldError("The realization date cannot be before the invoice date.", "realized_on");

    // A missing booked rate may be filled here once; a rate the invoice has
    // is never changed.
    if (!form.invoice_rate.empty() && (!t->rate || *t->rate == 0)) {
        // An unreadable, negative or too large rate is passed over without an error, and the
        // realisation is still stored.
        double typed = rounding::binary_to(typed_number(form.invoice_rate).value_or(0), 6);
        if (typed > 0 && typed <= kMaxRate) invoice_store::fill_missing_rate(db, cid, invoice_id, typed);
    }
    // The invoice is read again after the fill, so the gain below is measured against a rate that
    // was filled just now.
    auto inv = docs::invoice(db, cid, invoice_id);
    const double booked = inv ? inv->row.d("exchange_rate") : 0.0;

    // Only a cash or bank ledger of this company receives the money.
    std::optional<int64_t> ledger;
    std::string ledger_name;
    if (form.bank_ledger_id) {
        auto banks = accounting::cash_bank_ids(db, cid);
        // A ledger that is not among the company's cash and bank ledgers is dropped quietly: the
        // row is stored with a null ledger and an empty bank name.
        if (banks.count(*form.bank_ledger_id)) {
            if (auto l = db.query_one("SELECT name FROM acc_ledgers WHERE id = ? AND company_id = ?",
                                      {*form.bank_ledger_id, cid})) {
                ledger = *form.bank_ledger_id;
                ledger_name = std::string(text::cut_chars(l->s("name"), 120));
            }
        }
    }

    db.execute(
        "INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate, "
        "bank_ledger_id, bank_name, brc_no, brc_date, notes, created_by, bank_ref) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {cid, invoice_id, form.realized_on, form.amount_fc, form.exchange_rate, ledger, ledger_name, form.brc_no,
         form.brc_date, form.notes, user_id, form.bank_ref});
    SavedRealization saved;
    // The id is taken straight after the insert, before mark_dirty writes to the same connection.
    saved.id = db.last_insert_id();
    accounting::mark_dirty(db, cid);
    tx.commit();

    // Received 1000.00 at 84.50 against a booked 83.25 gives 1250.00; a lower rate than the booked
    // one gives a negative figure, a loss.
    if (booked > 0)
        saved.gain = r2(Decimal::from_double(form.amount_fc) *
                        (Decimal::from_double(form.exchange_rate) - Decimal::from_double(booked)));
    return saved;
}

bool delete_realization(Db& db, int64_t company_id, int64_t invoice_id, int64_t rid) {
    Transaction tx(db, Transaction::Immediate);
    // All three ids must match, so a realisation id paired with another invoice or company removes
    // nothing. That case returns before the commit and leaves the books unmarked.
    bool gone = db.execute("DELETE FROM export_realizations WHERE id = ? AND invoice_id = ? AND company_id = ?",
                           {rid, invoice_id, company_id}) > 0;
    if (!gone) return false;
    accounting::mark_dirty(db, company_id);
    tx.commit();
    return true;
}

std::vector<Row> realizations_of(Db& db, int64_t company_id, int64_t invoice_id) {
    return db.query("SELECT * FROM export_realizations WHERE company_id = ? AND invoice_id = ? "
                    "ORDER BY realized_on, id",
                    {company_id, invoice_id});
}

std::vector<Row> receiving_ledgers(Db& db, int64_t company_id) {
    // The accounting module decides which ledgers count as cash or bank; the query supplies the
    // names and the order, which the filter keeps.
    auto ids = accounting::cash_bank_ids(db, company_id);
    std::vector<Row> out;
    for (auto& r : db.query("SELECT id, name FROM acc_ledgers WHERE company_id = ? ORDER BY name COLLATE NOCASE, id",
                            {company_id}))
        if (ids.count(r.i("id"))) out.push_back(std::move(r));
    return out;
}

}  // namespace vl::exports
