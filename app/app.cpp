#include "app/app.h"

#include <filesystem>

#include "accounting/bank/import/import_routes.h"
#include "accounting/bank/recon/recon_routes.h"
#include "accounting/billwise/billwise.h"
#include "accounting/payments/payment_vouchers.h"
#include "accounting/routes/accounting_routes.h"
#include "accounting/statements/statement_routes.h"
#include "core/audit/audit.h"
#include "core/auth/routes.h"
#include "core/backup/routes.h"
#include "core/cloud/settings_routes.h"
#include "core/cloud/bill_copies.h"
#include "core/company/companies.h"
#include "core/backup/data_move.h"
#include "core/schema/init_db.h"
#include "core/base/log.h"
#include "core/auth/login_security.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/site/session_record.h"
#include "pdf/request_records.h"
#include "pdf/signing/signing.h"
#include "core/company/roles.h"
#include "core/company/settings_page.h"
#include "core/cloud/update_check.h"
#include "core/auth/profile.h"
#include "core/db/db.h"
#include "core/web/context.h"
#include "core/web/util.h"
#include "core/site/menu.h"
#include "core/site/services.h"
#include "documents/products/products.h"
#include "documents/stock/stock_routes.h"
#include "documents/parties/routes.h"
#include "core/rates/routes.h"
#include "documents/invoices/form/invoice_form.h"
#include "pdf/layouts/signatory/sign_images.h"
#include "documents/invoices/pages/invoice_pages.h"
#include "documents/sales_bills/form/bill_form.h"
#include "documents/sales_bills/pages/bill_pages.h"
#include "documents/customers/customer_ledger.h"
#include "documents/notes/notes.h"
#include "documents/challans/challans.h"
#include "documents/quotations/quotations.h"
#include "gst/einvoice/gst_routes.h"
#include "gst/summary/pages/gst_summary_page.h"
#include "gst/filing/pages/filing_pages.h"
#include "gst/returns/gstr1_file/routes/gstr1_file_routes.h"
#include "gst/returns/screens/gstr_routes.h"
#include "gst/hsn/hsn_routes.h"
#include "documents/purchases/purchases.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "documents/dashboard/dashboard.h"
#include "documents/dashboard/extras.h"
#include "documents/reports/business_report.h"
#include "exchange/routes/data_routes.h"
#include "exchange/workbooks/import/invoice_import.h"
#include "shell/appearance/appearance_routes.h"
#include "shell/friendly/friendly.h"
#include "shell/help/help_tour.h"
#include "shell/keys/keys.h"
#include "shell/home/living.h"
#include "shell/navigation/navigation.h"
#include "shell/setup/setup.h"
#include "exports/suite/suite.h"
#include "exports/tracking/tracking_routes.h"
#include "network/pages/multipc.h"

namespace vl {

namespace {

// A part of the core or the documents registers always; a feature module
// only with BuildOptions::feature_modules.
enum class Kind { core, feature };

struct Registration {
    Kind kind;
    void (*add)(web::App&);
};

// Every part's registration, one line each, in the order they register: the
// navigation and the menu the others add links to, the core's own routes and
// the documents, the feature modules in their fixed order (the number is the
// feature's slot, see BuildOptions::after_slot), the error pages last. No part
// registers another.
const Registration kRegistrations[] = {
    {Kind::core, navigation::register_navigation},     // sections, tabs and the parent of every page
    {Kind::core, [](web::App& a) { site::menu(a); }},  // the menu the parts add links to
    {Kind::core, site::keep_long_notices},             // notices too long for the cookie, kept in the session's record
    {Kind::core, register_page_routes},
    {Kind::core, auth::register_auth_routes},
    {Kind::core, companies::register_company_routes},
    {Kind::core,
     [](web::App& a) {
         settings_page::register_settings_routes(a, {invoice_store::number_scope(), purchase_store::number_scope()});
     }},
    {Kind::core, data_move::register_data_move_routes},
    {Kind::core, register_cloud_settings_routes},
    {Kind::core, register_backup_routes},
    {Kind::core, products::register_product_routes},
    {Kind::core, parties::register_party_routes},
    {Kind::core, rates::register_rate_routes},
    {Kind::core, invoices::register_invoice_form_routes},
    {Kind::core, pdf::sign_images::register_sign_images},
    {Kind::core, invoices::register_invoice_pages},
    {Kind::core, quotations::register_quotation_routes},
    {Kind::core, gst::register_gst_summary_routes},
    {Kind::core, accounting::billwise::register_pay_label},
    {Kind::core, sales_bills::register_bill_form_routes},
    {Kind::core, sales_bills::register_bill_pages},
    {Kind::core, customer_ledger::register_customer_ledger_routes},
    {Kind::core, gst::register_gstr1_file_routes},
    {Kind::core, dashboard::register_dashboard_routes},
    {Kind::core, business_reports::register_report_routes},
    {Kind::feature, purchases::register_feature_routes},                 //  1 purchases, supplier ledger, expenses
    {Kind::feature, challans::register_challan_routes},                  //  2 delivery challans
    {Kind::feature, accounting::payments::register_payment_routes},      //  3 payment and receipt vouchers
    {Kind::feature, notes::register_note_routes},                        //  4 credit and debit notes
    {Kind::feature, gst::register_gstr_routes},                          //  5 GST returns
    {Kind::feature, stock::register_stock_routes},                       //  6 stock reports
    {Kind::feature, accounting::bank::register_bank_routes},             //  7 bank reconciliation
    {Kind::feature, exports::register_export_routes},                    //  8 export invoice tracking
    {Kind::feature, gst::filing::register_filing_routes},                //  9 return filing
    {Kind::feature, appearance::register_appearance},                    // 10 appearance themes
    {Kind::feature, accounting::statements::register_statement_routes},  // 11 customer statements
    {Kind::feature, register_update_routes},                             // 12 the update check
    {Kind::feature, cloud_storage::register_cloud_storage_routes},       // 13 cloud copies of bill PDFs
    {Kind::feature, dsc::register_signature_routes},                     // 14 digital signature settings
    {Kind::feature, exchange::register_data_routes},                     // 15 data exchange, import engine hooks
    {Kind::feature, gst::register_gst_routes},                           // 16 e-invoice, e-way bill, GST portal
    {Kind::feature, accounting::register_accounting_routes},             // 17 accounting, books-dirty hook
    {Kind::feature, workbooks::register_invoice_import_routes},          // 18 invoice and challan workbook import
    {Kind::feature, extras::register_extras},  // 19 backups and extras: pending payments, share links, wizard
    {Kind::feature, audit::register_audit},    // 20 audit trail and undo
    {Kind::feature, login_security::register_login_security},  // 21 trusted computers, idle lock, PIN
    {Kind::feature, living::register_living},                  // 22 home hub
    {Kind::feature, appearance::register_ui_prefs},            // 23 look-and-feel preferences
    {Kind::feature, user_profile::register_user_profile},      // 24 profile and greeting
    {Kind::feature, roles::register_roles},                    // 25 staff roles and the member-role service
    {Kind::feature, setup::register_setup},  // 26 demo company, backup folder, set-up steps, first-launch redirect
    {Kind::feature, exports::register_export_suite},  // 27 export tools
    {Kind::feature, network::register_multipc},    // 28 office network: gate, write and edit locks, pairing, LAN server
    {Kind::feature, friendly::register_friendly},  // 29 friendly messages
    {Kind::feature, help_tour::register_help},     // 30 help and the welcome tour
    {Kind::feature, keys::register_keys},          // 31 shortcuts, quick create, search anywhere
    {Kind::feature, gst::hsn::register_hsn_routes},           // 32 HSN / SAC code lookup
    {Kind::feature, accounting::bank::register_bank_import},  // 33 bank statement import
    {Kind::core, register_error_pages},
};

}  // namespace

std::unique_ptr<web::App> build_app(const Config& cfg, const BuildOptions& options) {
    // 2. The application object with every Config value in its settings.
    auto settings = std::make_unique<web::Settings>();
    settings->config = cfg;
    // 3. The rotating log.
    log::setup(cfg.LOG_FILE);
    // 4. Session key and cookie flags, this run's id, the body limit.
    settings->SECRET_KEY = cfg.SECRET_KEY;
    settings->SESSION_COOKIE_SECURE = cfg.SESSION_COOKIE_SECURE;
    settings->SESSION_COOKIE_HTTPONLY = true;
    settings->SESSION_COOKIE_SAMESITE = "Strict";
    settings->PERMANENT_SESSION_LIFETIME = 3650LL * 24 * 3600;
    settings->APP_RUN_ID = web::random_hex(8);
    settings->MAX_CONTENT_LENGTH = 536870912;
    // 5. Translations; a missing or unreadable file stops the load.
    settings->TRANSLATIONS = load_translations(cfg.RESOURCE_DIR);
    for (const auto& [lang, table] : settings->TRANSLATIONS)
        settings->TRANSLATIONS_JSON[lang] = texts_for_scripts(table);

    auto app = std::make_unique<web::App>(std::move(settings));
    web::App& a = *app;

    // 6. The stages of the request chain with the core's hooks in theirs (the
    // session check, form protection, the new-run check, the write gate, the
    // access guard, the security headers and the closing of the connection).
    site::install_pipeline(a);
    pdf::register_request_records(a);

    // Uploads of a run that ended mid-request are of no use to this one.
    {
        std::error_code ec;
        std::filesystem::remove_all(cfg.DATA_DIR / ".uploads", ec);
    }

    // 7. Schema and migrations.
    if (options.init_database) {
        // Its connection has read the whole schema, which a new one would
        // read again: it serves the first work that needs one.
        std::unique_ptr<Db> connection;
        init_db(cfg.DATABASE, cfg.LEGACY_DATABASE, fresh_layout_image(), &connection);
        web::keep_connection(std::move(connection));
    }

    // 8. Every part in its place: the core's own routes, the documents, the
    // feature modules and the error pages.
    int slot = 0;
    for (const Registration& r : kRegistrations) {
        if (r.kind == Kind::core) {
            r.add(a);
            continue;
        }
        ++slot;
        if (options.feature_modules) r.add(a);
        if (options.after_slot) options.after_slot(a, slot);
    }

    // Every service some part cannot work without is there, or the program
    // does not start.
    a.settings().services.need<site::MemberRoles>("member roles", "the owner guards");
    a.settings().services.need<site::LoginSecurity>("sign-in security", "the sign-in routes");
    if (options.feature_modules) a.settings().services.check();
    return app;
}

}  // namespace vl
