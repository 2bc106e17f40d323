// Reading, numbering and saving a GST credit or debit note.
//
// A note is read from the posted form into a draft record (every refusal is
// a vl::UserError with the sentence for the person), then saved whole
// through its store: the note, its lines and, for a return, its stock
// movements. The save runs in
// one immediate transaction begun before the form is read, so what earlier
// returns took back from the amended bill, the stock a purchase return takes
// out and the numbers in use cannot change between the check and the insert:
// two returns saved at the same moment can never take back more than was
// billed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "records/notes/note.h"

namespace vl::notes {

// The reasons of a side, the first being the default.
const std::array<std::string_view, 3>& reasons(std::string_view side);
// The source kinds a side may amend.
bool source_allowed(std::string_view side, std::string_view kind);

// `suggest_number`: the next automatic number of a note type for a date:
// short name (the company's first of the export, domestic and purchase
// series), "CN" or "DN", the counter and the financial year joined by "/"
// ("ABC/CN/3/26-27", "CN/3/26-27" without a short name); the counter is one
// above the highest of the company's notes of that type (both sides) that
// fit the pattern, letters in any case. `iso_day` must be an ISO date.
std::string suggest_number(Db& db, const Row& company, std::string_view note_type, std::string_view iso_day);

// The posted form, as lists where the form has lists.
struct Posted {
    std::map<std::string, std::string> fields;
    std::map<std::string, std::vector<std::string>> lists;  // description, hsn_code, ...
    std::string f(const std::string& name) const;
    const std::vector<std::string>& list(const std::string& name) const;
};

// `parse_form`: every check of the form in order, the return limit last.
// Returns the draft with its lines (note_no empty: automatic). Throws
// UserError with the first refusal's sentence.
records::Note parse_form(Db& db, const Row& company, const Posted& posted);

// The write: an immediate transaction, the form read and checked inside it,
// a number (typed, or automatic and tried again up to five times), the lines
// and the stock movements of a return. Returns the note's id; throws the
// refusal's UserError with nothing written.
int64_t save_note(Db& db, const Row& company, const Posted& posted, int64_t user_id);

}  // namespace vl::notes
