// The payment state the invoice list and page show is worked out from the
// money entered against each invoice, not read from its stored status; the
// list's state filter works on that state, in the user's language.
#include <gtest/gtest.h>

#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

// Builds invoices whose stored status may disagree with the money entered for them, then reads the
// state back from the HTML. add() writes the invoice, pay() and realise() put money against it
// directly in the database, and state_of() picks the state's words out of the list page. The money
// has to be entered before the page is fetched, since the checks work on the body of that one
// answer.
class InvoiceStates : public test::InvoiceTest {
protected:
    int64_t add(const std::string& no, const std::string& currency, const std::string& status = "unpaid") {
        auto n = domestic_invoice();  // 1180 in all
        n.no = no;
        n.status = status;
        if (currency != "INR") {
            // This replaces the whole invoice, so the number and status set above are lost and
            // have to be set again.
            n = export_invoice();  // 1235 in all
            n.no = no;
            n.currency = currency;
            n.status = status;
        }
        return add_invoice(n);
    }
    // Commits before returning, so that the next request to the server sees the change.
    void run(const std::string& sql, const Params& p) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(sql, p);
        tx.commit();
    }
    void pay(int64_t invoice, double amount) {
        run("INSERT INTO customer_payments (company_id, invoice_id, amount, payment_date, method) "
            "VALUES (?, ?, ?, '2026-05-10', 'NEFT')",
            {company, invoice, amount});
    }
    // The amount is in the invoice's own currency: 1235 settles an export invoice of 1235,
    // whatever the exchange rate stored beside it.
    void realise(int64_t invoice, double amount_fc) {
        run("INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate) "
            "VALUES (?, ?, '2026-05-20', ?, 83.25)",
            {company, invoice, amount_fc});
    }
    static std::string state_of(const std::string& body, const std::string& no) {
        // The number is matched with the tag ends around it, so looking for TN/1 does not stop at
        // a longer number such as TN/10. The state is then the first one after that place, and a
        // number that is not listed gives an empty string.
        auto at = body.find(">" + no + "<");
        if (at == std::string::npos) return "";
        auto span = body.find("<span class=\"state ", at);
        auto open = body.find('>', span), close = body.find("</span>", span);
        return body.substr(open + 1, close - open - 1);
    }
};

TEST_F(InvoiceStates, ListAndPageShowTheWorkedOutState) {
    const int64_t half = add("TN/1", "INR");
    pay(half, 500);
    const int64_t full = add("TN/2", "INR");
    // The 0.004 over the total is less than half a paisa, and the invoice still counts as paid.
    pay(full, 1180.004);
    // Money entered outweighs the stored status: 100 of 1180 is a part payment even though the
    // invoice is marked paid.
    const int64_t marked_but_short = add("TN/3", "INR", "paid");
    pay(marked_but_short, 100);
    add("TN/4", "INR", "paid");  // stored as paid, nothing entered
    const int64_t realised = add("EXP/5", "USD");
    realise(realised, 1235);
    const int64_t part_realised = add("EXP/6", "USD");
    realise(part_realised, 35);
    add("EXP/7", "USD", "partial");  // a stored "partial" with nothing entered is unpaid

    auto cl = as(staff, company);
    auto r = cl.get("/invoices");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const std::pair<const char*, const char*> want[] = {
        {"TN/1", "Partly Paid"}, {"TN/2", "Paid"},         {"TN/3", "Partly Paid"}, {"TN/4", "Paid"},
        {"EXP/5", "Paid"},       {"EXP/6", "Partly Paid"}, {"EXP/7", "Unpaid"},
    };
    for (const auto& [no, state] : want) EXPECT_EQ(state_of(r->body, no), state) << no;

    struct Filter {
        const char* status;
        std::vector<std::string> shown;
    };
    // The three filters share out the seven invoices with none left over or listed twice. EXP/7
    // belongs under "unpaid" although its stored status is "partial", which a filter on the stored
    // column would get wrong.
    const Filter filters[] = {{"partial", {"TN/1", "TN/3", "EXP/6"}},
                              {"paid", {"TN/2", "TN/4", "EXP/5"}},
                              {"unpaid", {"EXP/7"}}};
    for (const auto& f : filters) {
        auto page = cl.get(std::string("/invoices?status=") + f.status);
        ASSERT_TRUE(page);
        // Goes through all seven invoices for each filter, so one listed wrongly fails just as a
        // missing one does.
        for (const auto& [no, state] : want) {
            const bool listed = page->body.find(std::string(">") + no + "<") != std::string::npos;
            const bool expected = std::find(f.shown.begin(), f.shown.end(), no) != f.shown.end();
            EXPECT_EQ(listed, expected) << f.status << " " << no;
        }
    }

    // The invoice page wears the same state; in Tamil its words are Tamil.
    auto view = cl.get("/invoices/" + std::to_string(marked_but_short));
    ASSERT_TRUE(view);
    EXPECT_NE(view->body.find("state-partly-paid\">Partly Paid</span>"), std::string::npos);
    // The language belongs to the user, so it is saved for staff and the page is then fetched with
    // a new client for that user.
    run("INSERT OR REPLACE INTO user_preferences (user_id, language) VALUES (?, 'ta')", {staff});
    auto ta = as(staff, company).get("/invoices/" + std::to_string(half));
    ASSERT_TRUE(ta);
    EXPECT_EQ(ta->body.find(">Partly Paid<"), std::string::npos);
    // The class name stays in English because the styling hangs on it; the words inside the
    // element are what change.
    EXPECT_NE(ta->body.find("state-partly-paid\">"), std::string::npos);
}

}  // namespace
}  // namespace vl
