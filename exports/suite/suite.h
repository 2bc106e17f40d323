// The export tools beside export tracking, added by one registration: the
// company's export period setting, the benefits, documents and costs of the
// export invoice page, the three export reports (exchange gain and loss,
// export benefits, profit per shipment), customer risk, the container
// calculator, the month-end report, and what every page receives from
// export management.
//
// Page context: the context processor adds only constant tables and values
// a page names (page_mentions), so a page that shows no export boxes pays
// nothing for them; the boxes and badges never fail a page (failures are
// logged and give no value). Template lambdas: export_doc_status,
// export_benefit_row, export_profit (each of an invoice id), export_months
// (of the open company), risk_of and risk_level (of a customer id).
//
// Tables written: companies (realization_months).
#pragma once

#include <optional>
#include <string>

#include "core/web/app.h"
#include "exports/tracking/tracking.h"

namespace vl::exports {

void register_export_suite(web::App& app);

// The dashboard boxes of the open company (see site::ExportDashboard); `today`
// for tests. Without `lists`, only the counts and the first few of each list
// (what the dashboard page shows): the whole lists soon, overdue and missing
// are left out.
web::Json export_dashboard(web::Request& req, std::optional<Date> today = std::nullopt, bool lists = true);

}  // namespace vl::exports
