// Shared by the import's route files: the batch of the open company, the
// redirects, the storing of the review form and the handlers of the review
// side.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/web/app.h"

namespace vl::accounting::bank::import {

// The batch of the open company named by the address, or 404.
Row own_batch(web::Request& req, int64_t company_id);
web::Response to_import_home();
web::Response to_review(int64_t batch_id);
// A stored local time ("2026-04-01T10:30:12") as a page shows it: "2026-04-01 10:30".
inline std::string shown_time(std::string stored) {
    stored = stored.substr(0, 16);
    if (stored.size() > 10 && stored[10] == 'T') stored[10] = ' ';
    return stored;
}
using text::whole_number;

// What storing the form's choices found wrong, by line id.
struct Stored {
    std::map<int64_t, std::string> problems;
};
// Stores the form's choices of every line of the batch still open, in the
// caller's transaction (opened after the books were brought up to date). A
// typed amount that is no number leaves that line as it was, with its
// sentence as the line's message, and every other choice stored.
Stored store_choices(web::Request& req, const Row& company, const Row& batch);
// The first six of them, as errors.
void flash_problems(web::Request& req, const Stored& s);

web::Response review(web::Request& req);
web::Response save(web::Request& req);
web::Response post_all(web::Request& req);
web::Response undo(web::Request& req);
web::Response discard(web::Request& req);
web::Response forget(web::Request& req);

}  // namespace vl::accounting::bank::import
