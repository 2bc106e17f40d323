// The gst_documents store on a real billing.db: one row per bill, made on the
// first save, each save setting only the columns it names.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "gst/documents/gst_doc_store.h"
#include "tests/support/temp_dir.h"

namespace vl::gst {
namespace {

class DocStore : public ::testing::Test {
protected:
    void SetUp() override {
        const auto file = dir.path() / "billing.db";
        init_db(file, {}, fresh_layout_image());
        db = Db::connect(file.string());
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, email, password_hash) VALUES ('Owner', 'owner@example.com', 'x')");
        int64_t user = db->last_insert_id();
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Acme Exports')", {user});
        company = db->last_insert_id();
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Other Company')", {user});
        other = db->last_insert_id();
        tx.commit();
    }
    int64_t rows() { return db->scalar("SELECT COUNT(*) FROM gst_documents").as_int(); }

    test::TempDir dir;
    std::unique_ptr<Db> db;
    int64_t company = 0, other = 0;
};

TEST_F(DocStore, FirstSaveMakesTheRowLaterSavesSetOnlyTheirColumns) {
    EXPECT_FALSE(record(*db, company, "invoice", 7));
    {
        Transaction tx(*db);
        save(*db, company, "invoice", 7,
             {{"irn", std::string(64, 'a')}, {"ack_no", "112610000123456"}, {"irn_status", "active"}});
        tx.commit();
    }
    auto d = record(*db, company, "invoice", 7);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->irn, std::string(64, 'a'));
    EXPECT_EQ(d->ack_no, "112610000123456");
    EXPECT_EQ(d->irn_status, "active");
    EXPECT_EQ(d->ewb_no, "");
    EXPECT_EQ(d->ewb_history, "[]");

    {
        Transaction tx(*db);
        save(*db, company, "invoice", 7, {{"ewb_no", "141000123456"}, {"ewb_status", "active"}, {"ack_no", nullptr}});
        tx.commit();
    }
    d = record(*db, company, "invoice", 7);
    EXPECT_EQ(d->irn, std::string(64, 'a'));  // the other half stays
    EXPECT_EQ(d->ewb_no, "141000123456");
    EXPECT_EQ(d->ack_no, "");  // null stored as empty text
    EXPECT_EQ(rows(), 1);

    // Same bill id, other kind or other company: rows of their own.
    EXPECT_FALSE(record(*db, other, "invoice", 7));
    EXPECT_FALSE(record(*db, company, "sales_bill", 7));
    {
        Transaction tx(*db);
        save(*db, company, "sales_bill", 7, {{"irn", "b"}});
        save(*db, other, "invoice", 7, {});
        tx.commit();
    }
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(record(*db, other, "invoice", 7)->irn, "");
}

TEST_F(DocStore, RefusalsLeaveTheTableUnchanged) {
    {
        Transaction tx(*db);
        EXPECT_THROW(save(*db, company, "invoice", 1, {{"irn = 'x', company_id", "1"}}), std::invalid_argument);
        EXPECT_THROW(save(*db, company, "challan", 1, {{"irn", "x"}}), std::invalid_argument);
        EXPECT_THROW(record(*db, company, "purchase", 1), std::invalid_argument);
        tx.commit();
    }
    EXPECT_EQ(rows(), 0);
    // Writing needs the caller's transaction.
    EXPECT_THROW(save(*db, company, "invoice", 1, {{"irn", "x"}}), std::logic_error);
    EXPECT_EQ(rows(), 0);
    // A save the caller does not commit leaves nothing.
    {
        Transaction tx(*db);
        save(*db, company, "invoice", 1, {{"irn", "x"}});
    }
    EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace vl::gst
