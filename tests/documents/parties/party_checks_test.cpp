// The checks the party forms share (and the invoice, bill, purchase and
// company forms reuse), against the installation's own location file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "documents/parties/party_checks.h"

namespace vl::parties {
namespace {

// These tests give the party checks small forms made by fields() together with this location file,
// then look at the cleaned values that come back or at the PartyFieldError's sentence and field.
// The GST check is tested alone first, then the whole party check, then the consignee check that
// adds a rule to it. The place tests depend on the file's content: Tamil Nadu, Kerala and Chennai
// must be in it under India, and Texas must not.
const std::filesystem::path kLocations =
    std::filesystem::path(VELDORA_SOURCE_DIR) / "static" / "data" / "countries-states-cities.json.gz";

// The reader keeps its own copy of the map, so it may outlive the argument. A field that is not in
// the map reads as an empty string, just like one left blank, so a case needs to list only the
// fields it is about.
FieldReader fields(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& f) {
        auto it = values.find(f);
        return it == values.end() ? std::string() : it->second;
    };
}

TEST(ValidatedGst, AcceptsTheGstinFormOrBlankAndUpperCases) {
    struct Case {
        const char* typed;
        const char* stored;  // null: refused
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"27ABCDE1234F1Z5", "27ABCDE1234F1Z5"},
        {"  27abcde1234f1z5 ", "27ABCDE1234F1Z5"},  // small letters and blanks around
        {"29AAACR5055KAZ1", "29AAACR5055KAZ1"},     // a letter as the thirteenth character
        {"27ABCDE1234F1ZZ", "27ABCDE1234F1ZZ"},     // the check character is not tested here
        {"27ABCDE1234F0Z5", nullptr},               // 0 as the thirteenth character
        {"27ABCDE1234F1Y5", nullptr},               // not Z as the fourteenth
        {"27ABCDE1234F1Z", nullptr},                // 14 characters
        {"27ABCDE1234F1Z55", nullptr},              // 16 characters
        {"2AABCDE1234F1Z5", nullptr},               // a letter among the first two
        {"27ABCD11234F1Z5", nullptr},               // a digit among the five letters
        {"27ABCDE1234F 1Z5", nullptr},              // a blank inside
    };
    for (const auto& c : cases) {
        // The pointer is tested, not the text: "" is a real pointer, so the blank rows take this
        // branch and must come back as "". Only nullptr leads to the refusal below.
        if (c.stored) {
            EXPECT_EQ(validated_gst(c.typed, "GST number"), c.stored) << c.typed;
            continue;
        }
        try {
            // A different label from the one above: the expected sentence begins with it, while
            // the field stays "gst" whatever the label.
            validated_gst(c.typed, "Business GSTIN");
            ADD_FAILURE() << "accepted " << c.typed;
        } catch (const PartyFieldError& e) {
            EXPECT_STREQ(e.what(), "Business GSTIN must be a valid 15-character GST number, or left blank.");
            EXPECT_EQ(e.field, "gst");
        }
    }
}

// Blanks go only from the ends: those inside the phone number and the line break inside the
// address stay. The e-mail becomes small letters, the GSTIN capitals, and each place takes the
// file's spelling.
TEST(PartyCheck, CleansAndSpellsThePlaceAsTheLocationFileDoes) {
    auto v = validated_party_values(fields({{"name", "  Chennai Silks  "},
                                            {"email", " Orders@ChennaiSilks.IN "},
                                            {"phone", " +91 44 2345 6789 "},
                                            {"gst", "33aaacr5055k1zk"},
                                            {"country", "india"},
                                            {"state", "tamil nadu"},
                                            {"city", "CHENNAI"},
                                            {"address", " 12 Mount Road\nAnna Salai "}}),
                                    kLocations);
    // The values are given by position: name, e-mail, phone, GSTIN, country, state, city, address.
    // All are text, so a changed order in PartyValues would still compile and show up only here.
    EXPECT_EQ(v, (PartyValues{"Chennai Silks", "orders@chennaisilks.in", "+91 44 2345 6789", "33AAACR5055K1ZK",
                              "India", "Tamil Nadu", "Chennai", "12 Mount Road\nAnna Salai"}));
    // A country by its code; no place at all.
    EXPECT_EQ(validated_party_values(fields({{"name", "A"}, {"country", "in"}}), kLocations).country, "India");
    // A name is the one thing a party needs; the other seven values stay empty.
    EXPECT_EQ(validated_party_values(fields({{"name", "A"}}), kLocations), (PartyValues{"A", "", "", "", "", "", "", ""}));
}

TEST(PartyCheck, RefusesWithTheFirstFailingSentenceAndItsField) {
    // One character over the limit of 120 for a name. The same text as a country is refused for
    // its length, not for missing from the list, so the length is checked before the lookup.
    const std::string long_text(121, 'x');
    // Each form has a name unless the row is about the name or what comes before it. The long
    // e-mail has 250 + 5 = 255 characters in an otherwise good form, so only its length can refuse
    // it.
    struct Case {
        std::map<std::string, std::string> form;
        const char* sentence;
        const char* field;
    } cases[] = {
        // The GSTIN comes first, even before a missing name.
        {{{"gst", "27ABCDE1234F0Z5"}}, "GST number must be a valid 15-character GST number, or left blank.", "gst"},
        {{{"name", "   "}}, "Enter a name of 1 to 120 characters.", "name"},
        {{{"name", long_text}}, "Enter a name of 1 to 120 characters.", "name"},
        {{{"name", "A"}, {"address", std::string(4001, 'a')}}, "One of the contact details is too long.", "address"},
        {{{"name", "A"}, {"phone", std::string(101, '9')}}, "One of the contact details is too long.", "phone"},
        {{{"name", "A"}, {"email", std::string(250, 'a') + "@b.in"}}, "One of the contact details is too long.", "email"},
        {{{"name", "A"}, {"email", "asha.example.com"}}, "Enter a valid e-mail address or leave it blank.", "email"},
        {{{"name", "A"}, {"email", "asha@example"}}, "Enter a valid e-mail address or leave it blank.", "email"},
        {{{"name", "A"}, {"email", "asha@.com"}}, "Enter a valid e-mail address or leave it blank.", "email"},
        {{{"name", "A"}, {"email", "asha@example."}}, "Enter a valid e-mail address or leave it blank.", "email"},
        {{{"name", "A"}, {"email", "a sha@example.com"}}, "Enter a valid e-mail address or leave it blank.", "email"},
        {{{"name", "A"}, {"email", "a@b@example.com"}}, "Enter a valid e-mail address or leave it blank.", "email"},
        {{{"name", "A"}, {"city", "Chennai"}}, "Choose a country before choosing a state or city.", "country"},
        {{{"name", "A"}, {"country", "Narnia"}}, "Choose a country from the list.", "country"},
        {{{"name", "A"}, {"country", long_text}}, "Country is too long.", "country"},
        {{{"name", "A"}, {"country", "India"}, {"state", "Texas"}},
         "Choose a state or region from the selected country's list.", "state"},
        // A city typed without its state, for a country that has states.
        {{{"name", "A"}, {"country", "India"}, {"city", "Chennai"}}, "Choose a state or region before choosing a city.",
         "state"},
        {{{"name", "A"}, {"country", "India"}, {"state", "Kerala"}, {"city", "Chennai"}},
         "Choose a city from the selected state or region.", "city"},
    };
    for (const auto& c : cases) {
        try {
            validated_party_values(fields(c.form), kLocations);
            ADD_FAILURE() << "accepted: " << c.sentence;
        } catch (const PartyFieldError& e) {
            // Both are compared because several rows share a sentence: a long address, phone and
            // e-mail differ only in the field.
            EXPECT_STREQ(e.what(), c.sentence);
            EXPECT_EQ(e.field, c.field) << c.sentence;
        }
    }
}

// A name alone passes the party check, as shown above, so this refusal can only come from the
// consignee's own rule.
TEST(ConsigneeCheck, NeedsACountryAfterThePartyCheck) {
    try {
        validated_consignee_values(fields({{"name", "Hamburg Imports"}}), kLocations);
        // FAIL leaves the whole test, unlike ADD_FAILURE in the loops above, which lets the next
        // rows run.
        FAIL() << "accepted a consignee without a country";
    } catch (const PartyFieldError& e) {
        EXPECT_STREQ(e.what(), "Choose a country for the consignee.");
        EXPECT_EQ(e.field, "country");
    }
    // The party check's own sentences come first.
    try {
        // This form breaks two rules, the empty name and the missing country; the name's sentence
        // must win.
        validated_consignee_values(fields({{"name", ""}}), kLocations);
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Enter a name of 1 to 120 characters.");
    }
    // The result has gone through the place lookup too: "germany" comes back as the file writes
    // it.
    EXPECT_EQ(validated_consignee_values(fields({{"name", "Hamburg Imports"}, {"country", "germany"}}), kLocations).country,
              "Germany");
}

}  // namespace
}  // namespace vl::parties
