// The export tracking pages through the real server: the list, the LUT and
// shipping bill forms, realisations with their checks, the booked rate they
// may fill, the exchange gain they put into the books, their removal, and two
// realisations sent at the same moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "accounting/chart/chart.h"
#include "accounting/posting/sync.h"
#include "exports/tracking/realizations.h"
#include "gst/details/gst_details.h"
#include "records/invoices/invoice_store.h"
#include "tests/exports/export_fixture.h"

using namespace vl;
using namespace vl::test;

namespace {

// Sends the tracking forms to a running server and compares three things: the answer, the rows in
// the database and, for realisations, the books. A test creates invoices through the fixture,
// posts through realize or refused, and reads the tables directly. The order within a test
// matters, since a realisation reduces what is pending on its invoice and may fill a missing
// booked rate. Realisations only mark the books dirty; vouchers appear after accounting::sync,
// which the tests call themselves.
class TrackingPages : public ExportTest {
protected:
    // The page's address is also the base of its form addresses, such as "/realize" and
    // "/shipping".
    std::string page(int64_t iid) { return "/exports/" + std::to_string(iid); }
    // Counts over all invoices, so a row stored on the wrong invoice would be noticed too.
    int64_t realizations() { return count("SELECT COUNT(*) FROM export_realizations"); }
    // Posts the realisation form as the owner; answers the flashed sentences.
    // A saved realisation goes back to the page's list of realisations; a
    // refused one is answered with the page itself.
    std::string realize(int64_t iid, httplib::Params fields, bool saved = true) {
        auto c = as(owner, company);
        auto r = c.post_form(page(iid) + "/realize", fields);
        if (saved) {
            EXPECT_EQ(r->status, 302);
            // The fragment brings the browser back to the list where the new row stands.
            EXPECT_EQ(location(r), page(iid) + "#realizations");
        } else {
            EXPECT_EQ(r->status, 200);
        }
        return said_text(c, r);
    }
    // The same post as realize, but the answer must be the page with status 200 instead of a
    // redirect.
    std::string refused(int64_t iid, httplib::Params fields) { return realize(iid, std::move(fields), false); }
    // Syncs the company's books before looking up the ledger by its code, so the id comes from a
    // chart that is up to date. As a side effect the books are no longer dirty afterwards.
    int64_t bank_ledger(int64_t cid) {
        auto db = srv().db();
        accounting::sync(*db, cid, true, srv().data_dir());
        return db->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = 'bank'", {cid}).as_int();
    }
};

TEST_F(TrackingPages, TheListHidesRealisedInvoicesUnlessAllAreAsked) {
    int64_t open = invoice({.no = "EXP/OPEN", .date = "2026-01-10"});
    int64_t done = invoice({.no = "EXP/DONE", .date = "2026-01-05", .amount = 500});
    // 500 of 500 is realised, so nothing is pending and the default list drops this invoice.
    realization(done, 500, 83);
    invoice({.no = "DOM/1", .currency = "INR", .type = "domestic"});
    auto c = as(owner, company);
    auto r = c.get("/exports");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "EXP/OPEN"));
    EXPECT_FALSE(has(r, "EXP/DONE"));
    EXPECT_FALSE(has(r, "DOM/1"));
    EXPECT_TRUE(has(r, "1,000.00 USD"));  // still to be realised
    r = c.get("/exports?show=all");
    EXPECT_TRUE(has(r, "EXP/DONE"));
    EXPECT_TRUE(has(r, "href=\"/exports/" + std::to_string(open) + "\""));
    // Staff members do not follow the company's money.
    EXPECT_EQ(as(staff, company).get("/exports")->status, 403);
}

TEST_F(TrackingPages, ABusyYearIsShownOnePageAtATime) {
    // The recursive query counts i from 1 to 205, giving EXP/1001 to EXP/1205, each dated one day
    // after the one before. The freight of 1000 is the whole value of an invoice, as no item lines
    // are inserted.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
         "INSERT INTO invoices (company_id, invoice_no, invoice_date, currency, exchange_rate, invoice_type, status, "
         "bill_to_name, token, freight) SELECT ?, 'EXP/' || (1000 + i), date('2026-01-01', '+' || i || ' days'), 'USD', "
         "83, 'export', 'unpaid', 'Buyer', 'tk' || i, 1000 FROM n",
         {company});
    auto c = as(owner, company);
    auto first = c.get("/exports");
    ASSERT_EQ(first->status, 200);
    EXPECT_TRUE(has(first, "Showing 1-200 of 205."));
    EXPECT_TRUE(has(first, ">EXP/1205</a>"));  // newest first
    // Newest first, page one ends at EXP/1006. The five oldest, EXP/1005 down to EXP/1001, fall on
    // page two.
    EXPECT_FALSE(has(first, ">EXP/1001</a>"));
    EXPECT_TRUE(has(first, "href=\"/exports?page=2\""));
    auto second = c.get("/exports?page=2");
    EXPECT_TRUE(has(second, ">EXP/1001</a>"));
    EXPECT_TRUE(has(second, "Showing 201-205 of 205."));
    // The counts and the sums still cover the whole list.
    EXPECT_TRUE(has(second, "205,000.00 USD"));
}

TEST_F(TrackingPages, TheLutIsSavedOrRefusedWithItsSentence) {
    struct Case {
        const char *no, *from, *to, *said;
        bool saved;
    };
    // The third case has a date in the wrong notation, the fourth a well-formed date that does not
    // exist; both get the same sentence. The last case saves three blanks, which is how a LUT is
    // removed.
    const Case cases[] = {
        {"  AD330126  000123X ", "2025-04-01", "2026-03-31", "LUT details saved.", true},
        {"AD1", "2026-04-01", "2026-03-31", "The LUT cannot end before it starts.", false},
        {"AD1", "31/03/2026", "", "Choose valid LUT dates.", false},
        {"AD1", "", "2026-02-30", "Choose valid LUT dates.", false},
        {"", "", "", "LUT details saved.", true},
    };
    for (const auto& cs : cases) {
        Row before = company_row();
        auto c = as(owner, company);
        auto r = c.post_form("/exports/lut", {{"lut_no", cs.no}, {"lut_from", cs.from}, {"lut_to", cs.to}});
        // A refusal redirects to the list as well, unlike the forms of the invoice page, which
        // answer a refusal with the page itself.
        EXPECT_EQ(location(r), "/exports");
        EXPECT_EQ(said_text(c, r), std::string("[") + cs.said + "]") << cs.no << " " << cs.from;
        Row after = company_row();
        // The refused cases send "AD1", so a stored refusal would show up as a changed number.
        if (!cs.saved) EXPECT_EQ(after.s("lut_no"), before.s("lut_no"));
    }
    // The last save cleared everything: no LUT.
    EXPECT_EQ(company_row().s("lut_no"), "");
    EXPECT_EQ(company_row().s("lut_to"), "");
    auto c = as(owner, company);
    // A missing start date is no obstacle to saving. The number loses its outer blanks and keeps
    // one between its parts.
    c.post_form("/exports/lut", {{"lut_no", "  AD330126  000123X "}, {"lut_from", ""}, {"lut_to", "2026-03-31"}});
    EXPECT_EQ(company_row().s("lut_no"), "AD330126 000123X");
}

TEST_F(TrackingPages, TheShippingBillKeepsTheRestOfTheGstDetails) {
    int64_t iid = invoice({});
    // Seeds details that the shipping form has no fields for. They must survive each save below,
    // which shows that the form's values are merged into the stored JSON and do not replace it.
    exec("UPDATE invoices SET gst_details = ? WHERE id = ?",
         {"{\"buyer\":{\"pin\":\"10001\"},\"export\":{\"type\":\"WPAY\",\"country_code\":\"US\"}}", iid});
    struct Case {
        // The port expected in the invoice after the post; refused cases repeat the last accepted
        // port, "INMAA12".
        const char *port, *number, *date, *said, *stored_port;
    };
    // Blanks are removed and letters capitalised before the port is checked. "INMAA", "INMAA1" and
    // "INMAA12" pass, while "I1MAA1" fails on the digit in second place. The refused bill number
    // has 21 characters.
    const Case cases[] = {
        {"in maa 1", " 12 34 567 ", "2026-01-20", "Shipping bill details saved.", "INMAA1"},
        {"INMAA", "1", "", "Shipping bill details saved.", "INMAA"},
        {"INMAA12", "1", "", "Shipping bill details saved.", "INMAA12"},
        {"I1MAA1", "1", "", "The port code must look like INMAA1.", "INMAA12"},
        {"", "123456789012345678901", "", "The shipping bill number is too long.", "INMAA12"},
        {"", "1", "20/01/2026", "Choose a valid shipping bill date.", "INMAA12"},
    };
    for (const auto& cs : cases) {
        auto c = as(owner, company);
        auto r = c.post_form(page(iid) + "/shipping",
                             {{"port_code", cs.port}, {"shipping_bill_no", cs.number}, {"shipping_bill_date", cs.date}});
        if (std::string_view(cs.said) == "Shipping bill details saved.")
            EXPECT_EQ(location(r), page(iid) + "#shipping");
        else
            EXPECT_EQ(r->status, 200) << cs.port;  // the page again, as typed
        EXPECT_EQ(said_text(c, r), std::string("[") + cs.said + "]") << cs.port;
        // Read from the database after each post, so a refusal that wrote something would show
        // here.
        auto details = gst_fields::load(*srv().db()->query_one("SELECT gst_details FROM invoices WHERE id = ?", {iid}));
        EXPECT_EQ(details.export_["port_code"], cs.stored_port) << cs.port;
        EXPECT_EQ(details.buyer["pin"], "10001");
        EXPECT_EQ(details.export_["type"], "WPAY");
    }
    auto details = gst_fields::load(*srv().db()->query_one("SELECT gst_details FROM invoices WHERE id = ?", {iid}));
    // The number comes from the third case, the last one accepted; neither the 21 characters nor
    // the later refusal replaced it.
    EXPECT_EQ(details.export_["shipping_bill_no"], "1");
}

TEST_F(TrackingPages, ARealisationIsCheckedBeforeAnythingIsStored) {
    // The date, the booked rate of 83 and the amount of 1000 are the limits that the cases below
    // step just past.
    int64_t iid = invoice({.no = "EXP/9", .date = "2026-01-10", .rate = 83.0, .amount = 1000});
    struct Case {
        httplib::Params form;
        const char* said;
    };
    // The first two cases miss by the smallest step: one cent over the pending 1000.00 and one day
    // before the invoice date. "inf" would parse as a number and is refused as if nothing had been
    // entered, whereas 0 and -84 are numbers and get a sentence of their own.
    const Case cases[] = {
        {{{"realized_on", "2026-02-01"}, {"amount_fc", "1000.01"}, {"exchange_rate", "84"}},
         "Only 1,000.00 USD is still to be realized on this invoice."},
        {{{"realized_on", "2026-01-09"}, {"amount_fc", "10"}, {"exchange_rate", "84"}},
         "The realization date cannot be before the invoice date."},
        {{{"realized_on", "2026-02-01"}, {"amount_fc", "10"}, {"exchange_rate", ""}},
         "Enter the date, the amount received and the exchange rate."},
        {{{"realized_on", "01/02/2026"}, {"amount_fc", "10"}, {"exchange_rate", "84"}},
         "Enter the date, the amount received and the exchange rate."},
        {{{"realized_on", "2026-02-01"}, {"amount_fc", "inf"}, {"exchange_rate", "84"}},
         "Enter the date, the amount received and the exchange rate."},
        {{{"realized_on", "2026-02-01"}, {"amount_fc", "10"}, {"exchange_rate", "84"}, {"brc_date", "2026-13-01"}},
         "Choose a valid BRC date."},
        {{{"realized_on", "2026-02-01"}, {"amount_fc", "0"}, {"exchange_rate", "84"}},
         "The amount and the exchange rate must be more than zero."},
        {{{"realized_on", "2026-02-01"}, {"amount_fc", "10"}, {"exchange_rate", "-84"}},
         "The amount and the exchange rate must be more than zero."},
    };
    for (const auto& cs : cases) {
        EXPECT_EQ(refused(iid, cs.form), std::string("[") + cs.said + "]");
        // Checked after each refusal, which also means the full 1000 is still pending for the
        // saves that follow.
        EXPECT_EQ(realizations(), 0);
    }
    // On the invoice date, typed with commas, a rate to six places.
    EXPECT_EQ(realize(iid, {{"realized_on", "2026-01-10"}, {"amount_fc", "250.50"}, {"exchange_rate", "83.1234567"},
                            {"brc_no", "  BRC   77 "}, {"notes", " first  part "}, {"bank_ref", "SWIFT 1"}}),
              "[Realization saved. Foreign exchange gain of 30.93 posted to the books.]");
    // The gain in the sentence above is 250.50 x (83.123457 - 83) = 30.926, rounded to 30.93.
    auto row = *srv().db()->query_one("SELECT * FROM export_realizations WHERE invoice_id = ?", {iid});
    EXPECT_DOUBLE_EQ(row.d("amount_fc"), 250.50);
    // The rate was typed with seven decimals and is rounded to six.
    EXPECT_DOUBLE_EQ(row.d("exchange_rate"), 83.123457);
    EXPECT_EQ(row.s("brc_no"), "BRC 77");
    EXPECT_EQ(row.s("notes"), "first part");
    EXPECT_EQ(row.i("created_by"), owner);
    // Exactly what is pending is accepted; then the invoice is realised.
    EXPECT_EQ(realize(iid, {{"realized_on", "2026-02-01"}, {"amount_fc", "749.50"}, {"exchange_rate", "82.5"}}),
              "[Realization saved. Foreign exchange loss of 374.75 posted to the books.]");
    // 250.50 + 749.50 = 1000, so nothing is pending and even one cent is too much. The second part
    // was received at 82.5 against 83, hence its loss of 749.50 x 0.5 = 374.75.
    EXPECT_EQ(refused(iid, {{"realized_on", "2026-02-02"}, {"amount_fc", "0.01"}, {"exchange_rate", "82.5"}}),
              "[Only 0.00 USD is still to be realized on this invoice.]");
    EXPECT_EQ(realizations(), 2);
}

// A refused form of the page is answered with the page itself: the sentence
// at its top, that form holding every value typed into it and naming the
// field the sentence is about, and nothing written.
TEST_F(TrackingPages, ARefusedFormIsAnsweredWithEverythingTypedIntoIt) {
    // The invoice starts with a saved port and bill number, so the test can tell saved values from
    // typed ones in the answered page.
    int64_t iid = invoice({.no = "EXP/T", .date = "2026-01-10", .amount = 1000, .sb_no = "111", .port = "INMAA1"});
    // The id is needed before the cases are built, because it is both typed into the form and
    // looked for as the selected option.
    const std::string bank = std::to_string(bank_ledger(company));
    struct Case {
        const char *form, *path;
        httplib::Params typed;
        // The sentence at the top of the page and the input it is about.
        const char *said, *field;
        std::vector<std::string> shown;  // in the refused form
    };
    // The bill number comes back without its outer blanks, but a faulty value comes back as typed:
    // "12x", "-5" and "I1MAA1" are not replaced by a saved or empty one. The costs case fails on
    // freight although goods precedes it, as "60,000" is a valid amount.
    const Case cases[] = {
        {"shipping", "/shipping",
         {{"port_code", "I1MAA1"}, {"shipping_bill_no", " SB 77 "}, {"shipping_bill_date", "2026-01-20"}},
         "The port code must look like INMAA1.", "port_code",
         {"value=\"I1MAA1\"", "value=\"SB 77\"", "value=\"2026-01-20\""}},
        {"realize-form", "/realize",
         {{"realized_on", "2026-02-01"}, {"amount_fc", "1000.01"}, {"exchange_rate", "84.25"}, {"invoice_rate", "82.5"},
          {"bank_ledger_id", bank}, {"brc_no", "BRC 77"}, {"brc_date", "2026-02-03"}, {"bank_ref", "SWIFT 9911"},
          {"notes", "First part"}},
         "Only 1,000.00 USD is still to be realized on this invoice.", "amount_fc",
         {"value=\"2026-02-01\"", "value=\"1000.01\"", "value=\"84.25\"", "value=\"82.5\"",
          "<option value=\"" + bank + "\" selected>", "value=\"BRC 77\"", "value=\"2026-02-03\"",
          "value=\"SWIFT 9911\"", "value=\"First part\""}},
        {"realize-form", "/realize",
         {{"realized_on", "2026-02-01"}, {"amount_fc", "10"}, {"exchange_rate", ""}, {"bank_ref", "SWIFT 12"}},
         "Enter the date, the amount received and the exchange rate.", "exchange_rate",
         {"value=\"10\"", "value=\"SWIFT 12\""}},
        {"benefits", "/benefits",
         {{"rodtep", "12x"}, {"drawback", "250.5"}, {"status", "claimed"}, {"notes", "Filed late"}},
         "Enter amounts as numbers, for example 1250.50.", "rodtep",
         {"value=\"12x\"", "value=\"250.5\"", "<option value=\"claimed\" selected>", "value=\"Filed late\""}},
        {"costs", "/costs", {{"goods", "60,000"}, {"freight", "-5"}, {"cha", "1200"}, {"notes", "Sea freight"}},
         "Amounts must be zero or more.", "freight",
         {"value=\"60,000\"", "value=\"-5\"", "value=\"1200\"", "value=\"Sea freight\""}},
    };
    auto holds = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
    auto details = [&] { return srv().db()->scalar("SELECT gst_details FROM invoices WHERE id = ?", {iid}).as_text(); };
    // Taken before the first post and compared after the last, so that any write by a refused form
    // is caught.
    const std::string stored = details();
    for (const auto& cs : cases) {
        auto c = as(owner, company);
        auto r = c.post_form(page(iid) + cs.path, cs.typed);
        ASSERT_EQ(r->status, 200) << cs.form;
        EXPECT_EQ(said_text(c, r), std::string("[") + cs.said + "]") << cs.form;
        const std::string& body = r->body;
        // Cuts the one form out of the page: from its id back to the opening tag, then on to the
        // closing tag. Without the cut, a value standing in another form could satisfy the checks.
        const size_t at = body.find("id=\"" + std::string(cs.form) + "\"");
        ASSERT_NE(at, std::string::npos) << cs.form;
        const size_t start = body.rfind("<form", at);
        const std::string form = body.substr(start, body.find("</form>", at) - start);
        EXPECT_TRUE(holds(form, "data-error-field=\"" + std::string(cs.field) + "\"")) << form;
        for (const auto& value : cs.shown) EXPECT_TRUE(holds(form, value)) << cs.form << ": " << value;
        // Only the refused form names a field; the others show what is saved.
        size_t named = 0;
        // The attribute with an empty value is 19 characters long. compare gives 0 for it, so only
        // attributes that name a field are counted.
        for (size_t p = body.find("data-error-field=\""); p != std::string::npos;
             p = body.find("data-error-field=\"", p + 1))
            named += body.compare(p, 19, "data-error-field=\"\"") != 0;
        EXPECT_EQ(named, 1u) << cs.form;
        // The two sides must differ. When another form was refused, the shipping form shows the
        // saved INMAA1; when the shipping form itself was refused, it shows the typed I1MAA1 and
        // the saved port is nowhere on the page.
        EXPECT_TRUE(holds(body, "value=\"INMAA1\"") != (std::string(cs.form) == "shipping")) << cs.form;
    }
    EXPECT_EQ(details(), stored);
    EXPECT_EQ(realizations(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_benefits") + count("SELECT COUNT(*) FROM export_costs"), 0);
}

// A realisation may bring the invoice's booked rate with it, but only while the invoice has none.
// The gain is then measured against that rate, here 1000 x (83 - 82.5) = 500.
TEST_F(TrackingPages, AMissingBookedRateIsFilledOnceAndTheGainReachesTheBooks) {
    int64_t iid = invoice({.no = "EXP/R", .date = "2026-01-10", .amount = 2000});
    EXPECT_EQ(realize(iid, {{"realized_on", "2026-02-01"}, {"amount_fc", "1,000"}, {"exchange_rate", "83"},
                            {"invoice_rate", "82.5"}}),
              "[Realization saved. Foreign exchange gain of 500.00 posted to the books.]");
    auto inv = *srv().db()->query_one("SELECT exchange_rate, exchange_rate_source FROM invoices WHERE id = ?", {iid});
    EXPECT_DOUBLE_EQ(inv.d("exchange_rate"), 82.5);
    // The source records that the rate was typed by a person.
    EXPECT_EQ(inv.s("exchange_rate_source"), "manual");
    // A rate the invoice has is never changed here.
    EXPECT_EQ(realize(iid, {{"realized_on", "2026-02-02"}, {"amount_fc", "10"}, {"exchange_rate", "82.5"},
                            {"invoice_rate", "90"}}),
              "[Realization saved.]");
    // Had the typed 90 been taken, the second realisation would have reported a loss of 75; at
    // 82.5 against 82.5 there is neither gain nor loss, so its sentence mentions none.
    EXPECT_DOUBLE_EQ(srv().db()->scalar("SELECT exchange_rate FROM invoices WHERE id = ?", {iid}).as_double(), 82.5);

    // The books: a receipt voucher with the gain on the exchange ledger.
    auto db = srv().db();
    // Saving the realisations has marked the books as out of date, and the sync below rebuilds
    // them.
    EXPECT_EQ(db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(1), 1);
    accounting::sync(*db, company, false, srv().data_dir());
    // Two realisations are stored by now, so the voucher is picked by its source row with the
    // amount 1000. Sorting by line lets the customer's entry be addressed by position below.
    auto lines = db->query(
        "SELECT l.code, e.amount FROM acc_vouchers v JOIN acc_entries e ON e.voucher_id = v.id "
        "JOIN acc_ledgers l ON l.id = e.ledger_id JOIN export_realizations r ON r.id = v.source_id "
        "WHERE v.company_id = ? AND v.source_type = 'export_realization' AND r.amount_fc = 1000 ORDER BY e.line",
        {company});
    ASSERT_EQ(lines.size(), 3u);
    std::map<std::string, double> by_code;
    // Amounts are summed per ledger code with debits positive. The voucher balances: 83000 - 82500
    // - 500 = 0, so a gain shows as a negative amount.
    for (const auto& l : lines) by_code[l.s("code")] += l.d("amount");
    EXPECT_DOUBLE_EQ(by_code["bank"], 83000);
    EXPECT_DOUBLE_EQ(by_code["fx_gain_loss"], -500);
    EXPECT_DOUBLE_EQ(lines[1].d("amount"), -82500);  // the customer's ledger, at the booked rate

    // Without a rate on the invoice or typed, nothing can be called a gain.
    int64_t bare = invoice({.no = "EXP/S", .date = "2026-01-10", .amount = 100});
    EXPECT_EQ(realize(bare, {{"realized_on", "2026-02-01"}, {"amount_fc", "50"}, {"exchange_rate", "83"}}),
              "[Realization saved.]");
}

// The tracking page writes the invoice's rate and GST details through the
// invoice's own store: the invoice reads back as it was but for the field
// written, a rate marks the books for their next rebuild and the shipping
// bill, which the books never read, leaves them as they were.
TEST_F(TrackingPages, TheRateAndShippingBillAreWrittenOnTheInvoiceAsItsStoreReadsIt) {
    int64_t iid = invoice({.no = "EXP/W", .date = "2026-01-10", .amount = 1200});
    auto db = srv().db();
    // Read through the store and not by SQL, because the test is about what the store returns
    // after the tracking page has written.
    auto before = *invoice_store::find(*db, iid, company);
    // Compares the parts of the invoice that neither form may touch. It reads the first line of
    // both copies, so the invoice needs at least one line; what names the write being checked.
    auto same_but = [&](const records::Invoice& after, const char* what) {
        EXPECT_EQ(after.invoice_no, before.invoice_no) << what;
        EXPECT_EQ(after.status, before.status) << what;
        EXPECT_EQ(after.total.to_string(), before.total.to_string()) << what;
        ASSERT_EQ(after.lines.size(), before.lines.size()) << what;
        EXPECT_EQ(after.lines[0].id, before.lines[0].id) << what;
        EXPECT_EQ(after.packing.size(), before.packing.size()) << what;
    };
    auto dirty = [&] { return db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(1); };

    // Brings the flag to 0 first. Without that baseline a dirty flag left by creating the invoice
    // could not be told from one set by the forms.
    accounting::sync(*db, company, true, srv().data_dir());
    ASSERT_EQ(dirty(), 0);
    auto c = as(owner, company);
    c.post_form(page(iid) + "/shipping", {{"port_code", "INMAA1"}, {"shipping_bill_no", "77"}, {"shipping_bill_date", ""}});
    auto shipped = *invoice_store::find(*db, iid, company);
    same_but(shipped, "shipping bill");
    EXPECT_EQ(gst_fields::load(*db->query_one("SELECT gst_details FROM invoices WHERE id = ?", {iid})).export_["shipping_bill_no"], "77");
    EXPECT_FALSE(shipped.exchange_rate);
    // Still 0: saving a shipping bill does not cause a rebuild of the books.
    EXPECT_EQ(dirty(), 0);

    EXPECT_EQ(realize(iid, {{"realized_on", "2026-02-01"}, {"amount_fc", "100"}, {"exchange_rate", "83"},
                            {"invoice_rate", "82"}}),
              "[Realization saved. Foreign exchange gain of 100.00 posted to the books.]");
    auto rated = *invoice_store::find(*db, iid, company);
    same_but(rated, "rate");
    // Must hold before the rate is dereferenced on the next line.
    ASSERT_TRUE(rated.exchange_rate);
    EXPECT_DOUBLE_EQ(rated.exchange_rate->to_double(), 82);
    EXPECT_EQ(rated.exchange_rate_source, "manual");
    // Writing the rate leaves the shipping bill saved a moment ago exactly as it was.
    EXPECT_EQ(rated.gst_details, shipped.gst_details);
    EXPECT_EQ(dirty(), 1);
}

// A ledger that does not qualify is dropped without a refusal: the realisation is saved in all
// three cases, and only its bank fields stay empty.
TEST_F(TrackingPages, OnlyACashOrBankLedgerOfTheCompanyReceivesTheMoney) {
    int64_t iid = invoice({.rate = 83.0});
    int64_t bank = bank_ledger(company);
    int64_t foreign_bank = bank_ledger(other_company);
    int64_t sales = 0;  // any ledger that is neither cash nor bank
    {
        auto db = srv().db();
        // Takes the first ledger of the company whose id is not among its cash and bank ledgers,
        // whichever that is in the default chart.
        auto money_ledgers = accounting::_cash_bank_ids(*db, company);
        for (const auto& l : db->query("SELECT id FROM acc_ledgers WHERE company_id = ? ORDER BY id", {company}))
            if (!money_ledgers.count(l.i("id"))) {
                sales = l.i("id");
                break;
            }
    }
    // If no such ledger were found, the third case would test the id 0 and prove nothing about a
    // sales ledger.
    ASSERT_NE(sales, 0);
    struct Case {
        int64_t ledger;
        bool kept;
    };
    for (const Case& cs : {Case{bank, true}, Case{foreign_bank, false}, Case{sales, false}}) {
        realize(iid, {{"realized_on", "2026-02-01"}, {"amount_fc", "1"}, {"exchange_rate", "83"},
                      {"bank_ledger_id", std::to_string(cs.ledger)}});
        // The highest id is the row just saved; the invoice collects one more with each case.
        auto row = *srv().db()->query_one("SELECT bank_ledger_id, bank_name FROM export_realizations ORDER BY id DESC LIMIT 1");
        EXPECT_EQ(!row["bank_ledger_id"].is_null(), cs.kept) << cs.ledger;
        // The bank's name is stored with the id or not at all.
        EXPECT_EQ(row.s("bank_name").empty(), !cs.kept);
    }
    // The invoice page offers the company's own cash and bank ledgers.
    auto r = as(owner, company).get(page(iid));
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "<option value=\"" + std::to_string(bank) + "\">Bank Account</option>"));
    // The text stops after the quoted id, so the other company's ledger is caught under any name
    // and whether selected or not.
    EXPECT_FALSE(has(r, "<option value=\"" + std::to_string(foreign_bank) + "\""));
}

// A realisation is found only under its own invoice, so a valid id below another invoice's address
// counts as absent.
TEST_F(TrackingPages, RemovingARealisationThatIsNotThereIs404) {
    int64_t iid = invoice({.rate = 83.0});
    int64_t other_iid = invoice({.no = "EXP/2", .rate = 83.0});
    int64_t rid = realization(iid, 100, 84);
    int64_t elsewhere = realization(other_iid, 100, 84);
    auto c = as(owner, company);
    EXPECT_EQ(c.post_form(page(iid) + "/realization/" + std::to_string(elsewhere) + "/delete", {})->status, 404);
    EXPECT_EQ(c.post_form(page(iid) + "/realization/987654/delete", {})->status, 404);
    // Neither 404 removed anything, including the row that exists on the other invoice.
    EXPECT_EQ(realizations(), 2);
    // Only the admin removes: an accountant is refused by the role guard.
    EXPECT_EQ(as(accountant, company).post_form(page(iid) + "/realization/" + std::to_string(rid) + "/delete", {})->status, 403);
    auto r = c.post_form(page(iid) + "/realization/" + std::to_string(rid) + "/delete", {});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(said_text(c, r), "[Realization removed (and its entry in the books).]");
    EXPECT_EQ(realizations(), 1);
    // The row is gone at once, while its voucher goes with the next rebuild, for which the flag is
    // set.
    EXPECT_EQ(srv().db()->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(1), 1);
}

// The same answer is given for an invoice of another company, a domestic one and an id that does
// not exist, so a 404 does not tell them apart.
TEST_F(TrackingPages, InvoicesThatAreNotFollowedAre404) {
    int64_t foreign = invoice({.no = "THEIRS", .company = other_company});
    int64_t domestic = invoice({.no = "DOM", .currency = "INR", .type = "domestic"});
    int64_t cancelled = invoice({.no = "GONE", .status = "cancelled"});
    auto c = as(owner, company);
    // The cast gives the braced list a single element type, which the loop needs.
    for (int64_t id : {foreign, domestic, int64_t(987654)}) {
        EXPECT_EQ(c.get(page(id))->status, 404) << id;
        EXPECT_EQ(c.post_form(page(id) + "/shipping", {{"port_code", "INMAA1"}})->status, 404) << id;
        EXPECT_EQ(c.post_form(page(id) + "/realize", {{"realized_on", "2026-02-01"}, {"amount_fc", "1"}, {"exchange_rate", "1"}})->status, 404);
    }
    EXPECT_EQ(c.get(page(cancelled))->status, 404);
    EXPECT_EQ(c.post_form(page(cancelled) + "/realize", {{"realized_on", "2026-02-01"}, {"amount_fc", "1"}, {"exchange_rate", "1"}})->status, 404);
    // The posts carry valid values, so it is the invoice that stops them, and nothing may be
    // stored.
    EXPECT_EQ(realizations(), 0);
}

// The pending amount must be checked and the row inserted as one step. If both requests could read
// 1000 as pending before either stored its 600, the invoice would end with 1200 realised. The race
// is repeated three times on fresh invoices, as one round may happen to run in sequence.
TEST_F(TrackingPages, TwoRealisationsAtOnceNeverTogetherPassWhatIsPending) {
    // Each 600 fits the 1000 pending; both together do not.
    for (int round = 0; round < 3; ++round) {
        int64_t iid = invoice({.no = "EXP/C" + std::to_string(round), .rate = 83.0, .amount = 1000});
        // Two clients, so the threads share no connection or session state.
        auto a = as(owner, company), b = as(owner, company);
        // The form tokens are fetched before the threads start, which keeps the time between the
        // start signal and the two posts short.
        a.csrf();
        b.csrf();
        // A starting gate: each thread adds one and then waits until both have arrived, so the
        // posts leave close together.
        std::atomic<int> ready{0};
        std::vector<int> status(2);
        auto send = [&](TestClient& c, int k) {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            auto r = c.post_form(page(iid) + "/realize",
                                 {{"realized_on", "2026-02-01"}, {"amount_fc", "600"}, {"exchange_rate", "84"}});
            // A request without an answer becomes 0 and fails the comparison below instead of
            // crashing the thread. Each thread writes only its own element, so no lock is needed.
            status[k] = r ? r->status : 0;
        };
        // std::thread copies its arguments, so std::ref is needed to pass the clients themselves.
        std::thread t1(send, std::ref(a), 0), t2(send, std::ref(b), 1);
        // Both threads must have finished before their statuses are read.
        t1.join();
        t2.join();
        // The one that came second is refused: the page again, with its sentence.
        std::sort(status.begin(), status.end());
        // Which request wins is not fixed, so the statuses are sorted and compared as a pair: one
        // page with a refusal and one redirect.
        EXPECT_EQ(status, (std::vector<int>{200, 302}));
        EXPECT_EQ(count("SELECT COUNT(*) FROM export_realizations WHERE invoice_id = ?", {iid}), 1) << round;
        // The stored sum is checked as well as the count: exactly one 600, which leaves 400
        // pending.
        EXPECT_DOUBLE_EQ(srv().db()->scalar("SELECT SUM(amount_fc) FROM export_realizations WHERE invoice_id = ?", {iid}).as_double(), 600);
    }
}

}  // namespace
