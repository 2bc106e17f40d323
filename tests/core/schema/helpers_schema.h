// A billing.db with the tables the shared helpers read and write, for the
// numbering, GST details and state-repair tests. Uses the program's own table
// definitions and appends the later columns these helpers need when the file
// does not have them yet.
#pragma once

#include <string>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/schema.h"

namespace vl::test {

inline void ensure_column(Db& db, const std::string& table, const std::string& column, const std::string& decl) {
    for (const auto& c : db.query("PRAGMA table_info(" + table + ")"))
        if (c.s("name") == column) return;
    db.exec_script("ALTER TABLE " + table + " ADD COLUMN " + column + " " + decl);
}

inline void prepare_helpers_db(Db& db) {
    // One transaction: a fresh file then costs one sync instead of one per table.
    Transaction tx(db);
    db.exec_script(SCHEMA);
    db.exec_script(table_sql("transporters"));
    const std::string text = "TEXT NOT NULL DEFAULT ''";
    for (const char* c : {"export_short_name", "domestic_short_name", "purchase_short_name", "gst_legal_name",
                          "gst_pin", "gst_city"})
        ensure_column(db, "companies", c, text);
    ensure_column(db, "invoices", "invoice_type", "TEXT NOT NULL DEFAULT 'export'");
    ensure_column(db, "invoices", "gst_details", "TEXT NOT NULL DEFAULT '{}'");
    ensure_column(db, "invoices", "lr_no", text);
    ensure_column(db, "purchase_entries", "entry_no", text);
    for (const char* t : {"customers", "suppliers", "consignees"})
        for (const char* c : {"legal_name", "pin", "state_code"}) ensure_column(db, t, c, text);
    init_steps::add_number_keys(db);
    init_steps::add_running_stock(db);
    tx.commit();
}

// A user and a company; returns the company id.
inline int64_t add_company(Db& db, const std::string& name = "Acme Exports") {
    Transaction tx(db);
    db.execute("INSERT INTO users (name, email, password_hash) VALUES (?, ?, 'x')",
               {name, name + "@example.com"});
    db.execute("INSERT INTO companies (user_id, company_name) VALUES (?, ?)", {db.last_insert_id(), name});
    int64_t id = db.last_insert_id();
    tx.commit();
    return id;
}

}  // namespace vl::test
