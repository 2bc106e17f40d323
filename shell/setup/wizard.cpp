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
            company_store::set_setup_tax(db, cid, gst, state, cut(field, "address", 300), cut(field, "location", 120));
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
