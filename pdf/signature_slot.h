// The flowable that marks where a bill's signatory gap lies on the page, so a
// digital signature's visible box can later be drawn exactly over it.
#pragma once

#include "pdf/layout/flowable.h"
#include "pdf/render_record.h"

namespace vl::pdf {

class SignatureSlot : public layout::Flowable {
public:
    // `align`: Left (the default), Right or Center; anything else counts as Left.
    explicit SignatureSlot(layout::FlowablePtr inner, layout::Align align = layout::Align::Left);

    // Measures the wrapped element with the same room; takes the whole
    // available width and the element's height.
    layout::Size wrap(double avail_w, double avail_h) override;
    // Draws the element shifted by the alignment, then records the slot (page
    // index and the rectangle of the whole available width) in the request's
    // render log, when there is one.
    void draw(layout::Canvas& c, double x, double y) override;

    double inner_width() const { return inner_w_; }
    double available_width() const { return avail_w_; }

private:
    layout::FlowablePtr inner_;
    layout::Align align_;
    double inner_w_ = 0, inner_h_ = 0, avail_w_ = 0;
};

}  // namespace vl::pdf
