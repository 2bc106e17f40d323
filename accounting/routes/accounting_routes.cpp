#include "accounting/routes/accounting_routes.h"

#include <array>

#include "accounting/chart/chart.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "core/web/app.h"

namespace vl::accounting {

void register_accounting_routes(web::App& app) {
    // method, pattern, endpoint, handler: the accounting screens come here.
    app.after_request("_accounting_dirty", _accounting_dirty);
}

bool marks_books_dirty(std::string_view path) {
    static constexpr std::array<std::string_view, 9> kQuiet = {
        "/accounting/", "/preferences", "/quick/ledger", "/data/import/job/", "/login",
        "/logout",      "/register",    "/password",     "/settings/password"};
    for (auto prefix : kQuiet)
        if (path.substr(0, prefix.size()) == prefix) return false;
    return true;
}

void _accounting_dirty(web::Request& req, web::Response& res) {
    if (req.method() != "POST" || res.status >= 400 || !marks_books_dirty(req.path())) return;
    auto cid = req.session().get_int("company_id");
    if (!cid) return;
    try {
        Db& db = req.db();
        // The company may have been deleted by this very request.
        if (!db.query_one("SELECT 1 FROM companies WHERE id = ?", {*cid})) return;
        Transaction tx(db, Transaction::Immediate);
        mark_dirty(db, *cid);
        tx.commit();
    } catch (const std::exception&) {
        log::exception("books", "Could not mark the books for rebuilding");
    }
}

}  // namespace vl::accounting
