#include "pdf/layout/document.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/base/log.h"
#include "pdf/layout/page_parts.h"
#include "pdf/layout/streamed_table.h"
#include "pdf/layout/text.h"

namespace vl::layout {

namespace {

struct Placed {
    FlowablePtr f;
    double x, y;     // page coordinates of the top-left corner
    double avail_h;  // the room it was measured with
};

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

constexpr double kEps = 1e-6;

thread_local bool t_measure_only = false;

std::atomic<int> g_page_drawers{4};
std::atomic<size_t> g_pages_drawn_alone{40};

// A Cairo PDF surface writing into a string.
struct PdfSurface {
    std::string out;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;

    PdfSurface() = default;
    PdfSurface(const PdfSurface&) = delete;
    PdfSurface& operator=(const PdfSurface&) = delete;
    ~PdfSurface() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }
    void open(double w, double h) {
        surface = cairo_pdf_surface_create_for_stream(append_bytes, &out, w, h);
        cr = cairo_create(surface);
    }
    bool is_open() const { return cr != nullptr; }
    // Finishes the document; throws when Cairo failed on the way.
    void close() {
        cairo_status_t st = cairo_status(cr);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface);
        cairo_surface_destroy(surface);
        cr = nullptr;
        surface = nullptr;
        if (st != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(std::string("PDF drawing failed: ") + cairo_status_to_string(st));
    }
};

// Threads drawing the pages of a long document beside the thread that lays
// it out, each whole pages on a PDF surface of its own: the pages go to
// them in turn, so which thread draws a page depends on its number alone
// and a document is drawn to the same bytes every time. Each thread holds
// a few pages waiting at most, so only a few pages' elements are ever held.
//
// What was placed on a page goes back to the laying-out thread to be let
// go there: its texts belong to that thread's text cache and fonts. That
// thread holds `shaping` while it lays out, and lets it go only while it
// waits for a drawing thread (see ForeignLayoutsScope).
class PageDrawers {
public:
    using DrawPage = std::function<void(cairo_t*, size_t page, std::vector<Placed>&)>;

    PageDrawers(int threads, double page_w, double page_h, DrawPage draw)
        : page_w_(page_w), page_h_(page_h), draw_(std::move(draw)), shaping_(mu_shaping_) {
        for (int i = 0; i < threads; ++i) {
            drawers_.push_back(std::make_unique<Drawer>());
            Drawer& d = *drawers_.back();
            d.thread = std::thread([this, &d, i] { run(d, i); });
        }
    }
    ~PageDrawers() { stop(); }
    PageDrawers(const PageDrawers&) = delete;
    PageDrawers& operator=(const PageDrawers&) = delete;

    // Hands page `index` over to its thread, waiting while that thread has
    // enough in hand. Throws what a drawing thread threw.
    void add(size_t index, std::vector<Placed> placed) {
        Drawer& d = *drawers_[handed_ % drawers_.size()];
        ++handed_;
        std::vector<std::vector<Placed>> drawn;
        {
            std::unique_lock lock(mu_);
            if (d.jobs.size() >= kHeld) {
                shaping_.unlock();
                room_.wait(lock, [&] { return d.jobs.size() < kHeld || error_; });
                lock.unlock();
                shaping_.lock();
                lock.lock();
            }
            if (error_) std::rethrow_exception(error_);
            d.jobs.push_back({index, std::move(placed)});
            drawn.swap(drawn_);
        }
        d.wake.notify_one();
        // `drawn` goes here, on this thread.
    }

    // Waits for every page to be drawn; the document of each thread and,
    // in page order, {thread, page of its document} for each page handed
    // over. Throws what a drawing thread threw.
    void finish(std::vector<PagePart*>& parts, std::vector<std::pair<size_t, size_t>>& pages) {
        stop();
        if (error_) std::rethrow_exception(error_);
        if (handed_ == 0) return;
        const size_t first = parts.size();
        for (auto& d : drawers_) parts.push_back(d->part.get());
        for (size_t k = 0; k < handed_; ++k) {
            const size_t t = k % drawers_.size();
            pages.emplace_back(first + t, k / drawers_.size());
        }
    }

private:
    static constexpr size_t kHeld = 3;
    struct Job {
        size_t index;
        std::vector<Placed> placed;
    };
    struct Drawer {
        std::thread thread;
        std::deque<Job> jobs;
        std::condition_variable wake;
        PdfSurface surface;
        std::unique_ptr<PagePart> part;  // its document, read once drawn
    };

    void run(Drawer& d, int number) {
        TextCacheScope text_cache;  // its own, for what the page callbacks write
        ForeignLayoutsScope foreign(mu_shaping_);
        OwnFontsScope fonts(number);
        std::unique_lock lock(mu_);
        for (;;) {
            d.wake.wait(lock, [&] { return !d.jobs.empty() || closing_; });
            if (d.jobs.empty() || error_) break;
            Job& job = d.jobs.front();
            lock.unlock();
            std::exception_ptr failed;
            try {
                if (!d.surface.is_open()) d.surface.open(page_w_, page_h_);
                draw_(d.surface.cr, job.index, job.placed);
                turn_text_page();
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            drawn_.push_back(std::move(job.placed));
            d.jobs.pop_front();
            if (failed && !error_) error_ = failed;
            room_.notify_all();
            if (error_) break;
        }
        lock.unlock();
        if (!d.surface.is_open()) return;
        try {
            d.surface.close();
            d.part = std::make_unique<PagePart>(std::move(d.surface.out));
        } catch (...) {
            lock.lock();
            if (!error_) error_ = std::current_exception();
        }
    }

    void stop() {
        if (stopped_) return;
        stopped_ = true;
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        for (auto& d : drawers_) d->wake.notify_all();
        // A drawing thread may be waiting for a foreign layout's turn.
        shaping_.unlock();
        for (auto& d : drawers_)
            if (d->thread.joinable()) d->thread.join();
        shaping_.lock();
    }

    const double page_w_, page_h_;
    DrawPage draw_;
    std::mutex mu_;
    std::condition_variable room_;
    std::vector<std::unique_ptr<Drawer>> drawers_;
    std::vector<std::vector<Placed>> drawn_;
    std::exception_ptr error_;
    bool closing_ = false, stopped_ = false;
    size_t handed_ = 0;
    std::mutex mu_shaping_;
    std::unique_lock<std::mutex> shaping_;
};

}  // namespace

int page_drawers() { return g_page_drawers.load(std::memory_order_relaxed); }
void set_page_drawers(int n) { g_page_drawers.store(n, std::memory_order_relaxed); }
size_t pages_drawn_alone() { return g_pages_drawn_alone.load(std::memory_order_relaxed); }
void set_pages_drawn_alone(size_t n) { g_pages_drawn_alone.store(n, std::memory_order_relaxed); }

MeasureOnlyScope::MeasureOnlyScope() : previous_(t_measure_only) { t_measure_only = true; }
MeasureOnlyScope::~MeasureOnlyScope() { t_measure_only = previous_; }
bool measuring_only() { return t_measure_only; }

std::string DocTemplate::build(Story story) {
    if (!rows || !read_rows) return build_here(std::move(story));
    // The story on a thread of its own, the rows read here.
    RowFeed& feed = *rows;
    const bool measure_only = t_measure_only;
    std::string out;
    std::exception_ptr build_error, read_error;
    std::thread layout([&] {
        t_measure_only = measure_only;
        try {
            out = build_here(std::move(story));
        } catch (...) {
            build_error = std::current_exception();
        }
        feed.close();
    });
    try {
        read_rows(feed);
        feed.end();
    } catch (...) {
        read_error = std::current_exception();
        feed.fail(read_error);
    }
    layout.join();
    if (build_error) std::rethrow_exception(build_error);
    if (read_error) std::rethrow_exception(read_error);
    return out;
}

std::string DocTemplate::build_here(Story story) {
    // Equal texts of this build are shaped once.
    TextCacheScope text_cache;
    const double fx = left_margin + frame_pad_left;
    const double fw = frame_width();
    // The first page may start lower (a letterhead drawn by its callback).
    auto frame_top = [&](size_t page) {
        return (page == 0 && first_page_top_margin >= 0 ? first_page_top_margin : top_margin) + frame_pad_top;
    };
    auto frame_h_of = [&](size_t page) { return page_h - frame_top(page) - bottom_margin - frame_pad_bottom; };
    double fy = frame_top(0);
    double fh = frame_h_of(0);

    // Drawing: one surface, each page in turn.
    PdfSurface doc_surface;
    auto open_surface = [&] {
        doc_surface.open(page_w, page_h);
        cairo_surface_t* surface = doc_surface.surface;
        if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
        if (!author.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, author.c_str());
        if (!subject.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, subject.c_str());
        if (!creator.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, creator.c_str());
    };
    // Reads the document's settings only, so that drawing threads may draw pages at once.
    auto draw_page = [&](cairo_t* cr, size_t i, std::vector<Placed>& placed, int count) {
        Canvas c;
        c.cr = cr;
        c.page_number = int(i) + 1;
        c.page_count = count;
        c.page_w = page_w;
        c.page_h = page_h;
        c.frame_x = fx;
        c.frame_y = frame_top(i);
        c.frame_w = fw;
        c.frame_h = frame_h_of(i);
        const PageCallback& before = i == 0 ? on_first_page : on_later_pages;
        if (before) {
            cairo_save(cr);
            before(c);
            cairo_restore(cr);
        }
        for (auto& p : placed) {
            p.f->wrap(fw, p.avail_h);
            cairo_save(cr);
            p.f->draw(c, p.x, p.y);
            cairo_restore(cr);
        }
        if (on_page_end) {
            cairo_save(cr);
            on_page_end(c);
            cairo_restore(cr);
        }
        cairo_show_page(cr);
    };
    const bool streaming = draw_as_flowed && !t_measure_only;
    if (streaming) open_surface();
    // A long document drawn as it flows: past its first pages, drawn here,
    // its later pages are drawn by threads of their own, and the parts put
    // together at the end (short documents keep the bytes of one surface).
    const int drawer_threads = page_drawers();
    const size_t drawn_alone = std::max<size_t>(1, pages_drawn_alone());
    std::unique_ptr<PageDrawers> drawers;

    // Pass one: where every element goes (drawn at once page by page when streaming).
    std::vector<std::vector<Placed>> pages(1);
    std::deque<FlowablePtr> queue(story.begin(), story.end());
    story.clear();
    double y = 0;
    bool placed_any = false;
    auto new_page = [&] {
        if (streaming) {
            if (drawers) {
                drawers->add(pages.size() - 1, std::move(pages.back()));
            } else {
                draw_page(doc_surface.cr, pages.size() - 1, pages.back(), 0);
                if (pages.size() == drawn_alone && drawer_threads > 1)
                    drawers = std::make_unique<PageDrawers>(
                        drawer_threads, page_w, page_h, [&](cairo_t* cr, size_t i, std::vector<Placed>& placed) {
                            draw_page(cr, i, placed, 0);
                        });
            }
            pages.back().clear();
            pages.back().shrink_to_fit();
            turn_text_page();
        }
        pages.emplace_back();
        y = 0;
        placed_any = false;
        fy = frame_top(pages.size() - 1);
        fh = frame_h_of(pages.size() - 1);
    };
    while (!queue.empty()) {
        FlowablePtr f = queue.front();
        if (!f) {
            queue.pop_front();
            continue;
        }
        if (f->is_page_break()) {
            queue.pop_front();
            if (placed_any) new_page();
            continue;
        }
        if (double need = f->break_unless_room(); need > 0) {
            queue.pop_front();
            if (placed_any && fh - y < need) new_page();
            continue;
        }
        double sb = placed_any ? f->space_before() : 0;
        double avail = fh - y - sb;
        Size s = f->wrap(fw, avail);
        if (s.h <= avail + kEps) {
            double dx = 0;
            if (s.w < fw - kEps) {
                if (f->h_align == Align::Center)
                    dx = (fw - s.w) / 2;
                else if (f->h_align == Align::Right)
                    dx = fw - s.w;
            }
            pages.back().push_back({f, fx + dx, fy + y + sb, avail});
            y += sb + s.h + f->space_after();
            placed_any = true;
            queue.pop_front();
            continue;
        }
        if (const Story* members = f->kept_members()) {
            if (placed_any && s.h <= fh + kEps) {
                new_page();
                continue;
            }
            queue.pop_front();
            queue.insert(queue.begin(), members->begin(), members->end());
            continue;
        }
        auto parts = f->split(fw, avail);
        if (!parts.empty()) {
            queue.pop_front();
            queue.insert(queue.begin(), parts.begin(), parts.end());
            continue;
        }
        if (auto forced = f->split_forced(fw, avail, fh); !forced.empty()) {
            queue.pop_front();
            queue.insert(queue.begin(), forced.begin(), forced.end());
            continue;
        }
        if (placed_any) {
            new_page();
            continue;
        }
        vl::log::warning("pdf", "an element of " + std::to_string(int(s.h)) + " points does not fit a page of " +
                                    std::to_string(int(fh)) + " points");
        pages.back().push_back({f, fx, fy + y, avail});
        y += s.h + f->space_after();
        placed_any = true;
        queue.pop_front();
    }
    if (streaming) {
        // The last page, unless the story ended exactly on a page break with nothing after it.
        if (pages.size() == 1 || !pages.back().empty()) {
            if (drawers) drawers->add(pages.size() - 1, std::move(pages.back()));
            else draw_page(doc_surface.cr, pages.size() - 1, pages.back(), 0);
        } else {
            pages.pop_back();
        }
        page_count_ = int(pages.size());
        doc_surface.close();
        if (!drawers) return std::move(doc_surface.out);
        std::vector<std::pair<size_t, size_t>> order;
        for (size_t i = 0; i < drawn_alone; ++i) order.emplace_back(0, i);
        std::vector<PagePart*> parts{nullptr};
        drawers->finish(parts, order);
        if (order.size() == drawn_alone) return std::move(doc_surface.out);  // it ended with its first pages
        PagePart first(std::move(doc_surface.out));
        parts.front() = &first;
        return join_page_parts(parts, order);
    }
    if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
    page_count_ = int(pages.size());
    if (t_measure_only) return {};

    // Pass two: draw.
    open_surface();
    for (size_t i = 0; i < pages.size(); ++i) draw_page(doc_surface.cr, i, pages[i], page_count_);
    doc_surface.close();
    return std::move(doc_surface.out);
}

DocTemplate::PageCallback page_number_footer(const DocTemplate& doc, const std::string& family, double size,
                                             Color color, double from_bottom, Align align, std::string format) {
    double left = doc.left_margin, right = doc.right_margin;
    return [=](Canvas& c) {
        std::string text = format;
        auto put = [&](const std::string& key, int v) {
            for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p))
                text.replace(p, key.size(), std::to_string(v));
        };
        put("{page}", c.page_number);
        put("{pages}", c.page_count);
        double x = align == Align::Right ? c.page_w - right : align == Align::Center ? c.page_w / 2 : left;
        draw_text_line(c.cr, text, family, size, false, color, x, c.page_h - from_bottom, align);
    };
}

double story_height(const Story& story, double width) {
    TextCacheScope text_cache;
    double h = 0;
    for (const auto& f : story) {
        if (!f) continue;
        if (const Story* members = f->kept_members()) {
            for (const auto& m : *members) h += m->space_before() + m->wrap(width, 10000).h + m->space_after();
        } else {
            h += f->space_before() + f->wrap(width, 10000).h + f->space_after();
        }
    }
    return h;
}

}  // namespace vl::layout
