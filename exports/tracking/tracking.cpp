/*
 * Turns invoices, realisations and payments into rows that show how much is still to come in and
 * by which day. make_row does the arithmetic for single invoices and whole companies alike, so
 * their figures agree. Because days and state change with the calendar, kept_of stores a row
 * without them and row_of adds them for the day asked. due_tracking_rows reads the kept states
 * after a refresh, or works out every row when the refresh answers false. Reminders join these
 * rows with the company's LUT dates, and the to_json functions shape the results for pages.
 */
#include "exports/tracking/tracking.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "exports/tracking/document_reads.h"
#include "gst/details/gst_details.h"
#include "records/base/stored.h"

namespace vl::exports {

namespace {

// This is 0.005: a remainder this small or smaller counts as nothing, both for what is pending and
// for what was received.
const Decimal kHalfPaisa = Decimal::from_parts(5, -3);

// C++ division cuts towards zero, so -1 / 12 is 0; this gives -1, which add_months needs to step
// back into the previous year.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// What was received against invoices: realisation sums and counts.
struct Realised {
    Decimal fc;
    int count = 0;
};

// An invoice without realisations has no entry in the map, so callers must take a missing id as a
// zero sum and a zero count. Leaving out `only` reads the whole company in one query.
std::map<int64_t, Realised> realised_by_invoice(Db& db, int64_t company_id, std::optional<int64_t> only) {
    std::map<int64_t, Realised> out;
    std::string sql = "SELECT invoice_id, amount_fc FROM export_realizations WHERE company_id = ?";
    Params params{company_id};
    if (only) {
        sql += " AND invoice_id = ?";
        params.push_back(*only);
    }
    for (const auto& r : db.query(sql, params)) {
        auto& x = out[r.i("invoice_id")];
        // The sum is kept in Decimal, so adding many amounts brings in no binary error before the
        // comparison with the invoice total.
        x.fc += stored::amount_or_zero(r["amount_fc"]);
        ++x.count;
    }
    return out;
}

// The deadline runs from the shipping bill when there is one, else from the
// invoice date; none when neither reads as a date (an import's odd text):
// the deadline then counts from today rather than failing the page.
std::optional<Date> deadline_base(const TrackingRow& t) {
    std::optional<Date> base;
    // Ten characters are enough for the date and drop a time of day. A shipping bill date that
    // cannot be read falls through to the invoice date.
    if (!t.sb_date.empty()) base = iso_date(std::string_view(t.sb_date).substr(0, 10));
    if (!base) base = iso_date(std::string_view(t.date).substr(0, std::min<size_t>(10, t.date.size())));
    return base;
}

// A row's state by whether nothing is left to realise, whether anything came
// in and the days to its deadline.
std::string state_of(bool settled, bool received, int days) {
    // The order decides. A settled invoice is never overdue, however late the money came. The
    // deadline day itself has days 0 and is still "soon". A part-paid invoice shows "partial" only
    // while its deadline is more than SOON_DAYS away.
    if (settled) return "realized";
    if (days < 0) return "overdue";
    if (days <= SOON_DAYS) return "soon";
    return received ? "partial" : "pending";
}

// Judges the row's rounded pending figure. place and kept_of both call it, so a fresh row and a
// kept one agree on what is settled.
bool settled_of(const TrackingRow& t) { return t.pending.decimal() <= kHalfPaisa; }

void place(TrackingRow& t, const std::optional<Date>& base, bool received, int months, const Date& today) {
    const Date deadline = add_months(base.value_or(today), months);
    t.deadline = iso(deadline);
    // Positive while the deadline lies ahead, 0 on the day and negative once it has passed;
    // sorting and state both rest on this sign.
    t.days = days_between(today, deadline);
    t.state = state_of(settled_of(t), received, t.days);
}

// `received_any`: whether anything came in, which a row's rounded figures
// cannot always tell.
TrackingRow make_row(const docs::Invoice& inv, const Decimal& realised, int count, const Decimal& paid, int months,
                     const Date& today, bool* received_any = nullptr) {
    const Row& r = inv.row;
    TrackingRow t;
    t.id = r.i("id");
    t.number = r.s("invoice_no");
    t.date = r.s("invoice_date");
    t.customer = r.s("bill_to_name");
    t.currency = currency_of(r);
    t.total = rounding::binary(inv.total.to_double());
    // Null and empty text leave the rate unset instead of turning it into 0. A stored 0 does come
    // through as 0, and add_realization treats both as a missing rate.
    if (!r["exchange_rate"].is_null() && !(r["exchange_rate"].is_text() && r.s("exchange_rate").empty()))
        t.rate = r.d("exchange_rate");

    auto details = gst_fields::load(r);
    const auto& e = details.export_;
    t.sb_no = gst_fields::GstDetails::get(e, "shipping_bill_no");
    t.sb_date = gst_fields::GstDetails::get(e, "shipping_bill_date");
    t.port = gst_fields::GstDetails::get(e, "port_code");
    t.has_sb = !t.sb_no.empty();
    t.brc = count;

    // Realisations and ordinary payments on the invoice both count as received, so either kind
    // lowers what may still be realised.
    const Decimal received = realised + paid;
    Decimal pending = inv.total - received;
    // Receiving too much does not make pending negative: a total of 1000 with 1010 received leaves
    // pending 0, while realized still shows 1010.
    if (pending.sign() < 0) pending = Decimal();
    t.pending = rounding::binary(pending.to_double());
    t.realized = rounding::binary(received.to_double());

    // Tested on the exact sum before rounding, and handed out through the pointer because kept_of
    // gets only the rounded row.
    const bool any = !(received <= kHalfPaisa);
    if (received_any) *received_any = any;
    place(t, deadline_base(t), any, months, today);
    return t;
}

// What is kept of a row: all but the day's part.
export_states::Kept kept_of(const TrackingRow& t, const Value& sort_date, bool received, int papers, int months) {
    export_states::Kept k;
    k.invoice_id = t.id;
    k.followed = true;
    // The invoice date is kept a second time as the stored value itself, beside the text in date.
    k.sort_date = sort_date;
    k.number = t.number;
    k.date = t.date;
    k.customer = t.customer;
    k.currency = t.currency;
    k.total = t.total;
    k.realized = t.realized;
    k.pending = t.pending;
    k.rate = t.rate;
    k.sb_no = t.sb_no;
    k.sb_date = t.sb_date;
    k.port = t.port;
    k.brc = t.brc;
    // Without a readable date both deadline fields stay unset. row_of takes that as the sign to
    // count from the reader's day, so the day of the refresh is not frozen into the kept state.
    if (auto base = deadline_base(t)) {
        const Date deadline = add_months(*base, months);
        k.deadline = iso(deadline);
        k.deadline_day = day_number(deadline);
    }
    k.settled = settled_of(t);
    k.received = received;
    k.papers_done = papers;
    return k;
}

// The row a kept state gives on `today`, `days` to its deadline.
TrackingRow row_of(const export_states::Kept& k, int64_t days, int months, const Date& today) {
    TrackingRow t;
    t.id = k.invoice_id;
    t.number = k.number;
    t.date = k.date;
    t.customer = k.customer;
    t.currency = k.currency;
    t.total = k.total;
    t.realized = k.realized;
    t.pending = k.pending;
    t.rate = k.rate;
    t.sb_no = k.sb_no;
    t.sb_date = k.sb_date;
    t.port = k.port;
    t.has_sb = !t.sb_no.empty();
    t.brc = k.brc;
    // An invoice without a date of its own gets a deadline that moves on with each day it is
    // looked at, the same result place gives for a missing base.
    t.deadline = k.deadline_day ? k.deadline : iso(add_months(today, months));
    t.days = int(days);
    // The state is worked out again from the two kept flags, since a row kept as "pending" can
    // become "soon" or "overdue" with no change to the invoice.
    t.state = state_of(k.settled, k.received, t.days);
    return t;
}

// Past this many invoices to work out, the company's grouped reads are
// cheaper than one read per invoice.
constexpr size_t kScopeLimit = 200;

}  // namespace

// ---------------------------------------------------------------- dates

std::optional<Date> iso_date(std::string_view s) {
    // The shape is checked first, so the stoi calls below see digits only and cannot throw.
    // Single-digit months, other separators and trailing text are all refused.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    int y = std::stoi(std::string(s.substr(0, 4)));
    unsigned m = unsigned(std::stoi(std::string(s.substr(5, 2))));
    unsigned d = unsigned(std::stoi(std::string(s.substr(8, 2))));
    Date day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    // Refuses days the calendar does not have, such as 2023-02-29 or month 13.
    if (!day.ok()) return std::nullopt;
    return day;
}

int days_between(const Date& from, const Date& to) {
    return int((std::chrono::sys_days(to) - std::chrono::sys_days(from)).count());
}

// Months are counted from 0 so that the year carries by division. November plus 3 has index 10 + 3
// = 13, which is one year on and month 13 - 12 + 1 = 2, February. A negative count works the same
// way: January minus 1 has index -1, giving December of the year before.
Date add_months(const Date& day, int months) {
    int index = int(unsigned(day.month())) - 1 + months;
    int year = int(day.year()) + floor_div(index, 12);
    unsigned month = unsigned(index - floor_div(index, 12) * 12 + 1);
    std::chrono::year_month_day_last last{std::chrono::year(year),
                                          std::chrono::month_day_last(std::chrono::month(month))};
    // A day the target month lacks becomes its last day: 31 January 2024 plus one month is 29
    // February 2024.
    unsigned d = std::min(unsigned(day.day()), unsigned(last.day()));
    return Date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(d)};
}

// ---------------------------------------------------------------- rules

std::string currency_of(const Row& invoice) {
    // An invoice with a blank currency counts as INR, which is_export relies on.
    std::string c(text::trim(invoice.s("currency")));
    return c.empty() ? "INR" : c;
}

// A missing or blank type counts as export, and so does any invoice in a currency other than INR,
// whatever its type says. Only a typed, non-export invoice in INR is left out.
bool is_export(const Row& invoice) {
    std::string type(text::trim(invoice.has("invoice_type") ? invoice.s("invoice_type") : ""));
    if (type.empty()) type = "export";
    return type == "export" || currency_of(invoice) != "INR";
}

// The setting may be stored as a whole number, a real or text. Whatever cannot be read becomes 0,
// and everything outside 1 to 60 gives the default: "12" gives 12, 9.7 gives 9, while "0", "abc"
// and 61 give REALIZATION_MONTHS.
int realization_months(const Row& company) {
    if (!company.has("realization_months")) return REALIZATION_MONTHS;
    const Value& v = company["realization_months"];
    long long months = 0;
    if (v.is_int()) {
        months = v.as_int();
    } else if (v.is_real()) {
        double d = v.as_double();
        // The size is tested before the cast, because casting a double that does not fit the
        // integer type is undefined.
        months = std::isfinite(d) && std::fabs(d) < 1e6 ? (long long)d : 0;
    } else if (v.is_text()) {
        std::string t(text::trim(v.as_text()));
        size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
        // Needs at least one digit after the sign and at most six, so stoll can neither throw nor
        // overflow.
        bool digits = i < t.size() && t.size() - i <= 6;
        for (size_t k = i; digits && k < t.size(); ++k) digits = std::isdigit(static_cast<unsigned char>(t[k]));
        months = digits ? std::stoll(t) : 0;
    }
    return months >= 1 && months <= 60 ? int(months) : REALIZATION_MONTHS;
}

double r2(const Decimal& value) { return rounding::binary_to(value.to_double(), 2); }

// ---------------------------------------------------------------- tracking rows

std::vector<TrackingRow> tracking_rows(Db& db, const Row& company, std::optional<Date> today) {
    const Date now = today.value_or(local_today());
    const int64_t cid = company.i("id");
    const int months = realization_months(company);
    // Receipts are read once for the whole company and looked up by invoice id, which spares two
    // queries for each invoice in the loop.
    auto realised = realised_by_invoice(db, cid, std::nullopt);
    auto paid = docs::payments_by_export_invoice(db, cid);
    std::vector<TrackingRow> out;
    for (const auto& inv : docs::live_export_invoices(db, cid)) {
        if (!is_export(inv.row)) continue;
        const int64_t id = inv.row.i("id");
        auto r = realised.find(id);
        auto p = paid.find(id);
        out.push_back(make_row(inv, r == realised.end() ? Decimal() : r->second.fc,
                               r == realised.end() ? 0 : r->second.count, p == paid.end() ? Decimal() : p->second,
                               months, now));
    }
    return out;
}

std::optional<TrackingRow> tracking_row(Db& db, const Row& company, int64_t invoice_id, std::optional<Date> today) {
    const int64_t cid = company.i("id");
    auto inv = docs::invoice(db, cid, invoice_id);
    // Nothing is returned for an invoice that is missing, cancelled or not an export;
    // add_realization turns that into its 404.
    if (!inv || inv->row.s("status") == "cancelled" || !is_export(inv->row)) return std::nullopt;
    auto realised = realised_by_invoice(db, cid, invoice_id);
    auto r = realised.find(invoice_id);
    return make_row(*inv, r == realised.end() ? Decimal() : r->second.fc, r == realised.end() ? 0 : r->second.count,
                    docs::payments_of_invoice(db, cid, invoice_id), realization_months(company),
                    today.value_or(local_today()));
}

// The result points into `rows`, so the caller must keep that vector alive and unchanged while
// using it. Rows in other states are left out.
DueRows due_rows(const std::vector<TrackingRow>& rows) {
    DueRows out;
    for (const auto& t : rows) {
        if (t.state == "overdue")
            out.overdue.push_back(&t);
        else if (t.state == "soon")
            out.soon.push_back(&t);
    }
    auto by_days = [](const TrackingRow* a, const TrackingRow* b) { return a->days < b->days; };
    // The longest overdue comes first, having the most negative days; equal days keep the order of
    // `rows`.
    std::stable_sort(out.overdue.begin(), out.overdue.end(), by_days);
    std::stable_sort(out.soon.begin(), out.soon.end(), by_days);
    return out;
}

// ---------------------------------------------------------------- kept states

int64_t day_number(const Date& day) { return int64_t(std::chrono::sys_days(day).time_since_epoch().count()); }

// Counts papers whose done flag is set. An invoice with none ticked is missing from the map, which
// callers read as 0.
std::map<int64_t, int> ticked_papers(Db& db, int64_t company_id, std::optional<int64_t> invoice_id) {
    std::string sql = "SELECT invoice_id, COUNT(*) AS n FROM export_documents WHERE company_id = ? AND done <> 0";
    Params params{company_id};
    if (invoice_id) {
        sql += " AND invoice_id = ?";
        params.push_back(*invoice_id);
    }
    std::map<int64_t, int> out;
    for (const auto& r : db.query(sql + " GROUP BY invoice_id", params)) out[r.i("invoice_id")] = int(r.i("n"));
    return out;
}

std::vector<export_states::Kept> work_out_states(Db& db, const Row& company, const std::vector<int64_t>& invoice_ids) {
    const int64_t cid = company.i("id");
    const int months = realization_months(company);
    // Only an invoice without a readable date reads the day, and its kept
    // deadline is left to the reader's day.
    const Date today = local_today();
    std::vector<export_states::Kept> out;
    std::set<int64_t> followed;
    // Both branches below end here, so a kept state has the same content whichever way its figures
    // were read. Recording the id in `followed` keeps it out of the last loop.
    auto keep = [&](const docs::Invoice& inv, const Decimal& realised, int count, const Decimal& paid, int papers) {
        bool received = false;
        const TrackingRow t = make_row(inv, realised, count, paid, months, today, &received);
        out.push_back(kept_of(t, inv.row["invoice_date"], received, papers, months));
        followed.insert(t.id);
    };
    // A large batch reads the company's receipts and papers in grouped queries and picks out the
    // wanted ids; a small one asks for each invoice by itself. 200 ids still take the second way,
    // 201 the first.
    if (invoice_ids.size() > kScopeLimit) {
        const std::set<int64_t> wanted(invoice_ids.begin(), invoice_ids.end());
        auto realised = realised_by_invoice(db, cid, std::nullopt);
        auto paid = docs::payments_by_export_invoice(db, cid);
        auto papers = ticked_papers(db, cid);
        for (const auto& inv : docs::live_export_invoices(db, cid)) {
            const int64_t id = inv.row.i("id");
            if (!wanted.count(id) || !is_export(inv.row)) continue;
            auto r = realised.find(id);
            auto p = paid.find(id);
            auto t = papers.find(id);
            keep(inv, r == realised.end() ? Decimal() : r->second.fc, r == realised.end() ? 0 : r->second.count,
                 p == paid.end() ? Decimal() : p->second, t == papers.end() ? 0 : t->second);
        }
    } else {
        for (int64_t id : invoice_ids) {
            auto inv = docs::invoice(db, cid, id);
            // The same conditions as in tracking_row. An id passed over here is not lost: the last
            // loop adds it as not followed.
            if (!inv || inv->row.s("status") == "cancelled" || !is_export(inv->row)) continue;
            auto realised = realised_by_invoice(db, cid, id);
            auto r = realised.find(id);
            auto papers = ticked_papers(db, cid, id);
            keep(*inv, r == realised.end() ? Decimal() : r->second.fc, r == realised.end() ? 0 : r->second.count,
                 docs::payments_of_invoice(db, cid, id), papers.count(id) ? papers[id] : 0);
        }
    }
    // The others are kept as not followed, so each invoice has its row.
    for (int64_t id : invoice_ids)
        if (!followed.count(id)) {
            // Only the id is filled in; the other fields stay at their defaults.
            export_states::Kept k;
            k.invoice_id = id;
            out.push_back(std::move(k));
        }
    return out;
}

// export_states::refresh gets the way to work out states as a callback, so it needs no knowledge
// of invoices or receipts. The answer tells due_tracking_rows whether the kept states can be used.
bool refresh_states(Db& db, const Row& company) {
    return export_states::refresh(db, company.i("id"), [&company](Db& d, const std::vector<int64_t>& ids) {
        return work_out_states(d, company, ids);
    });
}

std::vector<TrackingRow> due_tracking_rows(Db& db, const Row& company, std::optional<Date> today) {
    const Date now = today.value_or(local_today());
    const int months = realization_months(company);
    std::vector<TrackingRow> out;
    if (refresh_states(db, company)) {
        // The second day number is the deadline that row_of gives an invoice without a readable
        // date, so the selection and the row shown use the same day.
        for (const auto& d : export_states::due(db, company.i("id"), day_number(now),
                                                day_number(add_months(now, months)), SOON_DAYS))
            out.push_back(row_of(d.kept, d.days, months, now));
        return out;
    }
    // Without kept states every row is worked out, then filtered and sorted here by the same
    // states and days.
    for (auto& t : tracking_rows(db, company, now))
        if (t.state == "overdue" || t.state == "soon") out.push_back(std::move(t));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.days < b.days; });
    return out;
}

// ---------------------------------------------------------------- LUT

LutStatus lut_status(const Row& company, std::optional<Date> today) {
    // Works on the saved text alone. Columns the company row lacks read as empty, and the dates
    // are returned as typed even when they cannot be read.
    const Date now = today.value_or(local_today());
    auto col = [&](const char* name) {
        return company.has(name) ? std::string(text::trim(company.s(name))) : std::string();
    };
    LutStatus s;
    s.number = col("lut_no");
    s.from = col("lut_from");
    s.to = col("lut_to");
    // With neither a number nor an end date the state keeps its default, even if a start date was
    // saved.
    if (s.number.empty() && s.to.empty()) return s;
    auto end = iso_date(s.to);
    // Without a readable end date nothing can be counted, so days stays unset.
    if (!end) {
        s.state = "incomplete";
        return s;
    }
    s.days = days_between(now, *end);
    // The end date itself still counts as valid time: 0 days left is "soon", and "expired" begins
    // at -1.
    s.state = *s.days < 0 ? "expired" : *s.days <= LUT_WARN_DAYS ? "soon" : "valid";
    // A start date still ahead replaces whatever the end date gave, so such an LUT brings no
    // reminder below. An unreadable start date is ignored.
    if (auto start = iso_date(s.from); start && std::chrono::sys_days(*start) > std::chrono::sys_days(now))
        s.state = "future";
    return s;
}

// ---------------------------------------------------------------- reminders

std::vector<site::ExportReminder> reminders(Db& db, const Row& company, std::optional<Date> today, int within) {
    // The day is settled once and passed on, so invoices and LUT are judged by the same day even
    // around midnight.
    const Date now = today.value_or(local_today());
    return reminders(tracking_rows(db, company, now), company, now, within);
}

std::vector<site::ExportReminder> reminders(const std::vector<TrackingRow>& rows, const Row& company, const Date& now,
                                            int within) {
    std::vector<site::ExportReminder> out;
    for (const auto& t : rows) {
        // `within` narrows how far ahead to look. Overdue rows have negative days, so a limit of 0
        // keeps them along with those due today.
        if ((t.state != "overdue" && t.state != "soon") || t.days > within) continue;
        out.push_back({"realization", t.days, t.id,
                       "Invoice " + t.number + ": " + money(t.pending) + " " + t.currency +
                           " not yet realized, deadline " + t.deadline});
    }
    LutStatus lut = lut_status(company, now);
    if (lut.state == "expired")
        out.push_back({"lut", lut.days.value_or(0), std::nullopt,
                       "The LUT " + lut.number + " expired on " + lut.to + ". Export invoices under LUT need a valid one."});
    else if (lut.state == "soon")
        out.push_back({"lut", lut.days.value_or(0), std::nullopt,
                       "The LUT " + lut.number + " is valid until " + lut.to + " (" + std::to_string(*lut.days) +
                           " day(s) left)."});
    // Invoices and the LUT are mixed by urgency, the longest past first; on equal days the
    // invoices stay ahead of the LUT, which was added last.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.days < b.days; });
    return out;
}

// ---------------------------------------------------------------- page records

web::Json to_json(const TrackingRow& t) {
    // Amounts are given both as numbers and as formatted text. days_past is days with its sign
    // turned, so a deadline missed by 5 days reads 5.
    web::Json j = {{"id", t.id},
                   {"number", t.number},
                   {"date", t.date},
                   {"customer", t.customer},
                   {"currency", t.currency},
                   {"total", t.total.to_double()},
                   {"realized", t.realized.to_double()},
                   {"pending", t.pending.to_double()},
                   {"total_text", money(t.total)},
                   {"realized_text", money(t.realized)},
                   {"pending_text", money(t.pending)},
                   {"rate", t.rate ? web::Json(*t.rate) : web::Json(nullptr)},
                   {"sb_no", t.sb_no},
                   {"sb_date", t.sb_date},
                   {"port", t.port},
                   {"deadline", t.deadline},
                   {"days", t.days},
                   {"days_past", -t.days},
                   {"state", t.state},
                   {"has_sb", t.has_sb},
                   {"brc", t.brc}};
    // Adds one key named after the state, such as state_overdue, so a template can test for it
    // without comparing text. The keys of other states are absent, not false.
    j["state_" + t.state] = true;
    static const std::map<std::string, std::string> labels = {{"realized", "Realized"},
                                                              {"overdue", "Overdue"},
                                                              {"soon", "Due soon"},
                                                              {"pending", "Pending"},
                                                              {"partial", "Partly realized"}};
    // at() throws for a state without a label, so a state added to state_of needs an entry in this
    // table too.
    j["state_label"] = labels.at(t.state);
    return j;
}

web::Json to_json(const LutStatus& lut) {
    web::Json j = {{"number", lut.number}, {"from", lut.from},   {"to", lut.to},
                   {"state", lut.state},   {"days", lut.days ? web::Json(*lut.days) : web::Json(nullptr)}};
    j["state_" + lut.state] = true;
    static const std::map<std::string, std::string> labels = {{"none", "No LUT saved"},       {"incomplete", "Incomplete"},
                                                              {"expired", "Expired"},         {"soon", "Ending soon"},
                                                              {"valid", "Valid"},             {"future", "Not valid yet"}};
    // The same rule as for rows: each state lut_status can give, its default included, must have a
    // label here.
    j["state_label"] = labels.at(lut.state);
    return j;
}

web::Json to_json(const site::ExportReminder& item) {
    web::Json j = {{"kind", item.kind}, {"days", item.days}, {"text", item.text}, {"overdue", item.days < 0}};
    // Null marks a reminder that belongs to no invoice, as those about the LUT do.
    j["invoice_id"] = item.invoice_id ? web::Json(*item.invoice_id) : web::Json(nullptr);
    return j;
}

}  // namespace vl::exports
