// Cloud copies of bill PDFs: each time a bill PDF of a copied type is stored
// in the Bills folder, a copy goes to the cloud server in the background, under
// the account of the company's owner; the Cloud bills page lists, opens and
// deletes those copies. Saving never waits for the network: a copy that fails
// is logged and dropped, and goes again the next time that PDF is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {
class Db;
namespace web {
class App;
}
}  // namespace vl

namespace vl::cloud_storage {

struct CloudType {
    const char* type;
    const char* label;
};
// CLOUD_TYPES, in table order: the only document types that are copied.
const std::vector<CloudType>& cloud_types();
bool is_cloud_type(std::string_view document_type);
// The page label of a type, or the type itself when it is not copied.
std::string label_for(std::string_view document_type);

// A stored copy's key "type:year:number" (KEY_RE): type 1-40 of [a-z0-9-],
// four-digit year, number 1-100 characters without control characters.
struct BillKey {
    std::string type, year, number;
};
std::optional<BillKey> parse_key(std::string_view key);

// The users row of the company's owner; none without a company or such row.
struct OwnerAccount {
    int64_t user_id = 0;
    std::string email;
    std::string password_hash;
    bool usable() const { return !email.empty() && !password_hash.empty(); }
};
std::optional<OwnerAccount> owner_account(Db& db, std::optional<int64_t> company_id);

// Queues a copy of `pdf` for the owner of `company_id`, using the running
// program's cloud link as it is now. True when a copy is on its way; false
// with nothing sent when the type is not copied, the cloud is not set up, the
// year is not four digits, the number is empty, the bytes are not a PDF, the
// owner has no e-mail or password hash, or the queue is full. Returns at once;
// throws only for a database failure (the caller logs and swallows it).
// Thread-safe.
bool queue_upload(Db& db, int64_t company_id, std::string_view document_type, std::string_view year,
                  std::string_view document_number, std::string_view pdf);

// Ends the upload worker: the copy in flight is cancelled, queued copies are
// dropped (logged), and the thread is joined, so no upload outlives shutdown.
// The launcher calls it after the local server has stopped. A later
// queue_upload starts a new worker. Thread-safe.
void stop_uploads();
// Waits until the queue is empty and no copy is in flight; false on time-out.
bool wait_uploads_idle(std::chrono::milliseconds timeout);

// Sentences of the Cloud bills page.
inline constexpr const char* NOT_SET_UP = "No cloud server is set up in this copy of the app. Please contact support.";
inline constexpr const char* NO_OWNER = "This company has no owner account.";
inline constexpr const char* DAMAGED_PDF = "The server sent a damaged PDF.";
inline constexpr const char* REMOVED = "Removed from cloud storage. The copy on this PC is not touched.";
// The sentence for a failed call of the page (`_error_text`); call inside a
// catch of CloudOffline or CloudError.
std::string error_text(std::exception_ptr failure);

// "%d %b %Y %H:%M" in local time with English month names.
std::string saved_text(int64_t unix_seconds);
// bytes / 1024 rounded half to even, at least 1.
int64_t size_kb(int64_t bytes);
// type + "_" + number, every character but letters, digits, ".", "_", "-" made "-", + ".pdf".
std::string download_name(std::string_view type, std::string_view number);

// Registers /cloud-bills, /cloud-bills/open and /cloud-bills/delete.
void register_cloud_storage_routes(web::App& app);

}  // namespace vl::cloud_storage
