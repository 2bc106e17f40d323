// The real server with one company (owner, accountant, staff) and helpers that
// post the challan form the way the page does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "tests/core/company/company_test_support.h"

namespace vl::test {

// One item row of the form, as typed.
struct ChallanRow {
    // The order of these fields matters: tests fill rows by position, as in {"Cloth", "", "1",
    // "m", "1000", "18"}. All are text, so that unreadable numbers can be posted too.
    std::string description = "Cotton yarn", hsn = "5205", quantity = "3", unit = "kg", value = "100", gst = "5";
};

class ChallanTest : public CompanyTest {
protected:
    void SetUp() override {
        // Runs first because the lines below already use the server and its users.
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        accountant = user("acct1");
        srv().add_member(company, accountant, "accountant");
        staff = user("staff1");
        srv().add_member(company, staff, "staff");
        // This state equals the form's default consignee state, so a default challan stays within
        // one state.
        sql("UPDATE companies SET address = '12 Mill Road', location = 'Tiruppur', gst = '33AAACA1234A1Z5', "
            "gst_state = 'Tamil Nadu' WHERE id = ?",
            {company});
    }

    void sql(const std::string& text, const Params& p = {}) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(text, p);
        tx.commit();
    }

    using RowIn = ChallanRow;

    // The form with good values; `changes` replaces header fields.
    static httplib::Params form(const std::map<std::string, std::string>& changes = {},
                                const std::vector<RowIn>& rows = {RowIn{}}) {
        // The empty challan_no asks for an automatic number.
        std::map<std::string, std::string> f = {
            {"challan_no", ""},          {"challan_date", "2026-06-10"},   {"reason", "Job work"},
            {"transport_mode", "Road"},  {"customer_id", ""},              {"transporter", "KPN Transports"},
            {"vehicle_no", "tn39ab1234"}, {"lr_no", "LR-55"},              {"remarks", ""},
            {"consignor_name", "Asha Textiles"}, {"consignor_gstin", "33AAACA1234A1Z5"},
            {"consignor_address", "12 Mill Road"}, {"consignor_state", "Tamil Nadu"}, {"consignor_pin", "641601"},
            {"consignee_name", "Ravi Dyeing"},   {"consignee_gstin", ""},     {"consignee_address", "7 Canal Street"},
            {"consignee_state", "Tamil Nadu"},   {"consignee_pin", ""}};
        for (const auto& [k, v] : changes) f[k] = v;
        // Params is a multimap, so the item fields can repeat. Equal keys keep the order they were
        // added in, which lets the nth description, quantity and so on belong to one row.
        httplib::Params p(f.begin(), f.end());
        for (const auto& r : rows) {
            p.emplace("description", r.description);
            p.emplace("hsn_code", r.hsn);
            p.emplace("quantity", r.quantity);
            p.emplace("unit", r.unit);
            p.emplace("approx_value", r.value);
            p.emplace("gst_rate", r.gst);
        }
        return p;
    }

    // Saves a new challan as `who`; returns its id (0 when refused).
    int64_t add(int64_t who, const httplib::Params& p) {
        auto c = as(who, company);
        auto r = c.post_form("/challans/new", p);
        // A refused form comes back as a page with status 200, so anything but a redirect means
        // that nothing was saved.
        if (!r || r->status != 302) return 0;
        std::string loc = location(r);
        // The id follows the last slash: "/challans/12" gives 12.
        return std::stoll(loc.substr(loc.rfind('/') + 1));
    }
    int64_t add(const httplib::Params& p = form()) { return add(owner, p); }

    // Reads the row straight from the database, past any company or role check; empty once the
    // challan is deleted.
    std::optional<Row> challan(int64_t id) {
        return srv().db()->query_one("SELECT * FROM delivery_challans WHERE id = ?", {id});
    }
    int64_t challans() { return count("SELECT COUNT(*) FROM delivery_challans"); }
    int64_t invoices() { return count("SELECT COUNT(*) FROM invoices"); }

    int64_t owner = 0, accountant = 0, staff = 0, company = 0;
};

}  // namespace vl::test
