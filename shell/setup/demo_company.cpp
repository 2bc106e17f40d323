/*
 * Fills a practice company from the constant tables below. open_or_create hands back an existing
 * one or calls create, which adds the company first, then parties, items, invoices and one
 * payment, because each later row needs an id made earlier. Nothing here opens or commits a
 * transaction, so a failure halfway is undone only if the caller leaves its own uncommitted.
 */
#include "shell/setup/demo_company.h"

#include <chrono>
#include <cstdio>

#include "core/accounts/company_setup_store.h"
#include "core/base/dates.h"
#include "core/money/decimal.h"
#include "core/web/util.h"
#include "documents/parties/party_writes.h"
#include "records/products/product_store.h"
#include "records/invoices/invoice_store.h"
#include "records/payments/payment_store.h"

namespace vl::demo_company {

namespace {

struct Customer {
    const char *name, *country, *city, *state;
};
const Customer kCustomers[] = {{"Myanmar Rice Traders", "Myanmar", "Yangon", ""},
                               {"Dubai Garments LLC", "United Arab Emirates", "Dubai", ""},
                               {"Chennai Retail Mart", "India", "Chennai", "Tamil Nadu"}};
const char* const kSuppliers[] = {"Kaveri Yarn Mills", "Salem Packing Works"};

struct Item {
    const char *name, *hsn, *unit, *price;
};
const Item kItems[] = {{"Cotton T-shirts", "6109", "Pcs", "4.5"},
                       {"Cotton fabric", "5208", "Mtr", "2.2"},
                       {"Cotton yarn 30s", "5205", "Kg", "3.1"}};

// Each sample invoice: its customer (index into kCustomers), age in days and
// one goods line.
struct Sale {
    // A position in kCustomers, used unchecked both there and in the ids create collects, so
    // reordering or shortening that table changes who is billed.
    int customer;
    int days_ago;
    const char *description, *hsn, *unit;
    double quantity;
    const char* price;
};
const Sale kSales[] = {{0, 10, "Cotton T-shirts", "6109", "Pcs", 1200, "4.5"},
                       {1, 20, "Cotton fabric", "5208", "Mtr", 800, "2.2"}};

// Goes through sys_days so that the subtraction crosses month and year ends correctly: 10 days
// before 5 March 2025 is 23 February 2025.
std::string days_ago(int n) {
    return dates::iso(std::chrono::year_month_day{std::chrono::sys_days{dates::today()} - std::chrono::days{n}});
}

// Pads the number to at least three digits: "DEMO/" and 1 give "DEMO/001". Sixteen bytes hold any
// 32-bit int with its sign and end mark.
std::string running(const char* prefix, int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return std::string(prefix) + buf;
}

int64_t create(Db& db, int64_t user_id) {
    const int64_t cid = company_store::create_practice(
        db, {user_id, DEMO_NAME, "Tamil Nadu", "12 Practice Street, Tiruppur, Tamil Nadu"});
    // Filled in the order of kCustomers, so that a Sale's customer index finds the right id here.
    std::vector<int64_t> customers;
    for (const auto& c : kCustomers) {
        parties::PartyValues v;
        v.name = c.name;
        v.country = c.country;
        v.city = c.city;
        v.state = c.state;
        customers.push_back(parties::add_party(db, party_store::Kind::Customer, cid, v));
    }
    for (const char* name : kSuppliers) {
        parties::PartyValues v;
        v.name = name;
        v.state = "Tamil Nadu";
        parties::add_party(db, party_store::Kind::Supplier, cid, v);
    }
    int n = 0;
    for (const auto& it : kItems) {
        product_store::Fields f;
        f.name = it.name;
        f.hsn_code = it.hsn;
        f.unit = it.unit;
        f.selling_price = Decimal::from_text(it.price).to_double();
        f.barcode_code = running("DEMO", ++n);
        product_store::insert(db, cid, f);
    }
    std::vector<int64_t> invoices;
    // The counter starts again, so invoices run from DEMO/001 whatever the number of items.
    n = 0;
    for (const auto& s : kSales) {
        records::Invoice d;
        d.customer_id = customers[size_t(s.customer)];
        d.invoice_no = running("DEMO/", ++n);
        d.invoice_date = days_ago(s.days_ago);
        d.invoice_type = "export";
        d.status = "unpaid";
        d.currency = "USD";
        d.exchange_rate = Decimal(83);
        d.bill_to.name = kCustomers[s.customer].name;
        d.bill_to.country = kCustomers[s.customer].country;
        d.token = web::random_hex(16);
        records::InvoiceLine line;
        line.description = s.description;
        line.quantity = s.quantity;
        line.unit_price = Decimal::from_text(s.price);
        line.hsn_code = s.hsn;
        line.unit = s.unit;
        // Rounded to two places, halves up: 1200 at 4.5 gives 5400.00, and 800 at 2.2 gives
        // 1760.00.
        line.taxable_value = (Decimal::from_double(s.quantity) * line.unit_price).round(2, Rounding::half_up);
        d.lines.push_back(line);
        invoices.push_back(invoice_store::create(db, cid, d));
    }
    // A part payment: 2000 against the first invoice's 5400 of goods, dated 3 days ago and so
    // after the invoice, which is 10 days old.
    payment_store::CustomerPaymentDraft p;
    p.customer_id = customers[0];
    p.kind = payment_store::kInvoice;
    p.bill_id = invoices[0];
    p.amount = Decimal(2000);
    p.payment_date = days_ago(3);
    p.method = "Bank transfer";
    p.reference = "DEMO receipt";
    payment_store::create(db, cid, p);
    return cid;
}

}  // namespace

// Asking twice makes no second company: the first id found is returned, with whatever the person
// has changed in it.
int64_t open_or_create(Db& db, int64_t user_id) {
    auto ids = company_store::practice_ids(db, user_id);
    if (!ids.empty()) return ids.front();
    return create(db, user_id);
}

std::vector<int64_t> remove_all(Db& db, int64_t user_id) {
    std::vector<int64_t> gone;
    // Only ids whose removal remove_practice confirms are reported, so the caller can rely on the
    // list when it closes an open company.
    for (int64_t id : company_store::practice_ids(db, user_id))
        if (company_store::remove_practice(db, id, user_id)) gone.push_back(id);
    return gone;
}

}  // namespace vl::demo_company
