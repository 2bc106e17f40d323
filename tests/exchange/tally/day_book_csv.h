// A Tally Day Book as Tally saves it to CSV, of about a given size: the
// company's heading lines, then vouchers of every kind over a year, with
// their narrations. Most print the party's line only, as the condensed Day
// Book does; payments and journals print their other ledger below it; a few
// journals leave out their type, as real ones do, so the check has notes of
// both kinds to give. The same size always gives the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vl::test {

// What a Day Book holds, as the generator wrote it.
struct DayBookCounts {
    int64_t vouchers = 0;      // dated, typed, and balanced or of sales or purchase
    int64_t one_sided = 0;     // a receipt printing the party's line only (a note, and imported)
    int64_t without_type = 0;  // dated and numbered, with no voucher type
};

inline std::string day_book_csv(size_t size, DayBookCounts* counts = nullptr) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const kTowns[] = {"Tiruppur", "Erode", "Salem", "Karur", "Madurai", "Coimbatore"};
    static const char* const kExpenses[] = {
        "Rent", "Salary", "Electricity Charges", "Freight Outward", "Printing and Stationery", "Telephone Charges"};
    DayBookCounts made;
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    auto next = [&](uint64_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % below;
    };
    auto money = [](uint64_t paise) {
        const uint64_t rupees = paise / 100;
        std::string whole = std::to_string(rupees);
        // Indian grouping: the last three digits, then pairs.
        std::string grouped;
        const size_t n = whole.size();
        for (size_t i = 0; i < n; ++i) {
            const size_t left = n - i;
            if (i > 0 && (left == 3 || (left > 3 && (left - 3) % 2 == 0))) grouped += ',';
            grouped += whole[i];
        }
        char tail[8];
        std::snprintf(tail, sizeof tail, ".%02u", unsigned(paise % 100));
        const std::string text = grouped + tail;
        return text.find(',') == std::string::npos ? text : "\"" + text + "\"";
    };
    auto party = [&](const char* kind) {
        const uint64_t k = next(2500);
        return std::string(kind) + " " + kTowns[k % 6] + " " + std::to_string(k);
    };

    std::string out =
        "Meena Exports\r\n\"14, Avinashi Road, Tiruppur\"\r\nDay Book\r\n1-Apr-2024 to 31-Mar-2025\r\n\r\n"
        "Date,Particulars,Vch Type,Vch No.,Debit Amount,Credit Amount,Narration\r\n";
    int64_t number = 0;
    while (out.size() < size) {
        ++number;
        const int month = int((number / 900) % 12);
        const std::string date =
            std::to_string(1 + number % 28) + "-" + kMonths[(month + 3) % 12] + "-" + (month < 9 ? "2024" : "2025");
        const uint64_t taxable = 50000 + next(5000000);
        const uint64_t half_tax = taxable * 9 / 100;  // the central and the state tax of a sale or purchase
        const std::string no = std::to_string(number);
        auto line = [&](const std::string& ledger, const std::string& debit, const std::string& credit) {
            out += "," + ledger + ",,," + debit + "," + credit + ",\r\n";
        };
        switch (next(20)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:  // a sale: the party's line, the rest on Sales
                out += date + "," + party("Sri Murugan Textiles") + ",Sales,S/24-25/" + no + "," +
                       money(taxable + 2 * half_tax) + ",,\"Being goods sold vide invoice S/24-25/" + no + " dated " +
                       date + " against order " + std::to_string(next(90000)) +
                       ", dispatched by road through VRL Logistics\"\r\n";
                ++made.vouchers;
                break;
            case 6:
            case 7:
            case 8:
            case 9:  // a purchase, the rest on Purchase
                out += date + "," + party("Lakshmi Spinning Mills") + ",Purchase,P/24-25/" + no + ",," +
                       money(taxable + 2 * half_tax) + ",\"Being cotton yarn of 40s count bought against bill " +
                       std::to_string(next(90000)) + " dated " + date + ", goods received in good condition\"\r\n";
                ++made.vouchers;
                break;
            case 10:
            case 11:
            case 12:
            case 13:  // a receipt printing only the party's side
                out += date + "," + party("Sri Murugan Textiles") + ",Receipt,R/24-25/" + no + ",," + money(taxable) +
                       ",\"Received by NEFT, UTR HDFCN" + std::to_string(100000000 + next(900000000)) +
                       ", against our invoices of the month less TDS\"\r\n";
                ++made.one_sided;
                break;
            case 14:
            case 15:
            case 16:  // an expense paid, both sides printed
                out += date + "," + kExpenses[next(6)] + ",Payment,V/24-25/" + no + "," + money(taxable) +
                       ",,Paid in cash as per the bill and voucher approved by the manager\r\n";
                line("Cash", "", money(taxable));
                ++made.vouchers;
                break;
            default: {  // a journal, now and then without its type
                const bool typed = next(25) != 0;
                out += date + ",Depreciation on Plant and Machinery," + (typed ? "Journal" : "") + ",J/24-25/" + no +
                       "," + money(taxable) +
                       ",,Depreciation for the month on plant and machinery at the rates of "
                       "the Income Tax Act\r\n";
                line("Plant and Machinery", "", money(taxable));
                ++(typed ? made.vouchers : made.without_type);
                break;
            }
        }
    }
    if (counts) *counts = made;
    return out;
}

}  // namespace vl::test
