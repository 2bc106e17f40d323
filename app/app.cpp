#include "app/app.h"

#include <filesystem>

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
#include "documents/purchases/purchases.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "documents/dashboard/dashboard.h"
#include "documents/dashboard/extras.h"
#include "documents/reports/business_report.h"
#include "exchange/routes/data_routes.h"
#include "exchange/workbooks/import/invoice_import.h"
#include "shell/appearance/appearance_routes.h"
#include "shell/features/features.h"
#include "shell/home/living.h"
#include "shell/navigation/navigation.h"
#include "shell/setup/setup.h"
#include "exports/suite/suite.h"
#include "exports/tracking/tracking_routes.h"
#include "network/pages/multipc.h"

namespace vl {

namespace {

using Registration = void (*)(web::App&);

// The feature modules in their fixed order; a slot whose part is not built
// yet is null and skipped. One line each.
const Registration kRegistrations[29] = {
    purchases::register_feature_routes,  //  1 purchases, supplier ledger, expenses, quotations
    challans::register_challan_routes,  //  2 delivery challans
    accounting::payments::register_payment_routes,  //  3 payment and receipt vouchers
    notes::register_note_routes,  //  4 credit and debit notes
    gst::register_gstr_routes,  //  5 GST returns
    stock::register_stock_routes,  //  6 stock reports
    accounting::bank::register_bank_routes,  //  7 bank reconciliation
    exports::register_export_routes,  //  8 export invoice tracking
    gst::filing::register_filing_routes,  //  9 return filing
    appearance::register_appearance,  // 10 appearance themes and the look-and-feel preferences
    accounting::statements::register_statement_routes,  // 11 customer statements
    register_update_routes,  // 12 the update check
    cloud_storage::register_cloud_storage_routes,  // 13 cloud copies of bill PDFs
    dsc::register_signature_routes,  // 14 digital signature settings
    exchange::register_data_routes,  // 15 data exchange, import engine hooks
    gst::register_gst_routes,  // 16 e-invoice, e-way bill, GST portal
    accounting::register_accounting_routes,  // 17 accounting, books-dirty hook
    workbooks::register_invoice_import_routes,  // 18 invoice and challan workbook import
    extras::register_extras,  // 19 register_extras: pending payments, share links, wizard
    audit::register_audit,   // 20 audit trail and undo
    login_security::register_login_security,  // 21 trusted computers, idle lock, PIN
    living::register_living,  // 22 living register: home hub
    nullptr,                 // 23 ui_prefs register: look-and-feel preferences (in slot 10)
    user_profile::register_user_profile,  // 24 profile and greeting
    roles::register_roles,   // 25 roles register: staff roles and the member-role service
    setup::register_setup,   // 26 demo company, backup folder, set-up steps, first-launch redirect
    exports::register_export_suite,  // 27 export tools
    network::register_multipc,  // 28 office network: gate, write and edit locks, pairing, LAN server
    features::register_features,  // 29 register_features: friendly messages, help, shortcuts, quick create, search, HSN lookup, bank import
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

    // 8. The core's own routes; the navigation (sections, tabs) and the menu
    // the modules add links to.
    navigation::register_navigation(a);
    site::menu(a);
    // Notices too long for the cookie wait in the session's server-side record.
    site::keep_long_notices(a);
    register_page_routes(a);
    auth::register_auth_routes(a);
    companies::register_company_routes(a);
    settings_page::register_settings_routes(a, {invoice_store::number_scope(), purchase_store::number_scope()});
    data_move::register_data_move_routes(a);
    register_cloud_settings_routes(a);
    register_backup_routes(a);
    products::register_product_routes(a);
    parties::register_party_routes(a);
    rates::register_rate_routes(a);
    invoices::register_invoice_form_routes(a);
    pdf::sign_images::register_sign_images(a);
    invoices::register_invoice_pages(a);
    quotations::register_quotation_routes(a);
    gst::register_gst_summary_routes(a);
    accounting::billwise::register_pay_label(a);
    sales_bills::register_bill_form_routes(a);
    sales_bills::register_bill_pages(a);
    customer_ledger::register_customer_ledger_routes(a);
    gst::register_gstr1_file_routes(a);
    dashboard::register_dashboard_routes(a);
    business_reports::register_report_routes(a);

    // 9. The feature modules.
    for (int slot = 1; slot <= 29; ++slot) {
        if (auto reg = kRegistrations[slot - 1]; reg && options.feature_modules) reg(a);
        if (options.after_slot) options.after_slot(a, slot);
    }

    // 10. Error pages.
    register_error_pages(a);
    // Every service some part cannot work without is there, or the program
    // does not start.
    a.settings().services.need<site::MemberRoles>("member roles", "the owner guards");
    a.settings().services.need<site::LoginSecurity>("sign-in security", "the sign-in routes");
    if (options.feature_modules) a.settings().services.check();
    return app;
}

}  // namespace vl
