#include "pdf/layout/streamed_table.h"

#include <algorithm>

namespace vl::layout {

struct StreamedTable::Shared {
    TableRow head;
    TableStyle whole;
    std::vector<double> col_widths;
    ParagraphStyle text_style;
    Source source;
    bool ended = false;
    size_t batch = 32;  // rows asked for at a time; grows to about a page
};

StreamedTable::StreamedTable(TableRow head, TableStyle whole, std::vector<double> col_widths,
                             ParagraphStyle text_style, Source source)
    : shared_(std::make_shared<Shared>()) {
    shared_->head = std::move(head);
    shared_->whole = std::move(whole);
    shared_->col_widths = std::move(col_widths);
    shared_->text_style = std::move(text_style);
    shared_->source = std::move(source);
    h_align = Align::Center;
}

StreamedTable::StreamedTable(std::shared_ptr<Shared> shared, std::deque<StreamRow> pending)
    : shared_(std::move(shared)), pending_(std::move(pending)) {
    h_align = Align::Center;
}

std::shared_ptr<Table> StreamedTable::table_of(size_t n) const {
    std::vector<TableRow> rows;
    rows.reserve(n + 1);
    rows.push_back(shared_->head);
    TableStyle style = shared_->whole;
    for (size_t i = 0; i < n; ++i) {
        const StreamRow& r = pending_[i];
        rows.push_back(r.cells);
        for (TableCommand c : r.commands) {
            c.from.row += int(i) + 1;
            c.to.row += int(i) + 1;
            style.add(std::move(c));
        }
    }
    auto t = std::make_shared<Table>(std::move(rows), shared_->col_widths, std::move(style), 1);
    t->set_default_text_style(shared_->text_style);
    t->h_align = h_align;
    return t;
}

std::shared_ptr<Table> StreamedTable::pending_table(double avail_w) {
    if (!probe_ || probe_rows_ != pending_.size() || probe_w_ != avail_w) {
        probe_ = table_of(pending_.size());
        probe_rows_ = pending_.size();
        probe_w_ = avail_w;
    }
    return probe_;
}

void StreamedTable::fill(double avail_w, double height) {
    auto read = [&](size_t n) {
        auto more = shared_->source(n);
        if (more.empty()) shared_->ended = true;
        for (auto& r : more) pending_.push_back(std::move(r));
    };
    // The rows left from the last page and the next ones up to about a page
    // before the first measuring: a page then mostly lays its rows out once,
    // instead of once for the rows left over and again with the next batch.
    if (!shared_->ended && pending_.size() < shared_->batch) read(shared_->batch - pending_.size());
    for (;;) {
        if (shared_->ended) return;
        auto t = pending_table(avail_w);
        if (t->wrap(avail_w, height).h > height) return;
        read(shared_->batch);
    }
}

Size StreamedTable::wrap(double avail_w, double avail_h) {
    fill(avail_w, avail_h);
    if (!shared_->ended) return {avail_w, avail_h + 1};  // more to come: it cannot fit
    if (!last_) last_ = pending_table(avail_w);
    return last_->wrap(avail_w, avail_h);
}

void StreamedTable::draw(Canvas& c, double x, double y) {
    if (last_) last_->draw(c, x, y);
}

std::vector<FlowablePtr> StreamedTable::split(double avail_w, double avail_h) {
    fill(avail_w, avail_h);
    auto whole = pending_table(avail_w);
    auto parts = whole->split(avail_w, avail_h);
    if (parts.empty()) return {};  // not even one row fits here: the document starts a page
    // The first piece goes on this page; its body rows leave the queue.
    auto* first = static_cast<Table*>(parts.front().get());
    const size_t placed = size_t(std::max(0, first->row_count() - 1));
    // Ask for about a page of rows at a time: fewer rows read twice.
    if (placed >= 8) shared_->batch = placed + 4;
    std::deque<StreamRow> rest(std::make_move_iterator(pending_.begin() + long(placed)),
                               std::make_move_iterator(pending_.end()));
    pending_.clear();
    probe_.reset();
    auto after = std::shared_ptr<StreamedTable>(new StreamedTable(shared_, std::move(rest)));
    after->space_after_ = space_after_;
    parts.front()->set_space(space_before_, 0);
    return {parts.front(), after};
}

// ---- rows read on another thread ------------------------------------------

StreamedTable::Source RowFeed::source() {
    return [this](size_t n) { return take(n); };
}

std::vector<StreamRow> RowFeed::take(size_t n) {
    std::vector<StreamRow> out;
    out.reserve(n);
    std::unique_lock lock(mu_);
    while (out.size() < n) {
        changed_.wait(lock, [&] { return !batches_.empty() || ended_ || error_ || closed_; });
        if (error_) std::rethrow_exception(error_);
        if (batches_.empty()) break;  // the end
        auto& batch = batches_.front();
        while (out.size() < n && first_taken_ < batch.size()) out.push_back(std::move(batch[first_taken_++]));
        if (first_taken_ == batch.size()) {
            // The batch is let go outside the lock: the reader may put meanwhile.
            std::vector<StreamRow> done = std::move(batch);
            batches_.pop_front();
            first_taken_ = 0;
            changed_.notify_all();
            lock.unlock();
            done.clear();
            lock.lock();
        }
    }
    return out;
}

bool RowFeed::put(std::vector<StreamRow> batch) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return batches_.size() < held_ || closed_; });
    if (closed_) return false;
    if (!batch.empty()) batches_.push_back(std::move(batch));
    changed_.notify_all();
    return true;
}

void RowFeed::end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    changed_.notify_all();
}

void RowFeed::fail(std::exception_ptr error) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = std::move(error);
    changed_.notify_all();
}

void RowFeed::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
}

}  // namespace vl::layout
