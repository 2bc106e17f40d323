// What an import keeps, before each commit, of the figures pages read of the
// bills it wrote (their payment states, and the risk figures of the customers
// it billed), so that no page opened during or after a long import has to
// work out and keep thousands of them at once. The documents implement it
// and offer their maker as the KeptKeepers service while the application
// object is built, the export tools chain the customers' figures to it; the
// data routes hand that maker to every run. The import thus knows those
// figures only through this port, as it knows the books through books_port.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vl {
class Db;
}

namespace vl::exchange {

// One run's keeper. keep() is called inside the run's open write
// transaction (in a savepoint of its own) for each company the run has
// written into, before every commit; it never commits. It may remember
// which bills it has already seen, so each call looks only at those written
// since. Throws DbError when its rows cannot be written, anything else when
// the figures cannot be worked out (the run then goes on without them, and
// the pages work them out as before).
class KeptKeeper {
public:
    virtual ~KeptKeeper() = default;
    virtual void keep(Db& db, int64_t company_id) = 0;
    // Called as each slice begins, before it writes (in its transaction),
    // for the companies written into so far. It never writes, and a failure
    // of its own only leaves it knowing less: it throws nothing.
    virtual void slice_begins(Db& db, int64_t company_id) {
        (void)db;
        (void)company_id;
    }
    // Called as well, right after keep(), before each commit: what every
    // later record of a slice would drop again (a customer's figures, with
    // each new bill of the customer) is kept only here. Throws as keep().
    virtual void before_commit(Db& db, int64_t company_id) {
        (void)db;
        (void)company_id;
    }
};

// Makes the keeper of one run. Empty: the program keeps nothing for imports.
using KeptKeeperFactory = std::function<std::unique_ptr<KeptKeeper>()>;

// The service (web::Services) that offers the maker. Provided by the documents.
struct KeptKeepers {
    KeptKeeperFactory make;
};

}  // namespace vl::exchange
