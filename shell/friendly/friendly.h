// A person never sees a technical error: a known technical text becomes one
// clear sentence, any other text that looks technical becomes one calm
// general sentence, and a plain sentence passes unchanged. The technical
// text goes to the log instead.
//
// Every flashed message and every error page's sentence passes friendly()
// (the application's message filter), and a database error that escapes a
// page is caught here and shown as one sentence.
//
// Pure functions over fixed tables; thread-safe.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/web/app.h"

namespace vl::friendly {

inline constexpr const char* GENERIC =
    "Something went wrong. Please try again. If it keeps happening, open Help > Contact support (the details "
    "were saved in the log file).";

// The text to show for `message`. With `log_it`, a replaced text is logged
// as a warning (its first 500 characters).
std::string friendly(std::string_view message, bool log_it = true);

// Whether the text shows a sign of a technical failure (a stack trace, an
// error class, an errno, a server status, a source file, ...).
bool looks_technical(std::string_view text);

// The sentence of a uniqueness failure's table word and a field word.
std::string table_word(std::string_view table);
std::string field_word(std::string_view column);

// The handler of a database error that escapes a view: logged in full,
// shown as one sentence, back on the form's own page after a POST that
// came from a page of this program, else on the error page with 500.
// Nothing for any other failure, nor for a full disk, which has its own
// page (507).
std::optional<web::Response> database_problem(web::Request& req, std::exception_ptr error);

// Makes friendly() the application's message filter and database_problem
// its handler of database errors.
void register_friendly(web::App& app);

}  // namespace vl::friendly
