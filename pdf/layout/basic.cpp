/*
 * Implements a horizontal rule and a group of flowables stacked as one block. In both, wrap stores
 * what draw later uses, the rule's width or the members' offsets, so wrap has to run before draw.
 */
#include <cairo.h>

#include <algorithm>

#include "pdf/layout/flowable.h"

namespace vl::layout {

Size HRule::wrap(double avail_w, double) {
    drawn_w_ = width_ > 0 ? std::min(width_, avail_w) : avail_w;
    return {drawn_w_, thickness_};
}

void HRule::draw(Canvas& c, double x, double y) {
    cairo_save(c.cr);
    cairo_set_source_rgba(c.cr, color_.r, color_.g, color_.b, color_.a);
    cairo_set_line_width(c.cr, thickness_);
    cairo_set_line_cap(c.cr, CAIRO_LINE_CAP_BUTT);
    // A stroke is centred on its path, so half the thickness is added to keep the line inside the
    // wrapped box.
    cairo_move_to(c.cr, x, y + thickness_ / 2);
    cairo_line_to(c.cr, x + drawn_w_, y + thickness_ / 2);
    cairo_stroke(c.cr);
    cairo_restore(c.cr);
}

Size KeepTogether::wrap(double avail_w, double avail_h) {
    avail_w_ = avail_w;
    offsets_.clear();
    double y = 0, w = 0;
    for (size_t i = 0; i < members_.size(); ++i) {
        auto& m = members_[i];
        // Space before the first member and after the last is left out of the block's height.
        if (i > 0) y += m->space_before();
        Size s = m->wrap(avail_w, 1e9);
        offsets_.push_back(y);
        y += s.h;
        if (i + 1 < members_.size()) y += m->space_after();
        w = std::max(w, s.w);
    }
    return {avail_w, y};
}

void KeepTogether::draw(Canvas& c, double x, double y) {
    for (size_t i = 0; i < members_.size(); ++i) {
        auto& m = members_[i];
        // Wrapped again because a member's draw may rely on state from its own latest wrap, as
        // HRule's does.
        Size s = m->wrap(avail_w_, 1e9);
        double dx = 0;
        if (s.w < avail_w_) {
            if (m->h_align == Align::Center)
                dx = (avail_w_ - s.w) / 2;
            else if (m->h_align == Align::Right)
                dx = avail_w_ - s.w;
        }
        m->draw(c, x + dx, y + offsets_[i]);
    }
}

}  // namespace vl::layout
