/*
 * Turns the stored costs, benefits, paper ticks and bank receipts of export invoices into the
 * records their pages show: benefit rows, paper checklists, profit per shipment, product, month or
 * customer, and exchange gains. Data is read through the document readers and a few direct
 * queries, then passed to pure helpers such as make_profit, which the single-invoice and
 * whole-company paths share so that both give the same figures. Whole-company functions load their
 * tables once into maps by invoice id and join in memory. Sums run in Decimal and are rounded when
 * stored in a record. Figures that cannot be known stay unset, and the JSON writers at the end
 * turn them into null.
 */
#include "exports/shipment/shipment.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "exports/tracking/document_reads.h"
#include "exports/tracking/tracking.h"
#include "gst/details/gst_details.h"
#include "records/base/stored.h"
#include "records/invoices/invoice_store.h"

namespace vl::exports {

namespace {

// 0.005, half of the smallest two-place amount. An unpaid rest up to this size counts as fully
// paid in make_profit.
const Decimal kHalfPaisa = Decimal::from_parts(5, -3);

Decimal dec(double v) { return Decimal::from_double(v); }
double r1(double v) { return rounding::binary_to(v, 1); }
std::string dash_if_empty(const std::string& s) { return s.empty() ? "-" : s; }

// Sums of a company's realisations per invoice: in the invoice's currency and in rupees.
struct Received {
    Decimal fc, inr;
};
// With `only` the same query is narrowed to one invoice. An invoice without realisations has no
// entry in the map, so callers put an empty Received in its place.
std::map<int64_t, Received> received_by_invoice(Db& db, int64_t company_id, std::optional<int64_t> only) {
    std::string sql = "SELECT invoice_id, amount_fc, exchange_rate FROM export_realizations WHERE company_id = ?";
    Params p{company_id};
    if (only) {
        sql += " AND invoice_id = ?";
        p.emplace_back(*only);
    }
    std::map<int64_t, Received> out;
    for (const auto& r : db.query(sql, p)) {
        auto& x = out[r.i("invoice_id")];
        Decimal amount = stored::amount_or_zero(r["amount_fc"]);
        x.fc += amount;
        // Each receipt is converted at its own rate before summing: 1000 at 82 and 500 at 84 give
        // 1500 in currency and 124000 in rupees. The quotient of the two sums is therefore the
        // average rate received, which make_profit relies on.
        x.inr += amount * stored::amount_or_zero(r["exchange_rate"]);
    }
    return out;
}

std::optional<Row> costs_of(Db& db, int64_t invoice_id) {
    return db.query_one("SELECT * FROM export_costs WHERE invoice_id = ?", {invoice_id});
}
std::optional<Row> benefits_of(Db& db, int64_t invoice_id) {
    return db.query_one("SELECT * FROM export_benefits WHERE invoice_id = ?", {invoice_id});
}

// Every key of COSTS gets a value, 0 when nothing was saved, so readers need not test for a
// missing key; `saved` tells a real zero from a missing row.
CostRow make_cost_row(const std::optional<Row>& row, const std::vector<Row>& items) {
    CostRow c;
    for (const auto& k : COSTS) c.values[std::string(k.key)] = row ? row->d(k.key) : 0.0;
    c.saved = row.has_value();
    if (row) c.notes = row->s("notes");
    Decimal goods;
    for (const auto& it : items)
        goods += stored::amount_or_zero(it["cost_price"]) * stored::amount_or_zero(it["quantity"]);
    // The goods cost that the item lines imply, for example 2 x 150 + 3 x 40 = 420. It is only
    // offered: it does not enter `values`, so the profit does not change until it is saved as a
    // cost.
    c.suggested_goods = r2(goods);
    return c;
}

// Received money counts at the rates it came in at, the unpaid rest at the booked rate. For 1000
// booked at 80 with 600 received at 82, revenue is 49200 + 400 x 80 = 81200; with costs of 60000
// the profit is 21200, or 26.1 percent. `total` must be in the invoice's currency, as it is
// compared with got.fc.
Profit make_profit(const Row& invoice, double total, const std::optional<Row>& cost_row_db,
                   const std::vector<Row>& items, const std::optional<Row>& benefit, const Received& got) {
    Profit p;
    p.costs = make_cost_row(cost_row_db, items);
    Decimal cost;
    for (const auto& k : COSTS) cost += dec(p.costs.values[std::string(k.key)]);
    p.cost = r2(cost);

    Decimal rest = dec(total) - got.fc;
    // A buyer who paid more than the total leaves no negative rest; without this the excess would
    // be taken off the revenue again.
    if (rest.sign() < 0) rest = Decimal();
    Decimal rate = dec(booked_rate(invoice));
    const bool something = got.fc.sign() > 0;
    // Without a booked rate the average rate received stands in for the rest. `something` also
    // keeps the divisor above zero.
    if (rate.is_zero() && something) rate = got.inr / got.fc;
    // With no rate at all, revenue stays unset unless nothing is left to convert. A zero here
    // would pass for a real figure and show the whole cost as a loss.
    if (!rate.is_zero() || rest <= kHalfPaisa) p.revenue = r2(got.inr + rest * rate);
    p.basis = something && rest <= kHalfPaisa ? "realized" : something ? "partly realized" : "invoice rate";
    if (p.revenue) {
        p.profit = r2(dec(*p.revenue) - dec(p.cost));
        // Zero revenue has no percentage, and dividing by it must be avoided, so pct stays unset.
        if (*p.revenue != 0) p.pct = r1((dec(*p.profit) / dec(*p.revenue) * Decimal(100)).to_double());
    }
    // The benefit is kept apart from `profit` and counted whatever its status, pending ones
    // included. It is filled in even when the profit is unknown.
    p.benefit = benefit
                    ? r2(stored::amount_or_zero((*benefit)["rodtep"]) + stored::amount_or_zero((*benefit)["drawback"]))
                    : 0.0;
    if (p.profit) p.profit_with_benefit = r2(dec(*p.profit) + dec(p.benefit));
    p.needs_rate = !p.revenue;
    return p;
}

// Adds to a running sum rounded to two places after every addition.
double add2(double sum, const Decimal& v) { return r2(dec(sum) + v); }

}  // namespace

// ---------------------------------------------------------------- vocabulary and fields

bool is_doc_key(std::string_view key) {
    return std::any_of(DOCS.begin(), DOCS.end(), [&](const KeyLabel& d) { return d.key == key; });
}

std::string_view doc_label(std::string_view key) {
    for (const auto& d : DOCS)
        if (d.key == key) return d.label;
    // An unknown key gives an empty label, not an error.
    return {};
}

bool is_benefit_state(std::string_view key) {
    return std::any_of(BENEFIT_STATES.begin(), BENEFIT_STATES.end(), [&](const KeyLabel& s) { return s.key == key; });
}

// Reads an amount typed into a form. Commas are dropped wherever they stand, so "1,25,000.50"
// gives 125000.50, and blank text means zero. Text that is not a number, and values that are
// negative, not finite or above 1e12, throw a UserError.
Money amount_field(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != ',') clean += c;
    std::string t(text::trim(clean));
    if (t.empty()) return Money();
    auto v = Number(t).to_double();
    if (!v) throw UserError("Enter amounts as numbers, for example 1250.50.");
    if (!std::isfinite(*v) || *v < 0 || *v > 1e12) throw UserError("Amounts must be zero or more.");
    return rounding::binary(*v);
}

// Zero means "no usable rate", and callers test for it before converting. A rupee invoice gives 1
// whatever its exchange_rate column holds.
double booked_rate(const Row& invoice) {
    if (currency_of(invoice) == "INR") return 1.0;
    double r = invoice.d("exchange_rate");
    return std::isfinite(r) && r > 0 ? r : 0.0;
}

// ---------------------------------------------------------------- benefits

namespace {

BenefitRow make_benefit_row(const std::optional<Row>& saved, const Row& invoice) {
    BenefitRow b;
    if (saved) {
        b.rodtep = dec(saved->d("rodtep"));
        b.drawback = dec(saved->d("drawback"));
        b.status = saved->s("status", "pending");
        b.notes = saved->s("notes");
        b.saved = true;
    }
    // The shipping bill number and date come from the invoice's own details, not from the benefit
    // row, so they are filled in even before any benefit is saved.
    auto details = gst_fields::load(invoice);
    b.sb_no = gst_fields::GstDetails::get(details.export_, "shipping_bill_no");
    b.sb_date = gst_fields::GstDetails::get(details.export_, "shipping_bill_date");
    return b;
}

}  // namespace

BenefitRow benefit_row(Db& db, const Row& invoice) { return make_benefit_row(benefits_of(db, invoice.i("id")), invoice); }

std::vector<BenefitListRow> benefit_rows(Db& db, const Row& company) {
    std::map<int64_t, Row> saved;
    // The id is read before emplace moves the row into the map, as std::move by itself moves
    // nothing. Should an invoice have two rows, the first one stays.
    for (auto& r : db.query("SELECT * FROM export_benefits WHERE company_id = ?", {company.i("id")}))
        saved.emplace(r.i("invoice_id"), std::move(r));
    std::vector<BenefitListRow> out;
    for (const auto& inv : docs::live_invoices(db, company.i("id"))) {
        if (!is_export(inv.row)) continue;
        BenefitListRow r;
        r.id = inv.row.i("id");
        r.invoice = inv.row.s("invoice_no");
        r.date = inv.row.s("invoice_date");
        r.customer = dash_if_empty(inv.row.s("bill_to_name"));
        auto it = saved.find(r.id);
        // An export invoice without a saved benefit is still listed, so that the user can see it
        // and fill it in.
        r.benefit = make_benefit_row(it == saved.end() ? std::nullopt : std::optional<Row>(it->second), inv.row);
        r.total = rounding::binary((r.benefit.rodtep + r.benefit.drawback).to_double());
        out.push_back(std::move(r));
    }
    return out;
}

// ---------------------------------------------------------------- documents

DocStatus doc_status(Db& db, int64_t invoice_id) {
    std::map<std::string, Row> rows;
    for (auto& r : db.query("SELECT * FROM export_documents WHERE invoice_id = ?", {invoice_id}))
        rows.emplace(r.s("doc_key"), std::move(r));
    DocStatus s;
    // Walking DOCS and not the stored rows keeps the checklist in a fixed order, lists papers that
    // have no row yet as not done, and leaves out rows whose key is not in DOCS.
    for (const auto& d : DOCS) {
        DocItem item{std::string(d.key), std::string(d.label), "", false};
        if (auto it = rows.find(std::string(d.key)); it != rows.end()) {
            item.done = it->second.i("done") != 0;
            // A file name counts only when a stored file stands behind it. If that file has no
            // display name, its stored name is used, because to_json derives has_file from this
            // text being non-empty.
            if (!it->second.s("stored_name").empty()) item.file = it->second.s("file_name");
            if (item.file.empty() && !it->second.s("stored_name").empty()) item.file = it->second.s("stored_name");
        }
        s.done += item.done ? 1 : 0;
        s.items.push_back(std::move(item));
    }
    return s;
}

std::vector<MissingDocs> missing_docs(Db& db, const Row& company) {
    std::vector<MissingDocs> out;
    // When the kept states could be brought up to date they answer directly; otherwise the same
    // list is worked out below from the invoices and their ticks. Both ways must agree: 5 papers
    // done gives 5 and 2 left, and 7 done drops the invoice.
    if (refresh_states(db, company)) {
        for (const auto& p : export_states::missing_papers(db, company.i("id"), 7))
            out.push_back({p.invoice_id, p.number, dash_if_empty(p.customer), p.done, 7 - p.done});
        return out;
    }
    auto ticked = ticked_papers(db, company.i("id"));
    for (const auto& inv : docs::live_export_invoices(db, company.i("id"))) {
        if (!is_export(inv.row)) continue;
        // An invoice absent from the map has no ticks and counts as 0 done.
        int done = ticked.count(inv.row.i("id")) ? ticked[inv.row.i("id")] : 0;
        if (done >= 7) continue;
        out.push_back({inv.row.i("id"), inv.row.s("invoice_no"), dash_if_empty(inv.row.s("bill_to_name")), done,
                       7 - done});
    }
    return out;
}

MissingBox missing_docs_box(Db& db, const Row& company, size_t top) {
    MissingBox out;
    if (refresh_states(db, company)) {
        // The full count needs its own query, because the list below is cut to `top` entries.
        out.count = size_t(export_states::missing_papers_count(db, company.i("id"), 7));
        for (const auto& p : export_states::missing_papers(db, company.i("id"), 7, int(top)))
            out.first.push_back({p.invoice_id, p.number, dash_if_empty(p.customer), p.done, 7 - p.done});
        return out;
    }
    out.first = missing_docs(db, company);
    // Count before cutting the list, or the box would report at most `top` invoices.
    out.count = out.first.size();
    if (out.first.size() > top) out.first.resize(top);
    return out;
}

// ---------------------------------------------------------------- costs and profit

CostRow cost_row(Db& db, const Row& invoice) {
    return make_cost_row(costs_of(db, invoice.i("id")), docs::invoice_items(db, invoice.i("id")));
}

Profit profit_for(Db& db, const Row& invoice, std::optional<double> total) {
    const int64_t iid = invoice.i("id");
    double t = total ? *total : 0.0;
    // A caller that already knows the total saves this lookup. If the invoice is not found the
    // total stays 0, and the revenue is then just what was received.
    if (!total)
        if (auto inv = docs::invoice(db, invoice.i("company_id"), iid)) t = inv->total.to_double();
    auto got = received_by_invoice(db, invoice.i("company_id"), iid);
    return make_profit(invoice, t, costs_of(db, iid), docs::invoice_items(db, iid), benefits_of(db, iid),
                       got.count(iid) ? got[iid] : Received{});
}

// Every live export invoice ends either in `rows` or in the `left_out` count, which covers those
// without saved costs and those whose revenue has no rate. Products are gathered in the same pass,
// so they cover exactly the invoices in `rows`.
ProfitRows profit_rows(Db& db, const Row& company) {
    const int64_t cid = company.i("id");
    std::map<int64_t, Row> costs, benefits;
    for (auto& r : db.query("SELECT * FROM export_costs WHERE company_id = ?", {cid})) costs.emplace(r.i("invoice_id"), std::move(r));
    for (auto& r : db.query("SELECT * FROM export_benefits WHERE company_id = ?", {cid}))
        benefits.emplace(r.i("invoice_id"), std::move(r));
    auto items = docs::items_by_invoice(db, cid);
    auto got = received_by_invoice(db, cid, std::nullopt);

    ProfitRows out;
    std::vector<std::string> order;                 // product keys in first-met order
    std::map<std::string, ProductProfit> products;  // by folded key
    for (const auto& inv : docs::live_invoices(db, cid)) {
        if (!is_export(inv.row)) continue;
        const int64_t id = inv.row.i("id");
        auto c = costs.find(id);
        if (c == costs.end()) {
            ++out.left_out;
            continue;
        }
        auto b = benefits.find(id);
        // The conditional yields a temporary copy, which the const reference keeps alive to the
        // end of this loop step.
        const auto& its = items.count(id) ? items[id] : std::vector<Row>{};
        Profit p = make_profit(inv.row, inv.total.to_double(), c->second, its,
                               b == benefits.end() ? std::nullopt : std::optional<Row>(b->second),
                               got.count(id) ? got[id] : Received{});
        if (!p.profit) {
            ++out.left_out;
            continue;
        }
        ProfitRow row;
        row.id = id;
        row.invoice = inv.row.s("invoice_no");
        row.date = inv.row.s("invoice_date");
        row.month = row.date.substr(0, std::min<size_t>(7, row.date.size()));
        row.customer = dash_if_empty(inv.row.s("bill_to_name"));
        row.profit = p;

        // The shipment's money split over its goods by taxable value (equal
        // shares when they have none).
        Decimal taxable_sum;
        for (const auto& it : its) taxable_sum += stored::amount_or_zero(it["taxable_value"]);
        for (const auto& it : its) {
            // Taxable values of 300 and 100 give shares of 0.75 and 0.25, so a profit of 800
            // splits into 600 and 200. The item count cannot be zero here, since the loop body
            // runs only when there are items.
            Decimal share = taxable_sum.is_zero() ? Decimal(1) / Decimal(int(its.size()))
                                                  : stored::amount_or_zero(it["taxable_value"]) / taxable_sum;
            // Cut before the key is made, so descriptions that agree in their first 80 characters
            // are one product. Case and repeated blanks do not separate products either; the first
            // spelling met is the one shown.
            std::string name(text::cut_chars(text::collapse_spaces(it.s("description")), 80));
            if (name.empty()) name = "(no description)";
            std::string key = text::casefold(name);
            auto [pos, fresh] = products.try_emplace(key);
            if (fresh) {
                pos->second.key = name;
                order.push_back(key);
            }
            auto& g = pos->second;
            // Rounding at each step can leave the products a little off the invoice: 100 split
            // over three equal goods adds up to 99.99 when they share one product.
            g.revenue = add2(g.revenue, dec(*p.revenue) * share);
            g.cost = add2(g.cost, dec(p.cost) * share);
            g.profit = add2(g.profit, dec(*p.profit) * share);
            // Counts item lines, not invoices: a product standing on two lines of one invoice adds
            // 2.
            ++g.count;
        }
        out.rows.push_back(std::move(row));
    }
    for (const auto& k : order) out.products.push_back(products[k]);
    // The stable sort keeps products of equal profit in the order they were first met.
    std::stable_sort(out.products.begin(), out.products.end(),
                     [](const ProductProfit& a, const ProductProfit& b) { return a.profit > b.profit; });
    return out;
}

// The key "month" groups by month and any other key by customer, with the groups returned in
// ascending order of that text. Customer names must match exactly, as they are not case-folded
// here.
std::vector<ProfitGroup> profit_groups(const std::vector<ProfitRow>& rows, std::string_view key) {
    std::map<std::string, ProfitGroup> groups;
    for (const auto& r : rows) {
        const std::string& k = key == "month" ? r.month : r.customer;
        auto& g = groups[k];
        g.key = k;
        g.revenue = add2(g.revenue, dec(r.profit.revenue.value_or(0)));
        g.cost = add2(g.cost, dec(r.profit.cost));
        g.profit = add2(g.profit, dec(r.profit.profit.value_or(0)));
        ++g.count;
    }
    std::vector<ProfitGroup> out;
    for (auto& [k, g] : groups) {
        // Worked out from the group's sums and not as a mean of the rows' percentages: profits of
        // 100 on 1000 and 90 on 100 give 17.3, not 50.
        if (g.revenue != 0) g.pct = r1((dec(g.profit) / dec(g.revenue) * Decimal(100)).to_double());
        out.push_back(g);
    }
    return out;
}

// ---------------------------------------------------------------- exchange rows

std::vector<FxRow> fx_rows(Db& db, const Row& company, std::string_view start, std::string_view end) {
    std::vector<FxRow> out;
    for (const auto& r : invoice_store::realised_between(db, company.i("id"), start, end)) {
        FxRow f;
        f.id = r.id;
        f.invoice_id = r.invoice_id;
        f.invoice = r.invoice_no;
        f.customer = dash_if_empty(r.bill_to_name);
        f.date = r.realized_on;
        f.month = f.date.substr(0, std::min<size_t>(7, f.date.size()));
        f.currency = r.currency.empty() ? "INR" : r.currency;
        f.amount = r.amount_fc;
        f.rate = r.exchange_rate.to_double();
        f.booked = r.booked.to_double();
        f.bank_ref = r.bank_ref;
        f.inr = rounding::binary((f.amount * dec(f.rate)).to_double());
        // 1000 received at 83.50 against a booked 82 gives a gain of 1500; a lower bank rate gives
        // a negative one. Without a booked rate the gain stays unset, which is different from a
        // gain of zero.
        if (f.booked != 0 && std::isfinite(f.booked))
            f.gain = rounding::binary((f.amount * (dec(f.rate) - dec(f.booked))).to_double());
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<GroupSum> group_sum(const std::vector<FxRow>& rows, std::string_view key) {
    std::map<std::string, GroupSum> groups;
    for (const auto& r : rows) {
        // Receipts without a gain are left out of the count as well as the total, so a month or
        // customer that has no others does not appear at all.
        if (!r.gain) continue;
        const std::string& k = key == "month" ? r.month : r.customer;
        auto& g = groups[k];
        g.key = k;
        g.total = rounding::binary((g.total.decimal() + r.gain->decimal()).to_double());
        ++g.count;
    }
    std::vector<GroupSum> out;
    for (auto& [k, g] : groups) out.push_back(g);
    return out;
}

// ---------------------------------------------------------------- page records

web::Json to_json(const BenefitRow& b) {
    const double rodtep = b.rodtep.to_double(), drawback = b.drawback.to_double();
    web::Json j = {{"rodtep", rodtep},
                   {"drawback", drawback},
                   {"rodtep_text", money(rodtep)},
                   {"drawback_text", money(drawback)},
                   {"status", b.status},
                   {"notes", b.notes},
                   {"sb_no", b.sb_no},
                   {"sb_date", b.sb_date},
                   {"saved", b.saved}};
    // A status outside BENEFIT_STATES leaves status_label out of the object, so readers must cope
    // without it.
    for (const auto& s : BENEFIT_STATES) {
        if (s.key == b.status) j["status_label"] = std::string(s.label);
    }
    return j;
}

web::Json to_json(const DocStatus& d) {
    web::Json items = web::Json::array();
    for (const auto& i : d.items)
        items.push_back({{"key", i.key}, {"label", i.label}, {"done", i.done}, {"file", i.file}, {"has_file", !i.file.empty()}});
    return {{"items", items}, {"done", d.done}, {"total", d.total}};
}

web::Json to_json(const Profit& p) {
    // Unknown figures become null, and their text forms become empty, so a page can tell them from
    // a real zero. For the same reason is_loss is false while the profit is unknown.
    auto opt = [](const std::optional<double>& v) { return v ? web::Json(*v) : web::Json(nullptr); };
    auto text = [](const std::optional<double>& v) { return v ? money(*v) : std::string(); };
    web::Json costs = web::Json::object();
    for (const auto& [k, v] : p.costs.values) costs[k] = v;
    return {{"revenue", opt(p.revenue)},
            {"revenue_text", text(p.revenue)},
            {"cost", p.cost},
            {"cost_text", money(p.cost)},
            {"profit", opt(p.profit)},
            {"profit_text", text(p.profit)},
            {"is_loss", p.profit && *p.profit < 0},
            {"pct", opt(p.pct)},
            {"pct_text", p.pct ? format_fixed(*p.pct, 1) : std::string()},
            {"basis", p.basis},
            {"benefit", p.benefit},
            {"benefit_text", money(p.benefit)},
            {"profit_with_benefit", opt(p.profit_with_benefit)},
            {"profit_with_benefit_text", text(p.profit_with_benefit)},
            {"costs", costs},
            {"needs_rate", p.needs_rate}};
}

// Takes a pointer and a count so that KeyLabel lists of different lengths can share it; `first`
// must point to at least `count` entries.
web::Json vocabulary(const KeyLabel* first, size_t count) {
    web::Json out = web::Json::array();
    for (size_t i = 0; i < count; ++i)
        out.push_back({{"key", std::string(first[i].key)}, {"label", std::string(first[i].label)}});
    return out;
}

}  // namespace vl::exports
