// The five set-up steps of a new company (company, tax, bank, prefix, first
// bill): what each step's Next checks and writes into the company's row.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/db.h"

namespace vl::setup_wizard {

inline constexpr std::array<std::string_view, 5> STEPS = {"company", "tax", "bank", "prefix", "first"};

// The step a request names: a whole number 1 to 5 written in ASCII digits,
// else 1.
int step_of(std::string_view raw);

// Reads one posted field (missing: empty text).
using Field = std::function<std::string(const std::string&)>;

// Checks and writes the fields of steps 1 to 4 inside the caller's
// transaction; the refusal's sentence when the step is refused (nothing
// written). Step 5 writes nothing here.
std::optional<std::string> save_step(Db& db, int64_t company_id, int step, const Field& field);

// The GSTIN as stored: every blank removed, upper case.
std::string normal_gstin(std::string_view typed);
// The GST state whose code is the GSTIN's first two digits; empty when none.
std::string state_of_gstin(std::string_view gstin);

// The first export invoice number the short name gives in the financial
// year of `iso_today` ("EXP/1/26-27", or "1/26-27" without a short name).
std::string first_number_preview(std::string_view short_name, std::string_view iso_today);

}  // namespace vl::setup_wizard
