// The preview and the import of a whole upload.
//
// scan() reads every record of the file and checks it without writing;
// run_import() reads the file again and writes, in one immediate
// transaction within a request, or in slices of BATCH_RECORDS records
// committed one by one in the background (removed again on a cancel or a
// failure). Both drive the record importer through a Router, which sends
// each record to the importer of its own company: a file of several
// companies (Tally) fills a company of the same name that the importing
// person may open with owner rights, or a new one they then own; with no
// company open, the data always goes into companies of its own.
//
// The importer's contract holds here too: the preview's counts and lines
// are exactly what the import does. Callers own the connection; scan never
// writes. Functions run on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/db/db.h"
#include "exchange/importer/importer.h"
#include "exchange/records/records.h"
#include "exchange/run/kept_port.h"

namespace vl::exchange {

// Called every 100 records with the count so far.
using Counted = std::function<void(int64_t records)>;

class Router {
public:
    // `company`: the given company (the open one, the one chosen on the
    // upload form, or a placeholder of id 0 owned by the signed-in person).
    // `books`: the maker of each company's books writer (empty: none).
    // `selection`: the company keys ticked on the preview, none for all.
    // `new_only`: no company is open. `default_name`: the name of a company
    // made for a file that names none.
    Router(Db& db, Row company, BooksFactory books, bool write, std::optional<int64_t> batch_id, std::string status,
           int64_t user_id, std::optional<std::set<std::string>> selection, std::string source_tag, bool new_only,
           std::string default_name);
    ~Router();
    // False when the record was dropped (its company is not ticked).
    bool feed(ImportRecord&& record);
    // The report (summed over the companies for a file of several) and the
    // list of companies ([] for one): each its company record with
    // `existing`, `target_id`, `report` and `new_total`.
    std::pair<ImportReport, nlohmann::json> finish();
    // Company ids written into (positive only), in order.
    const std::vector<int64_t>& touched() const { return touched_; }
    const std::vector<int64_t>& created() const { return created_; }
    // A new transaction begins (a background slice).
    void new_transaction();

private:
    struct Target;
    void start();
    Target* target_for(const std::string& key);
    Db& db_;
    Row company_;
    BooksFactory books_;
    bool write_;
    std::optional<int64_t> batch_;
    std::string status_;
    int64_t user_id_;
    std::optional<std::set<std::string>> selection_;
    std::string source_tag_;
    bool new_only_;
    std::string default_name_;
    std::vector<CompanyRecord> companies_;
    std::vector<std::unique_ptr<Target>> targets_;
    std::unique_ptr<Importer> single_;
    std::vector<int64_t> created_, touched_;
    bool started_ = false, multi_ = false;
};

// The preview of a pending upload for the person `user_id`: the state
// extended with report, notes, notes_count, file_errors, errors_count,
// records, no_products, multi and total_new, and, for a file of one company
// whose name is not the given company's, file_company (the file's company
// name). Throws ImportError and Cancelled.
nlohmann::json scan(Db& db, const Row& company, const BooksFactory& books, int64_t user_id,
                    const nlohmann::json& pending, const Progress& progress, const IsCancelled& cancelled,
                    const Counted& counted, bool new_only);

struct RunResult {
    ImportReport report;
    std::string summary;
    int64_t written = 0;
    std::vector<int64_t> touched;
    std::vector<std::string> company_lines;
};

// A background import failed (or was cancelled) and could not take out the
// slices it had committed either (the disk full for that too): its batch
// stays "unfinished", so that an undo or the next start takes them out.
// `cause` is the failure that stopped the import.
class NotTakenOut : public std::runtime_error {
public:
    explicit NotTakenOut(std::exception_ptr cause)
        : std::runtime_error("the records an import saved could not be taken out again"), cause(std::move(cause)) {}
    std::exception_ptr cause;
};

// The import of a pending upload into `batch_id` (opened by the caller).
// `batch_records` none: one immediate transaction; a number: a commit after
// the first that many records, then after slices twice as long each time, up
// to 16 times that many (sooner, once the slice held the lock for 50 ms, when
// another writer waits for it; the slice after that is short again), each
// commit followed by `give_way`, then the cancel check. On any
// failure the open transaction rolls back; in the background the committed
// slices are then removed again and the batch reads "stopped: nothing
// kept" before the failure goes on, or, when that fails too, NotTakenOut
// goes on instead. `selection` as for the Router. `keepers` (may be empty)
// makes a background run's keeper, called for each company written into
// before every commit (see kept_port.h).
RunResult run_import(Db& db, const Row& company, const BooksFactory& books, const KeptKeeperFactory& keepers,
                     const nlohmann::json& pending,
                     int64_t batch_id, const std::string& status, int64_t user_id, const Progress& progress,
                     const IsCancelled& cancelled, const Counted& counted, std::optional<int> batch_records,
                     const std::optional<std::set<std::string>>& selection, bool new_only,
                     const std::function<void()>& give_way = {});

// Takes out what a stopped background import committed (stop_batch in an
// immediate transaction of its own, holding the write gate); false, logged,
// when that fails too, the batch then left unfinished.
bool take_out_stopped(Db& db, int64_t batch_id);

// The source tag of a pending upload: "tally" for Tally XML, "tally-tables"
// for any other Tally export, "" for lists.
std::string source_tag_of(const nlohmann::json& pending);

// One line per company of a multi-company import.
std::vector<std::string> company_lines(const nlohmann::json& companies);
// Whether a Tally file held data but no stock item at all.
bool no_products(const ImportReport& report, bool tally);
// "Imported: ..., Skipped ... A backup was saved first (...)."
std::string import_message(const ImportReport& report, const std::string& summary, const std::string& backup,
                            bool tally);

// What one batch created and matched: {sections: [{table, heading, endpoint,
// arg, rows: [{id, name}]}], matches: [...], text}.
nlohmann::json import_summary(Db& db, int64_t batch_id, int limit = 2000);
// Only the text of import_summary ("2 new parties, 1 stock item created"),
// counting every row of the batch that still exists (the data screen shows it
// without listing any row).
std::string import_summary_text(Db& db, int64_t batch_id);

// "1.5 KB", "1023 bytes", "2.0 GB".
std::string file_size_text(uint64_t size);

}  // namespace vl::exchange
