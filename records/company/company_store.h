// The company record of the printed documents (records/company/company.h):
// the one place that turns a `companies` row into it. The pages that print a
// document or sign a bill hold the open company's row already (the guards
// read it once per request) and convert it here; other callers read it by id.
//
// Reads only; the company's details and settings are written by the company
// list and the settings page (core/accounts/company_store.h). Engine failures
// throw DbError. No state of its own; thread-safe in the sense of the Db (one
// connection per thread).
#pragma once

#include <cstdint>
#include <optional>

#include "records/company/company.h"

namespace vl {
class Db;
class Row;
}  // namespace vl

namespace vl::company {

using records::Company;

// The company with that id, whoever owns it (the caller has checked access);
// none when there is no such company.
std::optional<Company> find(Db& db, int64_t id);

// The record of a whole `companies` row (or of any row with some of its
// columns: a missing column reads as null). `watermark_on` is off only for a
// stored 0 (a number, or text reading as 0 that is not empty); `dsc_on` and
// `dsc_auto` are on for any non-zero value.
Company from_row(const Row& row);

}  // namespace vl::company
