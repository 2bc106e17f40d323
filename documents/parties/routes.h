// The pages of a company's customers, suppliers and consignees, the consignee
// a script of the invoice form adds in place, and the country, state and city
// data the page scripts offer as choices (`/locations/data`, open without
// sign-in).
#pragma once

namespace vl::web {
class App;
}

namespace vl::parties {

// Registers the routes and the Masters menu links (Customers, Suppliers,
// Consignees).
void register_party_routes(web::App& app);

inline constexpr const char* kSupplierNameTaken = "A supplier with that name already exists in this company.";
inline constexpr const char* kSupplierInUse =
    "This supplier is used by purchase entries or payments and cannot be deleted.";
inline constexpr const char* kLocationFileMissing = "The offline country/state/city data file is missing.";

}  // namespace vl::parties
