// The Tally XML reader on files made here: encodings, references and
// declarations cut at the 1 MiB chunk boundaries, the two passes and their
// company keys, the value helpers, masters and vouchers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "exchange/tally/xml/convert.h"
#include "exchange/tally/xml/tally_xml.h"

namespace vl::exchange::tally {
namespace {

// Collects the records in the order iter_read hands them out. The opener makes a new stream at
// each call, so a second pass starts again from the first byte. A size of 0 stands for a length
// that is not known.
std::vector<ImportRecord> read_all(const std::string& bytes, uint64_t size = 0, const Progress& progress = {},
                                   const IsCancelled& cancelled = {}) {
    std::vector<ImportRecord> out;
    Opener opener = [&bytes]() -> std::unique_ptr<std::istream> { return std::make_unique<std::istringstream>(bytes); };
    iter_read(opener, size, progress, cancelled, [&](ImportRecord&& r) { out.push_back(std::move(r)); });
    return out;
}

// Returns the error's sentence, or "(read)" when the file was accepted, so a wrongly accepted file
// shows up as a plain mismatch. Exceptions of other types pass through.
std::string error_of(const std::string& bytes) {
    try {
        read_all(bytes);
    } catch (const TallyError& e) {
        return e.what();
    }
    return "(read)";
}

template <class T>
std::vector<T> of_kind(const std::vector<ImportRecord>& recs, std::string_view kind) {
    // The type asked for must be the one that this kind carries, because std::get throws on any
    // other.
    std::vector<T> out;
    for (const auto& r : recs)
        if (r.kind == kind) out.push_back(std::get<T>(r.record));
    return out;
}

// The declaration ends with a line break, so the body stands on the second line. That matters
// where a test looks at the line number in an error.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST></HEADER><BODY>"
           "<IMPORTDATA><REQUESTDATA>" +
           body + "</REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>\n";
}

std::string msg(const std::string& inner) { return "<TALLYMESSAGE>" + inner + "</TALLYMESSAGE>"; }

// Name, parent and extra go in as they are, so a caller has to escape them: an ampersand is passed
// as "&amp;".
std::string ledger(const std::string& name, const std::string& parent, const std::string& extra = {}) {
    return msg("<LEDGER NAME=\"" + name + "\"><PARENT>" + parent + "</PARENT>" + extra + "</LEDGER>");
}

// `before` padded with blanks so that `cut` starts `offset` bytes before the
// first chunk boundary, then `cut` and `after`.
std::string across_boundary(const std::string& before, const std::string& cut, size_t offset, const std::string& after) {
    std::string s = before;
    // The length is unsigned, so `before` must be no longer than CHUNK - offset. With "&#4;" and
    // an offset of 2, "&#" fills the last two bytes of the first chunk and "4;" opens the second.
    s.append(CHUNK - offset - s.size(), ' ');
    return s + cut + after;
}

// Any byte from 0x80 up is taken as the start of a four-byte sequence, so characters of two or
// three bytes must not be passed in.
std::string utf16(const std::string& ascii_or_utf8, bool little) {
    // Only what these tests need: ASCII and one character beyond the BMP.
    std::string out;
    auto unit = [&](uint16_t u) {
        if (little) {
            out += char(u & 0xFF);
            out += char(u >> 8);
        } else {
            out += char(u >> 8);
            out += char(u & 0xFF);
        }
    };
    for (size_t i = 0; i < ascii_or_utf8.size();) {
        unsigned char c = ascii_or_utf8[i];
        if (c < 0x80) {
            unit(c);
            ++i;
        } else {  // a four-byte sequence
            uint32_t cp = ((c & 0x07) << 18) | ((ascii_or_utf8[i + 1] & 0x3F) << 12) |
                          ((ascii_or_utf8[i + 2] & 0x3F) << 6) | (ascii_or_utf8[i + 3] & 0x3F);
            // For the clef, U+1D11E less 0x10000 is 0xD11E. Its upper bits give the high half D834
            // and its lower ten bits the low half DD1E.
            cp -= 0x10000;
            unit(uint16_t(0xD800 + (cp >> 10)));
            unit(uint16_t(0xDC00 + (cp & 0x3FF)));
            i += 4;
        }
    }
    return out;
}

// ---------------------------------------------------------------- values

TEST(TallyValues, NumbersUnitsDatesAndRates) {
    // Commas go wherever they stand, so Indian grouping reads like any other, and whatever follows
    // the number is ignored. Text without a number gives 0 rather than an error.
    const std::pair<const char*, double> numbers[] = {
        {"-1,234.50", -1234.5}, {"250.00/Kg", 250}, {" 10 Kg", 10}, {"\xE2\x82\xB9 1,000", 1000},
        {"1,00,000.00", 100000}, {"", 0.0},       {"-.5", -0.5},  {"abc", 0.0}};
    for (const auto& [text, want] : numbers) EXPECT_DOUBLE_EQ(number(text), want) << text;

    // A unit is found after a number only: "Kg" alone gives none.
    const std::pair<const char*, const char*> units[] = {{"250.00/Kg", "Kg"}, {"10 Kg", "Kg"}, {"Kg", ""}, {"5", ""}};
    for (const auto& [text, want] : units) EXPECT_EQ(unit_of(text), want) << text;

    const std::pair<const char*, const char*> dates[] = {
        {"20240401", "2024-04-01"}, {"2024-04-01", "2024-04-01"}, {"01-04-2024", "2024-04-01"},
        {"1-Apr-2024", "2024-04-01"}, {" 20240229 ", "2024-02-29"}};
    for (const auto& [text, want] : dates) EXPECT_EQ(tally_date(text), want) << text;
    // A date that cannot be read throws, with the text quoted in the message; a blank one has a
    // message of its own. A day that its month does not have, such as 31 February, counts as wrong
    // and is not carried over into March.
    const std::pair<const char*, const char*> bad_dates[] = {
        {"31-02-2024", "wrong date \"31-02-2024\""}, {"20240231", "wrong date \"20240231\""}, {"  ", "no date"}};
    for (const auto& [text, want] : bad_dates) {
        try {
            tally_date(text);
            // Reached only when no exception came, which is itself the failure.
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), want);
        }
    }

    // A rate close to one of the usual ones moves to it, others stay as they are. In binary 5 -
    // 4.7 and 6.3 - 6 come out just under 0.3 but 18 - 17.7 just over it, so these cases react to
    // a change in how the distance is worked out or compared.
    const std::pair<double, double> rates[] = {{4.7, 5},  {17.7, 17.7}, {39.8, 40}, {33, 33},
                                               {0.05, 0}, {0.2, 0.25},  {2, 2},     {6.3, 6}};
    for (const auto& [rate, want] : rates) EXPECT_DOUBLE_EQ(snap_rate(rate), want) << rate;
}

// ---------------------------------------------------------------- decoding

TEST(TallyStream, EveryEncodingIsReadAndCutCharactersSurviveTheChunkBoundary) {
    const std::string body = envelope(ledger("Kumar Textiles", "Sundry Debtors"));
    const std::string clef = "\xF0\x9D\x84\x9E";  // beyond the BMP: a surrogate pair in UTF-16
    // A UTF-16 file without a mark whose surrogate pair is cut by the first boundary.
    const std::string prefix = "<ENVELOPE><BODY><TALLYMESSAGE><LEDGER><PARENT>Sundry Debtors</PARENT><NAME>A";
    // Each of these characters takes two bytes in UTF-16. The prefix and blanks fill all but one
    // unit of the first chunk, so the clef's high half is its last two bytes and the low half
    // opens the next chunk.
    const std::string padded = prefix + std::string(CHUNK / 2 - prefix.size() - 1, ' ');
    const std::string pair_file = utf16(padded + clef + "B</NAME></LEDGER></TALLYMESSAGE></BODY></ENVELOPE>", true);
    // D834 in little-endian order is the bytes 34 D8. The check makes sure that the file really
    // has the cut this case is about.
    ASSERT_EQ(pair_file.substr(CHUNK - 2, 2), std::string("\x34\xD8", 2)) << "the high half ends the first chunk";
    // UTF-8 whose only bad byte lies beyond the first MiB.
    const std::string late_bad = across_boundary(envelope(ledger("First", "Sundry Debtors")), "", 0,
                                                 envelope(ledger("Bad\xFF Byte", "Sundry Debtors")));
    // A three-byte UTF-8 character cut by the boundary.
    const std::string cut_utf8 = across_boundary("<ENVELOPE><BODY><TALLYMESSAGE><LEDGER NAME=\"Ca", "\xE2\x82\xAC", 1,
                                                 "\"><PARENT>Sundry Debtors</PARENT></LEDGER>") +
                                 "</TALLYMESSAGE></BODY></ENVELOPE>";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
    };
    // A byte that is not UTF-8 within the first MiB makes the file Windows-1252, so 0x92 becomes a
    // curly apostrophe. The same kind of byte further on comes too late for that choice and turns
    // into the replacement character. The two padded names keep their blanks, which is why the
    // expected texts count them.
    const std::vector<Case> cases = {
        {"UTF-16 LE with mark", "\xFF\xFE" + utf16(body, true), {"Kumar Textiles"}},
        {"UTF-16 BE with mark", "\xFE\xFF" + utf16(body, false), {"Kumar Textiles"}},
        {"UTF-16 LE without mark", utf16(body, true), {"Kumar Textiles"}},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + body, {"Kumar Textiles"}},
        {"Windows-1252", envelope(ledger("Kumar\x92s Textiles", "Sundry Debtors")), {"Kumar\xE2\x80\x99s Textiles"}},
        {"UTF-16 pair across the boundary", pair_file, {"A" + std::string(padded.size() - prefix.size(), ' ') + clef + "B"}},
        {"UTF-8, a bad byte after the first MiB", late_bad, {"First", "Bad\xEF\xBF\xBD Byte"}},
        {"UTF-8 character across the boundary", cut_utf8, {"Ca" + std::string(CHUNK - 1 - cut_utf8.find("Ca") - 2, ' ') + "\xE2\x82\xAC"}},
    };
    for (const auto& c : cases) {
        // All these ledgers stand under Sundry Debtors, so the customers in file order are the
        // full list of names.
        auto parties = of_kind<PartyRecord>(read_all(c.bytes), kCustomers);
        std::vector<std::string> names;
        for (const auto& p : parties) names.push_back(p.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(TallyStream, ForbiddenReferencesAndControlsGoAlsoWhenCutByTheBoundary) {
    // "&#4;" cut after "&#": the first chunk ends in the middle of the reference.
    const std::string head =
        "<ENVELOPE><BODY><TALLYMESSAGE><LEDGER NAME=\"Cut\"><PARENT>Sundry Debtors</PARENT><LEDSTATENAME>";
    const std::string file =
        across_boundary(head, "&#4; Not Applicable", 2, "</LEDSTATENAME></LEDGER>") + "</TALLYMESSAGE>" +
        ledger("Kept", "Sundry Debtors",
               "<LEDSTATENAME>Tamil&#x1F;&#x20AC;Nadu&#13;\x04</LEDSTATENAME><EMAIL>a&#4;@b.in</EMAIL>") +
        "</BODY></ENVELOPE>";
    // Confirms that the reference is cut where the test needs it, so a change of chunk size or
    // padding shows here and not as a test that passes for nothing.
    ASSERT_EQ(file.substr(CHUNK - 2, 2), "&#");
    auto parties = of_kind<PartyRecord>(read_all(file), kCustomers);
    ASSERT_EQ(parties.size(), 2u);
    EXPECT_EQ(parties[0].state, "") << "&#4; Not Applicable is an empty state";
    // XML 1.0 does not allow such characters even as references, so they have to go before the
    // parser sees them. The &#13; at the end is permitted but leaves no trace in the state either.
    EXPECT_EQ(parties[1].state, "Tamil\xE2\x82\xAC" "Nadu") << "&#x1F; and the literal control removed, &#x20AC; kept";
    EXPECT_EQ(parties[1].email, "a@b.in");
}

TEST(TallyStream, FilesThatAreNoTallyExportAreRefusedInOneSentence) {
    const std::string declaration_cut =
        across_boundary("<ENVELOPE><BODY>" + ledger("A", "Sundry Debtors"), "<!DOC", 5, "TYPE ENVELOPE></BODY></ENVELOPE>");
    ASSERT_EQ(declaration_cut.substr(CHUNK - 5, 5), "<!DOC");
    // In the fourth case characters that are to be removed stand inside the keywords, so the
    // search for declarations must look at the text after their removal. The last three separate
    // XML with another root element from input without any element at all.
    const std::pair<std::string, std::string> cases[] = {
        {"", "The file is empty."},
        {declaration_cut, "This file has DOCTYPE/ENTITY declarations. Tally exports never do, so it is not imported."},
        {"<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]><ENVELOPE>&a;</ENVELOPE>",
         "This file has DOCTYPE/ENTITY declarations. Tally exports never do, so it is not imported."},
        {"<ENVELOPE><!\x04" "DOCTYPE x [<!&#4;ENTITY a \"aaaa\">]></ENVELOPE>",
         "This file has DOCTYPE/ENTITY declarations. Tally exports never do, so it is not imported."},
        {"<?xml version=\"1.0\"?><REPORT><LEDGER NAME=\"A\"/></REPORT>",
         "This XML file is not a Tally export (it has no ENVELOPE)."},
        {"just some text", "This is not a readable Tally XML file (no Tally data found in it)."},
        {"<?xml version=\"1.0\"?>", "This is not a readable Tally XML file (no Tally data found in it)."},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(error_of(bytes), want) << bytes.substr(0, 60);
    // An end tag that does not match and an entity that is not defined. The parser's own wording
    // is left open: the start of the sentence and the line number are what is checked.
    for (const std::string bad : {"<ENVELOPE><BODY></HEADER></ENVELOPE>", "<ENVELOPE>&nbsp;</ENVELOPE>"}) {
        const std::string said = error_of(bad);
        EXPECT_EQ(said.rfind("This is not a readable Tally XML file (", 0), 0u) << said;
        EXPECT_NE(said.find("line 1"), std::string::npos) << said;
    }
}

TEST(TallyStream, TwoExportsJoinedAreOneFileAndCompaniesSwitchWhereTheFileSays) {
    auto company_msg = [](const std::string& name) {
        return "<HEADER><SVCURRENTCOMPANY>" + name + "</SVCURRENTCOMPANY></HEADER>";
    };
    // The first ledger comes before any company is named. The company's name has three blanks,
    // which are reduced to one, and the later blank name must leave the current company in force.
    const std::string first = "<?xml version=\"1.0\"?><ENVELOPE>" + ledger("Early Ledger", "Sundry Debtors") +
                              company_msg("Meena   Exports") + "<BODY>" + ledger("Kumar", "Sundry Debtors") +
                              company_msg("  ") + ledger("Still Meena", "Sundry Debtors") + "</BODY></ENVELOPE>";
    // The second export's declaration is cut by the boundary.
    const std::string file =
        across_boundary(first, "<?x", 3, "ml version=\"1.0\"?>\n<ENVELOPE>" + company_msg("Ravi Traders") + "<BODY>" +
                                             ledger("Anand", "Sundry Creditors") + "</BODY></ENVELOPE>");
    auto recs = read_all(file);
    ASSERT_GE(recs.size(), 2u);
    // Both companies come out ahead of the parties, even though the second is named near the end
    // of the file. The key is the name in lower case.
    EXPECT_EQ(recs[0].kind, kCompany);
    EXPECT_EQ(std::get<CompanyRecord>(recs[0].record).name, "Meena Exports");
    EXPECT_EQ(std::get<CompanyRecord>(recs[0].record).key, "meena exports");
    EXPECT_EQ(recs[1].kind, kCompany);
    EXPECT_EQ(std::get<CompanyRecord>(recs[1].record).key, "ravi traders");
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& r : recs)
        if (auto* p = std::get_if<PartyRecord>(&r.record)) seen.emplace_back(p->name, p->company);
    // Each party carries the company in force where its ledger stood, and an empty key where none
    // had been named yet.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Early Ledger", ""}, {"Kumar", "meena exports"}, {"Still Meena", "meena exports"}, {"Anand", "ravi traders"}};
    EXPECT_EQ(seen, want);
}

TEST(TallyStream, ProgressCountsBothPassesAndCancelStopsAtTheNextChunk) {
    const std::string file = envelope(ledger("A", "Sundry Debtors"));
    std::vector<std::pair<double, std::string>> told;
    read_all(file, 0, [&](double f, const std::string& phase) { told.emplace_back(f, phase); });
    // No size is given here, so what is checked is the start, the change to the vouchers at one
    // half, and the end.
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told.front(), std::make_pair(0.0, std::string("Reading companies, customers, suppliers and items")));
    EXPECT_NE(std::find(told.begin(), told.end(), std::make_pair(0.5, std::string("Reading vouchers"))), told.end());
    EXPECT_EQ(told.back(), std::make_pair(1.0, std::string("Done")));

    // Emptied so that the reports of the first reading cannot satisfy the check on the second.
    told.clear();
    read_all(file, file.size(), [&](double f, const std::string& phase) { told.emplace_back(f, phase); });
    // With the size known, the voucher pass can report its own way up to 1.0 before "Done" is
    // told.
    EXPECT_NE(std::find(told.begin(), told.end(), std::make_pair(1.0, std::string("Reading vouchers"))), told.end());

    // The padding alone is exactly one chunk, so the file runs into a second chunk and cancelling
    // is asked about more than once in a pass.
    const std::string big = across_boundary("<ENVELOPE><BODY>", "", 0, "") + ledger("A", "Sundry Debtors") +
                            "</BODY></ENVELOPE>";
    for (int stop_at : {1, 3}) {  // in the first pass and in the second
        int asked = 0;
        EXPECT_THROW(read_all(big, big.size(), {}, [&] { return ++asked >= stop_at; }), Cancelled) << stop_at;
    }
}

// ---------------------------------------------------------------- masters

TEST(TallyMasters, LedgersBecomeCustomersSuppliersOrLedgersByTheirGroupChain) {
    // Export Debtors and Job Workers reach a known group one step up. A and B name each other as
    // parent, so the walk up the chain has to stop by itself, and Own Primary ends at the top
    // without meeting a known group.
    const std::string body =
        msg("<GROUP NAME=\"Export Debtors\"><PARENT>Sundry Debtors</PARENT></GROUP>") +
        msg("<GROUP NAME=\"Job Workers\"><PARENT>Sundry Creditors</PARENT></GROUP>") +
        msg("<GROUP NAME=\"A\"><PARENT>B</PARENT></GROUP><GROUP NAME=\"B\"><PARENT>A</PARENT></GROUP>") +
        msg("<GROUP NAME=\"Own Primary\"><PARENT>&#4; Primary</PARENT></GROUP>") +
        ledger("Global Buyer", "Export Debtors",
               "<OPENINGBALANCE>-2500.00</OPENINGBALANCE><ADDRESS.LIST><ADDRESS>12 Main Road</ADDRESS>"
               "<ADDRESS>Tiruppur 641601</ADDRESS></ADDRESS.LIST><PINCODE>641601</PINCODE>"
               "<PARTYGSTIN>33abcde1234f1z5 </PARTYGSTIN><LEDSTATENAME>Tamil Nadu</LEDSTATENAME>"
               "<INCOMETAXNUMBER>ABCDE1234F</INCOMETAXNUMBER><GSTREGISTRATIONTYPE>Regular</GSTREGISTRATIONTYPE>"
               "<BANKNAME>State Bank</BANKNAME><IFSCODE>SBIN0001</IFSCODE>") +
        ledger("Weaver", "Job Workers", "<OPENINGBALANCE>1200.00</OPENINGBALANCE><PINCODE>600001</PINCODE>") +
        ledger("Loop Ledger", "A") + ledger("No Parent", "") + ledger("Own", "Own Primary") +
        ledger("Freight", "Indirect Expenses") + ledger("Zero", "Sundry Debtors", "<OPENINGBALANCE>-0.001</OPENINGBALANCE>");
    auto recs = read_all(envelope(body));
    auto customers = of_kind<PartyRecord>(recs, kCustomers);
    auto suppliers = of_kind<PartyRecord>(recs, kSuppliers);
    auto ledgers = of_kind<LedgerRecord>(recs, kLedgers);
    ASSERT_EQ(customers.size(), 2u);
    ASSERT_EQ(suppliers.size(), 1u);
    const PartyRecord& g = customers[0];
    EXPECT_EQ(g.opening, 2500.0) << "Tally's debit is negative; here debit is positive";
    EXPECT_EQ(g.address, "12 Main Road, Tiruppur 641601") << "the PIN is not added twice";
    // The file has the number in small letters with a blank after it; both are put right.
    EXPECT_EQ(g.gstin, "33ABCDE1234F1Z5");
    EXPECT_EQ(g.state, "Tamil Nadu");
    EXPECT_EQ(g.notes,
              "Address: 12 Main Road, Tiruppur 641601; PAN: ABCDE1234F; GST type: Regular; Bank details: Bank State "
              "Bank, IFSC SBIN0001");
    // An equality check cannot tell -0.0 from 0.0, so the sign bit itself is read.
    EXPECT_FALSE(std::signbit(customers[1].opening)) << "never a negative zero";
    EXPECT_EQ(suppliers[0].name, "Weaver");
    EXPECT_EQ(suppliers[0].opening, -1200.0);
    // Without address lines the PIN code alone becomes the address, while above it was left out
    // because the last line already held it.
    EXPECT_EQ(suppliers[0].address, "600001");
    struct Want {
        const char* name;
        const char* code;
        const char* own;
    };
    // A ledger whose chain leads to no known group goes to suspense and keeps its own group's name
    // as the subgroup. One directly under a known group, such as Freight, gets that group's code
    // and an empty subgroup.
    const Want want[] = {{"Loop Ledger", "suspense", "A"},
                         {"No Parent", "suspense", ""},
                         {"Own", "suspense", "Own Primary"},
                         {"Freight", "indirect_exp", ""}};
    ASSERT_EQ(ledgers.size(), std::size(want));
    for (size_t i = 0; i < ledgers.size(); ++i) {
        EXPECT_EQ(ledgers[i].name, want[i].name);
        EXPECT_EQ(ledgers[i].label, want[i].name);
        EXPECT_EQ(ledgers[i].group_code, want[i].code) << want[i].name;
        EXPECT_EQ(ledgers[i].subgroup, want[i].own) << want[i].name;
    }
    // This kind carries a bare count, not a record: the four ledgers that are neither customers
    // nor suppliers.
    auto counts = of_kind<int64_t>(recs, kOtherLedgers);
    EXPECT_EQ(counts, std::vector<int64_t>{4});
}

// One dated block with the three tax heads. The rates are written with six decimals, such as
// 2.500000, and have to be read back as plain numbers.
std::string gst_block(const std::string& from, double cgst, double sgst, double igst) {
    auto head = [](const char* name, double r) {
        return "<RATEDETAILS.LIST><GSTRATEDUTYHEAD>" + std::string(name) + "</GSTRATEDUTYHEAD><GSTRATE>" +
               std::to_string(r) + "</GSTRATE></RATEDETAILS.LIST>";
    };
    return "<GSTDETAILS.LIST><APPLICABLEFROM>" + from + "</APPLICABLEFROM><STATEWISEDETAILS.LIST>" +
           head("CGST", cgst) + head("SGST/UTGST", sgst) + head("IGST", igst) +
           "</STATEWISEDETAILS.LIST></GSTDETAILS.LIST>";
}

TEST(TallyMasters, StockItemsTakeTheirRateFromDatedBlocksThenTheirGroupThenTheCompany) {
    // The unreadable BOOKSFROM must leave that date empty without spoiling the company. Its 5%
    // block is the last resort for items whose groups have no rate.
    const std::string company =
        "<COMPANY NAME=\"Meena Exports\"><BASICCOMPANYFORMALNAME>Meena Exports Pvt Ltd</BASICCOMPANYFORMALNAME>"
        "<ADDRESS.LIST><ADDRESS>1 Mill Road</ADDRESS><ADDRESS>Karur</ADDRESS></ADDRESS.LIST>"
        "<STATENAME>Tamil Nadu</STATENAME><STARTINGFROM>20240401</STARTINGFROM><BOOKSFROM>bad</BOOKSFROM>"
        "<GSTREGISTRATIONNUMBER>33aaaaa0000a1z5</GSTREGISTRATIONNUMBER>" +
        gst_block("20170701", 2.5, 2.5, 5) + "</COMPANY>";
    // Yarn stands before its parent Textiles, so a parent cannot be looked up at the moment the
    // child is read. The unit without a name is expected to give no master.
    const std::string body =
        msg(company) +
        msg("<STOCKGROUP NAME=\"Yarn\"><PARENT>Textiles</PARENT><HSNCODE>5205</HSNCODE></STOCKGROUP>"
            "<STOCKGROUP NAME=\"Textiles\"><PARENT>&#4; Primary</PARENT>" + gst_block("20170701", 9, 9, 18) +
            "</STOCKGROUP><STOCKGROUP NAME=\"Loose\"/>") +
        msg("<UNIT NAME=\"Kg\"><ADDITIONALUNITS>g</ADDITIONALUNITS></UNIT><GODOWN NAME=\"Main\"/>"
            "<COSTCENTRE NAME=\"Export\"><CATEGORY>Primary Cost Category</CATEGORY></COSTCENTRE><UNIT/>") +
        msg("<STOCKITEM NAME=\"Cotton Yarn\"><PARENT>Yarn</PARENT><BASEUNITS>Kg</BASEUNITS>"
            "<OPENINGBALANCE> 10 Kg</OPENINGBALANCE><OPENINGVALUE>-2500</OPENINGVALUE>"
            "<BATCHALLOCATIONS.LIST><GODOWNNAME>Main</GODOWNNAME><OPENINGBALANCE>10 Kg</OPENINGBALANCE>"
            "<OPENINGVALUE>-2500</OPENINGVALUE></BATCHALLOCATIONS.LIST></STOCKITEM>") +
        msg("<STOCKITEM NAME=\"Dye\"><PARENT>Loose</PARENT><NAME.LIST><NAME>Dye</NAME><NAME>Colour</NAME></NAME.LIST>"
            "</STOCKITEM>") +
        msg("<STOCKITEM NAME=\"Old Rate\"><HSNCODE>HSN 6109.10</HSNCODE>" + gst_block("20191001", 2.5, 2.5, 5) +
            gst_block("20170701", 6, 6, 12) + "<OPENINGBALANCE>4 Nos</OPENINGBALANCE><OPENINGRATE>100/Nos</OPENINGRATE>"
            "</STOCKITEM>");
    auto recs = read_all(envelope(body));
    auto companies = of_kind<CompanyRecord>(recs, kCompany);
    ASSERT_EQ(companies.size(), 1u);
    EXPECT_EQ(companies[0].name, "Meena Exports");
    EXPECT_EQ(companies[0].formal_name, "Meena Exports Pvt Ltd");
    EXPECT_EQ(companies[0].address, "1 Mill Road, Karur");
    EXPECT_EQ(companies[0].fy_start, "2024-04-01");
    EXPECT_EQ(companies[0].books_from, "");
    EXPECT_EQ(companies[0].gstin, "33AAAAA0000A1Z5");
    // The file names no country, so this is the reader's default.
    EXPECT_EQ(companies[0].country, "India");

    auto items = of_kind<ItemRecord>(recs, kItems);
    ASSERT_EQ(items.size(), 3u);
    // Yarn has the HSN code but no rate, so the two details come from different steps of the
    // chain: the HSN from Yarn, the 18% from Textiles.
    EXPECT_EQ(items[0].gst_rate, 18.0) << "from the group's group";
    EXPECT_EQ(items[0].hsn, "5205");
    EXPECT_EQ(items[0].unit, "Kg");
    EXPECT_EQ(items[0].opening_stock, 10.0);
    EXPECT_EQ(items[0].opening_value, 2500.0);
    // 2500 over 10 Kg is 250 each. The value's minus sign in the file is gone in the record.
    EXPECT_EQ(items[0].purchase_price, 250.0) << "value over quantity without an opening rate";
    ASSERT_EQ(items[0].godowns.size(), 1u);
    EXPECT_EQ(items[0].godown, "Main");
    EXPECT_EQ(items[0].company, "meena exports");
    EXPECT_EQ(items[1].gst_rate, 5.0) << "the company's rate when no group has one";
    EXPECT_EQ(items[1].alias, "Colour");
    EXPECT_EQ(items[1].label, "Dye (Colour)");
    // The block of October 2019 comes first in the file and the one of July 2017 after it; going
    // by position would give 12.
    EXPECT_EQ(items[2].gst_rate, 5.0) << "the latest dated block, wherever it stands";
    EXPECT_EQ(items[2].hsn, "610910");
    // No opening value is given, so it is worked out the other way round: 4 Nos at 100 makes 400.
    EXPECT_EQ(items[2].opening_value, 400.0);
    EXPECT_EQ(items[2].purchase_price, 100.0);
    // The item has no base unit, so the unit is taken from its opening balance of "4 Nos".
    EXPECT_EQ(items[2].unit, "Nos");

    std::vector<std::string> masters;
    // The last part is the unit's additional unit or the cost centre's category. A parent of "&#4;
    // Primary" is the top level and reads as no parent.
    for (const auto& m : of_kind<MasterRecord>(recs, kMasters))
        masters.push_back(m.label + "|" + m.parent + "|" + m.extra);
    const std::vector<std::string> want = {"stockgroup Yarn|Textiles|", "stockgroup Textiles||", "stockgroup Loose||",
                                           "unit Kg||g", "godown Main||", "costcentre Export||Primary Cost Category"};
    EXPECT_EQ(masters, want);

    // Without a company rate and without a group rate the rate stays unknown.
    auto bare = of_kind<ItemRecord>(read_all(envelope(msg("<STOCKITEM NAME=\"Plain\"/>"))), kItems);
    ASSERT_EQ(bare.size(), 1u);
    // An unknown rate is kept apart from a rate of zero, which is why the field is optional.
    EXPECT_FALSE(bare[0].gst_rate.has_value());
}

// One line per record: its kind, then what the engine keys it by.
std::vector<std::string> summary(const std::vector<ImportRecord>& recs) {
    std::vector<std::string> out;
    for (const auto& r : recs)
        out.push_back(r.kind + ": " + std::visit([](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The branches are chosen at compile time, so the last one may use label and company
            // although the text and count records have no such members.
            if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, CompanyRecord>)
                return v.key;
            else if constexpr (std::is_same_v<T, BillRecord>)
                return v.label + " @" + v.company + " " + v.party + " " + std::to_string(v.total);
            else if constexpr (std::is_same_v<T, PartyRecord>)
                return v.name + " @" + v.company;
            else if constexpr (std::is_same_v<T, VoucherRecord>)
                return v.label + " @" + v.company + " " + std::to_string(v.entries.size());
            else
                return v.label + " @" + v.company;
        }, r.record));
    return out;
}

TEST(TallyStream, AnExportWithItsMastersFirstIsReadInOnePassIntoTheRecordsOfTwo) {
    // The party's line is a debit of 100.00, negative in the file, and the bill's total comes out
    // as a positive 100.
    const std::string sale =
        msg("<VOUCHER VCHTYPE=\"Sales\"><DATE>20240501</DATE><VOUCHERNUMBER>S-1</VOUCHERNUMBER>"
            "<PARTYLEDGERNAME>Kumar</PARTYLEDGERNAME><LEDGERENTRIES.LIST><LEDGERNAME>Kumar</LEDGERNAME>"
            "<ISPARTYLEDGER>Yes</ISPARTYLEDGER><AMOUNT>-100.00</AMOUNT></LEDGERENTRIES.LIST><LEDGERENTRIES.LIST>"
            "<LEDGERNAME>Sales</LEDGERNAME><AMOUNT>100.00</AMOUNT></LEDGERENTRIES.LIST></VOUCHER>");
    // A company switch and a voucher inside a ledger are the masters'
    // business only: the vouchers stay with the company named outside.
    const std::string masters =
        "<HEADER><SVCURRENTCOMPANY>Meena Exports</SVCURRENTCOMPANY></HEADER>" + ledger("Kumar", "Sundry Debtors") +
        ledger("Sales", "Sales Accounts") +
        ledger("Anand", "Sundry Creditors",
               "<SVCURRENTCOMPANY>Ravi Traders</SVCURRENTCOMPANY><VOUCHER VCHTYPE=\"Sales\"/>");
    const std::string file = envelope(masters + sale + sale);
    // Spread over the chunk boundary too.
    const std::string long_file = across_boundary(envelope(masters), "", 0, envelope(sale + sale));
    for (const std::string* f : {&file, &long_file}) {
        // A start tag in a comment after the vouchers: the quick look cannot
        // tell it from a master, so that file is read in two passes.
        const std::string two = *f + "<!-- <LEDGER> -->";
        // The reading in one pass is compared with the reading of the same content in two, so any
        // difference between the two ways shows up record by record.
        const auto one_pass = summary(read_all(*f));
        EXPECT_EQ(one_pass, summary(read_all(two)));
        ASSERT_EQ(one_pass.size(), 10u);
        // The sale stays with Meena Exports although Anand's ledger before it names another
        // company. That name applies to Anand itself, as the next check shows.
        EXPECT_EQ(one_pass[6], "sales: Sales S-1 @meena exports Kumar 100.000000");
        EXPECT_EQ(one_pass[4], "suppliers: Anand @ravi traders");
    }

    std::istringstream masters_first(file), masters_after(envelope(sale + ledger("Late", "Sundry Debtors")));
    // One stream begins with its masters and gets a value; the other has a ledger after a voucher
    // and gets none, which means two passes.
    EXPECT_TRUE(masters_lead(masters_first, {}).has_value());
    EXPECT_FALSE(masters_lead(masters_after, {}).has_value());
}


// ---------------------------------------------------------------- messages read side by side

// Every record in full enough to tell two readings apart: its kind, keys, texts and amounts.
std::vector<std::string> described(const std::vector<ImportRecord>& recs) {
    // A missing amount becomes "-", so that it cannot be taken for a zero when two readings are
    // compared.
    auto amount = [](std::optional<double> v) { return v ? std::to_string(*v) : std::string("-"); };
    std::vector<std::string> out;
    for (const auto& r : recs)
        out.push_back(r.kind + ": " + std::visit([&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, CompanyRecord>) {
                return v.key + "|" + v.name;
            } else if constexpr (std::is_same_v<T, BillRecord>) {
                std::string s = v.label + "@" + v.company + "|" + v.number + "|" + v.date + "|" + v.party + "|" +
                                v.party_state + "|" + v.notes + "|" + std::to_string(v.total);
                for (const auto& l : v.items)
                    s += "|" + l.name + " " + amount(l.quantity) + l.unit + " " + amount(l.rate) + " " +
                         amount(l.taxable) + " " + amount(l.cgst) + " " + amount(l.sgst) + " " + amount(l.igst);
                return s;
            } else if constexpr (std::is_same_v<T, VoucherRecord>) {
                std::string s = v.label + "@" + v.company + "|" + v.vtype + "|" + v.number + "|" + v.date + "|" +
                                v.narration;
                for (const auto& e : v.entries) s += "|" + e.ledger + " " + std::to_string(e.amount) + " " + e.bill_ref;
                return s;
            } else if constexpr (std::is_same_v<T, PartyRecord>) {
                return v.name + "@" + v.company + "|" + v.state;
            } else if constexpr (std::is_same_v<T, ItemRecord>) {
                return v.name + "@" + v.company + "|" + v.unit + "|" + amount(v.gst_rate);
            } else {
                return v.label + "@" + v.company;
            }
        }, r.record));
    return out;
}

// What one reading gave: the records handed out and, if it broke off, the sentence of its error.
// Comparing both shows whether readings stop at the same record with the same words.
struct Reading {
    std::vector<std::string> records;  // those handed out, up to a fault
    std::string fault;
};

// With 0 workers a single parser reads the file, which is the measure for the readings with 1 and
// 3.
Reading read_with(const std::string& bytes, int workers) {
    Reading out;
    std::vector<ImportRecord> recs;
    Opener opener = [&bytes]() -> std::unique_ptr<std::istream> { return std::make_unique<std::istringstream>(bytes); };
    try {
        iter_read(opener, bytes.size(), {}, {}, [&](ImportRecord&& r) { recs.push_back(std::move(r)); }, workers);
    } catch (const TallyError& e) {
        out.fault = e.what();
    }
    // Done after the try block, so the records handed out before an error are kept as well.
    out.records = described(recs);
    return out;
}

// Some megabytes of vouchers written every way a batch boundary could be
// misjudged: comments and CDATA holding the end tag, attribute values with '>',
// multi-byte characters, CR, LF and CR LF line ends, removed references,
// vouchers without a number, a company switch between messages.
std::string day_book(int vouchers) {
    // The masters come first, so the file can be read in one pass. Export Sales is a voucher type
    // under Sales, so some vouchers have to be traced to their kind through that parent.
    std::string body = ledger("Kumar &amp; Sons", "Sundry Debtors", "<LEDSTATENAME>Tamil Nadu</LEDSTATENAME>") +
                       ledger("Anand", "Sundry Creditors") + ledger("Sales", "Sales Accounts") +
                       ledger("Purchase", "Purchase Accounts") + ledger("Bank", "Bank Accounts") +
                       msg("<VOUCHERTYPE NAME=\"Export Sales\"><PARENT>Sales</PARENT></VOUCHERTYPE>") +
                       msg("<STOCKITEM NAME=\"Yarn\"><BASEUNITS>Kg</BASEUNITS></STOCKITEM>");
    const char* ends[] = {"\r\n", "\n", "\r"};
    for (int i = 1; i <= vouchers; ++i) {
        // The line ending changes from voucher to voucher, so line counting is tested on all three
        // forms within one file.
        const std::string n = std::to_string(i), nl = ends[i % 3];
        const char* types[] = {"Receipt", "Export Sales", "Purchase", "Sales"};
        const std::string type = types[i % 4];
        // Remainder 2 is the Purchase type, and that one goes to the supplier.
        const std::string party = i % 4 == 2 ? "Anand" : "Kumar &amp; Sons";
        const std::string number = i % 97 == 0 ? "" : "V-" + n;
        std::string narration = "Goods \xE2\x82\xB9 " + n + " d\xC3\xA9j\xC3\xA0&#4; vu";
        // Within CDATA the end tag is plain text, so a search for its letters alone would end the
        // message too early.
        if (i % 70 == 0) narration += "<![CDATA[ </TALLYMESSAGE> & ]]>";
        const std::string remark = i % 90 == 0 ? " REMARK=\"a > b /&gt; '/TALLYMESSAGE>'\"" : "";
        // The day runs from 1 to 28, with a zero put before it up to 9: voucher 36 leaves 8 and is
        // dated the 09th, voucher 37 leaves 9 and is dated the 10th.
        std::string v = " <TALLYMESSAGE xmlns:UDF=\"TallyUDF\">" + nl + "  <VOUCHER VCHTYPE=\"" + type + "\"" + remark +
                        ">" + nl + "   <DATE>202405" + (i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) +
                        "</DATE>" + nl + "   <VOUCHERNUMBER>" + number + "</VOUCHERNUMBER>" + nl +
                        "   <NARRATION>" + narration + "</NARRATION>" + nl + "   <PARTYLEDGERNAME>" + party +
                        "</PARTYLEDGERNAME>" + nl;
        const std::string amount = std::to_string(100 + i % 500) + ".00";
        // A receipt has two ledger lines that cancel out: the party positive, the bank negative.
        if (type == "Receipt") {
            v += "   <LEDGERENTRIES.LIST><LEDGERNAME>" + party + "</LEDGERNAME><AMOUNT>" + amount +
                 "</AMOUNT></LEDGERENTRIES.LIST>" + nl +
                 "   <LEDGERENTRIES.LIST><LEDGERNAME>Bank</LEDGERNAME><AMOUNT>-" + amount +
                 "</AMOUNT></LEDGERENTRIES.LIST>" + nl;
        } else {
            const std::string account = type == "Purchase" ? "Purchase" : "Sales";
            v += "   <ALLINVENTORYENTRIES.LIST><STOCKITEMNAME>Yarn</STOCKITEMNAME><RATE>25.00/Kg</RATE>"
                 "<AMOUNT>" + amount + "</AMOUNT><BILLEDQTY> 4 Kg</BILLEDQTY><ACCOUNTINGALLOCATIONS.LIST>"
                 "<LEDGERNAME>" + account + "</LEDGERNAME><AMOUNT>" + amount +
                 "</AMOUNT></ACCOUNTINGALLOCATIONS.LIST></ALLINVENTORYENTRIES.LIST>" + nl +
                 "   <LEDGERENTRIES.LIST><LEDGERNAME>" + party + "</LEDGERNAME><ISPARTYLEDGER>Yes</ISPARTYLEDGER>"
                 "<AMOUNT>-" + amount + "</AMOUNT><BILLALLOCATIONS.LIST><NAME>" + number +
                 "</NAME></BILLALLOCATIONS.LIST></LEDGERENTRIES.LIST>" + nl;
        }
        v += "  </VOUCHER>" + nl + " </TALLYMESSAGE>" + nl;
        // The comment stands between two messages and holds an end tag that closes nothing.
        if (i % 50 == 0) v += "<!-- </TALLYMESSAGE> -->";
        if (i % 211 == 0) v += "<?tally " + n + "?>";
        body += v;
    }
    return envelope(body);
}

TEST(TallyStream, MessagesReadSideBySideGiveTheRecordsOfOneParserInFileOrder) {
    const std::string file = day_book(9000);
    // Several chunks are needed for the workers to have messages to share; a short file would
    // prove little.
    ASSERT_GT(file.size(), 4 * CHUNK);
    const Reading alone = read_with(file, 0);
    EXPECT_EQ(alone.fault, "");
    ASSERT_GT(alone.records.size(), 9000u);
    // The comparison includes the order, so records finished early by one worker must still wait
    // for those that stand before them in the file.
    EXPECT_EQ(read_with(file, 1).records, alone.records);
    EXPECT_EQ(read_with(file, 3).records, alone.records);

    // A second export joined on, its company named between messages (its
    // masters after vouchers: two passes), and a message inside a message
    // (its end tag not the first one after it).
    const std::string joined =
        file + "<?xml version=\"1.0\"?>\r\n<ENVELOPE><HEADER><SVCURRENTCOMPANY>Ravi Traders</SVCURRENTCOMPANY>"
               "</HEADER>" + day_book(300).substr(std::string("<?xml version=\"1.0\"?>\n<ENVELOPE>").size());
    // The inner message's end tag comes first, so cutting at the first end tag found would split
    // the outer message in two.
    const std::string nested =
        envelope(msg(msg(ledger("Inner", "Sundry Debtors")) + ledger("Outer", "Sundry Debtors")));
    for (const std::string* f : {&joined, &nested}) {
        const Reading one = read_with(*f, 0);
        EXPECT_EQ(one.fault, "");
        EXPECT_EQ(read_with(*f, 3).records, one.records);
    }
}

TEST(TallyStream, AFaultAmongMessagesReadSideBySideIsTheOneParsersFaultAtItsLineAndColumn) {
    const std::string file = day_book(6000);
    // Faults inside a message, between messages and in a message left open,
    // all in the third megabyte, where earlier messages were read by workers.
    const size_t at = file.find("<TALLYMESSAGE", 2 * CHUNK + 12345);
    ASSERT_NE(at, std::string::npos);
    // The first narration after that message's start, so a change here falls inside the message
    // while one at `at` falls between messages.
    const size_t inside = file.find("<NARRATION>", at);
    // 11 is the length of "<NARRATION>", which each replacement writes again before its fault. The
    // last one sets a repeated attribute behind a CR LF and characters of three bytes, so line and
    // column have to be counted just as the single parser counts them.
    std::vector<std::string> faulty = {
        file.substr(0, inside) + "<NARRATION>&nbsp;" + file.substr(inside + 11),
        file.substr(0, inside) + "<NARRATION></PARTYLEDGERNAME>" + file.substr(inside + 11),
        file.substr(0, at) + "</BODY>" + file.substr(at),
        file.substr(0, at) + "<TALLYMESSAGE><VOUCHER>" + file.substr(at),
        file.substr(0, inside) + "<NARRATION>\xE2\x82\xB9\r\n\xE2\x82\xB9\xE2\x82\xB9 <b c=\"1\" c=\"2\"/>" +
            file.substr(inside + 11),
    };
    for (size_t k = 0; k < faulty.size(); ++k) {
        const Reading one = read_with(faulty[k], 0);
        ASSERT_EQ(one.fault.rfind("This is not a readable Tally XML file (", 0), 0u) << k << ": " << one.fault;
        EXPECT_EQ(one.fault.find("line 1,"), std::string::npos) << one.fault;
        for (int workers : {1, 3}) {
            const Reading many = read_with(faulty[k], workers);
            EXPECT_EQ(many.fault, one.fault) << k;
            // The records must end at the same place too: none from messages beyond the fault,
            // though a worker may have read them already, and none missing before it.
            EXPECT_EQ(many.records, one.records) << k;
        }
    }
}

}  // namespace
}  // namespace vl::exchange::tally
