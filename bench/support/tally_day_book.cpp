/*
 * Builds the Day Book as text and writes it front to back: envelope header, stock items, customer
 * ledgers, vouchers in blocks until the size is reached, closing tags. Each piece passes through
 * one function that settles the encoding, so the text itself is composed the same way for both.
 * Vouchers refer to the masters by name, which ties the number ranges of the two together.
 */
#include "bench/support/tally_day_book.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace vl::bench {

namespace {

// The remainders keep each voucher on masters that exist: voucher 7001 names Customer 2001 and
// Item 1001. The amounts must sum to zero if changed: 1000 for the item, 25 and 25 for the taxes,
// -1050 for the party.
std::string voucher(int64_t n) {
    const std::string num = std::to_string(n);
    const std::string party = "Customer " + std::to_string(n % 5000);
    const std::string item = "Item " + std::to_string(n % 2000);
    return " <TALLYMESSAGE xmlns:UDF=\"TallyUDF\">\r\n"
           "  <VOUCHER REMOTEID=\"a1b2c3d4-0000-" + num + "\" VCHTYPE=\"Sales\" ACTION=\"Create\">\r\n"
           "   <DATE>20240501</DATE>\r\n   <GUID>a1b2c3d4-0000-" + num + "</GUID>\r\n"
           "   <NARRATION>Goods sold as per order " + num + "</NARRATION>\r\n"
           "   <VOUCHERTYPENAME>Sales</VOUCHERTYPENAME>\r\n   <VOUCHERNUMBER>S-" + num + "</VOUCHERNUMBER>\r\n"
           "   <PARTYLEDGERNAME>" + party + "</PARTYLEDGERNAME>\r\n   <STATENAME>Tamil Nadu</STATENAME>\r\n"
           "   <ISCANCELLED>No</ISCANCELLED>\r\n   <ISOPTIONAL>No</ISOPTIONAL>\r\n"
           "   <ALLINVENTORYENTRIES.LIST>\r\n    <STOCKITEMNAME>" + item + "</STOCKITEMNAME>\r\n"
           "    <ISDEEMEDPOSITIVE>No</ISDEEMEDPOSITIVE>\r\n    <RATE>250.00/Kg</RATE>\r\n"
           "    <AMOUNT>1000.00</AMOUNT>\r\n    <ACTUALQTY> 4 Kg</ACTUALQTY>\r\n    <BILLEDQTY> 4 Kg</BILLEDQTY>\r\n"
           "    <ACCOUNTINGALLOCATIONS.LIST>\r\n     <LEDGERNAME>Sales</LEDGERNAME>\r\n"
           "     <ISDEEMEDPOSITIVE>No</ISDEEMEDPOSITIVE>\r\n     <AMOUNT>1000.00</AMOUNT>\r\n"
           "    </ACCOUNTINGALLOCATIONS.LIST>\r\n   </ALLINVENTORYENTRIES.LIST>\r\n"
           "   <LEDGERENTRIES.LIST>\r\n    <LEDGERNAME>" + party + "</LEDGERNAME>\r\n"
           "    <ISDEEMEDPOSITIVE>Yes</ISDEEMEDPOSITIVE>\r\n    <ISPARTYLEDGER>Yes</ISPARTYLEDGER>\r\n"
           "    <AMOUNT>-1050.00</AMOUNT>\r\n    <BILLALLOCATIONS.LIST>\r\n     <NAME>S-" + num + "</NAME>\r\n"
           "     <BILLTYPE>New Ref</BILLTYPE>\r\n     <AMOUNT>-1050.00</AMOUNT>\r\n    </BILLALLOCATIONS.LIST>\r\n"
           "   </LEDGERENTRIES.LIST>\r\n"
           "   <LEDGERENTRIES.LIST>\r\n    <LEDGERNAME>Output CGST</LEDGERNAME>\r\n    <AMOUNT>25.00</AMOUNT>\r\n"
           "   </LEDGERENTRIES.LIST>\r\n"
           "   <LEDGERENTRIES.LIST>\r\n    <LEDGERNAME>Output SGST</LEDGERNAME>\r\n    <AMOUNT>25.00</AMOUNT>\r\n"
           "   </LEDGERENTRIES.LIST>\r\n  </VOUCHER>\r\n </TALLYMESSAGE>\r\n";
}

void write(std::ofstream& out, const std::string& s, bool utf16) {
    if (!utf16) {
        out << s;
        return;
    }
    std::string w;
    w.reserve(s.size() * 2);
    // A zero after each byte gives little-endian UTF-16 for ASCII only ('A' becomes 41 00), so the
    // generated text must stay ASCII.
    for (char c : s) {
        w += c;
        w += '\0';
    }
    out << w;
}

}  // namespace

int64_t write_tally_day_book(const std::filesystem::path& file, int64_t mib, bool utf16) {
    int64_t vouchers = 0;
    std::ofstream out(file, std::ios::binary);
    write(out,
          std::string("<?xml version=\"1.0\" encoding=\"") + (utf16 ? "utf-16" : "utf-8") +
              "\"?>\r\n<ENVELOPE>\r\n <HEADER><TALLYREQUEST>Import Data"
          "</TALLYREQUEST></HEADER>\r\n <BODY><IMPORTDATA><REQUESTDESC><STATICVARIABLES><SVCURRENTCOMPANY>Bench "
          "Exports</SVCURRENTCOMPANY></STATICVARIABLES></REQUESTDESC><REQUESTDATA>\r\n",
          utf16);
    // The loop bounds here and for the customers must match the divisors 2000 and 5000 in
    // voucher().
    for (int i = 0; i < 2000; ++i)
        write(out,
              " <TALLYMESSAGE><STOCKITEM NAME=\"Item " + std::to_string(i) +
                  "\"><BASEUNITS>Kg</BASEUNITS><HSNCODE>5205</HSNCODE><GSTDETAILS.LIST><APPLICABLEFROM>20170701"
                  "</APPLICABLEFROM><RATEDETAILS.LIST><GSTRATEDUTYHEAD>IGST</GSTRATEDUTYHEAD><GSTRATE>5</GSTRATE>"
                  "</RATEDETAILS.LIST></GSTDETAILS.LIST></STOCKITEM></TALLYMESSAGE>\r\n",
              utf16);
    for (int i = 0; i < 5000; ++i)
        write(out,
              " <TALLYMESSAGE><LEDGER NAME=\"Customer " + std::to_string(i) +
                  "\"><PARENT>Sundry Debtors</PARENT><LEDSTATENAME>Tamil Nadu</LEDSTATENAME></LEDGER>"
                  "</TALLYMESSAGE>\r\n",
              utf16);
    const int64_t target = mib * 1048576;
    // The position includes the masters, about 1.28 million bytes in UTF-8, so a target of 1 MiB
    // yields no vouchers at all. Size is checked only between blocks, so the file can pass the
    // target by up to a block and the closing tags. UTF-16 doubles the bytes, so the same target
    // holds about half as many vouchers.
    while (int64_t(out.tellp()) < target) {
        std::string block;
        // The pre-increment numbers vouchers from 1 and leaves the counter equal to the total
        // returned, a multiple of 1,000.
        for (int k = 0; k < 1000; ++k) block += voucher(++vouchers);
        write(out, block, utf16);
    }
    write(out, "</REQUESTDATA></IMPORTDATA></BODY>\r\n</ENVELOPE>\r\n", utf16);
    out.close();
    // Closing flushes what is still buffered, so testing the stream afterwards also catches a
    // failure of that last write.
    if (!out) throw std::runtime_error("the Day Book could not be written to " + file.string());
    return vouchers;
}

}  // namespace vl::bench
