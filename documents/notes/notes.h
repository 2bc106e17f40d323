// GST credit and debit notes: the list, the form and its save, the amended
// bill as JSON for the form's script, one note's page, its PDF, and delete.
// Every route is for the company's owner and accountants.
#pragma once

#include <string>

#include "core/db/db.h"
#include "records/notes/note.h"
#include "records/company/company.h"

namespace vl::web {
class App;
}

namespace vl::notes {

// `register_note_routes`: adds the note routes and the menu link.
void register_note_routes(web::App& app);

// The note's PDF in the layout of the domestic bills. `company` is the
// company's record, `note` the note with its lines.
std::string build_pdf(const records::Company& company, const records::Note& note);

}  // namespace vl::notes
