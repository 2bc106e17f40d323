// Every page of the program is reachable from the Main Menu by following
// links, for each role: starting at /menu, the owner, an accountant and a
// staff member follow every link of every page they reach. Each of them
// reaches every page the route access table lets them open, and none of
// them is ever shown a link that their role is refused.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/documents/invoices/invoice_fixture.h"
#include "tests/support/access_table.h"

namespace vl {
namespace {

// Endpoint -> level, from tests/access (the same table the route access test holds).
std::map<std::string, std::string> access_levels() {
    std::map<std::string, std::string> out;
    for (const auto& line : test::access_lines()) out[line.endpoint] = line.level;
    return out;
}

bool level_lets(const std::string& level, const std::string& role) {
    if (level == "Open" || level == "SignedIn" || level == "Member") return true;
    if (level == "OwnerLevel") return role != "staff";
    return role == "admin";  // Admin, InstallAdmin (the owner here is the installation's first account)
}

// Pages that only a state elsewhere opens: the portal's ledgers need a
// session with the GST portal.
const std::set<std::string> kBehindAState = {"gst_filing_ledger",
    // an uploaded list's own pages, reached from its upload
    "import_columns", "import_preview", "import_summary_page",
    // joining an office's Main PC, reached from the sign-in page and the connect page
    "multipc_connect", "multipc_connecting", "multipc_test", "multipc_discover", "multipc_help"};

// GET routes that are no page of their own: answers for scripts, files,
// pictures, the sign-in and lock screens, and actions behind a link.
const std::set<std::string> kNotPages = {
    "static", "home", "login", "login_otp", "register", "register_otp", "password_reset", "password_reset_verify",
    "lock_screen", "lock_keepalive", "rates_live", "updates_check", "locations_data", "bill_number_check",
    "acc_pending_bills", "note_source", "company_logo", "companies", "import_tally_start", "cloud_bill_open",
    "help_tour_done", "help_tour_again", "change_password_otp", "home_live", "hsn_search", "hsn_check", "hsn_recall",
    // the keyboard's answers for its dialogs
    "quick_form", "search_anywhere",
    // the look-and-feel choices the page scripts read
    "settings_ui",
    // answers for the office network's scripts and for other office computers
    "multipc_selftest", "multipc_connecting_check", "multipc_hello", "multipc_join", "multipc_ping",
    // files
    "expenses_report_excel", "expenses_report_pdf", "expenses_report_open_pdf", "gst_gstr1_json", "gst_gstr1_xlsx",
    "gst_gstr3b_json", "gst_gstr3b_xlsx", "gst_gstr9_json", "gst_gstr9_xlsx", "product_barcode_labels",
    "purchase_register_open_pdf", "reports_export_excel", "reports_export_pdf", "reports_open_pdf",
    "stock_summary_xlsx", "report_month_end_pdf", "export_to_tally", "export_to_excel"};

// Links not followed: files and answers for scripts.
bool follow(const std::string& path) {
    static const std::regex file("\\.(pdf|xlsx|json|svg|css|js|png|jpg)(\\?|$)|/open-pdf|/pdf(\\?|$)|/packing-pdf|/qr\\.svg");
    if (path.rfind("/static/", 0) == 0 || path.rfind("/updates/", 0) == 0 || path.rfind("/rates/", 0) == 0) return false;
    if (path.rfind("/cloud-bills/open", 0) == 0 || path.rfind("/locations/", 0) == 0) return false;
    if (path.rfind("/help/tour", 0) == 0) return false;  // changes the tour flag
    return !std::regex_search(path, file);
}

std::string unescape(std::string s) {
    for (auto [from, to] : {std::pair{"&amp;", "&"}, std::pair{"&#39;", "'"}, std::pair{"&quot;", "\""}})
        for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) s.replace(p, strlen(from), to);
    return s;
}

class Crawl : public test::InvoiceTest {
protected:
    struct Walk {
        std::set<std::string> reached;  // endpoints answered 200
        std::vector<std::string> refused;
        std::vector<std::string> broken;
    };

    // The endpoint of a path, by asking the app which route matches.
    std::string endpoint_of(const std::string& path) {
        std::string bare = path.substr(0, path.find('?'));
        std::string best;
        for (const auto& r : srv().app().routes()) {
            std::string re = "^";
            for (size_t i = 0; i < r.pattern.size();) {
                if (r.pattern[i] == '<') {
                    size_t end = r.pattern.find('>', i);
                    std::string arg = r.pattern.substr(i + 1, end - i - 1);
                    re += arg.rfind("int:", 0) == 0 ? "[0-9]+" : arg.rfind("path:", 0) == 0 ? ".+" : "[^/]+";
                    i = end + 1;
                } else {
                    char ch = r.pattern[i++];
                    if (std::string(".+*?()[]{}|^$\\").find(ch) != std::string::npos) re += '\\';
                    re += ch;
                }
            }
            if (std::regex_match(bare, std::regex(re + "$")) &&
                std::find(r.methods.begin(), r.methods.end(), "GET") != r.methods.end()) {
                // A literal route beats one with arguments.
                if (best.empty() || r.pattern.find('<') == std::string::npos) best = r.endpoint;
            }
        }
        return best;
    }

    Walk walk(int64_t who) {
        Walk w;
        auto c = as(who, company);
        std::deque<std::string> todo{"/menu"};
        std::set<std::string> seen{"/menu"};
        std::map<std::string, std::string> from;  // the page that showed each link
        std::regex link("<a [^>]*href=\"([^\"]+)\"");
        int requests = 0;
        while (!todo.empty() && requests < 1500) {
            std::string path = todo.front();
            todo.pop_front();
            auto r = c.get(path);
            if (!r) r = c.get(path);  // a kept-alive connection the server had just closed
            ++requests;
            if (!r) {
                w.broken.push_back(path + " (no answer: " + httplib::to_string(r.error()) + ")");
                continue;
            }
            if (r->status == 403) {
                w.refused.push_back(path + " (on " + from[path] + ")");
                continue;
            }
            if (r->status >= 500 || r->status == 404) {
                w.broken.push_back(path + " (" + std::to_string(r->status) + ", on " + from[path] + ")");
                continue;
            }
            std::vector<std::string> next;
            if (r->status / 100 == 3) {
                next.push_back(r->get_header_value("Location"));
            } else {
                w.reached.insert(endpoint_of(path));
                for (std::sregex_iterator it(r->body.begin(), r->body.end(), link), end; it != end; ++it)
                    next.push_back(unescape((*it)[1].str()));
            }
            for (auto& n : next) {
                if (n.empty() || n[0] != '/' || n.rfind("//", 0) == 0) continue;  // other sites, anchors
                n = n.substr(0, n.find('#'));
                if (!follow(n) || !seen.insert(n).second) continue;
                from[n] = path;
                todo.push_back(n);
            }
        }
        return w;
    }

    void check(int64_t who, const std::string& role) {
        Walk w = walk(who);
        std::string refused, broken, missing;
        for (const auto& p : w.refused) refused += " " + p;
        for (const auto& p : w.broken) broken += " " + p;
        EXPECT_TRUE(w.refused.empty()) << role << " was shown links it may not use:" << refused;
        EXPECT_TRUE(w.broken.empty()) << role << " followed broken links:" << broken;
        const auto levels = access_levels();
        for (const auto& route : srv().app().routes()) {
            if (route.pattern.find('<') != std::string::npos || kNotPages.count(route.endpoint) ||
                kBehindAState.count(route.endpoint))
                continue;
            if (std::find(route.methods.begin(), route.methods.end(), "GET") == route.methods.end()) continue;
            auto it = levels.find(route.endpoint);
            if (it == levels.end() || !level_lets(it->second, role)) continue;
            if (!w.reached.count(route.endpoint)) missing += " " + route.endpoint;
        }
        EXPECT_TRUE(missing.empty()) << role << " cannot reach by links:" << missing;
    }

    void SetUp() override {
        InvoiceTest::SetUp();
        // One of each kind of document, so that their own pages are walked too.
        add_invoice(export_invoice());
        add_invoice(domestic_invoice());
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Meena Stores')", {company});
        d->execute("INSERT INTO suppliers (company_id, name) VALUES (?, 'Cotton Mills')", {company});
        d->execute("INSERT INTO products (company_id, name, unit, barcode_code) VALUES (?, 'Shirt', 'pcs', 'B1')",
                   {company});
        tx.commit();
    }
};

TEST_F(Crawl, OwnerReachesEveryPage) { check(owner, "admin"); }
TEST_F(Crawl, AccountantReachesWhatItMay) { check(accountant, "accountant"); }
TEST_F(Crawl, StaffReachesWhatItMay) { check(staff, "staff"); }

}  // namespace
}  // namespace vl
