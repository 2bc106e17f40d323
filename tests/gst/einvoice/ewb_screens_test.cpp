// The e-way-bill half of a bill through its pages: made from the IRN or
// directly, offline as the portal's upload file, typed in by hand; its
// vehicle changed, its validity extended and its cancellation, each with the
// sentence the person sees.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/gst/einvoice/screens_fixture.h"
#include "tests/support/gst_schema.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::test {
namespace {

using gst::ClockScope;
using ojson = nlohmann::ordered_json;

// An e-way bill is followed here from its making to its end, with the sentence on the page, the
// stored row and the bill's own transport columns checked against each other. transport() supplies
// a complete form, and a test swaps single fields to choose a refusal or another route. Times are
// set with ClockScope because the status, the extension and the cancellation depend on the hour.
// The order of steps counts: refusals come before the success they would otherwise hide, and later
// steps use the vehicle or validity that earlier ones saved.
class EwbScreens : public GstScreensTest {
protected:
    // A full, acceptable form, with the vehicle number in lower case and extra blanks in the LR
    // number so that tidying is tested too. The go field picks the route: gsp sends to the portal,
    // json returns the upload file.
    httplib::Params transport(httplib::Params extra = {}) {
        httplib::Params p = {{"transporter_name", "Speed Cargo"}, {"transporter_id", ""},  {"mode", "road"},
                             {"vehicle_no", "tn01ab1234"},        {"vehicle_type", "regular"},
                             {"distance_km", "360"},              {"doc_no", "LR   778"}, {"doc_date", "2026-05-10"},
                             {"go", "gsp"}};
        for (auto& [k, v] : extra) {
            // Params is a multimap, so emplace alone would leave the default beside the new value
            // and post both. Erasing first makes it a replacement.
            p.erase(k);
            p.emplace(k, v);
        }
        return p;
    }
};

TEST_F(EwbScreens, ByIrnThenVehicleExtensionAndCancellation) {
    auto c = as(owner, company);
    connect(c);
    ClockScope made("2026-05-10 11:00:00");
    c.post_form(url("invoice", invoice_id, "/einvoice/generate"), {});
    // The e-way bill below is to be made from an active IRN, so the test stops here if there is
    // none.
    ASSERT_EQ(doc("invoice", invoice_id)->irn_status, "active");

    auto form = c.get(url("invoice", invoice_id, "/ewb"));
    ASSERT_EQ(form->status, 200);
    // The distance is already filled in before this test has posted any transport field.
    EXPECT_NE(form->body.find("value=\"360\""), std::string::npos);

    auto r = c.post_form(url("invoice", invoice_id, "/ewb"), transport());
    auto d = doc("invoice", invoice_id);
    // The empty check is reached only when a row exists. On failure the page's sentence is
    // printed, which usually names the cause.
    ASSERT_TRUE(d && !d->ewb_no.empty()) << said_by(c, r);
    EXPECT_EQ(said_by(c, r), "E-way bill " + d->ewb_no + " generated.");
    EXPECT_EQ(d->ewb_date, "2026-05-10 11:00:00");
    // The last day runs to 23:59 and does not end at the hour of issue: made on the 10th at 11:00,
    // two days give the 12th at 23:59.
    EXPECT_EQ(d->ewb_valid_till, "2026-05-12 23:59:00");  // 360 km: two days
    EXPECT_EQ(d->ewb_vehicle, "TN01AB1234");
    EXPECT_EQ(d->ewb_source, "gsp");
    // The transport fields were kept on the bill.
    auto bill = srv().db()->query_one("SELECT vehicle_no, lr_no, gst_details FROM invoices WHERE id = ?", {invoice_id});
    EXPECT_EQ(bill->s("vehicle_no"), "TN01AB1234");
    // Three blanks were typed between LR and 778; runs of blanks are stored as one.
    EXPECT_EQ(bill->s("lr_no"), "LR 778");
    EXPECT_NE(bill->s("gst_details").find("\"transporter_name\":\"Speed Cargo\""), std::string::npos);
    // The portal issued it against the IRN's document.
    EXPECT_EQ(said_by(c, c.get(url("invoice", invoice_id, "/ewb"))), "This bill already has an active e-way bill.");

    // The PDF prints the e-way bill under the IRN.
    PdfFile pdf(c.get("/invoices/" + std::to_string(invoice_id) + "/pdf")->body);
    EXPECT_NE(pdf.raw_text().find(d->ewb_no), std::string::npos);

    const std::string vehicle = url("invoice", invoice_id, "/ewb/vehicle");
    // Each row spoils one field and keeps the others good, so the sentence belongs to that field.
    // " Ab " comes down to two letters without its blanks and is refused as a place, while Hosur
    // passes.
    struct Case {
        httplib::Params fields;
        std::string said;
    } vehicle_refusals[] = {
        {{{"vehicle_no", "KA 5"}, {"reason", "1"}, {"from_state", "Karnataka"}, {"from_place", "Hosur"}},
         "Vehicle number \"KA 5\" does not look right. Write it like TN01AB1234."},
        {{{"vehicle_no", ""}, {"reason", "1"}, {"from_state", "Karnataka"}, {"from_place", "Hosur"}},
         "Enter the new vehicle number."},
        {{{"vehicle_no", "KA05MN4321"}, {"reason", "7"}, {"from_state", "Karnataka"}, {"from_place", "Hosur"}},
         "Choose why the vehicle changes."},
        {{{"vehicle_no", "KA05MN4321"}, {"reason", "1"}, {"from_state", "Atlantis"}, {"from_place", "Hosur"}},
         "Enter the place and state where the goods are now."},
        {{{"vehicle_no", "KA05MN4321"}, {"reason", "1"}, {"from_state", "Karnataka"}, {"from_place", " Ab "}},
         "Enter the place and state where the goods are now."},
    };
    for (auto& v : vehicle_refusals) {
        auto res = c.post_form(vehicle, v.fields);
        // A refusal answers 200 with the page itself and not with a redirect.
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(said_by(c, res), v.said);
    }
    EXPECT_EQ(doc("invoice", invoice_id)->ewb_vehicle, "TN01AB1234");
    {
        ClockScope later("2026-05-11 09:00:00");
        // Hyphens are dropped and letters raised: ka-05-mn-4321 becomes KA05MN4321.
        EXPECT_EQ(said_by(c, c.post_form(vehicle, {{"vehicle_no", "ka-05-mn-4321"}, {"reason", "1"},
                                                   {"from_state", "Karnataka"}, {"from_place", "Hosur"}})),
                  "Vehicle updated to KA05MN4321.");
    }
    d = doc("invoice", invoice_id);
    EXPECT_EQ(d->ewb_vehicle, "KA05MN4321");
    // Compared as text, so key order and spacing count as well. The "from" entry is the vehicle
    // replaced, not the place the goods were at.
    EXPECT_EQ(d->ewb_history, R"([{"at":"2026-05-11 09:00:00","vehicle":"KA05MN4321","from":"TN01AB1234"}])");
    // The bill has its own vehicle column, which must follow the change or the bill and its e-way
    // bill would disagree.
    EXPECT_EQ(srv().db()->scalar("SELECT vehicle_no FROM invoices WHERE id = ?", {invoice_id}).as_text(), "KA05MN4321");

    const std::string extend = url("invoice", invoice_id, "/ewb/extend");
    // An acceptable request that the loop below copies and spoils one field at a time. It is
    // posted unchanged later, which proves that the other fields were never the cause.
    httplib::Params ok_extend = {{"remaining_km", "150"}, {"reason", "99"}, {"from_state", "Karnataka"},
                                 {"from_place", "Hosur"}, {"from_pin", "635109"}};
    // 0 and 4001 lie just outside the allowed 1 to 4000. The PIN 035109 has six digits but starts
    // with 0, which no Indian PIN code does.
    struct Ext {
        std::string field, value, said;
    } ext_refusals[] = {
        {"remaining_km", "0", "Enter the remaining distance in km (1 to 4000)."},
        {"remaining_km", "4001", "Enter the remaining distance in km (1 to 4000)."},
        {"reason", "3", "Choose why the validity must be extended."},
        {"from_pin", "035109", "Enter where the goods are now: place, state and 6-digit PIN code."},
        {"from_state", "", "Enter where the goods are now: place, state and 6-digit PIN code."},
    };
    for (auto& e : ext_refusals) {
        auto p = ok_extend;
        p.erase(e.field);
        p.emplace(e.field, e.value);
        EXPECT_EQ(said_by(c, c.post_form(extend, p)), e.said) << e.field;
    }
    {
        // Validity ends on the 12th at 23:59:00, and eight hours earlier is 15:59:00. The refusal
        // carries the portal's own error number, so this request did reach the portal.
        ClockScope early("2026-05-12 15:58:59");  // 8 hours and a second before the end
        EXPECT_EQ(said_by(c, c.post_form(extend, ok_extend)),
                  "The validity was not extended. Portal error 4000: E-way bill validity can be extended only 8 "
                  "hours before or after expiry");
    }
    {
        ClockScope edge("2026-05-12 15:59:00");
        // The remaining 150 km add one day, from the 12th to the 13th. The sentence shows the date
        // day first with a 12-hour clock, while the row keeps the sortable form checked next.
        EXPECT_EQ(said_by(c, c.post_form(extend, ok_extend)), "E-way bill extended. Valid upto 13-05-2026 11:59 PM.");
    }
    EXPECT_EQ(doc("invoice", invoice_id)->ewb_valid_till, "2026-05-13 23:59:00");

    const std::string cancel = url("invoice", invoice_id, "/ewb/cancel");
    {
        // The clock goes back to the 11th because the 24 hours run from generation on the 10th at
        // 11:00:00; the extension does not restart them. This is one second too late, and the next
        // block is exactly on the limit.
        ClockScope late("2026-05-11 11:00:01");
        EXPECT_EQ(said_by(c, c.post_form(cancel, {{"reason", "2"}, {"remark", "Order dropped"}})),
                  "An e-way bill can be cancelled only within 24 hours of generation.");
    }
    {
        ClockScope in_time("2026-05-11 11:00:00");
        // The empty remark is tried first, since the good request ends the e-way bill.
        EXPECT_EQ(said_by(c, c.post_form(cancel, {{"reason", "2"}, {"remark", ""}})),
                  "Choose a reason and write a short remark.");
        EXPECT_EQ(said_by(c, c.post_form(cancel, {{"reason", "2"}, {"remark", "Order dropped"}})),
                  "E-way bill cancelled.");
    }
    d = doc("invoice", invoice_id);
    EXPECT_EQ(d->ewb_status, "cancelled");
    // E-way bills have their own list of reasons: code 2 means an order cancelled here, but a data
    // entry mistake for an e-invoice.
    EXPECT_EQ(d->ewb_cancel_reason, "Order cancelled: Order dropped");
    EXPECT_EQ(said_by(c, c.get(vehicle)), "There is no active e-way bill.");
    // Cancelled on the portal too: a new one for the same document is allowed again.
    ClockScope again("2026-05-11 12:00:00");
    // The new number is not known in advance, so only the start of the sentence is compared.
    EXPECT_EQ(said_by(c, c.post_form(url("invoice", invoice_id, "/ewb"), transport())).rfind("E-way bill ", 0), 0u);
}

TEST_F(EwbScreens, OfflineFileAndHandEnteredEwayBill) {
    auto c = as(owner, company);
    // A refused transport field shows the form again and saves nothing.
    auto bad = c.post_form(url("sales_bill", sales_bill_id, "/ewb"), transport({{"distance_km", "5000"}}));
    EXPECT_EQ(bad->status, 200);
    EXPECT_EQ(said_by(c, bad), "Distance must be a whole number of kilometres from 0 to 4000.");
    // The vehicle number in that form was good, but one bad field, 5000 km, keeps the whole form
    // from being saved.
    EXPECT_EQ(srv().db()->scalar("SELECT vehicle_no FROM sales_bills WHERE id = ?", {sales_bill_id}).as_text(), "");

    auto file = c.post_form(url("sales_bill", sales_bill_id, "/ewb"), transport({{"go", "json"}}));
    // The answer to this post is the file itself. If a page comes back instead, its sentence is
    // printed to show why.
    ASSERT_EQ(file->status, 200) << said_by(c, file);
    EXPECT_NE(file->get_header_value("Content-Disposition").find("e-Way-Bill-SB-0042.json"), std::string::npos);
    ojson offline = ojson::parse(file->body);
    EXPECT_EQ(offline["version"], "1.0.0621");
    // Key order is checked too, which works because ordered JSON keeps the order of the file.
    EXPECT_EQ(offline["billLists"][0].begin().key(), "userGstin");
    EXPECT_EQ(offline["billLists"][0]["userGstin"], kGstin);
    {
        ojson bill = offline["billLists"][0];
        // Removed from a copy because the schema check takes the bill without this key; offline
        // itself stays whole.
        bill.erase("userGstin");
        EXPECT_EQ(test::ewaybill_schema_problems(bill.dump()), std::vector<std::string>{});
    }
    EXPECT_EQ(srv().db()->scalar("SELECT vehicle_no FROM sales_bills WHERE id = ?", {sales_bill_id}).as_text(),
              "TN01AB1234");  // the transport fields stay saved
    // Writing the upload file does not count as having an e-way bill, so no row is made until a
    // number is known.
    EXPECT_FALSE(doc("sales_bill", sales_bill_id));

    const std::string manual = url("sales_bill", sales_bill_id, "/ewb/manual");
    // The first number has 11 digits. The second has 12 characters once its blanks are dropped,
    // but one is a letter. The end of validity may be left out, yet it must be a real time when
    // given. 30 February has the right form and still fails, so the calendar is checked as well as
    // the pattern.
    struct Case {
        httplib::Params fields;
        std::string said;
    } refusals[] = {
        {{{"ewb_no", "12345678901"}, {"ewb_date", "2026-05-12T10:30"}}, "An e-way bill number has 12 digits."},
        {{{"ewb_no", "1234 5678 901a"}, {"ewb_date", "2026-05-12T10:30"}}, "An e-way bill number has 12 digits."},
        {{{"ewb_no", "123456789012"}, {"ewb_date", "12/05/2026"}}, "Enter valid dates and times."},
        {{{"ewb_no", "123456789012"}, {"ewb_date", "2026-05-12T10:30"}, {"ewb_valid_till", "tomorrow"}},
         "Enter valid dates and times."},
        {{{"ewb_no", "123456789012"}, {"ewb_date", "2026-02-30T10:30"}}, "Enter valid dates and times."},
    };
    for (auto& r : refusals) {
        auto res = c.post_form(manual, r.fields);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(said_by(c, res), r.said);
    }
    EXPECT_FALSE(doc("sales_bill", sales_bill_id));
    // Set between the issue time and the end of validity posted below, so that the status comes
    // out as Active.
    ClockScope now("2026-05-12 12:00:00");
    // Blanks between groups of digits are accepted, as people copy the number that way, and the
    // sentence shows it without them.
    EXPECT_EQ(said_by(c, c.post_form(manual, {{"ewb_no", "1234 5678 9012"},
                                              {"ewb_date", "2026-05-12T10:30"},
                                              {"ewb_valid_till", "2026-05-13T23:59"}})),
              "E-way bill 123456789012 saved. It is printed on the bill.");
    auto d = doc("sales_bill", sales_bill_id);
    // Kept in the stored form, so the status rules read it.
    EXPECT_EQ(d->ewb_date, "2026-05-12 10:30:00");
    // The form sends 2026-05-13T23:59; the T becomes a blank and seconds are added.
    EXPECT_EQ(d->ewb_valid_till, "2026-05-13 23:59:00");
    EXPECT_EQ(gst::ewb_status(&*d), "Active");
    EXPECT_EQ(d->ewb_source, "manual");
    // The manual form had no vehicle field. This one comes from the bill, where the json step
    // above saved it, so the two steps cannot change places.
    EXPECT_EQ(d->ewb_vehicle, "TN01AB1234");
    {
        // One minute past the end of validity. Nothing was written in between, so the status is
        // worked out from the clock on each call and not stored.
        ClockScope after("2026-05-14 00:00:00");
        auto later_doc = doc("sales_bill", sales_bill_id);
        EXPECT_EQ(gst::ewb_status(&*later_doc), "Expired");
    }
    // The page shows it; connected or not, a hand-entered one is cancelled here only.
    auto page = c.get("/bills/sales/" + std::to_string(sales_bill_id));
    EXPECT_NE(page->body.find("123456789012"), std::string::npos);
    said_by(c, connect(c));
    EXPECT_EQ(said_by(c, c.post_form(url("sales_bill", sales_bill_id, "/ewb/cancel"),
                                     {{"reason", "1"}, {"remark", "Typed twice"}})),
              "E-way bill cancelled.");
}

TEST_F(EwbScreens, NotConnectedExtensionTakesThePortalsDate) {
    auto c = as(owner, company);
    ClockScope now("2026-05-12 12:00:00");
    // No end of validity is given, which is allowed and leads to the status checked below.
    said_by(c, c.post_form(url("invoice", invoice_id, "/ewb/manual"),
                           {{"ewb_no", "123456789012"}, {"ewb_date", "2026-05-12T10:30"}}));
    auto part_a = doc("invoice", invoice_id);
    EXPECT_EQ(gst::ewb_status(&*part_a), "Part A only");
    const std::string extend = url("invoice", invoice_id, "/ewb/extend");
    // The same fields are enough when connected, because the portal works out the new end. Without
    // it the person has to copy that end from the portal's site.
    httplib::Params p = {{"remaining_km", "150"}, {"reason", "1"}, {"from_state", "Tamil Nadu"},
                         {"from_place", "Salem"}, {"from_pin", "636001"}};
    EXPECT_EQ(said_by(c, c.post_form(extend, p)),
              "Enter the new 'valid upto' date and time shown on the e-way bill portal.");
    // There is no hour 25, so the value is refused although the date part is good.
    p.emplace("valid_till", "2026-05-14 25:00");
    EXPECT_EQ(said_by(c, c.post_form(extend, p)), "Enter valid dates and times.");
    // Erased before the good value is added, since the multimap would otherwise send both.
    p.erase("valid_till");
    p.emplace("valid_till", "2026-05-14T23:59");
    // The typed end is kept as it is and not worked out from the distance: 150 km added one day in
    // the connected test, but here the date moves to the 14th because the person said so.
    EXPECT_EQ(said_by(c, c.post_form(extend, p)), "E-way bill extended. Valid upto 14-05-2026 11:59 PM.");
    // Without a connection the vehicle change is recorded too.
    EXPECT_EQ(said_by(c, c.post_form(url("invoice", invoice_id, "/ewb/vehicle"),
                                     {{"vehicle_no", "TN02CD5678"}, {"reason", "4"}, {"from_state", "Tamil Nadu"},
                                      {"from_place", "Salem"}})),
              "Vehicle updated to TN02CD5678.");
    // Read after the vehicle change, so it also shows that changing the vehicle leaves the
    // validity alone.
    EXPECT_EQ(doc("invoice", invoice_id)->ewb_valid_till, "2026-05-14 23:59:00");
}

}  // namespace
}  // namespace vl::test
