// Quick create: a ledger, customer, supplier, consignee or item made from a
// small dialog over any form, answered as JSON for the page to use.
//
// Tables written: acc_groups and acc_ledgers (the standard groups and system
// ledgers, then the new ledger, through the books' chart), customers,
// suppliers, consignees (through the party writes), products (through the
// product store, which gives the code from the id). Each creation is one
// immediate transaction of the request's connection: a refusal rolls back
// everything it wrote, the standard groups included.
#pragma once

#include <string>

#include "core/web/app.h"

namespace vl::quick_create {

// The kinds in the order the quick form offers them to an owner.
inline constexpr const char* kKinds[] = {"ledger", "customer", "supplier", "consignee", "item"};

// POST /quick/<kind>: JSON {ok, kind, id, name, message} (an item also gives
// unit, hsn and price); 400 {error} for a refused value; 403 {error} for a
// kind kept to owners; 404 for an unknown kind.
web::Response create(web::Request& req);

// GET /quick/form: JSON {owner, groups, kinds}.
web::Response form(web::Request& req);

}  // namespace vl::quick_create
