// The record importer: the heart of the import engine.
//
// It takes import records (exchange/records) one at a time and decides for
// each whether it is new, a duplicate of what the company holds (or of an
// earlier record of the same file) or an error; given a batch, it also
// writes the new ones into the company's tables and lists every written top
// row in the batch (exchange/batches). The same code runs twice for every
// file, first without a batch for the preview and then with one for the
// import, so the preview's counts and lines are exactly what the import does.
//
// Who calls it: the preview and import run (exchange/run) through its router,
// one importer per target company; the invoice and challan workbook imports
// directly, for their customers, items and sales bills (source tag
// "excel-invoice"). Ledgers, masters and vouchers go to the books writer the
// run is given (exchange/importer/books_port.h: the books' ImportBooks in the
// program); without one each such record is an error line that says so.
//
// Duplicates:
//   customers, suppliers  same GSTIN; else the same party-matching key of the
//                         name; else, without a GSTIN, a near spelling (linked
//                         and flagged CHECK)
//   items                 the same name, case and outer blanks ignored
//   sales                 the same bill number, case ignored
//   purchases             the same supplier bill number, whoever the supplier
//   ledgers, masters, vouchers  as ImportBooks decides
// each against the company's rows and what the same file brought before.
//
// Source tags: "" for Excel and CSV lists; "tally" for a Tally XML file
// (its bills are stored as "tally-books" and not posted again, since the
// file's own vouchers carry them into the books); "tally-tables" for Tally
// report tables, which carry no vouchers, so their bills are stored as
// "tally-tables" and posted like any bill; "excel-invoice" for workbook
// imports. Both Tally tags write stock movements for lines linked to items.
//
// The importer reads the company's parties, products and bill numbers once
// when it is made; every check afterwards works in memory, so only the
// writes reach the database per record. It never commits: its caller owns
// the transaction. A database failure while writing is not caught. One
// importer belongs to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/db/db.h"
#include "exchange/importer/books_port.h"
#include "exchange/records/records.h"

namespace vl::exchange {

// One kept line of the preview.
struct ReportLine {
    std::string label;
    std::string status;  // "new", "duplicate" or "error"
    std::vector<std::string> messages;
};

// The outcome of one report kind.
struct KindReport {
    std::vector<ReportLine> rows;  // at most REPORT_ROWS, errors up to twice as many
    int64_t created = 0, duplicate = 0, error = 0;  // every record counted, kept or not
    int64_t hidden = 0;    // lines not kept
    int64_t warnings = 0;  // kept "new" lines with a message (set by finish)
};

// `import_report`: one KindReport per REPORT_KINDS entry, in that order.
struct ImportReport {
    std::array<KindReport, REPORT_KIND_COUNT> kinds;
    KindReport& of(std::string_view kind);
    const KindReport& of(std::string_view kind) const;
    int64_t total_new() const;
    int64_t total_duplicates() const;
    int64_t total_errors() const;
    // Counts of another report added (lines are not).
    void add_counts(const ImportReport& other);
    // "12 customers, 1 item, 40 sales bills": kinds with new records, in order.
    std::string summary_line() const;
};
nlohmann::json report_json(const ImportReport& r);
ImportReport report_from_json(const nlohmann::json& j);

class Importer {
public:
    // `company`: the target company's row (for a preview possibly a
    // placeholder with an id of 0 or below, which holds no rows) with at
    // least `id` and `gst_state`. `books`: the maker of the run's books
    // writer (empty: none). `batch_id`: the batch to write into, or
    // none for a preview. `sales_status`: the status of written sales bills
    // ("unpaid"). `user_id`: stored as created_by of sales bills.
    Importer(Db& db, const Row& company, BooksFactory books, std::optional<int64_t> batch_id, std::string sales_status,
             int64_t user_id, std::string source_tag);
    ~Importer();
    Importer(const Importer&) = delete;
    Importer& operator=(const Importer&) = delete;

    // Checks one record and, when writing, writes it. Kinds other than the
    // eight report kinds are passed over. The outcome goes into the report.
    void feed(const ImportRecord& record);
    // A background run committed a slice and begins the next transaction:
    // numbers cached from the last one may have been taken meanwhile.
    void new_transaction();
    // Sets every kind's warnings and gives the report.
    const ImportReport& finish();
    const ImportReport& report() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

// `make_importer`: the importer for one company and one run.
std::unique_ptr<Importer> make_importer(Db& db, const Row& company, BooksFactory books, std::optional<int64_t> batch_id,
                                        std::string sales_status, int64_t user_id, std::string source_tag);

}  // namespace vl::exchange
