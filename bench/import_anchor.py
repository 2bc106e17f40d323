#!/usr/bin/python3
"""The anchor of the list import bench: the same sales list written straight
into a copy of the same billing.db with Python's csv and sqlite3 (executemany,
one transaction), its triggers live, as the program stores it: one customer a
buyer, one bill a bill number with its lines, and every new row listed in the
import batch. Prints "rows/s: N".

    import_anchor.py DB CSV COMPANY_ID USER_ID USER_NAME
"""
import csv
import sqlite3
import sys
import time
from decimal import ROUND_HALF_UP, Decimal

CENT = Decimal("0.01")


def paise(v):
    return v.quantize(CENT, rounding=ROUND_HALF_UP)


def main():
    db_path, csv_path, company_id, user_id, user_name = sys.argv[1:6]
    company_id, user_id = int(company_id), int(user_id)
    t0 = time.monotonic()
    con = sqlite3.connect(db_path, isolation_level=None)
    con.execute("PRAGMA foreign_keys = ON")
    con.execute("PRAGMA synchronous = NORMAL")
    # The audit triggers name the person the program's import runs for.
    con.create_function("zuv_actor_id", 0, lambda: user_id, deterministic=True)
    con.create_function("zuv_actor_name", 0, lambda: user_name, deterministic=True)
    seller = con.execute("SELECT gst_state FROM companies WHERE id = ?", (company_id,)).fetchone()[0]
    seller = (seller or "").strip().casefold()

    bills = {}  # bill number -> (date, customer, state, lines)
    with open(csv_path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        next(reader)
        rows = 0
        for no, date, customer, state, item, hsn, qty, unit, rate, gst in reader:
            rows += 1
            d, m, y = date.split("-")
            bill = bills.setdefault(no, (f"{y}-{m}-{d}", customer, state, []))
            bill[3].append((item, hsn, Decimal(qty), unit, Decimal(rate), Decimal(gst)))

    con.execute("BEGIN IMMEDIATE")
    cur = con.execute(
        "INSERT INTO import_batches (company_id, user_id, created_at, source, summary, backup_file) "
        "VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'), 'anchor', '', '')",
        (company_id, user_id))
    batch = cur.lastrowid
    customers = {}
    for _, customer, state, _ in bills.values():
        if customer not in customers:
            cur = con.execute("INSERT INTO customers (company_id, name, email, phone, gst, country, state, city, "
                              "address) VALUES (?, ?, '', '', '', 'India', ?, '', '')", (company_id, customer, state))
            customers[customer] = cur.lastrowid
    con.executemany("INSERT INTO import_rows (batch_id, table_name, row_id) VALUES (?, 'customers', ?)",
                    [(batch, i) for i in customers.values()])

    head_rows, line_rows = [], []
    for no, (date, customer, state, lines) in bills.items():
        same = state.strip().casefold() == seller
        subtotal = gross = Decimal(0)
        for item, hsn, qty, unit, rate, gst in lines:
            taxable = paise(qty * rate)
            if same:
                cgst = sgst = paise(taxable * gst / 200)
                igst = Decimal(0)
            else:
                cgst = sgst = Decimal(0)
                igst = paise(taxable * gst / 100)
            subtotal += taxable
            gross += taxable + cgst + sgst + igst
            line_rows.append((no, item, hsn, float(qty), unit, float(rate), float(gst), float(taxable), float(cgst),
                              float(sgst), float(igst)))
        grand = gross.quantize(Decimal(1), rounding=ROUND_HALF_UP)
        head_rows.append((company_id, customers[customer], no, date, lines[0][0], state, state, float(subtotal),
                          float(grand - gross), float(grand), user_id))

    # Bills go in first, numbered as the program numbers them; their lines
    # then name them by number.
    first = con.execute("SELECT COALESCE(MAX(id), 0) + 1 FROM sales_bills").fetchone()[0]
    con.executemany(
        "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, description, quantity, "
        "unit_price, other_charges, notes, status, bill_to_address, bill_to_gst, bill_to_email, bill_to_country, "
        "bill_to_state, bill_to_city, ship_to_address, ship_to_country, ship_to_state, ship_to_city, ship_to_same, "
        "taxes_json, items_subtotal, round_off, grand_total, created_by, import_source) "
        "VALUES (?, ?, ?, ?, 'INR', ?, 0, 0, 0, '', 'unpaid', '', '', '', 'India', ?, '', '', 'India', ?, '', 1, "
        "'[]', ?, ?, ?, ?, '')", head_rows)
    ids = {no: first + i for i, no in enumerate(bills)}
    con.executemany(
        "INSERT INTO sales_bill_items (bill_id, product_id, description, detail, hsn_code, quantity, unit, rate, "
        "discount_percent, gst_rate, taxable, cgst, sgst, igst, cost_price) "
        "VALUES (?, NULL, ?, '', ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, 0)",
        [(ids[r[0]],) + r[1:] for r in line_rows])
    con.executemany("INSERT INTO import_rows (batch_id, table_name, row_id) VALUES (?, 'sales_bills', ?)",
                    [(batch, i) for i in ids.values()])
    con.execute("COMMIT")
    con.close()
    print(f"rows/s: {rows / (time.monotonic() - t0):.0f}")


if __name__ == "__main__":
    main()
