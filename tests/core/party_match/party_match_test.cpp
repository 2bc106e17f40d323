// Party-name keys, the similarity of two keys, near matches and the lookups
// of one party table.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/party_match/party_match.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl::party_match {
namespace {

TEST(PartyMatch, NamesReduceToOneKey) {
    const std::pair<const char*, const char*> cases[] = {
        {"KR Fabrics", "krfabrics"},
        {"K.R. FABRICS", "krfabrics"},
        {"M/s KR Fabrics", "krfabrics"},
        {"M / S KR Fabrics", "krfabrics"},
        {"Messrs. KR Fabrics", "krfabrics"},
        {"M/s. K R  Fabrics", "krfabrics"},
        {"  m/S.KR   Fabrics ", "krfabrics"},
        {"A & B Exports", "aandbexports"},
        {"A and B Exports", "aandbexports"},
        {"Mrinal Traders", "inaltraders"},
        {"Sriram Fabrics", "ramfabrics"},
        {"Shri Ram Fabrics", "ramfabrics"},
        {"Mrs Kaur", "skaur"},
        {"Mrs. Kaur", "skaur"},
        {"Ms. Devi & Sons", "deviandsons"},
        {"M/sri Traders", "msritraders"},  // the s of M/s must end a word
        {"Unit 2, Tiruppur", "unit2tiruppur"},
        {"\xe0\xae\x95\xe0\xae\xb2\xe0\xaf\x88 \xe0\xae\x9c\xe0\xae\xb5\xe0\xaf\x81\xe0\xae\xb3\xe0\xae\xbf", ""},
        {"\xe0\xa4\xb0\xe0\xa4\xbe\xe0\xa4\xae \xe0\xa4\x9f\xe0\xa5\x8d\xe0\xa4\xb0\xe0\xa5\x87\xe0\xa4\xa1\xe0\xa4\xb0\xe0\xa5\x8d\xe0\xa4\xb8", ""},
        {"", ""},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(norm(name), key) << name;
}

// A name written in Tamil, Hindi or another script, wholly or in part, keeps
// those letters in its key: the Latin words it shares with another name do
// not make the two one party.
TEST(PartyMatch, NamesInOtherScriptsKeepTheirLettersInTheKey) {
    struct Case {
        const char *a, *b;
        bool same;
    };
    const Case cases[] = {
        {"முருகன் Traders", "லட்சுமி Traders", false},
        {"முருகன் Traders", "Traders", false},
        {"राम Traders", "श्याम Traders", false},
        {"深圳 Trading Co", "上海 Trading Co", false},
        {"Unit ௧ Traders", "Unit ௨ Traders", false},
        {"கலை ஜவுளி", "கலை", false},
        {"முருகன் துணிக்கடை", "முருகன் துணிக்கடா", false},  // one vowel sign apart
        // The normal form's other steps still hold.
        {"M/s. முருகன் Traders", "முருகன்  TRADERS", true},
        {"Shri முருகன் & Sons", "முருகன் and Sons.", true},
        {"கலை ஜவுளி", " கலை  ஜவுளி ", true},
        {"राम ट्रेडर्स", "राम-ट्रेडर्स", true},
        {"ΑΘΗΝΑ Imports", "αθηνα imports", true},
    };
    for (const auto& c : cases) {
        const std::string a = match_key(c.a), b = match_key(c.b);
        EXPECT_FALSE(a.empty()) << c.a;
        EXPECT_FALSE(b.empty()) << c.b;
        EXPECT_EQ(a == b, c.same) << c.a << " / " << c.b << ": " << a << " / " << b;
    }
    // A Latin name, accented letters and all, keys as it always has.
    for (const char* name : {"KR Fabrics", "M/s. K R  Fabrics", "Café Exports", "Naïve Traders",
                             "\xe2\x84\xaaR Fabrics", "Unit 2, Tiruppur"})
        EXPECT_EQ(match_key(name), norm(name)) << name;
    EXPECT_EQ(match_key("\xe2\x98\x85\xe2\x98\x85"), "~\xe2\x98\x85\xe2\x98\x85") << "signs only: the name itself";
    EXPECT_EQ(match_key(""), "");
}

TEST(PartyMatch, SimilarityCountsBlocksTheClassicWay) {
    struct Case {
        const char *a, *b;
        double ratio;
    };
    const Case cases[] = {
        {"krfabric", "krfabrics", 16.0 / 17},
        {"tide", "diet", 0.25},  // the order of the two texts matters
        {"diet", "tide", 0.5},
        {"abcd", "bcde", 0.75},
        {"abcdefghij", "abcdefghix", 0.9},
        {"", "", 1.0},
        {"abc", "", 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(similarity(c.a, c.b), c.ratio) << c.a << " / " << c.b;
}

TEST(PartyMatch, NearMatchesAndTheirLimits) {
    const std::vector<std::string> keys = {"krfabrics", "unit2traders", "abcdef", "abcdefghix", "krishnafabrics",
                                           "krishnafabricx"};
    EXPECT_EQ(near("krfabric", keys), "krfabrics");
    EXPECT_EQ(near("abcdefghij", keys), "abcdefghix");  // exactly 0.9 is near enough
    EXPECT_EQ(near("abcde", {"abcdef"}), std::nullopt);  // five characters: never near
    EXPECT_EQ(near("unit1traders", keys), std::nullopt);  // other digits
    EXPECT_EQ(near("krishnafabric", keys), "krishnafabricx");  // equal scores: the last one met
    EXPECT_EQ(near("xrfabrics", keys), std::nullopt);  // other first two characters
    EXPECT_EQ(near("krfabrics", {"krfabrics"}), std::nullopt);  // itself is not another key
    EXPECT_EQ(near("krfab", {"krfabrics"}), std::nullopt);
}

TEST(PartyMatch, IndexFindsByGstinThenNameThenNear) {
    Index index;
    index.add(1, "KR Fabrics", " 33abcde1234f1z5 ");
    index.add(2, "K.R. Fabrics");  // same key: the first row keeps it
    index.add(3, "Globe Imports", "29ZZZZZ9999Z1Z9");
    index.add(4, "Globe Imports Two", "29ZZZZZ9999Z1Z9");  // a later row takes the GSTIN
    index.add(5, "\xe0\xae\x95\xe0\xae\xb2\xe0\xaf\x88");
    index.add(6, "முருகன் துணிக்கடை");
    index.add(7, "முருகன் Traders", "33AABCM1234A1ZE");
    index.add(8, "Selvi Knits", "33AABCL5678B1ZP");

    struct Case {
        const char *name, *gstin;
        std::optional<int64_t> id;
        const char* how;
    };
    const Case cases[] = {
        {"Anything", "33ABCDE1234F1Z5", 1, "gstin"},
        {"Anything", "29zzzzz9999z1z9", 4, "gstin"},
        {"M/s KR Fabrics", "", 1, "name"},
        {"KR Fabric", "", 1, "near"},
        {"KR Fabric", "27AAAAA0000A1Z5", std::nullopt, ""},  // a GSTIN given: no near match
        {"KR Fabrics", "27AAAAA0000A1Z5", 1, "name"},        // but the exact name still
        // A name of Tamil letters only is found by itself, blanks and all
        // aside, and never by a near spelling.
        {"\xe0\xae\x95\xe0\xae\xb2\xe0\xaf\x88", "", 5, "name"},
        {" \xe0\xae\x95\xe0\xae\xb2\xe0\xaf\x88 ", "", 5, "name"},
        {"முருகன் துணிக்கடா", "", std::nullopt, ""},  // one vowel sign apart from 6
        // A name that shares only its Latin words is another party.
        {"லட்சுமி Traders", "", std::nullopt, ""},
        {"லட்சுமி Traders", "33AABCL5678B1ZP", 8, "gstin"},
        {"M/s முருகன் Traders", "", 7, "name"},
        // Another registration is another party, whatever its name; a GSTIN
        // with a typing mistake says nothing.
        {"Selvi Knits", "29AABCK1111C1Z9", std::nullopt, ""},
        {"Selvi Knits", "29AABCK1111C1Z8", 8, "name"},
        {"KR Fabrics", "29AABCK1111C1Z9", 1, "name"},  // row 1's own GSTIN fails its check
        {"Nobody", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        Found f = index.find(c.name, c.gstin);
        EXPECT_EQ(f.id, c.id) << c.name << " " << c.gstin;
        EXPECT_EQ(f.how, c.how) << c.name << " " << c.gstin;
    }
}

// A fresh billing.db with one company, and statements run in their own transactions.
class PartyTable : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = (tmp / "billing.db").string();
        init_db(path);
        db = Db::connect(path);
        company = add_company("Asha Textiles");
    }

    int64_t add_company(const std::string& name) {
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?, ?, ?, 'x')",
                    {name, name, name + "@example.com"});
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, ?)", {db->last_insert_id(), name});
        const int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }

    void put(const std::string& sql, const Params& params) {
        Transaction tx(*db);
        db->execute(sql, params);
        tx.commit();
    }

    test::TempDir tmp;
    std::unique_ptr<Db> db;
    int64_t company = 0;
};

TEST_F(PartyTable, FindInDbReadsOnlyTheCompanysPartyTables) {
    put("INSERT INTO customers (company_id, name, gst) VALUES (?, 'KR Fabrics', '33ABCDE1234F1Z5')", {company});
    put("INSERT INTO suppliers (company_id, name, gst) VALUES (?, 'Ravi Yarns', '')", {company});
    const int64_t other = add_company("Other Co");
    put("INSERT INTO customers (company_id, name) VALUES (?, 'Globe Imports')", {other});

    FoundRow f = find_in_db(*db, "customers", company, "K R Fabric");
    ASSERT_TRUE(f.row);
    EXPECT_EQ(f.row->s("name"), "KR Fabrics");
    EXPECT_EQ(f.how, "near");
    EXPECT_EQ(find_in_db(*db, "customers", company, "x", "33abcde1234f1z5").how, "gstin");
    EXPECT_EQ(find_in_db(*db, "suppliers", company, "Ravi  Yarns").how, "name");
    EXPECT_FALSE(find_in_db(*db, "customers", company, "Globe Imports").row);  // another company's
    EXPECT_FALSE(find_in_db(*db, "consignees", company, "KR Fabrics").row);
    for (const char* bad : {"invoices", "customers; DROP TABLE customers", "Customers", ""})
        EXPECT_THROW(find_in_db(*db, bad, company, "KR Fabrics"), std::invalid_argument) << bad;
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM customers").as_int(), 2);
}

}  // namespace
}  // namespace vl::party_match
