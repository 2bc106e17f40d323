// The invoice pages through the real server: the list and its filters, the
// invoice page's figures and WhatsApp link, another company's invoice, the
// public packing page, e-mail, cancelling, restoring and deleting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/cloud/client.h"
#include "tests/support/cloud_standin.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using nlohmann::json;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class InvoicePages : public test::InvoiceTest {};

using test::has;

// Four invoices of the fixture's company cover both kinds and the states unpaid, cancelled and
// paid. A fifth belongs to a second company and must not turn up in the list.
TEST_F(InvoicePages, ListFiltersByKindAndPaymentState) {
    auto a = export_invoice();
    add_invoice(a);
    auto b = domestic_invoice();
    add_invoice(b);
    auto c = export_invoice();
    c.no = "EXP/2/26-27";
    c.status = "cancelled";
    add_invoice(c);
    auto p = export_invoice();
    p.no = "EXP/3/26-27";
    p.status = "paid";
    add_invoice(p);
    auto other = export_invoice();
    other.no = "THEIRS/1";
    other.company = srv().add_company(user("owner2"), "Second Traders");
    add_invoice(other);

    // The list is read as staff although the owner created the invoices, so it also shows that
    // staff see bills they did not write.
    auto cl = as(staff, company);
    struct Case {
        std::string query;
        std::vector<std::string> shown, hidden;
    };
    // An unknown type or status leaves the list unfiltered, while "partial" is a known state that
    // no invoice here has, so it hides them. Two filters together must both match.
    const Case cases[] = {
        {"", {"EXP/1/26-27", "TN/7/26-27", "EXP/2/26-27", "EXP/3/26-27"}, {"THEIRS/1"}},
        {"?type=domestic", {"TN/7/26-27"}, {"EXP/1/26-27", "EXP/2/26-27", "EXP/3/26-27"}},
        {"?type=export", {"EXP/1/26-27", "EXP/2/26-27", "EXP/3/26-27"}, {"TN/7/26-27"}},
        {"?type=anything", {"EXP/1/26-27", "TN/7/26-27"}, {}},
        {"?status=cancelled", {"EXP/2/26-27"}, {"EXP/1/26-27", "TN/7/26-27", "EXP/3/26-27"}},
        {"?status=paid", {"EXP/3/26-27"}, {"EXP/1/26-27", "EXP/2/26-27"}},
        {"?status=unpaid&type=export", {"EXP/1/26-27"}, {"TN/7/26-27", "EXP/2/26-27", "EXP/3/26-27"}},
        {"?status=partial", {}, {"EXP/1/26-27", "TN/7/26-27"}},
        {"?status=whatever", {"EXP/1/26-27", "EXP/2/26-27"}, {}},
    };
    for (const auto& k : cases) {
        auto r = cl.get("/invoices" + k.query);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << k.query;
        // The angle brackets make the number match only as the whole text of an element, not as
        // part of a link or of a longer number.
        for (const auto& no : k.shown) EXPECT_TRUE(has(r, ">" + no + "<")) << k.query << " shows " << no;
        for (const auto& no : k.hidden) EXPECT_FALSE(has(r, ">" + no + "<")) << k.query << " hides " << no;
    }
    auto all = cl.get("/invoices");
    EXPECT_TRUE(has(all, "$1,235.00"));      // 1234.50 + 0.50 round-off
    EXPECT_TRUE(has(all, "Rs.1,180.00"));      // 1000 + 180 IGST
    EXPECT_TRUE(has(all, "state-cancelled"));
    // Newest first: the domestic invoice of the same date was written later.
    EXPECT_LT(all->body.find(">EXP/3/26-27<"), all->body.find(">EXP/1/26-27<"));
}

// A long list comes a page of 200 rows at a time, its filters kept in the links.
TEST_F(InvoicePages, LongListComesInPages) {
    {
        // The block closes the transaction and lets go of the database handle before the first
        // request is made.
        auto d = srv().db();
        Transaction tx(*d);
        // Writes P/1 to P/205 in one statement, each dated a day after the one before. Newest
        // first, page one therefore holds P/205 down to P/6 and page two P/5 down to P/1. The rows
        // have no goods, as only the list is looked at.
        d->execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
            "INSERT INTO invoices (company_id, invoice_type, invoice_no, invoice_date, currency, token) "
            "SELECT ?, 'export', 'P/' || i, date('2026-04-01', '+' || i || ' days'), 'USD', 'page-tok-' || i FROM n",
            {company});
        tx.commit();
    }
    auto cl = as(owner, company);
    auto first = cl.get("/invoices?type=export");
    ASSERT_EQ(first->status, 200);
    EXPECT_TRUE(has(first, "Showing 1-200 of 205."));
    EXPECT_TRUE(has(first, ">P/205<"));  // newest first
    EXPECT_FALSE(has(first, ">P/5<"));
    // The ampersand is written as &amp; because the link is an HTML attribute.
    EXPECT_TRUE(has(first, "href=\"/invoices?type=export&amp;page=2\"")) << first->body;
    auto second = cl.get("/invoices?type=export&page=2");
    EXPECT_TRUE(has(second, "Showing 201-205 of 205."));
    EXPECT_TRUE(has(second, ">P/5<"));
    EXPECT_TRUE(has(second, ">P/1<"));
    EXPECT_FALSE(has(second, ">P/6<"));
    // A page past the end or not a number shows the nearest page.
    EXPECT_TRUE(has(cl.get("/invoices?page=99"), "Showing 201-205 of 205."));
    // Text that is no number counts as page one, while 99 above is brought back to the last page.
    EXPECT_TRUE(has(cl.get("/invoices?page=x"), "Showing 1-200 of 205."));
}

// The request comes from the owner of the fixture's company, so the refusals come from the invoice
// belonging to someone else and not from a weak role.
TEST_F(InvoicePages, AnotherCompanysInvoiceIsNotFound) {
    int64_t other_owner = user("owner2");
    auto theirs = export_invoice();
    theirs.company = srv().add_company(other_owner, "Second Traders");
    theirs.created_by = other_owner;
    int64_t iid = add_invoice(theirs);
    const std::string base = "/invoices/" + std::to_string(iid);
    auto cl = as(owner, company);
    for (const std::string path : {base, base + "/pdf", base + "/packing-pdf", base + "/pdf?open=1"}) {
        auto r = cl.get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
    }
    for (const std::string path : {base + "/email", base + "/status", base + "/delete"}) {
        // "cancelled" is a status the route accepts, so the 404 comes from looking up the invoice
        // and not from the 400 given for a bad status.
        auto r = cl.post_form(path, {{"status", "cancelled"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
    }
    // A 404 alone would not show that the posts did nothing, so the stored row is checked as well.
    EXPECT_EQ(status_of(iid), "unpaid");
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = ?", {iid}), 1);
}

TEST_F(InvoicePages, PageShowsWordsSymbolAndWhatsAppLink) {
    auto n = export_invoice();
    n.phone = "+91 98400-12345";
    int64_t iid = add_invoice(n);
    auto cl = as(staff, company);
    auto r = cl.get("/invoices/" + std::to_string(iid));
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "USD: One Thousand Two Hundred Thirty Five US Dollars Only")) << r->body;
    EXPECT_TRUE(has(r, "$1,235.00"));
    EXPECT_TRUE(has(r, "$1,234.50"));  // taxable value
    // The phone is cut down to its digits, +91 98400-12345 becoming 919840012345. The text is
    // form-encoded: a space is +, a comma %2C, a slash %2F and the dollar sign %24.
    EXPECT_TRUE(has(r,
                    "https://wa.me/919840012345?text=Hello+Meena+Stores%2C+your+invoice+EXP%2F1%2F26-27+from+Asha+"
                    "Textiles+totals+%241%2C235.00."))
        << r->body;
    EXPECT_TRUE(has(r, "AT/1-5"));  // packing rows

    // No digits in the phone: no link; no buyer name: "there".
    auto plain = domestic_invoice();
    plain.phone = "none";
    auto page = cl.get("/invoices/" + std::to_string(add_invoice(plain)));
    EXPECT_FALSE(has(page, "wa.me"));
    EXPECT_FALSE(has(page, "Send on WhatsApp"));
    EXPECT_FALSE(has(page, "GST number: <"));  // no empty GSTIN line
    EXPECT_TRUE(has(page, "INR: One Thousand One Hundred Eighty Indian Rupees Only")) << page->body;
    auto nameless = domestic_invoice();
    nameless.no = "TN/8/26-27";
    nameless.buyer = "";
    // The leading 0 stays and no country code is put in front: the link uses 04423456789.
    nameless.phone = "044 2345 6789";
    page = cl.get("/invoices/" + std::to_string(add_invoice(nameless)));
    EXPECT_TRUE(has(page, "https://wa.me/04423456789?text=Hello+there%2C+your+invoice+TN%2F8%2F26-27+from+Asha+"
                          "Textiles+totals+Rs.1%2C180.00."))
        << page->body;
}

TEST_F(InvoicePages, PublicPackingPageNeedsOnlyTheToken) {
    auto n = export_invoice();
    int64_t iid = add_invoice(n);
    // add_invoice returns only the id, so the token is read back from the table.
    std::string token = srv().db()->scalar("SELECT token FROM invoices WHERE id = ?", {iid}).as_text();
    // A client that has not signed in, unlike those made with as().
    auto anyone = srv().client();
    auto r = anyone.get("/packing/" + token);
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "AT/1-5"));
    EXPECT_TRUE(has(r, "5 CARTONS"));
    EXPECT_TRUE(has(r, "57.75"));  // net weight 48.5 + 9.25
    EXPECT_TRUE(has(r, "Asha Textiles"));

    // Whatever company is open, the token shows its own invoice.
    int64_t other_owner = user("owner2");
    int64_t other = srv().add_company(other_owner, "Second Traders");
    EXPECT_EQ(as(other_owner, other).get("/packing/" + token)->status, 200);

    // One character short must fail: the token is matched whole, not by its beginning.
    EXPECT_EQ(anyone.get("/packing/" + token.substr(0, token.size() - 1))->status, 404);
    EXPECT_EQ(anyone.get("/packing/nothing-here")->status, 404);
    auto d = srv().db();
    Transaction tx(*d);
    // Cancelling closes the public page even to someone holding the right token. The status is
    // written straight into the table, without settling, since these goods have no product and no
    // stock to give back.
    d->execute("UPDATE invoices SET status = 'cancelled' WHERE id = ?", {iid});
    tx.commit();
    EXPECT_EQ(anyone.get("/packing/" + token)->status, 404);
}

TEST_F(InvoicePages, EmailGoesToTheBuyerThroughTheRelay) {
    test::ScriptedPeer relay;
    // The link is shared by the whole program and not held by the fixture, so it is cleared at the
    // end of the test; otherwise later tests would be pointed at a relay that no longer exists.
    cloud::set_current_link({relay.url(), "token"});
    auto cl = as(owner, company);

    // The default invoice has no e-mail address. The user is sent back to the invoice with a
    // sentence, and the relay must have received nothing.
    int64_t without = add_invoice(export_invoice());
    auto r = cl.post_form("/invoices/" + std::to_string(without) + "/email", {});
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(without));
    EXPECT_TRUE(said(cl, r, "Add the buyer's e-mail address before sharing this invoice.")) << said_text(cl, r);
    EXPECT_TRUE(relay.seen().empty());

    auto n = export_invoice();
    // The number holds characters that do not belong in a file name. The slash, the space and both
    // brackets each become a dash, so EXP/9 (A) is attached as Invoice_EXP-9--A-.pdf.
    n.no = "EXP/9 (A)";
    n.email = "buyer@meena.example";
    int64_t iid = add_invoice(n);
    r = cl.post_form("/invoices/" + std::to_string(iid) + "/email", {});
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(iid));
    EXPECT_TRUE(said(cl, r, "Invoice emailed to buyer@meena.example.")) << said_text(cl, r);
    auto seen = relay.seen();
    // Stops the test here if nothing was sent, since seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/send-email");
    auto body = json::parse(seen[0].body);
    EXPECT_EQ(body["template"], "invoice");
    EXPECT_EQ(body["to"], "buyer@meena.example");
    EXPECT_EQ(body["context"],
              json({{"customer_name", "Meena Stores"},
                    {"company_name", "Asha Textiles"},
                    {"invoice_no", "EXP/9 (A)"},
                    {"invoice_date", "2026-05-04"},
                    {"amount", "$1,235.00"}}));
    EXPECT_EQ(body["attachment"]["filename"], "Invoice_EXP-9--A-.pdf");
    // rfind with position 0 can match only at the very start, so this asks whether the content
    // begins with a PDF header.
    EXPECT_EQ(body["attachment"]["content_base64"].get<std::string>().rfind("JVBERi0", 0), 0u);  // %PDF-

    // The relay refuses: its sentence is shown.
    relay.set_reply({429, R"({"message": "slow"})"});
    r = cl.post_form("/invoices/" + std::to_string(iid) + "/email", {});
    EXPECT_TRUE(said(cl, r, "Too many e-mails were requested. Please try again later.")) << said_text(cl, r);
    cloud::set_current_link({});
}

TEST_F(InvoicePages, CancelAndRestoreRemakeTheStock) {
    int64_t cotton = add_product("Cotton", 10);
    auto n = export_invoice();
    // Replaces both default rows with a single one tied to the product, so that the invoice takes
    // 4 of the 10 in stock.
    n.goods = {{.description = "Cotton", .quantity = 4, .unit_price = 5, .taxable = 20, .product = cotton}};
    int64_t iid = add_invoice(n);
    EXPECT_EQ(on_hand(cotton), 6);
    auto cl = as(owner, company);
    const std::string url = "/invoices/" + std::to_string(iid) + "/status";

    struct Step {
        std::string status, sentence, stored;
        double stock;
    };
    // The steps run in order on one invoice, each starting from what the last one left. Repeating
    // a status must give the same answer without moving stock twice: it stays at 10 when cancelled
    // and 6 when restored.
    const Step steps[] = {
        {"cancelled", "Invoice cancelled.", "cancelled", 10},
        {"cancelled", "Invoice cancelled.", "cancelled", 10},  // again: nothing changes in stock
        {"unpaid", "Invoice restored.", "unpaid", 6},
        {"unpaid", "Invoice restored.", "unpaid", 6},
    };
    for (const auto& s : steps) {
        auto r = cl.post_form(url, {{"status", s.status}});
        // The form sent no _back field, so the answer goes to the list.
        EXPECT_EQ(location(r), "/invoices");
        EXPECT_TRUE(said(cl, r, s.sentence)) << said_text(cl, r);
        EXPECT_EQ(status_of(iid), s.stored);
        EXPECT_EQ(on_hand(cotton), s.stock) << s.status;
    }
    // The route takes only "cancelled" and "unpaid", in exactly that spelling. "paid" is refused
    // here although an invoice can be stored with it.
    for (std::string bad : {"paid", "", "CANCELLED"})
        EXPECT_EQ(cl.post_form(url, {{"status", bad}})->status, 400) << bad;

    // The referring page is where the answer goes back to.
    auto r = cl.post_form(url, {{"status", "cancelled"}, {"_back", "/invoices/" + std::to_string(iid)}});
    // This post also cancels the invoice again, which puts the stock back to 10 for the steps that
    // follow.
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(iid));

    // While cancelled its stock was sold elsewhere: restoring is refused and nothing changes.
    auto other = export_invoice();
    other.no = "EXP/2/26-27";
    // Selling 8 of the 10 leaves 2, fewer than the 4 the cancelled invoice needs to be restored.
    other.goods = {{.description = "Cotton", .quantity = 8, .unit_price = 5, .taxable = 40, .product = cotton}};
    add_invoice(other);
    EXPECT_EQ(on_hand(cotton), 2);
    r = cl.post_form(url, {{"status", "unpaid"}});
    EXPECT_TRUE(said(cl, r, "Not enough stock for Cotton. Available: 2 pcs.")) << said_text(cl, r);
    // The refusal has to leave both the status and the movements as they were; a restore done
    // halfway would show in one of these two checks.
    EXPECT_EQ(status_of(iid), "cancelled");
    EXPECT_EQ(on_hand(cotton), 2);
}

TEST_F(InvoicePages, StaffMayCancelOnlyTheirOwnAndOnlyTheAdminDeletes) {
    int64_t cotton = add_product("Cotton", 10);
    auto mine = export_invoice();
    // Marks the invoice as written by the staff member; the second one keeps the default creator,
    // the owner.
    mine.created_by = staff;
    mine.goods = {{.description = "Cotton", .quantity = 3, .unit_price = 5, .taxable = 15, .product = cotton}};
    int64_t staff_iid = add_invoice(mine);
    auto owners = export_invoice();
    owners.no = "EXP/2/26-27";
    int64_t owner_iid = add_invoice(owners);

    auto s = as(staff, company);
    auto r = s.post_form("/invoices/" + std::to_string(owner_iid) + "/status", {{"status", "cancelled"}});
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(has(r, "Staff can only change bills they created themselves."));
    EXPECT_EQ(status_of(owner_iid), "unpaid");
    r = s.post_form("/invoices/" + std::to_string(staff_iid) + "/status", {{"status", "cancelled"}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(status_of(staff_iid), "cancelled");

    // Staff are refused even though they created this invoice: the right to cancel one's own bill
    // does not extend to deleting it.
    for (int64_t who : {staff, accountant}) {
        auto c = as(who, company);
        r = c.post_form("/invoices/" + std::to_string(staff_iid) + "/delete", {});
        EXPECT_EQ(r->status, 403) << who;
    }
    {
        auto d = srv().db();
        Transaction tx(*d);
        // Undoes the cancelling so that the delete has stock to give back. The status is changed
        // before settle runs, because settle makes the movements to suit the stored status: 10 - 3
        // = 7.
        d->execute("UPDATE invoices SET status = 'unpaid' WHERE id = ?", {staff_iid});
        invoice_store::settle(*d, company, staff_iid);
        tx.commit();
    }
    EXPECT_EQ(on_hand(cotton), 7);
    auto o = as(owner, company);
    r = o.post_form("/invoices/" + std::to_string(staff_iid) + "/delete", {});
    EXPECT_EQ(location(r), "/invoices");
    EXPECT_TRUE(said(o, r, "Invoice deleted.")) << said_text(o, r);
    // The goods, packing rows and movements must go with the header. A movement left behind would
    // keep the stock at 7 instead of 10.
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = ?", {staff_iid}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_items WHERE invoice_id = ?", {staff_iid}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM packing_lines WHERE invoice_id = ?", {staff_iid}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE source_id = ?", {staff_iid}), 0);
    EXPECT_EQ(on_hand(cotton), 10);
    // The other invoice of the same company is untouched.
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = ?", {owner_iid}), 1);
    // Deleting a second time finds no invoice and answers 404, not a second success.
    EXPECT_EQ(o.post_form("/invoices/" + std::to_string(staff_iid) + "/delete", {})->status, 404);
}

}  // namespace
}  // namespace vl
