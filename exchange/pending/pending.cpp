/*
 * Keeps uploads and their JSON state in the imports folder and turns a kept upload into a stream
 * of import records. save_upload puts the file there, and a state whose "file" names it is stored
 * under a token, read back by that token, handed to pending_records and finally dropped. Each use
 * of the folder first sweeps out old files, so a HeldFile must cover an upload for as long as it
 * is needed. Held paths, the Tally readers and the storing of new uploads each have their own
 * mutex.
 */
#include "exchange/pending/pending.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/base/durable_file.h"
#include "core/base/text_norm.h"
#include "core/web/util.h"
#include "exchange/lists/list_table.h"

namespace vl::exchange {

namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr size_t kPiece = 1048576;

std::mutex g_held_mu;
// A multiset, because two holders may cover the same path at once: the file counts as held until
// the last of them has gone.
std::multiset<std::string> g_held;

std::mutex g_readers_mu;
TallyReaders g_readers;

std::mutex g_new_upload_mu;

bool held(const fs::path& p) {
    std::lock_guard lock(g_held_mu);
    return g_held.count(p.string()) > 0;
}

// Age is counted from the last write, and only files past a full day go: at 86400 seconds a file
// stays, at 86401 it is removed unless held. Errors skip the entry or end the sweep quietly, so a
// failed clean-up never stops the caller.
void clean_up(const fs::path& dir) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2) || e2) continue;
        auto changed = it->last_write_time(e2);
        if (e2) continue;
        if (now - changed <= std::chrono::seconds(kDaySeconds)) continue;
        if (held(it->path())) continue;
        fs::remove(it->path(), e2);
    }
}

std::string lower_hex_token() { return web::random_hex(16); }

}  // namespace

fs::path pending_folder(const fs::path& data_dir) {
    fs::path dir = data_dir / "imports";
    std::error_code ec;
    fs::create_directories(dir, ec);
    clean_up(dir);
    return dir;
}

// The token becomes a file name in the imports folder, so exactly 32 lower-case hex digits pass; a
// slash, a dot or an upper-case letter is refused.
bool token_ok(std::string_view token) {
    if (token.size() != 32) return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A well-formed token keeps its name and its state is overwritten; anything else, an empty one
// included, gets a new token, so callers must go on with the one returned.
std::string save_pending_file(const fs::path& data_dir, const nlohmann::json& payload, const std::string& token_in) {
    const std::string token = token_ok(token_in) ? token_in : lower_hex_token();
    const fs::path dir = pending_folder(data_dir);
    const fs::path file = dir / (token + ".json");
    try {
        // Invalid UTF-8 in the payload is written as replacement characters; the default handler
        // would throw instead.
        write_file_durably(file, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const fs::filesystem_error& e) {
        // The cause goes on with it: a full disk is told as such.
        throw fs::filesystem_error("The import's state could not be written to the imports folder", file, e.code());
    }
    return token;
}

std::string save_new_upload(const fs::path& data_dir, const nlohmann::json& payload) {
    // Without the lock, two uploads of one user and format could both be stored before either
    // looks for earlier ones, and each would then delete the other.
    std::lock_guard turns(g_new_upload_mu);
    // Stored before the earlier states are dropped, so a failed write leaves those as they were.
    const std::string token = save_pending_file(data_dir, payload);
    const auto user = payload.find("user_id");
    const std::string format = text_of(payload, "format");
    // With no integer user or no format there is nothing to match earlier uploads by, so none is
    // replaced.
    if (user == payload.end() || !user->is_number_integer() || format.empty()) return token;
    const fs::path dir = pending_folder(data_dir);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path state = it->path();
        const std::string other = state.stem().string();
        if (state.extension() != ".json" || !token_ok(other) || other == token) continue;
        auto earlier = read_pending_file(data_dir, other);
        if (!earlier || earlier->value("user_id", nlohmann::json()) != *user || text_of(*earlier, "format") != format)
            continue;
        // An upload that is still being read keeps both its file and its state.
        if (const std::string file = text_of(*earlier, "file"); !file.empty() && held(file)) continue;
        drop_pending_file(data_dir, other, &*earlier);
    }
    return token;
}

std::optional<nlohmann::json> read_pending_file(const fs::path& data_dir, const std::string& token) {
    if (!token_ok(token)) return std::nullopt;
    // pending_folder sweeps before the open, so a state last written over a day ago reads as
    // absent, just like a bad token or broken JSON.
    std::ifstream in(pending_folder(data_dir) / (token + ".json"), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

void drop_pending_file(const fs::path& data_dir, const std::string& token, const nlohmann::json* pending) {
    std::error_code ec;
    if (token_ok(token)) fs::remove(pending_folder(data_dir) / (token + ".json"), ec);
    if (pending && pending->is_object() && pending->contains("file") && (*pending)["file"].is_string()) {
        // Only a file of the imports folder is ever removed here.
        fs::path file = (*pending)["file"].get<std::string>();
        // The comparison is on the path as written, so the state must name its file under the same
        // spelling of the data folder.
        if (file.parent_path() == pending_folder(data_dir)) fs::remove(file, ec);
    }
}

SavedUpload save_upload(const fs::path& data_dir, const fs::path& source, std::string_view browser_name,
                        uint64_t max_size) {
    std::string name(browser_name);
    // Some browsers send a whole path: "C:\docs\bill.xml" becomes "bill.xml". The name is only
    // handed back; on disk the upload is called by a random token.
    auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    name = std::string(text::cut_chars(name, 120));
    if (source.empty() || text::trim(name).empty()) throw ImportError("Choose a file first.");
    const std::string too_large =
        std::string("The file is larger than ") + MAX_UPLOAD_TEXT + ". Split it into smaller files.";
    std::error_code ec;
    const uint64_t size = fs::file_size(source, ec);
    if (ec) throw ImportError("Choose a file first.");
    if (size > max_size) throw ImportError(too_large);
    // A rename fails across file systems, for one, and then the piecewise copy below takes over.
    const fs::path dest = pending_folder(data_dir) / (lower_hex_token() + ".upload");
    // The framework wrote the upload into the data folder already: moving it
    // costs nothing, where a copy of 2 GB would double the disk it needs.
    fs::rename(source, dest, ec);
    if (!ec) return {name, dest, size};
    // The cause of a failed copy (a full disk) goes on with it.
    auto not_copied = [&] {
        return fs::filesystem_error("The upload could not be copied to the imports folder", dest,
                                    std::error_code(errno ? errno : EIO, std::generic_category()));
    };
    try {
        std::ifstream in(source, std::ios::binary);
        // errno is cleared before each step that may fail, so not_copied reports that step's cause
        // and not an older one; if none was set it falls back to EIO.
        errno = 0;
        std::ofstream out(dest, std::ios::binary | std::ios::trunc);
        if (!in || !out) throw not_copied();
        std::string buf(kPiece, '\0');
        uint64_t total = 0;
        while (in) {
            in.read(buf.data(), std::streamsize(buf.size()));
            // The last read usually comes up short and fails the stream, yet its bytes still
            // count: 2.5 MiB arrives as 1048576, 1048576 and 524288.
            const auto got = size_t(in.gcount());
            if (!got) break;
            total += got;
            // Counted again while copying, since the source may have grown after its size was
            // taken.
            if (total > max_size) throw ImportError(too_large);
            errno = 0;
            out.write(buf.data(), std::streamsize(got));
            if (!out) throw not_copied();
        }
        errno = 0;
        // Buffered bytes may reach the disk only at close, so a full disk can first show here.
        out.close();
        if (!out) throw not_copied();
        return {name, dest, total};
    } catch (...) {
        std::error_code e2;
        fs::remove(dest, e2);
        throw;
    }
}

HeldFile::HeldFile(fs::path file) : file_(std::move(file)) {
    std::lock_guard lock(g_held_mu);
    g_held.insert(file_.string());
}

HeldFile::~HeldFile() {
    std::lock_guard lock(g_held_mu);
    // Erasing by iterator takes out one entry; erasing by value would end every other hold on the
    // same path.
    if (auto it = g_held.find(file_.string()); it != g_held.end()) g_held.erase(it);
}

void set_tally_readers(TallyReaders readers) {
    std::lock_guard lock(g_readers_mu);
    g_readers = std::move(readers);
}

bool tally_readers_present() {
    std::lock_guard lock(g_readers_mu);
    return bool(g_readers.xml) && bool(g_readers.tables);
}

namespace {

// Hands out a copy, so a long read runs without the lock and set_tally_readers can swap the
// readers meanwhile.
TallyReaders readers() {
    std::lock_guard lock(g_readers_mu);
    return g_readers;
}

}  // namespace

// The contains test must come first: operator[] on a const object is undefined for a missing key.
std::string text_of(const nlohmann::json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

void pending_records(const nlohmann::json& pending, const Progress& progress, const IsCancelled& cancelled,
              const RecordSink& sink) {
    const fs::path file = text_of(pending, "file");
    std::error_code ec;
    const uint64_t size = fs::file_size(file, ec);
    if (ec) throw ImportError("That upload has expired. Choose the file again.");
    const std::string filename = text_of(pending, "filename");

    if (text_of(pending, "format") == "tally") {
        TallyReaders r = readers();
        if (!r.xml || !r.tables)
            throw ImportError("This version of the program cannot read Tally files yet.");
        // Counts every party and item that passes name_label, labelled or not: if the first has a
        // label and the second has neither label nor name, the second becomes "Record 2".
        int64_t running = 0;
        // Labels for records without one, and an HSN field on every bill line.
        RecordSink touched = [&](ImportRecord&& rec) {
            auto name_label = [&](std::string& label, const std::string& name) {
                ++running;
                if (label.empty()) label = !name.empty() ? name : "Record " + std::to_string(running);
            };
            if (auto* p = std::get_if<PartyRecord>(&rec.record);
                p && (rec.kind == kCustomers || rec.kind == kSuppliers))
                name_label(p->label, p->name);
            else if (auto* it = std::get_if<ItemRecord>(&rec.record))
                name_label(it->label, it->name);
            sink(std::move(rec));
        };
        const std::string kind = text_of(pending, "filekind");
        if (kind != "xml") {
            if (progress) progress(0.1, "Reading the file");
            // Each record goes on as it is read: a Day Book of a few tens of
            // megabytes gives hundreds of thousands, more than memory holds
            // beside the file's own cells.
            int64_t read = 0;
            r.tables(file, size, filename, kind, [&](ImportRecord&& rec) {
                // Asked at records 0, 250, 500 and so on; throwing from the sink is what stops the
                // reader midway.
                if (read++ % 250 == 0 && cancelled && cancelled()) throw Cancelled();
                touched(std::move(rec));
            });
            // Catches a cancel that came after the last of those checks, up to 249 records back.
            if (cancelled && cancelled()) throw Cancelled();
            return;
        }
        r.xml(file, size, progress, cancelled, touched);
        return;
    }

    Table table(file, filename, size);
    Mapping mapping;
    // A column whose value is not an integer stays in the mapping with no number, so it differs
    // from a column that was never mentioned.
    if (pending.contains("mapping") && pending["mapping"].is_object())
        for (auto it = pending["mapping"].begin(); it != pending["mapping"].end(); ++it)
            mapping[it.key()] = it.value().is_number_integer() ? std::optional<int>(it.value().get<int>()) : std::nullopt;
    ListRecords records(text_of(pending, "kind"), mapping, sink);
    int64_t n = 0;
    table.rows(
        [&](CellRow& cells) {
            if (n % 250 == 0) {
                if (cancelled && cancelled()) throw Cancelled();
                if (progress) progress(table.fraction(), "Reading rows");
            }
            ++n;
            records.row(cells);
            return true;
        },
        &mapping);
    records.finish();
    if (progress) progress(1.0, "Done");
}

}  // namespace vl::exchange
