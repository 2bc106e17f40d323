// The final column order of every table of a fresh billing.db. A file's
// layout is a file format: other programs (backups, Tally and Excel exports,
// older versions reading a newer file) depend on it, so the fresh-file test
// compares a new file against this list column by column.
#include <sstream>

#include "core/schema/schema.h"

namespace vl {
namespace {

// One table of the expected file, held as plain text pointers so the whole list is constant data
// with nothing to build at start-up. Only expected_fresh_layout() turns a row into strings.
// Nothing here checks a row against the CREATE statements, so a column added elsewhere must also
// be added here by hand, at the end of its row. For example, export_realizations is created with
// 13 columns ending in created_at, and bank_ref, appended later, stands 14th in its row.
struct LayoutRow {
    // Points to a string literal, so it stays valid for the life of the program and nobody frees
    // it. The name is copied into the result as it stands, and neither a repeated nor a misspelt
    // name is noticed here.
    const char* table;
    // Long lists are written as several adjacent literals, which the compiler joins without adding
    // anything between them. Each piece but the last must therefore end in a blank. In the users
    // row, "pin_fails " followed by "lock_minutes" gives two names; without that blank they would
    // fuse into pin_failslock_minutes, and the table would show 10 columns instead of 11. Extra
    // blanks do no harm, because the reader skips any run of them. A column name that itself holds
    // a blank cannot be written in this form.
    const char* columns;  // separated by blanks, in file order
};

// Tables in the order a fresh file receives them.
const LayoutRow kLayout[] = {
    {"idempotency_keys", "idempotency_key created_at"},
    {"users",
     "id name username email password_hash created_at display_name name_asked pin_hash pin_fails "
     "lock_minutes"},
    {"login_otp_challenges", "id user_id code_hash created_at expires_at attempts"},
    {"password_change_otp_challenges",
     "id user_id pending_password_hash code_hash created_at expires_at attempts"},
    {"password_reset_otp_challenges", "id user_id code_hash created_at expires_at attempts"},
    {"registration_otp_challenges",
     "id name username email password_hash code_hash created_at expires_at attempts"},
    {"trusted_devices", "id user_id token_hash name created_at last_seen"},
    {"login_attempts", "username failures locked_until last_attempt"},
    {"companies",
     "id user_id company_name owner_name address location phone email gst gst_state "
     "logo_filename bank_name bank_account_name bank_account_no bank_ifsc_swift bank_branch theme "
     "invoice_prefix reminders_on created_at "
     "is_demo last_opened_at default_payment_terms setup_wizard pan export_short_name "
     "domestic_short_name purchase_short_name signature_filename seal_filename slogan "
     "invoice_comments watermark_text watermark_on gst_legal_name gst_pin gst_city gsp_settings "
     "dsc_on dsc_auto dsc_source dsc_thumbprint dsc_pfx_file dsc_pfx_secret access_login "
     "access_password_hash fy_start books_from mailing_name base_currency gst_frequency lut_no "
     "lut_from lut_to challan_terms custom_branding realization_months"},
    {"company_members", "id company_id user_id role created_at"},
    {"user_preferences", "user_id color_mode language ui_theme shortcuts appearance ui_prefs"},
    {"customers",
     "id company_id name address country state city phone email gst created_at legal_name pin "
     "state_code"},
    {"suppliers",
     "id company_id name email phone gst country state city address created_at legal_name pin "
     "state_code"},
    {"consignees",
     "id company_id name address country state city phone email gst created_at legal_name pin "
     "state_code"},
    {"invoices",
     "id company_id customer_id consignee_id bill_to_name bill_to_address bill_to_country "
     "bill_to_state bill_to_city bill_to_email bill_to_phone bill_to_gst ship_to_name "
     "ship_to_address ship_to_country ship_to_state ship_to_city ship_to_phone ship_to_gst "
     "ship_to_same seller_gst seller_state invoice_no invoice_date currency buyer_order_no "
     "buyer_order_date drive_file_id packing_public_url other_reference consignee buyer_other "
     "country_origin country_destination destination_state destination_city pre_carriage "
     "place_of_receipt terms transport_mode port_of_loading port_of_discharge place_of_delivery "
     "marks_nos packages_kind unit_of_measure freight insurance round_off notes status token "
     "last_reminder created_at "
     "public_token cloud_enabled cloud_dirty payment_terms invoice_type delivery_note "
     "delivery_note_date reference_no dispatch_doc_no dispatched_through lr_no vehicle_no "
     "include_signature salesperson exchange_rate exchange_rate_source exchange_rate_updated "
     "created_by gst_details import_source updated_by updated_at import_file number_key"},
    {"invoice_items",
     "id invoice_id product_id cost_price description quantity unit_price hsn_code unit "
     "discount_percent gst_rate taxable_value cgst_amount sgst_amount igst_amount detail uqc"},
    {"sales_bill_items",
     "id bill_id product_id description detail hsn_code quantity unit rate discount_percent "
     "gst_rate taxable cgst sgst igst cost_price uqc"},
    {"bill_sequences", "company_id series financial_year next_value"},
    {"invoice_sequences", "company_id financial_year next_value"},
    {"packing_lines", "id invoice_id marks_nos kind_of_pkgs description bundles net_wt gross_wt"},
    {"products",
     "id company_id name category hsn_code unit purchase_price selling_price barcode_code "
     "opening_stock min_stock is_active created_at gst_rate alias godown opening_value"},
    {"stock_movements",
     "id company_id product_id source_type source_id source_line_id quantity_delta created_at"},
    {"stock_totals", "company_id product_id moved movements"},
    {"purchase_bills",
     "id company_id bill_no bill_date supplier_name supplier_id product_id supplier_address "
     "supplier_gst supplier_email bill_to_address bill_to_gst bill_to_email bill_to_country "
     "bill_to_state bill_to_city ship_to_address ship_to_country ship_to_state ship_to_city "
     "ship_to_same taxes_json currency description quantity unit_price other_charges notes status "
     "created_at created_by updated_by updated_at"},
    {"sales_bills",
     "id company_id customer_id product_id cost_price bill_to_address bill_to_gst bill_to_email "
     "bill_to_country bill_to_state bill_to_city ship_to_address ship_to_country ship_to_state "
     "ship_to_city ship_to_same taxes_json bill_no bill_date currency description quantity "
     "unit_price other_charges notes status last_reminder created_at "
     "salesperson items_subtotal grand_total round_off include_signature delivery_note "
     "payment_terms reference_no other_reference buyer_order_no buyer_order_date dispatch_doc_no "
     "delivery_note_date dispatched_through destination lr_no vehicle_no terms created_by "
     "gst_details import_source updated_by updated_at import_file"},
    {"customer_payments",
     "id company_id customer_id invoice_id sales_bill_id amount payment_date method reference "
     "notes created_at"},
    {"purchase_entries",
     "id company_id supplier_id purchase_no purchase_date currency notes created_at round_off "
     "attachment_file attachment_name entry_no include_signature import_source number_key"},
    {"purchase_entry_items",
     "id purchase_id product_id description quantity unit rate gst_rate taxable cgst sgst igst "
     "hsn_code"},
    {"supplier_payments",
     "id company_id supplier_id purchase_id payment_date currency amount payment_mode notes "
     "created_at"},
    {"expenses",
     "id company_id expense_date category currency amount payment_mode notes created_at"},
    {"expense_categories", "id company_id name"},
    {"quotations",
     "id company_id customer_id quote_no quote_date valid_until currency customer_name "
     "customer_address customer_phone customer_email customer_gst customer_country customer_state "
     "customer_city notes status invoice_id created_at"},
    {"gst_notes",
     "id company_id note_type side note_no note_date reason source_type source_id original_no "
     "original_date customer_id supplier_id party_name party_gstin party_state party_address "
     "export_note currency exchange_rate notes created_by created_at"},
    {"gst_note_items",
     "id note_id product_id description hsn_code quantity unit rate gst_rate taxable cgst sgst "
     "igst"},
    {"delivery_challans",
     "id company_id challan_no challan_date reason consignor_name consignor_gstin "
     "consignor_address consignor_state consignor_pin consignee_name consignee_gstin "
     "consignee_address consignee_state consignee_pin customer_id transporter vehicle_no "
     "transport_mode lr_no remarks status invoice_id created_by created_at "
     "consignor_state_code consignee_state_code place_of_supply import_source import_file"},
    {"delivery_challan_items",
     "id challan_id description hsn_code quantity unit approx_value gst_rate rate cgst sgst igst "
     "line_total"},
    {"quotation_items",
     "id quotation_id product_id description hsn_code quantity unit rate gst_rate"},
    {"cloud_pending_deletes", "token"},
    {"sessions",
     "id user_id created_at last_seen lock_minutes locked locked_at pin_fails ended_at end_reason notices pc_id"},

    // Created by init_db between its column additions, in its order.
    {"transporters", "id company_id name transporter_id"},
    {"gst_documents",
     "id company_id bill_kind bill_id irn ack_no ack_date signed_qr signed_invoice irn_status "
     "irn_source irn_generated_at irn_cancelled_at irn_cancel_reason ewb_no ewb_date "
     "ewb_valid_till ewb_vehicle ewb_status ewb_source ewb_generated_at ewb_cancelled_at "
     "ewb_cancel_reason ewb_history"},
    {"stock_godowns", "id company_id product_id godown quantity value"},
    {"acc_groups", "id company_id code name parent_id nature direct sort"},
    {"acc_ledgers", "id company_id group_id name code opening gstin notes created_at"},
    {"acc_vouchers",
     "id company_id vtype number vdate narration source_type source_id fingerprint currency "
     "fx_rate fx_manual fx_missing created_by created_at updated_at mode reference"},
    {"acc_entries", "id voucher_id ledger_id amount line bill_ref cost_centre vdate"},
    {"acc_bill_allocs", "id voucher_id line ledger_id bill_ref bill_type amount side"},
    {"acc_masters", "id company_id kind name parent extra"},
    {"acc_state", "company_id dirty synced_at unposted"},
    {"gst_filed", "company_id return_type period filed_on"},
    {"gstr2b_imports", "id company_id period filename imported_at doc_count"},
    {"gstr2b_docs",
     "id import_id kind ctin trade_name inum idate value txval igst cgst sgst cess itc note_type"},
    {"bank_statements",
     "id company_id ledger_id filename imported_at from_date to_date closing_balance created_by"},
    {"bank_lines",
     "id statement_id company_id ledger_id txn_date description reference debit credit balance "
     "matched_entry_id match_kind"},
    {"export_realizations",
     "id company_id invoice_id realized_on amount_fc exchange_rate bank_ledger_id bank_name brc_no "
     "brc_date notes created_by created_at bank_ref"},
    {"gst_portal_sessions",
     "company_id provider gstin username mode token started_at last_active expires_at "
     "last_refresh"},
    {"gst_portal_log",
     "id company_id at user_id mode action return_type period ok code message detail"},
    {"gst_return_status",
     "company_id return_type period mode status arn arn_date saved_at submitted_at filed_at "
     "checked_at"},
    {"export_benefits", "invoice_id company_id rodtep drawback status notes updated_at"},
    {"export_documents",
     "invoice_id company_id doc_key done file_name stored_name updated_at"},
    {"export_costs",
     "invoice_id company_id goods freight insurance cha transport bank other notes updated_at"},
    {"customer_risk_sums", "customer_id company_id bills late outstanding billed foreign_open open_due"},
    {"export_states",
     "invoice_id company_id followed sort_date number date customer currency total realized pending rate sb_no "
     "sb_date port brc deadline deadline_day settled received papers_done"},
    {"export_states_stale", "company_id"},
    {"bill_locks", "kind bill_id user_id user_name pc_name locked_at"},
    {"bill_pay_states", "kind bill_id company_id ref_key total received balance state currency bill_total recorded settled "
     "ledger_paid ledger_balance ledger_state due_day party party_key number phone balance_paise"},
    {"ledger_month_sums", "company_id month ledger_id n nc d dc c cc lines lo hi"},
    {"report_month_sums", "company_id month part seq currency key_id unit rate a b c d terms whole ea eb ec ed lo hi"},
    {"gst_month_sums",
     "company_id month sales_taxable sales_cgst sales_sgst sales_igst sales_tax purchases_taxable purchases_cgst "
     "purchases_sgst purchases_igst purchases_tax invoices sales_bills entries purchase_bills skipped"},

    // The audit step runs last.
    {"audit_log",
     "id at company_id user_id user_name action table_name row_id label old_json new_json"},
};

}  // namespace

// Turns each row of kLayout into a pair of table name and column list, splitting the column text
// at its blanks. Both orders carry meaning: the pairs follow the rows and the names follow the
// text, which is why the result is a vector of pairs and not a map, which would sort the tables by
// name. The row of idempotency_keys, for instance, becomes that name with the two columns
// idempotency_key and created_at. The work is done anew on each call, so a caller that needs the
// list repeatedly should keep its copy.
std::vector<std::pair<std::string, std::vector<std::string>>> expected_fresh_layout() {
    // Local to the call and handed over whole, so the caller owns the strings and may change them
    // without touching kLayout or another caller's result.
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    // Each row yields exactly one pair, so the row count is the final size and the outer vector
    // never has to grow and move its pairs. The size comes from the array itself, so a new row
    // needs no number changed here.
    out.reserve(std::size(kLayout));
    // Goes through the rows in written order, which becomes the order of the result. Moving a row
    // in kLayout therefore changes what a comparison by position sees, even when no column
    // changed.
    for (const auto& row : kLayout) {
        // Declared inside the loop so that each table starts with an empty list. The list is moved
        // away at the end of the pass, and a row with empty column text would still give a pair,
        // with no columns in it.
        std::vector<std::string> cols;
        // A new stream for each row, because reading to the end leaves the stream in a failed
        // state. One shared by all rows would have to be cleared and refilled each time, or the
        // tables after the first would come out with no columns.
        std::istringstream in(row.columns);
        // Each read skips leading blanks and takes the next name; the loop stops at the first read
        // that finds none. The last name needs no blank after it: for the text "token" the first
        // read succeeds although it reaches the end, and the second fails, leaving one column.
        // Moving c into the list is fine although c is used again, since the next read empties it
        // before storing characters.
        for (std::string c; in >> c;) cols.push_back(std::move(c));
        // The table name is copied from its literal into a string, while the column list is moved,
        // so its names are not copied a second time. After this line cols must not be read; it
        // ends with this pass of the loop.
        out.emplace_back(row.table, std::move(cols));
    }
    // Returning the local by its plain name lets the compiler build it in the caller's place or
    // move it, so the nested lists are not copied. Wrapping it in std::move would only rule out
    // the first of these.
    return out;
}

}  // namespace vl
