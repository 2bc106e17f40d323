/*
 * Writes the benefit, cost and document rows of an invoice and keeps the attached files on disk.
 * The two halves meet in the stored name: store_file makes it, save_document records it,
 * document_file reads it back, and stored_path turns it into a path again after checking it.
 * Neither half calls the other, so the caller decides the order: store the file, commit the row,
 * then delete what the row no longer names.
 */
#include "exports/shipment/shipment_store.h"

#include <fstream>
#include <system_error>

#include "accounting/chart/numbers.h"
#include "core/base/text_norm.h"
#include "core/web/util.h"
#include "exports/shipment/shipment.h"

namespace vl::exports::shipment_store {

namespace {

// Both kinds of slash are refused on every platform, and a NUL because system calls would end the
// path there.
bool bare_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Both paths are resolved first, so a symbolic link is judged by where it leads. For the folder
// /d/1/2, the file /d/1/2/a.pdf gives "a.pdf" and passes; /d/1/3/a.pdf gives "../3/a.pdf" and
// fails; /d/1/2/x/a.pdf fails because its relative path has a parent. A path that cannot be
// resolved counts as outside.
bool inside(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    fs::path f = fs::weakly_canonical(file, ec);
    if (ec) return false;
    fs::path d = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    auto rel = f.lexically_relative(d);
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative() && rel.parent_path().empty();
}

}  // namespace

// One row per invoice: a second save replaces amounts, status and notes, while the company id is
// written on insert alone.
void save_benefits(Db& db, int64_t company_id, int64_t invoice_id, Money rodtep, Money drawback,
                   const std::string& status, const std::string& notes) {
    db.execute(
        "INSERT INTO export_benefits (invoice_id, company_id, rodtep, drawback, status, notes, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(invoice_id) DO UPDATE SET rodtep = excluded.rodtep, "
        "drawback = excluded.drawback, status = excluded.status, notes = excluded.notes, "
        "updated_at = excluded.updated_at",
        {invoice_id, company_id, rodtep.to_double(), drawback.to_double(), status, notes, accounting::local_now()});
}

void save_costs(Db& db, int64_t company_id, int64_t invoice_id, const std::map<std::string, double>& values,
                const std::string& notes) {
    // A cost head missing from the map is saved as 0, and on a second save that replaces the
    // earlier amount; callers must pass every head they want kept.
    auto v = [&](std::string_view k) {
        auto it = values.find(std::string(k));
        return it == values.end() ? 0.0 : it->second;
    };
    db.execute(
        "INSERT INTO export_costs (invoice_id, company_id, goods, freight, insurance, cha, transport, bank, other, "
        "notes, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(invoice_id) DO UPDATE SET "
        "goods = excluded.goods, freight = excluded.freight, insurance = excluded.insurance, cha = excluded.cha, "
        "transport = excluded.transport, bank = excluded.bank, other = excluded.other, notes = excluded.notes, "
        "updated_at = excluded.updated_at",
        {invoice_id, company_id, v("goods"), v("freight"), v("insurance"), v("cha"), v("transport"), v("bank"),
         v("other"), notes, accounting::local_now()});
}

void save_document(Db& db, int64_t company_id, int64_t invoice_id, const std::string& key, bool done,
                   const std::optional<std::pair<std::string, std::string>>& file) {
    const std::string now = accounting::local_now();
    // Two statements, so that saving a tick without a new file leaves file_name and stored_name
    // alone. With a single statement, each save of the checklist would detach the files sent
    // earlier.
    if (file)
        db.execute(
            "INSERT INTO export_documents (invoice_id, company_id, doc_key, done, file_name, stored_name, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(invoice_id, doc_key) DO UPDATE SET "
            "done = excluded.done, file_name = excluded.file_name, stored_name = excluded.stored_name, "
            "updated_at = excluded.updated_at",
            {invoice_id, company_id, key, done ? 1 : 0, file->first, file->second, now});
    else
        db.execute(
            "INSERT INTO export_documents (invoice_id, company_id, doc_key, done, updated_at) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT(invoice_id, doc_key) DO UPDATE SET done = excluded.done, updated_at = excluded.updated_at",
            {invoice_id, company_id, key, done ? 1 : 0, now});
}

std::string clear_document_file(Db& db, int64_t company_id, int64_t invoice_id, const std::string& key) {
    auto row = document_file(db, company_id, invoice_id, key);
    // Without a file nothing is written, and the row's updated_at stays as it was.
    if (!row) return {};
    db.execute(
        "UPDATE export_documents SET file_name = '', stored_name = '', updated_at = ? WHERE invoice_id = ? AND "
        "company_id = ? AND doc_key = ?",
        {accounting::local_now(), invoice_id, company_id, key});
    // This is the name read before the update; the row no longer holds it, so the caller needs it
    // to delete the file after committing.
    return row->first;
}

std::optional<std::pair<std::string, std::string>> document_file(Db& db, int64_t company_id, int64_t invoice_id,
                                                                 const std::string& key) {
    auto r = db.query_one(
        "SELECT stored_name, file_name FROM export_documents WHERE invoice_id = ? AND company_id = ? AND doc_key = ?",
        {invoice_id, company_id, key});
    // Clearing a file empties the names and keeps the row, so an empty stored name means the same
    // as no row.
    if (!r || r->s("stored_name").empty()) return std::nullopt;
    // The stored name comes first here, while the pair given to save_document has the own name
    // first.
    return std::make_pair(r->s("stored_name"), r->s("file_name"));
}

// ---------------------------------------------------------------- files

fs::path docs_folder(const fs::path& data_dir, int64_t company_id, int64_t invoice_id) {
    // Builds the path without touching the disk; store_file is what creates the folder.
    return data_dir / "export_documents" / std::to_string(company_id) / std::to_string(invoice_id);
}

std::pair<std::string, std::string> own_name_and_extension(std::string_view uploaded) {
    size_t cut = uploaded.find_last_of("/\\");
    std::string own(cut == std::string_view::npos ? uploaded : uploaded.substr(cut + 1));
    size_t dot = own.rfind('.');
    // "C:\scans\BL.Final.PDF" gives the own name "BL.Final.PDF" and the extension ".pdf"; ".pdf"
    // alone gives no extension.
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : text::ascii_lower(own.substr(dot));
    return {own, ext};
}

std::string store_file(const fs::path& data_dir, int64_t company_id, int64_t invoice_id, const std::string& key,
                       const std::string& extension, const fs::path& from) {
    fs::path dir = docs_folder(data_dir, company_id, invoice_id);
    fs::create_directories(dir);
    // The random part gives a replacement another name than the file it replaces, so both can lie
    // in the folder until the new row is committed.
    std::string name = key + "-" + web::random_hex(6) + extension;
    fs::path target = dir / name;
    std::error_code ec;
    // A rename needs no copying, but it fails across file systems; the error code form lets that
    // case go on to the copy below.
    fs::rename(from, target, ec);
    if (!ec) return name;
    // Another file system: copy through a partial name so the stored name
    // never shows half a file.
    fs::path part = dir / ("." + name + ".part");
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    // The partial file lies in the same folder as the target, so this rename stays within one file
    // system.
    if (!ec) fs::rename(part, target, ec);
    if (ec) {
        // A separate error code, so that the clean-up does not overwrite the cause thrown below.
        std::error_code ignore;
        fs::remove(part, ignore);
        throw fs::filesystem_error("The document could not be stored.", target, ec);
    }
    return name;
}

std::optional<fs::path> stored_path(const fs::path& data_dir, int64_t company_id, int64_t invoice_id,
                                    std::string_view stored_name) {
    // Checked before the path is joined, because joining an absolute path would replace the folder
    // altogether.
    if (!bare_name(stored_name)) return std::nullopt;
    fs::path dir = docs_folder(data_dir, company_id, invoice_id);
    fs::path p = dir / std::string(stored_name);
    std::error_code ec;
    // The error code form makes a missing file answer none instead of throwing.
    if (!fs::is_regular_file(p, ec) || !inside(dir, p)) return std::nullopt;
    return p;
}

void remove_file(const fs::path& data_dir, int64_t company_id, int64_t invoice_id, std::string_view stored_name) {
    if (auto p = stored_path(data_dir, company_id, invoice_id, stored_name)) {
        // Callers come here after a commit or while handling another error, so a failed delete
        // must not throw: it would report a finished save as failed or hide the first error.
        std::error_code ec;
        fs::remove(*p, ec);
    }
}

std::string content_type(std::string_view stored_name) {
    // The extension comes back in lower case, so the comparisons below need one spelling each; one
    // not listed is sent as plain bytes.
    auto [own, ext] = own_name_and_extension(stored_name);
    if (ext == ".pdf") return "application/pdf";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".doc") return "application/msword";
    if (ext == ".docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    if (ext == ".xls") return "application/vnd.ms-excel";
    if (ext == ".xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    return "application/octet-stream";
}

}  // namespace vl::exports::shipment_store
