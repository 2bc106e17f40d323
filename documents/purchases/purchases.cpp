// Tables written: purchase_entries, purchase_entry_items (through
// purchase_store), stock_movements (documents/stock) and bill_sequences
// (core/numbering); files in the data folder's purchase_attachments.
#include "documents/purchases/purchases.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/company/settings_page.h"
#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/numcheck.h"
#include "core/numbering/numbering.h"
#include "core/site/guards.h"
#include "core/site/paging.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/forms.h"
#include "core/web/row_json.h"
#include "core/web/util.h"
#include "documents/expenses/expenses.h"
#include "documents/purchases/attachments.h"
#include "documents/purchases/purchase_store.h"
#include "records/stock/stock_movements.h"
#include "documents/suppliers/supplier_ledger.h"
#include "pdf/answer/answer.h"
#include "pdf/answer/signing.h"
#include "pdf/layouts/bills/bill_pdfs.h"

namespace vl::purchases {

using web::Json;
using web::Request;
using web::Response;

namespace {

Response list_view(Request& req);
Response new_view(Request& req);
Response entry_view(Request& req);
Response attach_view(Request& req);
Response attachment_view(Request& req);
Response entry_pdf(Request& req);
Response register_pdf(Request& req);

}  // namespace

void register_purchase_routes(web::App& app) {
    app.get("/purchases", "purchase_entries", web::OwnerLevel, list_view);
    // Both take the supplier's bill: its size is checked by the reader, not refused unread.
    app.route("GET,POST", "/purchases/new", "purchase_entry_new", web::OwnerLevel, new_view, {.uploads = true});
    app.get("/purchases/<int:purchase_id>", "purchase_entry_view", web::OwnerLevel, entry_view);
    app.post("/purchases/<int:purchase_id>/attach", "purchase_entry_attach", web::OwnerLevel, attach_view,
             {.uploads = true});
    app.get("/purchases/<int:purchase_id>/attachment", "purchase_entry_attachment", web::OwnerLevel, attachment_view);
    app.get("/purchases/<int:purchase_id>/open-pdf", "purchase_entry_open_pdf", web::OwnerLevel, entry_pdf);
    app.get("/purchases/register/open-pdf", "purchase_register_open_pdf", web::OwnerLevel, register_pdf);
}

void register_feature_routes(web::App& app) {
    register_purchase_routes(app);
    suppliers::register_supplier_ledger_routes(app);
    expenses::register_expense_routes(app);
}

bool intra_state(std::string_view company_state, std::string_view supplier_state) {
    std::string a = text::ascii_lower(text::trim(company_state)), b = text::ascii_lower(text::trim(supplier_state));
    return !a.empty() && !b.empty() && a == b;
}

bool purchase_no_ok(std::string_view s) { return web::word_of(s, 1, 80, "/-_"); }

LineTax line_tax(double taxable, double gst_rate, bool intra) {
    double gst = round_double(taxable * gst_rate / 100, 2);
    LineTax t;
    if (intra) {
        t.cgst = round_double(gst / 2, 2);
        t.sgst = round_double(gst - t.cgst, 2);
    } else {
        t.igst = gst;
    }
    return t;
}

double round_off_for(double gross) {
    double r = round_double(round_double(gross, 0) - gross, 2);
    return r == 0 ? 0.0 : r;
}

namespace {

std::string iso(const bill_numbers::Day& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

std::string today_iso() { return iso(bill_numbers::today()); }

bool currency_ok(const std::string& code) {
    for (const auto& c : vl::currencies())
        if (c.code == code) return true;
    return false;
}

Json currencies_json() {
    Json out = Json::array();
    for (const auto& c : vl::currencies())
        out.push_back({{"code", c.code}, {"symbol", c.symbol}, {"is_inr", c.code == "INR"}});
    return out;
}

Json rows_json(const std::vector<Row>& rows) {
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(web::row_json(r));
    return out;
}

// Templates test a value with a section, and an empty text counts as present
// there: empty texts become false, which also prints nothing.
Json blank_to_false(Json j) {
    for (auto& [key, value] : j.items())
        if (value.is_string() && value.get_ref<const std::string&>().empty()) value = false;
    return j;
}

const std::filesystem::path& data_dir(Request& req) { return req.app().settings().config.DATA_DIR; }

std::optional<std::string> logo_path(Request& req, const Row& company) {
    std::string name = company.s("logo_filename");
    if (name.empty()) return std::nullopt;
    auto path = settings_page::company_logo_path(req.app(), name);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    return path->string();
}

Row own_entry(Request& req, int64_t company_id) {
    auto e = purchase_store::find(req.db(), company_id, req.arg_int("purchase_id"));
    if (!e) web::abort(404);
    return *e;
}

// A whole number typed in a field; anything else is refused like any
// malformed number.
int64_t whole_number(const std::string& raw) {
    std::string t(text::trim(raw));
    if (!web::digits(t, 1, 18)) throw UserError(kInvalidPurchase);
    return std::stoll(t);
}

// Removes a file written during a save unless the save committed.
struct WrittenFile {
    const std::filesystem::path& dir;
    std::string name;
    bool keep = false;
    ~WrittenFile() {
        if (!keep && !name.empty()) remove_attachment(dir, name);
    }
};

// ---------------------------------------------------------------- list

Response list_view(Request& req) {
    Row company = need_company(req);
    auto rows = purchase_store::list(req.db(), company.i("id"));
    const site::ListPage page = site::list_page(req, rows.size());
    Json out = Json::array();
    for (size_t k = page.first; k < page.last; ++k) {
        const Row& r = rows[k];
        Json j = blank_to_false(web::row_json(r));
        j["total_text"] = money(r.d("total"));
        j["has_attachment"] = !r.s("attachment_file").empty();
        out.push_back(std::move(j));
    }
    auto today = bill_numbers::today();
    int year = static_cast<int>(today.year());
    if (static_cast<unsigned>(today.month()) < 4) --year;
    char start[16];
    std::snprintf(start, sizeof start, "%04d-04-01", year);
    auto page_url = [](int64_t to) {
        web::UrlArgs args;
        if (to > 1) args.push_back({"page", to});
        return web::url_for("purchase_entries", args);
    };
    Json ctx = {{"rows", out},
                {"has_rows", !out.empty()},
                {"paged", page.paged()},
                {"shown_text", site::shown_text(req, page)},
                {"newer_url", page.has_newer() ? Json(page_url(page.page - 1)) : Json(false)},
                {"older_url", page.has_older() ? Json(page_url(page.page + 1)) : Json(false)},
                {"register_start", start},
                {"register_end", iso(today)},
                {"page_title", translate(req, "Purchase entries")}};
    return web::render(req, "purchases.html", ctx);
}

// ---------------------------------------------------------------- form

Response render_form(Request& req, const Row& company) {
    Db& db = req.db();
    int64_t company_id = company.i("id");
    std::string suggested;
    try {
        suggested = bill_numbers::suggest(db, company, "purchase", bill_numbers::today());
    } catch (const BillNumberError&) {
        // A counter at its end still lets a number be typed.
    }
    Json ctx = {{"suppliers", rows_json(purchase_store::suppliers(db, company_id))},
                {"products", rows_json(purchase_store::active_products(db, company_id))},
                {"today", today_iso()},
                {"currencies", currencies_json()},
                {"suggested", suggested},
                {"page_title", translate(req, "New purchase entry")}};
    ctx["has_suppliers"] = !ctx["suppliers"].empty();
    // A section shows for an empty text too: only a real state is offered.
    // A supplier just made from this form (`supplier` in the address) comes
    // back chosen.
    const std::string chosen = req.method() == "GET" ? req.query("supplier") : std::string();
    for (auto& sup : ctx["suppliers"]) {
        std::string state = sup.value("state", "");
        sup["state_shown"] = state.empty() ? Json(false) : Json(state);
        sup["chosen"] = !chosen.empty() && sup.contains("id") && sup["id"].dump() == chosen;
    }
    ctx["products_json"] = ctx["products"].dump();
    return web::render(req, "purchase_form.html", ctx);
}

struct Checked {
    purchase_store::NewEntry entry;
    std::vector<purchase_store::NewItem> items;
    std::optional<Attachment> attachment;
};

// The form's checks in their order; throws UserError with the first failing
// sentence.
Checked check_form(Request& req, const Row& company) {
    Db& db = req.db();
    int64_t company_id = company.i("id");
    Checked c;
    auto& e = c.entry;
    e.supplier_id = whole_number(req.form("supplier_id"));
    Row supplier = own_row(req, "suppliers", e.supplier_id, company_id);
    e.purchase_no = std::string(text::trim(req.form("purchase_no")));
    e.purchase_date = req.form("purchase_date");
    auto day = bill_numbers::parse_day(e.purchase_date);
    if (!day) throw UserError(kPurchaseDate);
    e.currency = req.form("currency");
    e.notes = std::string(text::trim(req.form("notes")));
    e.entry_no = std::string(text::trim(req.form("entry_no")));
    e.include_signature = req.has_form("include_signature");
    if (!purchase_no_ok(e.purchase_no)) throw UserError(kPurchaseNoRule);
    if (purchase_store::purchase_no_taken(db, company_id, e.purchase_no)) throw UserError(kPurchaseNoTaken);
    if (!currency_ok(e.currency) || text::char_count(e.notes) > 4000) throw UserError(kCurrencyNotes);

    static const char* kFields[] = {"product_id", "description", "quantity", "rate", "gst_rate", "hsn_code", "unit"};
    std::vector<std::vector<std::string>> cols;
    for (const char* f : kFields) cols.push_back(req.form_list(f));
    for (const auto& col : cols)
        if (col.empty() || col.size() != cols[0].size()) throw UserError(kNoCompleteItem);

    c.attachment = read_attachment(req.file("attachment"));

    bool intra = intra_state(company.s("gst_state"), supplier.s("state"));
    for (size_t i = 0; i < cols[0].size(); ++i) {
        std::string pid_raw(text::trim(cols[0][i]));
        purchase_store::NewItem t;
        t.description = std::string(text::trim(cols[1][i]));
        t.hsn_code = std::string(text::trim(cols[5][i]));
        t.unit = std::string(text::trim(cols[6][i]));
        if (pid_raw.empty() && t.description.empty()) continue;
        std::optional<Row> product;
        if (!pid_raw.empty()) {
            int64_t pid = whole_number(pid_raw);
            product = purchase_store::active_product(db, company_id, pid);
            if (!product) throw UserError(kProductNotActive);
            t.product_id = pid;
        }
        t.quantity = number_value(cols[2][i], "Quantity");
        t.rate = number_value(cols[3][i], "Rate");
        t.gst_rate = number_value(cols[4][i], "GST rate");
        if (round_double(t.quantity, 3) <= 0 || t.rate < 0 || t.gst_rate < 0 || t.gst_rate > 100) throw UserError(kQuantityRate);
        if (!t.hsn_code.empty() && !web::digits(t.hsn_code, 4, 8)) throw UserError(kHsnRule);
        if (text::char_count(t.unit) > 20 || text::char_count(t.description) > 500) throw UserError(kTooLong);
        numcheck::guard(t.quantity, t.rate, t.description.empty() ? "Item" : "Item " + t.description);
        t.taxable = numcheck::amount(t.quantity, t.rate);
        LineTax tax = line_tax(t.taxable, t.gst_rate, intra);
        t.cgst = tax.cgst;
        t.sgst = tax.sgst;
        t.igst = tax.igst;
        if (product) {
            if (t.description.empty()) t.description = product->s("name");
            if (t.hsn_code.empty()) t.hsn_code = product->s("hsn_code");
            if (t.unit.empty()) t.unit = product->s("unit");
        }
        c.items.push_back(std::move(t));
    }
    if (c.items.empty()) throw UserError(kNoItems);
    Decimal gross;
    for (const auto& t : c.items) {
        if (t.description.empty()) throw UserError(kNoDescription);
        gross += Decimal::from_double(t.taxable) + Decimal::from_double(t.cgst) + Decimal::from_double(t.sgst) +
                 Decimal::from_double(t.igst);
    }
    numcheck::guard_total(Number(gross.to_double()), "The purchase total");
    e.round_off = round_off_for(gross.to_double());
    return c;
}

Response new_view(Request& req) {
    Row company = need_company(req);
    if (req.method() != "POST") return render_form(req, company);
    int64_t company_id = company.i("id");
    Checked c;
    try {
        c = check_form(req, company);
    } catch (const web::HttpError&) {
        throw;
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        return render_form(req, company);
    } catch (const std::invalid_argument&) {
        web::flash(req, kInvalidPurchase, "error");
        return render_form(req, company);
    }

    Db& db = req.db();
    const auto& dir = data_dir(req);
    WrittenFile written{dir, {}};
    int64_t entry_id = 0;
    try {
        Transaction tx(db, Transaction::Immediate);
        auto day = *bill_numbers::parse_day(c.entry.purchase_date);
        c.entry.entry_no = bill_numbers::allocate(db, company, "purchase", day, c.entry.entry_no);
        try {
            entry_id = purchase_store::insert_entry(db, company_id, c.entry);
        } catch (const DbError& e) {
            // The supplier's number was checked before the write lock was
            // taken; another save may have stored it in between.
            if (e.constraint()) throw UserError(kPurchaseNoTaken);
            throw;
        }
        for (const auto& t : c.items) {
            int64_t line = purchase_store::insert_item(db, entry_id, t);
            if (t.product_id)
                stock::insert_stock_movement(db, company_id, *t.product_id, "purchase_entry", entry_id, line,
                                             t.quantity);
        }
        if (c.attachment) {
            written.name = write_attachment(dir, company_id, entry_id, *c.attachment);
            purchase_store::set_attachment(db, company_id, entry_id, written.name, c.attachment->display_name);
        }
        tx.commit();
        written.keep = true;
    } catch (const UserError& e) {
        // A numbering refusal or a number taken meanwhile: rolled back, no file kept.
        web::flash(req, e.what(), "error");
        return render_form(req, company);
    }
    web::flash(req, kPurchaseSaved, "ok");
    return web::redirect_to(req, "purchase_entry_view", {{"purchase_id", std::to_string(entry_id)}});
}

// ---------------------------------------------------------------- entry page

Response entry_view(Request& req) {
    Row company = need_company(req);
    Row p = own_entry(req, company.i("id"));
    auto items = purchase_store::items(req.db(), p.i("id"));
    Decimal taxable, cgst, sgst, igst;
    Json rows = Json::array();
    for (const auto& t : items) {
        taxable += Decimal::from_double(t.d("taxable"));
        cgst += Decimal::from_double(t.d("cgst"));
        sgst += Decimal::from_double(t.d("sgst"));
        igst += Decimal::from_double(t.d("igst"));
        Json j = web::row_json(t);
        j["quantity_text"] = num(t.d("quantity"));
        j["rate_text"] = money(t.d("rate"));
        j["taxable_text"] = money(t.d("taxable"));
        j["tax_text"] = money((Decimal::from_double(t.d("cgst")) + Decimal::from_double(t.d("sgst")) +
                               Decimal::from_double(t.d("igst")))
                                  .to_double());
        j["gst_rate_text"] = num(t.d("gst_rate"));
        rows.push_back(std::move(j));
    }
    double total = round_double((taxable + cgst + sgst + igst).to_double() + p.d("round_off"), 2);
    Json pj = blank_to_false(web::row_json(p));
    pj["has_attachment"] = !p.s("attachment_file").empty();
    pj["round_off_text"] = money(p.d("round_off"));
    Json ctx = {{"p", pj},
                {"items", rows},
                {"taxable", taxable.to_double()},
                {"cgst", cgst.to_double()},
                {"sgst", sgst.to_double()},
                {"igst", igst.to_double()},
                {"total", total},
                {"taxable_text", money(taxable.to_double())},
                {"cgst_text", money(cgst.to_double())},
                {"sgst_text", money(sgst.to_double())},
                {"igst_text", money(igst.to_double())},
                {"total_text", money(total)},
                {"page_title", translate(req, "Purchase entry")}};
    return web::render(req, "purchase_view.html", ctx);
}

// ---------------------------------------------------------------- attachment

Response attach_view(Request& req) {
    Row company = need_company(req);
    int64_t company_id = company.i("id");
    Row p = own_entry(req, company_id);
    auto back = [&] { return web::redirect_to(req, "purchase_entry_view", {{"purchase_id", std::to_string(p.i("id"))}}); };
    std::optional<Attachment> a;
    try {
        a = read_attachment(req.file("attachment"));
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        return back();
    }
    if (!a) {
        web::flash(req, kChooseFile, "error");
        return back();
    }
    Db& db = req.db();
    const auto& dir = data_dir(req);
    WrittenFile written{dir, {}};
    {
        Transaction tx(db, Transaction::Immediate);
        written.name = write_attachment(dir, company_id, p.i("id"), *a);
        purchase_store::set_attachment(db, company_id, p.i("id"), written.name, a->display_name);
        tx.commit();
        written.keep = true;
    }
    // The old file goes only once the new name is committed: a failed
    // replacement keeps the entry pointing at a file that exists.
    if (p.s("attachment_file") != written.name) remove_attachment(dir, p.s("attachment_file"));
    web::flash(req, kBillAttached, "ok");
    return back();
}

Response attachment_view(Request& req) {
    Row company = need_company(req);
    Row p = own_entry(req, company.i("id"));
    auto file = stored_file(data_dir(req), p.s("attachment_file"));
    if (!file) web::abort(404);
    std::string name = p.s("attachment_name");
    if (name.empty()) name = last_component(p.s("attachment_file"));
    return Response::send_file(*file, attachment_content_type(file->filename().string()), name, false);
}

// ---------------------------------------------------------------- PDFs

Response entry_pdf(Request& req) {
    Row company = need_company(req);
    Row p = own_entry(req, company.i("id"));
    pdf::PurchaseEntry e;
    e.entry_no = p.s("entry_no");
    e.purchase_no = p.s("purchase_no");
    e.purchase_date = p.s("purchase_date");
    e.currency = p.s("currency");
    e.notes = p.s("notes");
    e.round_off = p.d("round_off");
    e.include_signature = p.i("include_signature") == 1;
    e.supplier_id = p.i("supplier_id");
    e.supplier = p.s("supplier");
    e.address = p.s("address");
    e.state = p.s("state");
    e.phone = p.s("phone");
    e.gst = p.s("gst");
    std::vector<pdf::BillItem> items;
    for (const auto& t : purchase_store::items(req.db(), p.i("id"))) {
        pdf::BillItem b;
        b.description = t.s("description");
        b.hsn_code = t.s("hsn_code");
        b.unit = t.s("unit");
        b.quantity = t.d("quantity");
        b.rate = t.d("rate");
        b.gst_rate = t.d("gst_rate");
        b.taxable = t.d("taxable");
        b.cgst = t.d("cgst");
        b.sgst = t.d("sgst");
        b.igst = t.d("igst");
        items.push_back(std::move(b));
    }
    std::string bytes = pdf::build_purchase_pdf(company, e, items, logo_path(req, company).value_or(""));
    std::string number = e.entry_no.empty() ? e.purchase_no : e.entry_no;
    pdf::SignedPdf signed_pdf;
    try {
        signed_pdf = pdf::maybe_sign(req, "purchase", std::move(bytes), number);
    } catch (const pdf::DscError& err) {
        return Response::json_error(err.what(), 400);
    }
    std::string path = pdf::save_business_pdf(req, "purchase", e.purchase_date.substr(0, 4), signed_pdf.number,
                                              signed_pdf.pdf);
    return Response::json({{"path", path}});
}

Response register_pdf(Request& req) {
    Row company = need_company(req);
    std::string start = req.query("start"), end = req.query("end");
    if (!bill_numbers::parse_day(start) || !bill_numbers::parse_day(end))
        return Response::json_error(kRegisterDates, 400);
    std::vector<pdf::RegisterEntry> rows;
    for (auto& r : purchase_store::register_rows(req.db(), company.i("id"), start, end)) {
        pdf::RegisterEntry g;
        g.date = r.date;
        g.entry_no = r.entry_no;
        g.bill_no = r.bill_no;
        g.supplier = r.supplier;
        g.gst = r.gst;
        g.state = r.state;
        g.taxable = r.taxable;
        g.cgst = r.cgst;
        g.sgst = r.sgst;
        g.igst = r.igst;
        g.round_off = r.round_off;
        g.total = r.total;
        rows.push_back(std::move(g));
    }
    std::string bytes = pdf::build_purchase_register_pdf(company, rows, start, end, logo_path(req, company).value_or(""));
    std::string path =
        pdf::save_business_pdf(req, "purchase-register", end.substr(0, 4), "register-" + start + "-to-" + end, bytes);
    return Response::json({{"path", path}});
}

}  // namespace

}  // namespace vl::purchases
