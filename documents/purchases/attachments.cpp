/*
 * Takes in a supplier's bill, keeps it on disk and finds it again. An upload passes through
 * read_attachment, which limits its size, tells its kind from the content and cleans its shown
 * name; write_attachment then stores the bytes under a generated name, which the caller must
 * record. Reading back and deleting start from that recorded name, reduced by last_component to a
 * bare file name so that it cannot lead out of the folder.
 */
#include "documents/purchases/attachments.h"

#include <fstream>
#include <system_error>

#include "core/base/durable_file.h"
#include "core/base/user_error.h"
#include "core/web/http.h"
#include "core/web/util.h"

namespace vl::purchases {

namespace fs = std::filesystem;

std::optional<std::string> attachment_extension(std::string_view h) {
    // The length test comes first, so a head shorter than the signature is a plain mismatch and
    // substr is not asked for a position past the end.
    auto starts = [&](std::string_view magic, size_t at = 0) { return h.size() >= at + magic.size() && h.substr(at, magic.size()) == magic; };
    if (starts("%PDF")) return ".pdf";
    if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return ".png";
    if (starts(std::string_view("\xFF\xD8\xFF", 3))) return ".jpg";
    // RIFF is a container shared with other formats such as WAV; bytes 4 to 7 hold a size, so the
    // WEBP mark at offset 8 decides.
    if (starts("RIFF") && starts("WEBP", 8)) return ".webp";
    return std::nullopt;
}

std::string last_component(std::string_view name) {
    size_t cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string display_name(std::string_view uploaded_name, std::string_view extension) {
    std::string base = last_component(uploaded_name), out;
    size_t chars = 0;
    for (size_t i = 0; i < base.size() && chars < 120; ++i) {
        unsigned char c = static_cast<unsigned char>(base[i]);
        // A character written in several UTF-8 bytes becomes one "_".
        if ((c & 0xC0) == 0x80) continue;
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == ' ';
        out += keep ? static_cast<char>(c) : '_';
        ++chars;
    }
    // Reached when nothing follows the last slash, as in "scans/", which gives "bill.pdf" for a
    // PDF.
    if (out.empty()) out = "bill" + std::string(extension);
    return out;
}

std::optional<Attachment> read_attachment(const web::UploadedFile* file) {
    if (!file || file->filename.empty()) return std::nullopt;
    std::ifstream in(file->path, std::ios::binary);
    if (!in) throw std::runtime_error("The uploaded file could not be read.");
    Attachment a;
    // One byte over the limit is enough to tell a file that is too big (10485761 bytes read) from
    // one exactly at the limit, without loading the rest.
    a.bytes.resize(MAX_ATTACHMENT_BYTES + 1);
    in.read(a.bytes.data(), static_cast<std::streamsize>(a.bytes.size()));
    a.bytes.resize(static_cast<size_t>(in.gcount()));
    if (a.bytes.size() > MAX_ATTACHMENT_BYTES) throw UserError(kAttachmentTooBig);
    auto ext = attachment_extension(a.bytes);
    if (!ext) throw UserError(kAttachmentKind);
    a.extension = *ext;
    a.display_name = display_name(file->filename, a.extension);
    return a;
}

fs::path attachment_dir(const fs::path& data_dir) {
    fs::path dir = data_dir / "purchase_attachments";
    fs::create_directories(dir);
    return dir;
}

std::string write_attachment(const fs::path& data_dir, int64_t company_id, int64_t entry_id, const Attachment& a) {
    fs::path dir = attachment_dir(data_dir);
    // The random part gives a replacement its own name, so it does not overwrite the entry's
    // earlier file.
    std::string name = std::to_string(company_id) + "_" + std::to_string(entry_id) + "_" + web::random_hex(8) + a.extension;
    try {
        write_file_durably(dir / name, a.bytes);
    } catch (const fs::filesystem_error& e) {
        // Keeps the system's error code but names the final path and gives a sentence about the
        // bill.
        throw fs::filesystem_error("The bill attachment could not be stored.", dir / name, e.code());
    }
    return name;
}

std::optional<fs::path> stored_file(const fs::path& data_dir, std::string_view stored_name) {
    std::string base = last_component(stored_name);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    fs::path p = data_dir / "purchase_attachments" / base;
    // With an error code, a missing folder or file counts as "none" instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

void remove_attachment(const fs::path& data_dir, std::string_view stored_name) {
    std::string base = last_component(stored_name);
    if (base.empty() || base == "." || base == "..") return;
    std::error_code ec;
    fs::remove(data_dir / "purchase_attachments" / base, ec);
}

std::string attachment_content_type(std::string_view stored_name) {
    std::string base = web::lower(last_component(stored_name));
    auto ends = [&](std::string_view e) { return base.size() >= e.size() && base.compare(base.size() - e.size(), e.size(), e) == 0; };
    if (ends(".pdf")) return "application/pdf";
    if (ends(".png")) return "image/png";
    if (ends(".jpg")) return "image/jpeg";
    if (ends(".webp")) return "image/webp";
    return "application/octet-stream";
}

}  // namespace vl::purchases
