// Official names of the Indian states and union territories with their common
// misspellings, and the repair of stored party states.
//
// The name functions are pure and thread-safe (the name table is built once on
// first use). `repair` writes through the connection it is given.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vl {

class Db;

namespace state_fix {

// The official names of the 36 Indian states and union territories, sorted by
// character code (the names of gst_codes::STATE_CHOICES).
const std::array<std::string_view, 36>& official_names();

// The comparison key of a name: "&" as " and ", "." as a space, blanks
// collapsed, trimmed, case-folded ("Andaman & Nicobar Islands." ->
// "andaman and nicobar islands").
std::string key(std::string_view name);

// The official name of an Indian state or union territory written in any
// accepted way ("J&K" -> "Jammu and Kashmir", "Orissa" -> "Odisha"), else empty.
std::string canonical(std::string_view name);

// The official state of a GSTIN's first two characters (trimmed GSTIN), when
// they are a state code other than 96 and 97; else empty.
std::string from_gstin(std::string_view gstin);

// True when the country is India (in, ind, india, bharat, republic of india),
// or the country is empty and the GSTIN names an Indian state.
bool is_indian_party(std::string_view country, std::string_view gstin = {});

}  // namespace state_fix

// Rewrites the state of every Indian customer, supplier and consignee whose
// stored state is not an official Indian one: to the official name of what was
// typed, else to the GSTIN's state, else to empty, in one deferred
// Transaction of its own (nested in the caller's when there is one); returns
// the number of rows changed. Throws what the
// database throws; callers (start-up, the books rebuild) ignore its failures.
int repair(Db& conn);

}  // namespace vl
