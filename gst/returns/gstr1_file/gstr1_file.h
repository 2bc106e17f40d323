// The two files made from a period's GSTR-1: the JSON the GST offline tool
// and the portal take (schema version "GST3.0.4"), and a workbook with one
// sheet per table for the user to read and keep. Neither reads the database;
// both are pure and thread-safe (the workbook goes through a private scratch
// folder that is removed again).
#pragma once

#include <string>

#include "core/db/db.h"
#include "gst/returns/outward/outward.h"

namespace vl::gst {

inline constexpr const char* GSTR1_JSON_VERSION = "GST3.0.4";

// The JSON text (UTF-8, one space of indent per level, characters outside
// ASCII unescaped). Reads the company's `gst`.
std::string gstr1_json(const Row& company, const Gstr1Result& result);

// The return period as the file's `fp`: MMYYYY of the period's last month.
std::string gstr1_fp(const Gstr1Result& result);

// "GSTR1_<GSTIN>_<MMYYYY>.json"; the word GSTIN stands in for a company without one.
std::string gstr1_json_filename(const Row& company, const Gstr1Result& result);

// The xlsx workbook's bytes. Reads the company's `company_name` and `gst`.
// Throws std::runtime_error when the workbook cannot be written.
std::string gstr1_workbook(const Row& company, const Gstr1Result& result);

// "GSTR1_<period key>.xlsx".
std::string gstr1_workbook_filename(const Gstr1Result& result);

}  // namespace vl::gst
