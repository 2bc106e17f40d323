#include "accounting/reports/export/acc_export.h"

#include <stdexcept>

namespace vl::accounting::acc_export {

std::vector<std::string> header_lines(const Row& company) { return {}; }

std::string to_pdf(const Report& report, const Row& company) {
    throw std::runtime_error("The report PDF is not available yet.");
}

std::string to_xlsx(const Report& report, const Row& company) {
    throw std::runtime_error("The report workbook is not available yet.");
}

std::string sheet_name(const std::string& title) { return title.empty() ? "Report" : title.substr(0, 31); }

}  // namespace vl::accounting::acc_export
