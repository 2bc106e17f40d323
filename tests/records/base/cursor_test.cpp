// A store's walk over many rows reads each column as the row's Value reads
// it, so a read moved from Db::query onto a cursor keeps every figure to the
// bit; and it reads only.
#include "records/base/cursor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/db/db.h"
#include "tests/support/temp_dir.h"

namespace vl::stored {
namespace {

class CursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = Db::connect((dir_ / "t.db").string());
        db_->exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, v)");
        Transaction tx(*db_);
        // Every kind of value a stored column can hold, including the odd
        // ones a file kept from older programs has.
        const Value values[] = {Value(),          Value(int64_t(42)), Value(-7),           Value(2.675),
                                Value(0.1 + 0.2), Value(1e15),        Value(100.0),        Value("1.50"),
                                Value(" 12 "),    Value("abc"),       Value(""),           Value("12abc"),
                                Value("1e3"),     Value("-0"),        Value("\xe0\xae\x95"), Value(Blob{{'4', '2'}}),
                                Value(-1e-7),     Value(123456789012345678LL)};
        for (const Value& v : values) db_->execute("INSERT INTO t (v) VALUES (?)", {v});
        tx.commit();
    }
    void TearDown() override { db_.reset(); }
    test::TempDir dir_;
    std::unique_ptr<Db> db_;
};

TEST_F(CursorTest, ReadsEveryColumnAsTheRowValueDoes) {
    const auto rows = db_->query("SELECT id, v FROM t ORDER BY id");
    Cursor c(*db_, "SELECT id, v FROM t ORDER BY id");
    size_t n = 0;
    while (c.next()) {
        ASSERT_LT(n, rows.size());
        const Value& v = rows[n]["v"];
        EXPECT_EQ(c.integer(0), rows[n].i("id"));
        EXPECT_EQ(c.value(1), v) << n;
        EXPECT_EQ(c.is_null(1), v.is_null()) << n;
        EXPECT_EQ(c.integer(1), v.as_int(0)) << n;
        EXPECT_EQ(std::signbit(c.real(1)), std::signbit(v.as_double(0))) << n;
        EXPECT_EQ(c.real(1), v.as_double(0)) << n;
        EXPECT_EQ(c.text(1), v.as_text()) << n;
        EXPECT_EQ(c.integer_or_null(1).has_value(), !v.is_null()) << n;
        EXPECT_EQ(c.real_or_null(1).has_value(), !v.is_null()) << n;
        if (!v.is_null()) EXPECT_EQ(*c.real_or_null(1), v.as_double(0)) << n;
        ++n;
    }
    EXPECT_EQ(n, rows.size());
    EXPECT_FALSE(c.next());  // stays at its end
}

TEST_F(CursorTest, BindsItsParametersAndReadsOnly) {
    Cursor c(*db_, "SELECT COUNT(*) FROM t WHERE id > ? AND id <= ? AND (v = ? OR v IS NULL OR ? IS NULL)",
             {int64_t(0), 3.5, "x", Value()});
    ASSERT_TRUE(c.next());
    EXPECT_EQ(c.integer(0), 3);
    EXPECT_THROW(Cursor(*db_, "DELETE FROM t"), std::logic_error);
    EXPECT_THROW(Cursor(*db_, "SELECT nothing FROM nowhere"), DbError);
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM t").as_int(), 18);
}

}  // namespace
}  // namespace vl::stored
