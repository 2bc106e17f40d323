/*
 * Writes and reads the books' vouchers in acc_vouchers, acc_entries and acc_bill_allocs. Typed
 * vouchers go through the free functions, one at a time: the head first, then its parts under the
 * head's id. The rebuild goes through PostingWriter, which hands out voucher ids itself so that
 * heads, lines and allocations can wait in memory and go out many to an INSERT. Changes to
 * vouchers already posted run at once through statements prepared once. The writers ask for the
 * caller's transaction and never commit it, so a failure part way is the caller's to roll back.
 */
#include "records/vouchers/voucher_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>

#include "records/base/cursor.h"
#include "records/base/kept_rows.h"
#include "records/base/stored.h"

namespace vl::voucher_store {

namespace {

// The id is left out, so the table assigns it and insert() reads it back. PostingWriter has a head
// statement of its own because it supplies the id.
constexpr const char* kInsertHead =
    "INSERT INTO acc_vouchers (company_id, vtype, number, vdate, narration, source_type, source_id, fingerprint, "
    "currency, fx_rate, fx_manual, fx_missing, mode, reference, created_by, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertLine =
    "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line, bill_ref, cost_centre, vdate) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertAlloc =
    "INSERT INTO acc_bill_allocs (voucher_id, line, ledger_id, bill_ref, bill_type, amount, side) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// The rupee value a line is stored as.
double rupees(int64_t paise) { return double(paise) / 100; }

// The position in v.lines is stored as `line`, and an allocation finds its line by that number, so
// reordering the lines without renumbering the allocations would attach them to the wrong ones.
// The voucher's date is copied into every line, which is why a change of date has to rewrite the
// lines too.
void insert_parts(Db& db, int64_t id, const Voucher& v) {
    for (size_t i = 0; i < v.lines.size(); ++i) {
        const VoucherLine& l = v.lines[i];
        db.execute(kInsertLine, {id, l.ledger_id, rupees(l.paise), int64_t(i), l.bill_ref, l.cost_centre, v.vdate});
    }
    for (const BillAlloc& a : v.allocs)
        db.execute(kInsertAlloc, {id, a.line, a.ledger_id, a.bill_ref, a.bill_type, a.amount.to_double(), a.side});
}

const stored::KeptDocument kVoucher{"acc_vouchers",
                                    {{"acc_bill_allocs", "voucher_id", ""}, {"acc_entries", "voucher_id", ""}}};

// One statement prepared once for a whole rebuild; preparing each of tens of
// thousands would cost more than the writing.
class Stmt {
public:
    // When the prepare fails the destructor will not run, but SQLite leaves the handle null in
    // that case, so nothing is left to finalize.
    Stmt(Db& db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &st_, nullptr) != SQLITE_OK)
            throw DbError(sqlite3_errcode(db.handle()), sqlite3_errmsg(db.handle()));
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // SQLite numbers parameters from 1, so n_ is raised before each bind. The calls of a chain
    // must follow the order of the question marks in the SQL; nothing here checks that order.
    Stmt& operator()(int64_t v) { return check(sqlite3_bind_int64(st_, ++n_, v)); }
    Stmt& operator()(double v) { return check(sqlite3_bind_double(st_, ++n_, v)); }
    // Not copied: every call chain ends in run() within the same call, so
    // the text outlives the step that reads it.
    Stmt& operator()(std::string_view v) {
        return check(sqlite3_bind_text(st_, ++n_, v.data(), int(v.size()), SQLITE_STATIC));
    }
    void run() {
        stored::need_transaction(db_, "voucher_store::PostingWriter");
        // The step's code is kept and the statement reset before any throw, so the next chain
        // starts again at parameter 1 with no text pointer left from this row.
        const int rc = sqlite3_step(st_);
        n_ = 0;
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errmsg(db_.handle()));
    }

private:
    Stmt& check(int rc) {
        if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errmsg(db_.handle()));
        return *this;
    }
    Db& db_;
    sqlite3_stmt* st_ = nullptr;
    int n_ = 0;
};

// Rows of one table written many to a statement. Each statement pays for
// more than its row: the table's AUTOINCREMENT counter is looked up and
// written back, cursors on the table, its indexes and the tables its foreign
// keys name are opened and closed. So rows wait here and go out kRows to an
// INSERT, in the order they were given (the ids they get are those one
// INSERT each would give). Texts given as views are not copied and must
// outlive the write of their row; a text given by value is kept here until
// then.
class Rows {
public:
    static constexpr size_t kRows = PostingWriter::kRows;
    // The cells of a row are counted from the question marks, not from the column names. The
    // allocations' "(?, ?, ?, ?, 'Agst Ref', ?, ?)" fills seven columns but takes six cells, since
    // the literal needs none.
    Rows(Db& db, std::string head, std::string one) : db_(db), head_(std::move(head)), one_(std::move(one)) {
        columns_ = size_t(std::count(one_.begin(), one_.end(), '?'));
        cells_.reserve(columns_ * kRows * 2);
    }
    ~Rows() {
        sqlite3_finalize(full_);
        sqlite3_finalize(part_);
    }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    Rows& operator()(int64_t v) {
        cells_.push_back({Cell::Int, v, 0, nullptr, 0});
        return *this;
    }
    Rows& operator()(double v) {
        cells_.push_back({Cell::Real, 0, v, nullptr, 0});
        return *this;
    }
    Rows& operator()(std::string_view v) {
        cells_.push_back({Cell::Text, 0, 0, v.data(), int(v.size())});
        return *this;
    }
    // Chosen only for a text moved in. The cell points at the copy in kept_, so that copy must
    // stay until the row is written.
    Rows& operator()(std::string&& v) {
        const std::string& kept = kept_.emplace_back(std::move(v));
        return (*this)(std::string_view(kept));
    }
    // Counts whole rows, rounding down: 28 cells of a 14-column table are 2 rows. Call it, and
    // write(), only between rows, never in the middle of one.
    size_t waiting() const { return cells_.size() / columns_; }
    // Writes the waiting rows kRows at a time; with `all` the rest too,
    // else the rest waits for the next write.
    void write(bool all) {
        size_t rows = waiting(), done = 0;
        // With nothing waiting, no transaction is asked for.
        if (rows == 0) return;
        stored::need_transaction(db_, "voucher_store::PostingWriter");
        // With 2 * kRows + 3 rows waiting, this runs the full statement twice, from row 0 and from
        // row kRows. The last 3 go out below with `all`, or stay for the next write without it.
        for (; rows - done >= kRows; done += kRows) {
            if (!full_) full_ = prepare(kRows);
            run(full_, done);
        }
        if (all && done < rows) {
            sqlite3_finalize(part_);
            // Cleared before the new prepare, which may throw: the destructor would otherwise
            // finalize the old statement a second time. The short statement is made anew each time
            // because the number of rows left over varies.
            part_ = nullptr;
            part_ = prepare(rows - done);
            run(part_, done);
            done = rows;
        }
        // Only rows already written are dropped, and those left move to the front, so the next
        // write starts at row 0 again.
        cells_.erase(cells_.begin(), cells_.begin() + std::ptrdiff_t(done * columns_));
        // Rows still waiting may point into kept_, so its texts are released only once no cell is
        // left.
        if (cells_.empty()) kept_.clear();
    }

private:
    // One value to bind; `type` tells which of the fields counts. A text is only pointed at, not
    // owned.
    struct Cell {
        enum Type { Int, Real, Text } type;
        int64_t i;
        double d;
        const char* text;
        int size;
    };
    // Repeats the row's placeholders with commas between: 3 rows give the head followed by "(...),
    // (...), (...)". The caller owns the statement returned.
    sqlite3_stmt* prepare(size_t rows) const {
        std::string sql = head_;
        for (size_t r = 0; r < rows; ++r) (sql += r ? ", " : "") += one_;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_.handle(), sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK)
            throw DbError(sqlite3_errcode(db_.handle()), sqlite3_errmsg(db_.handle()));
        return st;
    }
    // The statement's rows from the row `from` of those waiting.
    void run(sqlite3_stmt* st, size_t from) {
        const int params = sqlite3_bind_parameter_count(st);
        // A statement for n rows has n * columns_ parameters, so its own count says how many cells
        // to take. For `from` 2 and 14 columns the first is cell 28.
        const Cell* c = cells_.data() + from * columns_;
        for (int n = 1; n <= params; ++n, ++c) {
            const int rc = c->type == Cell::Int    ? sqlite3_bind_int64(st, n, c->i)
                           : c->type == Cell::Real ? sqlite3_bind_double(st, n, c->d)
                                                   : sqlite3_bind_text(st, n, c->text, c->size, SQLITE_STATIC);
            if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errmsg(db_.handle()));
        }
        const int rc = sqlite3_step(st);
        // The bindings are not cleared, so the statement keeps pointers to texts that may be gone.
        // That does no harm because every parameter is bound again before the next step.
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errmsg(db_.handle()));
    }
    Db& db_;
    std::string head_, one_;
    size_t columns_ = 0;
    std::vector<Cell> cells_;
    std::deque<std::string> kept_;  // a deque: its texts never move while it grows
    sqlite3_stmt* full_ = nullptr;
    sqlite3_stmt* part_ = nullptr;
};

// With the company's id, a delete binds at most 501 parameters; SQLite limits how many one
// statement may have.
constexpr size_t kDeleteChunk = 500;

}  // namespace

// ---------------------------------------------------------------- typed vouchers

int64_t insert(Db& db, const Voucher& v) {
    // v.id is ignored; the id returned is the one the table gave.
    stored::need_transaction(db, "voucher_store::insert");
    db.execute(kInsertHead, {v.company_id, v.vtype, v.number, v.vdate, v.narration, v.source_type, v.source_id,
                             v.fingerprint, v.currency, v.fx_rate, int64_t(v.fx_manual), int64_t(v.fx_missing), v.mode,
                             v.reference, v.created_by, v.updated_at});
    // Read before the parts are written, since each of their inserts would replace the
    // connection's last id.
    const int64_t id = db.last_insert_id();
    insert_parts(db, id, v);
    return id;
}

bool rewrite(Db& db, const Voucher& v) {
    stored::need_transaction(db, "voucher_store::rewrite");
    // Source, currency, rate and created_by keep their stored values, whatever `v` holds. No row
    // matched means the company has no such voucher.
    if (db.execute("UPDATE acc_vouchers SET vtype = ?, number = ?, vdate = ?, narration = ?, mode = ?, "
                   "reference = ?, updated_at = ? WHERE id = ? AND company_id = ?",
                   {v.vtype, v.number, v.vdate, v.narration, v.mode, v.reference, v.updated_at, v.id, v.company_id}) ==
        0)
        return false;
    // These deletes name only the voucher, so they must come after the update has shown that it
    // belongs to the company. The parts are then inserted as new rows, and the lines' ids change
    // with every rewrite.
    db.execute("DELETE FROM acc_entries WHERE voucher_id = ?", {v.id});
    db.execute("DELETE FROM acc_bill_allocs WHERE voucher_id = ?", {v.id});
    insert_parts(db, v.id, v);
    return true;
}

bool remove(Db& db, int64_t company_id, int64_t voucher_id) {
    stored::need_transaction(db, "voucher_store::remove");
    return db.execute("DELETE FROM acc_vouchers WHERE id = ? AND company_id = ?", {voucher_id, company_id}) > 0;
}

void set_rate(Db& db, int64_t company_id, int64_t voucher_id, double rate, std::string_view updated_at) {
    stored::need_transaction(db, "voucher_store::set_rate");
    // A rate given here counts as manual and no longer missing, so the marks change in the same
    // statement. Nothing is returned: a voucher not found is not reported.
    db.execute(
        "UPDATE acc_vouchers SET fx_rate = ?, fx_manual = 1, fx_missing = 0, fingerprint = '', updated_at = ? "
        "WHERE id = ? AND company_id = ?",
        {rate, updated_at, voucher_id, company_id});
}

int64_t remove_imported(Db& db, const std::vector<int64_t>& ids) {
    stored::need_transaction(db, "voucher_store::remove_imported");
    return stored::remove_documents(db, kVoucher, ids);
}

// ---------------------------------------------------------------- reads

bool has(Db& db, int64_t company_id, int64_t voucher_id) {
    return db.query_one("SELECT 1 FROM acc_vouchers WHERE id = ? AND company_id = ?", {voucher_id, company_id})
        .has_value();
}

bool has_typed(Db& db, int64_t company_id) {
    return db.query_one("SELECT 1 FROM acc_vouchers WHERE company_id = ? AND source_type = '' LIMIT 1", {company_id})
        .has_value();
}

// Leaves lines, allocs and created_by unset. Don't pass the result straight to rewrite(), which
// would replace the stored lines with none.
std::optional<Voucher> find_head(Db& db, int64_t company_id, int64_t voucher_id) {
    auto r = db.query_one(
        "SELECT id, company_id, vtype, number, vdate, narration, source_type, source_id, fingerprint, currency, "
        "fx_rate, fx_manual, fx_missing, COALESCE(mode, '') AS mode, COALESCE(reference, '') AS reference, "
        "updated_at FROM acc_vouchers WHERE id = ? AND company_id = ?",
        {voucher_id, company_id});
    // mode and reference are read through COALESCE because the rebuild's insert does not set them.
    if (!r) return std::nullopt;
    Voucher v;
    v.id = r->i("id");
    v.company_id = r->i("company_id");
    v.vtype = r->s("vtype");
    v.number = r->s("number");
    v.vdate = r->s("vdate");
    v.narration = r->s("narration");
    v.source_type = r->s("source_type");
    v.source_id = r->i("source_id");
    v.fingerprint = r->s("fingerprint");
    v.currency = r->s("currency");
    v.fx_rate = r->d("fx_rate");
    v.fx_manual = r->i("fx_manual") != 0;
    v.fx_missing = r->i("fx_missing") != 0;
    v.mode = r->s("mode");
    v.reference = r->s("reference");
    v.updated_at = r->s("updated_at");
    return v;
}

std::vector<std::string> typed_numbers(Db& db, int64_t company_id, std::string_view vtype, std::string_view first,
                                       std::string_view last) {
    std::vector<std::string> out;
    // Both ends count. Only the first ten characters of the date are compared, so "2024-03-31
    // 10:00" still falls within a range ending on "2024-03-31"; compared whole, it would sort
    // after it. The numbers come in no set order, and repeated ones are kept.
    for (const Row& r : db.query("SELECT number FROM acc_vouchers WHERE company_id = ? AND source_type = '' "
                                 "AND vtype = ? AND substr(vdate, 1, 10) BETWEEN ? AND ?",
                                 {company_id, vtype, first, last}))
        out.push_back(r.s("number"));
    return out;
}

void each_typed_fingerprint(Db& db, int64_t company_id, const std::function<void(std::string_view)>& each) {
    for (stored::Cursor r(
             db, "SELECT fingerprint FROM acc_vouchers WHERE company_id = ? AND source_type = '' AND fingerprint <> ''",
             {company_id});
         r.next();)
        each(r.text(0));
}

void each_posted(Db& db, int64_t company_id, const std::function<void(const Posted&)>& each) {
    // One object serves every row and is overwritten by the next, so the callback must copy
    // whatever it wants to keep.
    Posted p;
    for (stored::Cursor r(db,
                          "SELECT id, source_type, source_id, fingerprint, currency, fx_rate, fx_manual, fx_missing "
                          "FROM acc_vouchers WHERE company_id = ? AND source_type <> ''",
                          {company_id});
         r.next();) {
        p.id = r.integer(0);
        p.source_type = r.text(1);
        p.source_id = r.integer(2);
        p.fingerprint = r.text(3);
        p.currency = r.text(4);
        p.fx_rate = r.real(5);
        p.fx_manual = r.integer(6) != 0;
        p.fx_missing = r.integer(7) != 0;
        each(p);
    }
}

// Gives 0 when there are no lines.
int64_t largest_line_id(Db& db) { return db.scalar("SELECT COALESCE(MAX(id), 0) FROM acc_entries").as_int(); }

// ---------------------------------------------------------------- the rebuild

struct PostingWriter::Impl {
    // Must stay declared ahead of the Rows and Stmt members: members are initialized in the order
    // declared, and theirs use `db`.
    Db& db;
    int64_t company_id;
    Rows vouchers{db,
                  "INSERT INTO acc_vouchers (id, company_id, vtype, number, vdate, narration, source_type, "
                  "source_id, fingerprint, currency, fx_rate, fx_manual, fx_missing, updated_at) VALUES ",
                  "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"};
    // The source columns are not touched, so a replaced voucher stays tied to the same document.
    Stmt update{db,
                "UPDATE acc_vouchers SET vtype = ?, number = ?, vdate = ?, narration = ?, fingerprint = ?, "
                "currency = ?, fx_rate = ?, fx_manual = ?, fx_missing = ?, updated_at = ? WHERE id = ?"};
    Stmt clear_lines{db, "DELETE FROM acc_entries WHERE voucher_id = ?"};
    Stmt clear_allocs{db, "DELETE FROM acc_bill_allocs WHERE voucher_id = ?"};
    // The line carries its voucher's date (the ledger index reads periods by it).
    Rows lines{db, "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line, vdate) VALUES ", "(?, ?, ?, ?, ?)"};
    Rows allocs{db,
                "INSERT INTO acc_bill_allocs (voucher_id, line, ledger_id, bill_ref, bill_type, amount, side) "
                "VALUES ",
                "(?, ?, ?, ?, 'Agst Ref', ?, ?)"};
    int64_t next = 0;

    Impl(Db& d, int64_t cid) : db(d), company_id(cid) {}
};

PostingWriter::PostingWriter(Db& db, int64_t company_id) : impl_(std::make_unique<Impl>(db, company_id)) { recount(); }

PostingWriter::~PostingWriter() = default;

// With a sequence of 40 and a largest id of 37, the next id is 41. Don't call this while vouchers
// wait: their ids are not in the table yet, so it would hand them out again. It is needed again
// when something else has added vouchers, since add() only counts up from here.
void PostingWriter::recount() {
    // One more than the largest id the table ever had: new vouchers get the
    // ids the table would give them, so their lines can wait beside them.
    impl_->next = impl_->db
                      .scalar(
                          "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'acc_vouchers'), "
                          "0), COALESCE((SELECT MAX(id) FROM acc_vouchers), 0)) + 1")
                      .as_int();
}

// The id can be used for line() and alloc() at once, though the row itself is written later. The
// values must follow the column order of Impl::vouchers.
int64_t PostingWriter::add(PostedHead&& h) {
    const int64_t id = impl_->next++;
    // Only the fingerprint is moved in and kept; the other texts are held as views and must live
    // until write(). The flags are cast because a bool would fit the integer and the real overload
    // equally well.
    impl_->vouchers(id)(impl_->company_id)(h.vtype)(h.number)(h.vdate)(h.narration)(h.source_type)(h.source_id)(
        std::move(h.fingerprint))(h.currency)(h.fx_rate)(int64_t(h.fx_manual))(int64_t(h.fx_missing))(h.updated_at);
    return id;
}

// Runs at once, unlike add(). Call it before giving the voucher's new lines and allocations: any
// already written would be deleted here with the old ones.
void PostingWriter::replace(int64_t id, const PostedHead& h) {
    impl_
        ->update(h.vtype)(h.number)(h.vdate)(h.narration)(std::string_view(h.fingerprint))(h.currency)(h.fx_rate)(
            int64_t(h.fx_manual))(int64_t(h.fx_missing))(h.updated_at)(id)
        .run();
    impl_->clear_lines(id).run();
    impl_->clear_allocs(id).run();
}

// The amount waits as rupees (12345 paise as 123.45) and the date as a view, so the caller's text
// must outlive the write that sends this line.
void PostingWriter::line(int64_t voucher_id, int64_t ledger_id, int64_t paise, int64_t index, std::string_view vdate) {
    impl_->lines(voucher_id)(ledger_id)(rupees(paise))(index)(vdate);
}

// `index` must be the one given to line() for the line it details. bill_ref is held as a view
// until its row is written.
void PostingWriter::alloc(int64_t voucher_id, int64_t index, int64_t ledger_id, std::string_view bill_ref,
                          const Decimal& amount, int64_t side) {
    impl_->allocs(voucher_id)(index)(ledger_id)(bill_ref)(amount.to_double())(side);
}

void PostingWriter::write(bool all) {
    // Vouchers go first and completely, whatever `all` says, so no line or allocation reaches the
    // table ahead of its voucher. Without `all`, up to kRows - 1 lines and as many allocations
    // keep waiting, and so do the views they hold.
    impl_->vouchers.write(true);
    impl_->lines.write(all);
    impl_->allocs.write(all);
}

// True at exactly kRows, so ask after every add(): one voucher more and it is false again. A write
// at that moment sends the vouchers as one full statement.
bool PostingWriter::full() const { return impl_->vouchers.waiting() == kRows; }

void PostingWriter::remove(const std::vector<int64_t>& ids) {
    stored::need_transaction(impl_->db, "voucher_store::PostingWriter::remove");
    // 1200 ids go out as 500, 500 and 200; an empty list runs nothing. Only rows in the table are
    // reached, so a voucher still waiting is not removed by its id.
    for (size_t from = 0; from < ids.size(); from += kDeleteChunk) {
        const size_t to = std::min(ids.size(), from + kDeleteChunk);
        std::string sql = "DELETE FROM acc_vouchers WHERE company_id = ? AND id IN (";
        Params params{impl_->company_id};
        for (size_t i = from; i < to; ++i) {
            sql += i == from ? "?" : ", ?";
            params.emplace_back(ids[i]);
        }
        impl_->db.execute(sql + ")", params);
    }
}

}  // namespace vl::voucher_store
