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
        // A company without a state row counts as dirty already, and dirty
        // books need no second mark: most saves write nothing here, and a
        // refused restore or a deleted company leaves the file as it was.
        auto state = db.query_one("SELECT dirty FROM acc_state WHERE company_id = ?", {*cid});
        if (!state || state->i("dirty") != 0) return;
        Transaction tx(db, Transaction::Immediate);
        db.execute("UPDATE acc_state SET dirty = 1 WHERE company_id = ?", {*cid});
        tx.commit();
    } catch (const std::exception&) {
        log::exception("books", "Could not mark the books for rebuilding");
    }
}

}  // namespace vl::accounting
