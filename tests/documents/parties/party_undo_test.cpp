// A deleted customer brought back from the offer after the delete and from
// the audit trail: its bills are its own again and the books show its
// receivable in its one ledger, as before the delete.
#include <gtest/gtest.h>

#include <regex>

#include "shell/help/help_tour.h"
#include "tests/documents/invoices/form_fixture.h"

namespace vl::test {
namespace {

class PartyUndo : public InvoiceForm {
protected:
    // The ledgers whose names begin with `name`, each with its balance in paise.
    std::map<std::string, int64_t> ledgers_named(const std::string& name) {
        std::map<std::string, int64_t> out;
        for (const auto& r : srv().db()->query(
                 "SELECT l.name, (SELECT COALESCE(SUM(ROUND(e.amount * 100)), 0) FROM acc_entries e WHERE "
                 "e.ledger_id = l.id) AS paise FROM acc_ledgers l WHERE l.company_id = ? AND l.name LIKE ?",
                 {company, name + "%"}))
            out[r.s("name")] = r.i("paise");
        return out;
    }
    // A sales bill form for a buyer in Karnataka with one item at `rate`, no GST.
    static httplib::Params sales_form(const std::string& number, const std::string& rate) {
        return {{"bill_no", number},
                {"bill_date", "2026-05-04"},
                {"currency", "INR"},
                {"bill_to_country", "India"},
                {"bill_to_state", "Karnataka"},
                {"bill_to_city", "Bengaluru"},
                {"ship_to_same", "on"},
                {"other_charges", "0"},
                {"si_desc", "Towel"},
                {"si_detail", ""},
                {"si_hsn", ""},
                {"si_qty", "1"},
                {"si_unit", ""},
                {"si_rate", rate},
                {"si_disc", ""},
                {"si_gst", "0"},
                {"si_product", ""},
                {"si_uqc", ""}};
    }
    static void set(httplib::Params& p, const std::string& name, const std::string& value) {
        p.erase(name);
        p.emplace(name, value);
    }
    // The undo buttons of the audit trail page.
    static std::vector<std::string> undo_buttons(const std::string& html) {
        std::vector<std::string> out;
        std::regex re("action=\"/audit/undo/(\\d+)\"");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1]);
        return out;
    }
};

// The books may be built (a books page read) before the delete, between the
// delete and the undo, both or neither. Built between, they have made a
// ledger for the invoice's buyer name meanwhile: it stays, empty, for the
// person to delete, as every such ledger does.
TEST_F(PartyUndo, AnUndoneCustomerDeleteGivesBackItsBillsAndItsOneLedger) {
    TestClient c = as(owner, company);
    auto receivables = [&] {
        auto page = c.get("/accounting/report/receivables?fy=2026-27");
        EXPECT_EQ(page->status, 200);
        return page->body;
    };
    struct Case {
        std::string name;
        bool built_before, built_between;
    };
    const Case cases[] = {
        {"Kaveri Traders", true, false},
        {"Vaigai Traders", false, false},
        {"Nila Traders", true, true},
        {"Palar Traders", false, true},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string number = std::to_string(++n);
        auto r = c.post_form("/customers/new",
                             {{"name", k.name}, {"country", "India"}, {"state", "Karnataka"}, {"city", "Bengaluru"}});
        ASSERT_EQ(r->status, 302) << said_text(c, r);
        const int64_t id = count("SELECT id FROM customers WHERE name = ?", {k.name});
        // A sales bill and an invoice of 2,500 each.
        auto bill = sales_form("SB-" + number, "2500");
        bill.emplace("party_id", std::to_string(id));
        r = c.post_form("/bills/sales/new", bill);
        ASSERT_EQ(r->status, 302) << said_text(c, r);
        auto invoice = base_form("domestic");
        set(invoice, "bill_to_name", k.name);
        set(invoice, "bill_to_gst", "");
        invoice.emplace("customer_id", std::to_string(id));
        add_goods(invoice, {{"Towel", "1", "2500", "6302"}});
        r = c.post_form("/invoices/new", invoice);
        ASSERT_EQ(r->status, 302) << said_text(c, r);
        const std::map<std::string, int64_t> own{{k.name, 500000}};
        if (k.built_before) {
            receivables();
            ASSERT_EQ(ledgers_named(k.name), own);
        }

        r = c.post_form("/customers/" + std::to_string(id) + "/delete", {});
        ASSERT_EQ(r->status, 302);
        const std::string links =
            "SELECT (SELECT COUNT(*) FROM sales_bills WHERE company_id = ?1 AND customer_id IS ?2) + "
            "(SELECT COUNT(*) FROM invoices WHERE company_id = ?1 AND customer_id IS ?2)";
        EXPECT_EQ(count(links, {company, id}), 0);
        // The undo the welcome tour promises is offered on the next page.
        auto offer = c.session()["undo"];
        ASSERT_TRUE(offer.is_object()) << c.session().dump();
        EXPECT_EQ(offer["what"], "Customer");
        EXPECT_EQ(offer["label"], k.name);
        const std::string line = std::to_string(offer["id"].get<int64_t>());
        EXPECT_TRUE(has(c.get("/customers"), "action=\"/audit/undo/" + line + "\"")) << "the offer is shown";
        if (k.built_between) receivables();

        // The trail offers the undo of the person's own delete, once.
        auto trail = c.get("/audit");
        ASSERT_EQ(trail->status, 200);
        EXPECT_EQ(undo_buttons(trail->body), std::vector<std::string>{line});
        r = c.post_form("/audit/undo/" + line, {}, {{"Referer", "/audit"}});
        ASSERT_EQ(r->status, 302);
        EXPECT_EQ(messages(c), std::vector<std::string>{"Customer " + k.name + " is back."});
        EXPECT_TRUE(undo_buttons(c.get("/audit")->body).empty()) << "nothing left to undo";

        EXPECT_EQ(count(links, {company, id}), 2);
        const std::string books = receivables();
        auto expected = own;
        if (k.built_between) expected[k.name + " (Customer)"] = 0;
        EXPECT_EQ(ledgers_named(k.name), expected);
        EXPECT_EQ(books.find("(Customer)"), std::string::npos);
        EXPECT_NE(books.find(k.name), std::string::npos);
    }
}

// The welcome tour says which deletes its "Undo" brings back: each of them,
// made on its own page, is followed by the offer on the next page and by the
// button on the audit trail.
TEST_F(PartyUndo, EveryDeleteTheTourNamesOffersItsUndo) {
    const std::string tip = help_tour::tour_steps().at(6).text;
    EXPECT_NE(tip.find("A deleted customer or supplier can be brought back with \"Undo\""), std::string::npos) << tip;
    TestClient c = as(owner, company);
    struct Case {
        std::string list, what;
    };
    for (const Case& k : {Case{"customers", "Customer"}, Case{"suppliers", "Supplier"}}) {
        SCOPED_TRACE(k.list);
        auto r = c.post_form("/" + k.list + "/new", {{"name", "Nila Mills"}, {"country", "India"}});
        ASSERT_EQ(r->status, 302) << said_text(c, r);
        const int64_t id = count("SELECT MAX(id) FROM " + k.list + " WHERE name = 'Nila Mills'");
        r = c.post_form("/" + k.list + "/" + std::to_string(id) + "/delete", {});
        ASSERT_EQ(r->status, 302);
        auto offer = c.session()["undo"];
        ASSERT_TRUE(offer.is_object()) << c.session().dump();
        EXPECT_EQ(offer["what"], k.what);
        EXPECT_EQ(offer["label"], "Nila Mills");
        const std::string line = std::to_string(offer["id"].get<int64_t>());
        auto next = c.get("/" + k.list);
        EXPECT_TRUE(has(next, "action=\"/audit/undo/" + line + "\""));
        EXPECT_TRUE(has(next, "Nila Mills was deleted."));
        EXPECT_EQ(undo_buttons(c.get("/audit")->body), std::vector<std::string>{line});
        r = c.post_form("/audit/undo/" + line, {});
        EXPECT_EQ(messages(c), std::vector<std::string>{k.what + " Nila Mills is back."});
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + k.list + " WHERE id = ?", {id}), 1);
        c.get("/" + k.list);
    }
}

}  // namespace
}  // namespace vl::test
