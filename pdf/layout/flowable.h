// The flowable: one element of a story that the document flows into page frames.
//
// Protocol (the same for every element): `wrap(w, h)` measures the element for
// an available width and height and returns the size it will take; `draw` then
// paints it with its top-left corner at (x, y) in page coordinates (points, y
// growing downwards) using the width of the last `wrap`; `split(w, h)` cuts it
// so that the first piece fits height h, or returns nothing when it cannot.
// Measured heights are exactly the drawn heights: elements measure and draw
// with the same cached Pango layouts.
//
// Flowables are not thread-safe; one build uses them on one thread. A story may
// be built again (a fitted layout builds several times) as long as it is not
// shared between threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/layout/style.h"

typedef struct _cairo cairo_t;

namespace vl::layout {

class TextBatch;

struct Size {
    double w = 0, h = 0;
};

// The page being drawn, handed to flowables and page callbacks.
struct Canvas {
    cairo_t* cr = nullptr;
    int page_number = 1;  // 1-based
    int page_count = 1;   // known before the first page is drawn
    double page_w = 0, page_h = 0;
    // The document's frame on this page (x, y of its top-left corner, width, height).
    double frame_x = 0, frame_y = 0, frame_w = 0, frame_h = 0;
    // While a table draws its cells: where paragraphs put their plain lines.
    // Anything else painted meanwhile flushes it first (see text.h).
    TextBatch* text_batch = nullptr;
};

class Flowable;
using FlowablePtr = std::shared_ptr<Flowable>;
using Story = std::vector<FlowablePtr>;

class Flowable {
public:
    virtual ~Flowable() = default;

    virtual Size wrap(double avail_w, double avail_h) = 0;
    virtual void draw(Canvas& c, double x, double y) = 0;
    // Pieces whose first fits `avail_h`; empty when the element cannot be cut there.
    virtual std::vector<FlowablePtr> split(double avail_w, double avail_h) { return {}; }
    // Asked when `split` gave nothing: a cut the element makes only for a part
    // that would not fit even a whole frame of `frame_h` (a table row taller
    // than a page is cut across pages).
    virtual std::vector<FlowablePtr> split_forced(double avail_w, double avail_h, double frame_h) { return {}; }

    virtual double space_before() const { return space_before_; }
    virtual double space_after() const { return space_after_; }
    void set_space(double before, double after) {
        space_before_ = before;
        space_after_ = after;
    }

    // Where an element narrower than the frame stands in it.
    Align h_align = Align::Left;

    // Page breaks and keep-together groups are handled by the document itself.
    virtual bool is_page_break() const { return false; }
    // A conditional break: breaks the page when less than this height is left (0: none).
    virtual double break_unless_room() const { return 0; }
    // Members of a keep-together group; empty for ordinary elements.
    virtual const Story* kept_members() const { return nullptr; }
    // True when `draw` paints nothing but text, through the canvas's text
    // batch when one is open; others are drawn with the batch flushed.
    virtual bool draws_text_only() const { return false; }

protected:
    double space_before_ = 0, space_after_ = 0;
};

// Empty room of a fixed size.
class Spacer : public Flowable {
public:
    Spacer(double w, double h) : w_(w), h_(h) {}
    Size wrap(double avail_w, double) override { return {w_ > 0 ? w_ : avail_w, h_}; }
    void draw(Canvas&, double, double) override {}
    bool draws_text_only() const override { return true; }

private:
    double w_, h_;
};

// Starts a new page (ignored at the top of a page that holds nothing yet).
class PageBreak : public Flowable {
public:
    Size wrap(double, double) override { return {0, 0}; }
    void draw(Canvas&, double, double) override {}
    bool is_page_break() const override { return true; }
};

// Starts a new page when less than `height` is left in the frame.
class CondPageBreak : public Flowable {
public:
    explicit CondPageBreak(double height) : height_(height) {}
    Size wrap(double, double) override { return {0, 0}; }
    void draw(Canvas&, double, double) override {}
    double break_unless_room() const override { return height_; }

private:
    double height_;
};

// A horizontal rule; width <= 0 spans the whole available width.
class HRule : public Flowable {
public:
    HRule(double width, double thickness, Color color, double space_before = 0, double space_after = 0)
        : width_(width), thickness_(thickness), color_(color) {
        set_space(space_before, space_after);
    }
    Size wrap(double avail_w, double) override;
    void draw(Canvas& c, double x, double y) override;

private:
    double width_, thickness_;
    Color color_;
    double drawn_w_ = 0;
};

// Members stay on one page when they fit on one; a group taller than a page
// flows like its members.
class KeepTogether : public Flowable {
public:
    explicit KeepTogether(Story members) : members_(std::move(members)) {}
    Size wrap(double avail_w, double avail_h) override;
    void draw(Canvas& c, double x, double y) override;
    const Story* kept_members() const override { return &members_; }
    double space_before() const override { return members_.empty() ? 0 : members_.front()->space_before(); }
    double space_after() const override { return members_.empty() ? 0 : members_.back()->space_after(); }

private:
    Story members_;
    std::vector<double> offsets_;
    double avail_w_ = 0;
};

// Arbitrary drawing of a fixed size: `paint(cr, x, y, w, h)`.
class Drawing : public Flowable {
public:
    using Painter = std::function<void(Canvas&, double x, double y, double w, double h)>;
    Drawing(double w, double h, Painter paint) : w_(w), h_(h), paint_(std::move(paint)) {}
    Size wrap(double, double) override { return {w_, h_}; }
    void draw(Canvas& c, double x, double y) override { paint_(c, x, y, w_, h_); }

private:
    double w_, h_;
    Painter paint_;
};

}  // namespace vl::layout
