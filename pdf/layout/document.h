// The document: flows a story into the frames of its pages and draws them on
// a Cairo PDF surface in memory.
//
// The build lays out every page first and draws afterwards, so page callbacks
// know the page count ("Page 3 of 7") without a second drawing pass. Fonts are
// embedded (subset) by Cairo. A build writes no file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pdf/layout/flowable.h"

namespace vl::layout {

class RowFeed;

inline constexpr double A4_W = 595.2755905511812;  // 210 mm
inline constexpr double A4_H = 841.8897637795276;  // 297 mm

class DocTemplate {
public:
    using PageCallback = std::function<void(Canvas&)>;

    double page_w = A4_W, page_h = A4_H;
    double left_margin = 72, right_margin = 72, top_margin = 72, bottom_margin = 72;
    // The first page's top margin when >= 0 (room for a letterhead drawn by on_first_page).
    double first_page_top_margin = -1;
    // Room inside the frame, round the story: 6 points above and below by default.
    double frame_pad_left = 0, frame_pad_right = 0, frame_pad_top = 6, frame_pad_bottom = 6;

    std::string title, author, subject, creator = "VELDORA";

    // Drawn before the page's content (watermarks, letterhead art).
    PageCallback on_first_page, on_later_pages;
    // Drawn after the page's content (headers, footers, "Page x of y").
    PageCallback on_page_end;

    // Each page is drawn as soon as the story has filled it, and what was
    // placed on it is let go, so that a story fed from a long source (a
    // StreamedTable) is never held whole; the texts shaped for the latest
    // pages stay, a bounded number (TextCache::turn_page). The page count is
    // then unknown while pages are drawn: callbacks see 0.
    bool draw_as_flowed = false;

    // Rows read beside the build. With both set, the story is laid out and
    // drawn on a thread of its own while the calling thread runs read_rows,
    // which puts into the feed the rows of the story's StreamedTable made on
    // rows->source(): for rows read through a database connection, which
    // stays with the thread that opened it. build() ends the feed when
    // read_rows returns, and closes it when the story is done with (a
    // waiting put() then returns false); what read_rows throws reaches the
    // table's next ask, and so the build, which then throws it. A feed
    // serves one build.
    std::shared_ptr<RowFeed> rows;
    std::function<void(RowFeed&)> read_rows;

    // The story's usable width and the height one page (after the first) holds.
    double frame_width() const { return page_w - left_margin - right_margin - frame_pad_left - frame_pad_right; }
    double frame_height() const { return page_h - top_margin - bottom_margin - frame_pad_top - frame_pad_bottom; }

    // Flows and draws the story; returns the PDF bytes. Throws std::runtime_error
    // when Cairo fails, and what drawing a page threw, on whichever thread. An element taller than a whole page that cannot be split
    // is drawn anyway and runs over the page's lower edge (it is logged).
    // Under a MeasureOnlyScope it flows the story only, draws nothing and
    // returns no bytes; page_count() is set either way.
    std::string build(Story story);

    // Pages of the last build.
    int page_count() const { return page_count_; }

private:
    std::string build_here(Story story);
    int page_count_ = 0;
};

// While one is alive, builds on the calling thread only measure: they flow
// their story into pages but neither draw nor make a PDF (and so record no
// rendering). For tries whose bytes nobody keeps, such as fit_one_page's
// trial scales: they then cost little more than measuring.
class MeasureOnlyScope {
public:
    MeasureOnlyScope();
    ~MeasureOnlyScope();
    MeasureOnlyScope(const MeasureOnlyScope&) = delete;
    MeasureOnlyScope& operator=(const MeasureOnlyScope&) = delete;

private:
    bool previous_;
};
// True inside a MeasureOnlyScope on the calling thread.
bool measuring_only();

// A page callback that prints the page number, "{page}" and "{pages}" in
// `format` replaced ("Page {page} of {pages}" by default), with its baseline
// `from_bottom` points above the page's lower edge, at the left margin, the
// centre or the right margin by `align`.
DocTemplate::PageCallback page_number_footer(const DocTemplate& doc, const std::string& family, double size,
                                             Color color, double from_bottom, Align align = Align::Right,
                                             std::string format = "Page {page} of {pages}");

// A document drawn as it flows (draw_as_flowed) that runs past
// pages_drawn_alone() pages has its later pages drawn by page_drawers()
// threads at once, each on a PDF surface of its own, and the parts put
// together in page order: the same pages, each font subset embedded once
// per part. Shorter documents, and any when page_drawers() <= 1, are drawn
// on one surface. For all threads; tests draw a document either way.
int page_drawers();
void set_page_drawers(int n);
size_t pages_drawn_alone();
void set_pages_drawn_alone(size_t n);

// The total height of a story at a width, each element measured with plenty of
// room (keep-together members one by one), plus its space before and after.
double story_height(const Story& story, double width);

}  // namespace vl::layout
