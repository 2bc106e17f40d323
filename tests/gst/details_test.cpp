/*
 * Checks how the GST details of a document are read from a posted form, stored as JSON, printed,
 * and shared with the company and party records. parse cleans the form fields into a GstDetails or
 * throws a UserError whose sentence is shown to the user; dumps writes the result as text and
 * load_text reads it back, tolerating damaged input. The print functions turn a stored row into
 * label and value pairs. The tests on GstDetailsDb use a database to cover the values a form opens
 * with and what remember writes back to the master tables; they commit their writes before reading
 * them back.
 */
#include "gst/details/gst_details.h"

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "tests/core/schema/helpers_schema.h"
#include "tests/support/long_words.h"
#include "tests/support/rows.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

using namespace gst_fields;

using test::make_row;

// Turns the outcome of parse into text that can be compared: the message of the UserError, or an
// empty string when the form is accepted. Another type of exception is not caught and fails the
// test. Both state names are passed empty, so a state code can come only from the form.
std::string refusal(const Form& form, std::string_view kind = "invoice", bool is_export = false) {
    try {
        parse(form, kind, "", "", is_export);
    } catch (const UserError& e) {
        return e.what();
    }
    return "";
}

TEST(GstDetails, EmptyFormsOfEachKind) {
    // A blank form still gives the fixed keys with empty values, so readers can rely on them. The
    // export block is the exception: it stays without keys unless the invoice is an export.
    GstDetails domestic = parse({}, "invoice");
    EXPECT_EQ(dumps(domestic),
              R"({"buyer":{"legal_name":"","pin":"","state_code":""},"export":{},"place_of_supply":"",)"
              R"("seller":{"address":"","city":"","gstin":"","legal_name":"","pin":"","state":"","state_code":""},)"
              R"("ship":{"legal_name":"","pin":"","state_code":""},)"
              R"("transport":{"distance_km":"","doc_date":"","mode":"","transporter_id":"","transporter_name":"",)"
              R"("vehicle_type":""}})");
    // For an export the buyer's state code defaults to 96, and the export block carries its seven
    // keys even when nothing was typed.
    GstDetails exp = parse({}, "invoice", "", "", true);
    EXPECT_EQ(exp.buyer.at("state_code"), "96");
    EXPECT_EQ(exp.export_.size(), 7u);
    for (const auto& [k, v] : exp.export_) EXPECT_EQ(v, "") << k;
    GstDetails bill = parse({}, "sales_bill");
    // Only the sales bill has a GSTIN for the ship-to party; on an invoice the key itself is
    // absent, not merely empty.
    EXPECT_EQ(bill.ship.count("gstin"), 1u);
    EXPECT_EQ(domestic.ship.count("gstin"), 0u);
}

TEST(GstDetails, FieldsAreCleaned) {
    // Each value is untidy in its own way: inner spaces, lower case, tabs, leading zeros, a code
    // wrapped in letters, or text that is too long. None of them is refused.
    Form f = {
        {"g_seller_gstin", " 33abcde 1234f1z5 "},  // pattern only; the check digit is not tested here
        {"g_seller_legal_name", "  Acme   Exports\tPvt  Ltd "},
        {"g_seller_state_code", "7"},
        {"g_buyer_state_code", "TN-33"},
        {"g_buyer_pin", " 600 001 "},
        {"g_ship_state_code", ""},
        {"g_distance_km", " 0075 "},
        {"g_trans_mode", "road"},
        {"g_vehicle_type", "truck"},
        {"g_transporter_id", "29aabct1332l1z5"},
        {"g_trans_doc_date", "20260105"},
        {"g_place_of_supply", "Other Country"},
        {"g_seller_address", std::string(250, 'a')},
    };
    // The last two arguments are the state names of the buyer and the ship-to party, used when no
    // code was typed. The buyer typed "TN-33", so 33 wins over Kerala; the ship-to code is blank,
    // so it is taken from Tamil Nadu.
    GstDetails g = parse(f, "invoice", "Kerala", "Tamil Nadu");
    EXPECT_EQ(g.seller.at("gstin"), "33ABCDE1234F1Z5");
    EXPECT_EQ(g.seller.at("legal_name"), "Acme Exports Pvt Ltd");
    // Overlong text is cut to 200 characters instead of being refused.
    EXPECT_EQ(g.seller.at("address").size(), 200u);
    EXPECT_EQ(g.seller.at("state_code"), "07");
    EXPECT_EQ(g.buyer.at("state_code"), "33");
    EXPECT_EQ(g.buyer.at("pin"), "600001");
    EXPECT_EQ(g.ship.at("state_code"), "33");  // from the ship-to state name
    EXPECT_EQ(g.transport.at("distance_km"), "75");
    EXPECT_EQ(g.transport.at("mode"), "road");
    // "truck" is not a known vehicle type, so it is dropped without a message, unlike a bad PIN or
    // GSTIN.
    EXPECT_EQ(g.transport.at("vehicle_type"), "");
    EXPECT_EQ(g.transport.at("transporter_id"), "29AABCT1332L1Z5");
    EXPECT_EQ(g.transport.at("doc_date"), "2026-01-05");
    EXPECT_EQ(g.place_of_supply, "Other Country");
    EXPECT_EQ(g.export_.size(), 0u);
    // Seller state code from the seller's own state name.
    EXPECT_EQ(parse({{"g_seller_state", " tamil nadu "}}, "invoice").seller.at("state_code"), "33");
}

TEST(GstDetails, MessagesInOrder) {
    // An empty message means that the form must be accepted. Several cases come in pairs that mark
    // a limit: distance 4000 passes and 4001 does not, and the port code "INMAA" is refused on an
    // export but ignored on a domestic invoice. Leading zeros do not count towards the size of the
    // distance, so "000000004000" is read as 4000.
    struct Case {
        Form form;
        bool is_export;
        std::string kind;
        const char* message;
    } cases[] = {
        {{{"g_seller_gstin", "33ABCDE1234"}}, false, "invoice", "Seller GSTIN must be a valid 15-character GSTIN."},
        {{{"g_seller_pin", "06001"}}, false, "invoice", "Seller PIN code must be 6 digits."},
        {{{"g_seller_state_code", "99"}}, false, "invoice", "Seller state code \"99\" is not a GST state code."},
        {{{"g_buyer_pin", "abc"}}, false, "invoice", "Buyer PIN code must be 6 digits."},
        {{{"g_buyer_state_code", "25"}}, false, "invoice", "Buyer state code \"25\" is not a GST state code."},
        {{{"g_ship_pin", "1234567"}}, false, "invoice", "Ship To PIN code must be 6 digits."},
        {{{"g_ship_state_code", "x123"}}, false, "invoice", "Ship To state code \"x123\" is not a GST state code."},
        {{{"g_ship_gstin", "bad"}}, false, "sales_bill", "Ship To GSTIN must be a valid 15-character GSTIN."},
        {{{"g_ship_gstin", "bad"}}, false, "invoice", ""},  // only sales bills carry it
        {{{"g_place_of_supply", "Texas"}}, false, "invoice", "Choose the place of supply from the list of states."},
        {{{"g_transporter_id", "12345"}}, false, "invoice",
         "Transporter ID must be 15 characters (the transporter's GSTIN or TRANSIN)."},
        {{{"g_distance_km", "4001"}}, false, "invoice", "Distance must be a whole number of kilometres from 0 to 4000."},
        {{{"g_distance_km", "12.5"}}, false, "invoice", "Distance must be a whole number of kilometres from 0 to 4000."},
        {{{"g_distance_km", "-3"}}, false, "invoice", "Distance must be a whole number of kilometres from 0 to 4000."},
        {{{"g_distance_km", "4000"}}, false, "invoice", ""},
        {{{"g_distance_km", "000000004000"}}, false, "invoice", ""},
        {{{"g_trans_doc_date", "2026-02-30"}}, false, "invoice", "Enter the transport document date as DD/MM/YYYY."},
        {{{"g_trans_doc_date", "30/02/2026"}}, false, "invoice", "Enter the transport document date as DD/MM/YYYY."},
        {{{"g_trans_doc_date", "28/02/2026"}}, false, "invoice", ""},
        {{{"g_port_code", "INMAA"}}, true, "invoice",
         "Port code must be the 6-character customs port code, like INMAA1 or INNSA1."},
        {{{"g_port_code", "INMAA"}}, false, "invoice", ""},  // export fields only on export invoices
        {{{"g_shipping_bill_no", "SB#12"}}, true, "invoice", "Shipping bill number can have up to 20 letters and digits."},
        {{{"g_shipping_bill_no", std::string(21, '1')}}, true, "invoice",
         "Shipping bill number can have up to 20 letters and digits."},
        {{{"g_country_code", "USA"}}, true, "invoice", "Country code must be the 2-letter code, like US, DE or AE."},
        {{{"g_port_state", "Texas"}}, true, "invoice", "Choose the state of the port from the list."},
        // Dates typed the Indian way, day first, are read.
        {{{"g_shipping_bill_date", "05/01/2026"}}, true, "invoice", ""},
        {{{"g_shipping_bill_date", "05-01-26"}}, true, "invoice", "Enter the shipping bill date as DD/MM/YYYY."},
        {{{"g_port_pin", "0"}}, true, "invoice", "Port PIN code must be 6 digits."},
        // Several faults: the first in reading order wins.
        {{{"g_port_pin", "0"}, {"g_distance_km", "x"}, {"g_buyer_pin", "1"}, {"g_seller_gstin", "x"}}, true, "invoice",
         "Seller GSTIN must be a valid 15-character GSTIN."},
        {{{"g_port_pin", "0"}, {"g_distance_km", "x"}, {"g_buyer_pin", "1"}}, true, "invoice",
         "Buyer PIN code must be 6 digits."},
        {{{"g_port_pin", "0"}, {"g_distance_km", "x"}, {"g_place_of_supply", "Mars"}}, true, "invoice",
         "Choose the place of supply from the list of states."},
        {{{"g_port_pin", "0"}, {"g_distance_km", "x"}}, true, "invoice",
         "Distance must be a whole number of kilometres from 0 to 4000."},
        {{{"g_port_pin", "0"}, {"g_country_code", "1"}, {"g_port_code", "X"}}, true, "invoice",
         "Port code must be the 6-character customs port code, like INMAA1 or INNSA1."},
    };
    // The cases with several faults fix the order of the checks: seller, buyer, place of supply,
    // distance, then the export fields, with the port code ahead of the port PIN. Moving a check
    // inside parse would change which message the user sees first.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.form, c.kind, c.is_export), c.message) << c.message;
}

TEST(GstDetails, ExportBlock) {
    // Spaces are removed even inside the codes, so "inmaa 1" passes as the six characters INMAA1,
    // and the slash in the shipping bill number is kept. The week date means Wednesday of week 5:
    // that week starts on Monday 2026-01-26, so the day is 2026-01-28.
    Form f = {{"g_port_code", "inmaa 1"},   {"g_shipping_bill_no", " 12 34/5 "}, {"g_country_code", " us "},
              {"g_export_type", "EXPWOP"}, {"g_port_state", "Tamil Nadu"},   {"g_shipping_bill_date", "2026-W05-3"},
              {"g_port_pin", "600001"}};
    GstDetails g = parse(f, "invoice", "", "", true);
    EXPECT_EQ(g.export_, (Block{{"type", "EXPWOP"},
                                {"port_code", "INMAA1"},
                                {"shipping_bill_no", "1234/5"},
                                {"shipping_bill_date", "2026-01-28"},
                                {"country_code", "US"},
                                {"port_pin", "600001"},
                                {"port_state", "Tamil Nadu"}}));
    // An unknown export type becomes empty rather than an error.
    EXPECT_EQ(parse({{"g_export_type", "EXPORT"}}, "invoice", "", "", true).export_.at("type"), "");
}

TEST(GstDetails, DumpsEscapesLikeTheStoredForm) {
    GstDetails g;
    g.buyer["legal_name"] = "Caf\xC3\xA9 \"Lumi\xC3\xA8re\" \\ \xF0\x9F\x98\x80\n\x01";
    // The keys are added in reverse order to show that the output is sorted by key, so equal
    // details give equal text.
    g.seller["zeta"] = "z";
    g.seller["alpha"] = "a";
    std::string s = dumps(g);
    EXPECT_EQ(s,
              R"({"buyer":{"legal_name":"Caf\u00e9 \"Lumi\u00e8re\" \\ \ud83d\ude00\n\u0001"},"export":{},)"
              R"("place_of_supply":"","seller":{"alpha":"a","zeta":"z"},"ship":{},"transport":{}})");
    // And it reads back unchanged.
    EXPECT_EQ(load_text(s).buyer.at("legal_name"), g.buyer.at("legal_name"));
}

TEST(GstDetails, LoadIsLenient) {
    // Text that is not JSON, JSON that is not an object, and a block of the wrong shape such as a
    // list for the seller give empty details instead of an exception, so a damaged record can
    // still be opened.
    for (const char* text : {"[]", "not json", "", "null", "42", "{\"seller\": [1]}"}) {
        GstDetails g = load_text(text);
        EXPECT_TRUE(g.seller.empty() && g.buyer.empty() && g.ship.empty() && g.transport.empty() &&
                    g.export_.empty() && g.place_of_supply.empty())
            << text;
    }
    // Spaces, insertion order and non-text values as export tracking or imports write them.
    GstDetails g = load_text(
        R"({"export": {"shipping_bill_no": "77", "port_code": "INNSA1", "shipping_bill_date": "2026-05-02"},)"
        R"( "transport": {"distance_km": 75, "mode": null}, "irn_hint": {"b": 1, "a": [true]}})");
    EXPECT_EQ(g.export_.at("port_code"), "INNSA1");
    // Values that are not text are turned into text on loading: the number 75 becomes "75" and
    // null becomes an empty string.
    EXPECT_EQ(g.transport.at("distance_km"), "75");
    EXPECT_EQ(g.transport.at("mode"), "");
    // A rewrite keeps members it does not know.
    EXPECT_NE(dumps(g).find(R"("irn_hint":{"a":[true],"b":1})"), std::string::npos);
    // A row without the gst_details column and a row where it is null both load as empty details.
    EXPECT_TRUE(load(make_row({{"id", 1}})).seller.empty());
    EXPECT_TRUE(load(make_row({{"gst_details", Value()}})).seller.empty());
}

TEST(GstDetails, IsoDates) {
    // A null second value means the text must be refused. Dashes are used throughout or not at
    // all, so "2026-0105" and "2026-W053" fail. A week without a day means its Monday. Week 53
    // exists in 2026 but not in 2025, and the year-and-day form "2026-005" is not accepted.
    std::pair<const char*, const char*> cases[] = {
        {"2026-01-05", "2026-01-05"}, {"20260105", "2026-01-05"}, {"2026-W05-3", "2026-01-28"},
        {"2026W053", "2026-01-28"},   {"2026-W05", "2026-01-26"}, {"2026W05", "2026-01-26"},
        {"2026-W53-1", "2026-12-28"}, {"2025-W53-1", nullptr},    {"2026-W00-1", nullptr},
        {"2026-W05-0", nullptr},      {"2026-W053", nullptr},     {"2026W05-3", nullptr},
        {"2026-005", nullptr},        {"2026-1-5", nullptr},      {"2026-0105", nullptr},
        {"2026-02-30", nullptr},      {"0000-01-01", nullptr},    {"2024-02-29", "2024-02-29"},
        {"2026-01-05T00", nullptr},   {"", nullptr},              {"2027-W01-1", "2027-01-04"},
    };
    for (auto [in, out] : cases) {
        auto d = parse_iso_date(in);
        if (!out) {
            EXPECT_FALSE(d.has_value()) << in;
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference d and must not run when
        // it is empty.
        ASSERT_TRUE(d.has_value()) << in;
        char buf[16];
        // Formatted from the year, month and day parts, so the comparison does not depend on the
        // date functions under test.
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d->year()), unsigned(d->month()), unsigned(d->day()));
        EXPECT_EQ(std::string(buf), out) << in;
    }
}

// Dates as people in India type them: day first, any one separator of / - .
// used twice, or any ISO form.
TEST(GstDetails, FormDates) {
    // Day and month may have one digit, but the year needs four. "05/13/2026" is refused rather
    // than reread with the month first, and mixed separators, a doubled one, or one at either end
    // are refused as well.
    std::pair<const char*, const char*> cases[] = {
        {"05/01/2026", "2026-01-05"}, {"5/1/2026", "2026-01-05"},  {"05-01-2026", "2026-01-05"},
        {"05.01.2026", "2026-01-05"}, {"29/02/2024", "2024-02-29"}, {"2026-01-05", "2026-01-05"},
        {"20260105", "2026-01-05"},   {"29/02/2026", nullptr},     {"31/04/2026", nullptr},
        {"05/13/2026", nullptr},      {"05/01/26", nullptr},       {"05/01-2026", nullptr},
        {"005/01/2026", nullptr},     {"05//2026", nullptr},       {"/05/01/2026", nullptr},
        {"05/01/2026/", nullptr},     {"00/01/2026", nullptr},     {"05 01 2026", nullptr},
        {"", nullptr},
    };
    for (auto [in, out] : cases) {
        auto d = parse_form_date(in);
        if (!out) {
            EXPECT_FALSE(d.has_value()) << in;
            continue;
        }
        // Stops the test here when nothing was read, since the parts of d are used next.
        ASSERT_TRUE(d.has_value()) << in;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d->year()), unsigned(d->month()), unsigned(d->day()));
        EXPECT_EQ(std::string(buf), out) << in;
    }
}

TEST(GstDetails, VehicleCheck) {
    // Spaces, dashes and dots are dropped and letters are raised before the pattern is checked. A
    // blank number is accepted as empty, as the next line shows.
    EXPECT_EQ(check_vehicle("tn 01-ab.1234"), "TN01AB1234");
    EXPECT_EQ(check_vehicle("   "), "");
    try {
        check_vehicle(" tn-1234 ");
        // Reached only when no exception was thrown, which would mean that a number without its
        // series letters was accepted.
        FAIL();
    } catch (const UserError& e) {
        // The message quotes what was typed with the outer spaces removed, not the raised and
        // joined form used for the check.
        EXPECT_STREQ(e.what(), "Vehicle number \"tn-1234\" does not look right. Write it like TN01AB1234.");
    }
}

// A field of a million characters is refused by a sentence that quotes only
// its start.
TEST(GstDetails, AMillionCharacterFieldIsQuotedByItsStart) {
    for (const auto& [kind, word] : test::long_words()) {
        // The 99 in front is not a GST state code, and the message is expected to start with it
        // and the first ten bytes of the word.
        const std::string code = refusal({{"g_buyer_state_code", "99" + word}});
        EXPECT_LT(code.size(), 200u) << kind;
        EXPECT_EQ(code.rfind("Buyer state code \"99" + word.substr(0, 10), 0), 0u) << kind;
        try {
            check_vehicle(word);
            // Records the failure and goes on, so the remaining kinds of word are still tried.
            ADD_FAILURE() << kind << ": taken as a vehicle number";
        } catch (const UserError& e) {
            const std::string said = e.what();
            EXPECT_LT(said.size(), 200u) << kind;
            // The bytes are the UTF-8 form of the ellipsis. Finding it right before the closing
            // quote shows that the quoted text was cut.
            EXPECT_NE(said.find("\xE2\x80\xA6\" does not look right."), std::string::npos) << kind;
        }
    }
}

TEST(GstDetails, PrintBoxes) {
    // lr_no is a column of the row and not part of the JSON. It supplies the Transport Doc No.
    // box.
    auto row = [](const std::string& json) {
        return make_row({{"gst_details", json}, {"lr_no", "LR-9"}});
    };
    auto t = transport_print(row(R"({"transport":{"mode":"road","vehicle_type":"odc","doc_date":"2026-01-05",)"
                                 R"("transporter_name":"Speed","distance_km":"75"}})"));
    // The order of the pairs matters, as the checks below pick them by position: 2 is the mode and
    // 5 the document date. Empty values keep their place in the list, so the positions hold.
    PrintPairs expected = {{"Transporter", "Speed"},   {"Transporter ID", ""},       {"Mode", "Road (ODC)"},
                           {"Distance (km)", "75"},    {"Transport Doc No.", "LR-9"}, {"Doc Date", "05-01-2026"}};
    EXPECT_EQ(t, expected);
    // The vehicle type is printed only as an addition to the mode, as in "Road (ODC)"; without a
    // mode the box stays empty.
    EXPECT_EQ(transport_print(row(R"({"transport":{"vehicle_type":"odc"}})"))[2].second, "");
    // When the transport block holds nothing but blanks no pairs are returned, even though this
    // row has an lr_no.
    EXPECT_TRUE(transport_print(row(R"({"transport":{"mode":""}})")).empty());
    EXPECT_TRUE(transport_print(make_row({{"lr_no", "x"}})).empty());
    // A stored date that is not a date prints as stored instead of failing the PDF.
    EXPECT_EQ(transport_print(row(R"({"transport":{"doc_date":"5th Jan"}})"))[5].second, "5th Jan");

    auto e = export_print(row(R"({"export":{"shipping_bill_no":"1234","shipping_bill_date":"2026-05-02",)"
                              R"("port_code":"INNSA1","type":"EXPWOP"}})"));
    // Number and date share one box. With the date alone, as checked below, there is no leading
    // space.
    PrintPairs exp = {{"Shipping Bill No. & Date", "1234 02-05-2026"},
                      {"Port Code", "INNSA1"},
                      {"Supply", "Export under LUT (without payment of IGST)"}};
    EXPECT_EQ(e, exp);
    EXPECT_EQ(export_print(row(R"({"export":{"shipping_bill_date":"2026-05-02","type":"EXPWP"}})"))[0].second,
              "02-05-2026");
    EXPECT_EQ(export_print(row(R"({"export":{"type":"EXPWP"}})"))[2].second, "Export with payment of IGST");
    // As with the transport date, an impossible shipping bill date is printed the way it was
    // stored.
    EXPECT_EQ(export_print(row(R"({"export":{"shipping_bill_date":"31-31-2026"}})"))[0].second, "31-31-2026");
    EXPECT_TRUE(export_print(row(R"({"export":{}})")).empty());
}

// Gives each test its own database file with two companies, so a test can check that work for one
// company leaves the other alone.
class GstDetailsDb : public ::testing::Test {
protected:
    // The tables must be prepared before the companies are added, since add_company writes to
    // them.
    void SetUp() override {
        db = Db::connect((tmp / "billing.db").string());
        test::prepare_helpers_db(*db);
        company_id = test::add_company(*db);
        other_company = test::add_company(*db, "Other Co");
    }
    // Reads the row afresh on each call, so changes made by the code under test are visible. The
    // result is dereferenced unchecked and relies on SetUp having added the company.
    Row company() { return *db->query_one("SELECT * FROM companies WHERE id = ?", {company_id}); }
    // Adds a party with just a name and an optional GSTIN, and returns its id. The table name is
    // joined into the SQL because a placeholder can stand for a value but not for a table, so pass
    // a fixed name. The id is read right after the insert, before another insert on this
    // connection can replace it.
    int64_t insert(const std::string& table, int64_t co, const std::string& name, const std::string& gst = "") {
        Transaction tx(*db);
        db->execute("INSERT INTO " + table + " (company_id, name, gst) VALUES (?, ?, ?)", {co, name, gst});
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }
    // Declared before db on purpose of lifetime: members are destroyed in reverse order, so the
    // database is closed before its directory goes away.
    test::TempDir tmp;
    std::unique_ptr<Db> db;
    int64_t company_id = 0, other_company = 0;
};

TEST_F(GstDetailsDb, FormValues) {
    Transaction tx(*db);
    db->execute("UPDATE companies SET gst = '33AACCM9093R1ZP', gst_state = 'Tamil Nadu', gst_pin = '600001', "
                "address = '1 Main Rd' WHERE id = ?",
                {company_id});
    tx.commit();
    Row co = company();
    // With no saved document, parties or posted form, the seller fields come from the company row,
    // and the code 33 is derived from its state name Tamil Nadu.
    Form v = form_values(nullptr, co, nullptr, nullptr, nullptr);
    EXPECT_EQ(v.at("g_seller_legal_name"), "Acme Exports");
    EXPECT_EQ(v.at("g_seller_state_code"), "33");
    EXPECT_EQ(v.at("g_seller_pin"), "600001");
    EXPECT_EQ(v.at("g_buyer_legal_name"), "");
    EXPECT_EQ(v.at("g_trans_doc_date"), "");

    Row customer = make_row({{"legal_name", "Buyer Legal"}, {"pin", "110001"}, {"state_code", "07"}});
    Row consignee = make_row({{"legal_name", "Ship Legal"}, {"gstin", "27AAPFU0939F1ZV"}});
    Row bill = make_row({{"gst_details", R"({"seller":{"legal_name":"Saved Seller","pin":""},)"
                                         R"("buyer":{"pin":"600002"},"transport":{"mode":"air"}})"}});
    Form w = form_values(&bill, co, &customer, &consignee, nullptr);
    EXPECT_EQ(w.at("g_seller_legal_name"), "Saved Seller");
    EXPECT_EQ(w.count("g_seller_gstin"), 0u);  // the saved seller block wins over the company
    // The buyer is merged field by field, unlike the seller: the saved block has no legal name, so
    // the customer's is used, while the saved PIN 600002 wins over the customer's 110001.
    EXPECT_EQ(w.at("g_buyer_legal_name"), "Buyer Legal");
    EXPECT_EQ(w.at("g_buyer_pin"), "600002");
    EXPECT_EQ(w.at("g_ship_legal_name"), "Ship Legal");
    EXPECT_EQ(w.at("g_ship_pin"), "");  // the consignee row has no pin column
    EXPECT_EQ(w.at("g_ship_gstin"), "");  // never filled from a party row
    EXPECT_EQ(w.at("g_trans_mode"), "air");

    // A posted form replaces the other sources entirely. Its values come back exactly as typed,
    // spaces included, and keys without the g_ prefix are left out.
    Form posted = {{"g_buyer_pin", " 12 "}, {"name", "x"}};
    EXPECT_EQ(form_values(&bill, co, &customer, nullptr, &posted), (Form{{"g_buyer_pin", " 12 "}}));
}

TEST_F(GstDetailsDb, RememberTeachesTheMasters) {
    int64_t cust = insert("customers", company_id, "Buyer");
    // This customer already has a GSTIN, which shows that remember fills a gap but does not
    // overwrite a known number.
    int64_t cust_with_gst = insert("customers", company_id, "Buyer 2", "27AAACR5055K1Z7");
    int64_t foreign_cust = insert("customers", other_company, "Not ours");
    int64_t cons = insert("consignees", company_id, "Ship");
    Transaction setup(*db);
    // The stored name differs from the posted "SPEED cargo" only in letter case, and the ID is an
    // old one that should be replaced.
    db->execute("INSERT INTO transporters (company_id, name, transporter_id) VALUES (?, 'Speed Cargo', 'OLD')",
                {company_id});
    setup.commit();

    // No buyer state code is typed; it comes from the state name given as the third argument,
    // which is why the customer is expected to learn 33.
    GstDetails d = parse({{"g_buyer_legal_name", "Buyer Pvt Ltd"},
                          {"g_buyer_pin", "600001"},
                          {"g_ship_state_code", "27"},
                          {"g_transporter_name", "SPEED cargo"},
                          {"g_transporter_id", "29AABCT1332L1Z5"},
                          {"g_seller_legal_name", "Acme Exports Pvt Ltd"},
                          {"g_seller_city", "Chennai"}},
                         "invoice", "Tamil Nadu");
    Transaction tx(*db);
    // remember is called inside an open transaction, so its updates to the parties, the
    // transporter and the company are committed together. The same details are then offered to a
    // customer with a GSTIN and to one of another company.
    remember(*db, company(), d, cust, cons, "33AACCM9093R1ZP");
    remember(*db, company(), d, cust_with_gst, std::nullopt, "33AACCM9093R1ZP");
    remember(*db, company(), d, foreign_cust, std::nullopt, "33AACCM9093R1ZP");
    tx.commit();

    auto c = *db->query_one("SELECT * FROM customers WHERE id = ?", {cust});
    EXPECT_EQ(c.s("legal_name"), "Buyer Pvt Ltd");
    EXPECT_EQ(c.s("pin"), "600001");
    EXPECT_EQ(c.s("state_code"), "33");
    EXPECT_EQ(c.s("gst"), "33AACCM9093R1ZP");
    EXPECT_EQ(db->scalar("SELECT gst FROM customers WHERE id = ?", {cust_with_gst}).as_text(), "27AAACR5055K1Z7");
    // The customer belongs to the other company, so its row must stay as it was although its id
    // was passed in.
    EXPECT_EQ(db->scalar("SELECT legal_name FROM customers WHERE id = ?", {foreign_cust}).as_text(), "");
    EXPECT_EQ(db->scalar("SELECT state_code FROM consignees WHERE id = ?", {cons}).as_text(), "27");
    auto ts = transporters(*db, company_id);
    ASSERT_EQ(ts.size(), 1u);  // matched ignoring case: no second row
    // The ID is updated, but the spelling of the name stays as first stored.
    EXPECT_EQ(ts[0], (Transporter{"Speed Cargo", "29AABCT1332L1Z5"}));
    auto co = company();
    EXPECT_EQ(co.s("gst_legal_name"), "Acme Exports Pvt Ltd");
    EXPECT_EQ(co.s("gst_city"), "Chennai");
    // The form had no seller PIN, and the company's PIN is still empty afterwards.
    EXPECT_EQ(co.s("gst_pin"), "");

    // A new name adds a row; an empty ID does not wipe a known one.
    GstDetails d2 = parse({{"g_transporter_name", "Blue Dart"}}, "invoice");
    GstDetails d3 = parse({{"g_transporter_name", "speed cargo"}}, "invoice");
    Transaction again(*db);
    // Here the customer, consignee and GSTIN are left out, so the transporter is what these two
    // calls have to teach.
    remember(*db, company(), d2);
    remember(*db, company(), d3);
    again.commit();
    ts = transporters(*db, company_id);
    ASSERT_EQ(ts.size(), 2u);
    // Blue Dart was added last but is listed first, in the order of the names.
    EXPECT_EQ(ts[0], (Transporter{"Blue Dart", ""}));
    EXPECT_EQ(ts[1], (Transporter{"Speed Cargo", "29AABCT1332L1Z5"}));
    EXPECT_TRUE(transporters(*db, other_company).empty());
}

TEST_F(GstDetailsDb, PartyExtras) {
    // Uses the same cleaning as the document form: spaces are joined, the PIN loses its inner
    // space, and with no code typed the state Kerala gives 32.
    PartyExtras p = party_extras({{"legal_name", "  A   B  "}, {"pin", "600 001"}, {"state", "Kerala"}});
    EXPECT_EQ(p, (PartyExtras{"A B", "600001", "32"}));
    try {
        party_extras({{"pin", "12"}});
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "The PIN code must be 6 digits.");
    }
    try {
        party_extras({{"state_code", "99"}});
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "The state code \"99\" is not a GST state code.");
    }
    int64_t sup = insert("suppliers", company_id, "Mill");
    Transaction tx(*db);
    save_party_extras(*db, "suppliers", sup, company_id, p);
    // The supplier id is right but the company is not, so this call must change nothing; the check
    // below still finds "A B" and not "X".
    save_party_extras(*db, "suppliers", sup, other_company, PartyExtras{"X", "", ""});
    tx.commit();
    EXPECT_EQ(db->scalar("SELECT legal_name FROM suppliers WHERE id = ?", {sup}).as_text(), "A B");
    // Only party tables are meant for this function. A wrong table name is a programming mistake,
    // so it raises invalid_argument and not a UserError with a sentence for the user.
    EXPECT_THROW(save_party_extras(*db, "companies", 1, company_id, p), std::invalid_argument);
}

}  // namespace
}  // namespace vl
