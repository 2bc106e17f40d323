#include "pdf/layout/document.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <deque>
#include <stdexcept>

#include "core/base/log.h"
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

}  // namespace

MeasureOnlyScope::MeasureOnlyScope() : previous_(t_measure_only) { t_measure_only = true; }
MeasureOnlyScope::~MeasureOnlyScope() { t_measure_only = previous_; }
bool measuring_only() { return t_measure_only; }

std::string DocTemplate::build(Story story) {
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
    std::string out;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    auto open_surface = [&] {
        surface = cairo_pdf_surface_create_for_stream(append_bytes, &out, page_w, page_h);
        if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
        if (!author.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, author.c_str());
        if (!subject.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, subject.c_str());
        if (!creator.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, creator.c_str());
        cr = cairo_create(surface);
    };
    auto close_surface = [&] {
        cairo_status_t st = cairo_status(cr);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface);
        cairo_surface_destroy(surface);
        cr = nullptr;
        surface = nullptr;
        if (st != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(std::string("PDF drawing failed: ") + cairo_status_to_string(st));
    };
    auto draw_page = [&](size_t i, std::vector<Placed>& placed, int count) {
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
    struct SurfaceGuard {
        cairo_t*& cr;
        cairo_surface_t*& surface;
        ~SurfaceGuard() {
            if (cr) cairo_destroy(cr);
            if (surface) cairo_surface_destroy(surface);
        }
    } guard{cr, surface};
    if (streaming) open_surface();

    // Pass one: where every element goes (drawn at once page by page when streaming).
    std::vector<std::vector<Placed>> pages(1);
    std::deque<FlowablePtr> queue(story.begin(), story.end());
    story.clear();
    double y = 0;
    bool placed_any = false;
    auto new_page = [&] {
        if (streaming) {
            draw_page(pages.size() - 1, pages.back(), 0);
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
        if (pages.size() == 1 || !pages.back().empty()) draw_page(pages.size() - 1, pages.back(), 0);
        else pages.pop_back();
        page_count_ = int(pages.size());
        close_surface();
        return out;
    }
    if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
    page_count_ = int(pages.size());
    if (t_measure_only) return {};

    // Pass two: draw.
    open_surface();
    for (size_t i = 0; i < pages.size(); ++i) draw_page(i, pages[i], page_count_);
    close_surface();
    return out;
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
