// The statements on `companies` of setting up: the practice companies (made,
// found and deleted only as the account's own, `is_demo` 1) and the columns
// the set-up steps write, with the `setup_wizard` state. Kept beside
// company_store.h, whose rules they follow: every function works on the
// caller's connection inside its vl::Transaction and never commits; engine
// failures throw DbError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vl {
class Db;
}

namespace vl::company_store {

// A practice company of `owner_id` (is_demo 1, set-up done); returns its id.
struct NewPractice {
    int64_t owner_id = 0;
    std::string name, gst_state, address;
};
int64_t create_practice(Db& db, const NewPractice& company);
// The practice companies `owner_id` owns, lowest id first.
std::vector<int64_t> practice_ids(Db& db, int64_t owner_id);
// Deletes one practice company of `owner_id` with everything under it; false
// when the account owns no such practice company.
bool remove_practice(Db& db, int64_t id, int64_t owner_id);

// `setup_wizard`: "pending", "skipped" or "done".
void set_setup_state(Db& db, int64_t id, const std::string& state);
// The set-up step columns, each stored as given.
void set_setup_company(Db& db, int64_t id, const std::string& name, const std::string& owner_name,
                       const std::string& phone, const std::string& email);
void set_setup_tax(Db& db, int64_t id, const std::string& gst, const std::string& gst_state, const std::string& address,
                   const std::string& location);
// The GST seller's `gst_city` and `gst_pin` from what the set-up steps were
// told of the place, each only where the company has none yet (an empty
// value leaves the column): what the person set stays.
void fill_setup_seller_place(Db& db, int64_t id, const std::string& city, const std::string& pin);
struct Bank {
    std::string name, account_name, account_no, ifsc_swift, branch;
};
void set_setup_bank(Db& db, int64_t id, const Bank& bank);
// The export and domestic short names and the invoice prefix, all three `prefix`.
void set_setup_prefix(Db& db, int64_t id, const std::string& prefix);

}  // namespace vl::company_store
