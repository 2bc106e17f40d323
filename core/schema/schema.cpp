#include "core/schema/schema.h"

namespace vl {

// Each table keeps the columns it was first created with; later columns are
// appended by init_db's column additions. Do not add a column here: an older
// file would never receive it.
const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS idempotency_keys (
    idempotency_key TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    username TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS login_otp_challenges (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,
    code_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS password_change_otp_challenges (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,
    pending_password_hash TEXT NOT NULL,
    code_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS password_reset_otp_challenges (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,
    code_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS registration_otp_challenges (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    username TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    code_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS trusted_devices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    token_hash TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL DEFAULT 0,
    last_seen INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS login_attempts (
    username TEXT PRIMARY KEY,
    failures INTEGER NOT NULL DEFAULT 0,
    locked_until INTEGER NOT NULL DEFAULT 0,
    last_attempt INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS companies (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    company_name TEXT NOT NULL,
    owner_name TEXT DEFAULT '',
    address TEXT DEFAULT '',
    location TEXT DEFAULT '',
    phone TEXT DEFAULT '',
    email TEXT DEFAULT '',
    gst TEXT DEFAULT '',
    gst_state TEXT DEFAULT '',
    logo_filename TEXT DEFAULT '',
    bank_name TEXT DEFAULT '',
    bank_account_name TEXT DEFAULT '',
    bank_account_no TEXT DEFAULT '',
    bank_ifsc_swift TEXT DEFAULT '',
    bank_branch TEXT DEFAULT '',
    theme TEXT DEFAULT 'indigo',
    invoice_prefix TEXT DEFAULT '',
    reminders_on INTEGER DEFAULT 1,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS company_members (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL DEFAULT 'staff' CHECK(role IN ('staff','accountant')),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(company_id, user_id)
);

CREATE TABLE IF NOT EXISTS user_preferences (
    user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    color_mode TEXT NOT NULL DEFAULT 'light' CHECK(color_mode IN ('light','dark')),
    language TEXT NOT NULL DEFAULT 'en' CHECK(language IN ('en','ta','hi'))
);

CREATE TABLE IF NOT EXISTS customers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    address TEXT DEFAULT '',
    country TEXT DEFAULT '',
    state TEXT DEFAULT '',
    city TEXT DEFAULT '',
    phone TEXT DEFAULT '',
    email TEXT DEFAULT '',
    gst TEXT DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS suppliers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    email TEXT DEFAULT '',
    phone TEXT DEFAULT '',
    gst TEXT DEFAULT '',
    country TEXT DEFAULT '',
    state TEXT DEFAULT '',
    city TEXT DEFAULT '',
    address TEXT DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS consignees (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    address TEXT DEFAULT '',
    country TEXT DEFAULT '',
    state TEXT DEFAULT '',
    city TEXT DEFAULT '',
    phone TEXT DEFAULT '',
    email TEXT DEFAULT '',
    gst TEXT DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS invoices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
    consignee_id INTEGER REFERENCES consignees(id) ON DELETE SET NULL,
    bill_to_name TEXT DEFAULT '',
    bill_to_address TEXT DEFAULT '',
    bill_to_country TEXT DEFAULT '',
    bill_to_state TEXT DEFAULT '',
    bill_to_city TEXT DEFAULT '',
    bill_to_email TEXT DEFAULT '',
    bill_to_phone TEXT DEFAULT '',
    bill_to_gst TEXT DEFAULT '',
    ship_to_name TEXT DEFAULT '',
    ship_to_address TEXT DEFAULT '',
    ship_to_country TEXT DEFAULT '',
    ship_to_state TEXT DEFAULT '',
    ship_to_city TEXT DEFAULT '',
    ship_to_phone TEXT DEFAULT '',
    ship_to_gst TEXT DEFAULT '',
    ship_to_same INTEGER DEFAULT 1,
    seller_gst TEXT DEFAULT '',
    seller_state TEXT DEFAULT '',
    invoice_no TEXT NOT NULL,
    invoice_date TEXT NOT NULL,
    currency TEXT DEFAULT 'USD',
    buyer_order_no TEXT DEFAULT '',
    buyer_order_date TEXT DEFAULT '',
    drive_file_id TEXT DEFAULT '',
    packing_public_url TEXT DEFAULT '',
    other_reference TEXT DEFAULT '',
    consignee TEXT DEFAULT '',
    buyer_other TEXT DEFAULT '',
    country_origin TEXT DEFAULT '',
    country_destination TEXT DEFAULT '',
    destination_state TEXT DEFAULT '',
    destination_city TEXT DEFAULT '',
    pre_carriage TEXT DEFAULT 'N.A.',
    place_of_receipt TEXT DEFAULT 'N.A.',
    terms TEXT DEFAULT 'CIF',
    transport_mode TEXT DEFAULT '',
    port_of_loading TEXT DEFAULT '',
    port_of_discharge TEXT DEFAULT '',
    place_of_delivery TEXT DEFAULT '',
    marks_nos TEXT DEFAULT '',
    packages_kind TEXT DEFAULT '',
    unit_of_measure TEXT DEFAULT 'Kg',
    freight REAL DEFAULT 0,
    insurance REAL DEFAULT 0,
    round_off REAL DEFAULT 0,
    notes TEXT DEFAULT '',
    status TEXT DEFAULT 'unpaid',
    token TEXT NOT NULL UNIQUE,
    last_reminder TEXT DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS invoice_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
    product_id INTEGER REFERENCES products(id) ON DELETE SET NULL,
    cost_price REAL NOT NULL DEFAULT 0,
    description TEXT DEFAULT '',
    quantity REAL DEFAULT 0,
    unit_price REAL DEFAULT 0,
    hsn_code TEXT DEFAULT '',
    unit TEXT DEFAULT '',
    discount_percent REAL DEFAULT 0,
    gst_rate REAL DEFAULT 0,
    taxable_value REAL DEFAULT 0,
    cgst_amount REAL DEFAULT 0,
    sgst_amount REAL DEFAULT 0,
    igst_amount REAL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS sales_bill_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bill_id INTEGER NOT NULL REFERENCES sales_bills(id) ON DELETE CASCADE,
    product_id INTEGER REFERENCES products(id) ON DELETE SET NULL,
    description TEXT NOT NULL,
    detail TEXT NOT NULL DEFAULT '',
    hsn_code TEXT NOT NULL DEFAULT '',
    quantity REAL NOT NULL,
    unit TEXT NOT NULL DEFAULT '',
    rate REAL NOT NULL,
    discount_percent REAL NOT NULL DEFAULT 0,
    gst_rate REAL NOT NULL DEFAULT 0,
    taxable REAL NOT NULL DEFAULT 0,
    cgst REAL NOT NULL DEFAULT 0,
    sgst REAL NOT NULL DEFAULT 0,
    igst REAL NOT NULL DEFAULT 0,
    cost_price REAL NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS bill_sequences (
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    series TEXT NOT NULL,
    financial_year TEXT NOT NULL,
    next_value INTEGER NOT NULL,
    PRIMARY KEY (company_id, series, financial_year)
);

CREATE TABLE IF NOT EXISTS invoice_sequences (
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    financial_year TEXT NOT NULL,
    next_value INTEGER NOT NULL,
    PRIMARY KEY (company_id, financial_year)
);

CREATE TABLE IF NOT EXISTS packing_lines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
    marks_nos TEXT DEFAULT '',
    kind_of_pkgs TEXT DEFAULT '',
    description TEXT DEFAULT '',
    bundles REAL DEFAULT 0,
    net_wt REAL DEFAULT 0,
    gross_wt REAL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS products (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'fabric',
    hsn_code TEXT DEFAULT '',
    unit TEXT NOT NULL DEFAULT 'meters',
    purchase_price REAL NOT NULL DEFAULT 0,
    selling_price REAL NOT NULL DEFAULT 0,
    barcode_code TEXT NOT NULL DEFAULT '',
    opening_stock REAL NOT NULL DEFAULT 0,
    min_stock REAL NOT NULL DEFAULT 0,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS stock_movements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE RESTRICT,
    source_type TEXT NOT NULL,
    source_id INTEGER NOT NULL,
    source_line_id INTEGER NOT NULL DEFAULT 0,
    quantity_delta REAL NOT NULL,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(source_type, source_id, source_line_id)
);
CREATE INDEX IF NOT EXISTS idx_stock_movements_product ON stock_movements(company_id, product_id);

CREATE TABLE IF NOT EXISTS stock_totals (
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
    moved REAL NOT NULL DEFAULT 0,
    movements INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (company_id, product_id)
);

CREATE TABLE IF NOT EXISTS purchase_bills (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    bill_no TEXT NOT NULL,
    bill_date TEXT NOT NULL,
    supplier_name TEXT NOT NULL,
    supplier_id INTEGER REFERENCES suppliers(id) ON DELETE SET NULL,
    product_id INTEGER REFERENCES products(id) ON DELETE SET NULL,
    supplier_address TEXT DEFAULT '',
    supplier_gst TEXT DEFAULT '',
    supplier_email TEXT DEFAULT '',
    bill_to_address TEXT DEFAULT '',
    bill_to_gst TEXT DEFAULT '',
    bill_to_email TEXT DEFAULT '',
    bill_to_country TEXT DEFAULT '',
    bill_to_state TEXT DEFAULT '',
    bill_to_city TEXT DEFAULT '',
    ship_to_address TEXT DEFAULT '',
    ship_to_country TEXT DEFAULT '',
    ship_to_state TEXT DEFAULT '',
    ship_to_city TEXT DEFAULT '',
    ship_to_same INTEGER DEFAULT 0,
    taxes_json TEXT NOT NULL DEFAULT '[]',
    currency TEXT DEFAULT 'INR',
    description TEXT DEFAULT '',
    quantity REAL DEFAULT 0,
    unit_price REAL DEFAULT 0,
    other_charges REAL DEFAULT 0,
    notes TEXT DEFAULT '',
    status TEXT DEFAULT 'unpaid',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS sales_bills (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
    product_id INTEGER REFERENCES products(id) ON DELETE SET NULL,
    cost_price REAL NOT NULL DEFAULT 0,
    bill_to_address TEXT DEFAULT '',
    bill_to_gst TEXT DEFAULT '',
    bill_to_email TEXT DEFAULT '',
    bill_to_country TEXT DEFAULT '',
    bill_to_state TEXT DEFAULT '',
    bill_to_city TEXT DEFAULT '',
    ship_to_address TEXT DEFAULT '',
    ship_to_country TEXT DEFAULT '',
    ship_to_state TEXT DEFAULT '',
    ship_to_city TEXT DEFAULT '',
    ship_to_same INTEGER DEFAULT 0,
    taxes_json TEXT NOT NULL DEFAULT '[]',
    bill_no TEXT NOT NULL,
    bill_date TEXT NOT NULL,
    currency TEXT DEFAULT 'INR',
    description TEXT DEFAULT '',
    quantity REAL DEFAULT 0,
    unit_price REAL DEFAULT 0,
    other_charges REAL DEFAULT 0,
    notes TEXT DEFAULT '',
    status TEXT DEFAULT 'unpaid',
    last_reminder TEXT DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS customer_payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
    invoice_id INTEGER REFERENCES invoices(id) ON DELETE SET NULL,
    sales_bill_id INTEGER REFERENCES sales_bills(id) ON DELETE SET NULL,
    amount REAL NOT NULL CHECK(amount > 0),
    payment_date TEXT NOT NULL,
    method TEXT NOT NULL,
    reference TEXT DEFAULT '',
    notes TEXT DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS purchase_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    supplier_id INTEGER NOT NULL REFERENCES suppliers(id) ON DELETE RESTRICT,
    purchase_no TEXT NOT NULL,
    purchase_date TEXT NOT NULL,
    currency TEXT NOT NULL DEFAULT 'INR',
    notes TEXT NOT NULL DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(company_id, purchase_no)
);

CREATE TABLE IF NOT EXISTS purchase_entry_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    purchase_id INTEGER NOT NULL REFERENCES purchase_entries(id) ON DELETE CASCADE,
    product_id INTEGER REFERENCES products(id) ON DELETE SET NULL,
    description TEXT NOT NULL DEFAULT '',
    quantity REAL NOT NULL,
    unit TEXT NOT NULL DEFAULT '',
    rate REAL NOT NULL,
    gst_rate REAL NOT NULL DEFAULT 0,
    taxable REAL NOT NULL,
    cgst REAL NOT NULL DEFAULT 0,
    sgst REAL NOT NULL DEFAULT 0,
    igst REAL NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS supplier_payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    supplier_id INTEGER NOT NULL REFERENCES suppliers(id) ON DELETE RESTRICT,
    purchase_id INTEGER REFERENCES purchase_entries(id) ON DELETE SET NULL,
    payment_date TEXT NOT NULL,
    currency TEXT NOT NULL DEFAULT 'INR',
    amount REAL NOT NULL,
    payment_mode TEXT NOT NULL,
    notes TEXT NOT NULL DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS expenses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    expense_date TEXT NOT NULL,
    category TEXT NOT NULL,
    currency TEXT NOT NULL DEFAULT 'INR',
    amount REAL NOT NULL,
    payment_mode TEXT NOT NULL,
    notes TEXT NOT NULL DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS expense_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    UNIQUE(company_id, name)
);

CREATE TABLE IF NOT EXISTS quotations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
    quote_no TEXT NOT NULL,
    quote_date TEXT NOT NULL,
    valid_until TEXT NOT NULL,
    currency TEXT NOT NULL DEFAULT 'INR',
    customer_name TEXT NOT NULL DEFAULT '',
    customer_address TEXT NOT NULL DEFAULT '',
    customer_phone TEXT NOT NULL DEFAULT '',
    customer_email TEXT NOT NULL DEFAULT '',
    customer_gst TEXT NOT NULL DEFAULT '',
    customer_country TEXT NOT NULL DEFAULT '',
    customer_state TEXT NOT NULL DEFAULT '',
    customer_city TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'Pending',
    invoice_id INTEGER REFERENCES invoices(id) ON DELETE SET NULL,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(company_id, quote_no)
);

CREATE TABLE IF NOT EXISTS gst_notes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    note_type TEXT NOT NULL,
    side TEXT NOT NULL,
    note_no TEXT NOT NULL,
    note_date TEXT NOT NULL,
    reason TEXT NOT NULL DEFAULT 'Sales return',
    source_type TEXT NOT NULL DEFAULT '',
    source_id INTEGER NOT NULL DEFAULT 0,
    original_no TEXT NOT NULL DEFAULT '',
    original_date TEXT NOT NULL DEFAULT '',
    customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
    supplier_id INTEGER REFERENCES suppliers(id) ON DELETE SET NULL,
    party_name TEXT NOT NULL DEFAULT '',
    party_gstin TEXT NOT NULL DEFAULT '',
    party_state TEXT NOT NULL DEFAULT '',
    party_address TEXT NOT NULL DEFAULT '',
    export_note INTEGER NOT NULL DEFAULT 0,
    currency TEXT NOT NULL DEFAULT 'INR',
    exchange_rate REAL,
    notes TEXT NOT NULL DEFAULT '',
    created_by INTEGER,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(company_id, note_type, side, note_no)
);

CREATE TABLE IF NOT EXISTS gst_note_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    note_id INTEGER NOT NULL REFERENCES gst_notes(id) ON DELETE CASCADE,
    product_id INTEGER REFERENCES products(id) ON DELETE SET NULL,
    description TEXT NOT NULL DEFAULT '',
    hsn_code TEXT NOT NULL DEFAULT '',
    quantity REAL NOT NULL DEFAULT 0,
    unit TEXT NOT NULL DEFAULT '',
    rate REAL NOT NULL DEFAULT 0,
    gst_rate REAL NOT NULL DEFAULT 0,
    taxable REAL NOT NULL DEFAULT 0,
    cgst REAL NOT NULL DEFAULT 0,
    sgst REAL NOT NULL DEFAULT 0,
    igst REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_gst_notes_company_date ON gst_notes(company_id, note_date);

CREATE TABLE IF NOT EXISTS delivery_challans (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    challan_no TEXT NOT NULL,
    challan_date TEXT NOT NULL,
    reason TEXT NOT NULL DEFAULT 'Supply on approval',
    consignor_name TEXT NOT NULL DEFAULT '',
    consignor_gstin TEXT NOT NULL DEFAULT '',
    consignor_address TEXT NOT NULL DEFAULT '',
    consignor_state TEXT NOT NULL DEFAULT '',
    consignor_pin TEXT NOT NULL DEFAULT '',
    consignee_name TEXT NOT NULL DEFAULT '',
    consignee_gstin TEXT NOT NULL DEFAULT '',
    consignee_address TEXT NOT NULL DEFAULT '',
    consignee_state TEXT NOT NULL DEFAULT '',
    consignee_pin TEXT NOT NULL DEFAULT '',
    customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
    transporter TEXT NOT NULL DEFAULT '',
    vehicle_no TEXT NOT NULL DEFAULT '',
    transport_mode TEXT NOT NULL DEFAULT 'Road',
    lr_no TEXT NOT NULL DEFAULT '',
    remarks TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'Open',
    invoice_id INTEGER REFERENCES invoices(id) ON DELETE SET NULL,
    created_by INTEGER,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(company_id, challan_no)
);

CREATE TABLE IF NOT EXISTS delivery_challan_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    challan_id INTEGER NOT NULL REFERENCES delivery_challans(id) ON DELETE CASCADE,
    description TEXT NOT NULL DEFAULT '',
    hsn_code TEXT NOT NULL DEFAULT '',
    quantity REAL NOT NULL DEFAULT 0,
    unit TEXT NOT NULL DEFAULT '',
    approx_value REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_challans_company_date ON delivery_challans(company_id, challan_date);
CREATE INDEX IF NOT EXISTS idx_challan_items_challan ON delivery_challan_items(challan_id);

CREATE TABLE IF NOT EXISTS quotation_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    quotation_id INTEGER NOT NULL REFERENCES quotations(id) ON DELETE CASCADE,
    product_id INTEGER REFERENCES products(id) ON DELETE SET NULL,
    description TEXT NOT NULL DEFAULT '',
    hsn_code TEXT NOT NULL DEFAULT '',
    quantity REAL NOT NULL,
    unit TEXT NOT NULL DEFAULT '',
    rate REAL NOT NULL,
    gst_rate REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_customer_payments_customer ON customer_payments(company_id, customer_id, payment_date);

CREATE TABLE IF NOT EXISTS cloud_pending_deletes (
    token TEXT PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at REAL NOT NULL,
    last_seen REAL NOT NULL,
    lock_minutes INTEGER NOT NULL DEFAULT 15,
    locked INTEGER NOT NULL DEFAULT 0,
    locked_at REAL NOT NULL DEFAULT 0,
    pin_fails INTEGER NOT NULL DEFAULT 0,
    ended_at REAL,
    end_reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_sessions_user ON sessions(user_id);
)SQL";

}  // namespace vl
