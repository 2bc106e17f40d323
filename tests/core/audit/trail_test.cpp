// The audit trail from the program's side: protection, security events, the
// acting user, change lists, the trail query and undo.
#include <gtest/gtest.h>

#include <thread>

#include "core/audit/audit.h"
#include "core/audit/triggers.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "core/db/write_gate.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vl;

namespace {

// Exercises the audit functions directly on a fresh database with two users and a company for
// each. The tests write ordinary rows, the triggers turn them into audit_log lines, and the audit
// calls then read, filter or undo those lines. The acting user is kept per thread, and the name
// cache and the time of the last trigger check per process, so the constructor resets them before
// it writes anything. The destructor clears the actor again, or the next test on this thread would
// write under it.
struct Books {
    vl::test::TempDir tmp;
    // Built from tmp, so it has to stay below it: members are initialised in the order they are
    // declared.
    fs::path path = tmp / "billing.db";
    std::unique_ptr<Db> db;
    int64_t asha = 0, ravi = 0, c1 = 0, c2 = 0;
    Books() {
        audit::reset_process_state();
        audit::clear_actor();
        init_db(path);
        db = Db::connect(path.string());
        // No actor is set yet, so these four rows are logged as system. The trail test counts on
        // those lines.
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, username, email, password_hash) VALUES ('Asha', 'asha', 'a@x.in', 'h')");
        asha = db->last_insert_id();
        // The name is left empty on purpose: it makes the display name fall back to the user name.
        db->execute("INSERT INTO users (name, username, email, password_hash) VALUES ('', 'ravi', 'r@x.in', 'h')");
        ravi = db->last_insert_id();
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Asha Exports')", {asha});
        c1 = db->last_insert_id();
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Ravi Traders')", {ravi});
        c2 = db->last_insert_id();
        tx.commit();
    }
    ~Books() { audit::clear_actor(); }
    int64_t add_customer(int64_t company, const std::string& name) {
        Transaction tx(*db);
        db->execute("INSERT INTO customers (company_id, name, city) VALUES (?, ?, 'Chennai')", {company, name});
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }
    // The table name is joined into the SQL because SQLite cannot bind one; the id is bound. The
    // result is the newest log id, which is the line of this delete as long as it logs one line
    // and nothing else writes in between.
    int64_t delete_row(const std::string& table, int64_t id) {
        Transaction tx(*db);
        db->execute("DELETE FROM " + table + " WHERE id = ?", {id});
        tx.commit();
        return audit::last_log_id(*db);
    }
};

}  // namespace

TEST(AuditLog, RowsCannotBeChangedOrDeleted) {
    Books b;
    b.add_customer(b.c1, "Kumar");
    int64_t n = b.db->scalar("SELECT COUNT(*) FROM audit_log").as_int();
    // SQLite triggers fire once per row. On an empty log both statements would touch nothing and
    // raise no error, so the test would prove nothing.
    ASSERT_GT(n, 0);
    struct Case {
        const char* sql;
        const char* message;
    } cases[] = {{"UPDATE audit_log SET label = 'x'", "The audit trail cannot be changed."},
                 {"DELETE FROM audit_log", "The audit trail cannot be deleted."}};
    for (const auto& c : cases) {
        // Left without a commit, so each refused statement is rolled back before the next case
        // begins.
        Transaction tx(*b.db);
        try {
            b.db->execute(c.sql);
            FAIL() << c.sql;
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(b.db->scalar("SELECT COUNT(*) FROM audit_log").as_int(), n);
}

TEST(AuditActor, BackgroundWritesAreSystemAndRequestWritesCarryTheUser) {
    Books b;
    // No actor on this thread: background work.
    b.add_customer(b.c1, "Background");
    auto row = b.db->query_one("SELECT user_id, user_name, action FROM audit_log ORDER BY id DESC LIMIT 1");
    EXPECT_TRUE((*row)["user_id"].is_null());
    EXPECT_EQ(row->s("user_name"), "system");
    EXPECT_EQ(row->s("action"), "created");

    audit::set_actor(b.asha, "Asha");
    b.add_customer(b.c1, "Typed");
    row = b.db->query_one("SELECT user_id, user_name FROM audit_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(row->i("user_id"), b.asha);
    EXPECT_EQ(row->s("user_name"), "Asha");

    // Another thread never sees this thread's user.
    std::thread([&] {
        // A connection of its own keeps b.db on the main thread. The thread is joined before the
        // log is read, so the newest line is its insert.
        auto db2 = Db::connect(b.path.string());
        Transaction tx(*db2);
        db2->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Thread')", {b.c1});
        tx.commit();
    }).join();
    EXPECT_EQ(b.db->scalar("SELECT user_name FROM audit_log ORDER BY id DESC LIMIT 1").as_text(), "system");

    // Schema set-up inside a request counts as the system's work, and the user comes back after.
    {
        audit::SystemActorScope sys;
        b.add_customer(b.c1, "Repair");
        EXPECT_EQ(b.db->scalar("SELECT user_name FROM audit_log ORDER BY id DESC LIMIT 1").as_text(), "system");
    }
    b.add_customer(b.c1, "Typed again");
    EXPECT_EQ(b.db->scalar("SELECT user_name FROM audit_log ORDER BY id DESC LIMIT 1").as_text(), "Asha");
    audit::clear_actor();
    b.add_customer(b.c1, "After teardown");
    EXPECT_EQ(b.db->scalar("SELECT user_name FROM audit_log ORDER BY id DESC LIMIT 1").as_text(), "system");
}

TEST(AuditActor, DisplayNameIsCachedForTheProcess) {
    Books b;
    EXPECT_EQ(audit::display_name(*b.db, b.asha), "Asha");
    EXPECT_EQ(audit::display_name(*b.db, b.ravi), "ravi");  // no name: the user name
    // An unknown id gives a made-up name instead of an error, so a caller always has something to
    // show.
    EXPECT_EQ(audit::display_name(*b.db, 999), "user 999");
    Transaction tx(*b.db);
    b.db->execute("UPDATE users SET name = 'Asha R' WHERE id = ?", {b.asha});
    tx.commit();
    // The first call stored the name, so a plain SQL update goes unnoticed until the cache is
    // dropped.
    EXPECT_EQ(audit::display_name(*b.db, b.asha), "Asha");
    audit::reset_process_state();
    EXPECT_EQ(audit::display_name(*b.db, b.asha), "Asha R");
    // After the file was swapped (restore), an id may belong to someone else.
    Transaction tx2(*b.db);
    b.db->execute("UPDATE users SET name = 'Meena' WHERE id = ?", {b.asha});
    tx2.commit();
    EXPECT_EQ(audit::display_name(*b.db, b.asha), "Asha R");
    { vl::ExclusiveWriteHold swap; }
    EXPECT_EQ(audit::display_name(*b.db, b.asha), "Meena");
}

// Recorded alone, an event is committed at once; inside the caller's
// Transaction it is part of the caller's work and shares its fate (it never
// commits the caller's half-done work).
TEST(AuditRecord, SecurityEventCommitsAloneOrWithItsCaller) {
    Books b;
    // A second connection sees committed rows only, so counting through it tells a saved event
    // from a pending one.
    auto other = Db::connect(b.path.string());
    auto security_rows = [&] {
        return other->scalar("SELECT COUNT(*) FROM audit_log WHERE table_name = 'security'").as_int();
    };
    {
        Transaction tx(*b.db);
        b.db->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Abandoned')", {b.c1});
        audit::record(*b.db, "sign-in", "Never saved", b.ravi);
        // The event must not end the caller's transaction. The block then closes without a commit,
        // and the customer and the event vanish together.
        EXPECT_TRUE(b.db->in_transaction());
    }
    EXPECT_EQ(security_rows(), 0);
    EXPECT_EQ(other->scalar("SELECT COUNT(*) FROM customers WHERE name = 'Abandoned'").as_int(), 0);
    {
        Transaction tx(*b.db);
        b.db->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Pending')", {b.c1});
        audit::record(*b.db, "sign-in", "Signed in from this computer", b.ravi);
        EXPECT_EQ(security_rows(), 0);  // not before the caller's commit
        tx.commit();
    }
    EXPECT_EQ(other->scalar("SELECT COUNT(*) FROM customers WHERE name = 'Pending'").as_int(), 1);
    auto row = other->query_one("SELECT * FROM audit_log WHERE table_name = 'security'");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->s("action"), "sign-in");
    // A security event is about no table row, so its row_id is 0 and not null, while the company
    // it was not given is null.
    EXPECT_EQ(row->i("row_id"), 0);
    EXPECT_EQ(row->s("user_name"), "ravi");
    EXPECT_TRUE((*row)["company_id"].is_null());

    // Without a user the acting user is taken, and none is set here, so the line says system.
    audit::record(*b.db, "lock-out", "Too many codes", std::nullopt, b.c1);
    EXPECT_FALSE(b.db->in_transaction());
    // The two are the Pending event and this one; the abandoned event was rolled back and left no
    // line.
    EXPECT_EQ(security_rows(), 2);  // alone: committed at once
    EXPECT_EQ(b.db->scalar("SELECT user_name FROM audit_log ORDER BY id DESC LIMIT 1").as_text(), "system");
    audit::set_actor(b.asha, "Asha");
    audit::record(*b.db, "pin-set", "PIN set", 4242);  // an unknown user: the acting user
    EXPECT_EQ(b.db->scalar("SELECT user_name FROM audit_log ORDER BY id DESC LIMIT 1").as_text(), "Asha");
}

TEST(AuditChanges, ListsAndNames) {
    // Only real differences are listed: id and updated_at are passed over and city is the same,
    // which leaves name and phone. A field missing from the old row has an empty old value.
    auto edited = audit::changes("edited", R"({"id":3,"name":"A","city":"X","updated_at":"1"})",
                                 R"({"id":3,"name":"B","city":"X","updated_at":"2","phone":"9"})");
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_EQ(edited[0].field, "name");
    EXPECT_EQ(edited[0].old_value, "A");
    EXPECT_EQ(edited[0].new_value, "B");
    EXPECT_EQ(edited[1].field, "phone");
    EXPECT_EQ(edited[1].old_value, "");

    // A new row lists filled fields only. The empty gst and the zero amount drop out along with id
    // and created_at, leaving name and rate.
    auto created = audit::changes("created", "", R"({"id":7,"name":"Kumar","gst":"","amount":0,"rate":12.5,"created_at":"x"})");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].field, "name");
    EXPECT_EQ(created[1].field, "rate");
    EXPECT_EQ(created[1].new_value, "12.5");
    // Text that is not JSON, or JSON that is not an object, gives an empty list instead of an
    // exception.
    EXPECT_TRUE(audit::changes("deleted", "not json", "").empty());
    EXPECT_TRUE(audit::changes("edited", "[1]", "[2]").empty());

    // Some tables have a fixed singular name. Others are built from the table name, so bank_lines
    // keeps its plural and becomes Bank Lines.
    EXPECT_EQ(audit::friendly("customers"), "Customer");
    EXPECT_EQ(audit::friendly("security"), "Security");
    EXPECT_EQ(audit::friendly("bank_lines"), "Bank Lines");
}

TEST(AuditUndo, DeleteOfCustomerComesBackOnce) {
    Books b;
    audit::set_actor(b.asha, "Asha");
    int64_t id = b.add_customer(b.c1, "Kumar");
    int64_t log_id = b.delete_row("customers", id);
    // The second argument is a mark: only deletes logged after it are offered. Here it is the id
    // just before the delete, as a caller would note it before starting its work.
    auto offer = audit::undo_offer_after(*b.db, log_id - 1, b.asha);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->id, log_id);
    EXPECT_EQ(offer->what, "Customer");
    EXPECT_EQ(offer->label, "Kumar");

    auto r = audit::undo_delete(*b.db, log_id, b.asha, b.c1);
    EXPECT_EQ(r.message, "Customer Kumar is back.");
    EXPECT_EQ(r.category, "ok");
    // The row returns under its old id and with its city, so the whole row is restored and not
    // just its label.
    auto back = b.db->query_one("SELECT * FROM customers WHERE id = ?", {id});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->s("city"), "Chennai");
    // Putting the row back is an insert, so the triggers log it as created under the acting user.
    // The delete line stays, as log rows cannot be changed.
    auto line = b.db->query_one("SELECT * FROM audit_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(line->s("action"), "created");
    EXPECT_EQ(line->i("user_id"), b.asha);

    // The restored row is found by its id, so a second undo is harmless and reported as info, not
    // as an error.
    r = audit::undo_delete(*b.db, log_id, b.asha, b.c1);
    EXPECT_EQ(r.message, "It is already back.");
    EXPECT_EQ(r.category, "info");
}

TEST(AuditUndo, Refusals) {
    Books b;
    audit::set_actor(b.asha, "Asha");
    // This holds the id of the delete's log line, not the customer's id.
    int64_t kumar = b.delete_row("customers", b.add_customer(b.c1, "Kumar"));
    const std::string no = "That delete can no longer be undone.";
    EXPECT_EQ(audit::undo_delete(*b.db, kumar, b.ravi, b.c1).message, no);    // another user
    EXPECT_EQ(audit::undo_delete(*b.db, kumar, b.asha, b.c2).message, no);    // another company
    EXPECT_EQ(audit::undo_delete(*b.db, kumar + 100, b.asha, b.c1).message, no);  // no such line
    // A table that is not undoable.
    Transaction tx(*b.db);
    b.db->execute("INSERT INTO products (company_id, name) VALUES (?, 'Rice')", {b.c1});
    int64_t pid = b.db->last_insert_id();
    tx.commit();
    int64_t prod = b.delete_row("products", pid);
    EXPECT_EQ(audit::undo_delete(*b.db, prod, b.asha, b.c1).message, no);
    // The offer follows the same rule as the undo: no offer is made for a delete that would be
    // refused.
    EXPECT_FALSE(audit::undo_offer_after(*b.db, prod - 1, b.asha));
    // A line that is not a delete.
    int64_t created = b.db->scalar("SELECT MIN(id) FROM audit_log WHERE action = 'created' AND table_name = 'customers'").as_int();
    EXPECT_EQ(audit::undo_delete(*b.db, created, b.asha, b.c1).message, no);
}

TEST(AuditUndo, ConflictAndEmptyLabel) {
    Books b;
    audit::set_actor(b.asha, "Asha");
    Transaction tx(*b.db);
    b.db->execute("INSERT INTO suppliers (company_id, name) VALUES (?, 'Mills')", {b.c1});
    int64_t sid = b.db->last_insert_id();
    tx.commit();
    int64_t gone = b.delete_row("suppliers", sid);
    Transaction tx2(*b.db);
    // The name differs from the deleted one in case alone, and that is enough to clash.
    b.db->execute("INSERT INTO suppliers (company_id, name) VALUES (?, 'MILLS')", {b.c1});
    tx2.commit();
    auto r = audit::undo_delete(*b.db, gone, b.asha, b.c1);
    EXPECT_EQ(r.message, "It could not be put back because something with the same name was added meanwhile.");
    EXPECT_EQ(r.category, "error");
    // The failed insert must leave no transaction open, or tx3 below could not begin.
    EXPECT_FALSE(b.db->in_transaction());

    Transaction tx3(*b.db);
    b.db->execute("INSERT INTO expenses (company_id, expense_date, category, amount, payment_mode) "
                  "VALUES (?, '2026-03-01', 'Rent', 1500, 'Cash')",
                  {b.c1});
    int64_t eid = b.db->last_insert_id();
    tx3.commit();
    int64_t exp = b.delete_row("expenses", eid);
    // This expense has no label, so the message names the kind alone, without a gap where the
    // label would stand.
    EXPECT_EQ(audit::undo_delete(*b.db, exp, b.asha, b.c1).message, "Expense is back.");
}

TEST(AuditTrail, FiltersPagesAndCompanylessRows) {
    Books b;
    audit::set_actor(b.asha, "Asha");
    Transaction tx(*b.db);
    // A page holds 100 rows, so 120 customers fill one page and leave 20 on a second.
    for (int i = 0; i < 120; ++i) b.db->execute("INSERT INTO customers (company_id, name) VALUES (?, ?)", {b.c1, "C" + std::to_string(i)});
    tx.commit();
    // This row and the event below must stay out of the counts for c1 unless companyless rows are
    // asked for; the other company's row stays out even then.
    b.add_customer(b.c2, "Elsewhere");
    audit::record(*b.db, "sign-in", "Signed in", b.asha);

    audit::TrailFilter f;
    f.kind = "customers";
    auto p1 = audit::trail(*b.db, b.c1, false, f);
    EXPECT_EQ(p1.total, 120);
    EXPECT_EQ(p1.pages, 2);
    EXPECT_EQ(p1.rows.size(), 100u);
    EXPECT_EQ(p1.rows.front().s("label"), "C119");  // newest first
    // A page past the end keeps its number and has no rows, while the page count still says 2.
    f.page = 3;
    auto past = audit::trail(*b.db, b.c1, false, f);
    EXPECT_TRUE(past.rows.empty());
    EXPECT_EQ(past.pages, 2);
    EXPECT_EQ(past.page, 3);

    audit::TrailFilter q;
    q.q = "  c11 ";  // blanks collapsed, case-insensitive
    EXPECT_EQ(audit::trail(*b.db, b.c1, false, q).total, 11);  // C11, C110..C119
    q.q = "C1_9";  // a typed _ is a wildcard
    EXPECT_EQ(audit::trail(*b.db, b.c1, false, q).total, 2);  // C109, C119

    audit::TrailFilter all;
    // The customers and the company's own row (its company is itself).
    EXPECT_EQ(audit::trail(*b.db, b.c1, false, all).total, 121);
    auto admin = audit::trail(*b.db, b.c1, true, all);
    EXPECT_EQ(admin.total, 121 + 3);  // with the two accounts and the sign-in
    bool saw_sign_in = false;
    // Only the first 100 of the 124 lines are in rows, but the sign-in was written last and so
    // comes first.
    for (const auto& r : admin.rows) saw_sign_in |= r.s("action") == "sign-in";
    EXPECT_TRUE(saw_sign_in);
    // Each name appears once, in order. The system entry comes from the rows that Books wrote
    // before an actor was set.
    EXPECT_EQ(admin.users, (std::vector<std::string>{"Asha", "system"}));
    ASSERT_FALSE(admin.kinds.empty());
    for (size_t i = 1; i < admin.kinds.size(); ++i) EXPECT_LE(admin.kinds[i - 1].second, admin.kinds[i].second);

    audit::TrailFilter dates;
    // The lines are stamped as the test runs, so none falls in the year 2000, even with
    // companyless rows let in.
    dates.start = "2000-01-01";
    dates.end = "2000-12-31";
    EXPECT_EQ(audit::trail(*b.db, b.c1, true, dates).total, 0);
}

TEST(AuditAdmin, LowestUserIdIsTheInstallationAdministrator) {
    Books b;
    // Books inserts Asha before Ravi, so Asha has the lower id.
    EXPECT_EQ(audit::installation_admin(*b.db), b.asha);
    EXPECT_TRUE(audit::is_installation_admin(*b.db, b.asha));
    EXPECT_FALSE(audit::is_installation_admin(*b.db, b.ravi));
}

TEST(AuditEnsure, CheckRunsOncePerInterval) {
    Books b;
    // Setting up the database has already created the triggers. They are dropped first so that
    // their return can only be the work of maybe_ensure.
    audit::drop_triggers(*b.db);
    // It counts as the first check because Books reset the process state; otherwise a check in an
    // earlier test could still be within the interval.
    audit::maybe_ensure(*b.db);  // first check of the process
    // In LIKE a bare underscore matches any character, so aud_% would also count names that begin
    // with audit. The escape makes it a literal underscore.
    auto triggers = [&] { return b.db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'aud\\_%' ESCAPE '\\'").as_int(); };
    EXPECT_GT(triggers(), 0);
    audit::drop_triggers(*b.db);
    audit::maybe_ensure(*b.db);  // within 30 s: skipped
    // A count of 0 proves the skip: triggers dropped within the interval stay missing until a
    // later or forced check.
    EXPECT_EQ(triggers(), 0);
    audit::maybe_ensure(*b.db, /*force=*/true);
    EXPECT_GT(triggers(), 0);
}
