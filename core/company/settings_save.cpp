// Saving the settings form. Tables written: companies (through company_store),
// bill_sequences (through the numbering's set_next). Files written: the new logo, signature and seal
// images; the replaced ones are deleted only after the commit.
#include <nlohmann/json.hpp>

#include "core/accounts/company_store.h"
#include "core/site/guards.h"
#include "core/company/images.h"
#include "core/base/log.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/company/settings_internal.h"
#include "core/company/settings_page.h"
#include "core/base/text_norm.h"
#include "core/web/forms.h"
#include "core/india/gst_codes.h"
#include "core/web/util.h"

namespace vl::settings_page {

namespace fs = std::filesystem;
using web::Request;
using web::Response;

namespace {

// The image files this request wrote; removed again unless the save commits.
class NewFiles {
public:
    // Covers the ways out that never reach refuse(), such as a throw from the database or an abort
    // inside the transaction.
    ~NewFiles() {
        if (!kept_) remove_all();
    }
    void add(fs::path p) { files_.push_back(std::move(p)); }
    // Deletion errors are ignored, so this can run from the destructor without throwing. Clearing
    // the list makes a second call harmless, which happens after refuse() has already emptied it.
    void remove_all() {
        for (const auto& p : files_) {
            std::error_code ec;
            fs::remove(p, ec);
        }
        files_.clear();
    }
    void keep() { kept_ = true; }

private:
    std::vector<fs::path> files_;
    bool kept_ = false;
};

// One bill series as typed in the form. An empty `next` means no number was typed, and the
// transaction then leaves that sequence alone.
struct SeriesInput {
    std::string series, column, label, short_name;
    std::optional<int64_t> next;
};

std::string cut(const std::string& s, size_t n) { return std::string(text::cut_chars(s, n)); }

// Digits only, 1 to 99,999,999 (leading zeros allowed); none otherwise.
std::optional<int64_t> next_number(const std::string& s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Leading zeros are stripped before the length is checked, so "0000000042" gives 42, while
    // "000" has no digit left and gives none.
    size_t first = s.find_first_not_of('0');
    if (first == std::string::npos) return std::nullopt;
    std::string digits = s.substr(first);
    // Eight digits at most keeps std::stoll from throwing on a number too large for its type.
    if (digits.size() > 8) return std::nullopt;
    int64_t v = std::stoll(digits);
    if (v < 1 || v > bill_numbers::MAX_NEXT) return std::nullopt;
    return v;
}

// Every refusal goes through here and comes before the transaction opens, so the database is
// untouched. Images stored earlier in the same request are removed: a bad seal also undoes a good
// signature.
Response refuse(Request& req, NewFiles& files, const std::string& sentence) {
    files.remove_all();
    web::flash(req, sentence, "error");
    return web::redirect_to(req, "settings");
}

}  // namespace

Response save_settings(Request& req, const bill_numbers::Scopes& scopes) {
    // A copy of the row as it stood before the save. It supplies the values for fields the form
    // left out, and at the end the old image names to compare with the new ones.
    Row company = need_company(req);
    NewFiles files;

    // 1-4: the typed values.
    std::string gst = text::ascii_upper(req.f("gst"));
    if (!gst.empty() && !gst_codes::gstin_format_ok(gst))
        return refuse(req, files, "Business GSTIN must be a valid 15-character GST number, or left blank.");
    std::string pan = text::ascii_upper(req.f("pan"));
    // ABCDE1234F
    auto pan_ok = [](std::string_view p) {
        // The length test comes first because the substr and the p[i] reads below rely on ten
        // characters. Positions 0 to 4 and 9 must be capital letters, 5 to 8 digits.
        if (p.size() != 10 || !web::digits(p.substr(5, 4), 4, 4)) return false;
        for (size_t i : {0, 1, 2, 3, 4, 9})
            if (p[i] < 'A' || p[i] > 'Z') return false;
        return true;
    };
    if (!pan.empty() && !pan_ok(pan)) return refuse(req, files, "PAN must look like ABCDE1234F.");
    std::string prefix = req.f("invoice_prefix");
    if (!prefix.empty() && !web::word_of(prefix, 1, 20, "_-"))
        return refuse(req, files, "Invoice prefix may contain only letters, numbers, dashes, and underscores.");
    std::string theme = req.f("theme");
    if (theme == "custom") {
        std::string colour = req.f("custom_color");
        if (!web::hex_colour(colour)) return refuse(req, files, "Choose a valid custom theme colour.");
        theme = "custom-" + text::ascii_lower(colour);
    } else {
        bool known = false;
        for (const auto& t : doc_themes()) known = known || t.key == theme;
        // An unknown theme key is replaced rather than refused, so the rest of the form still
        // saves.
        if (!known) theme = "indigo";
    }

    // 5: numbering.
    std::vector<SeriesInput> series;
    for (const auto& s : bill_numbers::SERIES) {
        SeriesInput in{std::string(s.name), std::string(s.short_name_column), std::string(s.label), {}, {}};
        std::string field = in.series + "_short_name";
        // A form without this field keeps the stored short name; a field sent empty passes the
        // check below and clears it.
        in.short_name = req.has_form(field) ? req.f(field) : bill_numbers::short_name(company, s.name);
        if (!in.short_name.empty() && !bill_numbers::short_name_ok(in.short_name))
            return refuse(req, files,
                          in.label + " short name may use only letters, numbers, - and _ (up to 20 characters).");
        std::string typed = req.f("next_" + in.series + "_no");
        if (!typed.empty()) {
            in.next = next_number(typed);
            if (!in.next)
                return refuse(req, files, in.label + " next number must be a whole number from 1 to 99,999,999.");
        }
        series.push_back(std::move(in));
    }

    // 6-7: images. Each new file is registered before anything else can fail.
    const fs::path data = data_dir(req.app());
    std::string cid = std::to_string(company.i("id"));
    std::string signature = company.s("signature_filename"), seal = company.s("seal_filename");
    std::string logo = company.s("logo_filename");
    struct Kind {
        const char* field;
        const char* remove;
        const char* label;
        const char* kind;
        // Points at the local `signature` or `seal`. Changing the name through it leaves `company`
        // as it was, so the old file can still be found after the commit.
        std::string* column;
    };
    for (const Kind& k : {Kind{"company_signature", "remove_signature", "signature", "signature", &signature},
                          Kind{"company_seal", "remove_seal", "company seal", "seal", &seal}}) {
        const web::UploadedFile* up = req.file(k.field);
        // A browser sends a file field with an empty filename when nothing was chosen, so the
        // field being present does not mean there is an upload. A real upload wins over a ticked
        // remove box, which is only looked at in the else branch.
        if (up && !up->filename.empty()) {
            try {
                std::string png = images::prepare_sign_image(up->path, k.label);
                std::string name = store_new_png(data / kSignFolder, cid + "_" + k.kind + "_", png);
                files.add(data / kSignFolder / name);
                *k.column = name;
            } catch (const images::ImageRefused& e) {
                return refuse(req, files, e.what());
            }
        } else if (req.has_form(k.remove) && !req.form(k.remove).empty()) {
            k.column->clear();
        }
    }
    if (const web::UploadedFile* up = req.file("company_logo"); up && !up->filename.empty()) {
        try {
            std::string png = images::prepare_logo(up->path);
            std::string name = store_new_png(data / kLogoFolder, cid + "_", png);
            files.add(data / kLogoFolder / name);
            logo = name;
        } catch (const images::ImageRefused& e) {
            return refuse(req, files, e.what());
        }
    } else if (req.has_form("remove_company_logo") && !req.form("remove_company_logo").empty()) {
        logo.clear();
    }

    // The transaction.
    Db& db = req.db();
    {
        // The image work is finished before this point, so decoding a large picture does not hold
        // the transaction open. Everything down to tx.commit() is saved together.
        Transaction tx(db);
        std::string name = web::one_line(req.f("company_name"));
        // The company name cannot be blanked: an empty field keeps the stored one. The slogan and
        // the comments differ, since they fall back only when the field is missing and can be
        // cleared by sending it empty.
        if (name.empty()) name = company.s("company_name");
        name = cut(name, 120);
        std::string slogan = req.has_form("slogan") ? cut(req.f("slogan"), 160) : company.s("slogan");
        std::string comments =
            req.has_form("invoice_comments") ? cut(req.f("invoice_comments"), 1000) : company.s("invoice_comments");
        company_store::Settings fields;
        fields.name = name;
        fields.owner_name = cut(web::one_line(req.f("owner_name")), 120);
        fields.address = req.f("address");
        fields.location = req.f("location");
        fields.phone = req.f("phone");
        fields.email = req.f("email");
        fields.gst = gst;
        fields.gst_state = req.f("gst_state");
        fields.logo_filename = logo;
        fields.pan = pan;
        fields.bank_name = req.f("bank_name");
        fields.bank_account_name = req.f("bank_account_name");
        fields.bank_account_no = req.f("bank_account_no");
        fields.bank_ifsc_swift = req.f("bank_ifsc_swift");
        fields.bank_branch = req.f("bank_branch");
        fields.theme = theme;
        fields.invoice_prefix = prefix;
        // An unticked checkbox sends nothing, so a missing field means off.
        fields.reminders_on = req.has_form("reminders_on");
        // Taken by position: bill_numbers::SERIES must list export, domestic and purchase in that
        // order, or the short names land in the wrong columns.
        fields.export_short_name = series[0].short_name;
        fields.domestic_short_name = series[1].short_name;
        fields.purchase_short_name = series[2].short_name;
        fields.signature_filename = signature;
        fields.seal_filename = seal;
        fields.slogan = slogan;
        fields.invoice_comments = comments;
        company_store::save_settings(db, company.i("id"), session_user_id(req), fields);
        if (req.has_form("default_payment_terms"))
            company_store::set_default_payment_terms(db, company.i("id"), cut(req.f("default_payment_terms"), 120));
        // The marker field tells a form that shows the watermark controls from one that does not.
        // Without it, a form lacking them would look like an unticked box and switch the watermark
        // off. `branding_fields` below does the same job.
        if (req.has_form("watermark_fields")) {
            std::string wm = cut(text::collapse_spaces(req.form("watermark_text")), 60);
            // A text equal to the company name, ignoring case and extra spaces, is stored as
            // empty: with the name "Blue Ink", typing "BLUE  INK" stores nothing.
            if (text::casefold(wm) == text::casefold(text::collapse_spaces(name))) wm.clear();
            company_store::set_watermark(db, company.i("id"), wm, req.has_form("watermark_on"));
        }
        // Read again because save_settings has just written the short names; the numbering calls
        // below must work from the new row, not from `company`.
        auto fresh = company_store::row_by_id(db, company.i("id"));
        if (!fresh) web::abort(404);
        auto today = bill_numbers::today();
        for (const auto& s : series) {
            if (!s.next) continue;
            // The form may send back the number it was showing, so the sequence is written only
            // when the typed number differs from the current next one.
            if (*s.next != bill_numbers::next_value(db, scopes.of(s.series), *fresh, s.series, today))
                bill_numbers::set_next(db, *fresh, s.series, *s.next, today);
        }
        if (req.has_form("branding_fields"))
            company_store::set_custom_branding(db, company.i("id"), req.has_form("custom_branding"));
        if (req.has_form("challan_terms"))
            company_store::set_challan_terms(db, company.i("id"), cut(req.f("challan_terms"), 2000));
        tx.commit();
    }
    // Must follow the commit. Earlier, a failed commit would leave new files on disk that no row
    // names; without it, the destructor would delete images the row now names.
    files.keep();
    forget_current_company(req);

    // The replaced images, now that nothing refers to them.
    auto drop = [&](const std::optional<fs::path>& p, bool warn) {
        if (!p) return;
        std::error_code ec;
        fs::remove(*p, ec);
        if (ec && warn) log::warning("app", "Could not delete old signature/seal image " + p->string());
    };
    if (company.s("logo_filename") != logo) drop(company_logo_path(req.app(), company.s("logo_filename")), false);
    if (company.s("signature_filename") != signature)
        drop(sign_image_path(req.app(), company.s("signature_filename")), true);
    if (company.s("seal_filename") != seal) drop(sign_image_path(req.app(), company.s("seal_filename")), true);

    web::flash(req, "Settings saved.", "ok");
    // Only a known section goes back into the address: a long typed value
    // would make the next address too long to open.
    return web::redirect_to(req, "settings", {{"section", section_or_default(req.f("section"))}});
}

}  // namespace vl::settings_page
