// An invoice save answers only once what it wrote is on the disk, and the
// disk's sync is not made while the save holds the write lock.
#include <gtest/gtest.h>

#include <memory>

#include "tests/documents/invoices/form_fixture.h"
#include "tests/support/log_sync_watch.h"

namespace vl::test {
namespace {

class InvoiceSaveOnDisk : public InvoiceForm {
protected:
    // Watching from before the server opens its first connection.
    void SetUp() override {
        watch = std::make_unique<LogSyncWatch>();
        InvoiceForm::SetUp();
    }
    void TearDown() override {
        InvoiceForm::TearDown();
        watch.reset();
    }
    std::unique_ptr<LogSyncWatch> watch;
};

TEST_F(InvoiceSaveOnDisk, TheSaveIsOnTheDiskWhenItsAnswerComes) {
    TestClient c = as(owner, company);
    {
        // The first save also marks the company's clean books as out of
        // date, a commit of its own after the view's.
        auto first = base_form("domestic");
        add_goods(first, {{"Shirt", "1", "250.00", "6205", "pcs", "0", "5"}});
        auto r = c.post_form("/invoices/new", first);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 302) << said_text(c, r);
    }
    for (const char* type : {"domestic", "export"}) {
        SCOPED_TRACE(type);
        auto form = base_form(type);
        add_goods(form, {{"Cotton Towel", "2", "100.00", "6302", "pcs", "0", "18", std::to_string(cotton)},
                         {"Shirt", "1", "250.00", "6205", "pcs", "0", "5"}});
        const int64_t before = last_invoice();
        const int syncs = watch->syncs();
        const int under_lock = watch->syncs_under_write_lock();
        auto r = c.post_form("/invoices/new", form);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 302) << said_text(c, r);
        // Nothing the save wrote to the log still waits for the disk.
        EXPECT_FALSE(watch->unsynced_log());
        // One sync, the save's, which also carries the form key's claim.
        EXPECT_EQ(watch->syncs(), syncs + 1);
        EXPECT_EQ(watch->syncs_under_write_lock(), under_lock);
        EXPECT_GT(last_invoice(), before);
        EXPECT_EQ(items(last_invoice()).size(), 2u);
    }
}

// A refused save writes nothing of its own, and its answer still comes only
// once the claim of its form key is on the disk: a resend is a replay.
TEST_F(InvoiceSaveOnDisk, ARefusedSaveAnswersWithItsFormKeyOnTheDisk) {
    TestClient c = as(owner, company);
    auto form = base_form("domestic");
    form.erase("invoice_date");
    form.emplace("invoice_date", "not a day");
    add_goods(form, {{"Cotton Towel", "2", "100.00", "6302", "pcs", "0", "18", std::to_string(cotton)}});
    const int64_t before = last_invoice();
    const int syncs = watch->syncs();
    auto r = c.post_form("/invoices/new", form);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(last_invoice(), before);
    EXPECT_FALSE(watch->unsynced_log());
    EXPECT_EQ(watch->syncs(), syncs + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM idempotency_keys WHERE idempotency_key = ?", {c.last_key()}), 1);
    auto again = c.post_form_with_key("/invoices/new", form, c.last_key());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 302);
    EXPECT_EQ(last_invoice(), before);
}

}  // namespace
}  // namespace vl::test
