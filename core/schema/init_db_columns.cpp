// The layout half of init_db: the widened checks of older tables and the
// ordered column additions. The order of the additions is the final column
// order of a fresh file, so an entry is never moved, only appended.
#include <set>
#include <string>
#include <vector>

#include "core/schema/accounting_tables.h"
#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/schema.h"
#include "core/db/sql_quote.h"

namespace vl::init_steps {

namespace {

using vl::sql::quote_ident;

std::vector<std::string> column_names(Db& db, std::string_view table) {
    std::vector<std::string> out;
    for (auto& r : db.query("SELECT name FROM pragma_table_info(?)", {std::string(table)})) out.push_back(r.s("name"));
    return out;
}

// Rebuilds `table` when its stored statement holds `old_text`, with that text
// replaced, keeping every row. ALTER TABLE cannot change a CHECK constraint.
void widen(Db& db, const std::string& table, const std::string& old_text, const std::string& new_text) {
    auto sql = db.scalar("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).as_text();
    auto at = sql.find(old_text);
    if (at == std::string::npos) return;
    auto cols = column_names(db, table);
    std::string list;
    for (size_t i = 0; i < cols.size(); ++i) list += (i ? ", " : "") + quote_ident(cols[i]);
    const std::string old_name = table + "_old";
    std::string create = sql;
    create.replace(at, old_text.size(), new_text);
    db.exec_script("ALTER TABLE " + quote_ident(table) + " RENAME TO " + quote_ident(old_name));
    db.exec_script(create);
    db.execute("INSERT INTO " + quote_ident(table) + " (" + list + ") SELECT " + list + " FROM " +
               quote_ident(old_name));
    db.exec_script("DROP TABLE " + quote_ident(old_name));
}

void create_table(Db& db, std::string_view name) { db.exec_script(table_sql(name)); }

// Definitions shared by several additions.
constexpr std::string_view kText = "TEXT NOT NULL DEFAULT ''";
constexpr std::string_view kLooseText = "TEXT DEFAULT ''";
constexpr std::string_view kReal0 = "REAL NOT NULL DEFAULT 0";
constexpr std::string_view kFlag0 = "INTEGER NOT NULL DEFAULT 0";
constexpr std::string_view kFlag1 = "INTEGER NOT NULL DEFAULT 1";

// The typed party blocks and tax rows that older sales and purchase bills
// received together, appended after each table's own first additions.
ColumnDefs with_bill_parties(ColumnDefs defs) {
    static const ColumnDefs kParties = {
        {"bill_to_address", kLooseText}, {"bill_to_gst", kLooseText},      {"bill_to_email", kLooseText},
        {"bill_to_country", kLooseText}, {"bill_to_state", kLooseText},    {"bill_to_city", kLooseText},
        {"ship_to_address", kLooseText}, {"ship_to_country", kLooseText},  {"ship_to_state", kLooseText},
        {"ship_to_city", kLooseText},    {"ship_to_same", "INTEGER DEFAULT 0"},
        {"taxes_json", "TEXT NOT NULL DEFAULT '[]'"},
    };
    defs.insert(defs.end(), kParties.begin(), kParties.end());
    return defs;
}

}  // namespace

void fill_item_units_and_values(Db& db) {
    // Rows whose invoice has an empty unit_of_measure keep their empty unit;
    // they are left out so a current file is not rewritten at every start.
    db.execute(
        "UPDATE invoice_items INDEXED BY idx_invoice_items_no_unit SET unit = COALESCE((SELECT i.unit_of_measure "
        "FROM invoices i WHERE i.id = invoice_items.invoice_id), 'pieces') "
        "WHERE unit = '' AND COALESCE((SELECT i.unit_of_measure FROM invoices i "
        "WHERE i.id = invoice_items.invoice_id), 'pieces') <> ''");
    // A null quantity or price gives no value to write (the column is NOT
    // NULL), and a zero product would change nothing.
    db.execute(
        "UPDATE invoice_items INDEXED BY idx_invoice_items_no_value SET taxable_value = quantity * unit_price "
        "WHERE taxable_value = 0 AND discount_percent = 0 AND gst_rate = 0 "
        "AND quantity * unit_price <> 0");
}

bool has_column(Db& db, std::string_view table, std::string_view column) {
    for (auto& c : column_names(db, table))
        if (c == column) return true;
    return false;
}

std::vector<std::string> add_missing_columns(Db& db, std::string_view table, const ColumnDefs& defs) {
    auto existing = column_names(db, table);
    std::set<std::string> have(existing.begin(), existing.end());
    std::vector<std::string> added;
    for (auto& [name, def] : defs) {
        if (have.count(std::string(name))) continue;
        db.exec_script("ALTER TABLE " + quote_ident(table) + " ADD COLUMN " + quote_ident(name) + " " +
                       std::string(def));
        have.insert(std::string(name));
        added.emplace_back(name);
    }
    return added;
}

void widen_checks(Db& db) {
    widen(db, "user_preferences", "'en','ta')", "'en','ta','hi')");
    widen(db, "company_members", "CHECK(role='staff')", "CHECK(role IN ('staff','accountant'))");
}

AdditionFlags add_columns(Db& db) {
    AdditionFlags flags;
    auto add = [&](std::string_view table, const ColumnDefs& defs) { return add_missing_columns(db, table, defs); };

    add("users", {{"display_name", kText}, {"name_asked", kFlag0}});
    add("companies", {{"is_demo", kFlag0}, {"last_opened_at", kText}});
    add("users", {{"username", kText}});
    add("users", {{"pin_hash", kText}, {"pin_fails", kFlag0}, {"lock_minutes", "INTEGER NOT NULL DEFAULT 15"}});
    add("registration_otp_challenges", {{"username", kText}});
    add("login_attempts", {{"last_attempt", "INTEGER NOT NULL DEFAULT 0"}});
    // An older file's companies may predate owners; the column cannot be
    // added NOT NULL, so it stays nullable there (owners are adopted later).
    add("companies", {{"user_id", "INTEGER REFERENCES users(id) ON DELETE CASCADE"}});
    add("companies", {{"gst_state", kText}, {"logo_filename", kText}});
    flags.added_default_payment_terms =
        !add("companies", {{"default_payment_terms", "TEXT NOT NULL DEFAULT 'D.A'"}}).empty();
    add("companies", {{"setup_wizard", "TEXT NOT NULL DEFAULT 'done'"}});
    add("customers", {{"state", kLooseText}, {"city", kLooseText}});
    add("invoices", {{"public_token", kText}, {"cloud_enabled", kFlag1}, {"cloud_dirty", kFlag0}});

    // Every product gets a barcode before the per-company unique index.
    add("products", {{"barcode_code", kText}});
    db.execute(
        "UPDATE products SET barcode_code = 'T' || printf('%04d', company_id) || printf('%08d', id) "
        "WHERE barcode_code = ''");
    db.exec_script(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_products_company_barcode ON products(company_id, barcode_code)");

    {
        auto added = add("invoices", {{"consignee_id", "INTEGER REFERENCES consignees(id) ON DELETE SET NULL"},
                                      {"bill_to_name", kLooseText},
                                      {"bill_to_address", kLooseText},
                                      {"bill_to_country", kLooseText},
                                      {"bill_to_state", kLooseText},
                                      {"bill_to_city", kLooseText},
                                      {"bill_to_email", kLooseText},
                                      {"bill_to_phone", kLooseText},
                                      {"bill_to_gst", kLooseText},
                                      {"ship_to_name", kLooseText},
                                      {"ship_to_address", kLooseText},
                                      {"ship_to_country", kLooseText},
                                      {"ship_to_state", kLooseText},
                                      {"ship_to_city", kLooseText},
                                      {"ship_to_phone", kLooseText},
                                      {"ship_to_gst", kLooseText},
                                      {"ship_to_same", "INTEGER DEFAULT 0"},
                                      {"seller_gst", kLooseText},
                                      {"seller_state", kLooseText}});
        for (auto& a : added)
            if (a == "bill_to_name") flags.added_bill_to_name = true;
    }

    // Older item rows get the unit of their invoice and, where no
    // discount, rate or value was kept, quantity times price as their value.
    add("invoice_items", {{"product_id", "INTEGER REFERENCES products(id) ON DELETE SET NULL"},
                          {"cost_price", kReal0},
                          {"hsn_code", kText},
                          {"unit", kText},
                          {"discount_percent", kReal0},
                          {"gst_rate", kReal0},
                          {"taxable_value", kReal0},
                          {"cgst_amount", kReal0},
                          {"sgst_amount", kReal0},
                          {"igst_amount", kReal0}});
    // The clean-ups below run at every start: the rows they look at are
    // indexed on their own, so a start reads only those.
    db.exec_script(
        "CREATE INDEX IF NOT EXISTS idx_invoice_items_no_unit ON invoice_items(invoice_id) WHERE unit = '';"
        "CREATE INDEX IF NOT EXISTS idx_invoice_items_no_value ON invoice_items(invoice_id) "
        "WHERE taxable_value = 0 AND discount_percent = 0 AND gst_rate = 0");
    fill_item_units_and_values(db);

    add("invoices", {{"buyer_order_date", kLooseText},
                     {"drive_file_id", kLooseText},
                     {"packing_public_url", kLooseText},
                     {"destination_state", kLooseText},
                     {"destination_city", kLooseText},
                     {"payment_terms", kLooseText}});
    add("user_preferences", {{"ui_theme", kText}});
    add("purchase_bills", with_bill_parties({{"product_id", "INTEGER REFERENCES products(id) ON DELETE SET NULL"},
                                             {"supplier_id", "INTEGER REFERENCES suppliers(id) ON DELETE SET NULL"},
                                             {"supplier_email", kLooseText}}));
    add("sales_bills", with_bill_parties({{"product_id", "INTEGER REFERENCES products(id) ON DELETE SET NULL"},
                                          {"cost_price", kReal0}}));
    add("companies", {{"pan", kText}});
    add("invoices", {{"invoice_type", "TEXT NOT NULL DEFAULT 'export'"},
                     {"delivery_note", kText},
                     {"delivery_note_date", kText},
                     {"reference_no", kText},
                     {"dispatch_doc_no", kText},
                     {"dispatched_through", kText},
                     {"lr_no", kText},
                     {"vehicle_no", kText}});
    add("invoice_items", {{"detail", kText}});
    add("purchase_entries", {{"round_off", kReal0}, {"attachment_file", kText}, {"attachment_name", kText}});
    add("purchase_entry_items", {{"hsn_code", kText}});
    {  // The older single prefix becomes both invoice series' short names.
        auto added = add("companies", {{"export_short_name", kText},
                                       {"domestic_short_name", kText},
                                       {"purchase_short_name", kText},
                                       {"signature_filename", kText},
                                       {"seal_filename", kText}});
        for (auto& a : added)
            if (a == "export_short_name") flags.added_export_short_name = true;
        if (flags.added_export_short_name)
            db.execute(
                "UPDATE companies SET export_short_name = COALESCE(invoice_prefix, ''), "
                "domestic_short_name = COALESCE(invoice_prefix, '')");
    }
    add("invoices", {{"include_signature", kFlag1}});
    add("companies",
        {{"slogan", kText}, {"invoice_comments", "TEXT NOT NULL DEFAULT 'Total payment due in 30 days.'"}});
    add("invoices", {{"salesperson", kText}});
    add("sales_bills", {{"salesperson", kText}});
    add("sales_bills", {{"items_subtotal", "REAL"},
                        {"grand_total", "REAL"},
                        {"round_off", kReal0},
                        {"include_signature", kFlag1},
                        {"delivery_note", kText},
                        {"payment_terms", kText},
                        {"reference_no", kText},
                        {"other_reference", kText},
                        {"buyer_order_no", kText},
                        {"buyer_order_date", kText},
                        {"dispatch_doc_no", kText},
                        {"delivery_note_date", kText},
                        {"dispatched_through", kText},
                        {"destination", kText},
                        {"lr_no", kText},
                        {"vehicle_no", kText},
                        {"terms", kText}});
    add("invoices", {{"exchange_rate", "REAL"}, {"exchange_rate_source", kText}, {"exchange_rate_updated", kText}});
    add("purchase_entries", {{"entry_no", kText}, {"include_signature", kFlag1}});
    add("quotations",
        {{"customer_gst", kText}, {"customer_country", kText}, {"customer_state", kText}, {"customer_city", kText}});
    add("invoices", {{"created_by", "INTEGER"}});
    add("sales_bills", {{"created_by", "INTEGER"}});
    add("companies", {{"watermark_text", kText}, {"watermark_on", kFlag1}});
    add("invoices", {{"gst_details", "TEXT NOT NULL DEFAULT '{}'"}});
    add("sales_bills", {{"gst_details", "TEXT NOT NULL DEFAULT '{}'"}});
    add("invoice_items", {{"uqc", kText}});
    add("sales_bill_items", {{"uqc", kText}});
    for (auto party : {"customers", "consignees", "suppliers"})
        add(party, {{"legal_name", kText}, {"pin", kText}, {"state_code", kText}});
    add("companies", {{"gst_legal_name", kText}, {"gst_pin", kText}, {"gst_city", kText}, {"gsp_settings", kText}});
    create_table(db, "transporters");
    create_table(db, "gst_documents");
    add("products", {{"gst_rate", "REAL"}});
    add("companies", {{"dsc_on", kFlag0},
                      {"dsc_auto", kFlag0},
                      {"dsc_source", kText},
                      {"dsc_thumbprint", kText},
                      {"dsc_pfx_file", kText},
                      {"dsc_pfx_secret", kText}});
    add("companies",
        {{"access_login", kText}, {"access_password_hash", kText}, {"fy_start", kText}, {"books_from", kText}});
    add("user_preferences", {{"shortcuts", "TEXT NOT NULL DEFAULT '{}'"}});
    add("user_preferences", {{"appearance", "TEXT NOT NULL DEFAULT '{}'"}});
    add("user_preferences", {{"ui_prefs", "TEXT NOT NULL DEFAULT '{}'"}});
    add("products", {{"alias", kText}, {"godown", kText}, {"opening_value", kReal0}});
    create_table(db, "stock_godowns");
    add("sales_bills", {{"import_source", kText}});
    add("purchase_entries", {{"import_source", kText}});
    add("companies", {{"mailing_name", kText}, {"base_currency", kText}});
    accounting::ensure_schema(db);
    // Older files had a voucher_id index beside idx_acc_entries_book, which
    // leads with the same column.
    db.exec_script("DROP INDEX IF EXISTS idx_acc_entries_voucher");
    add("companies", {{"gst_frequency", "TEXT NOT NULL DEFAULT 'monthly'"}});
    for (auto t : {"gst_filed", "gstr2b_imports", "gstr2b_docs", "bank_statements", "bank_lines"}) create_table(db, t);
    add("companies", {{"lut_no", kText}, {"lut_from", kText}, {"lut_to", kText}});
    for (auto t : {"export_realizations", "gst_portal_sessions", "gst_portal_log", "gst_return_status"})
        create_table(db, t);
    add("delivery_challan_items", {{"gst_rate", kReal0}});
    add("companies", {{"challan_terms", kText}});
    add("companies", {{"custom_branding", kFlag0}});
    add("invoices", {{"import_source", kText}});
    add("delivery_challans", {{"consignor_state_code", kText},
                              {"consignee_state_code", kText},
                              {"place_of_supply", kText},
                              {"import_source", kText}});
    add("delivery_challan_items",
        {{"rate", kReal0}, {"cgst", kReal0}, {"sgst", kReal0}, {"igst", kReal0}, {"line_total", kReal0}});
    add("acc_vouchers", {{"mode", kText}, {"reference", kText}});
    add("acc_entries", {{"bill_ref", kText}, {"cost_centre", kText}});
    add("acc_entries", {{"vdate", "TEXT"}});
    add("purchase_bills", {{"created_by", "INTEGER"}});
    for (auto t : {"invoices", "sales_bills", "purchase_bills"})
        add(t, {{"updated_by", "INTEGER"}, {"updated_at", kText}});
    add("companies", {{"realization_months", "INTEGER NOT NULL DEFAULT 15"}});
    add("export_realizations", {{"bank_ref", kText}});
    for (auto t : {"export_benefits", "export_documents", "export_costs", "bill_locks"}) create_table(db, t);
    add("acc_state", {{"unposted", kText}});
    add("sessions", {{"notices", kText}});
    add("sessions", {{"pc_id", kText}});
    return flags;
}

void add_foreign_key_indexes(Db& db) {
    static const std::pair<const char*, const char*> keys[] = {
        {"sales_bill_items", "bill_id"},
        {"invoice_items", "invoice_id"},
        {"purchase_entry_items", "purchase_id"},
        {"packing_lines", "invoice_id"},
        {"quotation_items", "quotation_id"},
        {"customer_payments", "invoice_id"},
        {"customer_payments", "sales_bill_id"},
        {"supplier_payments", "supplier_id"},
        {"supplier_payments", "purchase_id"},
        {"sales_bills", "customer_id"},
        {"invoices", "customer_id"},
        {"invoices", "consignee_id"},
        {"quotations", "customer_id"},
        {"quotations", "invoice_id"},
        {"purchase_entries", "supplier_id"},
        {"purchase_bills", "supplier_id"},
        {"sales_bill_items", "product_id"},
        {"invoice_items", "product_id"},
        {"purchase_entry_items", "product_id"},
        {"quotation_items", "product_id"},
        {"sales_bills", "product_id"},
        {"purchase_bills", "product_id"},
    };
    for (auto& [table, column] : keys)
        db.exec_script(std::string("CREATE INDEX IF NOT EXISTS ") +
                       quote_ident(std::string("idx_") + table + "_" + column) + " ON " + quote_ident(table) + "(" +
                       quote_ident(column) + ")");
}

void add_date_indexes(Db& db) {
    db.exec_script(
        "CREATE INDEX IF NOT EXISTS idx_invoices_company_date ON invoices(company_id, invoice_date);"
        "CREATE INDEX IF NOT EXISTS idx_sales_bills_company_date ON sales_bills(company_id, bill_date);"
        "CREATE INDEX IF NOT EXISTS idx_purchase_entries_company_date ON purchase_entries(company_id, purchase_date);"
        "CREATE INDEX IF NOT EXISTS idx_purchase_bills_company_date ON purchase_bills(company_id, bill_date);"
        "CREATE INDEX IF NOT EXISTS idx_invoice_items_tax ON invoice_items(invoice_id, taxable_value, cgst_amount, "
        "sgst_amount, igst_amount);"
        // The business report's pass over a period: the invoices in date
        // and id order and each one's goods rows in id order, with every
        // column it reads, from the two indexes alone.
        "CREATE INDEX IF NOT EXISTS idx_invoices_company_report ON invoices(company_id, invoice_date, id, status, "
        "currency, exchange_rate, customer_id, invoice_no);"
        "CREATE INDEX IF NOT EXISTS idx_invoice_items_report ON invoice_items(invoice_id, id, product_id, unit, "
        "quantity, taxable_value, cost_price, gst_rate, cgst_amount, sgst_amount, igst_amount);"
        // The same for the sales bills: a bill with its own goods rows is
        // read from the two indexes alone (an older single-item bill, whose
        // one row is the bill's own columns, is looked up in the table).
        "CREATE INDEX IF NOT EXISTS idx_sales_bills_company_report ON sales_bills(company_id, bill_date, id, status, "
        "currency, customer_id, bill_no, grand_total);"
        "CREATE INDEX IF NOT EXISTS idx_sales_bill_items_report ON sales_bill_items(bill_id, id, product_id, "
        "quantity, taxable, cost_price);");
}

void add_number_keys(Db& db) {
    add_missing_columns(db, "invoices", {{"number_key", "TEXT"}});
    add_missing_columns(db, "purchase_entries", {{"number_key", "TEXT"}});
    db.exec_script(
        "CREATE INDEX IF NOT EXISTS idx_invoices_number_key ON invoices(company_id, number_key);"
        "CREATE INDEX IF NOT EXISTS idx_invoices_number_key_missing ON invoices(company_id) "
        "WHERE number_key IS NULL;"
        "CREATE INDEX IF NOT EXISTS idx_purchase_entries_number_key ON purchase_entries(company_id, number_key);"
        "CREATE INDEX IF NOT EXISTS idx_purchase_entries_number_key_missing ON purchase_entries(company_id) "
        "WHERE number_key IS NULL;");
    fill_number_keys(db);
}

void add_list_indexes(Db& db) {
    db.exec_script("CREATE INDEX IF NOT EXISTS idx_customers_company_name ON customers(company_id, name);");
}

void add_running_stock(Db& db) {
    // `movements` counts the rows summed: a product whose last movement goes
    // is back at exactly 0, as a sum over no rows is, whatever the
    // additions and subtractions before left in the last bits.
    db.exec_script(
        "DROP TRIGGER IF EXISTS stock_totals_i;"
        "DROP TRIGGER IF EXISTS stock_totals_u;"
        "DROP TRIGGER IF EXISTS stock_totals_d;"
        "CREATE TRIGGER stock_totals_i AFTER INSERT ON stock_movements BEGIN"
        " INSERT INTO stock_totals (company_id, product_id, moved, movements)"
        " VALUES (NEW.company_id, NEW.product_id, NEW.quantity_delta, 1)"
        " ON CONFLICT(company_id, product_id) DO UPDATE SET moved = moved + excluded.moved,"
        " movements = movements + 1;"
        " END;"
        "CREATE TRIGGER stock_totals_d AFTER DELETE ON stock_movements BEGIN"
        " UPDATE stock_totals SET moved = CASE WHEN movements <= 1 THEN 0 ELSE moved - OLD.quantity_delta END,"
        " movements = MAX(movements - 1, 0)"
        " WHERE company_id = OLD.company_id AND product_id = OLD.product_id;"
        " END;"
        "CREATE TRIGGER stock_totals_u AFTER UPDATE OF company_id, product_id, quantity_delta ON stock_movements"
        " BEGIN"
        " UPDATE stock_totals SET moved = CASE WHEN movements <= 1 THEN 0 ELSE moved - OLD.quantity_delta END,"
        " movements = MAX(movements - 1, 0)"
        " WHERE company_id = OLD.company_id AND product_id = OLD.product_id;"
        " INSERT INTO stock_totals (company_id, product_id, moved, movements)"
        " VALUES (NEW.company_id, NEW.product_id, NEW.quantity_delta, 1)"
        " ON CONFLICT(company_id, product_id) DO UPDATE SET moved = moved + excluded.moved,"
        " movements = movements + 1;"
        " END;"
        "DELETE FROM stock_totals;"
        "INSERT INTO stock_totals (company_id, product_id, moved, movements)"
        " SELECT company_id, product_id, TOTAL(quantity_delta), COUNT(*) FROM stock_movements"
        " GROUP BY company_id, product_id;");
}

void add_bill_pay_states(Db& db) {
    // A kept row is only ever dropped here, never changed: the program works
    // a dropped bill's state out again with the same code the pages always
    // used, so the matching rules (party ledger by code or name, references
    // by letter case in any script) live in one place. `ref_key` is the
    // bill's number lowered the way the allocation look-up lowers it.
    //
    // An allocation names a bill by reference: an ASCII reference lowers the
    // same here and in the program, so the rows with that key go; a
    // reference with any other character may match a number that lowers
    // differently in SQL, so every row of its company goes (all rows when
    // its voucher is already gone). What the pages read of the bills and
    // their payments is declared in core/schema/kept_reads.h.
    const std::string drop_ref_old =
        " DELETE FROM bill_pay_states WHERE OLD.bill_type = 'Agst Ref' AND (ref_key = lower(OLD.bill_ref)"
        " OR (length(CAST(OLD.bill_ref AS BLOB)) <> length(OLD.bill_ref) AND (company_id ="
        " (SELECT company_id FROM acc_vouchers WHERE id = OLD.voucher_id)"
        " OR NOT EXISTS (SELECT 1 FROM acc_vouchers WHERE id = OLD.voucher_id))));";
    std::string drop_ref_new = drop_ref_old;
    for (size_t at; (at = drop_ref_new.find("OLD.")) != std::string::npos;) drop_ref_new.replace(at, 4, "NEW.");
    auto drop = [](const char* kind, const std::string& id) {
        return std::string(" DELETE FROM bill_pay_states WHERE kind = '") + kind + "' AND bill_id = " + id + ";";
    };
    // A bill's kept row also holds its party's shown name and phone, which a
    // sales bill takes from its customer and an invoice without its own
    // phone from its customer; the ids never come back (AUTOINCREMENT), so a
    // new customer names no bill yet.
    auto drop_customer = [](const std::string& id) {
        return " DELETE FROM bill_pay_states WHERE kind = 'invoice' AND bill_id IN (SELECT id FROM invoices WHERE"
               " customer_id = " +
               id +
               "); DELETE FROM bill_pay_states WHERE kind = 'sales_bill' AND bill_id IN (SELECT id FROM sales_bills"
               " WHERE customer_id = " +
               id + ");";
    };
    const std::string drop_company_old = " DELETE FROM bill_pay_states WHERE company_id = OLD.company_id;";
    const std::string drop_company_new = " DELETE FROM bill_pay_states WHERE company_id = NEW.company_id;";

    const std::vector<KeptTrigger> triggers{
        {"invoices_u", on_update(kept::pay_states::kInvoices), drop("invoice", "OLD.id") + drop("invoice", "NEW.id")},
        {"invoices_d", "AFTER DELETE ON invoices", drop("invoice", "OLD.id")},
        {"invoice_items_i", "AFTER INSERT ON invoice_items", drop("invoice", "NEW.invoice_id")},
        {"invoice_items_u", on_update(kept::pay_states::kInvoiceItems),
         drop("invoice", "OLD.invoice_id") + drop("invoice", "NEW.invoice_id")},
        {"invoice_items_d", "AFTER DELETE ON invoice_items", drop("invoice", "OLD.invoice_id")},
        {"sales_bills_u", on_update(kept::pay_states::kSalesBills),
         drop("sales_bill", "OLD.id") + drop("sales_bill", "NEW.id")},
        {"sales_bills_d", "AFTER DELETE ON sales_bills", drop("sales_bill", "OLD.id")},
        {"sales_bill_items_i", "AFTER INSERT ON sales_bill_items", drop("sales_bill", "NEW.bill_id")},
        {"sales_bill_items_u", on_update(kept::pay_states::kSalesBillItems),
         drop("sales_bill", "OLD.bill_id") + drop("sales_bill", "NEW.bill_id")},
        {"sales_bill_items_d", "AFTER DELETE ON sales_bill_items", drop("sales_bill", "OLD.bill_id")},
        {"customer_payments_i", "AFTER INSERT ON customer_payments",
         drop("invoice", "NEW.invoice_id") + drop("sales_bill", "NEW.sales_bill_id")},
        {"customer_payments_u", on_update(kept::pay_states::kPayments),
         drop("invoice", "OLD.invoice_id") + drop("sales_bill", "OLD.sales_bill_id") +
             drop("invoice", "NEW.invoice_id") + drop("sales_bill", "NEW.sales_bill_id")},
        {"customer_payments_d", "AFTER DELETE ON customer_payments",
         drop("invoice", "OLD.invoice_id") + drop("sales_bill", "OLD.sales_bill_id")},
        {"export_realizations_i", "AFTER INSERT ON export_realizations", drop("invoice", "NEW.invoice_id")},
        {"export_realizations_u", on_update(kept::pay_states::kRealizations),
         drop("invoice", "OLD.invoice_id") + drop("invoice", "NEW.invoice_id")},
        {"export_realizations_d", "AFTER DELETE ON export_realizations", drop("invoice", "OLD.invoice_id")},
        {"acc_bill_allocs_i", "AFTER INSERT ON acc_bill_allocs", drop_ref_new},
        {"acc_bill_allocs_u", "AFTER UPDATE ON acc_bill_allocs", drop_ref_old + drop_ref_new},
        {"acc_bill_allocs_d", "AFTER DELETE ON acc_bill_allocs", drop_ref_old},
        // An allocation counts for its voucher's company.
        {"acc_vouchers_u", "AFTER UPDATE OF company_id ON acc_vouchers", drop_company_old + drop_company_new},
        // A bill finds its party's ledger by code or by name among all the
        // company's ledgers.
        {"acc_ledgers_i", "AFTER INSERT ON acc_ledgers", drop_company_new},
        {"acc_ledgers_u",
         "AFTER UPDATE OF company_id, name, code ON acc_ledgers WHEN OLD.company_id IS NOT NEW.company_id "
         "OR OLD.name IS NOT NEW.name OR OLD.code IS NOT NEW.code",
         drop_company_old + drop_company_new},
        {"acc_ledgers_d", "AFTER DELETE ON acc_ledgers", drop_company_old},
        {"customers_u", on_update(kept::pay_states::kCustomers, true),
         drop_customer("OLD.id") + drop_customer("NEW.id")},
        {"customers_d", "AFTER DELETE ON customers", drop_customer("OLD.id")},
    };
    create_table(db, "bill_pay_states");
    // The ledger rule's figures, kept beside the books' rule's.
    add_missing_columns(db, "bill_pay_states",
                        {{"bill_total", "REAL NOT NULL DEFAULT 0"},
                         {"recorded", "REAL NOT NULL DEFAULT 0"},
                         {"settled", "TEXT NOT NULL DEFAULT '0'"},
                         {"ledger_paid", "REAL NOT NULL DEFAULT 0"},
                         {"ledger_balance", "REAL NOT NULL DEFAULT 0"},
                         {"ledger_state", "TEXT NOT NULL DEFAULT ''"}});
    // The pending list's order and groups, kept with each row.
    add_missing_columns(db, "bill_pay_states",
                        {{"due_day", "INTEGER"},
                         {"party", "TEXT NOT NULL DEFAULT ''"},
                         {"party_key", "TEXT NOT NULL DEFAULT ''"},
                         {"number", "TEXT NOT NULL DEFAULT ''"},
                         {"phone", "TEXT NOT NULL DEFAULT ''"},
                         {"balance_paise", "INTEGER NOT NULL DEFAULT 0"}});
    std::string script =
        "CREATE INDEX IF NOT EXISTS idx_bill_pay_states_ref ON bill_pay_states(ref_key);"
        "CREATE INDEX IF NOT EXISTS idx_bill_pay_states_state ON bill_pay_states(company_id, kind, state, bill_id);"
        // The pending bills in the list's order (a bill without a readable
        // date sorts among those due on the day; see the pending list), with
        // what the list's figures and reminders sum and group, so they are
        // read from the index alone (the state too: without it the engine
        // reads each row to check the condition again).
        "CREATE INDEX IF NOT EXISTS idx_bill_pay_states_pending ON bill_pay_states(company_id, due_day, party_key, "
        "number, kind, bill_id, currency, balance_paise, phone, state) WHERE state IN ('unpaid', 'partial');"
        // The ledger rule's total and balance of a company's bills of one
        // kind, read from the index alone (the business report reads them
        // all).
        "CREATE INDEX IF NOT EXISTS idx_bill_pay_states_ledger ON bill_pay_states(company_id, kind, bill_id, "
        "bill_total, ledger_balance);";
    script += kept_trigger_script("bill_pay_states_", triggers);
    script += "DELETE FROM bill_pay_states;";
    db.exec_script(script);
}

void add_stock_indexes(Db& db) {
    // Stock on hand of every product is one pass over the first; the reports
    // walk the second, so each document's date is looked up in the order the
    // documents are stored instead of at random.
    db.exec_script(
        "CREATE INDEX IF NOT EXISTS idx_stock_movements_on_hand ON stock_movements(company_id, product_id, "
        "quantity_delta);"
        "CREATE INDEX IF NOT EXISTS idx_stock_movements_document ON stock_movements(company_id, source_type, "
        "source_id, product_id, quantity_delta, created_at);");
}

void add_entry_dates(Db& db) {
    // A ledger's lines over a period are read from the ledger index alone:
    // without the date on the line, every line of the ledger's whole history
    // had its voucher looked up for the date. A writer may leave the date out
    // (it is then copied from the voucher once the line is in), and a voucher
    // moved to another day takes its lines along. The triggers write nothing
    // when the date came with the line, so a rebuild's row count stays that
    // of its own inserts.
    db.exec_script(
        "CREATE TRIGGER IF NOT EXISTS acc_entries_vdate_i AFTER INSERT ON acc_entries WHEN NEW.vdate IS NULL BEGIN"
        " UPDATE acc_entries SET vdate = (SELECT vdate FROM acc_vouchers WHERE id = NEW.voucher_id)"
        " WHERE id = NEW.id;"
        " END;"
        "CREATE TRIGGER IF NOT EXISTS acc_entries_vdate_u AFTER UPDATE OF voucher_id ON acc_entries"
        " WHEN NEW.voucher_id IS NOT OLD.voucher_id BEGIN"
        " UPDATE acc_entries SET vdate = (SELECT vdate FROM acc_vouchers WHERE id = NEW.voucher_id)"
        " WHERE id = NEW.id;"
        " END;"
        "CREATE TRIGGER IF NOT EXISTS acc_vouchers_vdate_u AFTER UPDATE OF vdate ON acc_vouchers"
        " WHEN NEW.vdate IS NOT OLD.vdate BEGIN"
        " UPDATE acc_entries SET vdate = NEW.vdate WHERE voucher_id = NEW.id;"
        " END;"
        "UPDATE acc_entries SET vdate = (SELECT v.vdate FROM acc_vouchers v WHERE v.id = acc_entries.voucher_id)"
        " WHERE vdate IS NULL;");
    // The ledger index holds the date, the order of the ledger's account
    // (date, voucher, line, entry) and the amount, so a period's count, sums
    // and any page of lines never visit the table or the vouchers.
    const Value ledger_index =
        db.scalar("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'idx_acc_entries_ledger'");
    if (ledger_index.is_null() || ledger_index.as_text().find("vdate") == std::string::npos)
        db.exec_script(
            "DROP INDEX IF EXISTS idx_acc_entries_ledger;"
            "CREATE INDEX idx_acc_entries_ledger ON acc_entries(ledger_id, vdate, voucher_id, line, id, amount);");
}

}  // namespace vl::init_steps
