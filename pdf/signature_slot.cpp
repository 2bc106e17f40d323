/*
 * Passes measuring and drawing on to a wrapped element and records the area it was given; wrap
 * must run before draw, which reuses the sizes stored there.
 */
#include "pdf/signature_slot.h"

namespace vl::pdf {

SignatureSlot::SignatureSlot(layout::FlowablePtr inner, layout::Align align)
    : inner_(std::move(inner)), align_(align) {}

layout::Size SignatureSlot::wrap(double avail_w, double avail_h) {
    layout::Size s = inner_ ? inner_->wrap(avail_w, avail_h) : layout::Size{};
    inner_w_ = s.w;
    inner_h_ = s.h;
    avail_w_ = avail_w;
    return {avail_w, s.h};
}

void SignatureSlot::draw(layout::Canvas& c, double x, double y) {
    double dx = 0;
    if (align_ == layout::Align::Right)
        dx = avail_w_ - inner_w_;
    else if (align_ == layout::Align::Center)
        dx = (avail_w_ - inner_w_) / 2;
    if (inner_) inner_->draw(c, x + dx, y);
    // Page coordinates of the PDF: origin at the lower left, y upwards.
    SlotRecord r;
    r.page_index = c.page_number - 1;
    r.x1 = x;
    // Layout y runs down from the page top: with page_h 842, y 700 and height 60 the slot spans 82
    // to 142.
    r.y1 = c.page_h - (y + inner_h_);
    r.x2 = x + avail_w_;
    r.y2 = r.y1 + inner_h_;
    record_slot(r);
}

}  // namespace vl::pdf
