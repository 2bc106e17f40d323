#include "exports/tracking/tracking.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "exports/tracking/document_reads.h"
#include "gst/details/gst_details.h"
#include "records/base/stored.h"

namespace vl::exports {

namespace {

const Decimal kHalfPaisa = Decimal::from_parts(5, -3);

int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// What was received against invoices: realisation sums and counts.
struct Realised {
    Decimal fc;
    int count = 0;
};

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
        x.fc += stored::amount_or_zero(r["amount_fc"]);
        ++x.count;
    }
    return out;
}

TrackingRow make_row(const docs::Invoice& inv, const Decimal& realised, int count, const Decimal& paid, int months,
                     const Date& today) {
    const Row& r = inv.row;
    TrackingRow t;
    t.id = r.i("id");
    t.number = r.s("invoice_no");
    t.date = r.s("invoice_date");
    t.customer = r.s("bill_to_name");
    t.currency = currency_of(r);
    t.total = round_double(inv.total, 2);
    if (!r["exchange_rate"].is_null() && !(r["exchange_rate"].is_text() && r.s("exchange_rate").empty()))
        t.rate = r.d("exchange_rate");

    auto details = gst_fields::load(r);
    const auto& e = details.export_;
    t.sb_no = gst_fields::GstDetails::get(e, "shipping_bill_no");
    t.sb_date = gst_fields::GstDetails::get(e, "shipping_bill_date");
    t.port = gst_fields::GstDetails::get(e, "port_code");
    t.has_sb = !t.sb_no.empty();
    t.brc = count;

    const Decimal received = realised + paid;
    Decimal pending = Decimal::from_double(inv.total) - received;
    if (pending.sign() < 0) pending = Decimal();
    t.pending = r2(pending);
    t.realized = r2(received);

    // The deadline runs from the shipping bill when there is one. A stored
    // date that no form wrote (an import's odd text) counts from today
    // rather than failing the page.
    std::optional<Date> base;
    if (!t.sb_date.empty()) base = iso_date(std::string_view(t.sb_date).substr(0, 10));
    if (!base) base = iso_date(std::string_view(t.date).substr(0, std::min<size_t>(10, t.date.size())));
    Date deadline = add_months(base.value_or(today), months);
    t.deadline = iso(deadline);
    t.days = days_between(today, deadline);

    if (Decimal::from_double(t.pending) <= kHalfPaisa)
        t.state = "realized";
    else if (t.days < 0)
        t.state = "overdue";
    else if (t.days <= SOON_DAYS)
        t.state = "soon";
    else
        t.state = received <= kHalfPaisa ? "pending" : "partial";
    return t;
}

}  // namespace

// ---------------------------------------------------------------- dates

std::optional<Date> iso_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    int y = std::stoi(std::string(s.substr(0, 4)));
    unsigned m = unsigned(std::stoi(std::string(s.substr(5, 2))));
    unsigned d = unsigned(std::stoi(std::string(s.substr(8, 2))));
    Date day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!day.ok()) return std::nullopt;
    return day;
}

int days_between(const Date& from, const Date& to) {
    return int((std::chrono::sys_days(to) - std::chrono::sys_days(from)).count());
}

Date add_months(const Date& day, int months) {
    int index = int(unsigned(day.month())) - 1 + months;
    int year = int(day.year()) + floor_div(index, 12);
    unsigned month = unsigned(index - floor_div(index, 12) * 12 + 1);
    std::chrono::year_month_day_last last{std::chrono::year(year),
                                          std::chrono::month_day_last(std::chrono::month(month))};
    unsigned d = std::min(unsigned(day.day()), unsigned(last.day()));
    return Date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(d)};
}

// ---------------------------------------------------------------- rules

std::string currency_of(const Row& invoice) {
    std::string c(text::trim(invoice.s("currency")));
    return c.empty() ? "INR" : c;
}

bool is_export(const Row& invoice) {
    std::string type(text::trim(invoice.has("invoice_type") ? invoice.s("invoice_type") : ""));
    if (type.empty()) type = "export";
    return type == "export" || currency_of(invoice) != "INR";
}

int realization_months(const Row& company) {
    if (!company.has("realization_months")) return REALIZATION_MONTHS;
    const Value& v = company["realization_months"];
    long long months = 0;
    if (v.is_int()) {
        months = v.as_int();
    } else if (v.is_real()) {
        double d = v.as_double();
        months = std::isfinite(d) && std::fabs(d) < 1e6 ? (long long)d : 0;
    } else if (v.is_text()) {
        std::string t(text::trim(v.as_text()));
        size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
        bool digits = i < t.size() && t.size() - i <= 6;
        for (size_t k = i; digits && k < t.size(); ++k) digits = std::isdigit(static_cast<unsigned char>(t[k]));
        months = digits ? std::stoll(t) : 0;
    }
    return months >= 1 && months <= 60 ? int(months) : REALIZATION_MONTHS;
}

double r2(const Decimal& value) { return round_double(value.to_double(), 2); }

// ---------------------------------------------------------------- tracking rows

std::vector<TrackingRow> tracking_rows(Db& db, const Row& company, std::optional<Date> today) {
    const Date now = today.value_or(local_today());
    const int64_t cid = company.i("id");
    const int months = realization_months(company);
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
    if (!inv || inv->row.s("status") == "cancelled" || !is_export(inv->row)) return std::nullopt;
    auto realised = realised_by_invoice(db, cid, invoice_id);
    auto r = realised.find(invoice_id);
    return make_row(*inv, r == realised.end() ? Decimal() : r->second.fc, r == realised.end() ? 0 : r->second.count,
                    docs::payments_of_invoice(db, cid, invoice_id), realization_months(company),
                    today.value_or(local_today()));
}

DueRows due_rows(const std::vector<TrackingRow>& rows) {
    DueRows out;
    for (const auto& t : rows) {
        if (t.state == "overdue")
            out.overdue.push_back(&t);
        else if (t.state == "soon")
            out.soon.push_back(&t);
    }
    auto by_days = [](const TrackingRow* a, const TrackingRow* b) { return a->days < b->days; };
    std::stable_sort(out.overdue.begin(), out.overdue.end(), by_days);
    std::stable_sort(out.soon.begin(), out.soon.end(), by_days);
    return out;
}

// ---------------------------------------------------------------- LUT

LutStatus lut_status(const Row& company, std::optional<Date> today) {
    const Date now = today.value_or(local_today());
    auto col = [&](const char* name) {
        return company.has(name) ? std::string(text::trim(company.s(name))) : std::string();
    };
    LutStatus s;
    s.number = col("lut_no");
    s.from = col("lut_from");
    s.to = col("lut_to");
    if (s.number.empty() && s.to.empty()) return s;
    auto end = iso_date(s.to);
    if (!end) {
        s.state = "incomplete";
        return s;
    }
    s.days = days_between(now, *end);
    s.state = *s.days < 0 ? "expired" : *s.days <= LUT_WARN_DAYS ? "soon" : "valid";
    if (auto start = iso_date(s.from); start && std::chrono::sys_days(*start) > std::chrono::sys_days(now))
        s.state = "future";
    return s;
}

// ---------------------------------------------------------------- reminders

std::vector<site::ExportReminder> reminders(Db& db, const Row& company, std::optional<Date> today, int within) {
    const Date now = today.value_or(local_today());
    return reminders(tracking_rows(db, company, now), company, now, within);
}

std::vector<site::ExportReminder> reminders(const std::vector<TrackingRow>& rows, const Row& company, const Date& now,
                                            int within) {
    std::vector<site::ExportReminder> out;
    for (const auto& t : rows) {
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
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.days < b.days; });
    return out;
}

// ---------------------------------------------------------------- page records

web::Json to_json(const TrackingRow& t) {
    web::Json j = {{"id", t.id},
                   {"number", t.number},
                   {"date", t.date},
                   {"customer", t.customer},
                   {"currency", t.currency},
                   {"total", t.total},
                   {"realized", t.realized},
                   {"pending", t.pending},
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
    j["state_" + t.state] = true;
    static const std::map<std::string, std::string> labels = {{"realized", "Realized"},
                                                              {"overdue", "Overdue"},
                                                              {"soon", "Due soon"},
                                                              {"pending", "Pending"},
                                                              {"partial", "Partly realized"}};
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
    j["state_label"] = labels.at(lut.state);
    return j;
}

web::Json to_json(const site::ExportReminder& item) {
    web::Json j = {{"kind", item.kind}, {"days", item.days}, {"text", item.text}, {"overdue", item.days < 0}};
    j["invoice_id"] = item.invoice_id ? web::Json(*item.invoice_id) : web::Json(nullptr);
    return j;
}

}  // namespace vl::exports
