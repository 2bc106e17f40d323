// Delivery challans: the paper that goes with goods sent out without an
// invoice. Open to every member; staff change only the challans they made,
// and only the company's admin deletes one. A challan is billed once by
// turning it into a domestic tax invoice.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vl {
class Db;
class Row;
namespace web {
class App;
}
}  // namespace vl

namespace vl::challans {

// Routes: see the table at the top of challans.cpp.
void register_challan_routes(web::App& app);

inline constexpr std::array<std::string_view, 5> REASONS{"Supply on approval", "Job work", "Sale to follow",
                                                         "Branch transfer", "Others"};
inline constexpr std::array<std::string_view, 4> MODES{"Road", "Rail", "Air", "Ship"};
inline constexpr std::array<std::string_view, 3> STATUSES{"Open", "Billed", "Returned"};
inline constexpr size_t MAX_ITEMS = 200;

// The automatic number for the ISO date `date` (today when it is not one):
// "{short}/DC/{n}/{fy}", or "DC/{n}/{fy}" without a short name.
std::string automatic_number(Db& db, const Row& company, std::string_view date);

inline constexpr const char* kStaffOwnChallans = "Staff can only change challans they created themselves.";
inline constexpr const char* kSaved = "Delivery challan saved.";
inline constexpr const char* kNoFreeNumber = "Could not give the challan a free number. Please try again.";
inline constexpr const char* kAlreadyBilled = "This challan has already been converted to an invoice.";
inline constexpr const char* kConverted = "Invoice created from the challan. Check the rates and GST on it.";
inline constexpr const char* kNoItems = "A challan without items cannot be converted.";

}  // namespace vl::challans
