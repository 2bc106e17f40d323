// The supplier's bill attached to a purchase entry: reading an upload,
// storing it in the data folder's `purchase_attachments` folder, sending it
// back and removing it.
//
// The kind is told by the file's first bytes, never by its name, and the
// uploaded name never chooses a path: stored names are made here and every
// stored name read back is cut to its last path component before it touches
// the folder. Thread-safe (no state of its own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::web {
struct UploadedFile;
}

namespace vl::purchases {

inline constexpr uint64_t MAX_ATTACHMENT_BYTES = 10485760;

inline constexpr const char* kAttachmentTooBig = "The bill attachment must be 10 MB or smaller.";
inline constexpr const char* kAttachmentKind = "Attach the bill as a PDF, JPG, PNG, or WebP file.";

struct Attachment {
    std::string bytes;
    std::string extension;     // ".pdf", ".png", ".jpg" or ".webp"
    std::string display_name;  // cleaned, at most 120 characters, never empty
};

// The extension of the recognised kind of these first bytes, or none.
std::optional<std::string> attachment_extension(std::string_view head);

// The uploaded name as shown and offered on download: its last component
// after "/" or "\", every character but A-Z a-z 0-9 . _ - and space made "_",
// cut to 120 characters; "bill" + extension when nothing is left.
std::string display_name(std::string_view uploaded_name, std::string_view extension);

// The upload of a form: none when no file or a file without a name was sent.
// Throws UserError kAttachmentTooBig or kAttachmentKind (an empty file is not
// of any recognised kind).
std::optional<Attachment> read_attachment(const web::UploadedFile* file);

// The folder, made when missing.
std::filesystem::path attachment_dir(const std::filesystem::path& data_dir);

// Writes the bytes under a new name "<company>_<entry>_<16 hex><ext>" and
// returns that name. The file is complete when this returns (written to a
// temporary name first); throws std::filesystem::filesystem_error or
// std::runtime_error when it cannot be written, leaving nothing behind.
std::string write_attachment(const std::filesystem::path& data_dir, int64_t company_id, int64_t entry_id,
                             const Attachment& a);

// The stored file of a stored name, only when the name's last component is
// non-empty and names a regular file inside the folder.
std::optional<std::filesystem::path> stored_file(const std::filesystem::path& data_dir, std::string_view stored_name);

// Deletes the stored file of a name (last component only); an empty name
// does nothing and a failed delete is ignored.
void remove_attachment(const std::filesystem::path& data_dir, std::string_view stored_name);

// The content type a stored file is sent with, by its extension.
std::string attachment_content_type(std::string_view stored_name);

// The last path component after "/" or "\".
std::string last_component(std::string_view name);

}  // namespace vl::purchases
