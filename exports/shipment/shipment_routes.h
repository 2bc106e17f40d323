// The benefits, document checklist and costs sections of the export invoice
// page: their five routes (saving each section, sending and removing a
// stored document file) and what the page shows of them.
#pragma once

#include <cstdint>

#include "core/web/app.h"

namespace vl::exports {

// POST /exports/<iid>/benefits, /exports/<iid>/documents,
// GET /exports/<iid>/documents/<key>, POST /exports/<iid>/documents/<key>/remove,
// POST /exports/<iid>/costs. Registered by the export suite.
void register_shipment_routes(web::App& app);

// The sections' values for the export invoice page of `invoice_id`:
// {benefit, docs, costs, profit, cost_fields, benefit_states}.
web::Json shipment_sections(web::Request& req, const Row& invoice);

}  // namespace vl::exports
