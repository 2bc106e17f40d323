/*
 * Turns a row of `companies` into the Company record that printed documents and bill signing read.
 * Callers that already hold a row go straight to from_row, while find reads the row by id and then
 * takes the same path, so both give the same record for the same data. Each column is looked up by
 * name and may be absent, which lets a row with only some of the columns be converted too. Nothing
 * is kept between calls.
 */
#include "records/company/company_store.h"

#include <string>
#include <utility>

#include "core/db/db.h"

namespace vl::company {

namespace {

// The column's presence is tested before it is read, so a partial row gives empty text here. Null
// also becomes empty, so callers cannot tell the two apart.
std::string text(const Row& row, const char* column) {
    if (!row.has(column)) return {};
    const Value& v = row[column];
    return v.is_null() ? std::string() : v.as_text();
}

// A missing column counts as off, the opposite default to watermark_on below.
bool flag(const Row& row, const char* column) { return row.has(column) && row.i(column) != 0; }

// Only a stored 0 turns the watermark off: a missing column, null or empty
// text leave it on.
bool watermark_on(const Row& row) {
    if (!row.has("watermark_on")) return true;
    const Value& on = row["watermark_on"];
    // The three tests are alternatives: null stays on, any value not reading as 0 stays on, and
    // the last test keeps empty text on even where it would read as 0. Text "0" fails all three
    // and turns the watermark off.
    return on.is_null() || on.as_int(1) != 0 || (on.is_text() && on.as_text().empty());
}

}  // namespace

Company from_row(const Row& row) {
    Company c;
    c.id = row.has("id") ? row.i("id") : 0;
    // Pairs each text column with the member it fills, so one loop applies the same null and
    // missing-column rule to them all. A text field added to Company stays empty until it has a
    // pair here.
    for (auto [column, field] : {std::pair{"company_name", &Company::company_name},
                                 std::pair{"owner_name", &Company::owner_name},
                                 std::pair{"address", &Company::address},
                                 std::pair{"location", &Company::location},
                                 std::pair{"phone", &Company::phone},
                                 std::pair{"email", &Company::email},
                                 std::pair{"gst", &Company::gst},
                                 std::pair{"gst_state", &Company::gst_state},
                                 std::pair{"pan", &Company::pan},
                                 std::pair{"theme", &Company::theme},
                                 std::pair{"slogan", &Company::slogan},
                                 std::pair{"watermark_text", &Company::watermark_text},
                                 std::pair{"bank_name", &Company::bank_name},
                                 std::pair{"bank_account_name", &Company::bank_account_name},
                                 std::pair{"bank_account_no", &Company::bank_account_no},
                                 std::pair{"bank_ifsc_swift", &Company::bank_ifsc_swift},
                                 std::pair{"bank_branch", &Company::bank_branch},
                                 std::pair{"invoice_comments", &Company::invoice_comments},
                                 std::pair{"challan_terms", &Company::challan_terms},
                                 std::pair{"logo_filename", &Company::logo_filename},
                                 std::pair{"signature_filename", &Company::signature_filename},
                                 std::pair{"seal_filename", &Company::seal_filename},
                                 std::pair{"dsc_source", &Company::dsc_source},
                                 std::pair{"dsc_thumbprint", &Company::dsc_thumbprint},
                                 std::pair{"dsc_pfx_file", &Company::dsc_pfx_file},
                                 std::pair{"dsc_pfx_secret", &Company::dsc_pfx_secret}})
        c.*field = text(row, column);
    // The switches stay out of the loop because they are bools and their defaults differ.
    c.watermark_on = watermark_on(row);
    c.dsc_on = flag(row, "dsc_on");
    c.dsc_auto = flag(row, "dsc_auto");
    return c;
}

std::optional<Company> find(Db& db, int64_t id) {
    // All columns are selected because from_row silently leaves a field at its default when its
    // column is not in the row.
    auto row = db.query_one("SELECT * FROM companies WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return from_row(*row);
}

}  // namespace vl::company
