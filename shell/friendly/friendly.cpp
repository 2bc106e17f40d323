#include "shell/friendly/friendly.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/base/text_find.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/web/settings.h"

namespace vl::friendly {

// Every rule and sign is a plain search along the text: a message may quote
// a whole uploaded cell, and a matcher that backtracks or recurses once per
// character would end the program on a long one.
namespace {

constexpr auto npos = std::string_view::npos;

// The text as written, and in small ASCII letters for the rules that ignore case.
struct Message {
    std::string_view exact;
    std::string lower;
};

// Whether `part` is in `s` (at the start of a word when `word_start`) with
// a text after it that `then` accepts.
template <class Then>
bool found(std::string_view s, std::string_view part, bool word_start, Then then) {
    for (size_t p = s.find(part); p != npos; p = s.find(part, p + 1))
        if ((!word_start || text::word_starts(s, p)) && then(s.substr(p + part.size()))) return true;
    return false;
}
bool anything(std::string_view) { return true; }

bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// An ASCII blank: a space, a tab, a line or page break.
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the run of `is` characters starting `s`.
template <class Is>
size_t run(std::string_view s, Is is) {
    size_t n = 0;
    while (n < s.size() && is(s[n])) ++n;
    return n;
}

// `n` digits, then no word character.
bool digits_then_word_end(std::string_view rest, size_t n) {
    return rest.size() >= n && run(rest.substr(0, n), digit) == n && text::word_ends(rest, n);
}

// The names of the first `lead` followed by "table.column" (each a run of
// letters, digits and '_').
std::optional<std::pair<std::string_view, std::string_view>> names_after(std::string_view s, std::string_view lead) {
    for (size_t p = s.find(lead); p != npos; p = s.find(lead, p + 1)) {
        const std::string_view rest = s.substr(p + lead.size());
        const size_t table = run(rest, text::word_char);
        if (table == 0 || table == rest.size() || rest[table] != '.') continue;
        const size_t column = run(rest.substr(table + 1), text::word_char);
        if (column > 0) return std::make_pair(rest.substr(0, table), rest.substr(table + 1, column));
    }
    return std::nullopt;
}

// Rule 7: the standard library's sto* conversions throw their own name;
// the decimal type says "not a number" or "not a whole number".
bool failed_number(const Message& m) {
    return text::has_word(m.lower, {"stoi", "stol", "stoll", "stoul", "stoull", "stof", "stod", "stold"}) ||
           text::has_any(m.lower, {"not a number", "not a valid number", "not a whole number", "not a finite number"});
}

// Rule 8: the texts of libcurl, the HTTP library and the TLS library.
bool failed_network(const Message& m) {
    const std::string_view l = m.lower;
    if (text::has_any(
            l, {"connection refused", "connection aborted", "connection reset", "connectionerror",
                "max retries exceeded", "name or service not known", "getaddrinfo failed", "timed out",
                "temporary failure in name resolution", "could not resolve host", "couldn't resolve host",
                "couldn't connect to server", "failed to connect to", "could not establish connection",
                "timeout was reached", "network is unreachable", "no route to host", "certificate verify failed"}))
        return true;
    for (std::string_view tls : {"sslerror", "ssl routines", "ssl connect error", "ssl certificate problem",
                                 "ssl connection failed", "ssl server verification failed"})
        if (found(l, tls, true, anything)) return true;
    // A Windows socket error, 10000 to 10999.
    return found(l, "winerror 10", true, [](std::string_view rest) { return digits_then_word_end(rest, 3); });
}

struct Rule {
    bool (*found)(const Message&);
    std::string sentence;
};

// Rules 3 to 10, in their order. Rules 3 and 4 compare letters exactly, the
// others ignore their case.
const std::vector<Rule>& fixed_rules() {
    static const std::vector<Rule> rules = {
        {[](const Message& m) { return m.exact.find("FOREIGN KEY constraint failed") != npos; },
         "This record is used somewhere else, so it cannot be changed or deleted."},
        {[](const Message& m) { return m.exact.find("CHECK constraint failed") != npos; },
         "One of the values is not allowed. Please check what you typed."},
        {[](const Message& m) {
             return text::has_any(m.lower, {"database is locked", "database table is locked"});
         },
         "The data is busy for a moment. Please wait a few seconds and try again."},
        {[](const Message& m) {
             return text::has_any(m.lower, {"disk i/o error", "unable to open database file",
                                            "attempt to write a readonly database", "database or disk is full"});
         },
         "The app could not save to its data file. Please check that the drive is connected and has free space."},
        {failed_number, "Please enter a valid number."},
        {failed_network,
         "The app could not reach the internet or the server. Please check your connection and try again."},
        {[](const Message& m) {
             return text::has_any(
                 m.lower, {"permission denied", "permissionerror", "access is denied", "operation not permitted",
                           "read-only file system", "[winerror 5]", "[errno 13]"});
         },
         "Windows did not allow the app to use that file or folder. Please choose another folder or run the app "
         "again."},
        {[](const Message& m) {
             return text::has_any(m.lower, {"no such file or directory", "filenotfounderror", "[winerror 2]",
                                            "[winerror 3]", "[errno 2]"});
         },
         "The app could not find that file or folder. Please check that it still exists."},
    };
    return rules;
}

// "(name+0x1f) [0x55d0c0ffee00]": a stack frame as the log writes it, the
// '(' anywhere in the run of non-blanks before "+0x".
bool has_frame(std::string_view s) {
    auto frame_rest = [](std::string_view r) {
        const size_t offset = run(r, hex_digit);
        if (offset == 0 || r.substr(offset, 5) != ") [0x") return false;
        r = r.substr(offset + 5);
        const size_t address = run(r, hex_digit);
        return address > 0 && r.substr(address, 1) == "]";
    };
    bool open = false;  // a '(' since the last blank
    for (size_t i = 0; i < s.size(); ++i) {
        if (blank(s[i])) {
            open = false;
            continue;
        }
        if (open && s.compare(i, 3, "+0x") == 0 && frame_rest(s.substr(i + 3))) return true;
        if (s[i] == '(') open = true;
    }
    return false;
}

// "name.cpp": a source file of the program, the extension ending a word.
bool names_source_file(std::string_view s) {
    for (size_t p = s.find('.'); p != npos; p = s.find('.', p + 1)) {
        if (p == 0 || !text::word_char(s[p - 1])) continue;
        for (std::string_view ext : {"cpp", "cc", "hpp", "h"})
            if (s.compare(p + 1, ext.size(), ext) == 0 && text::word_ends(s, p + 1 + ext.size())) return true;
    }
    return false;
}

// A rule's sentence names a table or column it found: only its start when long.
std::string named(std::string word) { return text::clip(word); }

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

bool looks_technical(std::string_view s) {
    auto letter_or_underscore = [](std::string_view r) {
        return !r.empty() && ((r[0] >= 'a' && r[0] <= 'z') || (r[0] >= 'A' && r[0] <= 'Z') || r[0] == '_');
    };
    // A stack trace's header, or a frame as the log writes it.
    if (text::has_any(s, {"Traceback (most recent call first)", "Traceback (most recent call last)"}) || has_frame(s) ||
        found(s, "line ", false, [](std::string_view r) {
            const size_t n = run(r, digit);
            return n > 0 && r.substr(n, 5) == ", in ";
        }))
        return true;
    // The standard library's and this program's error classes, qualified or not.
    for (std::string_view space : {"std::", "vl::", "nlohmann::", "httplib::"})
        if (found(s, space, true, letter_or_underscore)) return true;
    if (text::has_word(s, {"out_of_range",
                           "invalid_argument",
                           "logic_error",
                           "runtime_error",
                           "domain_error",
                           "length_error",
                           "range_error",
                           "overflow_error",
                           "underflow_error",
                           "bad_alloc",
                           "bad_cast",
                           "bad_any_cast",
                           "bad_optional_access",
                           "bad_variant_access",
                           "bad_function_call",
                           "bad_weak_ptr",
                           "system_error",
                           "filesystem_error",
                           "regex_error",
                           "future_error",
                           "DbError",
                           "HttpError",
                           "nullptr"}))
        return true;
    // The JSON library's errors, SQLite's codes and functions, error numbers
    // and a server's error status.
    if (s.find("[json.exception.") != npos ||
        found(s, "SQLITE_", true, [](std::string_view r) { return !r.empty() && r[0] >= 'A' && r[0] <= 'Z'; }) ||
        found(
            s, "sqlite3_", true,
            [](std::string_view r) { return !r.empty() && text::word_char(r[0]) && !(r[0] >= 'A' && r[0] <= 'Z'); }) ||
        found(s, "Errno ", false, [](std::string_view r) { return !r.empty() && digit(r[0]); }))
        return true;
    for (std::string_view status : {"HTTP 5", "status 5"})
        if (found(s, status, false, [](std::string_view r) { return digits_then_word_end(r, 2); })) return true;
    // The standard library's wording of programming faults.
    if (text::has_any(s, {"basic_string::", "vector::", "_M_range_check", "__n (which is", "pure virtual method called",
                          "terminate called", "what():", "std::get: wrong index"}) ||
        found(s, "map::at", true, [](std::string_view r) { return text::word_ends(r, 0); }))
        return true;
    return names_source_file(s);
}

std::string friendly(std::string_view message, bool log_it) {
    if (message.empty()) return {};
    if (auto names = names_after(message, "UNIQUE constraint failed: ")) {
        note(log_it, message);
        return "This " + named(table_word(names->first)) + " already exists. Please use a different " +
               named(field_word(names->second)) + ".";
    }
    if (auto names = names_after(message, "NOT NULL constraint failed: ")) {
        note(log_it, message);
        return "Please fill in " + named(field_word(names->second)) + ".";
    }
    const Message m{message, text::ascii_lower(message)};
    for (const auto& rule : fixed_rules())
        if (rule.found(m)) {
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
    // A full disk has its own page (507, "nothing was saved"), and so has a
    // damaged data file (the way back is a restart).
    if (disk_full(error) || damaged_database(req, error)) return std::nullopt;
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
