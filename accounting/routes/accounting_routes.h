// The accounting module's registration: for now the after-request hook that
// marks the open company's books for rebuilding after every saved change.
#pragma once

#include <string_view>

namespace vl::web {
class App;
class Request;
struct Response;
}  // namespace vl::web

namespace vl::accounting {

void register_accounting_routes(web::App& app);

// Whether a POST to `path` may have changed a document the books post from:
// everything except the accounting screens themselves (the payment form
// included), the preferences, quick ledger creation, import job polling and
// the sign-in and password pages.
bool marks_books_dirty(std::string_view path);

// After a POST answered below 400 with a company open: marks its books dirty
// (a company without a state row is dirty already) and commits.
// A failure is logged and rolled back; the answer goes out unchanged.
void _accounting_dirty(web::Request& req, web::Response& res);

}  // namespace vl::accounting
