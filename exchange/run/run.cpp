#include "exchange/run/run.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/db/busy_wait.h"
#include "core/db/long_write.h"
#include "core/db/page_cache.h"
#include "core/db/planner_stats.h"
#include "core/db/write_gate.h"
#include "core/money/money.h"
#include "exchange/batches/batches.h"
#include "exchange/pending/pending.h"
#include "records/vouchers/voucher.h"

namespace vl::exchange {

namespace {

// How long a background slice keeps the write lock from a writer that waits
// for it: a save, or a page keeping what it worked out.
constexpr auto kSliceHold = std::chrono::milliseconds(50);

// How many times the first slice's count a slice may grow to while nobody
// waits for the lock. Each commit writes again every index and audit page
// its slice touched, and a list's bills land all over the indexes by
// customer and date: a slice of a few hundred rewrote most of those pages
// for every few hundred bills.
constexpr int64_t kSliceGrowth = 16;

// How many records a background slice writes between two keepings of the
// payment states of its new bills: the keeping left for its commit is then
// short, and a writer that waits for the lock is not held up by a whole
// slice's worth of it.
constexpr int64_t kKeepEvery = 250;

// The page cache of a background import's connection, in KiB. A slice of
// bills adds rows all over the indexes of the bills, their lines, the
// audit trail and the payment states: in the connection's usual 2 MB the
// pages it changed no longer fit long before the slice ends, and each one
// pushed out was written into the log there and then, and again at the
// commit once changed again. No more than this: a large file's import has
// to stay within 200 MB of the file's size.
constexpr int64_t kImportCacheKiB = 16384;

// The log's checkpoint mark during a background import, in pages (40 MB
// of 4 KB pages): at the usual 1,000 nearly every commit of a slice passed
// it and copied the same index pages into the file again.
constexpr int kImportCheckpointPages = 10000;

// The tables an import grows, whose planner statistics it keeps up with.
const std::vector<std::string> kGrownTables{
    "customers",       "suppliers",   "products",     "sales_bills", "sales_bill_items", "purchase_entries",
    "purchase_entry_items", "stock_movements", "acc_ledgers", "acc_vouchers", "acc_entries", "import_rows",
    "audit_log"};

std::string cut(std::string_view s, size_t n) { return std::string(text::cut_chars(s, n)); }

Row make_row(const std::vector<std::pair<std::string, Value>>& cells) {
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<Value> vals;
    for (const auto& [k, v] : cells) {
        cols->push_back(k);
        vals.push_back(v);
    }
    return Row(cols, std::move(vals));
}

std::string default_name(const nlohmann::json& pending) {
    std::string name = text_of(pending, "filename");
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    name = std::string(text::trim(cut(name, 120)));
    return name.empty() ? "Tally company" : name;
}

nlohmann::json company_json(const CompanyRecord& c) {
    return {{"key", c.key},         {"name", c.name},         {"formal_name", c.formal_name},
            {"address", c.address}, {"state", c.state},       {"pin", c.pin},
            {"country", c.country}, {"email", c.email},       {"phone", c.phone},
            {"gstin", c.gstin},     {"pan", c.pan},           {"fy_start", c.fy_start},
            {"books_from", c.books_from}, {"mailing_name", c.mailing_name}, {"currency", c.currency}};
}

std::string lower_az(std::string_view s) { return text::ascii_lower(s); }

}  // namespace

// ---------------------------------------------------------------- router

struct Router::Target {
    CompanyRecord record;
    bool existing = false;
    int64_t target_id = 0;
    std::unique_ptr<Importer> importer;  // null: not ticked
};

Router::Router(Db& db, Row company, BooksFactory books, bool write, std::optional<int64_t> batch_id, std::string status,
               int64_t user_id, std::optional<std::set<std::string>> selection, std::string source_tag, bool new_only,
               std::string default_name)
    : db_(db),
      company_(std::move(company)),
      books_(std::move(books)),
      write_(write),
      batch_(batch_id),
      status_(std::move(status)),
      user_id_(user_id),
      selection_(std::move(selection)),
      source_tag_(std::move(source_tag)),
      new_only_(new_only),
      default_name_(std::move(default_name)) {
    if (company_.i("id") > 0) touched_.push_back(company_.i("id"));
}

Router::~Router() = default;

void Router::start() {
    started_ = true;
    if (new_only_ && companies_.empty()) {
        CompanyRecord fresh;
        fresh.name = default_name_;
        companies_.push_back(std::move(fresh));
    }
    if (companies_.size() < 2 && !new_only_) {
        single_ = make_importer(db_, company_, books_, write_ ? batch_ : std::nullopt, status_, user_id_, source_tag_);
        return;
    }
    multi_ = true;
    // Only companies the importing person may open with owner rights are
    // filled: their own, and those where they are an accountant.
    std::vector<Row> mine = db_.query(
        "SELECT * FROM companies WHERE user_id = ? OR id IN "
        "(SELECT company_id FROM company_members WHERE user_id = ? AND role = 'accountant') ORDER BY id",
        {user_id_, user_id_});
    for (size_t i = 0; i < companies_.size(); ++i) {
        auto t = std::make_unique<Target>();
        t->record = companies_[i];
        const auto& rec = t->record;
        if (selection_ && !selection_->count(rec.key)) {
            targets_.push_back(std::move(t));
            continue;
        }
        std::optional<Row> row;
        for (const auto& c : mine)
            if (lower_az(c.s("company_name")) == lower_az(rec.name)) {
                row = c;
                t->existing = true;
                break;
            }
        if (!row && !write_) {
            row = make_row({{"id", -int64_t(i + 1)},
                            {"user_id", user_id_},
                            {"gst_state", rec.state},
                            {"company_name", rec.name},
                            {"owner_name", company_.has("owner_name") ? company_.s("owner_name") : ""}});
        } else if (!row) {
            db_.execute(
                "INSERT INTO companies (user_id, company_name, owner_name, address, phone, email, gst, gst_state, pan, "
                "gst_pin, fy_start, books_from, mailing_name, base_currency) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {user_id_, cut(rec.name, 120), company_.has("owner_name") ? company_.s("owner_name") : "",
                 cut(rec.address, 1000), cut(rec.phone, 60), cut(rec.email, 254), cut(rec.gstin, 15),
                 cut(rec.state, 100), cut(rec.pan, 10), cut(rec.pin, 10), rec.fy_start, rec.books_from,
                 cut(rec.mailing_name, 200), cut(rec.currency, 20)});
            const int64_t id = db_.last_insert_id();
            list_row(db_, *batch_, "companies", id);
            created_.push_back(id);
            row = db_.query_one("SELECT * FROM companies WHERE id = ?", {id});
        }
        t->target_id = row->i("id");
        if (t->target_id > 0 && std::find(touched_.begin(), touched_.end(), t->target_id) == touched_.end())
            touched_.push_back(t->target_id);
        t->importer = make_importer(db_, *row, books_, write_ ? batch_ : std::nullopt, status_, user_id_, source_tag_);
        targets_.push_back(std::move(t));
    }
}

Router::Target* Router::target_for(const std::string& key_in) {
    const std::string& first = companies_.front().key;
    const std::string key = key_in.empty() ? first : key_in;
    for (auto& t : targets_)
        if (t->record.key == key && t->importer) return t.get();
    if (selection_ && !selection_->count(key)) return nullptr;
    for (auto& t : targets_)
        if (t->record.key == first) return t->importer ? t.get() : nullptr;
    return nullptr;
}

bool Router::feed(ImportRecord&& record) {
    if (record.kind == kCompany) {
        if (!started_)
            if (auto* c = std::get_if<CompanyRecord>(&record.record)) companies_.push_back(*c);
        return true;
    }
    if (!started_) start();
    if (single_) {
        single_->feed(record);
        return true;
    }
    std::string key;
    std::visit(
        [&](const auto& r) {
            if constexpr (requires { r.company; }) key = r.company;
        },
        record.record);
    Target* t = target_for(key);
    if (!t) return false;
    t->importer->feed(record);
    return true;
}

void Router::new_transaction() {
    if (single_) single_->new_transaction();
    for (auto& t : targets_)
        if (t->importer) t->importer->new_transaction();
}

std::pair<ImportReport, nlohmann::json> Router::finish() {
    if (!started_) start();
    if (single_) return {single_->finish(), nlohmann::json::array()};
    ImportReport sum;
    nlohmann::json list = nlohmann::json::array();
    const ImportReport* only = nullptr;
    for (auto& t : targets_) {
        if (!t->importer) continue;
        const ImportReport& r = t->importer->finish();
        sum.add_counts(r);
        only = only ? nullptr : &r;
        nlohmann::json c = company_json(t->record);
        c["existing"] = t->existing;
        c["target_id"] = t->target_id;
        c["report"] = report_json(r);
        c["new_total"] = r.total_new();
        list.push_back(std::move(c));
    }
    // A file of one company keeps its lines.
    if (list.size() == 1 && only) return {*only, list};
    return {sum, list};
}

// ---------------------------------------------------------------- scan and run

std::string source_tag_of(const nlohmann::json& pending) {
    if (text_of(pending, "format") != "tally") return "";
    return text_of(pending, "filekind") == "xml" ? "tally" : "tally-tables";
}

bool no_products(const ImportReport& r, bool tally) {
    if (!tally) return false;
    const auto& items = r.of(kItems);
    if (items.created + items.duplicate + items.error) return false;
    int64_t others = 0;
    for (auto k : {kCustomers, kSuppliers, kSales, kPurchases, kLedgers, kVouchers}) {
        const auto& x = r.of(k);
        others += x.created + x.duplicate + x.error;
    }
    return others > 0;
}

nlohmann::json scan(Db& db, const Row& company, const BooksFactory& books, int64_t user_id,
                    const nlohmann::json& pending, const Progress& progress, const IsCancelled& cancelled,
                    const Counted& counted, bool new_only) {
    const bool tally = text_of(pending, "format") == "tally";
    Router router(db, company, books, false, std::nullopt, "unpaid", user_id, std::nullopt, source_tag_of(pending),
                  new_only, default_name(pending));
    nlohmann::json notes = nlohmann::json::array(), file_errors = nlohmann::json::array();
    int64_t notes_count = 0, errors_count = 0, records = 0;
    std::vector<std::string> file_companies;
    pending_records(pending, progress, cancelled, [&](ImportRecord&& rec) {
        if (rec.kind == kCompany)
            if (const auto* c = std::get_if<CompanyRecord>(&rec.record)) file_companies.push_back(c->name);
        if (rec.kind == kSkipped) {
            if (auto* s = std::get_if<std::string>(&rec.record); s && notes.size() < 200) notes.push_back(*s);
            ++notes_count;
            return;
        }
        if (rec.kind == kErrors) {
            if (auto* s = std::get_if<std::string>(&rec.record); s && file_errors.size() < 200)
                file_errors.push_back(*s);
            ++errors_count;
            return;
        }
        const bool report_kind = report_kind_index(rec.kind) >= 0;
        if (rec.kind != kCompany && !report_kind) return;
        router.feed(std::move(rec));
        if (report_kind && ++records % 100 == 0 && counted) counted(records);
    });
    auto [report, companies] = router.finish();
    if (tally && text_of(pending, "filekind") != "xml") {
        notes.insert(notes.begin(), TALLY_XML_ADVICE);
        ++notes_count;
    }
    if (tally && records == 0)
        throw ImportError(
            "No customers, suppliers, stock items, sales or purchase vouchers were found in this Tally file. In Tally, "
            "export the masters (List of Accounts / Stock Items) or the Day Book as XML.");
    nlohmann::json out = pending;
    out["report"] = report_json(report);
    out["notes"] = notes;
    out["notes_count"] = notes_count;
    out["file_errors"] = file_errors;
    out["errors_count"] = errors_count;
    out["records"] = records;
    out["no_products"] = no_products(report, tally) ? NO_PRODUCTS : "";
    out["multi"] = companies;
    out["total_new"] = report.total_new();
    // A file of one company of another name goes into the open company all
    // the same: the preview says so, since it may be the wrong file.
    const auto same = [](std::string_view a, std::string_view b) {
        return text::casefold(text::trim(text::collapse_spaces(a))) ==
               text::casefold(text::trim(text::collapse_spaces(b)));
    };
    if (companies.empty() && file_companies.size() == 1 && company.i("id") > 0 &&
        !same(file_companies.front(), company.s("company_name")))
        out["file_company"] = file_companies.front();
    return out;
}

RunResult run_import(Db& db, const Row& company, const BooksFactory& books, const KeptKeeperFactory& keepers,
                     const nlohmann::json& pending,
                     int64_t batch_id, const std::string& status, int64_t user_id, const Progress& progress,
                     const IsCancelled& cancelled, const Counted& counted, std::optional<int> batch_records,
                     const std::optional<std::set<std::string>>& selection, bool new_only,
                     const std::function<void()>& give_way) {
    const bool background = batch_records.has_value();
    if (background) install_busy_wait(db.handle(), std::chrono::milliseconds(120000));
    Router router(db, company, books, true, batch_id, status, user_id, selection, source_tag_of(pending), new_only,
                  default_name(pending));
    // A background slice holds the write gate like a saving request does,
    // so a restore never swaps the file under it (core/db/write_gate.h).
    std::optional<SharedWriteHold> hold;
    const uint64_t generation = database_generation();
    std::optional<LongWriteRunning> long_write;
    std::optional<LargerPageCache> cache;
    std::optional<JournalsInMemory> journals;
    std::optional<LongCheckpointMark> checkpoints;
    if (background) {
        long_write.emplace();
        cache.emplace(db, kImportCacheKiB);
        journals.emplace(db);
        checkpoints.emplace(db, kImportCheckpointPages);
    }
    // The log copied back into the file once at the end, under the write
    // gate like any other write into it.
    auto copy_back = [&] {
        if (!checkpoints) return;
        SharedWriteHold gate;
        if (database_generation() != generation) checkpoints->forgo();
        checkpoints.reset();
    };
    std::unique_ptr<Transaction> tx;
    std::chrono::steady_clock::time_point began;
    int64_t in_slice = 0;
    // The first slice is the count asked for, so a cancel or a person's
    // request finds the first records committed soon; each slice after one
    // that nobody waited for is twice as long, up to kSliceGrowth times.
    int64_t slice_records = batch_records.value_or(0);
    bool waited = false;
    int64_t next_stats = kStatsMinRows;
    auto begin = [&] {
        if (background) hold.emplace();
        tx = std::make_unique<Transaction>(db, Transaction::Immediate);
        began = std::chrono::steady_clock::now();
        in_slice = 0;
    };
    // A slice ends after its count of records, or sooner once it has held
    // the lock for kSliceHold while another writer waits for it.
    auto slice_done = [&] {
        if (++in_slice >= slice_records) return true;
        waited = std::chrono::steady_clock::now() - began >= kSliceHold && writer_waiting();
        return waited;
    };
    auto next_slice = [&] {
        slice_records = waited ? *batch_records : std::min(slice_records * 2, *batch_records * kSliceGrowth);
        waited = false;
    };
    // The payment states of the bills a background slice wrote are kept with
    // them, so pages opened meanwhile or afterwards find them kept and write
    // nothing. A file small enough for one transaction leaves its few to the
    // pages, as any other save does.
    const std::unique_ptr<KeptKeeper> keeper = background && keepers ? keepers() : nullptr;
    int64_t unkept = 0;
    auto keep = [&](bool committing) {
        if (!keeper) return;
        unkept = 0;
        for (const int64_t company_id : router.touched()) {
            try {
                Transaction kept(db);
                keeper->keep(db, company_id);
                if (committing) keeper->before_commit(db, company_id);
                kept.commit();
            } catch (const DbError&) {
                throw;  // the file refused a write (a full disk): the import stops as for its own rows
            } catch (const std::exception&) {
                // Rolled back to before it: the pages work those states out.
                log::exception("exchange", "The payment states of imported bills were not kept");
            }
        }
    };
    // Each slice begins with the keeper looking at what it finds kept.
    auto slice_begins = [&] {
        if (keeper)
            for (const int64_t company_id : router.touched()) keeper->slice_begins(db, company_id);
    };
    auto end = [&](bool commit) {
        if (tx && commit) {
            keep(true);
            tx->commit();
        }
        tx.reset();
        hold.reset();
    };
    RunResult out;
    try {
        begin();
        slice_begins();
        pending_records(pending, progress, cancelled, [&](ImportRecord&& rec) {
            if (rec.kind == kCompany) {
                router.feed(std::move(rec));
                return;
            }
            if (report_kind_index(rec.kind) < 0) return;
            if (!router.feed(std::move(rec))) return;
            ++out.written;
            if (keeper && ++unkept >= kKeepEvery) keep(false);
            if (out.written % 100 == 0 && counted) counted(out.written);
            if (background && slice_done()) {
                end(true);
                if (give_way) give_way();
                if (cancelled && cancelled()) throw Cancelled();
                if (database_generation() != generation)
                    throw ImportError("The database was restored while the import ran, so the import stopped.");
                next_slice();
                begin();
                slice_begins();
                router.new_transaction();
                // Pages opened meanwhile are planned from the statistics: taken
                // on the tables before the import, they would have the list of
                // a few customers' bills walk every bill of the company.
                if (out.written >= next_stats) {
                    optimize(db, kGrownTables);
                    next_stats *= 10;
                }
            }
        });
        auto [report, companies] = router.finish();
        std::string line = report.summary_line();
        if (!companies.empty()) {
            std::string head = std::to_string(companies.size()) +
                               (companies.size() == 1 ? " company (" : " companies (") +
                               std::to_string(router.created().size()) + " new)";
            line = line.empty() ? head : head + ", " + line;
        }
        std::optional<int64_t> moved;
        if (company.i("id") == 0 && !router.created().empty()) moved = router.created().front();
        finish_batch(db, batch_id, line.empty() ? "nothing new" : line, moved);
        end(true);
        copy_back();
        out.report = std::move(report);
        out.summary = line;
        out.touched = router.touched();
        out.company_lines = company_lines(companies);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        end(false);
        const bool taken_out = !background || take_out_stopped(db, batch_id);
        try {
            copy_back();
        } catch (...) {
            log::exception("exchange", "The log of a stopped import was not copied back");
        }
        if (!taken_out) throw NotTakenOut(failure);
        throw;
    }
    return out;
}

bool take_out_stopped(Db& db, int64_t batch_id) {
    try {
        SharedWriteHold h;
        Transaction t(db, Transaction::Immediate);
        stop_batch(db, batch_id);
        t.commit();
        return true;
    } catch (...) {
        // What stopped the import (a full disk) may stop its removal too:
        // the batch stays unfinished and is taken out later.
        log::exception("exchange", "The records of a stopped import could not be taken out");
        return false;
    }
}

// ---------------------------------------------------------------- texts

std::vector<std::string> company_lines(const nlohmann::json& companies) {
    std::vector<std::string> out;
    if (!companies.is_array()) return out;
    for (const auto& c : companies) {
        ImportReport r = report_from_json(c.value("report", nlohmann::json::array()));
        std::string line = r.summary_line();
        out.push_back(c.value("name", std::string()) + " (" +
                      (c.value("existing", false) ? "added to your existing company" : "new company") + "): " +
                      (line.empty() ? "nothing new" : line) + ". Skipped " + std::to_string(r.total_duplicates()) +
                      " duplicate(s), " + std::to_string(r.total_errors()) + " with errors.");
    }
    return out;
}

std::string import_message(const ImportReport& report, const std::string& summary, const std::string& backup,
                            bool tally) {
    std::string msg = "Imported: " + (summary.empty() ? std::string("nothing new") : summary) + ". Skipped " +
                      std::to_string(report.total_duplicates()) + " duplicate(s) and " +
                      std::to_string(report.total_errors()) + " row(s) with errors. A backup was saved first (" +
                      fs::path(backup).filename().string() + ").";
    if (no_products(report, tally)) msg += std::string(" ") + NO_PRODUCTS;
    return msg;
}

namespace {

struct Created {
    const char* table;
    const char* heading;
    const char* endpoint;  // empty: no page
    const char* arg;
    const char* name_sql;
};
constexpr Created kCreated[] = {
    {"customers", "Customers", "customer_form", "cid", "name"},
    {"suppliers", "Suppliers", "supplier_form", "sid", "name"},
    {"acc_ledgers", "Ledgers", "acc_ledger_edit", "lid", "name"},
    {"products", "Stock items", "product_form", "pid", "name"},
    {"sales_bills", "Sales bills", "", "", "bill_no"},
    {"purchase_entries", "Purchase bills", "", "", "purchase_no"},
    {"invoices", "Export / domestic invoices", "", "", "invoice_no"},
    {"delivery_challans", "Delivery challans", "", "", "challan_no"},
    {"acc_vouchers", "Vouchers", "", "", "number"},
};

}  // namespace

std::string import_summary_text(Db& db, int64_t batch_id) {
    ensure_batch_tables(db);
    std::map<std::string, int64_t> counts;
    for (const char* table : {"customers", "suppliers", "acc_ledgers", "products"})
        counts[table] = db.scalar(std::string("SELECT COUNT(*) FROM import_rows r JOIN ") + table +
                                      " t ON t.id = r.row_id WHERE r.batch_id = ? AND r.table_name = ?",
                                  {batch_id, std::string(table)})
                            .as_int();
    const int64_t matched = db.scalar("SELECT COUNT(*) FROM import_matches WHERE batch_id = ?", {batch_id}).as_int();
    const int64_t near =
        db.scalar("SELECT COUNT(*) FROM import_matches WHERE batch_id = ? AND how = 'near'", {batch_id}).as_int();
    std::vector<std::string> parts;
    const int64_t parties = counts["customers"] + counts["suppliers"];
    if (parties) parts.push_back(std::to_string(parties) + " new part" + (parties == 1 ? "y" : "ies"));
    if (int64_t n = counts["acc_ledgers"]) parts.push_back(std::to_string(n) + " new ledger" + (n == 1 ? "" : "s"));
    if (int64_t n = counts["products"])
        parts.push_back(std::to_string(n) + " stock item" + (n == 1 ? "" : "s") + " created");
    if (matched) {
        std::string m = std::to_string(matched) + " matched to existing";
        if (near) m += " (" + std::to_string(near) + " to check)";
        parts.push_back(m);
    }
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : ", ") + p;
    if (text.empty()) text = "nothing new was created";
    return text;
}

nlohmann::json import_summary(Db& db, int64_t batch_id, int limit) {
    ensure_batch_tables(db);
    nlohmann::json sections = nlohmann::json::array();
    for (const auto& c : kCreated) {
        std::vector<int64_t> ids;
        for (const auto& r : db.query(
                 "SELECT row_id FROM import_rows WHERE batch_id = ? AND table_name = ? ORDER BY rowid LIMIT ?",
                 {batch_id, c.table, limit}))
            ids.push_back(r.i("row_id"));
        if (ids.empty()) continue;
        nlohmann::json rows = nlohmann::json::array();
        for (size_t i = 0; i < ids.size(); i += 500) {
            size_t n = std::min<size_t>(500, ids.size() - i);
            std::string in;
            Params p;
            for (size_t k = 0; k < n; ++k) {
                in += k ? ",?" : "?";
                p.emplace_back(ids[i + k]);
            }
            // A voucher is named by its type as people read it and its
            // number ("Credit note CN-1"); the type comes on its own too, so
            // that a page can show it in the reader's language.
            const bool voucher = std::string_view(c.table) == "acc_vouchers";
            for (const auto& r : db.query(std::string("SELECT id, ") + c.name_sql + " AS name" +
                                              (voucher ? ", vtype" : "") + " FROM " + c.table + " WHERE id IN (" +
                                              in + ")",
                                          p)) {
                if (!voucher) {
                    rows.push_back({{"id", r.i("id")}, {"name", r.s("name")}});
                    continue;
                }
                const std::string type = records::voucher_type_name(r.s("vtype"));
                rows.push_back({{"id", r.i("id")},
                                {"name", r.s("name").empty() ? type : type + " " + r.s("name")},
                                {"type", type},
                                {"number", r.s("name")}});
            }
        }
        if (rows.empty()) continue;
        sections.push_back(
            {{"table", c.table}, {"heading", c.heading}, {"endpoint", c.endpoint}, {"arg", c.arg}, {"rows", rows}});
    }
    nlohmann::json matches = nlohmann::json::array();
    for (const auto& r : db.query("SELECT * FROM import_matches WHERE batch_id = ? ORDER BY kind, incoming", {batch_id})) {
        matches.push_back({{"kind", r.s("kind")},
                           {"incoming", r.s("incoming")},
                           {"existing_id", r["existing_id"].is_null() ? nlohmann::json(nullptr)
                                                                      : nlohmann::json(r.i("existing_id"))},
                           {"existing_name", r.s("existing_name")},
                           {"how", r.s("how")}});
    }
    // The text counts every row still there, not only the ones listed.
    const std::string text = import_summary_text(db, batch_id);
    return {{"sections", sections}, {"matches", matches}, {"text", text}};
}

std::string file_size_text(uint64_t size) {
    const double s = double(size);
    if (size >= 1073741824ull) return money(s / 1073741824.0, 1) + " GB";
    if (size >= 1048576ull) return money(s / 1048576.0, 1) + " MB";
    if (size >= 1024ull) return money(s / 1024.0, 1) + " KB";
    return std::to_string(size) + " bytes";
}

}  // namespace vl::exchange
