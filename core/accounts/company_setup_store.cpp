/*
 * Creates, lists and deletes practice companies and stores what the set-up steps collected, with
 * plain statements on `companies`. The practice functions tie the row to its owner; the step
 * functions match the id alone and return nothing. Their caller must therefore settle first that
 * the account may change the company, and an unknown id passes silently with no row changed.
 */
#include "core/accounts/company_setup_store.h"

#include "core/db/db.h"

namespace vl::company_store {

int64_t create_practice(Db& db, const NewPractice& c) {
    // The is_demo 1 written here is what practice_ids and remove_practice look for.
    db.execute(
        "INSERT INTO companies (user_id, company_name, gst_state, address, is_demo, setup_wizard) "
        "VALUES (?, ?, ?, ?, 1, 'done')",
        {c.owner_id, c.name, c.gst_state, c.address});
    return db.last_insert_id();
}

std::vector<int64_t> practice_ids(Db& db, int64_t owner_id) {
    std::vector<int64_t> out;
    for (const auto& r : db.query("SELECT id FROM companies WHERE user_id = ? AND is_demo = 1 ORDER BY id", {owner_id}))
        out.push_back(r.i("id"));
    return out;
}

bool remove_practice(Db& db, int64_t id, int64_t owner_id) {
    // The is_demo condition keeps an ordinary company from being deleted here, even when its owner
    // passes its id.
    return db.execute("DELETE FROM companies WHERE id = ? AND user_id = ? AND is_demo = 1", {id, owner_id}) > 0;
}

void set_setup_state(Db& db, int64_t id, const std::string& state) {
    db.execute("UPDATE companies SET setup_wizard = ? WHERE id = ?", {state, id});
}

void set_setup_company(Db& db, int64_t id, const std::string& name, const std::string& owner_name,
                       const std::string& phone, const std::string& email) {
    db.execute("UPDATE companies SET company_name = ?, owner_name = ?, phone = ?, email = ? WHERE id = ?",
               {name, owner_name, phone, email, id});
}

void set_setup_tax(Db& db, int64_t id, const std::string& gst, const std::string& gst_state, const std::string& address,
                   const std::string& location) {
    db.execute("UPDATE companies SET gst = ?, gst_state = ?, address = ?, location = ? WHERE id = ?",
               {gst, gst_state, address, location, id});
}

void fill_setup_seller_place(Db& db, int64_t id, const std::string& city, const std::string& pin) {
    // The test for an empty column is part of the UPDATE, so nothing has to be read first. NULL,
    // '' and spaces alone count as empty: a given "Pune" fills those but leaves a stored "Mumbai".
    if (!city.empty())
        db.execute("UPDATE companies SET gst_city = ? WHERE id = ? AND TRIM(COALESCE(gst_city, '')) = ''", {city, id});
    if (!pin.empty())
        db.execute("UPDATE companies SET gst_pin = ? WHERE id = ? AND TRIM(COALESCE(gst_pin, '')) = ''", {pin, id});
}

void set_setup_bank(Db& db, int64_t id, const Bank& b) {
    db.execute(
        "UPDATE companies SET bank_name = ?, bank_account_name = ?, bank_account_no = ?, bank_ifsc_swift = ?, "
        "bank_branch = ? WHERE id = ?",
        {b.name, b.account_name, b.account_no, b.ifsc_swift, b.branch, id});
}

void set_setup_prefix(Db& db, int64_t id, const std::string& prefix) {
    db.execute("UPDATE companies SET export_short_name = ?, domestic_short_name = ?, invoice_prefix = ? WHERE id = ?",
               {prefix, prefix, prefix, id});
}

}  // namespace vl::company_store
