// Tables written: purchase_entries, purchase_entry_items and
// stock_movements (through records/purchases) and bill_sequences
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
#include "core/money/rounding.h"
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
#include "documents/suppliers/supplier_ledger.h"
#include "pdf/answer/answer.h"
#include "pdf/answer/signing.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "records/purchases/purchase_store.h"
#include "records/company/company_store.h"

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

// The name in the <int:purchase_id> patterns is the one own_entry asks for, so the two must change
// together.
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

// One call wires up the purchase, supplier ledger and expense pages together.
void register_feature_routes(web::App& app) {
    register_purchase_routes(app);
    suppliers::register_supplier_ledger_routes(app);
    expenses::register_expense_routes(app);
}

// Compares the states ignoring ASCII case and outer spaces, so " Kerala" matches "kerala". If
// either state is blank the answer is false, and the purchase is then taxed with IGST.
bool intra_state(std::string_view company_state, std::string_view supplier_state) {
    std::string a = text::ascii_lower(text::trim(company_state)), b = text::ascii_lower(text::trim(supplier_state));
    return !a.empty() && !b.empty() && a == b;
}

bool purchase_no_ok(std::string_view s) { return web::word_of(s, 1, 80, "/-_"); }

// Works out the GST of one line, rounds it to paise and then splits it: 1000.00 at 18% gives
// 180.00, stored as 90.00 CGST and 90.00 SGST within a state, or as 180.00 IGST otherwise. The
// parts not used stay zero.
LineTax line_tax(const Decimal& taxable, double gst_rate, bool intra) {
    const Money gst = rounding::binary(taxable.to_double() * gst_rate / 100);
    LineTax t;
    if (intra) {
        t.cgst = rounding::binary(gst.to_double() / 2);
        // SGST takes the remainder instead of being rounded by itself. An odd amount such as 18.01
        // has no equal halves in paise, and two separate roundings could add up to a paisa more or
        // less than the tax.
        t.sgst = gst - t.cgst;
    } else {
        t.igst = gst;
    }
    return t;
}

// The amount that brings the gross to a whole rupee: 1180.40 gives -0.40 and 1180.60 gives 0.40.
// It is signed and is meant to be added to the gross, not subtracted.
Money round_off_for(const Decimal& gross) {
    const double g = gross.to_double();
    return rounding::binary(rounding::binary_to(g, 0) - g);
}

namespace {

// Zero-padded year, month and day, so that comparing two such texts compares the dates.
std::string iso(const bill_numbers::Day& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

std::string today_iso() { return iso(bill_numbers::today()); }

// Exact match against the known codes; an empty or lower-case code passes only if the list holds
// it in that form.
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

// Refers to the app's own settings, not a copy; WrittenFile keeps this reference until the
// request's work is done.
const std::filesystem::path& data_dir(Request& req) { return req.app().settings().config.DATA_DIR; }

// Gives none when the company has no logo or its file is gone, and the PDF is then built with an
// empty path instead of failing.
std::optional<std::string> logo_path(Request& req, const Row& company) {
    std::string name = company.s("logo_filename");
    if (name.empty()) return std::nullopt;
    auto path = settings_page::company_logo_path(req.app(), name);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    return path->string();
}

// The form's pick lists: the company's suppliers by name; its active
// products by name; one active product of the company, every column.
std::vector<Row> suppliers(Db& db, int64_t company_id) {
    return db.query("SELECT id, name, gst, state, phone, email, address, city FROM suppliers WHERE company_id = ? "
                    "ORDER BY name, id",
                    {company_id});
}

std::vector<Row> active_products(Db& db, int64_t company_id) {
    return db.query("SELECT id, name, unit, purchase_price, hsn_code FROM products WHERE company_id = ? "
                    "AND is_active = 1 ORDER BY name, id",
                    {company_id});
}

// The active test is made again on saving, so a product archived while the form was open is
// refused by check_form.
std::optional<Row> active_product(Db& db, int64_t company_id, int64_t product_id) {
    return db.query_one("SELECT * FROM products WHERE id = ? AND company_id = ? AND is_active = 1",
                        {product_id, company_id});
}

// Templates test a value with a section, and an empty text counts as present
// there: an empty text goes in as false, which also prints nothing.
Json text_or_false(const std::string& s) { return s.empty() ? Json(false) : Json(s); }

// Loads the entry named in the address, limited to the company. The entry page, the attachment
// views and the entry PDF go through it, so an id from another company answers 404 like one that
// does not exist.
purchase_store::Purchase own_entry(Request& req, int64_t company_id) {
    auto e = purchase_store::find(req.db(), company_id, req.arg_int("purchase_id"));
    // The line after this relies on abort leaving the function, since it reads the entry without
    // another test.
    if (!e) web::abort(404);
    return *e;
}

// A whole number typed in a field; anything else is refused like any
// malformed number.
int64_t whole_number(const std::string& raw) {
    std::string t(text::trim(raw));
    // Eighteen digits fit a 64-bit integer, so the conversion below cannot overflow; a sign, a
    // decimal point or an empty field is refused here.
    if (!web::digits(t, 1, 18)) throw UserError(kInvalidPurchase);
    return std::stoll(t);
}

// Removes a file written during a save unless the save committed.
struct WrittenFile {
    // Held by reference, so the path must outlive this object.
    const std::filesystem::path& dir;
    // Empty until a file has been written, which makes the destructor do nothing when there was no
    // upload.
    std::string name;
    // Set only after the commit succeeds; every earlier way out, exceptions included, deletes the
    // file.
    bool keep = false;
    ~WrittenFile() {
        if (!keep && !name.empty()) remove_attachment(dir, name);
    }
};

// ---------------------------------------------------------------- list

Response list_view(Request& req) {
    Row company = need_company(req);
    // The count and the page's entries come from the database.
    const site::ListPage page = site::list_page(req, size_t(purchase_store::count(req.db(), company.i("id"))));
    auto rows = purchase_store::list_part(req.db(), company.i("id"), int64_t(page.first),
                                          int64_t(page.last - page.first));
    Json out = Json::array();
    for (const auto& r : rows) {
        Json j = {{"id", r.id},
                  {"supplier_id", r.supplier_id},
                  {"purchase_no", text_or_false(r.purchase_no)},
                  {"entry_no", text_or_false(r.entry_no)},
                  {"purchase_date", text_or_false(r.purchase_date)},
                  {"currency", text_or_false(r.currency)},
                  {"supplier", r.supplier ? text_or_false(*r.supplier) : Json(nullptr)}};
        j["total_text"] = money(r.total.to_double());
        j["has_attachment"] = !r.attachment_file.empty();
        out.push_back(std::move(j));
    }
    auto today = bill_numbers::today();
    // The register link starts at the latest 1 April: on 15 February 2025 the year steps back and
    // the start is 2024-04-01, while on 15 April 2025 it is 2025-04-01.
    int year = static_cast<int>(today.year());
    if (static_cast<unsigned>(today.month()) < 4) --year;
    char start[16];
    std::snprintf(start, sizeof start, "%04d-04-01", year);
    // The first page is addressed without a page argument, so it has a single address.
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
        // Only a proposal for the field. The number is really taken by allocate during the save,
        // so another entry may use this one first.
        suggested =
            bill_numbers::suggest(db, purchase_store::number_scope(), company, "purchase", bill_numbers::today());
    } catch (const BillNumberError&) {
        // A counter at its end still lets a number be typed.
    }
    Json ctx = {{"suppliers", rows_json(suppliers(db, company_id))},
                {"products", rows_json(active_products(db, company_id))},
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
        // The id is compared as text, so a malformed value in the address simply matches nothing
        // and needs no parsing.
        sup["chosen"] = !chosen.empty() && sup.contains("id") && sup["id"].dump() == chosen;
    }
    // The product list goes in twice: as values for the template and as one JSON text.
    ctx["products_json"] = ctx["products"].dump();
    return web::render(req, "purchase_form.html", ctx);
}

// What a valid form yields before anything is stored. The entry number is still the typed one,
// possibly empty, until new_view allocates the final number; the bill is held in memory.
struct Checked {
    purchase_store::Purchase entry;  // with its lines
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
    // The supplier's row is kept because its state decides the kind of tax for all the lines
    // below.
    Row supplier = own_row(req, "suppliers", e.supplier_id, company_id);
    e.purchase_no = std::string(text::trim(req.form("purchase_no")));
    e.purchase_date = req.form("purchase_date");
    // Only the validity matters here. The entry keeps the text, and new_view parses it again
    // without a test, relying on this check.
    auto day = bill_numbers::parse_day(e.purchase_date);
    if (!day) throw UserError(kPurchaseDate);
    e.currency = req.form("currency");
    e.notes = std::string(text::trim(req.form("notes")));
    e.entry_no = std::string(text::trim(req.form("entry_no")));
    e.include_signature = req.has_form("include_signature");
    if (!purchase_no_ok(e.purchase_no)) throw UserError(kPurchaseNoRule);
    // An early, friendly answer; the final word belongs to the database constraint when the entry
    // is created.
    if (purchase_store::purchase_no_taken(db, company_id, e.purchase_no)) throw UserError(kPurchaseNoTaken);
    if (!currency_ok(e.currency) || text::char_count(e.notes) > 4000) throw UserError(kCurrencyNotes);

    // The order matters: the line loop reads these columns by number, from 0 for the product to 6
    // for the unit.
    static const char* kFields[] = {"product_id", "description", "quantity", "rate", "gst_rate", "hsn_code", "unit"};
    std::vector<std::vector<std::string>> cols;
    for (const char* f : kFields) cols.push_back(req.form_list(f));
    // Each line of the form sends one value per field, so all the columns must have the same
    // length. Otherwise values of different lines would be paired up, or an index would run past
    // the end of a shorter column.
    for (const auto& col : cols)
        if (col.empty() || col.size() != cols[0].size()) throw UserError(kNoCompleteItem);

    // Read before the lines, so a bill that is too big or of the wrong kind is reported ahead of
    // any line error. Its bytes reach the disk only in new_view, once the entry has an id.
    c.attachment = read_attachment(req.file("attachment"));

    bool intra = intra_state(company.s("gst_state"), supplier.s("state"));
    for (size_t i = 0; i < cols[0].size(); ++i) {
        std::string pid_raw(text::trim(cols[0][i]));
        purchase_store::PurchaseLine t;
        t.description = std::string(text::trim(cols[1][i]));
        t.hsn_code = std::string(text::trim(cols[5][i]));
        t.unit = std::string(text::trim(cols[6][i]));
        // A line with neither product nor description is treated as unused and skipped, even if
        // other fields in it are filled in.
        if (pid_raw.empty() && t.description.empty()) continue;
        std::optional<Row> product;
        if (!pid_raw.empty()) {
            int64_t pid = whole_number(pid_raw);
            product = active_product(db, company_id, pid);
            if (!product) throw UserError(kProductNotActive);
            t.product_id = pid;
        }
        t.quantity = number_value(cols[2][i], "Quantity");
        const double rate = number_value(cols[3][i], "Rate");
        t.gst_rate = number_value(cols[4][i], "GST rate");
        // The quantity is judged as rounded to three places: 0.0004 counts as zero and is refused,
        // while 0.001 passes. A rate of zero is allowed, and so are GST rates of exactly 0 and
        // 100.
        if (rounding::binary_to(t.quantity, 3) <= 0 || rate < 0 || t.gst_rate < 0 || t.gst_rate > 100) throw UserError(kQuantityRate);
        if (!t.hsn_code.empty() && !web::digits(t.hsn_code, 4, 8)) throw UserError(kHsnRule);
        if (text::char_count(t.unit) > 20 || text::char_count(t.description) > 500) throw UserError(kTooLong);
        // Runs before the amount is computed. The label uses the typed description, so a line with
        // only a product chosen is called just "Item".
        numcheck::guard(t.quantity, rate, t.description.empty() ? "Item" : "Item " + t.description);
        const double taxable = numcheck::amount(t.quantity, rate);
        t.rate = Decimal::from_double(rate);
        t.taxable = Decimal::from_double(taxable);
        // The tax is taken from each line's own taxable amount and rounded there, so the total is
        // a sum of rounded lines and not a tax on the sum.
        const LineTax tax = line_tax(t.taxable, t.gst_rate, intra);
        t.cgst = tax.cgst.decimal();
        t.sgst = tax.sgst.decimal();
        t.igst = tax.igst.decimal();
        // The product only fills fields left blank; anything typed on the line wins.
        if (product) {
            if (t.description.empty()) t.description = product->s("name");
            if (t.hsn_code.empty()) t.hsn_code = product->s("hsn_code");
            if (t.unit.empty()) t.unit = product->s("unit");
        }
        e.lines.push_back(std::move(t));
    }
    // True when every submitted line was skipped as blank.
    if (e.lines.empty()) throw UserError(kNoItems);
    Decimal gross;
    for (const auto& t : e.lines) {
        // Lines without a product need a description to get this far, so this catches a chosen
        // product whose own name is empty.
        if (t.description.empty()) throw UserError(kNoDescription);
        gross += t.taxable + t.tax();
    }
    // The total is guarded as well as the lines, because many acceptable lines can still add up to
    // too much.
    numcheck::guard_total(Number(gross.to_double()), "The purchase total");
    // Stored with the entry, so later pages add this amount instead of rounding again: lines worth
    // 1180.40 store -0.40 and the bill comes to 1180.00.
    e.round_off = round_off_for(gross).decimal();
    return c;
}

// Shows the form on GET. On POST it validates first, without holding a transaction, and then
// stores the number, the entry and the bill in a single one. A refusal in either stage shows the
// form again with its message.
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
    // Declared outside the try block so that it outlives the transaction: on a failure the
    // transaction is unwound first, and the file is deleted when the function ends.
    WrittenFile written{dir, {}};
    int64_t entry_id = 0;
    try {
        // An immediate transaction takes the write lock at its start, so no other save can come
        // between allocating the number and storing the entry.
        Transaction tx(db, Transaction::Immediate);
        auto day = *bill_numbers::parse_day(c.entry.purchase_date);
        // Allocated inside the transaction, so that a failed save also undoes the step of the
        // counter. The result replaces the typed number before the entry is created.
        c.entry.entry_no =
            bill_numbers::allocate(db, purchase_store::number_scope(), company, "purchase", day, c.entry.entry_no);
        try {
            entry_id = purchase_store::create(db, company_id, c.entry);
        } catch (const DbError& e) {
            // The supplier's number was checked before the write lock was
            // taken; another save may have stored it in between.
            if (e.constraint()) throw UserError(kPurchaseNoTaken);
            throw;
        }
        if (c.attachment) {
            // Comes after create because the file name contains the entry id. The name is handed
            // to the guard at once, so a failure in the update or the commit still removes the
            // file.
            written.name = write_attachment(dir, company_id, entry_id, *c.attachment);
            purchase_store::set_attachment(db, company_id, entry_id, written.name, c.attachment->display_name);
        }
        tx.commit();
        // Must follow the commit: set earlier, a failed commit would leave a file that no entry
        // names.
        written.keep = true;
    } catch (const UserError& e) {
        // A numbering refusal or a number taken meanwhile: rolled back, no file kept.
        web::flash(req, e.what(), "error");
        return render_form(req, company);
    }
    web::flash(req, kPurchaseSaved, "ok");
    // Redirecting after the POST means that reloading the page does not save the purchase again.
    return web::redirect_to(req, "purchase_entry_view", {{"purchase_id", std::to_string(entry_id)}});
}

// ---------------------------------------------------------------- entry page

Response entry_view(Request& req) {
    Row company = need_company(req);
    const auto p = own_entry(req, company.i("id"));
    // Summed as decimals from the stored lines. The taxes are those fixed when the entry was saved
    // and are not worked out again from the rates.
    Decimal taxable, cgst, sgst, igst;
    Json rows = Json::array();
    for (const auto& t : p.lines) {
        taxable += t.taxable;
        cgst += t.cgst;
        sgst += t.sgst;
        igst += t.igst;
        Json j = {{"id", t.id},
                  {"product_id", t.product_id ? Json(*t.product_id) : Json(nullptr)},
                  {"description", t.description},
                  {"unit", t.unit},
                  {"hsn_code", t.hsn_code}};
        j["quantity_text"] = num(t.quantity);
        j["rate_text"] = money(t.rate.to_double());
        j["taxable_text"] = money(t.taxable.to_double());
        j["tax_text"] = money(t.tax().to_double());
        j["gst_rate_text"] = num(t.gst_rate);
        rows.push_back(std::move(j));
    }
    // The round-off joins the lines' sum once and the result is rounded to paise: 1000.00 + 180.40
    // - 0.40 shows 1180.00.
    const double total = rounding::binary((taxable + cgst + sgst + igst).to_double() + p.round_off.to_double()).to_double();
    Json pj = {{"id", p.id},
               {"supplier_id", p.supplier_id},
               {"purchase_no", text_or_false(p.purchase_no)},
               {"entry_no", text_or_false(p.entry_no)},
               {"purchase_date", text_or_false(p.purchase_date)},
               {"currency", text_or_false(p.currency)},
               {"notes", text_or_false(p.notes)},
               {"attachment_name", text_or_false(p.attachment_name)},
               {"supplier", p.supplier.name ? text_or_false(*p.supplier.name) : Json(nullptr)},
               {"gst", text_or_false(p.supplier.gst)},
               {"state", text_or_false(p.supplier.state)}};
    // The page only learns whether a bill exists; the stored file name is not passed to it.
    pj["has_attachment"] = !p.attachment_file.empty();
    pj["round_off_text"] = money(p.round_off.to_double());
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
    // Ownership is settled before the upload is read, so a foreign id ends the request first.
    const auto p = own_entry(req, company_id);
    auto back = [&] { return web::redirect_to(req, "purchase_entry_view", {{"purchase_id", std::to_string(p.id)}}); };
    std::optional<Attachment> a;
    try {
        a = read_attachment(req.file("attachment"));
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        return back();
    }
    // On the new-entry form the bill is optional, but here a missing file is an error, as there is
    // nothing else to save.
    if (!a) {
        web::flash(req, kChooseFile, "error");
        return back();
    }
    Db& db = req.db();
    const auto& dir = data_dir(req);
    WrittenFile written{dir, {}};
    {
        Transaction tx(db, Transaction::Immediate);
        // The fresh random name leaves the old file intact while the entry still points to it, so
        // a rollback loses nothing.
        written.name = write_attachment(dir, company_id, p.id, *a);
        purchase_store::set_attachment(db, company_id, p.id, written.name, a->display_name);
        tx.commit();
        written.keep = true;
    }
    // The old file goes only once the new name is committed: a failed
    // replacement keeps the entry pointing at a file that exists.
    if (p.attachment_file != written.name) remove_attachment(dir, p.attachment_file);
    web::flash(req, kBillAttached, "ok");
    return back();
}

Response attachment_view(Request& req) {
    Row company = need_company(req);
    const auto p = own_entry(req, company.i("id"));
    // Gives none both for an entry without a bill and for a recorded file that is no longer on
    // disk; either way the answer is 404.
    auto file = stored_file(data_dir(req), p.attachment_file);
    if (!file) web::abort(404);
    std::string name = p.attachment_name;
    // The name shown to the user may be blank, and the download then carries the stored name.
    if (name.empty()) name = last_component(p.attachment_file);
    // The type follows the stored extension, which was chosen from the file's content and not from
    // the uploaded name.
    return Response::send_file(*file, attachment_content_type(file->filename().string()), name, false);
}

// ---------------------------------------------------------------- PDFs

Response entry_pdf(Request& req) {
    Row company = need_company(req);
    const auto p = own_entry(req, company.i("id"));
    pdf::PurchaseEntry e;
    e.entry_no = p.entry_no;
    e.purchase_no = p.purchase_no;
    e.purchase_date = p.purchase_date;
    e.currency = p.currency;
    e.notes = p.notes;
    e.round_off = p.round_off.to_double();
    e.include_signature = p.include_signature;
    e.supplier_id = p.supplier_id;
    e.supplier = p.supplier.name.value_or("");
    e.address = p.supplier.address;
    e.state = p.supplier.state;
    e.phone = p.supplier.phone;
    e.gst = p.supplier.gst;
    std::vector<pdf::BillItem> items;
    for (const auto& t : p.lines) {
        pdf::BillItem b;
        b.description = t.description;
        b.hsn_code = t.hsn_code;
        b.unit = t.unit;
        b.quantity = t.quantity;
        b.rate = t.rate.to_double();
        b.gst_rate = t.gst_rate;
        b.taxable = t.taxable.to_double();
        b.cgst = t.cgst.to_double();
        b.sgst = t.sgst.to_double();
        b.igst = t.igst.to_double();
        items.push_back(std::move(b));
    }
    std::string bytes = pdf::build_purchase_pdf(company::from_row(company), e, items, logo_path(req, company).value_or(""));
    // An entry without its own number is identified by the supplier's bill number instead.
    std::string number = e.entry_no.empty() ? e.purchase_no : e.entry_no;
    pdf::SignedPdf signed_pdf;
    try {
        // The bytes are moved away here, so from this point the document exists only in the
        // signing result.
        signed_pdf = pdf::maybe_sign(req, "purchase", std::move(bytes), number);
    } catch (const pdf::DscError& err) {
        // A signing failure stops before the save, so no unsigned copy is stored in its place.
        return Response::json_error(err.what(), 400);
    }
    // The first four characters of the ISO date are the year. The file takes the number returned
    // by the signing step, not the local one.
    std::string path = pdf::save_business_pdf(req, "purchase", e.purchase_date.substr(0, 4), signed_pdf.number,
                                              signed_pdf.pdf);
    return Response::json({{"path", path}});
}

Response register_pdf(Request& req) {
    Row company = need_company(req);
    std::string start = req.query("start"), end = req.query("end");
    // Both dates are required. They are checked here because the same texts go on to the query,
    // the heading and the file name.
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
        // The total comes from the store already added up; it is not recomputed from the columns
        // copied above.
        g.total = r.total.decimal();
        rows.push_back(std::move(g));
    }
    std::string bytes = pdf::build_purchase_register_pdf(company::from_row(company), rows, start, end, logo_path(req, company).value_or(""));
    std::string path =
        pdf::save_business_pdf(req, "purchase-register", end.substr(0, 4), "register-" + start + "-to-" + end, bytes);
    return Response::json({{"path", path}});
}

}  // namespace

}  // namespace vl::purchases
