// What an import keeps, before each commit, of the figures pages read of the
// bills it wrote (their payment states), so that no page opened during or
// after a long import has to work out and keep thousands of them at once.
// The documents implement it and offer their maker as the KeptKeepers
// service while the application object is built; the data routes hand that
// maker to every run. The import thus knows those figures only through this
// port, as it knows the books through books_port.h.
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
};

// Makes the keeper of one run. Empty: the program keeps nothing for imports.
using KeptKeeperFactory = std::function<std::unique_ptr<KeptKeeper>()>;

// The service (web::Services) that offers the maker. Provided by the documents.
struct KeptKeepers {
    KeptKeeperFactory make;
};

}  // namespace vl::exchange
