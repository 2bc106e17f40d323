// A company as its printed documents show it: the letterhead, the seller's
// and bank blocks, the theme and watermark, the signatory pictures, the
// closing texts and how its bills are signed. The one record the PDF layouts
// and the signing of bills read a company through; its store
// (records/company/company_store.h) fills it once from the company's row.
//
// Field names are the columns' names. Text that was null in the row (or a
// column the row lacks) is empty here; a number stored in a text column is
// its text.
//
// Pure values; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace vl::records {

struct Company {
    int64_t id = 0;
    // The seller's block.
    std::string company_name, owner_name, address, location, phone, email, gst, gst_state, pan;
    // The look: the theme key (or `custom-#rrggbb`), the slogan under the
    // name, and the watermark (on unless the row says 0).
    std::string theme, slogan, watermark_text;
    bool watermark_on = true;
    // The bank block.
    std::string bank_name, bank_account_name, bank_account_no, bank_ifsc_swift, bank_branch;
    // The closing texts of the modern layouts and the challan.
    std::string invoice_comments, challan_terms;
    // Bare file names in the data folder (empty: none).
    std::string logo_filename, signature_filename, seal_filename;
    // Signing: switched on, signing every bill on its own, where the
    // certificate comes from ("pfx", "test", "store"), the wanted
    // certificate's thumbprint, the certificate file and its sealed password.
    bool dsc_on = false, dsc_auto = false;
    std::string dsc_source, dsc_thumbprint, dsc_pfx_file, dsc_pfx_secret;
};

}  // namespace vl::records
