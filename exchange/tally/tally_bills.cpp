/*
 * Fetches a company's bills of one kind between two dates and turns them into the text of a Tally
 * file, returned with the number of bills.
 */
#include "exchange/tally/tally_export.h"

namespace vl::exchange::tally {

std::vector<ExportBill> export_bills(Db& db, int64_t company_id, const std::string& kind, const std::string& start,
                                     const std::string& end) {
    return excel_out::bills(db, company_id, kind, start, end);
}

TallyFile export_tally(Db& db, const Row& company, const std::string& kind, const std::string& start,
                       const std::string& end, const LedgerNames& names, bool include_masters) {
    const auto bills = export_bills(db, company.i("id"), kind, start, end);
    std::string name = company.s("company_name");
    // The name fills SVCURRENTCOMPANY, which would otherwise be written empty.
    if (name.empty()) name = "Company";
    return {write(name, kind, bills, names, include_masters), bills.size()};
}

}  // namespace vl::exchange::tally
