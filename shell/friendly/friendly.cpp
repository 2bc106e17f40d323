#include "shell/friendly/friendly.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/web/settings.h"

namespace vl::friendly {

namespace {

constexpr auto kExact = std::regex::ECMAScript | std::regex::optimize;
constexpr auto kAnyCase = std::regex::ECMAScript | std::regex::optimize | std::regex::icase;

// A rule: the first whose pattern is found decides the sentence.
struct Rule {
    std::regex pattern;
    std::string sentence;  // empty: made from the names found (rules 1 and 2)
};

const std::regex& unique_rule() {
    static const std::regex r("UNIQUE constraint failed: ([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)", kExact);
    return r;
}
const std::regex& not_null_rule() {
    static const std::regex r("NOT NULL constraint failed: ([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)", kExact);
    return r;
}

// Rules 3 to 10: the texts of SQLite, the C++ standard library, libcurl and
// the HTTP library this program is built on. Rules 3 and 4 compare letters
// exactly, the others ignore their case.
const std::vector<Rule>& fixed_rules() {
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> r;
        r.push_back({std::regex("FOREIGN KEY constraint failed", kExact),
                     "This record is used somewhere else, so it cannot be changed or deleted."});
        r.push_back({std::regex("CHECK constraint failed", kExact),
                     "One of the values is not allowed. Please check what you typed."});
        r.push_back({std::regex("database (table )?is locked", kAnyCase),
                     "The data is busy for a moment. Please wait a few seconds and try again."});
        r.push_back({std::regex("disk I/O error|unable to open database file|attempt to write a readonly "
                                "database|database or disk is full",
                                kAnyCase),
                     "The app could not save to its data file. Please check that the drive is connected and has "
                     "free space."});
        // The standard library's sto* conversions throw their own name; the
        // decimal type says "not a number" or "not a whole number".
        r.push_back({std::regex("\\bsto(i|l|ll|ul|ull|f|d|ld)\\b|not a (valid |whole |finite )?number", kAnyCase),
                     "Please enter a valid number."});
        r.push_back({std::regex("connection( refused| aborted| reset|error)|max retries exceeded|name or service not "
                                "known|getaddrinfo failed|timed out|temporary failure in name resolution|could not "
                                "resolve host|couldn't resolve host|couldn't connect to server|failed to connect "
                                "to|could not establish connection|timeout was reached|network is unreachable|no "
                                "route to host|\\bSSL(Error| routines| connect error| certificate problem| "
                                "connection failed| server verification failed)|certificate verify "
                                "failed|\\bWinError 10[0-9]{3}\\b",
                                kAnyCase),
                     "The app could not reach the internet or the server. Please check your connection and try "
                     "again."});
        r.push_back({std::regex("permission( denied|error)|access is denied|operation not permitted|read-only file "
                                "system|\\[WinError 5\\]|\\[Errno 13\\]",
                                kAnyCase),
                     "Windows did not allow the app to use that file or folder. Please choose another folder or run "
                     "the app again."});
        r.push_back({std::regex("no such file or directory|FileNotFoundError|\\[WinError [23]\\]|\\[Errno 2\\]",
                                kAnyCase),
                     "The app could not find that file or folder. Please check that it still exists."});
        return r;
    }();
    return rules;
}

// The signs of a technical text, letters compared exactly.
const std::regex& technical() {
    static const std::regex r(
        // a stack trace's header, or a frame as the log writes it
        "Traceback \\(most recent call (first|last)\\)|\\(\\S*\\+0x[0-9a-fA-F]+\\) \\[0x[0-9a-fA-F]+\\]"
        "|line [0-9]+, in "
        // the standard library's and this program's error classes, qualified or not
        "|\\b(std|vl|nlohmann|httplib)::[A-Za-z_]"
        "|\\b(out_of_range|invalid_argument|logic_error|runtime_error|domain_error|length_error|range_error"
        "|overflow_error|underflow_error|bad_alloc|bad_cast|bad_any_cast|bad_optional_access|bad_variant_access"
        "|bad_function_call|bad_weak_ptr|system_error|filesystem_error|regex_error|future_error|DbError"
        "|HttpError)\\b"
        // the JSON library's errors, SQLite's codes and functions
        "|\\[json\\.exception\\.|\\bSQLITE_[A-Z]+|\\bsqlite3_[a-z0-9_]+"
        "|Errno [0-9]+|(HTTP|status) 5[0-9]{2}\\b|\\bnullptr\\b"
        // the standard library's wording of programming faults
        "|basic_string::|vector::|_M_range_check|\\bmap::at\\b|__n \\(which is|pure virtual method called"
        "|terminate called|what\\(\\):|std::get: wrong index"
        // a source file of the program
        "|\\b[A-Za-z0-9_]+\\.(cpp|cc|hpp|h)\\b",
        kExact);
    return r;
}

void note(bool log_it, std::string_view text) {
    if (log_it)
        log::warning("app", "Technical message shown as a friendly one: " + std::string(text::cut_chars(text, 500)));
}

}  // namespace

std::string table_word(std::string_view table) {
    static const std::map<std::string, std::string, std::less<>> words = {
        {"customers", "customer"},
        {"suppliers", "supplier"},
        {"products", "item"},
        {"invoices", "invoice"},
        {"sales_bills", "bill"},
        {"purchase_bills", "purchase bill"},
        {"purchase_entries", "purchase"},
        {"companies", "company"},
        {"users", "user"},
        {"acc_ledgers", "ledger"},
        {"acc_groups", "group"},
        {"delivery_challans", "delivery challan"},
        {"quotations", "quotation"},
        {"consignees", "consignee"},
        {"transporters", "transporter"}};
    if (auto it = words.find(table); it != words.end()) return it->second;
    std::string out(table);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

std::string field_word(std::string_view column) {
    std::string out(column);
    std::replace(out.begin(), out.end(), '_', ' ');
    size_t a = out.find_first_not_of(" \t"), b = out.find_last_not_of(" \t");
    out = a == std::string::npos ? std::string() : out.substr(a, b - a + 1);
    out = text::ascii_lower(out);
    return out.empty() ? "this field" : out;
}

bool looks_technical(std::string_view text) {
    return std::regex_search(text.begin(), text.end(), technical());
}

std::string friendly(std::string_view message, bool log_it) {
    if (message.empty()) return {};
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_search(message.begin(), message.end(), m, unique_rule())) {
        note(log_it, message);
        return "This " + table_word(m.str(1)) + " already exists. Please use a different " + field_word(m.str(2)) +
               ".";
    }
    if (std::regex_search(message.begin(), message.end(), m, not_null_rule())) {
        note(log_it, message);
        return "Please fill in " + field_word(m.str(2)) + ".";
    }
    for (const auto& rule : fixed_rules())
        if (std::regex_search(message.begin(), message.end(), rule.pattern)) {
            note(log_it, message);
            return rule.sentence;
        }
    if (looks_technical(message)) {
        note(log_it, message);
        return GENERIC;
    }
    return std::string(message);
}

std::optional<web::Response> database_problem(web::Request& req, std::exception_ptr error) {
    // A full disk has its own page (507, "nothing was saved").
    if (disk_full(error)) return std::nullopt;
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const DbError& e) {
        text = e.what();
    } catch (...) {
        return std::nullopt;
    }
    log::exception("app", "Database error on " + req.method() + " " + req.path() + ": " + text, error);
    std::string sentence = friendly(text, false);
    if (sentence == text) sentence = GENERIC;
    if (req.wants_json()) return web::Response::json_error(translate(req, sentence), 500);
    if (req.method() == "POST") {
        // Back to the form's own page only: a same-site path, never an
        // address the request names elsewhere.
        std::string back = web::back_url(req, "");
        if (!back.empty()) {
            web::flash(req, sentence, "error");
            return web::redirect(back);
        }
    }
    return web::render(req, "error.html",
                       {{"code", 500}, {"message", translate(req, sentence)}, {"reference", req.error_reference()}},
                       500);
}

void register_friendly(web::App& app) {
    app.settings().MESSAGE_FILTER = [](const std::string& text) { return friendly(text); };
    app.exception_handler("database_problem", database_problem);
}

}  // namespace vl::friendly
