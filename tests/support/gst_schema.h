// The portals' own JSON schemas as a check of the payloads the tests make:
// the NIC e-invoice schema 1.1 as published (tests/fixtures/gst/
// einvoice-schema-1.1.json) and the e-way bill generation request
// (tests/fixtures/gst/ewaybill-schema.json).
//
// A small validator of the JSON-schema words those files use (type,
// properties, required, enum, pattern, minLength, maxLength, minimum,
// maximum, items, minItems, maxItems). It reads the e-invoice file as the
// portal does, quirks included: its fields stand at the top level instead of
// under "properties", an array field is written as a list holding the schema
// of its items, type names come in any case and with blanks (" number",
// "String"), and a null value counts as a field left out.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vl::test {

// What in `doc` the schema refuses, one line each ("ItemList[0].HsnCd: ...");
// empty when it passes.
std::vector<std::string> schema_problems(const nlohmann::json& schema, const nlohmann::json& doc);

// The same against the stored schema files; `payload` is JSON text.
std::vector<std::string> einvoice_schema_problems(const std::string& payload);
std::vector<std::string> ewaybill_schema_problems(const std::string& payload);

}  // namespace vl::test
