/*
 * Turns the raw fields of a party or consignee into trimmed, normalised values, or stops at the
 * first bad one with an error that names its field. The public functions for whole records all
 * lead to one shared check and differ in where the fields come from and in whether a country is
 * required. No state is kept.
 */
#include "documents/parties/party_checks.h"

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/india/locations.h"
#include "core/web/app.h"
#include "core/web/forms.h"

namespace vl::parties {

namespace {

std::string trimmed(const FieldReader& read, const char* field) { return std::string(text::trim(read(field))); }


// The field a sentence of the location check is about.
std::string location_field(const std::string& sentence) {
    // The field is told from how the sentence begins, so rewording the location check's messages
    // would send their errors to "country".
    if (sentence.rfind("State or region", 0) == 0 || sentence.find("Choose a state or region") == 0) return "state";
    if (sentence.rfind("City", 0) == 0 || sentence.rfind("Choose a city", 0) == 0) return "city";
    return "country";
}

PartyValues checked(const FieldReader& read, const std::filesystem::path& location_data, bool consignee) {
    PartyValues v;
    v.gst = validated_gst(read("gst"), "GST number");

    v.name = trimmed(read, "name");
    size_t name_chars = text::char_count(v.name);
    // Counted after trimming, so a name of spaces alone is refused.
    if (name_chars < 1 || name_chars > 120) throw PartyFieldError(kNameLength, "name");

    v.address = trimmed(read, "address");
    v.phone = trimmed(read, "phone");
    v.email = trimmed(read, "email");
    if (text::char_count(v.address) > 4000) throw PartyFieldError(kContactTooLong, "address");
    if (text::char_count(v.phone) > 100) throw PartyFieldError(kContactTooLong, "phone");
    if (text::char_count(v.email) > 254) throw PartyFieldError(kContactTooLong, "email");

    // Lowered before the format check, so the checked text is the one returned; a blank email is
    // accepted.
    v.email = text::lower(v.email);
    if (!v.email.empty() && !web::email_address(v.email)) throw PartyFieldError(kBadEmail, "email");

    try {
        auto place = locations::validate_location(read("country"), read("state"), read("city"), location_data);
        v.country = std::move(place.country);
        v.state = std::move(place.state);
        v.city = std::move(place.city);
    } catch (const PartyFieldError&) {
        // This error already names its field, so it passes unchanged.
        throw;
    } catch (const UserError& e) {
        throw PartyFieldError(e.what(), location_field(e.what()));
    }

    // Other parties may leave the country blank.
    if (consignee && v.country.empty()) throw PartyFieldError(kConsigneeCountry, "country");
    return v;
}

FieldReader posted(const web::Request& req) {
    // The reader holds a reference to the request and must not outlive it.
    return [&req](const std::string& field) { return req.form(field); };
}

}  // namespace

std::string validated_gst(std::string_view value, std::string_view label) {
    // Trimmed and upper-cased first, so lower-case input can pass; blank means no number.
    std::string gst = text::ascii_upper(text::trim(value));
    if (gst.empty()) return gst;
    if (!gst_codes::gstin_format_ok(gst))
        throw PartyFieldError(std::string(label) + " must be a valid 15-character GST number, or left blank.", "gst");
    return gst;
}

PartyValues validated_party_values(const FieldReader& read, const std::filesystem::path& location_data) {
    return checked(read, location_data, false);
}

PartyValues validated_consignee_values(const FieldReader& read, const std::filesystem::path& location_data) {
    return checked(read, location_data, true);
}

PartyValues validated_party_values(const web::Request& req) {
    return checked(posted(req), req.app().settings().config.LOCATION_DATA, false);
}

PartyValues validated_consignee_values(const web::Request& req) {
    return checked(posted(req), req.app().settings().config.LOCATION_DATA, true);
}

}  // namespace vl::parties
