// Portal dates into the stored form and out to the display form, the 24-hour
// window of the cancellations, and the e-way bill's status.
#include <gtest/gtest.h>

#include "gst/documents/gst_doc_store.h"
#include "gst/documents/portal_time.h"

namespace vl::gst {
namespace {

TEST(PortalTime, EachPortalFormIsStoredAsOneLocalTime) {
    struct Case {
        const char* sent;
        const char* stored;
    };
    // Dashes mean year first and slashes mean day first, so 05/04/2026 is 5 April. Hour 12 is the
    // special one: 12:00:00 AM becomes 00:00:00, while 12:30:00 pm stays 12:30:00. Missing seconds
    // or a missing time are filled with zeros, and blank input gives empty text instead of an
    // error.
    const Case cases[] = {
        {"2026-04-05 15:07:09", "2026-04-05 15:07:09"},    // e-invoice side
        {"05/04/2026 03:07:09 PM", "2026-04-05 15:07:09"}, // e-way-bill side
        {"05/04/2026 12:00:00 AM", "2026-04-05 00:00:00"},
        {"05/04/2026 12:30:00 pm", "2026-04-05 12:30:00"},
        {"05/04/2026 15:07:09", "2026-04-05 15:07:09"},
        {"05/04/2026 03:07 PM", "2026-04-05 15:07:00"},
        {"5/4/2026 3:07 am", "2026-04-05 03:07:00"},
        {"05/04/2026", "2026-04-05 00:00:00"},
        {"2026-04-05T15:07:09", "2026-04-05 15:07:09"},
        {"2026-04-05", "2026-04-05 00:00:00"},
        {"  2026-04-05  ", "2026-04-05 00:00:00"},
        {"31/12/2026 11:59:59 PM", "2026-12-31 23:59:59"},
        {"29/02/2028", "2028-02-29 00:00:00"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(portal_time(c.sent), c.stored) << c.sent;
}

TEST(PortalTime, UnreadableDatesAreRefusedWithTheTextAfterTheColon) {
    // Among these are days the calendar lacks (29 February 2027), hours out of range (13 with PM,
    // 24:00:00) and separators that do not fit the order. The last one lacks seconds, which only
    // the slash form may leave out.
    for (const char* sent : {"5 April", "2026-02-30", "29/02/2027", "05/04/2026 13:07:09 PM", "2026-04-05 24:00:00",
                             "2026/04/05", "05-04-2026", "2026-04-05 15:07"}) {
        try {
            portal_time(sent);
            // Reached only if nothing was thrown. ADD_FAILURE does not stop the test, so the
            // remaining texts are still tried.
            ADD_FAILURE() << sent << " was read";
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("The portal sent a date that cannot be read: ") + sent);
        }
    }
}

TEST(PortalTime, StoredTimesAreShownOnATwelveHourClock) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Seconds are cut off, not rounded: 23:59:59 shows as 11:59 PM. Hour 0 shows as 12 AM and hour
    // 12 as 12 PM.
    const Case cases[] = {
        {"2026-04-05 15:07:09", "05-04-2026 03:07 PM"},
        {"2026-04-05 00:05:00", "05-04-2026 12:05 AM"},
        {"2026-04-05 12:00:00", "05-04-2026 12:00 PM"},
        {"2026-12-31 23:59:59", "31-12-2026 11:59 PM"},
        {"", ""},
        {"05/04/2026", "05/04/2026"},  // not the stored form: unchanged
        {"2026-04-05", "2026-04-05"},
    };
    for (const auto& c : cases) EXPECT_EQ(nice_time(c.stored), c.shown) << c.stored;
}

TEST(PortalTime, TheWindowIsTwentyFourHoursToTheSecond) {
    // The fixed clock makes the one-second boundary testable; with the real time these stored
    // values would drift out of the window.
    ClockScope clock("2026-04-06 15:07:09");
    EXPECT_EQ(now_text(), "2026-04-06 15:07:09");
    struct Case {
        const char* stored;
        bool within;
    };
    // The limit is inclusive: 86,400 seconds back is still inside, 86,401 is not. Text that is not
    // in the stored form counts as outside, even the slash date from the same day.
    const Case cases[] = {
        {"2026-04-05 15:07:09", true},   // exactly 24 hours old
        {"2026-04-05 15:07:08", false},  // one second more
        {"2026-04-06 15:07:09", true},
        {"2026-04-07 09:00:00", true},   // still to come
        {"2026-03-31 23:59:59", false},  // across the month turn
        {"", false},
        {"not a time", false},
        {"06/04/2026 10:00:00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(within_24h(c.stored), c.within) << c.stored;
}

TEST(PortalTime, TheClockComesBackWhenTheScopeEnds) {
    std::string before = now_text();
    {
        ClockScope clock("2020-01-01 00:00:00");
        EXPECT_EQ(now_text(), "2020-01-01 00:00:00");
    }
    EXPECT_NE(now_text(), "2020-01-01 00:00:00");
    // Text comparison works as time order here because the form is fixed in width and runs from
    // year down to second.
    EXPECT_GE(now_text(), before);
}

TEST(EwbStatus, FollowsNumberCancellationAndValidity) {
    // One document is changed step by step under a fixed noon, so each check builds on the fields
    // set before it. A validity ending exactly now is still active; one second earlier is expired.
    ClockScope clock("2026-04-06 12:00:00");
    GstDocument d;
    EXPECT_EQ(ewb_status(nullptr), "");
    EXPECT_EQ(ewb_status(&d), "");  // no number
    d.ewb_no = "141000123456";
    EXPECT_EQ(ewb_status(&d), "Part A only");
    d.ewb_valid_till = "2026-04-06 11:59:59";
    EXPECT_EQ(ewb_status(&d), "Expired");
    d.ewb_valid_till = "2026-04-06 12:00:00";
    EXPECT_EQ(ewb_status(&d), "Active");
    // The validity still holds at this point, so the result shows that a cancellation is looked at
    // before the dates.
    d.ewb_status = "cancelled";
    EXPECT_EQ(ewb_status(&d), "Cancelled");
}

}  // namespace
}  // namespace vl::gst
