// Quotations: prices offered to a customer until a date, printed, e-mailed,
// marked accepted or rejected, and converted once into an invoice: a domestic
// tax invoice for a customer in India, an export invoice for one abroad.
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

// The click-to-chat address for a phone and message: the phone's number in
// the international form of every share link (extras::wa_number: a ten-digit
// number gets 91) as the path and the message percent-encoded ("/" kept);
// empty when the phone gives no number.
std::string whatsapp_url(std::string_view phone, std::string_view message);

inline constexpr const char* kCreated = "Quotation created.";
inline constexpr const char* kAlreadyConverted = "This quotation has already been converted.";
inline constexpr const char* kConverted = "Quotation converted to an invoice.";
inline constexpr const char* kNoItems = "A quotation without items cannot be converted.";
inline constexpr const char* kBadStatus = "Choose a valid quotation status.";
inline constexpr const char* kIndianCustomerCurrency =
    "A quotation to a customer in India must be in rupees to become a tax invoice. Make the invoice from the "
    "invoice form.";

}  // namespace vl::quotations
