#include "pdf/answer/bills_store.h"

#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "core/base/durable_file.h"
#include "core/base/log.h"
#include "core/cloud/bill_copies.h"
#include "core/web/app.h"

namespace vl::pdf {

namespace {

// Calls `each(ascii, bytes)` once per character of UTF-8 text: `ascii` is the
// character when it is ASCII, else 0 (a multi-byte character, or a stray
// byte, which counts as one character of its own).
template <class F>
void for_each_char(std::string_view text, F each) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        if (c >= 0xc2 && c <= 0xdf)
            len = 2;
        else if (c >= 0xe0 && c <= 0xef)
            len = 3;
        else if (c >= 0xf0 && c <= 0xf4)
            len = 4;
        if (len > 1) {
            // A cut-off or malformed sequence: its lead byte alone is one character.
            size_t k = 1;
            while (k < len && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80) ++k;
            if (k < len) len = 1;
        }
        each(c < 0x80 ? char(c) : char(0));
        i += len;
    }
}

bool is_alnum_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True when `inner` lies strictly below `base`, comparing whole components.
bool strictly_within(const fs::path& base, const fs::path& inner) {
    auto b = base.begin(), i = inner.begin();
    for (; b != base.end(); ++b, ++i) {
        if (b->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *b) return false;
    }
    for (; i != inner.end(); ++i)
        if (!i->empty()) return true;
    return false;
}

bool is_permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

void default_replace(const fs::path& from, const fs::path& to) { fs::rename(from, to); }

}  // namespace

std::string clean_document_type(std::string_view type) {
    std::string out;
    for_each_char(type, [&](char c) {
        if (out.size() < 40) out.push_back(is_alnum_ascii(c) || c == '_' || c == '-' ? c : '-');
    });
    return out;
}

std::string clean_year(std::string_view year) {
    std::string out;
    for_each_char(year, [&](char c) {
        if (out.size() < 10 && ((c >= '0' && c <= '9') || c == '-')) out.push_back(c);
    });
    return out;
}

std::string clean_document_number(std::string_view number) {
    std::string out;
    for_each_char(number, [&](char c) {
        if (out.size() < 100) out.push_back(is_alnum_ascii(c) || c == '.' || c == '_' || c == '-' ? c : '-');
    });
    size_t first = out.find_first_not_of(".-");
    if (first == std::string::npos) return {};
    size_t last = out.find_last_not_of(".-");
    return out.substr(first, last - first + 1);
}

BillsStore::BillsStore(fs::path bills_dir, Replace replace)
    : bills_dir_(fs::absolute(bills_dir).lexically_normal()), replace_(replace ? std::move(replace) : default_replace) {}

fs::path BillsStore::target_for(std::string_view document_type, const YearArg& year,
                                std::string_view document_number) const {
    std::string type = clean_document_type(document_type);
    std::string y = clean_year(year.text);
    std::string number = clean_document_number(document_number);
    if (type.empty() || y.empty() || number.empty()) throw BillsStoreError(kInvalidPdfName);
    return bills_dir_ / type / y / (number + ".pdf");
}

fs::path BillsStore::save(std::string_view document_type, const YearArg& year, std::string_view document_number,
                          std::string_view pdf) const {
    const fs::path target = target_for(document_type, year, document_number);
    const fs::path folder = target.parent_path();
    // A type or year folder may be a symbolic link; the file must still land
    // inside the Bills folder once links are followed. Checked before the
    // folders are made (a refused store makes nothing elsewhere) and again
    // after (they may have appeared meanwhile).
    auto check_inside = [&] {
        std::error_code ec;
        fs::path base = fs::weakly_canonical(bills_dir_, ec);
        fs::path resolved = ec ? fs::path() : fs::weakly_canonical(target, ec);
        if (ec || !strictly_within(base, resolved)) throw BillsStoreError(kOutsideBills);
    };
    check_inside();
    fs::create_directories(folder);  // tolerates a folder made at the same moment
    check_inside();

    const std::string stem = target.stem().string();
    fs::path tmp = write_temporary_file(folder, stem, pdf);
    auto replace_into = [&](const fs::path& to) -> std::error_code {
        try {
            replace_(tmp, to);
            return {};
        } catch (const fs::filesystem_error& e) {
            if (is_permission_error(e.code())) return e.code();
            std::error_code ignored;
            fs::remove(tmp, ignored);
            throw;
        }
    };

    std::error_code refused = replace_into(target);
    if (!refused) {
        sync_folder(folder);
        return target;
    }
    // The file is held open: the first numbered copy that can be written.
    for (int copy = 2; copy <= 99; ++copy) {
        fs::path alternative = folder / (stem + " (" + std::to_string(copy) + ").pdf");
        if (!replace_into(alternative)) {
            sync_folder(folder);
            return alternative;
        }
    }
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw fs::filesystem_error("cannot replace the PDF", target, refused);
}

fs::path bills_dir(web::Request& req) {
    auto& settings = req.app().settings();
    std::shared_lock lock(settings.mutex);
    return settings.config.BILLS_DIR;
}

std::string save_business_pdf(web::Request& req, std::string_view document_type, const YearArg& year,
                              std::string_view document_number, std::string_view pdf_bytes) {
    BillsStore store(bills_dir(req));
    store.target_for(document_type, year, document_number);  // a bad name is refused before anything else
    // The cloud copy is queued before the file is written and never changes
    // what the store does: the upload runs later on its own thread.
    try {
        if (auto company = req.session().get_int("company_id"))
            cloud_storage::queue_upload(req.db(), *company, document_type, year.text, document_number, pdf_bytes);
    } catch (...) {
        log::exception("pdf", "Could not queue the cloud copy of a bill");
    }
    return store.save(document_type, year, document_number, pdf_bytes).string();
}

}  // namespace vl::pdf
