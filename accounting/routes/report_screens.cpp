// The accounting home, the twelve reports with their period, and their
// download as a PDF or an Excel workbook.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "accounting/books/books.h"
#include "accounting/chart/vocabulary.h"
#include "accounting/reports/export/acc_export.h"
#include "accounting/reports/report_common.h"
#include "accounting/reports/reports.h"
#include "accounting/routes/screen_store.h"
#include "accounting/routes/screens.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/paging.h"
#include "core/web/app.h"
#include "core/web/util.h"
#include "pdf/answer/answer.h"
#include "records/company/company_store.h"

namespace vl::accounting::screens {

using web::Json;
using web::Request;
using web::Response;

namespace {


// The one test of whether a report key exists, shared by the screen, the export and the row links.
// The pointer leads into the REPORTS table, and null means an unknown key.
const ReportDef* report_def(const std::string& key) {
    for (const auto& r : REPORTS)
        if (key == r.key) return &r;
    return nullptr;
}

// Both the screen and the export ask this before they condense, so a view argument left in the
// address of another report has no effect.
bool condensable(const std::string& key) {
    return key == "trial_balance" || key == "profit_loss" || key == "balance_sheet";
}

// Templates take an empty text as shown: a blank value is passed as null so
// that its section stays closed.
std::optional<int64_t> whole(const std::string& text) {
    // The emptiness test is needed because all_of holds for empty text, on which stoll would
    // throw. Eighteen digits at most stay below the limit of int64_t, about 9.2 times 10 to the
    // 18th, so the conversion cannot overflow. Signs and spaces are refused too.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        text.size() > 18)
        return std::nullopt;
    return std::stoll(text);
}

// The ledger the address names, or the Cash ledger.
int64_t chosen_ledger(Request& req, Books& books) {
    // An id the books do not know is treated like a missing one and falls back to Cash. The result
    // is 0 when the books have no Cash ledger either.
    auto id = whole(req.query("id"));
    int64_t lid = id && books.ledger(*id) ? *id : 0;
    if (!lid) {
        auto cash = books.code_ids.find("cash");
        if (cash != books.code_ids.end()) lid = cash->second;
    }
    return lid;
}

// One ledger's account: whole for the files; on the screen, the page the
// address asks for (`page`) when `shown` is given.
Report ledger_account(Request& req, Books& books, int64_t ledger_id, const Period& p,
                      std::optional<site::ListPage>* shown) {
    // The count, the brought-forward sum and the page's lines are separate
    // reads: one snapshot, so a save landing between them cannot make them
    // disagree.
    Transaction snapshot(req.db(), Transaction::Deferred);
    LedgerAccount account(books, ledger_id, p.start, p.end);
    // Without a place for paging the caller wants the whole account, from row 0 for as many rows
    // as there are.
    if (!shown) return account.page(0, account.row_count());
    *shown = site::list_page(req, account.row_count());
    // The second argument is a number of rows, not an end: a page whose first is 100 and last is
    // 150 asks for 50 rows from row 100.
    return account.page((*shown)->first, (*shown)->last - (*shown)->first);
}

// Builds the report the key names from the request's arguments (404 for a
// group the books lack). With `shown`, a ledger's account (the ledger
// report, or the chosen ledger under a cash or bank book) is one page of it.
Report build_report(Request& req, Books& books, const std::string& key, const Period& p,
                    std::optional<site::ListPage>* shown = nullptr) {
    // The key must already have passed report_def, because whatever matches none of the tests
    // below is handled as the group summary.
    if (key == "day_book") return day_book(books, p.start, p.end, req.query("type"));
    if (key == "journal") {
        std::string t = req.query("type");
        // The journal register without a type shows journal vouchers, whereas the day book passes
        // an empty type on as it is.
        return journal_register(books, p.start, p.end, t.empty() ? "journal" : t);
    }
    if (key == "ledger") return ledger_account(req, books, chosen_ledger(req, books), p, shown);
    if (key == "trial_balance") return trial_balance(books, p.start, p.end);
    if (key == "profit_loss") return profit_loss(books, p.start, p.end);
    if (key == "balance_sheet") return balance_sheet(books, p.end);
    if (key == "cash_book" || key == "bank_book") {
        Report r = cash_bank_book(books, p.start, p.end, key == "cash_book" ? "cash" : "bank");
        auto id = whole(req.query("id"));
        // Only a ledger that belongs to this book can be opened under it. Another id, such as a
        // bank ledger's on the cash book, falls back to the first ledger; a book without ledgers
        // gets no detail.
        std::optional<int64_t> chosen;
        if (id && std::find(r.ledger_ids.begin(), r.ledger_ids.end(), *id) != r.ledger_ids.end())
            chosen = *id;
        else if (!r.ledger_ids.empty())
            chosen = r.ledger_ids.front();
        if (chosen) r.detail = std::make_shared<Report>(ledger_account(req, books, *chosen, p, shown));
        return r;
    }
    if (key == "receivables" || key == "payables") return outstanding(books, p.end, key);
    if (key == "gst") return gst_summary(books, p.start, p.end);
    // group
    auto id = whole(req.query("id"));
    // Unlike the ledger report there is no fallback here: a missing, malformed or unknown group id
    // ends the request.
    if (!id || !books.group(*id)) web::abort(404);
    return group_summary(books, *id, p.start, p.end);
}

// Turns a row's link into an address, or into empty text when the row has no link, the link has id
// 0 or its report key is unknown. Ledger, group and report links carry the period, so ledger 7
// gives /accounting/report/ledger?id=7&start=...&end=..., while a voucher is the same in any
// period and goes without it.
std::string href_of(const std::optional<ReportLink>& link, const std::string& start, const std::string& end) {
    if (!link) return "";
    const std::string period = "start=" + start + "&end=" + end;
    if (link->kind == "ledger" && link->id) return "/accounting/report/ledger?id=" + std::to_string(link->id) + "&" + period;
    if (link->kind == "group" && link->id) return "/accounting/report/group?id=" + std::to_string(link->id) + "&" + period;
    if (link->kind == "voucher" && link->id) return "/accounting/vouchers/" + std::to_string(link->id);
    if (link->kind == "report" && report_def(link->key)) return "/accounting/report/" + link->key + "?" + period;
    return "";
}

// Every row of the report, of its sides and of its detail gets its address,
// built with the report's own period.
void add_links(Report& r) {
    for (auto& row : r.rows) row.href = href_of(row.link, r.start, r.end);
    for (auto& side : r.sides)
        for (auto& row : side.rows) row.href = href_of(row.link, r.start, r.end);
    // The detail is a report with dates of its own, so the recursion uses those for its rows.
    if (r.detail) add_links(*r.detail);
}

// The column's alignment also picks the number format: dc gives an amount with its Dr or Cr side,
// r an amount of money, and other values a plain number.
std::string cell_text(const ReportCell& c, const std::string& align) {
    if (is_none(c)) return "";
    if (is_text(c)) return std::get<std::string>(c);
    double v = std::get<double>(c);
    if (align == "dc") return money_dc(v);
    if (align == "r") return money_text(v);
    // "n" and "l": a plain value.
    std::string s = plain_amount(v);
    // Drops an empty fraction from plain values: 5.00 becomes 5, while 5.50 stays. The length test
    // keeps at least one character in front of what is cut.
    if (s.size() > 3 && s.compare(s.size() - 3, 3, ".00") == 0) s.erase(s.size() - 3);
    return s;
}

// Formats one row by the columns of its table. The link and the indent go to the first cell alone,
// at 1.2 per level, so a row at level 2 gets 2.4.
Json row_json(const ReportRow& row, const std::vector<ReportColumn>& cols) {
    Json cells = Json::array();
    for (size_t i = 0; i < row.cells.size(); ++i) {
        // A row may have more cells than the table has columns; the extra ones are treated as
        // left-aligned text instead of reading past the list.
        std::string align = i < cols.size() ? cols[i].align : "l";
        bool num = align == "r" || align == "dc" || align == "n";
        cells.push_back({{"text", cell_text(row.cells[i], align)},
                         {"num", num},
                         {"first", i == 0},
                         {"href", i == 0 ? opt(row.href) : Json(nullptr)},
                         {"indent", i == 0 ? row.level * 1.2 : 0.0}});
    }
    return {{"cells", cells}, {"bold", row.bold}, {"row_note", opt(row.detail)}, {"muted", row.muted},
            {"section", row.section}, {"net", row.net}};
}

// Turns a finished report into the plain JSON the template reads. Amounts become text here, so
// links and translations must be in place before the call.
Json report_json(const Report& r) {
    Json cols = Json::array();
    for (const auto& c : r.columns)
        cols.push_back({{"label", c.label}, {"num", c.align == "r" || c.align == "dc" || c.align == "n"}});
    Json rows = Json::array();
    for (const auto& row : r.rows) rows.push_back(row_json(row, r.columns));
    Json footer = Json::array();
    for (const auto& f : r.footer) {
        Json cells = Json::array();
        for (size_t i = 0; i < f.size(); ++i) {
            std::string align = i < r.columns.size() ? r.columns[i].align : "l";
            cells.push_back({{"text", cell_text(f[i], align)}, {"num", align != "l"}});
        }
        footer.push_back({{"cells", cells}});
    }
    // Two-sided: each pair of sides placed row by row beside each other.
    Json pairs = Json::array();
    // Sides have no column list, so this fixed one stands in: a name followed by two amounts.
    // row_json uses only the alignments, so the labels stay blank.
    const std::vector<ReportColumn> side_cols = {{"", "l"}, {"", "r"}, {"", "r"}};
    // Sides 0 and 1 form the first pair, 2 and 3 the next. Testing s + 1 against the size keeps
    // the right side in range and also copes with a report without sides, where size() - 1 would
    // wrap round.
    for (size_t s = 0; s + 1 < r.sides.size(); s += 2) {
        const ReportSide &left = r.sides[s], &right = r.sides[s + 1];
        Json lines = Json::array();
        // Runs to the longer side and fills the shorter one with null: five rows on the left and
        // three on the right give five lines, the last two without a right half.
        for (size_t i = 0; i < std::max(left.rows.size(), right.rows.size()); ++i) {
            Json line = {{"left", i < left.rows.size() ? row_json(left.rows[i], side_cols) : Json(nullptr)},
                         {"right", i < right.rows.size() ? row_json(right.rows[i], side_cols) : Json(nullptr)}};
            lines.push_back(line);
        }
        pairs.push_back({{"label", opt(left.label)},
                         {"left_title", left.title},
                         {"right_title", right.title},
                         {"left_total", money_text(left.total)},
                         {"right_total", money_text(right.total)},
                         {"lines", lines}});
    }
    Json notes = Json::array();
    for (const auto& n : r.notes) notes.push_back(n);
    // A report with only a footer still counts as having rows, so its totals are not taken for an
    // empty report.
    Json j = {{"title", r.title},       {"subtitle", opt(r.subtitle)}, {"key", r.key},
              {"columns", cols},        {"rows", rows},             {"footer", footer},
              {"has_rows", !rows.empty() || !footer.empty()}, {"has_footer", !footer.empty()},
              {"ncols", cols.size()},
              {"two_sided", r.two_sided}, {"pairs", pairs},           {"notes", notes},
              {"start", r.start},       {"end", r.end}};
    // The detail is nested in the same form under its own key, where the report screen also places
    // the page links of a cash or bank book's account.
    if (r.detail) j["detail"] = report_json(*r.detail);
    return j;
}

// "01-Apr-2025": a date as the reports write it.
bool display_date_text(const std::string& t) {
    // Tests the shape alone; the three month letters are not looked at. The length is checked
    // first, so the indexes that follow stay inside the text.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return t.size() == 11 && digit(t[0]) && digit(t[1]) && t[2] == '-' && t[6] == '-' && digit(t[7]) &&
           digit(t[8]) && digit(t[9]) && digit(t[10]);
}

// What the screen shows of a report in the reader's language: the headings,
// group names, the program's own ledgers and narrations, the period and the
// notes (names typed by people stay as typed: the table has no entry for
// them). The PDF and workbook are made from the untouched report.
void translate_report(Request& req, Report& r) {
    // Replaces a text in place. Dates take their own path because the translation of fixed phrases
    // looks up a whole text, and an empty text is left alone.
    auto tr = [&req](std::string& t) {
        if (t.empty()) return;
        t = display_date_text(t) ? translate_dates(req, t) : translate(req, t);
    };
    // Numbers are passed over; they are still raw here and get their format later in cell_text.
    auto cells = [&](std::vector<ReportCell>& row) {
        for (auto& c : row)
            if (is_text(c)) tr(std::get<std::string>(c));
    };
    auto rows = [&](std::vector<ReportRow>& list) {
        for (auto& row : list) {
            cells(row.cells);
            tr(row.detail);
        }
    };
    // The subtitle: a group's or ledger's name, the period, the balance date.
    const std::string period = detail::period_text(r.start, r.end), as_at = "as at " + display_date(r.end);
    std::string subtitle;
    // Cuts the subtitle at each middle dot, translates the parts one by one and joins them again.
    // A ledger's name followed by the period gives two parts: the name goes through the lookup,
    // the period through its own sentence with both dates filled in. An empty subtitle skips the
    // loop.
    for (size_t from = 0; from <= r.subtitle.size() && !r.subtitle.empty();) {
        size_t dot = r.subtitle.find(" \u00b7 ", from);
        std::string part = r.subtitle.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        if (part == period)
            part = translate_format(req, "Report period: {start} to {end}",
                                    {{"start", translate_dates(req, display_date(r.start))},
                                     {"end", translate_dates(req, display_date(r.end))}});
        else if (part == as_at)
            part = translate_format(req, "Balances as at {date}", {{"date", translate_dates(req, display_date(r.end))}});
        else
            tr(part);
        subtitle += (subtitle.empty() ? "" : " \u00b7 ") + part;
        if (dot == std::string::npos) break;
        // The step is the separator's length in bytes, which in UTF-8 is one more than its three
        // characters.
        from = dot + std::string(" \u00b7 ").size();
    }
    r.subtitle = subtitle;
    rows(r.rows);
    for (auto& f : r.footer) cells(f);
    for (auto& side : r.sides) {
        tr(side.title);
        tr(side.label);
        rows(side.rows);
    }
    for (auto& n : r.notes) tr(n);
    if (r.detail) translate_report(req, *r.detail);
}

// Marks the financial year that holds the period's end. The comparison is by label, so a period
// covering only a part of that year still shows it as chosen.
Json years_json(Request& req, int64_t cid, const std::string& end) {
    Json years = Json::array();
    std::string label = fy_label(end);
    for (const auto& y : financial_years(req.db(), cid))
        years.push_back({{"label", y.label}, {"start", y.start}, {"end", y.end}, {"chosen", y.label == label}});
    return years;
}

// Argument values kept in the links of the period form (type, id).
Json query_json(Request& req) {
    // Goes by presence, not by value, so an argument given empty is kept as well. The view is not
    // among them.
    Json q = Json::array();
    for (const char* name : {"type", "id"})
        if (req.has_query(name)) q.push_back({{"name", name}, {"value", req.query(name)}});
    return q;
}

}  // namespace

// Shows one report on the screen. The key is checked first, so an unknown address ends in 404
// before the postings are synced or the books are loaded.
Response report(Request& req) {
    const std::string key = req.arg("key");
    const ReportDef* def = report_def(key);
    if (!def) web::abort(404);
    Row company = synced_company(req);
    Period p = page_period(req);
    Books books(req.db(), company);
    // Stays empty unless build_report pages a ledger's account, so it also tells the code below
    // whether there can be page links.
    std::optional<site::ListPage> shown;
    Report r = build_report(req, books, key, p, &shown);
    const bool condensed = req.query("view") == "condensed" && condensable(key);
    // Condensing comes before the links and the translation, so both work on the rows that are
    // really shown.
    if (condensed) r = condense(r);
    add_links(r);
    // Changes the report in place, and only on this path: the export builds its own report and
    // does not translate it.
    translate_report(req, r);

    Json reports = Json::array();
    // The group summary is one group's: it is reached from that group's row,
    // never from the list (which has no group to name).
    for (const auto& d : REPORTS)
        if (std::string_view(d.key) != "group")
            reports.push_back({{"key", d.key}, {"title", d.title}, {"chosen", d.key == key}});
    Json ledgers = Json::array();
    if (key == "ledger") {
        // A report without a ledger gives 0 here, and no entry of the list is marked.
        int64_t chosen = r.ledger ? r.ledger->id : 0;
        for (const auto& l : books.ledgers)  // by name, letter case ignored
            ledgers.push_back({{"id", l.id}, {"name", l.name}, {"chosen", l.id == chosen}});
    }
    Json vtypes = Json::array();
    for (const auto& t : VTYPES)
        vtypes.push_back({{"key", t.key}, {"label", t.label}, {"chosen", req.query("type") == t.key}});
    // The arguments the period, page and export links carry along, encoded for an address. The
    // page number is left out on purpose of the list: a link for another period or a file must not
    // inherit it, and the page links add their own.
    std::string extra;
    for (const char* name : {"type", "id", "view"})
        if (req.has_query(name)) extra += std::string("&") + name + "=" + web::url_encode(req.query(name));
    Json report_data = report_json(r);
    if (shown && shown->paged()) {
        // Pages of a long account; the sentence and the links sit under the account's own table.
        auto page_url = [&](int64_t to) {
            // The first page is written without a page argument, so it has the same address as the
            // report opened afresh.
            return "/accounting/report/" + key + "?start=" + p.start + "&end=" + p.end + extra +
                   (to > 1 ? "&page=" + std::to_string(to) : std::string());
        };
        // The names cross over here: a higher page number, which ListPage calls older, is the
        // later part of an account and goes out as newer_url. A direction without a page is given
        // as false.
        Json paging = {{"shown_text", site::shown_text(req, *shown)},
                       {"newer_url", shown->has_older() ? Json(page_url(shown->page + 1)) : Json(false)},
                       {"older_url", shown->has_newer() ? Json(page_url(shown->page - 1)) : Json(false)}};
        // The links belong to the account that was cut into pages: the detail under a cash or bank
        // book, or the report itself for a single ledger.
        if (report_data.contains("detail")) report_data["detail"]["paging"] = paging;
        else report_data["paging"] = paging;
    }
    // The export addresses take the same dates and extra arguments as the screen, so a file has
    // the type, the ledger or group and the view being looked at. A paged account is the
    // exception: its file holds the whole of it.
    Json ctx = {{"report", report_data},
                {"key", key},
                {"reports", reports},
                {"ledgers", ledgers},
                {"is_ledger", key == "ledger"},
                {"has_types", key == "day_book" || key == "journal"},
                {"years", years_json(req, company.i("id"), p.end)},
                {"vtypes", vtypes},
                {"query", query_json(req)},
                {"start", p.start},
                {"end", p.end},
                {"fy_label", fy_label(p.end)},
                {"fy_extra", extra},
                {"view", condensed ? "condensed" : "detailed"},
                {"condensed", condensed},
                {"has_views", condensable(key)},
                {"export_pdf", "/accounting/export/" + key + ".pdf?start=" + p.start + "&end=" + p.end + extra},
                {"export_xlsx", "/accounting/export/" + key + ".xlsx?start=" + p.start + "&end=" + p.end + extra},
                {"page_title", translate(req, std::string(def->title))}};
    return web::render(req, "acc_report.html", ctx);
}

Response report_export(Request& req) {
    // The address names the report and the format as one segment: "trial_balance.pdf".
    const std::string file_arg = req.arg("file");
    // Splits at the last dot, so trial_balance.pdf gives the key trial_balance and the format pdf.
    // Without a dot the format is empty, which the test below turns into 404.
    const size_t dot = file_arg.rfind('.');
    const std::string key = dot == std::string::npos ? file_arg : file_arg.substr(0, dot);
    const std::string fmt = dot == std::string::npos ? "" : file_arg.substr(dot + 1);
    const ReportDef* def = report_def(key);
    if (!def || (fmt != "pdf" && fmt != "xlsx")) web::abort(404);
    Row company = synced_company(req);
    const records::Company printed = company::from_row(company);
    Period p = page_period(req);
    Books books(req.db(), company);
    if (key == "ledger" && fmt == "pdf") {
        // A long account is laid out as it is read, never held whole, from
        // one snapshot of the books (its rows are read in several parts);
        // the snapshot ends before the answer, which may write.
        std::string title, bytes;
        {
            // The inner block ends the snapshot. What the answer needs, the title and the finished
            // bytes, is therefore declared outside it, while the account that reads through the
            // snapshot is not.
            Transaction snapshot(req.db(), Transaction::Deferred);
            LedgerAccount account(books, chosen_ledger(req, books), p.start, p.end);
            title = account.head().title;
            bytes = acc_export::ledger_pdf(account, printed);
        }
        const std::string file = report_file_name(title.empty() ? def->title : title);
        // The year handed over is the first four characters of the period's end: a period ending
        // on 2026-03-31 gives 2026.
        return pdf::pdf_response(req, std::move(bytes), "reports", p.end.substr(0, 4),
                                 file + "-" + p.start + "-to-" + p.end, file + ".pdf");
    }
    // Called without a place for paging, so a ledger's account comes back whole, including the one
    // under a cash or bank book.
    Report r = build_report(req, books, key, p);
    if (req.query("view") == "condensed" && condensable(key)) r = condense(r);
    const std::string file = report_file_name(r.title.empty() ? def->title : r.title);
    const std::string dated = file + "-" + p.start + "-to-" + p.end;
    // A workbook is sent directly as bytes, while a PDF goes through pdf_response with the same
    // dated name.
    if (fmt == "xlsx")
        return Response::bytes(acc_export::to_xlsx(r, printed),
                               "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", dated + ".xlsx");
    return pdf::pdf_response(req, acc_export::to_pdf(r, printed), "reports", p.end.substr(0, 4), dated,
                             file + ".pdf");
}

// The front page of the accounts: key balances, the latest vouchers and the state of the checks,
// all read after one sync and for one period.
Response home(Request& req) {
    Row company = synced_company(req);
    const int64_t cid = company.i("id");
    Period p = page_period(req);
    Books books(req.db(), company);
    Report tb = trial_balance(books, p.start, p.end);
    Report bs = balance_sheet(books, p.end);
    // Profit is counted from the later of the period's start and the start of the financial year
    // holding its end. If that year began on 2025-04-01, a period from 2024-04-01 to 2025-06-30
    // counts only from 2025-04-01. Comparing as text works because the dates are written year
    // first.
    std::string pl_start = std::max(p.start, fy_start(p.end));
    Report pl = profit_loss(books, pl_start, p.end);
    // Adds the closing balances of the ledgers under a group code. The sum is kept in whole paise
    // and divided once at the end, so rounding errors do not build up: 10 and 20 paise make 30,
    // which is 0.30.
    auto under = [&](const char* code) {
        int64_t sum = 0;
        for (const LedgerRecord* l : books.ledgers_under(code)) sum += books.balance(l->id, p.end).paise();
        return double(sum) / 100;
    };
    // Balances are signed with credit below zero, so the creditors' sum is turned round: -1200
    // owed to suppliers is shown as 1200. If suppliers were overpaid on the whole, the figure
    // would be negative.
    Json figures = {{"cash", money_text(under("cash"))},
                    {"bank", money_text(under("bank"))},
                    {"receivable", money_text(under("debtors"))},
                    {"payable", money_text(-under("creditors"))},
                    {"profit", money_text(pl.check.get("net_profit"))}};
    Json recent = Json::array();
    for (const auto& v : screens::recent(req.db(), cid, 12)) {
        // A voucher type the table does not know is shown by its stored key instead of a label.
        const VoucherTypeDef* t = voucher_type(v.vtype);
        recent.push_back({{"id", v.id},
                          {"vdate", v.vdate},
                          {"type_name", t ? std::string(t->label) : v.vtype},
                          {"number", opt(v.number)},
                          {"narration", translate(req, v.narration)}});
    }
    Json reports = Json::array();
    // The group summary is left out because it needs a group's id, which a link from this page
    // could not supply.
    for (const auto& d : REPORTS)
        if (std::string_view(d.key) != "group") reports.push_back({{"key", d.key}, {"title", d.title}});
    Json vtypes = Json::array();
    for (const auto& t : VTYPES) vtypes.push_back({{"key", t.key}, {"label", t.label}});
    int64_t missing = missing_rates(req.db(), cid);
    // A report that made no check has no value in matches and counts as agreeing, so the page
    // reports a mismatch only where one was found.
    Json ctx = {{"start", p.start},
                {"end", p.end},
                {"tb_matches", tb.check.matches.value_or(true)},
                {"bs_matches", bs.check.matches.value_or(true)},
                {"figures", figures},
                {"recent", recent},
                {"has_recent", !recent.empty()},
                {"vtypes", vtypes},
                {"reports", reports},
                {"years", years_json(req, cid, p.end)},
                {"missing_rate", missing},
                {"has_missing_rate", missing > 0},
                {"page_title", translate(req, "Accounting")}};
    return web::render(req, "acc_home.html", ctx);
}

}  // namespace vl::accounting::screens
