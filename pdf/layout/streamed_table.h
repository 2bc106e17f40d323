// A table whose body rows come from a source a batch at a time, for tables
// too long to hold whole (a ledger of a busy year). Each page gets a Table of
// the heading row and the rows that page needs, cut where the whole table
// would have been cut, so the pages come out as the whole table's would;
// rows read for a page but not placed on it wait for the next page. With a
// document that draws its pages as they flow, only about a page of rows is
// ever held, and their texts are shaped once for the whole document while
// they repeat (the text cache keeps the latest pages' texts).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pdf/layout/table.h"

namespace vl::layout {

// One body row: its cells and the style commands of that row alone, written
// for row 0 (the commands' columns as in the whole table).
struct StreamRow {
    TableRow cells;
    std::vector<TableCommand> commands;
};

class StreamedTable : public Flowable {
public:
    // The next rows of the table, at most `n` of them; none once all are given.
    using Source = std::function<std::vector<StreamRow>(size_t n)>;

    // `head`: the heading row repeated on every page; `whole`: the commands of
    // the whole table (ranges over every row, negative ends counting from the
    // last), given before the rows' own.
    StreamedTable(TableRow head, TableStyle whole, std::vector<double> col_widths, ParagraphStyle text_style,
                  Source source);

    Size wrap(double avail_w, double avail_h) override;
    void draw(Canvas& c, double x, double y) override;
    std::vector<FlowablePtr> split(double avail_w, double avail_h) override;

private:
    struct Shared;
    StreamedTable(std::shared_ptr<Shared> shared, std::deque<StreamRow> pending);
    // Reads rows until the pending ones are taller than `height` or the source ends.
    void fill(double avail_w, double height);
    std::shared_ptr<Table> table_of(size_t rows) const;
    // The table of every pending row, laid out once at `avail_w` and kept
    // while no row is added: the page's fit test, its cut and its drawing
    // share one layout instead of shaping the same rows again.
    std::shared_ptr<Table> pending_table(double avail_w);

    std::shared_ptr<Shared> shared_;
    std::deque<StreamRow> pending_;
    std::shared_ptr<Table> last_;  // the table of every pending row, once the source has ended
    std::shared_ptr<Table> probe_;  // pending_table's table, of probe_rows_ rows at probe_w_
    size_t probe_rows_ = 0;
    double probe_w_ = 0;
};

// Rows read on one thread for a StreamedTable laid out on another (a
// database connection stays with the thread that opened it): the reading
// thread puts batches in, waiting while `held` batches wait to be laid out,
// so only a few batches beyond the page being laid out are ever held. The
// table takes them through source(), which waits for rows as they come.
// Thread-safe between one reading and one laying-out thread.
class RowFeed {
public:
    explicit RowFeed(size_t held = 4) : held_(held < 1 ? 1 : held) {}
    RowFeed(const RowFeed&) = delete;
    RowFeed& operator=(const RowFeed&) = delete;

    // For the table, on the laying-out thread: at most `n` rows, fewer only
    // at the end, none once all are given. Throws what the reading threw.
    StreamedTable::Source source();

    // Reading side. put() waits while the feed is full; false once no more
    // rows are wanted (the build ended or failed): reading stops there.
    bool put(std::vector<StreamRow> batch);
    // Every row is given.
    void end();
    // Reading failed: the table's next ask throws `error`.
    void fail(std::exception_ptr error);

    // Laying-out side: no more rows are taken; a waiting put() returns false.
    void close();

private:
    std::vector<StreamRow> take(size_t n);

    const size_t held_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::vector<StreamRow>> batches_;
    size_t first_taken_ = 0;  // rows of batches_.front() taken already
    bool ended_ = false, closed_ = false;
    std::exception_ptr error_;
};

}  // namespace vl::layout
