// What a saved bill still lacks for the e-invoice and the e-way bill: each case
// changes a ready bill with SQL (as a later save would), loads it and compares
// both problem lists, exactly and in order. The change is rolled back after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst/record/gst_bill.h"
#include "tests/gst/record/bill_fixture.h"

namespace vl {
namespace {

using Problems = std::vector<std::string>;

// Runs tables of small changes against a ready bill and checks what gst::readiness then reports.
// Each Case holds a name, the SQL that spoils or repairs the bill, and the problems expected for
// the e-invoice and for the e-way bill; an empty list means that document can be made.
// Readiness::check applies the SQL within a transaction, loads the bill again, compares both lists
// and then holds the payload builders to the same lists. The tests differ in the bill they start
// from: a domestic invoice, an export invoice and a sales bill. A "ready" row with no SQL comes
// first in each table and proves the starting point.
struct Case {
    const char* name;
    std::vector<std::string> sql;  // each gets the bill id as its one parameter
    Problems einvoice, ewb;
};

// This fixture shares its name with the result type, which is therefore written gst::Readiness
// throughout.
class Readiness : public test::BillFixture {
protected:
    // The kind and the id must belong together, and the SQL of the cases must address the tables
    // of that kind: the id is both bound into the statements and handed to gst::load.
    void check(std::string_view kind, int64_t bill_id, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // All cases share the same EXPECT lines, so without the trace a failure would not tell
            // which row it came from.
            SCOPED_TRACE(c.name);
            // Opened inside the loop and never committed, so each case starts again from the
            // untouched bill. Moved out of the loop, the changes would pile up from case to case.
            Transaction tx(*db);
            for (const std::string& sql : c.sql) {
                // Statements on companies have no bill id to bind and run without a parameter. The
                // test is a plain text search, so a question mark inside a quoted value would
                // count as a placeholder too.
                if (sql.find('?') == std::string::npos)
                    db->execute(sql);
                else
                    db->execute(sql, {bill_id});
            }
            // Loaded after the SQL and through the same db, so it sees the uncommitted changes.
            std::optional<gst::GstBill> b = gst::load(*db, company(), kind, bill_id);
            // A failed ASSERT returns from check, so the remaining cases of the table are not run.
            ASSERT_TRUE(b);
            gst::Readiness r = gst::readiness(*b);
            // Vectors compare by order and by repeats as well, so moving a check in the code under
            // test changes the result here.
            EXPECT_EQ(r.einvoice, c.einvoice);
            EXPECT_EQ(r.ewb, c.ewb);
            // The builders report the same lists and make a payload only without problems.
            gst::Payload ei = gst::einvoice(*b), ewb = gst::ewaybill(*b);
            EXPECT_EQ(ei.problems, c.einvoice);
            // Holds in both directions: a problem leaves the payload empty, and no problem
            // requires one.
            EXPECT_EQ(ei.json.empty(), !c.einvoice.empty());
            EXPECT_EQ(ewb.problems, c.ewb);
            EXPECT_EQ(ewb.json.empty(), !c.ewb.empty());
        }
    }
};

// The e-invoice rule is stricter than the e-way bill rule: '0INV/26-27/0007' and 'inv/26-27/0007'
// break this one only, while 17 characters or a blank break both.
const std::string kNumberRule =
    "bill number: up to 16 characters, capital letters, digits, / and -, not starting with 0";
const std::string kEwbNumberRule = "bill number: up to 16 letters, digits, / and -";

// Covers the checks on number, seller, buyer, items, consignee and transport. Most rows break one
// thing, so that each message is tied to its cause.
TEST_F(Readiness, DomesticInvoice) {
    // Path and value are pasted into the SQL text, so neither may contain a single quote. An empty
    // value leaves the key in place with empty text, which the checks treat as missing.
    const auto details = [](const std::string& path, const std::string& value) {
        return "UPDATE invoices SET gst_details = json_set(gst_details, '" + path + "', '" + value + "') WHERE id = ?";
    };
    // The two lists often differ on purpose. Without a buyer GSTIN the e-invoice has two problems
    // and the e-way bill none. A quantity of 0, a missing description or a rate such as 12.5%
    // stops the e-invoice alone; missing transport details stop the e-way bill alone. A consignee
    // without address and city is named for the e-invoice, while the e-way bill asks just for its
    // PIN. For an unknown buyer state the e-way list carries the same message twice, and both
    // entries are expected.
    const std::vector<Case> cases = {
        {"ready", {}, {}, {}},
        {"cancelled",
         {"UPDATE invoices SET status = 'cancelled' WHERE id = ?"},
         {"the bill is cancelled"},
         {"the bill is cancelled"}},
        {"number starting with 0",
         {"UPDATE invoices SET invoice_no = '0INV/26-27/0007' WHERE id = ?"},
         {kNumberRule},
         {}},
        {"lower-case number", {"UPDATE invoices SET invoice_no = 'inv/26-27/0007' WHERE id = ?"}, {kNumberRule}, {}},
        {"number of 17 characters",
         {"UPDATE invoices SET invoice_no = 'INV/2026-27/00007' WHERE id = ?"},
         {kNumberRule},
         {kEwbNumberRule}},
        {"number with a blank",
         {"UPDATE invoices SET invoice_no = 'INV 7' WHERE id = ?"},
         {kNumberRule},
         {kEwbNumberRule}},
        {"no buyer GSTIN",
         {"UPDATE invoices SET bill_to_gst = '' WHERE id = ?"},
         {"buyer GSTIN (e-invoice is only for registered buyers and exports)", "Buyer GSTIN"},
         {}},
        {"buyer GSTIN too short",
         {"UPDATE invoices SET bill_to_gst = '29AABCB5678K1Z' WHERE id = ?"},
         {"Buyer GSTIN is not valid"},
         {"Buyer GSTIN is not valid"}},
        {"bad HSN",
         {"UPDATE invoice_items SET hsn_code = '73A1' WHERE invoice_id = ?"},
         {"Steel bolts: HSN code (4 to 8 digits)"},
         {"Steel bolts: HSN code"}},
        {"HSN of 3 digits",
         {"UPDATE invoice_items SET hsn_code = '731' WHERE invoice_id = ?"},
         {"Steel bolts: HSN code (4 to 8 digits)"},
         {"Steel bolts: HSN code"}},
        {"unofficial GST rate",
         {"UPDATE invoice_items SET gst_rate = 12.5 WHERE invoice_id = ?"},
         {"Steel bolts: GST rate 12.5% is not an official GST rate"},
         {}},
        {"official fractional rate", {"UPDATE invoice_items SET gst_rate = 0.25 WHERE invoice_id = ?"}, {}, {}},
        {"no description",
         {"UPDATE invoice_items SET description = '' WHERE invoice_id = ?"},
         {"item 1: description"},
         {}},
        {"unit without a GST unit",
         {"UPDATE invoice_items SET uqc = '', unit = 'lots' WHERE invoice_id = ?"},
         {"Steel bolts: GST unit (UQC)"},
         {"Steel bolts: GST unit (UQC)"}},
        {"quantity 0", {"UPDATE invoice_items SET quantity = 0 WHERE invoice_id = ?"}, {"Steel bolts: quantity"}, {}},
        {"no items", {"DELETE FROM invoice_items WHERE invoice_id = ?"}, {"at least one item"}, {"at least one item"}},
        {"dollar bill without an exchange rate",
         {"UPDATE invoices SET currency = 'USD' WHERE id = ?"},
         {"exchange rate (e-invoice values are in rupees)"},
         {"exchange rate (e-way bill values are in rupees)"}},
        {"seller without GSTIN and PIN",
         {"UPDATE companies SET gst = '', gst_pin = ''"},
         {"Seller GSTIN", "Seller PIN code (6 digits)"},
         {"Seller GSTIN", "Seller PIN code (6 digits)"}},
        {"seller details from the bill win over the company",
         {"UPDATE companies SET gst = '', gst_pin = ''",
          "UPDATE invoices SET gst_details = json_set(gst_details, '$.seller.gstin', '33AAACA1234F1Z5', "
          "'$.seller.pin', '641601') WHERE id = ?"},
         {},
         {}},
        {"seller city and address",
         {"UPDATE companies SET gst_city = 'Ko', address = ' ,\n '"},
         {"Seller address", "Seller city"},
         {"Seller address", "Seller city"}},
        {"buyer legal name too short",
         {details("$.buyer.legal_name", ""), "UPDATE invoices SET bill_to_name = 'AB' WHERE id = ?"},
         {"Buyer legal name"},
         {"Buyer legal name"}},
        {"buyer without PIN",
         {details("$.buyer.pin", "")},
         {"Buyer PIN code (6 digits)"},
         {"Buyer PIN code (6 digits)"}},
        {"unknown buyer state",
         {details("$.buyer.state_code", ""), "UPDATE invoices SET bill_to_state = 'Atlantis' WHERE id = ?"},
         {"Buyer state code", "place of supply"},
         {"Buyer state code", "Buyer state code"}},
        {"place of supply from the details", {details("$.place_of_supply", "Tamil Nadu")}, {}, {}},
        {"goods go to a consignee without details",
         {"UPDATE invoices SET ship_to_same = 0, ship_to_address = '', ship_to_city = 'Ho', "
          "ship_to_state = 'Kerala' WHERE id = ?"},
         {"Ship To address", "Ship To city", "Ship To PIN code (6 digits)"},
         {"Ship To PIN code (6 digits)"}},
        {"goods go to a consignee with its details",
         {"UPDATE invoices SET ship_to_same = 0, ship_to_name = 'Kochi Depot', ship_to_address = 'Wharf Road', "
          "ship_to_city = 'Kochi', ship_to_state = 'Kerala' WHERE id = ?",
          details("$.ship.pin", "682001")},
         {},
         {}},
        {"no distance and no mode",
         {details("$.transport.distance_km", ""), details("$.transport.mode", "")},
         {},
         {"approximate distance in km", "transport mode"}},
        {"road without vehicle or transporter",
         {"UPDATE invoices SET vehicle_no = '' WHERE id = ?"},
         {},
         {"vehicle number (or the transporter ID, to add the vehicle later)"}},
        {"road with only a transporter ID",
         {"UPDATE invoices SET vehicle_no = '' WHERE id = ?", details("$.transport.transporter_id", "29AAACT1234A1Z5")},
         {},
         {}},
        {"rail without the transport document",
         {details("$.transport.mode", "rail")},
         {},
         {"transport document number and date (needed for rail, air and ship)"}},
        {"air with the transport document",
         {details("$.transport.mode", "air"), details("$.transport.doc_date", "2026-05-11"),
          "UPDATE invoices SET lr_no = 'AWB-1' WHERE id = ?"},
         {},
         {}},
        {"vehicle number of the wrong shape",
         {"UPDATE invoices SET vehicle_no = 'ABC-12' WHERE id = ?"},
         {},
         {"vehicle number format (like TN01AB1234)"}},
        {"many problems keep the order of the checks",
         {"UPDATE invoices SET status = 'cancelled', invoice_no = 'inv 7', bill_to_gst = '' WHERE id = ?",
          "UPDATE invoice_items SET hsn_code = '', gst_rate = 7 WHERE invoice_id = ?", details("$.transport.mode", "")},
         {"the bill is cancelled", kNumberRule, "buyer GSTIN (e-invoice is only for registered buyers and exports)",
          "Buyer GSTIN", "Steel bolts: HSN code (4 to 8 digits)",
          "Steel bolts: GST rate 7% is not an official GST rate"},
         {"the bill is cancelled", kEwbNumberRule, "Steel bolts: HSN code", "transport mode"}},
    };
    // The last row shows the order: cancellation, bill number, buyer, items, then transport. Its
    // distance is left in place, so the mode is the one transport problem.
    check("invoice", domestic_invoice, cases);
}

// Starts from the dollar invoice, whose export type is EXPWOP, so its items must carry no tax
// until a case switches the type to EXPWP.
TEST_F(Readiness, ExportInvoice) {
    // Works like the helper of the domestic test, but takes a bare field name and puts it under
    // $.export.
    const auto exp = [](const std::string& field, const std::string& value) {
        return "UPDATE invoices SET gst_details = json_set(gst_details, '$.export." + field + "', '" + value +
               "') WHERE id = ?";
    };
    // The tax has to fit the export type. Under EXPWOP an IGST of 5 is a problem; under EXPWP it
    // must be IGST, and 1 of CGST with 1 of SGST does not count. The e-way bill ignores both rules
    // and looks at the port instead, refusing the five-digit PIN 06001 and an unknown state. A
    // consignee in Tamil Nadu needs a PIN for the e-invoice, while one in California is taken as
    // abroad and needs none.
    const std::vector<Case> cases = {
        {"ready", {}, {}, {}},
        {"no buyer GSTIN, PIN or state code needed",
         {"UPDATE invoices SET bill_to_gst = '', bill_to_state = '' WHERE id = ?"},
         {},
         {}},
        {"no export type", {exp("type", "")}, {"export type (with or without payment of tax)"}, {}},
        {"country code of three letters", {exp("country_code", "USA")}, {"country code of the buyer (2 letters)"}, {}},
        {"country code in small letters", {exp("country_code", "us")}, {"country code of the buyer (2 letters)"}, {}},
        {"tax on an export under LUT",
         {"UPDATE invoice_items SET igst_amount = 5 WHERE invoice_id = ?"},
         {"GST must be 0% for export without payment of tax (LUT)"},
         {}},
        {"export with payment of tax but no tax",
         {exp("type", "EXPWP")},
         {"export with payment of tax needs IGST on the items"},
         {}},
        {"export with payment of tax as CGST and SGST",
         {exp("type", "EXPWP"),
          "UPDATE invoice_items SET cgst_amount = 1, sgst_amount = 1, gst_rate = 0 WHERE invoice_id = ?"},
         {"export with payment of tax needs IGST on the items"},
         {}},
        {"export with payment of IGST",
         {exp("type", "EXPWP"), "UPDATE invoice_items SET igst_amount = 10, gst_rate = 18 WHERE invoice_id = ?"},
         {},
         {}},
        {"port of export unknown",
         {exp("port_pin", "06001"), exp("port_state", "Atlantis")},
         {},
         {"PIN code of the port of export", "state of the port of export"}},
        {"goods to an Indian consignee need its PIN",
         {"UPDATE invoices SET ship_to_same = 0, ship_to_name = 'Chennai Agent', ship_to_address = '4 Beach Road', "
          "ship_to_city = 'Chennai', ship_to_state = 'Tamil Nadu' WHERE id = ?"},
         {"Ship To PIN code (6 digits)"},
         {}},
        {"goods to a consignee abroad need no Indian details",
         {"UPDATE invoices SET ship_to_same = 0, ship_to_name = 'Harbor Depot', ship_to_address = '9 Dock St', "
          "ship_to_city = 'Oakland', ship_to_state = 'California' WHERE id = ?"},
         {},
         {}},
        {"no exchange rate",
         {"UPDATE invoices SET exchange_rate = NULL WHERE id = ?"},
         {"exchange rate (e-invoice values are in rupees)"},
         {"exchange rate (e-way bill values are in rupees)"}},
    };
    // The same cases on the domestic invoice would give other lists, since a missing buyer GSTIN
    // or state is a problem there and not here.
    check("invoice", usd_invoice, cases);
}

// Sales bills live in their own table with their own gst_details and bill_no, so a few cases
// suffice to show that the shared checks read them too.
TEST_F(Readiness, SalesBill) {
    // The PIN checked is that of the place the goods go to. As saved, the bill ships elsewhere and
    // a missing PIN is reported under Ship To; with ship_to_same = 1 the buyer's '1234' is
    // reported once, under Buyer, and not again for the consignee.
    const std::vector<Case> cases = {
        {"ready", {}, {}, {}},
        {"ship-to GSTIN from the details is not needed",
         {"UPDATE sales_bills SET gst_details = json_set(gst_details, '$.ship.gstin', '') WHERE id = ?"},
         {},
         {}},
        {"ship-to without PIN",
         {"UPDATE sales_bills SET gst_details = json_set(gst_details, '$.ship.pin', '') WHERE id = ?"},
         {"Ship To PIN code (6 digits)"},
         {"Ship To PIN code (6 digits)"}},
        {"goods go to the buyer: the buyer's PIN is the destination",
         {"UPDATE sales_bills SET ship_to_same = 1, gst_details = json_set(gst_details, '$.buyer.pin', '1234') "
          "WHERE id = ?"},
         {"Buyer PIN code (6 digits)"},
         {"Buyer PIN code (6 digits)"}},
        {"bill number with small letters passes the e-way bill",
         {"UPDATE sales_bills SET bill_no = 'sb-42' WHERE id = ?"},
         {kNumberRule},
         {}},
    };
    check("sales_bill", sales_bill, cases);
}

}  // namespace
}  // namespace vl
