/*
 * Works out how many equal packages fit each container in CONTAINERS, shows the result on a page
 * and can put the load on an invoice's packing list. container_plan does the arithmetic with
 * neither request nor database; calculator checks the typed values, calls it and passes the plan
 * through plan_json to the template. use_load is a separate request that takes count, weight and
 * size from the posted form and does not run the plan again.
 */
#include "exports/container/container.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "exports/tracking/document_reads.h"
#include "records/invoices/invoice_store.h"

namespace vl::exports {

using web::Json;
using web::Request;
using web::Response;

namespace {

constexpr const char* kEnterSizes =
    "Enter the package length, width and height in cm, its weight in kg and how many packages there are.";
constexpr const char* kTooBig =
    "That package is bigger or heavier than a container can take. Check the size (cm) and weight (kg).";

// Declared early because register_container_routes refers to both handlers before their
// definitions further down.
Response calculator(Request& req);
Response use_load(Request& req);

}  // namespace

// Floor of the exact quotient of two doubles, found through the remainder because a plain division
// can round up to a whole number first. 1.0 by 0.1 gives 9, as the double 0.1 is slightly over a
// tenth, while floor(1.0 / 0.1) gives 10. The divisor must not be zero.
double floor_divide(double vx, double wx) {
    double mod = std::fmod(vx, wx);
    double div = (vx - mod) / wx;
    if (mod != 0) {
        // fmod takes the sign of vx, so with opposite signs the quotient is one too high for a
        // floor: -7 by 2 gives -3 here and -4 after the step.
        if ((wx < 0) != (mod < 0)) div -= 1.0;
    }
    double floordiv;
    if (div != 0) {
        // div should be whole by now but may be off by a rounding error, so it is moved to the
        // nearest whole number.
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, vx / wx);
    }
    return floordiv;
}

// Takes centimetres and kilograms and works in metres. Each way of turning the package is tried
// for the whole load, without mixing turns, and the best count is kept.
LoadPlan container_plan(double length_cm, double width_cm, double height_cm, double weight_kg, long long count,
                        bool stackable) {
    const double l = length_cm / 100, w = width_cm / 100, h = height_cm / 100;
    // (along the length, along the width, up): height up in either floor turn,
    // and when stackable the four ways with another side up.
    std::vector<std::array<double, 3>> ways = {{l, w, h}, {w, l, h}};
    if (stackable)
        for (auto way : std::vector<std::array<double, 3>>{{l, h, w}, {h, l, w}, {w, h, l}, {h, w, l}}) ways.push_back(way);
    const double package = l * w * h;

    LoadPlan plan;
    for (const auto& c : CONTAINERS) {
        ContainerLoad load;
        load.key = c.key;
        load.name = c.name;
        for (const auto& way : ways) {
            // A zero side would mean dividing by zero; such a package ends with by_space 0 and
            // does not fit.
            if (way[0] == 0 || way[1] == 0 || way[2] == 0) continue;
            // On a floor of 5.9 x 2.3 m, a 1.2 x 1.0 m package goes 4 along and 2 across, 8 in a
            // layer; turned, it goes 5 along and 1 across, so 5. Without stacking there is one
            // layer at most.
            double along_l = floor_divide(c.length, way[0]);
            double along_w = floor_divide(c.width, way[1]);
            double up = floor_divide(c.height, way[2]);
            if (!stackable) up = std::min(up, 1.0);
            long long n = (long long)(along_l * along_w * up);
            load.by_space = std::max(load.by_space, n);
        }
        // Without a weight the payload sets no bound, so by_weight copies by_space and the limit
        // reads "space", as it does on a tie.
        load.by_weight = weight_kg > 0 ? (long long)floor_divide(c.payload, weight_kg) : load.by_space;
        load.fit = std::min(load.by_space, load.by_weight);
        load.limit = load.by_weight < load.by_space ? "weight" : "space";
        const double volume = c.length * c.width * c.height;
        if (load.fit > 0) {
            // Division rounded up: 250 packages at 100 per container need 3, the last holding 50.
            // When nothing fits, needed stays unset, which the page receives as null.
            load.needed = (count + load.fit - 1) / load.fit;
            load.last_count = *load.needed > 0 ? count - load.fit * (*load.needed - 1) : 0;
            // With fewer packages than one container takes, the percentages describe the actual
            // load and not a full one.
            const double loaded = double(std::min(load.fit, count));
            load.full_volume_pct = rounding::binary_to(loaded * package / volume * 100, 1);
            load.full_weight_pct = rounding::binary_to(loaded * weight_kg / c.payload * 100, 1);
            // The fuller of the two measures counts: 40 % of the volume and 70 % of the payload
            // give 70.
            load.last_pct = rounding::binary_to(
                std::max(double(load.last_count) * package / volume, double(load.last_count) * weight_kg / c.payload) *
                    100,
                1);
        }
        load.volume = rounding::binary_to(volume, 1);
        load.payload = c.payload;
        plan.plans.push_back(load);
    }
    plan.cbm_each = rounding::binary_to(package, 4);
    // Uses the unrounded volume. A 33 cm cube shows as 0.0359 each, yet 1,000 of them come to
    // 35.937 and not 35.9.
    plan.cbm_total = rounding::binary_to(package * double(count), 3);
    plan.weight_total = rounding::binary_to(weight_kg * double(count), 2);
    return plan;
}

void register_container_routes(web::App& app) {
    app.get("/invoices/container-calculator", "packing_container", web::Member, calculator);
    app.post("/invoices/container-calculator/use", "packing_container_use", web::Member, use_load);
    site::menu(app).add({"Exports", "Container calculator", "packing_container", ""});
}

namespace {

// Gives no value for blank, unreadable, zero or negative text. Infinity passes, so the caller has
// to set an upper limit.
std::optional<double> positive(const std::string& text) {
    std::string t(text::trim(text));
    if (t.empty()) return std::nullopt;
    auto v = Number(t).to_double();
    if (!v || std::isnan(*v) || !(*v > 0)) return std::nullopt;
    return v;
}

Json plan_json(const LoadPlan& p, long long count, double weight) {
    Json plans = Json::array();
    for (const auto& c : p.plans)
        plans.push_back({{"key", c.key},
                         {"name", c.name},
                         {"by_space", c.by_space},
                         {"by_weight", c.by_weight},
                         {"fit", c.fit},
                         {"limit", c.limit},
                         {"limit_weight", c.limit == "weight"},
                         {"needed", c.needed ? Json(*c.needed) : Json(nullptr)},
                         {"fits", c.needed.has_value()},
                         {"full_volume_pct", format_fixed(c.full_volume_pct, 1)},
                         {"full_weight_pct", format_fixed(c.full_weight_pct, 1)},
                         {"last_count", c.last_count},
                         {"last_pct", format_fixed(c.last_pct, 1)},
                         {"volume", format_fixed(c.volume, 1)},
                         {"payload", num(c.payload)}});
    return {{"plans", plans},
            {"cbm_each", format_fixed(p.cbm_each, 4)},
            {"cbm_total", format_fixed(p.cbm_total, 3)},
            {"weight_total", money(p.weight_total)},
            {"count", count},
            {"weight_each", num(weight)}};
}

Response calculator(Request& req) {
    Row company = need_company(req);
    const char* names[] = {"length", "width", "height", "weight", "count"};
    Json v = Json::object();
    bool any = false, first_visit = req.query_string().empty();
    for (const char* n : names) {
        v[n] = req.query(n);
        if (!std::string(text::trim(req.query(n))).empty()) any = true;
    }
    // A browser sends nothing for an unticked box, so a missing "stack" means off once the form
    // was sent. Only a visit with no query string starts with it on.
    std::string stack = first_visit ? "1" : req.query("stack");
    v["stack"] = stack;
    v["stack_on"] = stack == "1";
    Json result = nullptr;
    std::string error;
    if (any) {
        auto l = positive(req.query("length")), w = positive(req.query("width")), h = positive(req.query("height"));
        auto kg = positive(req.query("weight")), n = positive(req.query("count"));
        // The count is the whole part of the typed number; an infinite one is over every limit.
        const double whole = n ? std::floor(*n) : 0;
        // A count such as 0.5 has the whole part 0 and is refused here. The limits that follow
        // also keep the conversion to long long within range.
        if (!l || !w || !h || !kg || !n || !(whole >= 1))
            error = kEnterSizes;
        else if (*l > 1300 || *w > 1300 || *h > 300 || *kg > 30000 || whole > 1000000)
            error = kTooBig;
        else
            result = plan_json(container_plan(*l, *w, *h, *kg, (long long)whole, stack == "1"), (long long)whole, *kg);
    }
    Json invoices = Json::array();
    for (const auto& r : docs::latest_invoices(req.db(), company.i("id"), 40))
        invoices.push_back({{"id", r.i("id")}, {"invoice_no", r.s("invoice_no")}, {"invoice_date", r.s("invoice_date")}});
    std::string size;
    if (!result.is_null())
        size = std::string(text::trim(req.query("length"))) + " x " + std::string(text::trim(req.query("width"))) +
               " x " + std::string(text::trim(req.query("height"))) + " cm";
    Json ctx = {{"page_title", translate(req, "Container calculator")},
                {"v", v},
                {"result", result},
                {"has_result", !result.is_null()},
                {"error", error},
                {"has_error", !error.empty()},
                {"size", size},
                {"invoices", invoices},
                {"has_invoices", !invoices.empty()}};
    return web::render(req, "container.html", ctx);
}

Response use_load(Request& req) {
    Row company = need_company(req);
    auto refuse = [&] {
        web::flash(req, "Choose an invoice and work out a load first.", "error");
        return web::redirect_to(req, "packing_container");
    };
    std::string id_text(text::trim(req.form("invoice_id")));
    // Digits only and at most 18 of them, so stoll below can neither fail nor overflow; the
    // largest long long has 19 digits.
    if (id_text.empty() || id_text.size() > 18 || id_text.find_first_not_of("0123456789") != std::string::npos)
        return refuse();
    auto count_v = Number(std::string(text::trim(req.form("count")))).to_double();
    auto weight_v = Number(std::string(text::trim(req.form("weight")))).to_double();
    if (std::string(text::trim(req.form("count"))).empty() || std::string(text::trim(req.form("weight"))).empty())
        return refuse();
    // A fraction is dropped, so 12.7 counts as 12. Values from 1e15 are refused before the cast,
    // which would be undefined for a number too large for long long.
    if (!count_v || !std::isfinite(*count_v) || std::floor(*count_v) <= 0 || *count_v >= 1e15) return refuse();
    if (!weight_v || !std::isfinite(*weight_v) || !(*weight_v > 0)) return refuse();
    const long long count = (long long)std::floor(*count_v);

    // Looked up together with the company id, so an invoice not found under this company gives
    // 404. The editor check comes after it because it needs created_by.
    const auto inv = invoice_store::find(req.db(), std::stoll(id_text), company.i("id"));
    if (!inv) web::abort(404);
    require_bill_editor(req, inv->created_by, &company);
    std::string kind(text::cut_chars(text::collapse_spaces(req.form("kind")), 40));
    if (kind.empty()) kind = "CARTONS";
    // Gives text such as "120 cartons 60 x 40 x 40 cm"; the outer trim removes the trailing blank
    // when no size was sent.
    std::string lower_kind = text::lower(kind);
    std::string description(text::trim(std::to_string(count) + " " + lower_kind + " " +
                                       std::string(text::trim(req.form("size")))));
    description = std::string(text::cut_chars(description, 200));
    const double gross = rounding::binary_to(*weight_v * double(count), 2);

    Db& db = req.db();
    Transaction tx(db, Transaction::Immediate);
    records::PackingLine row;
    row.kind_of_pkgs = kind;
    row.description = description;
    row.bundles = double(count);
    row.gross_wt = gross;
    // The commit is reached only after the line was added. The net weight is not set here, so the
    // message asks for it.
    if (!invoice_store::add_packing_line(db, company.i("id"), inv->id, row)) web::abort(404);
    tx.commit();
    web::flash(req,
               "Added to the packing list of invoice " + text::clip(inv->invoice_no) + ": " + std::to_string(count) +
                   " " + lower_kind + ", gross weight " + money(gross) + " kg. Enter the net weight there.",
               "ok");
    return web::redirect(req.app().url_for("invoice_edit", {{"iid", inv->id}}) + "#packing");
}

}  // namespace

}  // namespace vl::exports
