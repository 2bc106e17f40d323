// The checks every party form shares: the GSTIN check (also used by the
// invoice, sales bill, purchase, quotation, company and settings forms) and the
// party check (customers, suppliers, consignees, and the quick create of the
// workspace shell).
//
// Each check gives the cleaned values or throws PartyFieldError, a UserError
// carrying the sentence for the person and the form field it is about, so a
// form can mark that field; a caller that only wants the sentence catches
// UserError. The first failing rule wins. No state: thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/user_error.h"
#include "records/parties/party.h"

namespace vl::web {
class Request;
}

namespace vl::parties {

// A refusal of one field: what() is the sentence, `field` the posted field's
// name ("gst", "name", "email", "phone", "address", "country", "state", "city").
class PartyFieldError : public UserError {
public:
    PartyFieldError(const std::string& sentence, std::string field) : UserError(sentence), field(std::move(field)) {}
    std::string field;
};

// The GSTIN of a form: trimmed and upper-cased; empty is allowed, anything
// else must be two digits, five capitals, four digits, a capital, a digit 1-9
// or a capital, "Z", a digit or a capital (the check character is not tested
// here). Returns the upper-cased GSTIN or empty text; throws PartyFieldError
// (field "gst") "{label} must be a valid 15-character GST number, or left blank."
std::string validated_gst(std::string_view value, std::string_view label);

// The party fields in the order the forms and the party store use them.
using PartyValues = records::PartyFields;

// Reads one posted field (the raw value; missing fields as empty text).
using FieldReader = std::function<std::string(const std::string& field)>;

// The party check over the fields `name`, `email`, `phone`, `gst`, `country`,
// `state`, `city`, `address`, each trimmed, in this order:
//   1. the GSTIN (label "GST number");
//   2. the name, 1 to 120 characters;
//   3. address up to 4000, phone up to 100, e-mail up to 254 characters;
//   4. the e-mail, lower-cased: empty or "x@y.z" without blanks;
//   5. country, state and city against the location file at `location_data`
//      (locations::validate_location), stored as the file spells them.
// Throws PartyFieldError with the first failing sentence; std::runtime_error
// when the location file cannot be read.
PartyValues validated_party_values(const FieldReader& read, const std::filesystem::path& location_data);
// The same, with a country required: "Choose a country for the consignee."
PartyValues validated_consignee_values(const FieldReader& read, const std::filesystem::path& location_data);

// The same over the request's posted form and the installation's location file.
PartyValues validated_party_values(const web::Request& req);
PartyValues validated_consignee_values(const web::Request& req);

inline constexpr const char* kNameLength = "Enter a name of 1 to 120 characters.";
inline constexpr const char* kContactTooLong = "One of the contact details is too long.";
inline constexpr const char* kBadEmail = "Enter a valid e-mail address or leave it blank.";
inline constexpr const char* kConsigneeCountry = "Choose a country for the consignee.";

}  // namespace vl::parties
