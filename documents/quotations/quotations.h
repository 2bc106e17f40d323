// Quotations: prices offered to a customer until a date, printed, e-mailed,
// marked accepted or rejected, and converted once into an export invoice.
// Owner and accountants only.
#pragma once

#include <string>
#include <string_view>

namespace vl::web {
class App;
}

namespace vl::quotations {

// Routes: see the table at the top of quotations.cpp.
void register_quotation_routes(web::App& app);

// The click-to-chat address for a phone and message: the phone's digits as
// the path and the message percent-encoded ("/" kept); empty without digits.
std::string whatsapp_url(std::string_view phone, std::string_view message);

inline constexpr const char* kCreated = "Quotation created.";
inline constexpr const char* kAlreadyConverted = "This quotation has already been converted.";
inline constexpr const char* kConverted = "Quotation converted to an invoice.";
inline constexpr const char* kNoItems = "A quotation without items cannot be converted.";
inline constexpr const char* kBadStatus = "Choose a valid quotation status.";

}  // namespace vl::quotations
