/*
 * Checks the clean-up of Indian state names from single strings up to stored rows. The first two
 * tests feed text straight to the lookups: spelling to official name, GSTIN prefix to state, and
 * whether a party counts as Indian. The last two commit rows to a billing.db in a temporary
 * folder, run repair() on it and read the states back. There the returned count is checked beside
 * the stored values, so it has to agree with the rows that really changed.
 */
#include "core/schema/state_fix.h"

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/india/gst_codes.h"
#include "tests/core/schema/helpers_schema.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

using namespace state_fix;

TEST(StateFix, Canonical) {
    // Input and expected name; an empty result means no state was recognised. Case, doubled spaces
    // and a final dot are forgiven, but dots inside are not: "NCT of Delhi" gives Delhi while
    // "N.C.T. of Delhi" gives nothing.
    std::pair<const char*, const char*> cases[] = {
        {"Jammu & Kashmir", "Jammu and Kashmir"}, {"J&K", "Jammu and Kashmir"},
        {"jammu and  kashmir", "Jammu and Kashmir"}, {"Orissa", "Odisha"}, {"Texas", ""},
        {"andaman and nicobar  islands.", "Andaman and Nicobar Islands"},
        {"Andaman & Nicobar Islands", "Andaman and Nicobar Islands"}, {"TAMILNADU", "Tamil Nadu"},
        {"Tamil Nadu State", "Tamil Nadu"}, {"N.C.T. of Delhi", ""}, {"NCT of Delhi", "Delhi"},
        {"Daman & Diu", "Dadra and Nagar Haveli and Daman and Diu"}, {"Pondicherry", "Puducherry"},
        {"uttaranchal", "Uttarakhand"}, {"Delhi NCR", "Delhi"}, {"kerela", "Kerala"}, {"", ""},
        {"Gujrat", "Gujarat"}, {"Telengana", "Telangana"}, {"Chattisgarh", "Chhattisgarh"},
        {"Maharastra", "Maharashtra"}, {"Karnataka State", "Karnataka"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(canonical(in), out) << in;
    // Official names must map to themselves, or a row that is already right would be rewritten.
    for (const auto& s : gst_codes::STATE_CHOICES) EXPECT_EQ(canonical(s.name), s.name);
    EXPECT_EQ(official_names().front(), "Andaman and Nicobar Islands");
    EXPECT_EQ(official_names().back(), "West Bengal");
}

TEST(StateFix, GstinAndIndia) {
    // The first two digits pick the state once the leading space is dropped: 33 is Tamil Nadu.
    // Prefixes without a state in the lookup, such as 96 and 25 below, give an empty name.
    EXPECT_EQ(from_gstin(" 33AACCM9093R1ZP"), "Tamil Nadu");
    EXPECT_EQ(from_gstin("96AAAAA0000A1Z0"), "");
    EXPECT_EQ(from_gstin("25AAAAA0000A1Z0"), "");
    EXPECT_EQ(from_gstin("7"), "");
    EXPECT_EQ(from_gstin(""), "");
    for (const char* c : {"India", " INDIA ", "in", "IND", "Bharat", "Republic of India", "republic  of india"})
        EXPECT_TRUE(is_indian_party(c)) << c;
    // A stated country outweighs the GSTIN; the number decides only when the country is blank, and
    // then its prefix must belong to a state.
    EXPECT_FALSE(is_indian_party("Canada", "27AAPFU0939F1ZV"));
    EXPECT_TRUE(is_indian_party("", "27AAPFU0939F1ZV"));
    EXPECT_FALSE(is_indian_party("", "96AAPFU0939F1ZV"));
    EXPECT_FALSE(is_indian_party(""));
}

TEST(StateFix, RepairsPartyStates) {
    test::TempDir tmp;
    auto db = Db::connect((tmp / "billing.db").string());
    test::prepare_helpers_db(*db);
    int64_t co = test::add_company(*db);
    // State and expected state are Values rather than text so that a row can also carry an unset
    // state, which must stay unset.
    struct Party {
        const char* table;
        const char* country;
        const char* gst;
        Value state;
        Value after;
    } parties[] = {
        {"customers", "India", "", "tamilnadu", "Tamil Nadu"},
        {"customers", "", "27AAPFU0939F1ZV", "Ontario", "Maharashtra"},
        {"customers", "India", "", "Ontario", ""},
        {"customers", "Canada", "", "Ontario", "Ontario"},
        {"customers", "India", "", "Tamil Nadu", "Tamil Nadu"},
        {"customers", "India", "", Value(), Value()},
        {"customers", "India", "", "  ", "  "},
        {"suppliers", "Bharat", "", "J&K", "Jammu and Kashmir"},
        {"suppliers", "india", "33AACCM9093R1ZP", "Madras State", "Tamil Nadu"},
        {"consignees", "IN", "", "Orissa", "Odisha"},
        {"consignees", "Germany", "", "Bayern", "Bayern"},
    };
    std::vector<std::pair<std::string, int64_t>> ids;
    Transaction setup(*db);
    for (const auto& p : parties) {
        db->execute(std::string("INSERT INTO ") + p.table + " (company_id, name, country, gst, state) VALUES (?, ?, ?, ?, ?)",
                    {co, "P", p.country, p.gst, p.state});
        // Kept in the order of parties, so index i below pairs each stored row with its
        // expectation.
        ids.emplace_back(p.table, db->last_insert_id());
    }
    // Committed before repair() runs, so the in_transaction() check below tells about repair's own
    // transaction and not this one.
    setup.commit();
    // Six of the eleven rows change: tamilnadu, J&K and Orissa by spelling, two through GSTIN
    // prefixes 27 and 33, and the Indian "Ontario" without a GSTIN, which is emptied. Foreign,
    // blank, unset and already correct states stay.
    EXPECT_EQ(repair(*db), 6);
    EXPECT_FALSE(db->in_transaction());  // committed
    for (size_t i = 0; i < ids.size(); ++i) {
        Value v = db->scalar("SELECT state FROM " + ids[i].first + " WHERE id = ?", {ids[i].second});
        EXPECT_EQ(v, parties[i].after) << i;
    }
    EXPECT_EQ(repair(*db), 0);  // a second run changes nothing
}

TEST(StateFix, RepairSkipsTablesWithoutTheColumns) {
    test::TempDir tmp;
    auto db = Db::connect((tmp / "billing.db").string());
    {
        Transaction tx(*db);
        db->exec_script(
            "CREATE TABLE customers (id INTEGER PRIMARY KEY, state TEXT);"                 // no country column
            "CREATE TABLE consignees (id INTEGER PRIMARY KEY, state TEXT, country TEXT);"  // no gst column
            "INSERT INTO customers (state) VALUES ('tamilnadu');"
            "INSERT INTO consignees (state, country) VALUES ('orissa', 'India');");
        tx.commit();
    }
    // Only the consignee is counted: a country is needed to repair a table, a gst column is not.
    // There is no suppliers table here either, and repair() must still finish.
    EXPECT_EQ(repair(*db), 1);
    EXPECT_EQ(db->scalar("SELECT state FROM customers").as_text(), "tamilnadu");
    EXPECT_EQ(db->scalar("SELECT state FROM consignees").as_text(), "Odisha");
}

}  // namespace
}  // namespace vl
