// Tally vouchers read through the whole reader: what each voucher type
// becomes, Tally's tax heads spread over the bill lines, the books side of
// every bill and the lines that say why a voucher was left out.
#include <gtest/gtest.h>

#include <sstream>

#include "exchange/tally/xml/convert.h"
#include "exchange/tally/xml/tally_xml.h"

namespace vl::exchange::tally {
namespace {

// Runs a whole file through iter_read and gathers what it hands over, in the order it comes. The
// tests lean on that order when they compare outcomes or look at the last record.
std::vector<ImportRecord> read_text(const std::string& bytes) {
    std::vector<ImportRecord> out;
    // Every call opens a fresh stream at the start of the text, so reading again would not depend
    // on where an earlier stream stopped. The lambda holds a reference to bytes, which is fine
    // only because the opener is used while this function is still running.
    Opener opener = [&bytes]() -> std::unique_ptr<std::istream> { return std::make_unique<std::istringstream>(bytes); };
    iter_read(opener, 0, {}, {}, [&](ImportRecord&& r) { out.push_back(std::move(r)); });
    return out;
}

// These masters tie two custom voucher types to built-in parents and give Cotton Yarn its unit,
// HSN code and 5% rate. Tests that read the unit, HSN or rate from a bill line rely on them,
// because stock() writes neither an HSN code nor a rate.
const std::string kMasters =
    "<TALLYMESSAGE><VOUCHERTYPE NAME=\"GST Sales\"><PARENT>Sales</PARENT></VOUCHERTYPE></TALLYMESSAGE>"
    "<TALLYMESSAGE><VOUCHERTYPE NAME=\"Sales Return\"><PARENT>Credit Note</PARENT></VOUCHERTYPE></TALLYMESSAGE>"
    "<TALLYMESSAGE><STOCKITEM NAME=\"Cotton Yarn\"><BASEUNITS>Kg</BASEUNITS><HSNCODE>5205</HSNCODE>"
    "<GSTDETAILS.LIST><APPLICABLEFROM>20170701</APPLICABLEFROM><RATEDETAILS.LIST><GSTRATEDUTYHEAD>IGST"
    "</GSTRATEDUTYHEAD><GSTRATE>5</GSTRATE></RATEDETAILS.LIST></GSTDETAILS.LIST></STOCKITEM></TALLYMESSAGE>";

// The masters stand ahead of the vouchers in the body. Passing false for masters leaves them out,
// to show how a voucher reads with nothing but its own text.
std::string file(const std::string& vouchers, bool masters = true) {
    return "<ENVELOPE><HEADER><SVCURRENTCOMPANY>Meena Exports</SVCURRENTCOMPANY></HEADER><BODY>" +
           (masters ? kMasters : std::string()) + vouchers + "</BODY></ENVELOPE>";
}

// The amount carries Tally's sign, where a debit is negative, so -1180 here comes out of the
// reader as +1180. The stream prints six significant digits: 1180.40 survives as 1180.4, but
// 12345.67 would be written as 12345.7. Keep amounts short, or set a precision.
std::string entry(const std::string& ledger, double amount, const std::string& extra = {}) {
    std::ostringstream s;
    s << "<LEDGERENTRIES.LIST><LEDGERNAME>" << ledger << "</LEDGERNAME>" << extra << "<AMOUNT>" << amount
      << "</AMOUNT></LEDGERENTRIES.LIST>";
    return s.str();
}

std::string stock(const std::string& item, double qty, double amount, const std::string& allocated = "Sales") {
    std::ostringstream s;
    s << "<ALLINVENTORYENTRIES.LIST><STOCKITEMNAME>" << item << "</STOCKITEMNAME><BILLEDQTY> " << qty
      << " Kg</BILLEDQTY><AMOUNT>" << amount << "</AMOUNT>";
    // An empty ledger name drops the whole allocation block, which makes a stock line booked to no
    // ledger. Otherwise the allocation repeats the line's full amount, so a voucher needs no
    // separate Sales entry to balance.
    if (!allocated.empty())
        s << "<ACCOUNTINGALLOCATIONS.LIST><LEDGERNAME>" << allocated << "</LEDGERNAME><AMOUNT>" << amount
          << "</AMOUNT></ACCOUNTINGALLOCATIONS.LIST>";
    s << "</ALLINVENTORYENTRIES.LIST>";
    return s.str();
}

// attrs is pasted straight after the closing quote of VCHTYPE, so it must begin with a space, as
// in " ACTION=\"Delete\"". The date is passed as plain text, which lets a test write an impossible
// one.
std::string voucher(const std::string& type, const std::string& number, const std::string& inner,
                    const std::string& date = "20240501", const std::string& attrs = {}) {
    return "<TALLYMESSAGE><VOUCHER VCHTYPE=\"" + type + "\"" + attrs + "><DATE>" + date + "</DATE><VOUCHERNUMBER>" +
           number + "</VOUCHERNUMBER>" + inner + "</VOUCHER></TALLYMESSAGE>";
}

// "kind: label" of every voucher outcome, in order.
std::vector<std::string> outcomes(const std::vector<ImportRecord>& recs) {
    // A record holds one alternative at a time, so at most one of the three checks adds a line for
    // it. Records of other types add nothing, which keeps anything read from the masters out of
    // the expected lists.
    std::vector<std::string> out;
    for (const auto& r : recs) {
        if (auto* b = std::get_if<BillRecord>(&r.record)) out.push_back(r.kind + ": " + b->label);
        if (auto* v = std::get_if<VoucherRecord>(&r.record)) out.push_back(r.kind + ": " + v->vtype + " " + v->label);
        if (auto* t = std::get_if<std::string>(&r.record)) out.push_back(r.kind + ": " + *t);
    }
    return out;
}

const std::string kParty = "<PARTYLEDGERNAME>Kumar Textiles</PARTYLEDGERNAME>";
// The entries cancel out: -1180 + 1000 + 90 + 90 = 0. The party entry is flagged with
// ISPARTYLEDGER, so a voucher can use this block without kParty and still have a party, as R-1
// does below.
const std::string kTaxed = entry("Kumar Textiles", -1180, "<ISPARTYLEDGER>Yes</ISPARTYLEDGER>") +
                           stock("Cotton Yarn", 4, 1000) + entry("Output CGST", 90) + entry("Output SGST", 90);

TEST(TallyVouchers, EachVoucherTypeBecomesABillAVoucherOrALineThatSaysWhy) {
    // Each voucher is built to hit one outcome. In J-1 the zero Rent line does not count, leaving
    // one ledger line. J-2 is off by 2468 - 1234 = 1234. 20240231 has the right shape, but
    // February has no 31st. J-3 writes a 1 with 400 zeros by hand, since entry() takes a double
    // and a double ends near 1.8e308.
    const std::string vouchers =
        voucher("GST Sales", "S-1", kParty + kTaxed) + voucher("Sales Return", "R-1", kTaxed) +
        voucher("Sales Order", "O-1", kParty + kTaxed) + voucher("Purchase Order", "", kParty + kTaxed) +
        voucher("Sales", "S-2", kParty + "<ISOPTIONAL>Yes</ISOPTIONAL>" + kTaxed) +
        voucher("Sales", "S-3", kParty + kTaxed, "20240501", " ACTION=\"Delete\"") +
        voucher("Receipt", "5", entry("Cash", -100) + entry("Kumar Textiles", 100), "20240231") +
        voucher("Journal", "J-1", entry("Cash", -1234) + entry("Rent", 0)) +
        voucher("Journal", "J-2", entry("Cash", -1234) + entry("Rent", 2468)) +
        voucher("Stock Journal", "SJ-1", "") + voucher("Sales", "S-4", stock("Cotton Yarn", 1, 50)) +
        voucher("Sales", "S-5", kParty + entry("Kumar Textiles", -10)) +
        voucher("Journal", "J-3", entry("Cash", -1) + "<LEDGERENTRIES.LIST><LEDGERNAME>Rent</LEDGERNAME><AMOUNT>1" +
                                      std::string(400, '0') + "</AMOUNT></LEDGERENTRIES.LIST>");
    // A sales voucher yields two records, the bill and then its books voucher, while a credit note
    // yields only the voucher. The label keeps the type name from the file and vtype holds the
    // built-in kind found through the master. The order without a number is named by its place
    // among all vouchers, counting S-1, R-1 and O-1 before it.
    const std::vector<std::string> want = {
        "sales: GST Sales S-1",
        "vouchers: sales GST Sales S-1",
        "vouchers: credit_note Sales Return R-1",
        "skipped: Sales Order voucher O-1 was skipped: Sales Order vouchers (orders, stock journals, memos ...) are "
        "not imported.",
        "skipped: Purchase Order voucher without a number (no. 4 in the file) was skipped: Purchase Order vouchers "
        "(orders, stock journals, memos ...) are not imported.",
        "skipped: Sales voucher S-2 was skipped: it is cancelled or optional in Tally.",
        "skipped: Sales voucher S-3 was skipped: it is cancelled or optional in Tally.",
        "errors: Receipt voucher 5 was not imported: its date \"20240231\" is not a real date.",
        "errors: Journal voucher J-1 was not imported: it has fewer than two ledger lines.",
        "errors: Journal voucher J-2 was not imported: its debits and credits differ by 1,234.00.",
        "skipped: Stock Journal voucher SJ-1 was skipped: Stock Journal vouchers (orders, stock journals, memos ...) "
        "are not imported.",
        "errors: Sales voucher S-4 was not imported: it names no party ledger (the customer or supplier it is for).",
        "errors: Sales voucher S-5 was not imported: it has no stock items and no amounts.",
        "errors: Journal voucher J-3 was not imported: one of its amounts is too large.",
    };
    // Comparing whole lists also catches an extra record, a missing one or a change of order.
    EXPECT_EQ(outcomes(read_text(file(vouchers))), want);

    // Without its master a Sales Return is judged by its own name.
    const auto bare = outcomes(read_text(file(voucher("Sales Return", "R-1", kTaxed), false)));
    // The same voucher gave only a credit note above. Here it becomes a sales bill with its books
    // voucher, so losing the type master changes the kind of record and not just a label.
    EXPECT_EQ(bare, (std::vector<std::string>{"sales: Sales Return R-1", "vouchers: sales Sales Return R-1"}));
}

TEST(TallyVouchers, ABillKeepsTallysTaxesAndItsBooksVoucherBalances) {
    // The round-off closes the voucher: 1000 + 90 + 90 + 0.40 = 1180.40, the party amount. The
    // GSTIN is in small letters so that the test can see it come out in capitals.
    auto recs = read_text(file(voucher("GST Sales", "S-1",
                                       kParty + "<PARTYGSTIN>33abcde1234f1z5</PARTYGSTIN><STATENAME>Tamil Nadu"
                                                "</STATENAME><NARRATION>Yarn for May</NARRATION>" +
                                           entry("Kumar Textiles", -1180.40, "<ISPARTYLEDGER>Yes</ISPARTYLEDGER>") +
                                           stock("Cotton Yarn", 4, 1000) + entry("Output CGST", 90) +
                                           entry("Output SGST", 90) + entry("Round Off", 0.40))));
    auto bills = std::vector<BillRecord>();
    for (auto& r : recs)
        if (r.kind == kSales) bills.push_back(std::get<BillRecord>(r.record));
    // An ASSERT, because bills[0] is read next and must exist.
    ASSERT_EQ(bills.size(), 1u);
    const BillRecord& b = bills[0];
    EXPECT_EQ(b.number, "S-1");
    EXPECT_EQ(b.date, "2024-05-01");
    EXPECT_EQ(b.party, "Kumar Textiles");
    EXPECT_EQ(b.party_gstin, "33ABCDE1234F1Z5");
    EXPECT_EQ(b.party_state, "Tamil Nadu");
    EXPECT_EQ(b.notes, "Yarn for May");
    EXPECT_EQ(b.company, "meena exports");
    // The taxes come from the voucher's own ledgers and are not worked out from the item rate: 5%
    // of 1000 would be 50, yet the line below carries 90 + 90.
    EXPECT_TRUE(b.taxes_given);
    EXPECT_DOUBLE_EQ(b.total, 1180.40);
    // The bill keeps the round-off as an addition to its total, so it is positive here and -0.40
    // as a credit in the books voucher.
    EXPECT_DOUBLE_EQ(b.round_off, 0.40);
    ASSERT_EQ(b.items.size(), 1u);
    const BillLine& l = b.items[0];
    EXPECT_EQ(l.name, "Cotton Yarn");
    EXPECT_TRUE(l.stock);
    EXPECT_EQ(l.quantity, 4.0);
    // stock() writes no rate, so this one is derived: 1000 / 4 = 250.
    EXPECT_EQ(l.rate, 250.0);
    EXPECT_EQ(l.unit, "Kg");
    EXPECT_EQ(l.hsn, "5205");
    EXPECT_EQ(l.gst_rate, 5.0) << "the item master's rate";
    EXPECT_EQ(l.cgst, 90.0);
    EXPECT_EQ(l.sgst, 90.0);
    EXPECT_EQ(l.igst, 0.0);

    VoucherRecord v;
    for (auto& r : recs)
        if (r.kind == kVouchers) v = std::get<VoucherRecord>(r.record);
    // Entries are cut down to ledger and amount so that one comparison covers their order, names
    // and signs.
    std::vector<std::pair<std::string, double>> lines;
    for (const auto& e : v.entries) lines.emplace_back(e.ledger, e.amount);
    // The voucher's own entries come first in file order with their signs turned, and then the
    // ledger from the stock allocation. They sum to zero: 1180.40 - 90 - 90 - 0.40 - 1000.
    const std::vector<std::pair<std::string, double>> want = {
        {"Kumar Textiles", 1180.40}, {"Output CGST", -90}, {"Output SGST", -90}, {"Round Off", -0.40}, {"Sales", -1000}};
    EXPECT_EQ(lines, want) << "debit positive; the stock line's allocation ledger last";
}

TEST(TallyVouchers, WorkedCases) {
    // Returns a copy of the first sales or purchase bill of a one-voucher file, always numbered
    // 12.
    auto bill_of = [](const std::string& type, const std::string& inner) {
        for (auto& r : read_text(file(voucher(type, "12", inner))))
            if (r.kind == kSales || r.kind == kPurchases) return std::get<BillRecord>(r.record);
        // ASSERT macros return without a value and cannot be used in a lambda that returns a bill.
        // This records the failure and hands back an empty bill, so the caller's own checks still
        // run.
        ADD_FAILURE() << "no bill";
        return BillRecord{};
    };
    // A purchase takes the supplier's bill number.
    auto p = bill_of("Purchase", "<PARTYLEDGERNAME>Anand Mills</PARTYLEDGERNAME><REFERENCE>INV-55</REFERENCE>" +
                                     entry("Anand Mills", 1050) + stock("Cotton Yarn", 2, -1000, "Purchase") +
                                     entry("Input IGST", -50));
    // The supplier's reference becomes the bill number, and Tally's own number is kept beside it
    // in voucher_number.
    EXPECT_EQ(p.number, "INV-55");
    EXPECT_EQ(p.voucher_number, "12");
    ASSERT_EQ(p.items.size(), 1u);
    // Purchase signs mirror those of a sale, so the tax stands at -50 in the file but is a
    // positive amount on the bill.
    EXPECT_EQ(p.items[0].igst, 50.0);
    auto s = bill_of("Sales", kParty + "<REFERENCE>PO-9</REFERENCE>" + kTaxed);
    EXPECT_EQ(s.number, "12") << "a sales bill always takes its voucher number";

    // Three equal lines share CGST 10.00 as 3.33, 3.33 and 3.34.
    auto three = bill_of("Sales", kParty + entry("Kumar Textiles", -320, "<ISPARTYLEDGER>Yes</ISPARTYLEDGER>") +
                                      stock("Cotton Yarn", 1, 100) + stock("Cotton Yarn", 1, 100) +
                                      stock("Cotton Yarn", 1, 100) + entry("CGST", 10) + entry("SGST", 10));
    ASSERT_EQ(three.items.size(), 3u);
    std::vector<double> cgst;
    for (const auto& l : three.items) cgst.push_back(*l.cgst);
    // 10.00 / 3 rounds to 3.33, and three of those make 9.99. The last line takes the missing
    // 0.01, so the shares add up to exactly what the ledger holds.
    EXPECT_EQ(cgst, (std::vector<double>{3.33, 3.33, 3.34}));

    // A sales voucher without stock: the sales ledger is the line, at the overall rate.
    auto plain = bill_of("Sales", kParty + entry("Kumar Textiles", -1180) + entry("Sales", 1000) +
                                      entry("CGST", 90) + entry("SGST", 90));
    // Four ledger entries give one line: the party and the two tax ledgers are left out, and only
    // Sales remains as something sold.
    ASSERT_EQ(plain.items.size(), 1u);
    const BillLine& l = plain.items[0];
    EXPECT_EQ(l.name, "Sales");
    EXPECT_FALSE(l.stock);
    EXPECT_EQ(l.quantity, 1.0);
    EXPECT_EQ(l.rate, 1000.0);
    EXPECT_EQ(l.taxable, 1000.0);
    // No item master applies to a ledger line, so the rate comes from the totals: (90 + 90) / 1000
    // = 18%.
    EXPECT_EQ(l.gst_rate, 18.0);
    EXPECT_EQ(l.cgst, 90.0);
    EXPECT_EQ(l.sgst, 90.0);
    EXPECT_DOUBLE_EQ(plain.total, 1180.0);

    // Stock lines booked to no ledger: the books voucher gets a Sales line for the difference.
    VoucherRecord books;
    for (auto& r : read_text(file(voucher("Sales", "S-9",
                                          kParty + entry("Kumar Textiles", -1180) + stock("Cotton Yarn", 4, 1000, "") +
                                              entry("CGST", 90) + entry("SGST", 90)))))
        if (r.kind == kVouchers) books = std::get<VoucherRecord>(r.record);
    // books stays empty if no voucher was read, and back() on an empty vector is undefined, so the
    // test must stop here in that case.
    ASSERT_FALSE(books.entries.empty());
    EXPECT_EQ(books.entries.back().ledger, "Sales");
    // With debits positive, the ledger entries leave 1180 - 90 - 90 = 1000 uncovered, so the added
    // Sales line is a credit of 1000.
    EXPECT_EQ(books.entries.back().amount, -1000.0);
}

TEST(TallyVouchers, AccountVouchersCarryBillAllocationsAndCostCentres) {
    // The first two allocations net to the ledger amount, 500 - 20 = 480. The second has an empty
    // bill type, and the third has neither name nor amount.
    const std::string alloc =
        "<BILLALLOCATIONS.LIST><NAME>S-1</NAME><BILLTYPE>Agst. Ref.</BILLTYPE><AMOUNT>500</AMOUNT>"
        "</BILLALLOCATIONS.LIST><BILLALLOCATIONS.LIST><NAME>ADV-1</NAME><BILLTYPE></BILLTYPE><AMOUNT>-20</AMOUNT>"
        "</BILLALLOCATIONS.LIST><BILLALLOCATIONS.LIST><BILLTYPE>On Account</BILLTYPE></BILLALLOCATIONS.LIST>";
    // The cost centre sits one level down, inside a category block, so the reader has to look
    // through that block to find it.
    const std::string centre =
        "<CATEGORYALLOCATIONS.LIST><COSTCENTREALLOCATIONS.LIST><NAME>Export</NAME><AMOUNT>-480</AMOUNT>"
        "</COSTCENTREALLOCATIONS.LIST></CATEGORYALLOCATIONS.LIST>";
    auto recs = read_text(file(voucher("Receipt", "7", "<NARRATION>May dues</NARRATION>" +
                                                           entry("Bank", -480, centre) +
                                                           entry("Kumar Textiles", 480, alloc))));
    // The masters come first in the file and a receipt makes no bill, so its voucher is the last
    // record.
    ASSERT_EQ(recs.back().kind, kVouchers);
    const auto& v = std::get<VoucherRecord>(recs.back().record);
    EXPECT_EQ(v.vtype, "receipt");
    EXPECT_EQ(v.number, "7");
    EXPECT_EQ(v.date, "2024-05-01");
    EXPECT_EQ(v.narration, "May dues");
    ASSERT_EQ(v.entries.size(), 2u);
    EXPECT_EQ(v.entries[0].amount, 480.0);
    EXPECT_EQ(v.entries[0].cost_centre, "Export");
    EXPECT_EQ(v.entries[1].amount, -480.0);
    // With several allocations, the entry's single bill_ref takes the name of the first one.
    EXPECT_EQ(v.entries[1].bill_ref, "S-1");
    // The On Account allocation without a name or amount is dropped, leaving two of three.
    ASSERT_EQ(v.entries[1].allocations.size(), 2u);
    EXPECT_EQ(v.entries[1].allocations[0].bill_type, "Agst Ref");
    EXPECT_EQ(v.entries[1].allocations[0].amount, 500.0);
    EXPECT_EQ(v.entries[1].allocations[1].bill_type, "New Ref");
    // Allocation amounts lose their sign: -20 in the file becomes 20, while the entry itself stays
    // at -480.
    EXPECT_EQ(v.entries[1].allocations[1].amount, 20.0);

    // Letter case, repeated spaces and full stops make no difference to the match. Empty or
    // unknown text falls back to New Ref.
    const std::pair<const char*, const char*> types[] = {
        {"New Ref", "New Ref"}, {"agst   ref", "Agst Ref"}, {"Advance", "Advance"}, {"ON ACCOUNT", "On Account"},
        {"Agst. Ref.", "Agst Ref"}, {"", "New Ref"}, {"other", "New Ref"}};
    for (const auto& [text, want] : types) EXPECT_EQ(bill_type(text), want) << text;
    // The head is found inside a longer ledger name, whatever its case, and the union territory
    // tax counts as sgst. An empty result means the ledger is not one of these taxes, as with
    // Freight.
    const std::pair<const char*, const char*> heads[] = {
        {"Output IGST 18%", "igst"}, {"Integrated Tax", "igst"}, {"cgst payable", "cgst"},
        {"Central Tax", "cgst"},     {"UTGST", "sgst"},          {"State Tax", "sgst"}, {"Freight", ""}};
    for (const auto& [name, want] : heads) EXPECT_EQ(tax_head_of(name), want) << name;
}

}  // namespace
}  // namespace vl::exchange::tally
