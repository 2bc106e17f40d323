// The map of the program as tables: the section of a page, the page one step
// back, the boxes and tabs each person sees, and every endpoint the map
// names held against the real route table.
#include <gtest/gtest.h>

#include <set>

#include "shell/home/hub.h"
#include "shell/navigation/navigation.h"
#include "tests/support/test_server.h"

namespace vl {
namespace {

using navigation::Target;

TEST(Navigation, SectionOfEachPage) {
    struct Case {
        const char* endpoint;
        web::ViewArgs args;
        const char* section;
    } cases[] = {
        {"customer_payment", {}, "sales"},          // payments come before their parties
        {"supplier_payment_open_pdf", {}, "purchases"},
        {"customer_ledger", {}, "parties"},
        {"supplier_form", {}, "parties"},
        {"expenses_report", {}, "purchases"},       // expense before report
        {"report_month_end", {}, "reports"},
        {"export_to_excel", {}, "settings"},        // export_to before export_
        {"export_fx_report", {}, "exptrack"},
        {"bill_form", {{"kind", "purchase"}}, "purchases"},
        {"bill_form", {{"kind", "sales"}}, "sales"},
        {"bills", {}, "sales"},                     // a missing kind counts as sales
        {"bill_delete", {{"kind", "purchase"}}, "purchases"},
        {"gst_summary_page", {}, "gst"},
        {"gst_gstr1", {}, "gst"},
        {"invoice_view", {}, "export"},
        {"packing_pdf", {}, "export"},
        {"product_form", {}, "items"},
        {"stock_godowns", {}, "stock"},
        {"challan_view", {}, "challan"},
        {"notes_list", {}, "notes"},
        {"acc_report", {}, "accounting"},
        {"accounting_home", {}, "accounting"},
        {"bank_recon_home", {}, "bank"},
        {"staff_users", {}, "settings"},
        {"audit_trail", {}, "settings"},
        {"data_exchange", {}, "settings"},
        {"import_preview", {}, "settings"},
        {"company_login_settings", {}, "settings"},
        {"dashboard", {}, "dashboard"},
        {"export_tracking", {}, "exptrack"},
        // Placed nowhere by rules 3 and 4, or by no rule at all.
        {"search_anywhere", {}, ""},
        {"shortcuts_help", {}, ""},
        {"shortcuts_save", {}, ""},
        {"main_menu", {}, ""},
        {"ledgers_list", {}, ""},
        {"help_page", {}, ""},
        {"pending_payments", {}, ""},
        {"bank_import_home", {}, ""},
        {"multipc_settings", {}, ""},
        {"", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(navigation::section_key(c.endpoint, &c.args), c.section) << c.endpoint;
    EXPECT_EQ(navigation::section_key("bills", nullptr), "sales");
}

TEST(Navigation, PageOneStepBack) {
    struct Case {
        const char* endpoint;
        web::ViewArgs args;
        std::optional<Target> parent;
    } cases[] = {
        {"bill_delete", {{"kind", "sales"}}, Target{"bills", {{"kind", "sales"}}}},
        {"bill_delete", {{"kind", "purchase"}}, Target{"purchase_entries", {}}},
        {"bills", {{"kind", "sales"}}, std::nullopt},
        {"bills", {{"kind", "purchase"}}, Target{"purchase_entries", {}}},
        {"bill_view", {{"kind", "purchase"}, {"bid", "7"}}, Target{"bills", {{"kind", "purchase"}}}},
        {"bill_view", {{"bid", "7"}}, Target{"bills", {{"kind", "sales"}}}},
        {"quotations", {}, Target{"bills", {{"kind", "sales"}}}},
        {"invoice_form", {}, Target{"invoices", {}}},
        {"invoices", {}, std::nullopt},  // its own prefix rule is skipped; it is its section's home
        {"customers", {}, std::nullopt},
        {"suppliers", {}, Target{"customers", {}}},
        {"supplier_form", {}, Target{"suppliers", {}}},
        {"stock_godowns", {}, Target{"stock_summary", {}}},  // by its section
        {"stock_item", {}, Target{"stock_summary", {}}},     // by its prefix
        {"gst_gstr1", {}, Target{"gst_summary_page", {}}},
        {"gst_filing_connect", {}, Target{"gst_filing", {}}},
        {"accounting_home", {}, std::nullopt},
        {"dashboard", {}, std::nullopt},
        {"acc_report", {{"key", "day_book"}}, Target{"accounting_home", {}}},
        {"expenses_report", {}, Target{"reports", {}}},
        {"import_columns", {}, Target{"data_exchange", {}}},
        {"staff_remove", {}, Target{"settings", {}}},
        {"note_view", {}, Target{"notes_list", {}}},
        {"main_menu", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = navigation::parent_target(c.endpoint, &c.args);
        ASSERT_EQ(got.has_value(), c.parent.has_value()) << c.endpoint;
        if (got) {
            EXPECT_EQ(got->endpoint, c.parent->endpoint) << c.endpoint;
            EXPECT_EQ(got->args, c.parent->args) << c.endpoint;
        }
    }
}

std::vector<std::string> keys_of(const std::vector<navigation::Section>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.key);
    return out;
}

TEST(Navigation, BoxesAndTabsForEachPerson) {
    EXPECT_EQ(keys_of(navigation::menu_for(false)),
              (std::vector<std::string>{"dashboard", "sales", "export", "challan", "stock", "parties", "items"}));
    EXPECT_EQ(navigation::menu_for(true).size(), 18u);
    EXPECT_EQ(navigation::sections().front().icon, "M3 13h8V3H3zM13 21h8v-8h-8zM13 3v6h8V3zM3 21h8v-6H3z");
    EXPECT_EQ(navigation::by_key("challan")->accent, "#1E4FD8");
    EXPECT_FALSE(navigation::by_key("dashboard")->accent.has_value());
    EXPECT_EQ(navigation::by_key("nowhere"), nullptr);

    EXPECT_TRUE(navigation::tabs_for("accounting", false).empty());
    EXPECT_EQ(navigation::tabs_for("accounting", true).size(), 14u);
    EXPECT_TRUE(navigation::tabs_for("menu", true).empty());
    EXPECT_TRUE(navigation::tabs_for("dashboard", true).empty());
    auto sales_staff = navigation::tabs_for("sales", false);
    ASSERT_EQ(sales_staff.size(), 2u);
    EXPECT_EQ(sales_staff[1].label, "New sales bill");
    EXPECT_EQ(sales_staff[1].args, (navigation::Args{{"kind", "sales"}}));
    auto settings_staff = navigation::tabs_for("settings", false);
    ASSERT_EQ(settings_staff.size(), 1u);
    EXPECT_EQ(settings_staff[0].endpoint, "settings_appearance");
}

// Endpoints the map names whose parts are being built elsewhere and have not
// joined the program yet. Each name leaves this list when its part lands.
const std::set<std::string> kStillToCome = {};

// Every endpoint of the sections, tabs and parents, and of the home hub's
// tiles and ask-bar commands.
std::set<std::string> every_named_endpoint() {
    auto list = navigation::named_endpoints();
    std::set<std::string> all(list.begin(), list.end());
    for (const auto& h : hub::sections()) {
        for (const auto& t : hub::tiles(h.key)) all.insert(t.endpoint);
        for (const auto& t : hub::more_tiles(h.key)) all.insert(t.endpoint);
    }
    for (const auto& c : hub::commands()) all.insert(c.endpoint);
    return all;
}

TEST(Navigation, EveryEndpointTheMapNamesIsARoute) {
    test::TestServer srv;
    for (const auto& e : every_named_endpoint()) {
        if (kStillToCome.count(e)) continue;
        EXPECT_TRUE(srv.app().has_endpoint(e)) << e << " is named by the navigation but is no route";
    }
    // A part that landed leaves the list.
    for (const auto& e : kStillToCome) EXPECT_FALSE(srv.app().has_endpoint(e)) << e << " has landed: take it off the list";
}

}  // namespace
}  // namespace vl
