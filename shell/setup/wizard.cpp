#include "shell/setup/wizard.h"

#include <cctype>

#include "core/accounts/company_setup_store.h"
#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/numbering/numbering.h"

namespace vl::setup_wizard {

namespace {

std::string cut(const Field& field, const char* name, size_t limit) {
    return std::string(text::cut_chars(text::trim(field(name)), limit));
}

// Where a PIN code stands in `text`: six digits, the first not 0, alone or
// with one space after the third ("641 604"), as Indian addresses write it.
struct PinAt {
    size_t pos = std::string::npos, len = 0;
    std::string pin;
};

// The last PIN code of `text` (an address ends with it).
PinAt last_pin(const std::string& text) {
    static const std::regex pin_re{"(^|[^0-9])([1-9][0-9]{2}) ?([0-9]{3})(?![0-9])"};
    PinAt out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pin_re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        out = {size_t(m.position(2)), size_t(m.position(3) + m.length(3) - m.position(2)), m.str(2) + m.str(3)};
    }
    return out;
}

// The town as typed without its PIN code and the separators left around it
// ("Tiruppur - 641 604" is the town Tiruppur).
std::string town_without(const std::string& town, const PinAt& at) {
    std::string out = at.pin.empty() ? town : town.substr(0, at.pos) + " " + town.substr(at.pos + at.len);
    const auto separator = [](char c) { return c == ' ' || c == ',' || c == '-' || c == '.'; };
    while (!out.empty() && separator(out.back())) out.pop_back();
    size_t start = 0;
    while (start < out.size() && separator(out[start])) ++start;
    return text::collapse_spaces(out.substr(start));
}

// The seller's city and PIN code for GST documents from the address and town
// of step 2: the city is the town without a PIN code written in it, the PIN
// code the town's, else the address's; each empty when there is none.
struct SellerPlace {
    std::string city, pin;
};
SellerPlace seller_place(const std::string& address, const std::string& town) {
    const PinAt in_town = last_pin(town);
    return {town_without(town, in_town), in_town.pin.empty() ? last_pin(address).pin : in_town.pin};
}

}  // namespace

int step_of(std::string_view raw) {
    if (raw.size() != 1 || raw[0] < '1' || raw[0] > '5') return 1;
    return raw[0] - '0';
}

std::string normal_gstin(std::string_view typed) {
    std::string out;
    for (unsigned char c : typed)
        if (!std::isspace(c)) out += char(std::toupper(c));
    return out;
}

std::string state_of_gstin(std::string_view gstin) {
    if (gstin.size() < 2) return {};
    for (const auto& s : gst_codes::STATES)
        if (s.code == gstin.substr(0, 2)) return std::string(s.name);
    return {};
}

std::string first_number_preview(std::string_view short_name, std::string_view iso_today) {
    return bill_numbers::format_number(short_name, 1, bill_numbers::financial_year(iso_today));
}

std::optional<std::string> save_step(Db& db, int64_t cid, int step, const Field& field) {
    switch (step) {
        case 1: {
            const std::string name(text::trim(field("company_name")));
            const size_t n = text::char_count(name);
            if (n < 1 || n > 120) return "Enter your company name (up to 120 characters).";
            company_store::set_setup_company(db, cid, name, cut(field, "owner_name", 120), cut(field, "phone", 30),
                                             cut(field, "email", 120));
            return std::nullopt;
        }
        case 2: {
            const std::string gst = normal_gstin(field("gst"));
            if (!gst.empty() && !gst_codes::gstin_format_ok(gst))
                return "That GSTIN does not look right. It has 15 letters and digits, for example 33ABCDE1234F1Z5. "
                       "Leave it empty if you have none, or use Skip.";
            std::string state(text::trim(field("gst_state")));
            if (!gst.empty() && state.empty()) state = state_of_gstin(gst);
            const std::string address = cut(field, "address", 300), town = cut(field, "location", 120);
            company_store::set_setup_tax(db, cid, gst, state, address, town);
            // E-invoices name the seller's city and PIN code: the place typed
            // here fills them unless they were set already.
            const SellerPlace place = seller_place(address, town);
            company_store::fill_setup_seller_place(db, cid, place.city, place.pin);
            return std::nullopt;
        }
        case 3:
            company_store::set_setup_bank(
                db, cid,
                {cut(field, "bank_name", 80), cut(field, "bank_account_name", 80), cut(field, "bank_account_no", 80),
                 cut(field, "bank_ifsc_swift", 80), cut(field, "bank_branch", 80)});
            return std::nullopt;
        case 4: {
            const std::string prefix(text::trim(field("prefix")));
            if (!prefix.empty() && !bill_numbers::short_name_ok(prefix))
                return "The prefix may use only letters, numbers, - and _ (up to 20 characters).";
            company_store::set_setup_prefix(db, cid, prefix);
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace vl::setup_wizard
