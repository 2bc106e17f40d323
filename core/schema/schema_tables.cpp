// Tables that init_db creates between its column additions, so that every
// file has them before any request of their owning subsystem runs. Like
// SCHEMA, each keeps the columns it was first created with (bank_ref of
// export_realizations is appended later).
#include <array>
#include <stdexcept>
#include <string>

#include "core/schema/schema.h"

namespace vl {
namespace {

struct StartupTable {
    std::string_view name;
    const char* sql;
};

const std::array<StartupTable, 23> kStartupTables{{
    {"transporters", R"SQL(
CREATE TABLE IF NOT EXISTS transporters (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    transporter_id TEXT NOT NULL DEFAULT ''
);
)SQL"},
    {"gst_documents", R"SQL(
CREATE TABLE IF NOT EXISTS gst_documents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    bill_kind TEXT NOT NULL,
    bill_id INTEGER NOT NULL,
    irn TEXT NOT NULL DEFAULT '',
    ack_no TEXT NOT NULL DEFAULT '',
    ack_date TEXT NOT NULL DEFAULT '',
    signed_qr TEXT NOT NULL DEFAULT '',
    signed_invoice TEXT NOT NULL DEFAULT '',
    irn_status TEXT NOT NULL DEFAULT '',
    irn_source TEXT NOT NULL DEFAULT '',
    irn_generated_at TEXT NOT NULL DEFAULT '',
    irn_cancelled_at TEXT NOT NULL DEFAULT '',
    irn_cancel_reason TEXT NOT NULL DEFAULT '',
    ewb_no TEXT NOT NULL DEFAULT '',
    ewb_date TEXT NOT NULL DEFAULT '',
    ewb_valid_till TEXT NOT NULL DEFAULT '',
    ewb_vehicle TEXT NOT NULL DEFAULT '',
    ewb_status TEXT NOT NULL DEFAULT '',
    ewb_source TEXT NOT NULL DEFAULT '',
    ewb_generated_at TEXT NOT NULL DEFAULT '',
    ewb_cancelled_at TEXT NOT NULL DEFAULT '',
    ewb_cancel_reason TEXT NOT NULL DEFAULT '',
    ewb_history TEXT NOT NULL DEFAULT '[]',
    UNIQUE(company_id, bill_kind, bill_id)
);
)SQL"},
    {"stock_godowns", R"SQL(
CREATE TABLE IF NOT EXISTS stock_godowns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
    godown TEXT NOT NULL,
    quantity REAL NOT NULL DEFAULT 0,
    value REAL NOT NULL DEFAULT 0
);
)SQL"},
    {"gst_filed", R"SQL(
CREATE TABLE IF NOT EXISTS gst_filed (
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    return_type TEXT NOT NULL,
    period TEXT NOT NULL,
    filed_on TEXT NOT NULL,
    PRIMARY KEY (company_id, return_type, period)
);
)SQL"},
    {"gstr2b_imports", R"SQL(
CREATE TABLE IF NOT EXISTS gstr2b_imports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    period TEXT NOT NULL,
    filename TEXT NOT NULL DEFAULT '',
    imported_at TEXT NOT NULL,
    doc_count INTEGER NOT NULL DEFAULT 0
);
)SQL"},
    {"gstr2b_docs", R"SQL(
CREATE TABLE IF NOT EXISTS gstr2b_docs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    import_id INTEGER NOT NULL REFERENCES gstr2b_imports(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    ctin TEXT NOT NULL DEFAULT '',
    trade_name TEXT NOT NULL DEFAULT '',
    inum TEXT NOT NULL DEFAULT '',
    idate TEXT NOT NULL DEFAULT '',
    value REAL NOT NULL DEFAULT 0,
    txval REAL NOT NULL DEFAULT 0,
    igst REAL NOT NULL DEFAULT 0,
    cgst REAL NOT NULL DEFAULT 0,
    sgst REAL NOT NULL DEFAULT 0,
    cess REAL NOT NULL DEFAULT 0,
    itc TEXT NOT NULL DEFAULT 'Y',
    note_type TEXT NOT NULL DEFAULT ''
);
)SQL"},
    {"bank_statements", R"SQL(
CREATE TABLE IF NOT EXISTS bank_statements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    ledger_id INTEGER NOT NULL REFERENCES acc_ledgers(id) ON DELETE CASCADE,
    filename TEXT NOT NULL DEFAULT '',
    imported_at TEXT NOT NULL,
    from_date TEXT NOT NULL,
    to_date TEXT NOT NULL,
    closing_balance REAL,
    created_by INTEGER
);
)SQL"},
    // company_id and ledger_id repeat the statement's for quick filtering;
    // they carry no reference of their own.
    {"bank_lines", R"SQL(
CREATE TABLE IF NOT EXISTS bank_lines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    statement_id INTEGER NOT NULL REFERENCES bank_statements(id) ON DELETE CASCADE,
    company_id INTEGER NOT NULL,
    ledger_id INTEGER NOT NULL,
    txn_date TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    reference TEXT NOT NULL DEFAULT '',
    debit REAL NOT NULL DEFAULT 0,
    credit REAL NOT NULL DEFAULT 0,
    balance REAL,
    matched_entry_id INTEGER REFERENCES acc_entries(id) ON DELETE SET NULL,
    match_kind TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_bank_lines_statement ON bank_lines(statement_id);
)SQL"},
    {"export_realizations", R"SQL(
CREATE TABLE IF NOT EXISTS export_realizations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
    realized_on TEXT NOT NULL,
    amount_fc REAL NOT NULL,
    exchange_rate REAL NOT NULL,
    bank_ledger_id INTEGER,
    bank_name TEXT NOT NULL DEFAULT '',
    brc_no TEXT NOT NULL DEFAULT '',
    brc_date TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    created_by INTEGER,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_export_realizations_invoice ON export_realizations(invoice_id);
)SQL"},
    {"gst_portal_sessions", R"SQL(
CREATE TABLE IF NOT EXISTS gst_portal_sessions (
    company_id INTEGER PRIMARY KEY REFERENCES companies(id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    gstin TEXT NOT NULL,
    username TEXT NOT NULL,
    mode TEXT NOT NULL,
    token TEXT NOT NULL,
    started_at TEXT NOT NULL,
    last_active TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    last_refresh TEXT NOT NULL
);
)SQL"},
    {"gst_portal_log", R"SQL(
CREATE TABLE IF NOT EXISTS gst_portal_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    at TEXT NOT NULL,
    user_id INTEGER,
    mode TEXT NOT NULL DEFAULT '',
    action TEXT NOT NULL,
    return_type TEXT NOT NULL DEFAULT '',
    period TEXT NOT NULL DEFAULT '',
    ok INTEGER NOT NULL DEFAULT 1,
    code TEXT NOT NULL DEFAULT '',
    message TEXT NOT NULL DEFAULT '',
    detail TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_gst_portal_log_company ON gst_portal_log(company_id, id);
)SQL"},
    {"gst_return_status", R"SQL(
CREATE TABLE IF NOT EXISTS gst_return_status (
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    return_type TEXT NOT NULL,
    period TEXT NOT NULL,
    mode TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'NOT_STARTED',
    arn TEXT NOT NULL DEFAULT '',
    arn_date TEXT NOT NULL DEFAULT '',
    saved_at TEXT NOT NULL DEFAULT '',
    submitted_at TEXT NOT NULL DEFAULT '',
    filed_at TEXT NOT NULL DEFAULT '',
    checked_at TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (company_id, return_type, period, mode)
);
)SQL"},
    {"export_benefits", R"SQL(
CREATE TABLE IF NOT EXISTS export_benefits (
    invoice_id INTEGER PRIMARY KEY REFERENCES invoices(id) ON DELETE CASCADE,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    rodtep REAL NOT NULL DEFAULT 0,
    drawback REAL NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'pending',
    notes TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT ''
);
)SQL"},
    {"export_documents", R"SQL(
CREATE TABLE IF NOT EXISTS export_documents (
    invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    doc_key TEXT NOT NULL,
    done INTEGER NOT NULL DEFAULT 0,
    file_name TEXT NOT NULL DEFAULT '',
    stored_name TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (invoice_id, doc_key)
);
)SQL"},
    {"export_costs", R"SQL(
CREATE TABLE IF NOT EXISTS export_costs (
    invoice_id INTEGER PRIMARY KEY REFERENCES invoices(id) ON DELETE CASCADE,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    goods REAL NOT NULL DEFAULT 0,
    freight REAL NOT NULL DEFAULT 0,
    insurance REAL NOT NULL DEFAULT 0,
    cha REAL NOT NULL DEFAULT 0,
    transport REAL NOT NULL DEFAULT 0,
    bank REAL NOT NULL DEFAULT 0,
    other REAL NOT NULL DEFAULT 0,
    notes TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT ''
);
)SQL"},
    // What the customer risk badges need of each customer's bills that does
    // not change with the day, kept by the program (see
    // add_customer_risk_sums); a missing row is worked out again.
    {"customer_risk_sums", R"SQL(
CREATE TABLE IF NOT EXISTS customer_risk_sums (
    customer_id INTEGER PRIMARY KEY,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    bills INTEGER NOT NULL,
    late INTEGER NOT NULL,
    outstanding TEXT NOT NULL,
    billed TEXT NOT NULL,
    foreign_open TEXT NOT NULL,
    open_due TEXT NOT NULL
);
)SQL"},
    // Names no company: a lock belongs to the shared file, not to a company.
    // What export tracking works out of each invoice, kept by the program
    // (see add_export_states); a missing row is worked out again.
    {"export_states", R"SQL(
CREATE TABLE IF NOT EXISTS export_states (
    invoice_id INTEGER PRIMARY KEY,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    followed INTEGER NOT NULL DEFAULT 0,
    sort_date,
    number TEXT NOT NULL DEFAULT '',
    date TEXT NOT NULL DEFAULT '',
    customer TEXT NOT NULL DEFAULT '',
    currency TEXT NOT NULL DEFAULT '',
    total REAL NOT NULL DEFAULT 0,
    realized REAL NOT NULL DEFAULT 0,
    pending REAL NOT NULL DEFAULT 0,
    rate REAL,
    sb_no TEXT NOT NULL DEFAULT '',
    sb_date TEXT NOT NULL DEFAULT '',
    port TEXT NOT NULL DEFAULT '',
    brc INTEGER NOT NULL DEFAULT 0,
    deadline TEXT NOT NULL DEFAULT '',
    deadline_day INTEGER,
    settled INTEGER NOT NULL DEFAULT 0,
    received INTEGER NOT NULL DEFAULT 0,
    papers_done INTEGER NOT NULL DEFAULT 0
);
)SQL"},
    // The companies some of whose invoices have no kept export state: marked
    // by the triggers of add_export_states, cleared once the rows are kept,
    // so a reader learns it has nothing to work out from one row.
    {"export_states_stale", R"SQL(
CREATE TABLE IF NOT EXISTS export_states_stale (
    company_id INTEGER PRIMARY KEY
);
)SQL"},
    {"bill_locks", R"SQL(
CREATE TABLE IF NOT EXISTS bill_locks (
    kind TEXT NOT NULL,
    bill_id INTEGER NOT NULL,
    user_id INTEGER NOT NULL,
    user_name TEXT NOT NULL DEFAULT '',
    pc_name TEXT NOT NULL DEFAULT '',
    locked_at REAL NOT NULL,
    PRIMARY KEY (kind, bill_id)
);
)SQL"},
    // What each invoice and sales bill received, kept by the program (see
    // add_bill_pay_states); a missing row is worked out again.
    {"bill_pay_states", R"SQL(
CREATE TABLE IF NOT EXISTS bill_pay_states (
    kind TEXT NOT NULL,
    bill_id INTEGER NOT NULL,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    ref_key TEXT NOT NULL,
    total REAL NOT NULL,
    received REAL NOT NULL,
    balance REAL NOT NULL,
    state TEXT NOT NULL,
    currency TEXT NOT NULL,
    bill_total REAL NOT NULL DEFAULT 0,
    recorded REAL NOT NULL DEFAULT 0,
    settled TEXT NOT NULL DEFAULT '0',
    ledger_paid REAL NOT NULL DEFAULT 0,
    ledger_balance REAL NOT NULL DEFAULT 0,
    ledger_state TEXT NOT NULL DEFAULT '',
    due_day INTEGER,
    party TEXT NOT NULL DEFAULT '',
    party_key TEXT NOT NULL DEFAULT '',
    number TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    balance_paise INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (kind, bill_id)
);
)SQL"},
    // The books' lines summed per company, month of the voucher date and
    // ledger, kept by the program (see add_ledger_month_sums); ledger 0 is
    // the month's mark (its line count, first and last date), without which
    // the month's rows are not read.
    {"ledger_month_sums", R"SQL(
CREATE TABLE IF NOT EXISTS ledger_month_sums (
    company_id INTEGER NOT NULL,
    month TEXT NOT NULL,
    ledger_id INTEGER NOT NULL,
    n REAL NOT NULL DEFAULT 0,
    nc REAL NOT NULL DEFAULT 0,
    d REAL NOT NULL DEFAULT 0,
    dc REAL NOT NULL DEFAULT 0,
    c REAL NOT NULL DEFAULT 0,
    cc REAL NOT NULL DEFAULT 0,
    lines INTEGER NOT NULL DEFAULT 0,
    lo TEXT NOT NULL DEFAULT '',
    hi TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (company_id, month, ledger_id)
);
)SQL"},
    // The business report's figures of the goods rows of a company's invoices and
    // sales bills summed per month of the bill date: part 0 is the month's mark
    // (its first and last day), without which the month's rows are not read; the
    // other parts are the month's goods (by product, unit and currency: quantity,
    // sales, profit) and GST rates (by rate and currency: taxable value and the
    // three taxes), `seq` their order of first appearance in the month; `terms`,
    // `whole` and `ea`..`ed` say how far the sums `a`..`d` could move were their
    // terms added in another order (their count, whether every quantity is a
    // whole number, the sums of their sizes).
    {"report_month_sums", R"SQL(
CREATE TABLE IF NOT EXISTS report_month_sums (
    company_id INTEGER NOT NULL,
    month TEXT NOT NULL,
    part INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    currency TEXT,
    key_id INTEGER,
    unit TEXT,
    rate REAL,
    a REAL NOT NULL DEFAULT 0,
    b REAL NOT NULL DEFAULT 0,
    c REAL NOT NULL DEFAULT 0,
    d REAL NOT NULL DEFAULT 0,
    terms INTEGER NOT NULL DEFAULT 0,
    whole INTEGER NOT NULL DEFAULT 1,
    ea REAL NOT NULL DEFAULT 0,
    eb REAL NOT NULL DEFAULT 0,
    ec REAL NOT NULL DEFAULT 0,
    ed REAL NOT NULL DEFAULT 0,
    lo TEXT NOT NULL DEFAULT '',
    hi TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (company_id, month, part, seq)
);
)SQL"},
    // The monthly GST summary's figures of a company's month: each side's
    // unrounded sums as decimal text (taxable value, the three taxes, the
    // tax), how many invoices, sales bills, purchase entries and purchase
    // bills its lists hold, and the sentences of the bills left out (a JSON
    // list). A month is read only while its row is there.
    {"gst_month_sums", R"SQL(
CREATE TABLE IF NOT EXISTS gst_month_sums (
    company_id INTEGER NOT NULL,
    month TEXT NOT NULL,
    sales_taxable TEXT NOT NULL,
    sales_cgst TEXT NOT NULL,
    sales_sgst TEXT NOT NULL,
    sales_igst TEXT NOT NULL,
    sales_tax TEXT NOT NULL,
    purchases_taxable TEXT NOT NULL,
    purchases_cgst TEXT NOT NULL,
    purchases_sgst TEXT NOT NULL,
    purchases_igst TEXT NOT NULL,
    purchases_tax TEXT NOT NULL,
    invoices INTEGER NOT NULL,
    sales_bills INTEGER NOT NULL,
    entries INTEGER NOT NULL,
    purchase_bills INTEGER NOT NULL,
    skipped TEXT NOT NULL,
    PRIMARY KEY (company_id, month)
);
)SQL"},
}};

}  // namespace

const std::vector<std::string_view>& startup_table_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const auto& t : kStartupTables) out.push_back(t.name);
        return out;
    }();
    return names;
}

const char* table_sql(std::string_view name) {
    for (const auto& t : kStartupTables)
        if (t.name == name) return t.sql;
    throw std::out_of_range("no start-up table named " + std::string(name));
}

}  // namespace vl
