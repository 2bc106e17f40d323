// Tables written: expenses, expense_categories (through records/expenses).
#include "documents/expenses/expenses.h"

#include <stdlib.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/config.h"
#include "core/base/scratch_folder.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/numbering/numbering.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "core/web/util.h"
#include "pdf/answer/answer.h"
#include "pdf/layouts/business/business_pdf.h"
#include "records/expenses/expense_store.h"
#include "records/company/company_store.h"

namespace vl::expenses {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Serves the expense page and the report of a period, as a web page, a workbook and a PDF. Each
// handler gets the company from need_company, and the report handlers share period_or_400, so the
// page and both files accept the same dates. A posted expense passes its checks before a
// transaction opens; a refusal shows the page again with its sentence. The report page shows the
// rows and totals of expense_store::report, while the workbook and the PDF list the rows of
// expense_store::in_period.
Response expenses_view(Request& req);
Response report_view(Request& req);
Response report_excel(Request& req);
Response report_pdf(Request& req);
Response report_open_pdf(Request& req);

}  // namespace

// One handler answers both methods of /expenses and tells them apart itself; the report routes are
// read with GET, their period and currency in the query.
void register_expense_routes(web::App& app) {
    app.route("GET,POST", "/expenses", "expenses", web::OwnerLevel, expenses_view);
    app.get("/expenses/report", "expenses_report", web::OwnerLevel, report_view);
    app.get("/expenses/report.xlsx", "expenses_report_excel", web::OwnerLevel, report_excel);
    app.get("/expenses/report.pdf", "expenses_report_pdf", web::OwnerLevel, report_pdf);
    app.get("/expenses/report/open-pdf", "expenses_report_open_pdf", web::OwnerLevel, report_open_pdf);
}

namespace {

namespace fs = std::filesystem;
using bill_numbers::Day;

// Zero-padded, so 3 April 2025 gives "2025-04-03" and texts of this form sort as the dates do. The
// ten characters and the closing zero fit the buffer.
std::string iso(const Day& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

// The match is exact: "INR" passes where "inr" or "INR " does not.
bool currency_ok(const std::string& code) {
    for (const auto& c : vl::currencies())
        if (c.code == code) return true;
    return false;
}

// The list for a currency picker, in the order of vl::currencies(), with the code equal to
// `selected` marked.
Json currencies_json(const std::string& selected = {}) {
    Json out = Json::array();
    for (const auto& c : vl::currencies())
        out.push_back({{"code", c.code}, {"symbol", c.symbol}, {"selected", c.code == selected}});
    return out;
}

// ---------------------------------------------------------------- the page

Response render_page(Request& req, const Row& company) {
    // Answers a plain visit and also a refused post, so it reads the list afresh and takes nothing
    // from the posted form.
    Db& db = req.db();
    int64_t company_id = company.i("id");
    Json rows = Json::array();
    // No limit is passed, so the store's default of 500 newest expenses applies.
    for (const auto& r : expense_store::latest(db, company_id)) {
        Json j = {{"id", r.id},
                  {"company_id", r.company_id},
                  {"expense_date", r.expense_date},
                  {"category", r.category},
                  {"currency", r.currency},
                  {"amount", r.amount.to_double()},
                  {"payment_mode", r.payment_mode},
                  {"notes", r.notes},
                  {"created_at", r.created_at}};
        // The amount goes out twice: as a number under "amount" and as formatted text here for
        // display.
        j["amount_text"] = money(r.amount.to_double());
        rows.push_back(std::move(j));
    }
    Json categories = Json::array();
    for (const auto& n : expense_store::categories(db, company_id)) categories.push_back({{"name", n}});
    // The built-in names are spelled out here because the store's list holds the stored names
    // alone; a change to the built-in set has to be made in both places.
    Json ctx = {{"rows", rows},
                {"has_rows", !rows.empty()},
                {"categories", categories},
                {"built_in", Json::array({"rent", "salary", "transport", "electricity", "other"})},
                {"today", iso(bill_numbers::today())},
                {"currencies", currencies_json("INR")},
                {"page_title", translate(req, "Expenses")}};
    return web::render(req, "expenses.html", ctx);
}

// A GET shows the page. A POST checks date, amount, category with currency, then amount sign, mode
// and notes, and the first failure decides the sentence shown.
Response expenses_view(Request& req) {
    Row company = need_company(req);
    if (req.method() != "POST") return render_page(req, company);
    // Flashes before rendering, so the sentence is already queued when the page is built. It is
    // used before the transaction opens, so a refusal has nothing to undo.
    auto refuse = [&](const std::string& sentence) {
        web::flash(req, sentence, "error");
        return render_page(req, company);
    };
    expense_store::Expense e;
    e.expense_date = req.form("expense_date");
    if (!bill_numbers::parse_day(e.expense_date)) return refuse(kExpenseDate);
    e.category = std::string(text::trim(req.form("category")));
    e.notes = std::string(text::trim(req.form("notes")));
    double amount = 0;
    // number_value reports an unreadable amount by throwing; catching it here gives the same page
    // and flash as the other refusals.
    try {
        amount = number_value(req.form("amount"), "Amount");
    } catch (const UserError& err) {
        return refuse(err.what());
    }
    e.currency = req.form("currency");
    e.payment_mode = req.form("payment_mode");
    // Characters are counted, not bytes: 80 Devanagari letters take 240 bytes in UTF-8 and still
    // pass.
    size_t category_chars = text::char_count(e.category);
    if (category_chars == 0 || category_chars > 80 || !currency_ok(e.currency)) return refuse(kCategoryCurrency);
    bool mode_ok = e.payment_mode == "UPI" || e.payment_mode == "Bank" || e.payment_mode == "Cash";
    // Written as !(amount > 0) so that a NaN is refused along with zero and negative amounts.
    if (!(amount > 0) || !mode_ok || text::char_count(e.notes) > 1000) return refuse(kAmountModeNotes);
    Db& db = req.db();
    // The store does not commit by itself, so the expense and a newly named category are saved
    // together by the commit below or not at all.
    Transaction tx(db, Transaction::Immediate);
    e.amount = Decimal::from_double(amount);
    expense_store::create(db, company.i("id"), e);
    tx.commit();
    web::flash(req, kExpenseSaved, "ok");
    // Redirecting after the save makes the browser load the page with GET, so a refresh does not
    // post the expense again.
    return web::redirect_to(req, "expenses");
}

// ---------------------------------------------------------------- the period

struct Period {
    // Both ends belong to the period, held as the date texts that go to the store and into the
    // file names.
    std::string start, end;
};

// The period of the query, or a 400 answer with its sentence.
Period period_or_400(Request& req) {
    // A missing start becomes the first of this month and a missing end becomes today: on
    // 2025-04-17 the default is 2025-04-01 to 2025-04-17. Each end is defaulted separately.
    Day today = bill_numbers::today();
    Day first{today.year(), today.month(), std::chrono::day{1}};
    std::string start = req.has_query("start") ? req.query("start") : iso(first);
    std::string end = req.has_query("end") ? req.query("end") : iso(today);
    auto s = bill_numbers::parse_day(start), e = bill_numbers::parse_day(end);
    // The next line dereferences both days, so this relies on web::abort not returning.
    if (!s || !e) web::abort(400, kReportDates);
    // The difference leaves out one end: 2024-01-01 to 2024-12-31 is 365 apart but covers 366
    // days, the longest period accepted. A start after the end gives a negative number and is
    // refused.
    auto days = (std::chrono::sys_days(*e) - std::chrono::sys_days(*s)).count();
    if (days < 0 || days > 365) web::abort(400, kReportRange);
    return {start, end};
}

// The chosen currency does not narrow what is read. Rows of other currencies are sent too, marked
// as not shown, and the totals cover every currency of the period.
Response report_view(Request& req) {
    Row company = need_company(req);
    Period p = period_or_400(req);
    std::string currency = req.query("currency", "INR");
    if (!currency_ok(currency)) web::abort(400, kReportCurrency);
    auto r = expense_store::report(req.db(), company.i("id"), p.start, p.end);
    Json rows = Json::array(), monthly = Json::array(), totals = Json::object(), total_list = Json::array();
    for (const auto& x : r.rows) {
        double a = x.amount.to_double();
        rows.push_back({{"expense_date", x.expense_date}, {"currency", x.currency}, {"category", x.category},
                        {"amount", a}, {"amount_text", money(a)}, {"shown", x.currency == currency}});
    }
    for (const auto& m : r.monthly) {
        double a = m.amount.to_double();
        monthly.push_back({{"month", m.month}, {"currency", m.currency}, {"amount", a}, {"amount_text", money(a)},
                           {"shown", m.currency == currency}});
    }
    // The totals go out in two shapes: an object keyed by code inside the report, and a list with
    // formatted text and the chosen mark.
    for (const auto& [code, a] : r.totals) {
        totals[code] = a.to_double();
        total_list.push_back({{"currency", code}, {"amount_text", money(a.to_double())}, {"chosen", code == currency}});
    }
    // A period can have totals and yet no row in the chosen currency, so has_rows rests on this
    // and not on the rows being non-empty.
    bool any_shown = false;
    for (const auto& x : r.rows) any_shown = any_shown || x.currency == currency;
    Json report = {{"start", r.start}, {"end", r.end},       {"rows", rows},
                   {"currency", currency}, {"monthly", monthly}, {"totals", totals}};
    // period_query repeats the period under the names period_or_400 reads, so a link built from it
    // covers the same dates.
    Json ctx = {{"report", report},
                {"total_list", total_list},
                {"has_rows", any_shown},
                {"has_totals", !total_list.empty()},
                {"currencies", currencies_json(currency)},
                {"period_query", "start=" + web::url_encode(r.start) + "&end=" + web::url_encode(r.end)},
                {"page_title", translate(req, "Expense report")}};
    return web::render(req, "expenses_report.html", ctx);
}

// Takes the period but no currency: expenses in all currencies are listed together, told apart by
// the Currency column.
Response report_excel(Request& req) {
    Row company = need_company(req);
    Period p = period_or_400(req);
    std::vector<std::vector<std::string>> rows;
    for (const auto& e : expense_store::in_period(req.db(), company.i("id"), p.start, p.end))
        rows.push_back({e.expense_date, e.category, e.currency, shortest_text(e.amount.to_double()), e.payment_mode,
                        e.notes});
    // The 3 is the Amount column counted from 0. It must move with the header and the row order
    // above, since the workbook parses that column as a number.
    std::string bytes =
        expenses_workbook({"Date", "Category", "Currency", "Amount", "Payment mode", "Notes"}, rows, 3);
    return Response::bytes(std::move(bytes), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                           "Expenses-" + p.start + "-to-" + p.end + ".xlsx", true);
}

// Each expense becomes one item of quantity 1, so its amount stands as the price. The saved copy
// leaves out the count that the download shows.
std::string expense_pdf(Request& req, const Row& company, const Period& p, bool with_count) {
    std::vector<pdf::BusinessItem> items;
    auto rows = expense_store::in_period(req.db(), company.i("id"), p.start, p.end);
    for (const auto& e : rows) {
        std::string description = e.expense_date + " · " + e.category + " · " + e.payment_mode + " · " + e.notes;
        items.push_back({description, Number(1), e.currency, Number(e.amount.to_double()), Number(0)});
    }
    pdf::BusinessDetails details = {{"Date range", p.start + " to " + p.end}};
    if (with_count) details.push_back({"Expenses", static_cast<long long>(rows.size())});
    const records::Company co = company::from_row(company);
    return pdf::build_business_document_pdf("Monthly Expense Report", &co, details, items);
}

Response report_pdf(Request& req) {
    Row company = need_company(req);
    Period p = period_or_400(req);
    std::string name = "Expenses-" + p.start + "-to-" + p.end;
    // The year folder comes from the end date: 2024-12-15 to 2025-01-14 is filed under 2025.
    return pdf::pdf_response(req, expense_pdf(req, company, p, true), "reports", p.end.substr(0, 4), name,
                             name + ".pdf", /*as_attachment=*/true);
}

// Saves the PDF and answers with its path as JSON, where report_pdf sends the document itself.
Response report_open_pdf(Request& req) {
    Row company = need_company(req);
    Period p = period_or_400(req);
    std::string name = "Expenses-" + p.start + "-to-" + p.end;
    std::string path = pdf::save_business_pdf(req, "reports", p.end.substr(0, 4), name, expense_pdf(req, company, p, false));
    return Response::json({{"path", path}});
}

}  // namespace

// Builds the book as a file in a scratch folder and returns its bytes. Each row must hold a
// readable number at number_column, because std::stod throws on anything else, blank included.
std::string expenses_workbook(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                              int number_column) {
    ScratchFolder folder;
    fs::path file = folder.path() / "book.xlsx";
    lxw_workbook_options options{};
    // Kept in a named string because tmpdir is a bare pointer into it; a temporary would be gone
    // before the library used it.
    std::string tmp = folder.path().string();
    options.tmpdir = tmp.data();
    lxw_workbook* book = workbook_new_opt(file.c_str(), &options);
    if (!book) throw std::runtime_error("The workbook could not be started.");
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Expenses");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    for (size_t c = 0; c < header.size(); ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), header[c].c_str(), bold);
    // Row 0 holds the header, so the data starts at row 1.
    lxw_row_t r = 1;
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (static_cast<int>(c) == number_column)
                worksheet_write_number(sheet, r, lxw_col_t(c), std::stod(row[c]), nullptr);
            else if (!row[c].empty())
                // Written as a string cell: a text starting with "=" stays text.
                worksheet_write_string(sheet, r, lxw_col_t(c), row[c].c_str(), nullptr);
        }
        ++r;
    }
    // The widths are fixed for the expense layout: columns 0, 1 and 5 are Date, Category and
    // Notes.
    worksheet_set_column(sheet, 0, 0, 12, nullptr);
    worksheet_set_column(sheet, 1, 1, 22, nullptr);
    worksheet_set_column(sheet, 5, 5, 40, nullptr);
    // Closing is what writes the file and frees the book, so the file can be read only after this
    // and `book` must not be used again.
    lxw_error rc = workbook_close(book);
    if (rc != LXW_NO_ERROR)
        throw std::runtime_error(std::string("The workbook could not be written: ") + lxw_strerror(rc));
    // Binary mode matters: a workbook is a zip archive, and newline translation would damage it.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in) throw std::runtime_error("The workbook could not be read back.");
    return ss.str();
}

}  // namespace vl::expenses
