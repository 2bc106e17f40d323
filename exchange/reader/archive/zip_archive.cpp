/*
 * Opens a zip from memory, a path or a stream, and inflates its members in chunks for a sink. The
 * three factories each get a libzip handle, give it to a ZipArchive and load the member names,
 * whose positions then serve as libzip's indexes. read() and head() are sinks on top of stream();
 * stream_ahead() does the same work with a helper thread that inflates into a short queue while
 * the caller's thread empties it. Failures reach the caller as ZipError, and what a sink throws
 * passes through unchanged.
 */
#include "exchange/reader/archive/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace vl::filereader::archive {

namespace {

std::string zip_error_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

// libzip's source protocol over a seekable std::istream.
struct StreamSource {
    // Borrowed: the ZipArchive owns the stream and must keep it until libzip has let go of this
    // source.
    std::istream* in = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    zip_error_t error;
};

// Answers libzip's commands one at a time. A failure is stored in `error` and reported as -1;
// libzip then fetches the details with ZIP_SOURCE_ERROR.
zip_int64_t stream_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<StreamSource*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // The inner min keeps the unsigned subtraction from wrapping when the position is past
            // the end: size 100 and position 120 give 100 - 100 = 0, which is the end of the data.
            uint64_t n = std::min<uint64_t>(len, s->size - std::min(s->size, s->pos));
            if (n == 0) return 0;
            // An earlier short read leaves the stream's fail bit set, and every later read would
            // then fail.
            s->in->clear();
            s->in->seekg(std::streamoff(s->pos));
            s->in->read(static_cast<char*>(data), std::streamsize(n));
            auto got = s->in->gcount();
            // The size promised more bytes, so none at all is an error; returning 0 would tell
            // libzip that the data ended normally.
            if (got <= 0) {
                zip_error_set(&s->error, ZIP_ER_READ, 0);
                return -1;
            }
            s->pos += uint64_t(got);
            return got;
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        // From the moment the source exists libzip owns the state, and this is where it is
        // deleted.
        case ZIP_SOURCE_FREE:
            zip_error_fini(&s->error);
            delete s;
            return 0;
        case ZIP_SOURCE_SEEK: {
            zip_int64_t to = zip_source_seek_compute_offset(s->pos, s->size, data, len, &s->error);
            if (to < 0) return -1;
            s->pos = uint64_t(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return zip_int64_t(s->pos);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

struct FileCloser {
    void operator()(zip_file_t* f) const {
        if (f) zip_fclose(f);
    }
};

}  // namespace

// The 0 passed to the buffer source means that libzip will not free `data`.
std::unique_ptr<ZipArchive> ZipArchive::from_memory(std::string_view data) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        throw ZipError("zip source could not be made");
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        // A failed open leaves the source with the caller; a successful one hands it to the
        // archive handle, so it is freed only here.
        zip_source_free(src);
        throw ZipError("zip could not be opened: " + why);
    }
    zip_error_fini(&err);
    std::unique_ptr<ZipArchive> a(new ZipArchive);
    // The handle gets its owner before the names are loaded, so that a throw from load_names()
    // still closes it.
    a->za_ = za;
    a->load_names();
    return a;
}

std::unique_ptr<ZipArchive> ZipArchive::from_file(const std::string& path) {
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za) throw ZipError("zip could not be opened: " + zip_error_text(code));
    std::unique_ptr<ZipArchive> a(new ZipArchive);
    a->za_ = za;
    a->load_names();
    return a;
}

std::unique_ptr<ZipArchive> ZipArchive::from_stream(std::unique_ptr<std::istream> in) {
    if (!in || !*in) throw ZipError("no stream");
    in->seekg(0, std::ios::end);
    auto end = in->tellg();
    if (end < 0) throw ZipError("the stream cannot seek");
    auto* state = new StreamSource;
    state->in = in.get();
    state->size = uint64_t(end);
    zip_error_init(&state->error);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(stream_callback, state, &err);
    if (!src) {
        // Without a source there is no ZIP_SOURCE_FREE call, so the state must be deleted by hand.
        zip_error_fini(&state->error);
        delete state;
        zip_error_fini(&err);
        throw ZipError("zip source could not be made");
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        zip_source_free(src);  // frees `state` through ZIP_SOURCE_FREE
        throw ZipError("zip could not be opened: " + why);
    }
    zip_error_fini(&err);
    std::unique_ptr<ZipArchive> a(new ZipArchive);
    a->za_ = za;
    // Moving the pointer leaves the stream object where it was, so the raw pointer in the state
    // stays valid.
    a->stream_ = std::move(in);
    a->load_names();
    return a;
}

ZipArchive::~ZipArchive() {
    // Runs before the members are destroyed, so `stream_` is still there while libzip closes its
    // source. Discarding closes without writing anything.
    if (za_) zip_discard(za_);
}

void ZipArchive::load_names() {
    zip_int64_t n = zip_get_num_entries(za_, 0);
    if (n < 0) throw ZipError("zip directory unreadable");
    // The count comes from the file, so the memory reserved up front is limited; a longer list
    // simply grows.
    names_.reserve(size_t(std::min<zip_int64_t>(n, 100000)));
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za_, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        // An unreadable name is kept as an empty entry: skipping it would shift all later
        // positions away from libzip's indexes.
        names_.emplace_back(name ? name : "");
    }
}

// Compares bytes exactly, case included; of two members with the same name the first one wins.
int64_t ZipArchive::index_of(std::string_view name) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return int64_t(i);
    return -1;
}

bool ZipArchive::has(std::string_view name) const { return index_of(name) >= 0; }

void ZipArchive::stream(std::string_view name, const std::function<bool(const char*, size_t)>& sink, uint64_t cap) {
    int64_t idx = index_of(name);
    if (idx < 0) throw ZipError("zip member missing: " + std::string(name));
    zip_stat_t st;
    if (zip_stat_index(za_, zip_uint64_t(idx), 0, &st) != 0) throw ZipError("zip member unreadable");
    // A member that says it is larger than the cap is refused before a byte
    // is inflated; one that lies is stopped by the count below.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) throw ZipError("zip member too large when inflated");
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za_, zip_uint64_t(idx), 0));
    if (!f) throw ZipError(std::string("zip member could not be opened: ") + zip_strerror(za_));
    std::vector<char> buf(256 * 1024);
    uint64_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
        if (n < 0) throw ZipError(std::string("zip member damaged: ") + zip_file_strerror(f.get()));
        if (n == 0) break;
        total += uint64_t(n);
        // Checked before the sink runs, so it never receives a chunk that goes past the cap;
        // exactly `cap` bytes are allowed.
        if (total > cap) throw ZipError("zip member too large when inflated");
        // Stopping early leaves the rest unread, so damage further on, or a wrong checksum, goes
        // unnoticed.
        if (!sink(buf.data(), size_t(n))) return;
    }
}

// The helper thread uses the archive handle until it is joined, so `sink` must not read from this
// same archive.
void ZipArchive::stream_ahead(std::string_view name, const std::function<bool(const char*, size_t)>& sink,
                              uint64_t cap) {
    // A few chunks in flight: the inflater runs at most this far ahead.
    constexpr size_t kAhead = 4;
    // Guards `full`, `spare`, `done`, `stop` and `failure`. Inflating and the sink both run
    // without it, or the two threads would only take turns.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> full;
    std::vector<std::string> spare;
    bool done = false, stop = false;
    std::exception_ptr failure;
    // These checks come before the thread starts, so they can throw without having a thread to
    // join.
    int64_t idx = index_of(name);
    if (idx < 0) throw ZipError("zip member missing: " + std::string(name));
    zip_stat_t st;
    if (zip_stat_index(za_, zip_uint64_t(idx), 0, &st) != 0) throw ZipError("zip member unreadable");
    if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) throw ZipError("zip member too large when inflated");
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za_, zip_uint64_t(idx), 0));
    if (!f) throw ZipError(std::string("zip member could not be opened: ") + zip_strerror(za_));
    // The inflater writes straight into the chunks the parser then reads.
    std::thread inflater([&] {
        try {
            uint64_t total = 0;
            for (;;) {
                std::string chunk;
                {
                    std::unique_lock lock(mu);
                    cv.wait(lock, [&] { return stop || full.size() < kAhead; });
                    if (stop) break;
                    if (!spare.empty()) {
                        chunk = std::move(spare.back());
                        spare.pop_back();
                    }
                }
                // A reused chunk may have been cut to a short read, so it is brought back to full
                // size. With four chunks queued, 4 x 256 KiB = 1 MiB waits for the sink.
                chunk.resize(256 * 1024);
                zip_int64_t n = zip_fread(f.get(), chunk.data(), chunk.size());
                if (n < 0) throw ZipError(std::string("zip member damaged: ") + zip_file_strerror(f.get()));
                if (n == 0) break;
                total += uint64_t(n);
                if (total > cap) throw ZipError("zip member too large when inflated");
                chunk.resize(size_t(n));
                std::lock_guard lock(mu);
                full.push_back(std::move(chunk));
                cv.notify_all();
            }
        } catch (...) {
            // An exception that left the thread function would end the whole program, so it is
            // carried to the caller's thread.
            std::lock_guard lock(mu);
            failure = std::current_exception();
        }
        std::lock_guard lock(mu);
        // Reached after the end, a stop and a failure alike; without it the reading loop could
        // wait forever.
        done = true;
        cv.notify_all();
    });
    std::exception_ptr sink_failure;
    try {
        for (;;) {
            std::string chunk;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return done || !full.empty(); });
                // Empty here means finished too. Chunks queued before a failure are still handed
                // to the sink first.
                if (full.empty()) break;
                chunk = std::move(full.front());
                full.pop_front();
                cv.notify_all();
            }
            bool more = sink(chunk.data(), chunk.size());
            std::lock_guard lock(mu);
            spare.push_back(std::move(chunk));
            if (!more) {
                stop = true;
                cv.notify_all();
                break;
            }
        }
    } catch (...) {
        sink_failure = std::current_exception();
        std::lock_guard lock(mu);
        // Wakes an inflater that waits for room in the queue; otherwise the join below would never
        // return.
        stop = true;
        cv.notify_all();
    }
    inflater.join();
    if (sink_failure) std::rethrow_exception(sink_failure);
    // After an early stop a failure of the inflater is dropped, since the sink wanted no more
    // bytes. The join has already happened, so no lock is needed.
    if (failure && !stop) std::rethrow_exception(failure);
}

std::string ZipArchive::read(std::string_view name, uint64_t cap) {
    std::string out;
    stream(
        name,
        [&](const char* p, size_t n) {
            out.append(p, n);
            return true;
        },
        cap);
    return out;
}

std::string ZipArchive::head(std::string_view name, size_t n) {
    std::string out;
    stream(
        name,
        [&](const char* p, size_t len) {
            // Takes only what is still wanted: with n = 4 and a first chunk of 10 bytes, 4 are
            // kept and the false below ends the stream.
            out.append(p, std::min(len, n - out.size()));
            return out.size() < n;
        },
        kMaxStreamedMember);
    return out;
}

}  // namespace vl::filereader::archive
