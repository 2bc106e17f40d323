/*
 * Runs SQL against a freshly built billing.db and reads back what the aud_ triggers wrote to
 * audit_log. The tests that need a database build their own Fixture, change rows, and compare the
 * log lines of one table, oldest first. The later tests look at the triggers in sqlite_master: how
 * their names follow a table's columns, and what drop_triggers and ensure remove, keep or rebuild.
 * The actor given to set_audit_actor is not tied to a database handle, so the test that sets it
 * also clears it.
 */
#include "core/audit/triggers.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

using vl::Db;
using vl::Transaction;
namespace audit = vl::audit;

namespace {

// Leaves user 1 and company 1 committed, with one log line for each of the two tables; the sizes
// expected below count from there. Members are destroyed in reverse order, so db closes its
// connection before tmp goes.
struct Fixture {
    vl::test::TempDir tmp;
    std::unique_ptr<Db> db;
    Fixture() {
        vl::init_db(tmp / "billing.db");
        db = Db::connect((tmp / "billing.db").string());
        Transaction tx(*db);
        // The stored value contains "secret", so the later search for that word would also catch a
        // leak from this insert, not just from the updates.
        db->execute(
            "INSERT INTO users (name, email, password_hash, username) VALUES ('Asha', 'a@b.in', 'secret-h', 'asha')");
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'Co')");
        tx.commit();
    }
    // Ordering by id gives the lines in the order they were written, so index 0 is the oldest and
    // tests can address a line by its position.
    std::vector<vl::Row> log(const std::string& table) {
        return db->query("SELECT * FROM audit_log WHERE table_name = ? ORDER BY id", {table});
    }
    std::set<std::string> triggers_of(const std::string& table) {
        std::set<std::string> out;
        for (auto& r : db->query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? AND "
                                 "substr(name, 1, 4) = 'aud_'",
                                 {table}))
            out.insert(r.s("name"));
        return out;
    }
};

// Turns a thrown exception into its text. No exception gives empty text, so comparing with the
// expected sentence fails both when the statement succeeds and when it fails for another reason.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(AuditTriggers, LogRowsCannotBeChangedOrDeleted) {
    Fixture f;
    // SQLite triggers fire per affected row. On an empty log the UPDATE and DELETE below would
    // touch nothing and raise no error, so there must be rows first.
    ASSERT_GT(f.db->scalar("SELECT COUNT(*) FROM audit_log").as_int(), 0);
    Transaction tx(*f.db);
    EXPECT_EQ(error_of([&] { f.db->execute("UPDATE audit_log SET label = 'x'"); }),
              "The audit trail cannot be changed.");
    EXPECT_EQ(error_of([&] { f.db->execute("DELETE FROM audit_log"); }), "The audit trail cannot be deleted.");
}

TEST(AuditTriggers, SecretsNeverReachTheLog) {
    Fixture f;
    Transaction tx(*f.db);
    f.db->execute("UPDATE users SET password_hash = 'new-secret', pin_hash = 'pin-secret', pin_fails = 2");
    tx.commit();
    auto lines = f.log("users");
    ASSERT_EQ(lines.size(), 1u);  // the insert; a change of secrets alone writes nothing
    Transaction tx2(*f.db);
    // Changes a recorded column and a secret together: the name forces a log line, and that line
    // must still leave the secret out.
    f.db->execute("UPDATE users SET name = 'Asha K', password_hash = 'third-secret'");
    tx2.commit();
    lines = f.log("users");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].s("action"), "edited");
    EXPECT_EQ(lines[1].s("label"), "Asha K");
    // The users table is not tied to a company, so the line carries null here and not 0.
    EXPECT_TRUE(lines[1]["company_id"].is_null());
    auto all = f.db->scalar("SELECT group_concat(old_json || new_json, '') FROM audit_log").as_text();
    // Looks for values and column names alike. The password and PIN values written above share the
    // word "secret", so one search covers them; the other three are keys.
    for (auto secret : {"secret", "password_hash", "pin_hash", "pin_fails"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;

    // The company's own secrets and files stay out as well.
    Transaction tx3(*f.db);
    // The slogan is an ordinary column and makes the trigger write a line. The shared "zz-" prefix
    // lets one search look for both secret values.
    f.db->execute("UPDATE companies SET access_password_hash = 'zz-hash', dsc_pfx_secret = 'zz-pfx', slogan = 'Hi'");
    tx3.commit();
    auto c = f.log("companies");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].i("company_id"), 1);  // a company's own id
    EXPECT_EQ(c[1].s("new_json").find("zz-"), std::string::npos);
    EXPECT_EQ(c[1].s("new_json").find("logo_filename"), std::string::npos);
    EXPECT_NE(c[1].s("new_json").find("\"slogan\":\"Hi\""), std::string::npos);
}

// One json_object() call needs two arguments per column. Where SQLite allows 127 arguments, 63
// columns use 126 and a 64th pair no longer fits, so a wider row has to be built from several
// pieces and still come out as one object.
TEST(AuditTriggers, WideRowsGiveOneValidObjectInColumnOrder) {
    Fixture f;
    // The actor must be set before the insert, because the trigger fills user_id and user_name
    // while the statement runs.
    vl::set_audit_actor(1, "Asha");
    Transaction tx(*f.db);
    f.db->execute(
        "INSERT INTO invoices (company_id, invoice_no, invoice_date, token, notes) VALUES (1, 'E/1', "
        "'2026-04-01', 'tok', 'a \"quoted\" note')");
    tx.commit();
    vl::clear_audit_actor();
    auto line = f.log("invoices").at(0);
    EXPECT_EQ(line.s("action"), "created");
    EXPECT_EQ(line.i("user_id"), 1);
    EXPECT_EQ(line.s("user_name"), "Asha");
    EXPECT_EQ(line.s("label"), "E/1");
    EXPECT_EQ(line.i("company_id"), 1);
    auto json = line.s("new_json");
    EXPECT_EQ(f.db->scalar("SELECT json_valid(?)", {json}).as_int(), 1);
    // json_each returns the members in the order they stand in the text. Comparing vectors rather
    // than sets therefore checks the column order as well as the selection.
    auto kept = audit::kept_columns(audit::table_columns(*f.db, "invoices"));
    std::vector<std::string> keys;
    for (auto& r : f.db->query("SELECT key FROM json_each(?)", {json})) keys.push_back(r.s("key"));
    EXPECT_EQ(keys, kept);
    EXPECT_GT(kept.size(), 63u);  // more than one json_object() call can take
    // Reading the note back through JSON shows that its quotation marks were escaped on the way in
    // and restored on the way out.
    EXPECT_EQ(f.db->scalar("SELECT json_extract(?, '$.notes')", {json}).as_text(), "a \"quoted\" note");
    EXPECT_EQ(json.find("\"token\""), std::string::npos);
}

TEST(AuditTriggers, NoiseOnlyUpdatesAndDeletes) {
    Fixture f;
    Transaction tx(*f.db);
    f.db->execute(
        "INSERT INTO invoices (company_id, invoice_no, invoice_date, token) VALUES (1, 'E1', '2026-04-01', 't')");
    // Both columns count as noise, so the log stays at the single line of the insert.
    f.db->execute("UPDATE invoices SET updated_at = '2026-04-02 10:00', updated_by = 1");
    tx.commit();
    EXPECT_EQ(f.log("invoices").size(), 1u);
    Transaction tx2(*f.db);
    // The notes go from empty text to NULL, which counts as a real change. A plain <> against NULL
    // yields NULL, not true, and would miss it, so the comparison has to be null-aware. The
    // expected size of 2 is the insert plus this edit.
    f.db->execute("UPDATE invoices SET updated_at = '2026-04-03 10:00', notes = NULL");
    f.db->execute("UPDATE invoices SET notes = NULL");  // null to null: no change
    tx2.commit();
    auto lines = f.log("invoices");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(f.db->scalar("SELECT json_extract(?, '$.notes')", {lines[1].s("old_json")}).as_text(), "");
    EXPECT_TRUE(f.db->scalar("SELECT json_extract(?, '$.notes')", {lines[1].s("new_json")}).is_null());
    Transaction tx3(*f.db);
    f.db->execute("DELETE FROM invoices");
    tx3.commit();
    lines = f.log("invoices");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].s("action"), "deleted");
    EXPECT_EQ(lines[2].s("new_json"), "");
    // A deleted row has no new values, so the label has to come from the old ones.
    EXPECT_EQ(lines[2].s("label"), "E1");
}

TEST(AuditTriggers, LabelsTakeTheFirstFilledColumn) {
    Fixture f;
    Transaction tx(*f.db);
    f.db->execute("INSERT INTO suppliers (company_id, name) VALUES (1, 'Mill')");
    // purchase_no is present but empty, so the label moves on to entry_no and becomes "PE-7". An
    // empty text counts as not filled.
    f.db->execute(
        "INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date, entry_no) VALUES "
        "(1, 1, '', '2026-04-01', 'PE-7')");
    f.db->execute(
        "INSERT INTO expenses (company_id, expense_date, category, amount, payment_mode) VALUES "
        "(1, '2026-04-01', 'Tea', 5, 'Cash')");
    tx.commit();
    EXPECT_EQ(f.log("purchase_entries").at(0).s("label"), "PE-7");
    // With no label column filled the label is empty; the category "Tea" is not used in its place.
    EXPECT_EQ(f.log("expenses").at(0).s("label"), "");
}

// Inserts two vouchers that differ in source_type alone, "invoice" and empty, and expects one log
// line. Whether a voucher is recorded therefore hangs on that column.
TEST(AuditTriggers, BookVouchersAreNotRecordedTypedOnesAre) {
    Fixture f;
    if (audit::table_columns(*f.db, "acc_vouchers").empty()) GTEST_SKIP() << "no books tables";
    auto cols = audit::table_columns(*f.db, "acc_vouchers");
    std::set<std::string> names;
    for (auto& c : cols) names.insert(c.name);
    ASSERT_TRUE(names.count("source_type"));
    // Insert with defaults for everything NOT NULL without a default.
    std::string col_list = "company_id, source_type", values = "1, ?";
    // Builds the insert from the live table, so a newly required column does not break the test.
    // Skipped are the two columns already listed, the primary key, and columns that allow NULL or
    // have a default. The name notnull is quoted because it is an SQLite keyword.
    for (auto& r :
         f.db->query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('acc_vouchers')")) {
        auto n = r.s("name");
        if (n == "company_id" || n == "source_type" || r.i("pk") || !r.i("notnull") || !r["dflt_value"].is_null())
            continue;
        // Names and values grow in the same step, which keeps their positions matched. An INTEGER
        // or REAL column gets 1, others get 'x'.
        col_list += ", " + n;
        values += r.s("type").find("INT") != std::string::npos || r.s("type").find("REAL") != std::string::npos
                      ? ", 1"
                      : ", 'x'";
    }
    Transaction tx(*f.db);
    f.db->execute("INSERT INTO acc_vouchers (" + col_list + ") VALUES (" + values + ")", {"invoice"});
    f.db->execute("INSERT INTO acc_vouchers (" + col_list + ") VALUES (" + values + ")", {""});
    tx.commit();
    EXPECT_EQ(f.log("acc_vouchers").size(), 1u);
}

// Trigger names contain a fingerprint of the table's columns. A new column changes the
// fingerprint, and that is how ensure can tell that the old triggers are out of date.
TEST(AuditTriggers, AddedColumnRenewsTheTablesTriggers) {
    Fixture f;
    auto before = f.triggers_of("customers");
    ASSERT_EQ(before.size(), 3u);
    f.db->exec_script("ALTER TABLE customers ADD COLUMN nickname TEXT NOT NULL DEFAULT ''");
    audit::ensure(*f.db);
    auto after = f.triggers_of("customers");
    ASSERT_EQ(after.size(), 3u);
    // An old name still present would mean a trigger with the former column list survived next to
    // the new one, and one change would be logged twice.
    for (auto& t : after) EXPECT_FALSE(before.count(t)) << t;
    const auto fp = audit::fingerprint(audit::table_columns(*f.db, "customers"));
    // "aud_customers_" has 14 characters and the fingerprint 8, so the first 22 are compared and
    // the ending that tells the three triggers apart is left out.
    for (auto& t : after) EXPECT_EQ(t.substr(0, std::string("aud_customers_").size() + 8), "aud_customers_" + fp);
    // The new column is recorded.
    Transaction tx(*f.db);
    f.db->execute("INSERT INTO customers (company_id, name, nickname) VALUES (1, 'Globe', 'G')");
    tx.commit();
    EXPECT_NE(f.log("customers").at(0).s("new_json").find("\"nickname\":\"G\""), std::string::npos);
    // Other tables kept their triggers.
    auto inv = f.triggers_of("invoices");
    audit::ensure(*f.db);
    EXPECT_EQ(f.triggers_of("invoices"), inv);
}

TEST(AuditTriggers, DropAndEnsureKeepTheProtection) {
    Fixture f;
    audit::drop_triggers(*f.db);
    // Uses substr and not LIKE 'aud_%', because an underscore in LIKE matches any character: the
    // pattern would also count the audit_log_no_ triggers, which must stay.
    EXPECT_EQ(f.db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND substr(name, 1, 4) = 'aud_'")
                  .as_int(),
              0);
    EXPECT_EQ(f.db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'audit_log_no_%'")
                  .as_int(),
              2);
    // A stray trigger of an unlisted table is removed by the check.
    f.db->exec_script(
        "CREATE TRIGGER aud_idempotency_keys_00000000_i AFTER INSERT ON idempotency_keys BEGIN SELECT 1; END");
    // One call has to do both jobs: rebuild the triggers dropped above and remove the stray one.
    audit::ensure(*f.db);
    EXPECT_TRUE(f.triggers_of("idempotency_keys").empty());
    EXPECT_EQ(f.triggers_of("invoices").size(), 3u);
    EXPECT_TRUE(f.triggers_of("export_costs").empty());  // keyed by invoice, no id
}

// Pins the naming rules at their edges. "shipping" contains the letters "pin" but is not a secret,
// while "gst_pin" and "pin_fails" are, so a bare substring search would be wrong. "Api_Key" shows
// that case does not matter. "include_signature" is left out for its name although it holds an
// integer, and "scan" for its type alone.
TEST(AuditTriggers, ColumnRules) {
    struct Case {
        const char* name;
        const char* type;
        bool secret, binary;
    };
    const Case cases[] = {
        {"password_hash", "TEXT", true, false},
        {"gst_pin", "TEXT", true, false},
        {"pin_fails", "INTEGER", true, false},
        {"token", "TEXT", true, false},
        {"Api_Key", "TEXT", true, false},
        {"logo_filename", "TEXT", false, true},
        {"include_signature", "INTEGER", false, true},
        {"attachment_file", "TEXT", false, true},
        {"scan", "blob", false, true},
        {"name", "TEXT", false, false},
        {"shipping", "TEXT", false, false},
        {"state_code", "TEXT", false, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(audit::is_secret_column(c.name), c.secret) << c.name;
        EXPECT_EQ(audit::is_binary_column(c.name, c.type), c.binary) << c.name;
    }
    EXPECT_TRUE(audit::is_noise_column("updated_at"));
    EXPECT_FALSE(audit::is_noise_column("updated"));
    EXPECT_TRUE(audit::is_undoable("stock_godowns"));
    EXPECT_FALSE(audit::is_undoable("invoices"));
    EXPECT_EQ(audit::display_name("gst_notes").value_or(""), "Credit / debit note");
    EXPECT_FALSE(audit::display_name("security").has_value());
    // MD5("a,b") begins b345e1dc.
    EXPECT_EQ(audit::fingerprint({{"a", ""}, {"b", ""}}), "b345e1dc");
}
