// Signature slots and the per-request render records.
#include "pdf/render_record.h"

#include <gtest/gtest.h>

#include <thread>

#include "pdf/kit.h"
#include "tests/pdf/pdf_tools.h"

using namespace vl;
using namespace vl::pdf;

namespace {

// A story with a signature gap of a 50-point wide box in a 200-point column,
// `before` points down the frame.
std::string draw_with_slot(layout::Align align, double before, int* pages = nullptr) {
    auto doc = compact_doc();
    auto box = std::make_shared<layout::Spacer>(50, 20);
    // The slot sits in a 200-point cell without padding, so the recorded box can be told apart
    // from the 50-point spacer and its top depends only on `before`.
    auto slot = std::make_shared<SignatureSlot>(box, align);
    auto cell =
        std::make_shared<layout::Table>(std::vector<layout::TableRow>{{layout::Cell(slot)}}, std::vector<double>{200},
                                        layout::TableStyle().padding({0, 0}, {-1, -1}, 0));
    cell->h_align = layout::Align::Left;
    Story story = {std::make_shared<layout::Spacer>(0, before), cell};
    std::string pdf = build_doc(doc, story, nullptr);
    if (pages) *pages = doc.page_count();
    return pdf;
}

}  // namespace

TEST(RenderRecords, NothingIsRecordedOutsideARequest) {
    // A log left open by an earlier test would make the rest meaningless, so this is checked
    // first.
    ASSERT_EQ(current_render_log(), nullptr);
    std::string pdf = draw_with_slot(layout::Align::Left, 10);
    record_render(pdf);
    record_merge(pdf, {pdf});
    EXPECT_EQ(current_render_log(), nullptr);
    EXPECT_FALSE(pdf.empty());
}

TEST(RenderRecords, EachRenderingKeepsTheSlotsOfItsOwnAttempt) {
    RenderLog log;
    {
        ScopedRenderLog scope(log);
        // Four separate documents with the gap at 10, 110, 210 and 310 points. If slots carried
        // over from one to the next, the counts below would grow beyond 1.
        for (int i = 0; i < 4; ++i) draw_with_slot(layout::Align::Left, 10 + i * 100);
    }
    EXPECT_EQ(current_render_log(), nullptr);
    ASSERT_EQ(log.dsc_renders.size(), 4u);
    EXPECT_TRUE(log.dsc_pending.empty());
    for (int i = 0; i < 4; ++i) {
        const auto& r = log.dsc_renders[i];
        ASSERT_EQ(r.slots.size(), 1u) << i;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // stored bytes begin like a PDF.
        EXPECT_EQ(r.pdf.rfind("%PDF", 0), 0u);
        // Top of the gap: the frame's top (margin + 6) plus the spacer, in PDF space (y up).
        double top = PAGE_H - (PDF_MARGIN + 6 + 10 + i * 100);
        EXPECT_NEAR(r.slots[0].y2, top, 1e-6) << i;
        EXPECT_NEAR(r.slots[0].y2 - r.slots[0].y1, 20, 1e-6);
    }
}

TEST(RenderRecords, ARightAlignedSlotSpansTheWholeCellOnItsPage) {
    RenderLog log;
    ScopedRenderLog scope(log);
    // The spacer leaves less than the 20 points the box needs, so the cell moves to the next page.
    int pages = 0;
    // Pushed to the second page.
    draw_with_slot(layout::Align::Right, vl::pdf::FRAME_H - 10, &pages);
    ASSERT_EQ(pages, 2);
    ASSERT_EQ(log.dsc_renders.size(), 1u);
    ASSERT_EQ(log.dsc_renders[0].slots.size(), 1u);
    SlotRecord s = log.dsc_renders[0].slots[0];
    // Page indexes count from 0, so this is the second page.
    EXPECT_EQ(s.page_index, 1);
    // The box itself, aligned right, would start 150 points further in.
    EXPECT_NEAR(s.x1, PDF_MARGIN, 1e-6);
    EXPECT_NEAR(s.x2 - s.x1, 200, 1e-6);  // the cell, not the 50-point box
    EXPECT_NEAR(s.y2, PAGE_H - PDF_MARGIN - 6, 1e-6);
}

TEST(RenderRecords, UnreportedSlotsStayPendingAndMergesKeepTheFirstPart) {
    RenderLog log;
    ScopedRenderLog scope(log);
    auto doc = compact_doc();
    doc.build({signature_space(nullptr, true, 200)});  // drawn but not reported
    // Building through the document directly leaves the slot pending, whereas build_doc in the
    // tests above turned it into a render entry.
    EXPECT_EQ(log.dsc_pending.size(), 1u);
    EXPECT_TRUE(log.dsc_renders.empty());
    EXPECT_NEAR(log.dsc_pending[0].y2 - log.dsc_pending[0].y1, 7 * MM, 1e-6);

    record_merge("joined", {"first", "second"});
    // A merge without parts is still recorded, with an empty first part.
    record_merge("nothing", {});
    ASSERT_EQ(log.dsc_merges.size(), 2u);
    EXPECT_EQ(log.dsc_merges[0].first_part, "first");
    EXPECT_EQ(log.dsc_merges[1].first_part, "");
}

TEST(RenderRecords, ALogBelongsToItsOwnThread) {
    RenderLog log;
    ScopedRenderLog scope(log);
    // The log is open in the main thread the whole time, yet the worker sees none and its
    // rendering leaves no trace.
    std::thread other([] {
        EXPECT_EQ(current_render_log(), nullptr);
        draw_with_slot(layout::Align::Left, 10);
    });
    // Joining first means the log is read only after the worker has finished.
    other.join();
    EXPECT_TRUE(log.dsc_renders.empty());
}

TEST(SignatureSpace, UsesTheImagesSourceAndTheBillFlag) {
    bool seen_include = false;
    double seen_width = 0;
    // Stands in for the real picture source and notes what it is asked for. It refers to locals of
    // this test, so it must be taken out again before they go.
    set_signatory_images_source([&](const records::Company*, bool include, double max_width, layout::Align) -> FlowablePtr {
        seen_include = include;
        seen_width = max_width;
        return include ? std::make_shared<layout::Spacer>(80, 30) : nullptr;
    });
    // The bill's flag as its record carries it (stored null: on; 0: off).
    auto with = signature_space(nullptr, true, 150);
    EXPECT_TRUE(seen_include);
    // The source is offered 12 points less than the column: 150 - 12 = 138.
    EXPECT_DOUBLE_EQ(seen_width, 138);
    EXPECT_DOUBLE_EQ(with->wrap(150, 100).h, 30);
    auto without = signature_space(nullptr, false, 150, layout::Align::Right, 10);
    // The value was true after the first call, so false shows that the source is asked even when
    // the bill says no.
    EXPECT_FALSE(seen_include);
    // Without pictures the last argument sets the height of the gap.
    EXPECT_DOUBLE_EQ(without->wrap(150, 100).h, 10);
    set_signatory_images_source(nullptr);
}
