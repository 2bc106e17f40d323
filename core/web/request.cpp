/*
 * Gives views the query, form fields, uploads, cookies and body of one HTTP request, reading the
 * body only when something first asks for it. The constructor takes the path and query at once;
 * the form, file and body getters go through ensure_body, which reads the connection and records
 * the outcome in body_state. Uploads and large raw bodies are written through Spool to temporary
 * files, which go when the request's state is destroyed. After the view has answered, finish_body
 * uses body_state to tell whether the connection can carry another request.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "core/web/forms.h"
#include "core/web/request_impl.h"
#include "core/web/util.h"

namespace vl::web {

namespace {

// An unread body up to this size is drained to keep the connection; a larger
// one closes it.
constexpr uint64_t kDrainLimit = 16 * 1024 * 1024;
// A raw body larger than this is kept in a temporary file.
constexpr size_t kSpillBytes = 1024 * 1024;

// Names and values as the views get them: no NUL or other control
// characters, valid UTF-8 (see clean_text).
std::string clean_value(const std::string& name, std::string_view value) {
    // The field's name decides how its value is cleaned, so callers clean the name first.
    return holds_email_address(name) ? clean_address_text(value) : clean_text(value);
}

// Builds a second map because the keys of a multimap cannot be changed in place. Two names that
// clean to the same text become repeated values of one name.
void clean_fields(std::multimap<std::string, std::string>& fields) {
    std::multimap<std::string, std::string> out;
    for (auto& [k, v] : fields) {
        std::string name = clean_text(k);
        // Worked out before the emplace below moves `name` away.
        std::string value = clean_value(name, v);
        out.emplace(std::move(name), std::move(value));
    }
    fields.swap(out);
}

// The file a body is written into, by its descriptor so that a failed write
// keeps its cause. The first failure (a full disk, mostly) removes the file
// at once, giving back what it took, and every later write is dropped: the
// rest of the body is still read, so that the browser, which sends it all
// anyway, gets the answer instead of a broken connection.
class Spool {
public:
    Spool() = default;
    ~Spool() { close(); }
    // A copy would close the same descriptor a second time.
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Writes `file` from its start from now on (nothing after a failure).
    void open(const std::filesystem::path& file) {
        // Ends the previous file while path_ still names it, so a failing close removes that file
        // and not the new one. The error check follows because this close may be what fails.
        close();
        if (error_) return;
        path_ = file;
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) fail(errno);
    }
    void write(const char* data, size_t n) {
        // One call may write only a part: of 16384 bytes it may take 10000, and the loop then
        // offers the other 6384. After a failure fd_ is -1 and the loop does not run.
        while (fd_ >= 0 && n > 0) {
            ssize_t w = ::write(fd_, data, n);
            if (w < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so EIO stands in as the cause.
            if (w <= 0) return fail(w < 0 ? errno : EIO);
            data += w;
            n -= size_t(w);
        }
    }
    void close() {
        // fd_ becomes -1 before the result is looked at, so fail() does not close it again. Some
        // file systems report a failed write only at close.
        if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) fail(errno);
    }
    bool failed() const { return error_ != 0; }
    // Throws the first failure as the file-system error it was.
    [[noreturn]] void throw_failure() const {
        throw std::filesystem::filesystem_error("An upload could not be written to the data folder", failed_,
                                                std::error_code(error_, std::generic_category()));
    }

private:
    void fail(int err) {
        if (!error_) {
            error_ = err;
            failed_ = path_;
        }
        // The space of a removed file comes back only once its last descriptor is closed.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }

    int fd_ = -1;
    // The errno of the first failure, 0 while there is none. It is not reset, so one failed file
    // fails the whole body.
    int error_ = 0;
    std::filesystem::path path_, failed_;
};

}  // namespace

thread_local const bool* t_body_timed_out = nullptr;
thread_local std::vector<Json>* t_freed_after_answer = nullptr;

// Keeps pointers to the httplib request and reader, not copies, so both must outlive this object.
Request::Impl::Impl(App& a, const httplib::Request& r, const httplib::ContentReader* rd)
    : app(&a), hreq(&r), reader(rd) {
    method = r.method;
    path = r.path;
    auto q = r.target.find('?');
    if (q != std::string::npos) query_string = r.target.substr(q + 1);
    parse_urlencoded(query_string, query);
    // Only the parsed fields are cleaned; query_string stays as it was received.
    clean_fields(query);
    const auto& st = a.settings();
    form_limit = st.MAX_FORM_LENGTH;
    // The starting limit is the smaller of the two settings. set_max_body can change it for a
    // route, while form_limit still holds form text to MAX_FORM_LENGTH.
    max_body = std::min(st.MAX_FORM_LENGTH, st.MAX_CONTENT_LENGTH);
}

// Temporary files live as long as the request: a view that wants to keep an upload must move or
// copy it before then. Errors go to `ec` because a destructor must not throw; a file already moved
// away is no error.
Request::Impl::~Impl() {
    std::error_code ec;
    for (auto& u : uploads)
        if (!u.path.empty()) std::filesystem::remove(u.path, ec);
    if (!body_path.empty()) std::filesystem::remove(body_path, ec);
}

std::filesystem::path Request::Impl::upload_file_path() {
    if (upload_dir.empty()) {
        std::shared_lock lock(app->settings().mutex);
        upload_dir = app->settings().config.DATA_DIR / ".uploads";
    }
    // A failure to make the folder is not reported here. The path is returned all the same, and
    // Spool::open then records why the file cannot be opened.
    std::error_code ec;
    std::filesystem::create_directories(upload_dir, ec);
    ::chmod(upload_dir.c_str(), 0700);
    // Made here, readable by this account only; the caller then writes it.
    auto p = upload_dir / ("up-" + random_hex(12));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return p;
}

// A reader counts as a body without its length being looked at; otherwise what httplib stored
// decides.
bool Request::Impl::has_body() const {
    if (reader) return true;
    return !hreq->body.empty();
}

// Reads the body on the first call. Once it is Read, later calls return at once; once Refused,
// they throw 413, even if the first failure was a 400, a 408 or a failed write.
void Request::Impl::ensure_body() {
    if (body_state == Body::Refused) throw HttpError(413, "");
    if (body_state == Body::Read) return;
    if (!reader) {
        // httplib already read it (a method without a body handler), or there is none.
        body_state = Body::Read;
        body = hreq->body;
        // httplib has already taken these bytes off the socket, so the state stays Read and
        // finish_body can keep the connection.
        if (body.size() > max_body) {
            body.clear();
            throw HttpError(413, "");
        }
    } else {
        // A chunked body declares no length; then only the running totals below hold it to the
        // limits.
        if (hreq->has_header("Content-Length")) {
            uint64_t len = 0;
            try {
                len = std::stoull(hreq->get_header_value("Content-Length"));
            } catch (...) {
                body_state = Body::Refused;
                throw HttpError(400, "The page could not understand that request.");
            }
            bool form_text =
                lower(hreq->get_header_value("Content-Type")).rfind("application/x-www-form-urlencoded", 0) == 0;
            // With max_body raised to 50 MB and form_limit at 2 MB, 3 MB of form text is refused
            // here while a 3 MB workbook is read.
            if (len > max_body || (form_text && len > form_limit)) {
                // Refused before a byte of it is read; the connection closes after the answer.
                body_state = Body::Refused;
                throw HttpError(413, "");
            }
        }
        // `total` counts the content of all parts, `text_bytes` only that of the parts kept in
        // memory.
        uint64_t total = 0, text_bytes = 0;
        bool over = false, too_big_field = false;
        Spool spool;
        bool ok;
        if (hreq->is_multipart_form_data()) {
            std::string field_value;
            bool in_file = false;
            std::string field_name;
            // Ends the part before: a file is only closed, since it joined `uploads` when it
            // began, and a text part becomes a form field. A text part without a name is dropped.
            auto finish_part = [&] {
                if (in_file) {
                    spool.close();
                } else if (!field_name.empty()) {
                    std::string name = clean_text(field_name);
                    std::string value = clean_value(name, field_value);
                    form.emplace(std::move(name), std::move(value));
                }
                field_value.clear();
                field_name.clear();
                in_file = false;
            };
            bool first = true;
            ok = (*reader)(
                [&](const httplib::MultipartFormData& part) {
                    if (!first) finish_part();
                    first = false;
                    field_name = part.name;
                    // A file input left empty arrives without a filename and so becomes a form
                    // field; file() gives null for it.
                    if (!part.filename.empty()) {
                        UploadedFile u;
                        u.field = part.name;
                        u.filename = part.filename;
                        u.content_type = part.content_type;
                        u.path = upload_file_path();
                        // Listed before anything is written, so the destructor removes the file
                        // even if the upload breaks off.
                        uploads.push_back(u);
                        spool.open(u.path);
                        in_file = true;
                    }
                    return true;
                },
                [&](const char* data, size_t n) {
                    total += n;
                    if (total > max_body) {
                        // Returning false makes the reader stop and report failure; the flag keeps
                        // the reason, so the answer is 413 and not 400.
                        over = true;
                        return false;
                    }
                    if (in_file) {
                        spool.write(data, n);
                        // Counts what arrived, even when Spool has dropped it; such a failure is
                        // thrown below, before a view sees the size.
                        uploads.back().size += n;
                    } else {
                        // Text parts stay in memory: together no more than form text may.
                        text_bytes += n;
                        // With a limit of 500 bytes, two text parts of 300 each are refused at the
                        // second: 600 is over.
                        if (text_bytes > form_limit) {
                            too_big_field = true;
                            return false;
                        }
                        field_value.append(data, n);
                    }
                    return true;
                });
            // No later part comes to finish the last one, so it is done here, unless there was
            // none at all.
            if (!first) finish_part();
        } else {
            // A raw body (a workbook, an XML file posted as is) goes to a
            // temporary file once it passes kSpillBytes; form text stays in memory.
            bool form_text =
                lower(hreq->get_header_value("Content-Type")).rfind("application/x-www-form-urlencoded", 0) == 0;
            ok = (*reader)([&](const char* data, size_t n) {
                total += n;
                if (total > max_body || (form_text && total > form_limit)) {
                    over = true;
                    return false;
                }
                // With 1,040,000 bytes held, a chunk of 16,384 makes 1,056,384, over the 1,048,576
                // allowed: the held bytes go to the file first, then this chunk. A body of exactly
                // 1 MiB stays in memory.
                if (!form_text && body_path.empty() && body.size() + n > kSpillBytes) {
                    body_path = upload_file_path();
                    spool.open(body_path);
                    spool.write(body.data(), body.size());
                    body.clear();
                    // clear() alone would keep the megabyte allocated.
                    body.shrink_to_fit();
                }
                // The path, not the state of the file, decides: after a failed write the chunks
                // still go to Spool, which drops them, and memory does not fill up.
                if (!body_path.empty())
                    spool.write(data, n);
                else
                    body.append(data, n);
                return true;
            });
            // Closing can fail too, so it comes before the failed() check.
            spool.close();
        }
        // Looked at before `ok`, which is false as well when a callback stopped the reading.
        if (over || too_big_field) {
            body_state = Body::Refused;
            throw HttpError(413, "");
        }
        if (spool.failed()) {
            // Read to its end all the same, so the answer that says what
            // went wrong (a full disk: core/site) reaches the browser.
            body_state = Body::Refused;
            spool.throw_failure();
        }
        if (!ok) {
            body_state = Body::Refused;
            // The server sets this mark when it gives up waiting; any other broken reading is a
            // 400.
            if (body_read_timed_out()) throw HttpError(408, "The request took too long to arrive.");
            throw HttpError(400, "The page could not understand that request.");
        }
        body_state = Body::Read;
    }
    std::string ctype = lower(hreq->get_header_value("Content-Type"));
    if (ctype.rfind("application/x-www-form-urlencoded", 0) == 0) {
        // Needed for a body httplib read itself, which was held only to max_body above.
        if (body.size() > form_limit) {
            body.clear();
            body_state = Body::Refused;
            throw HttpError(413, "");
        }
        // `body` keeps its text, so body() still works on a form.
        parse_urlencoded(body, form);
        clean_fields(form);
    }
}

bool Request::Impl::finish_body() {
    // Bytes of a refused body may still be on the socket and would be taken for the next request.
    if (body_state == Body::Refused) return false;
    if (body_state == Body::Read || !reader) return true;
    if (hreq->has_header("Content-Length")) {
        uint64_t len = 0;
        try {
            len = std::stoull(hreq->get_header_value("Content-Length"));
        } catch (...) {
            return false;
        }
        // A length declared over the limit closes the connection without reading any of it.
        if (len > kDrainLimit) return false;
    }
    uint64_t total = 0;
    bool over = false;
    bool ok = hreq->is_multipart_form_data() ? (*reader)([](const httplib::MultipartFormData&) { return true; },
                                                         [&](const char*, size_t n) {
                                                             total += n;
                                                             // Sets `over` and stops the reading in one step, for
                                                             // bodies whose length was not declared.
                                                             return !(over = total > kDrainLimit);
                                                         })
                                             : (*reader)([&](const char*, size_t n) {
                                                   total += n;
                                                   return !(over = total > kDrainLimit);
                                               });
    // Set whether or not the draining worked, since the reader cannot be run again; the return
    // value carries the outcome.
    body_state = Body::Read;
    return ok && !over;
}

// ---------------------------------------------------------------- Request

Request::Request(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as its unique_ptr needs in order to delete it.
Request::~Request() = default;

App& Request::app() const { return *impl_->app; }
const std::string& Request::method() const { return impl_->method; }
const std::string& Request::path() const { return impl_->path; }
const std::string& Request::query_string() const { return impl_->query_string; }

std::string Request::full_path() const {
    // A target ending in a bare "?" comes back without it.
    if (impl_->query_string.empty()) return impl_->path;
    return impl_->path + "?" + impl_->query_string;
}

std::string Request::header(const std::string& name) const { return impl_->hreq->get_header_value(name); }
bool Request::has_header(const std::string& name) const { return impl_->hreq->has_header(name); }

std::string Request::cookie(const std::string& name) const {
    // Read once per request: the session and the office network's gate each
    // ask for their own, and every look at the headers compares names letter
    // by letter without regard to case.
    if (!impl_->cookies) {
        // Set even when no cookie came, so the headers are not searched again.
        impl_->cookies.emplace();
        auto [from, to] = impl_->hreq->headers.equal_range("Cookie");
        for (auto it = from; it != to; ++it) {
            const std::string& all = it->second;
            size_t pos = 0;
            // The header a=1; b="x y"; junk gives a as 1 and b as x y; junk has no equals sign and
            // is left out.
            while (pos < all.size()) {
                size_t semi = all.find(';', pos);
                if (semi == std::string::npos) semi = all.size();
                std::string pair = trim(std::string_view(all).substr(pos, semi - pos));
                // Split at the first equals sign only, so t=ab== keeps the value ab==.
                auto eq = pair.find('=');
                if (eq != std::string::npos) {
                    std::string v = pair.substr(eq + 1);
                    // The size check keeps a value that is one lone quote from counting as both
                    // ends.
                    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
                    impl_->cookies->emplace_back(pair.substr(0, eq), std::move(v));
                }
                pos = semi + 1;
            }
        }
    }
    // Names are compared with regard to case, and the first cookie of a name wins.
    for (const auto& [n, v] : *impl_->cookies)
        if (n == name) return v;
    return {};
}

std::string Request::remote_addr() const { return impl_->hreq->remote_addr; }
std::string Request::referrer() const { return header("Referer"); }

bool Request::wants_json() const {
    // The most preferred type of the Accept header (highest q, earliest first)
    // must be application/json; */* alone never counts as JSON.
    std::string accept = header("Accept");
    if (accept.empty()) return false;
    // Below any usable quality, so the first type is taken even at q=0; the last line then turns
    // such a winner down.
    double best_q = -1;
    std::string best;
    size_t pos = 0;
    while (pos <= accept.size()) {
        size_t comma = accept.find(',', pos);
        if (comma == std::string::npos) comma = accept.size();
        std::string item = trim(std::string_view(accept).substr(pos, comma - pos));
        // Moved on before the `continue` below, or an empty item would repeat forever.
        pos = comma + 1;
        if (item.empty()) continue;
        double q = 1.0;
        std::string type = item;
        auto semi = item.find(';');
        if (semi != std::string::npos) {
            type = trim(item.substr(0, semi));
            std::string params = item.substr(semi + 1);
            auto qp = params.find("q=");
            if (qp != std::string::npos) {
                try {
                    // stod stops at the first character that is no part of a number, so 0.8;x=1
                    // reads as 0.8.
                    q = std::stod(params.substr(qp + 2));
                } catch (...) {
                    q = 0;
                }
            }
        }
        type = lower(type);
        // A specific type beats a wildcard of the same quality.
        auto specificity = [](const std::string& t) {
            return t == "*/*" ? 0 : (t.find("/*") != std::string::npos ? 1 : 2);
        };
        if (q > best_q || (q == best_q && specificity(type) > specificity(best))) {
            best_q = q;
            best = type;
        }
    }
    return best == "application/json" && best_q > 0;
}

const std::string& Request::endpoint() const { return impl_->endpoint; }
// Null when no route matched.
const Access* Request::access() const { return impl_->route ? &impl_->route->access : nullptr; }
const ViewArgs& Request::view_args() const { return impl_->view_args; }

std::string Request::arg(const std::string& name) const {
    auto it = impl_->view_args.find(name);
    return it == impl_->view_args.end() ? std::string() : it->second;
}

// Gives 0 for a missing, unreadable or too large value, so a caller cannot tell these from a real
// 0.
int64_t Request::arg_int(const std::string& name) const {
    std::string v = arg(name);
    if (v.empty()) return 0;
    try {
        return std::stoll(v);
    } catch (...) {
        return 0;
    }
}

// A name sent with an empty value gives the empty text, not `dflt`.
std::string Request::query(const std::string& name, const std::string& dflt) const {
    auto it = impl_->query.find(name);
    return it == impl_->query.end() ? dflt : it->second;
}

bool Request::has_query(const std::string& name) const { return impl_->query.count(name) > 0; }

std::vector<std::string> Request::query_list(const std::string& name) const {
    std::vector<std::string> out;
    auto [b, e] = impl_->query.equal_range(name);
    for (auto it = b; it != e; ++it) out.push_back(it->second);
    return out;
}

// The first form getter called reads the body, so it can throw the errors of ensure_body.
std::string Request::form(const std::string& name, const std::string& dflt) const {
    impl_->ensure_body();
    auto it = impl_->form.find(name);
    return it == impl_->form.end() ? dflt : it->second;
}

// Only a sent value is trimmed; `dflt` comes back as given.
std::string Request::f(const std::string& name, const std::string& dflt) const {
    impl_->ensure_body();
    auto it = impl_->form.find(name);
    return it == impl_->form.end() ? dflt : trim(it->second);
}

bool Request::has_form(const std::string& name) const {
    impl_->ensure_body();
    return impl_->form.count(name) > 0;
}

std::string Request::form_required(const std::string& name) const {
    impl_->ensure_body();
    auto it = impl_->form.find(name);
    // Absence is the error here: a field sent empty passes.
    if (it == impl_->form.end()) throw HttpError(400, "", name);
    return it->second;
}

std::vector<std::string> Request::form_list(const std::string& name) const {
    impl_->ensure_body();
    std::vector<std::string> out;
    auto [b, e] = impl_->form.equal_range(name);
    for (auto it = b; it != e; ++it) out.push_back(it->second);
    return out;
}

const std::multimap<std::string, std::string>& Request::form_fields() const {
    impl_->ensure_body();
    return impl_->form;
}

// Points into the request's own list, which is filled once, so the pointer holds until the request
// ends.
const UploadedFile* Request::file(const std::string& field) const {
    impl_->ensure_body();
    for (const auto& u : impl_->uploads)
        if (u.field == field) return &u;
    return nullptr;
}

std::vector<const UploadedFile*> Request::files(const std::string& field) const {
    impl_->ensure_body();
    std::vector<const UploadedFile*> out;
    for (const auto& u : impl_->uploads)
        if (u.field == field) out.push_back(&u);
    return out;
}

const std::string& Request::body() const {
    impl_->ensure_body();
    // A body kept on disk is loaded at the first ask and then stays in memory; a view that can
    // work from a file spares this by using body_file().
    if (!impl_->body_path.empty() && impl_->body.empty()) {
        std::ifstream in(impl_->body_path, std::ios::binary);
        impl_->body.assign(std::istreambuf_iterator<char>(in), {});
    }
    return impl_->body;
}

// Empty when the body stayed in memory, so callers must be ready to use body() instead.
std::filesystem::path Request::body_file() const {
    impl_->ensure_body();
    return impl_->body_path;
}

Json Request::json_body() const {
    // With exceptions off, malformed text gives a discarded value; an empty body does too, and so
    // ends as a 400.
    Json j = Json::parse(body(), nullptr, false);
    if (j.is_discarded()) throw HttpError(400, "The page could not understand that request.");
    return j;
}

uint64_t Request::max_body() const { return impl_->max_body; }
// Takes effect only if called before the body is first read.
void Request::set_max_body(uint64_t bytes) { impl_->max_body = bytes; }

// The length the client declared, without reading the body.
std::optional<uint64_t> Request::content_length() const {
    if (!impl_->hreq->has_header("Content-Length")) return std::nullopt;
    try {
        return std::stoull(impl_->hreq->get_header_value("Content-Length"));
    } catch (...) {
        return std::nullopt;
    }
}

Session& Request::session() { return impl_->session; }

// The context starts as null and must be set before this is called.
Db& Request::db() { return impl_->context->db(); }

std::map<std::string, std::any>& Request::g() { return impl_->g; }

}  // namespace vl::web

namespace vl::web {
std::exception_ptr Request::error() const { return impl_->error; }
const std::string& Request::error_reference() const { return impl_->error_reference; }
}  // namespace vl::web
