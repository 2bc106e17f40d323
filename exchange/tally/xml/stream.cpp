// Decoding, cleaning and the streaming parse of a Tally XML file.
#include <expat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/base/text_norm.h"
#include "exchange/reader/formats/decode_text.h"
#include "exchange/reader/problems.h"
#include "exchange/tally/xml/tally_xml.h"

namespace vl::exchange::tally {

namespace {

enum class Enc { Utf8, Utf16Le, Utf16Be, Cp1252 };

// Room kept in a chunk's buffer for text put in front of it.
constexpr size_t kChunkSlack = 16384;

void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Length of a UTF-8 sequence from its lead byte, 0 for a byte that leads none.
int lead_len(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Bytes at the end of `data` that begin a UTF-8 sequence not yet complete.
size_t incomplete_tail(std::string_view data) {
    const size_t n = data.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(data[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        int len = lead_len(c);
        return len > int(back) ? back : 0;
    }
    return 0;
}

// Incremental decoder to UTF-8 with U+FFFD for what cannot be decoded.
// UTF-8 that is already valid is handed back in the buffer it came in.
class Decoder {
public:
    explicit Decoder(Enc enc) : enc_(enc) {}

    std::string decode(std::string&& raw, bool final) {
        std::string data;
        if (carry_.empty()) {
            data = std::move(raw);
        } else {
            data = std::move(carry_);
            data.append(raw);
        }
        carry_.clear();
        std::string out;
        switch (enc_) {
        case Enc::Cp1252:
            return filereader::decode_cp1252(data);
        case Enc::Utf8: {
            const size_t keep = final ? 0 : incomplete_tail(data);
            if (keep > 0) {
                carry_.assign(data, data.size() - keep, keep);
                data.resize(data.size() - keep);
            }
            if (filereader::valid_utf8(data)) return data;
            return filereader::decode_utf8_lossy(data);
        }
        case Enc::Utf16Le:
        case Enc::Utf16Be: {
            out.reserve(data.size() * 3 / 2);
            const bool le = enc_ == Enc::Utf16Le;
            size_t i = 0;
            auto unit = [&](size_t at) -> uint32_t {
                auto b0 = static_cast<unsigned char>(data[at]), b1 = static_cast<unsigned char>(data[at + 1]);
                return le ? uint32_t(b0 | (b1 << 8)) : uint32_t((b0 << 8) | b1);
            };
            while (i + 1 < data.size()) {
                uint32_t u = unit(i);
                if (u < 0x80) {
                    out += char(u);
                    i += 2;
                } else if (u >= 0xD800 && u <= 0xDBFF) {
                    if (i + 3 >= data.size()) {
                        if (!final) break;  // the low half comes with the next chunk
                        put_utf8(out, 0xFFFD);
                        i += 2;
                        continue;
                    }
                    uint32_t lo = unit(i + 2);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                        i += 4;
                    } else {
                        put_utf8(out, 0xFFFD);
                        i += 2;
                    }
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    put_utf8(out, 0xFFFD);
                    i += 2;
                } else {
                    put_utf8(out, u);
                    i += 2;
                }
            }
            if (i < data.size()) {
                if (final)
                    put_utf8(out, 0xFFFD);
                else
                    carry_ = data.substr(i);
            }
            return out;
        }
        }
        return out;
    }

private:
    Enc enc_;
    std::string carry_;
};

bool xml_char(uint64_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_dec(char c) { return c >= '0' && c <= '9'; }

// A byte the cleaning has to look at: '&' or a C0 control other than tab,
// line feed and carriage return.
inline bool cleaning_stop(unsigned char u) { return u == '&' || (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD); }

// The first such byte at or after `from`, or `n`. Most text has none, so
// sixteen bytes are looked at together where the processor can.
size_t next_stop(const char* p, size_t from, size_t n) {
    size_t i = from;
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&'), top = _mm_set1_epi8(0x1F), tab = _mm_set1_epi8(0x9),
                  lf = _mm_set1_epi8(0xA), cr = _mm_set1_epi8(0xD);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, top), v);
        const __m128i allowed =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
        const __m128i hit = _mm_or_si128(_mm_andnot_si128(allowed, control), _mm_cmpeq_epi8(v, amp));
        if (const int mask = _mm_movemask_epi8(hit)) return i + size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    for (; i < n; ++i)
        if (cleaning_stop(static_cast<unsigned char>(p[i]))) return i;
    return n;
}

// At an '&': when a numeric character reference starts there, its end
// (after the semicolon) and whether its code is a character XML allows.
bool numeric_ref(std::string_view s, size_t i, size_t& end, bool& allowed) {
    if (!(i + 2 < s.size() && s[i + 1] == '#')) return false;
    size_t j = i + 2;
    bool hex = false;
    if (s[j] == 'x' || s[j] == 'X') {
        hex = true;
        ++j;
    }
    const size_t start = j;
    while (j < s.size() && (hex ? is_hex(s[j]) : is_dec(s[j]))) ++j;
    if (!(j > start && j < s.size() && s[j] == ';')) return false;
    uint64_t code = 0;
    bool big = false;
    for (size_t k = start; k < j; ++k) {
        int d = is_dec(s[k]) ? s[k] - '0' : (std::tolower(static_cast<unsigned char>(s[k])) - 'a' + 10);
        code = code * (hex ? 16 : 10) + uint64_t(d);
        if (code > 0x10FFFF) big = true;
        if (big) code = 0x110000;
    }
    allowed = xml_char(code);
    end = j + 1;
    return true;
}

// Invalid numeric references and literal C0 controls removed; a text with
// neither is handed back as it came.
std::string clean(std::string&& s) {
    const size_t n = s.size();
    size_t i = next_stop(s.data(), 0, n);
    if (i == n) return std::move(s);
    std::string out;
    out.reserve(n);
    out.append(s, 0, i);
    while (i < n) {
        if (s[i] == '&') {
            size_t end = 0;
            bool allowed = false;
            if (numeric_ref(s, i, end, allowed)) {
                if (allowed) out.append(s, i, end - i);
                i = end;
            } else {
                out += '&';
                ++i;
            }
        } else {
            ++i;  // a control character
        }
        const size_t j = next_stop(s.data(), i, n);
        out.append(s, i, j - i);
        i = j;
    }
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "<!" then blanks and DOCTYPE or ENTITY in any case. A '!' is rare in a
// Tally file, so the search goes by it.
bool has_declaration(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    for (size_t k = 1; k < n;) {
        const void* hit = std::memchr(p + k, '!', n - k);
        if (!hit) break;
        const size_t bang = size_t(static_cast<const char*>(hit) - p);
        k = bang + 1;
        if (p[bang - 1] != '<') continue;
        size_t j = bang + 1;
        while (j < n && blank(p[j])) ++j;
        for (std::string_view word : {"DOCTYPE", "ENTITY"}) {
            if (n - j < word.size()) continue;
            bool same = true;
            for (size_t m = 0; m < word.size() && same; ++m)
                same = std::toupper(static_cast<unsigned char>(p[j + m])) == word[m];
            if (same) return true;
        }
    }
    return false;
}

constexpr const char* kDeclarations =
    "This file has DOCTYPE/ENTITY declarations. Tally exports never do, so it is not imported.";

// The last `n` code points of a UTF-8 text.
std::string_view last_chars(std::string_view s, size_t n) {
    size_t i = s.size(), seen = 0;
    while (i > 0 && seen < n) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++seen;
    }
    return s.substr(i);
}

// The encoding of a file from its first chunk, and the bytes of its mark.
Enc detect_encoding(std::string_view head, size_t& skip) {
    skip = 0;
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xFE) {
        skip = 2;
        return Enc::Utf16Le;
    }
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFE && static_cast<unsigned char>(head[1]) == 0xFF) {
        skip = 2;
        return Enc::Utf16Be;
    }
    if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") {
        skip = 3;
        return Enc::Utf8;
    }
    std::string_view probe = head.substr(0, 400);
    size_t zeros = size_t(std::count(probe.begin(), probe.end(), '\0'));
    if (zeros > probe.size() / 4) return head.size() > 1 && head[1] == '\0' ? Enc::Utf16Le : Enc::Utf16Be;
    std::string_view whole = head.substr(0, head.size() - incomplete_tail(head));
    return filereader::valid_utf8(whole) ? Enc::Utf8 : Enc::Cp1252;
}

}  // namespace

struct TextPieces::State {
    std::istream& in;
    std::function<void(size_t)> bytes_read;
    std::optional<Decoder> decoder;
    bool done = false;
    bool first = true;
    std::string held;         // a cut reference put in front of the next piece
    std::string clean_tail;   // the previous cleaned piece's last characters

    explicit State(std::istream& i, std::function<void(size_t)> b) : in(i), bytes_read(std::move(b)) {}

    bool read_chunk(std::string& into) {
        // Room for what is put in front of a chunk's text later (a cut
        // reference, the splitter's unfinished markup) without growing it.
        into.reserve(CHUNK + kChunkSlack);
        into.resize(CHUNK);
        in.read(into.data(), std::streamsize(CHUNK));
        into.resize(size_t(in.gcount()));
        if (in.bad()) throw std::ios_base::failure("The file could not be read.");
        return !into.empty();
    }

    // Whether the stream has nothing more, asked of its own buffer, so that
    // the last piece is known as the last without reading a chunk ahead.
    bool at_end() {
        const bool end = std::char_traits<char>::eq_int_type(in.peek(), std::char_traits<char>::eof());
        if (in.bad()) throw std::ios_base::failure("The file could not be read.");
        return end;
    }
};

TextPieces::TextPieces(std::istream& in, std::function<void(size_t)> bytes_read)
    : s_(std::make_unique<State>(in, std::move(bytes_read))) {}
TextPieces::~TextPieces() = default;

bool TextPieces::next(std::string& piece) {
    State& s = *s_;
    while (!s.done) {
        // The caller's last piece is done with: its buffer takes the next chunk.
        std::string chunk = std::move(piece);
        piece.clear();
        bool final = false;
        if (!s.decoder) {
            if (!s.read_chunk(chunk)) throw TallyError("The file is empty.");
            size_t skip = 0;
            const Enc enc = detect_encoding(chunk, skip);
            s.decoder.emplace(enc);
            if (s.bytes_read) s.bytes_read(chunk.size());
            chunk.erase(0, skip);
        } else {
            if (s.read_chunk(chunk) && s.bytes_read) s.bytes_read(chunk.size());
        }
        final = chunk.empty() || s.at_end();
        std::string text = s.decoder->decode(std::move(chunk), final);
        if (!s.held.empty()) {
            text.insert(0, s.held);
            s.held.clear();
        }
        if (!final) {
            // Only the last characters can hold a cut reference or declaration:
            // 16 characters are at most 64 bytes.
            size_t hold = std::string::npos;
            const size_t near = text.size() > 64 ? text.size() - 64 : 0;
            if (const void* at = memrchr(text.data() + near, '&', text.size() - near)) {
                const size_t amp = size_t(static_cast<const char*>(at) - text.data());
                if (text.find(';', amp) == std::string::npos &&
                    text::char_count(std::string_view(text).substr(amp)) < 16)
                    hold = amp;
            }
            // A markup declaration cut by the boundary ("<!DOC" | "TYPE") waits
            // for its rest, so that it is judged whole before the parser sees it.
            const size_t close = text.size() > 23 ? text.size() - 23 : 0;
            size_t bang = std::string_view(text).substr(close).rfind("<!");
            if (bang != std::string::npos) {
                bang += close;
                if (text.find('>', bang) == std::string::npos) hold = std::min(hold, bang);
            }
            if (hold != std::string::npos) {
                s.held.assign(text, hold);
                text.resize(hold);
            }
        }
        std::string cleaned = clean(std::move(text));
        // Judged after cleaning: taking out controls and references could join
        // "<!" and "DOCTYPE" that were apart before, and it never parts them.
        if (has_declaration(cleaned) || has_declaration(s.clean_tail + cleaned.substr(0, 64)))
            throw TallyError(kDeclarations);
        s.clean_tail =
            std::string(last_chars(s.clean_tail + cleaned.substr(cleaned.size() > 96 ? cleaned.size() - 96 : 0), 24));
        if (s.first) {
            s.first = false;
            size_t at = 0;
            while (cleaned.compare(at, 3, "\xEF\xBB\xBF") == 0) at += 3;
            cleaned.erase(0, at);
        }
        if (final) s.done = true;
        if (!cleaned.empty()) {
            piece = std::move(cleaned);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- parse

namespace {

// Text given to an expat parser at one call: it copies what it is given into
// a buffer of its own and finishes the records in it before any is handed
// out, so that this bounds both.
constexpr size_t kFeedSlice = 16 * 1024;

// The most one record's tree may take. Tally's largest vouchers take a few
// hundred kilobytes; a file whose one record holds gigabytes is refused
// rather than held whole.
constexpr size_t kMostRecordBytes = size_t(32) << 20;
constexpr const char* kRecordTooLarge =
    "One entry of this file (a voucher or a master) takes more than 32 MB, far more than Tally ever writes, so the "
    "file cannot be read. Please export it from Tally again.";
// What a parsing thread's batch may build before the main parser reads it
// instead, handing its records out as it goes.
constexpr size_t kMostBatchBytes = size_t(8) << 20;

// Elements a parsing thread has finished with, kept for the next batches:
// most of a worker's time would otherwise go to allocating and freeing them
// and their buffers. Only worker threads keep any; they free them as they end.
struct KeptElements {
    bool on = false;
    std::vector<Element*> free;
    ~KeptElements() {
        on = false;
        for (Element* e : free) delete e;
    }
};
thread_local KeptElements kept;
constexpr size_t kMostKept = 1024;
constexpr size_t kLongestKeptText = 256;

ElementPtr new_element() {
    if (kept.free.empty()) return ElementPtr(new Element);
    Element* e = kept.free.back();
    kept.free.pop_back();
    return ElementPtr(e);
}

}  // namespace

namespace {

// Lets go of one element whose children are gone already.
void release_one(Element* e) {
    if (!kept.on || kept.free.size() >= kMostKept) {
        delete e;
        return;
    }
    e->tag = {};
    e->attrs.clear();
    if (e->text.capacity() > kLongestKeptText)
        std::string().swap(e->text);
    else
        e->text.clear();
    e->parent = nullptr;
    e->own_tag.reset();
    try {
        kept.free.push_back(e);
    } catch (...) {
        delete e;
    }
}

}  // namespace

void ElementRelease::operator()(Element* e) const {
    // A tree is taken apart from its leaves up, without recursion and
    // without memory of its own: a record nested as deep as the parse allows
    // is let go like a flat one.
    Element* at = e;
    while (at) {
        if (!at->children.empty()) {
            Element* child = at->children.back().release();
            at->children.pop_back();
            child->parent = at;
            at = child;
            continue;
        }
        Element* up = at == e ? nullptr : at->parent;
        release_one(at);
        at = up;
    }
}

namespace {

bool is_record(std::string_view tag) {
    switch (tag.size()) {
    case 4: return tag == "UNIT";
    case 5: return tag == "GROUP";
    case 6: return tag == "BUDGET" || tag == "GODOWN" || tag == "LEDGER";
    case 7: return tag == "COMPANY" || tag == "VOUCHER";
    case 8: return tag == "CURRENCY" || tag == "EMPLOYEE";
    case 9: return tag == "STOCKITEM";
    case 10: return tag == "COSTCENTRE" || tag == "STOCKGROUP";
    case 11: return tag == "VOUCHERTYPE";
    case 12: return tag == "COSTCATEGORY" || tag == "TALLYMESSAGE";
    case 13: return tag == "STOCKCATEGORY";
    case 16: return tag == "SVCURRENTCOMPANY";
    default: return false;
    }
}

// A record the voucher pass passes over with all it holds: any but a voucher,
// a message, a company or the current-company switch.
bool master_record(std::string_view tag) {
    return tag != "VOUCHER" && tag != "TALLYMESSAGE" && tag != "COMPANY" && tag != "SVCURRENTCOMPANY" &&
           is_record(tag);
}

// What the parse needs to know of an element name, worked out once per name.
struct NameInfo {
    std::string local;
    bool record = false;
    bool master = false;
    bool message = false;  // TALLYMESSAGE
};

NameInfo name_info(std::string_view raw) {
    NameInfo n;
    n.local = local_name(raw);
    n.record = is_record(n.local);
    n.master = master_record(n.local);
    n.message = n.local == "TALLYMESSAGE";
    return n;
}

struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One parser's element names. Entries never move, so elements point at their
// local names for as long as the parser lives. A file of endless different
// names stops filling the table; those elements keep their own.
class Names {
public:
    const NameInfo* find(std::string_view raw) {
        // A file uses few names, over and over: a small table of recent ones first.
        Recent* recent = nullptr;
        if (!raw.empty()) {
            const size_t n = raw.size();
            const auto at = [&](size_t i) { return size_t(static_cast<unsigned char>(raw[i])); };
            recent = &recent_[(n * 131 + at(0) * 31 + at(n / 2) * 7 + at(n - 1)) % kRecent];
            if (recent->info && recent->name == raw) return recent->info;
        }
        auto it = map_.find(raw);
        if (it == map_.end()) {
            if (map_.size() >= kMaxNames) return nullptr;
            it = map_.emplace(std::string(raw), name_info(raw)).first;
        }
        if (recent) *recent = {it->first, &it->second};
        return &it->second;
    }

private:
    static constexpr size_t kMaxNames = 4096;
    static constexpr size_t kRecent = 61;
    struct Recent {
        std::string_view name;
        const NameInfo* info = nullptr;
    };
    std::unordered_map<std::string, NameInfo, ViewHash, std::equal_to<>> map_;
    Recent recent_[kRecent];
};

// A finished record in the order its end came.
struct Ready {
    const std::string* tag;
    ElementPtr element;
    bool in_master;
    Prepared prepared;
};

using Keep = std::function<bool(const std::string& tag)>;

// One expat parser and the element tree of the record it is in. Elements
// outside every record (the ENVELOPE, HEADER and BODY shells) are only
// counted, never built.
class Parse {
public:
    // `check_root`: the parser reads the whole file behind the wrapper and
    // judges its first element.
    Parse(bool check_root, const Keep* keep) : check_root_(check_root), keep_(keep) {
        parser_ = XML_ParserCreate("UTF-8");
        if (!parser_) throw std::bad_alloc();
        setup();
    }
    ~Parse() { XML_ParserFree(parser_); }
    Parse(const Parse&) = delete;
    Parse& operator=(const Parse&) = delete;

    // A new document with the same names.
    void reset() {
        XML_ParserReset(parser_, "UTF-8");
        setup();
        stack_.clear();
        ready.clear();
        in_record_ = masters_open_ = skipping_ = tree_depth_ = 0;
        live_ = ready_bytes_ = 0;
        root_checked = bad_root = too_deep_ = too_large_ = batch_full_ = false;
    }

    // Stops a parse whose finished records, not yet handed out, pass `bytes`
    // (a parsing thread, which hands out a whole batch at once).
    void limit_ready(size_t bytes) { most_ready_ = bytes; }

    // False when the parser finds a fault.
    bool feed(std::string_view text, bool final) {
        return XML_Parse(parser_, text.data(), int(text.size()), final ? XML_TRUE : XML_FALSE) != XML_STATUS_ERROR;
    }

    // The same for text that is not the last, given in slices.
    bool feed_slices(std::string_view text) {
        for (; !text.empty(); text.remove_prefix(std::min(text.size(), kFeedSlice)))
            if (!feed(text.substr(0, kFeedSlice), false)) return false;
        return true;
    }

    [[noreturn]] void fail() const {
        if (bad_root) throw TallyError("This XML file is not a Tally export (it has no ENVELOPE).");
        if (too_deep_) throw TallyError(filereader::kTooDeep);
        if (too_large_) throw TallyError(kRecordTooLarge);
        throw TallyError(std::string("This is not a readable Tally XML file (") +
                         XML_ErrorString(XML_GetErrorCode(parser_)) + ", line " +
                         std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                         std::to_string(XML_GetCurrentColumnNumber(parser_)) + ").");
    }

    std::vector<Ready> ready;  // finished records, in order
    bool root_checked = false;
    bool bad_root = false;

private:
    struct Open {
        Element* element = nullptr;  // none outside records
        const std::string* local = nullptr;
        bool record = false, master = false, message = false;
        ElementPtr owned;  // an outermost record
        size_t live_before = 0;  // of a record: the bytes of the trees when it began
    };

    // Ends the parse at a fault of the file's shape (the flag says which).
    void refuse(bool& flag) {
        flag = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    // Counts bytes the open records' trees now hold.
    bool grow(size_t bytes) {
        live_ += bytes;
        if (live_ > kMostRecordBytes)
            refuse(too_large_);
        else if (most_ready_ != 0 && live_ + ready_bytes_ > most_ready_)
            refuse(batch_full_);  // the main parser reads it
        return !stopped();
    }

    bool stopped() const { return bad_root || too_deep_ || too_large_ || batch_full_; }

    void setup() {
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Parse::start, &Parse::end);
        XML_SetCharacterDataHandler(parser_, &Parse::chars);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 6)
        // Records are handed out after every feed, in file order with the
        // ones other parsers read: none may wait inside the parser.
        XML_SetReparseDeferralEnabled(parser_, XML_FALSE);
#endif
    }

    static void start(void* ud, const XML_Char* name, const XML_Char** atts) {
        auto* p = static_cast<Parse*>(ud);
        if (p->stopped()) return;
        // Depth inside records (the trees kept and the records passed over)
        // and outside them are each bounded: the parser keeps every open
        // element, and the converters walk the trees.
        if (p->skipping_ > 0) {
            if (p->tree_depth_ + p->skipping_ >= filereader::MAX_NESTING) return p->refuse(p->too_deep_);
            ++p->skipping_;
            return;
        }
        const NameInfo* info = p->names_.find(name);
        NameInfo own;
        if (!info) {
            own = name_info(name);
            info = &own;
        }
        const bool in_tree = p->in_record_ > 0 || info->record;
        if (in_tree ? p->tree_depth_ >= filereader::MAX_NESTING
                    : p->stack_.size() - size_t(p->tree_depth_) >= size_t(filereader::MAX_NESTING))
            return p->refuse(p->too_deep_);
        if (p->check_root_ && p->stack_.size() == 1 && !p->root_checked) {
            p->root_checked = true;
            const std::string& t = info->local;
            if (t != "ENVELOPE" && t != "TALLYMESSAGE" && t != "IMPORTDATA" && t != "BODY") {
                p->bad_root = true;
                XML_StopParser(p->parser_, XML_FALSE);
                return;
            }
        }
        if (info->record) {
            // Neither kept as a tree nor handed out: the other pass reads it.
            if (p->keep_ && *p->keep_ && !(*p->keep_)(info->local)) {
                p->skipping_ = 1;
                return;
            }
            ++p->in_record_;
            if (info->master) ++p->masters_open_;
        }
        Open o;
        o.record = info->record;
        o.master = info->master;
        o.message = info->message;
        o.live_before = p->live_;
        if (p->in_record_ > 0) {
            size_t bytes = sizeof(Element) + sizeof(ElementPtr);
            for (int i = 0; atts[i]; i += 2)
                bytes += sizeof(std::pair<std::string, std::string>) + std::strlen(atts[i]) + std::strlen(atts[i + 1]);
            if (!p->grow(bytes)) return;
            ElementPtr el = new_element();
            if (info == &own) {
                el->own_tag = std::make_unique<std::string>(std::move(own.local));
                el->tag = *el->own_tag;
                o.local = el->own_tag.get();
            } else {
                el->tag = info->local;
                o.local = &info->local;
            }
            for (int i = 0; atts[i]; i += 2) el->attrs.emplace_back(atts[i], atts[i + 1]);
            o.element = el.get();
            Element* parent = p->stack_.empty() ? nullptr : p->stack_.back().element;
            if (parent) {
                el->parent = parent;
                if (parent->children.empty()) parent->children.reserve(8);
                parent->children.push_back(std::move(el));
            } else {
                o.owned = std::move(el);
            }
            ++p->tree_depth_;
        }
        p->stack_.push_back(std::move(o));
    }

    static void end(void* ud, const XML_Char*) {
        auto* p = static_cast<Parse*>(ud);
        if (p->skipping_ > 0) {
            --p->skipping_;
            return;
        }
        if (p->stopped() || p->stack_.empty()) return;
        Open o = std::move(p->stack_.back());
        p->stack_.pop_back();
        if (o.element) --p->tree_depth_;
        if (!o.record) return;
        --p->in_record_;
        // The record leaves the trees for the queue of finished ones.
        const size_t bytes = p->live_ - o.live_before;
        p->live_ = o.live_before;
        p->ready_bytes_ += bytes;
        if (o.master) --p->masters_open_;
        ElementPtr owned = std::move(o.owned);
        if (!owned) {
            // Detached at once: the record lives in the queue until it is handed out.
            auto& kids = o.element->parent->children;
            for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                if (it->get() == o.element) {
                    owned = std::move(*it);
                    kids.erase(std::next(it).base());
                    break;
                }
            if (!owned) return;
        }
        owned->parent = nullptr;
        p->ready.push_back({o.local, std::move(owned), !o.message && p->masters_open_ > 0, {}});
    }

    static void chars(void* ud, const XML_Char* s, int len) {
        auto* p = static_cast<Parse*>(ud);
        // Text outside records (blanks between them in the shells) is not kept,
        // nor the blanks that open a text (those between child elements, mostly).
        if (p->skipping_ != 0 || p->in_record_ == 0 || p->stopped()) return;
        if (!p->grow(size_t(len))) return;
        std::string& text = p->stack_.back().element->text;
        if (text.empty()) {
            int i = 0;
            while (i < len && blank(s[i])) ++i;
            text.append(s + i, size_t(len - i));
        } else {
            text.append(s, size_t(len));
        }
    }

    XML_Parser parser_ = nullptr;
    bool check_root_;
    const Keep* keep_;
    Names names_;
    std::vector<Open> stack_;
    int in_record_ = 0;     // open records
    int masters_open_ = 0;  // open master records
    int skipping_ = 0;      // depth inside a record this pass has no use for
    int tree_depth_ = 0;    // open elements kept in trees
    size_t live_ = 0;       // bytes of the open records' trees, about
    size_t ready_bytes_ = 0;  // of the records finished since the last reset
    size_t most_ready_ = 0;   // 0: no bound
    bool too_deep_ = false, too_large_ = false, batch_full_ = false;
};

// Where "<?" starts, searched by the '?' (rare in a Tally file).
size_t find_pi(std::string_view s, size_t from, bool xml_only) {
    const char* p = s.data();
    for (size_t k = from + 1; k < s.size();) {
        const void* hit = std::memchr(p + k, '?', s.size() - k);
        if (!hit) break;
        const size_t q = size_t(static_cast<const char*>(hit) - p);
        if (p[q - 1] == '<' && (!xml_only || s.compare(q + 1, 3, "xml") == 0)) return q - 1;
        k = q + 1;
    }
    return std::string_view::npos;
}

size_t rfind_pi(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    while (n > 1) {
        const void* hit = memrchr(p + 1, '?', n - 1);
        if (!hit) break;
        const size_t q = size_t(static_cast<const char*>(hit) - p);
        if (p[q - 1] == '<') return q - 1;
        n = q;
    }
    return std::string_view::npos;
}

// Compacted in place: the text is a chunk's buffer, and a copy would double it.
std::string strip_declarations(std::string&& whole) {
    size_t at = find_pi(whole, 0, true);
    if (at == std::string::npos) return std::move(whole);
    char* p = whole.data();
    size_t out = at, i = at;
    for (; at != std::string_view::npos; at = find_pi(whole, i, true)) {
        const size_t close = whole.find("?>", at + 5);
        if (close == std::string::npos) break;
        std::memmove(p + out, p + i, at - i);
        out += at - i;
        i = close + 2;
    }
    std::memmove(p + out, p + i, whole.size() - i);
    whole.resize(out + whole.size() - i);
    return std::move(whole);
}

// ---------------------------------------------------------------- messages read side by side
//
// Most of a large export is top-level TALLYMESSAGE elements one after another.
// Runs of them ("batches") are cut out of the text and parsed by parsers of
// their own on worker threads; the main parser, which reads everything else,
// is fed blanks with the same line breaks in their place, so that its lines
// and columns, and so its fault messages, stay those of the whole file. The
// records of every batch are handed out in file order with the main parser's.
//
// A batch begins only where the main parser would be between elements, inside
// the file's root and inside no record, which a light scan of the text outside
// batches tells. Where a batch ends is a guess (the next end tag of the name);
// its own parser proves it: a batch that is not a run of whole elements is a
// fault there, and the main parser then reads that batch and everything after
// it itself, so the file's own fault message (or its records) come as they
// would have.

constexpr size_t kBatchTarget = 64 * 1024;        // text of one batch
constexpr size_t kLongestMessage = 4 * 1048576;  // a longer one is read by the main parser
constexpr size_t kLongestWait = 4 * 1048576;     // an unfinished tag or comment longer than this ends the splitting

struct Batch {
    std::string text;
    std::vector<Ready> records;
    std::string blanks;  // what the main parser is fed instead
    size_t worker = 0;   // the worker that parsed it, and so frees it
    bool ok = false;
    bool done = false;
};

// Set bits of a mask with few of them.
size_t bits(unsigned mask) {
    size_t n = 0;
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

// The blanks that stand for `text` in the main parser: one blank, a line feed
// for every line break the parser counts (CR LF, CR or LF), then a blank for
// every character of the last line.
std::string blanks_for(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    size_t crs = 0, lfs = 0, pairs = 0, i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    unsigned cr_before = 0;  // a CR ended the last sixteen bytes
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned c = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        const unsigned l = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        crs += bits(c);
        lfs += bits(l);
        pairs += bits(c & (l >> 1)) + (cr_before & l & 1u);
        cr_before = (c >> 15) & 1u;
    }
    if (i > 0 && i < n && cr_before && p[i] == '\n') ++pairs;
#endif
    for (; i < n; ++i) {
        if (p[i] == '\r') {
            ++crs;
            if (i + 1 < n && p[i + 1] == '\n') ++pairs;
        } else if (p[i] == '\n') {
            ++lfs;
        }
    }
    const size_t breaks = crs + lfs - pairs;
    size_t last = 0;  // where the last line begins
    for (size_t k = n; k > 0; --k)
        if (p[k - 1] == '\r' || p[k - 1] == '\n') {
            last = k;
            break;
        }
    size_t column = 0;
    for (size_t k = last; k < n; ++k)
        if ((static_cast<unsigned char>(p[k]) & 0xC0) != 0x80) ++column;
    std::string out(1 + breaks + column, ' ');
    std::fill(out.begin() + 1, out.begin() + 1 + std::ptrdiff_t(breaks), '\n');
    return out;
}

// Worker threads parsing batches, each with a parser of its own.
class Workers {
public:
    Workers(size_t count, const Keep* keep, const Prepare* prepare)
        : keep_(keep), prepare_(prepare), spent_(count) {
        for (size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { run(i); });
    }
    ~Workers() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void submit(std::shared_ptr<Batch> b) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(b));
        }
        work_.notify_one();
    }

    void wait(Batch& b) {
        std::unique_lock lock(mu_);
        finished_.wait(lock, [&] { return b.done; });
    }

    // A batch whose records are handed out: freed by a worker, where its
    // elements were made.
    void give_back(std::shared_ptr<Batch> b) {
        std::lock_guard lock(mu_);
        spent_[b->worker].push_back(std::move(b));
    }

private:
    void run(size_t me) {
        kept.on = true;
        Parse parse(false, keep_);
        parse.limit_ready(kMostBatchBytes);
        std::unique_lock lock(mu_);
        while (true) {
            work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            std::shared_ptr<Batch> b = std::move(queue_.front());
            queue_.pop_front();
            std::vector<std::shared_ptr<Batch>> spent;
            spent.swap(spent_[me]);
            lock.unlock();
            spent.clear();
            bool ok = false;
            try {
                parse.reset();
                ok = parse.feed("<ZUVBATCH>", false) && parse.feed_slices(b->text) && parse.feed("</ZUVBATCH>", true);
                if (ok) {
                    b->records = std::move(parse.ready);
                    b->blanks = blanks_for(b->text);
                    if (prepare_ && *prepare_)
                        for (auto& r : b->records) {
                            try {
                                (*prepare_)(*r.tag, *r.element, r.in_master, r.prepared);
                            } catch (...) {
                                r.prepared = {};  // made again in its turn, where its fault then shows
                            }
                        }
                }
            } catch (...) {
                ok = false;  // out of memory, say: the main parser reads it
            }
            parse.ready.clear();
            if (!ok) b->records.clear();
            b->worker = me;
            lock.lock();
            b->ok = ok;
            b->done = true;
            finished_.notify_all();
        }
    }

    const Keep* keep_;
    const Prepare* prepare_;
    std::mutex mu_;
    std::condition_variable work_, finished_;
    std::deque<std::shared_ptr<Batch>> queue_;
    std::vector<std::vector<std::shared_ptr<Batch>>> spent_;  // for each worker
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

bool name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

// Cuts the text the main parser would read into text it reads itself and
// batches of top-level messages.
class Splitter {
public:
    struct Piece {
        std::string text;              // for the main parser
        std::shared_ptr<Batch> batch;  // or a batch
    };

    explicit Splitter(bool on) : off_(!on) {}

    // Appends what `text` gives to `out`; `final` at the end of the file.
    // The buffer of a chunk that is done with goes to `spare`, for the next.
    void push(std::string&& text, bool final, std::vector<Piece>& out, std::string& spare) {
        if (off_) {
            if (!buf_.empty()) out.push_back({std::move(buf_), nullptr});
            buf_.clear();
            if (!text.empty()) out.push_back({std::move(text), nullptr});
            return;
        }
        // The unfinished rest goes in front of the new text, which has room
        // for it: the buffer stays the size of a chunk.
        if (!buf_.empty()) text.insert(0, buf_);
        buf_ = std::move(text);
        size_t pos = 0, shell = 0;  // `shell`: where the main parser's text begins
        size_t keep = buf_.size();  // where unfinished text begins
        const std::string_view s = buf_;
        const size_t n = s.size();
        while (!off_) {
            const void* hit = pos < n ? std::memchr(s.data() + pos, '<', n - pos) : nullptr;
            if (!hit) {
                pos = n;
                break;
            }
            const size_t lt = size_t(static_cast<const char*>(hit) - s.data());
            const Step step = look(s, lt, final);
            if (step.wait) {
                if (n - lt > kLongestWait) off_ = true;
                keep = lt;
                break;
            }
            if (step.off) {
                off_ = true;
                break;
            }
            if (step.batch_end > 0) {
                if (lt > shell) out.push_back({std::string(s.substr(shell, lt - shell)), nullptr});
                auto b = std::make_shared<Batch>();
                b->text.assign(s.substr(lt, step.batch_end - lt));
                out.push_back({{}, std::move(b)});
                shell = pos = step.batch_end;
                continue;
            }
            pos = step.next;
        }
        if (off_) keep = n;
        if (keep > shell) out.push_back({std::string(s.substr(shell, keep - shell)), nullptr});
        // The unfinished rest is looked at again with more text.
        if (n - keep <= kChunkSlack && buf_.capacity() >= CHUNK) {
            std::string rest(s.substr(keep));
            spare = std::move(buf_);
            spare.clear();
            buf_ = std::move(rest);
        } else {
            buf_.erase(0, keep);
        }
        if (final && !buf_.empty()) {
            out.push_back({std::move(buf_), nullptr});
            buf_.clear();
        }
    }

    // No more batches: the main parser reads all from here on.
    void stop() { off_ = true; }

private:
    struct Step {
        size_t next = 0;       // where to look on
        size_t batch_end = 0;  // a batch from the '<' to here
        bool wait = false;     // the markup is not complete in the text yet
        bool off = false;      // markup this scan does not follow: no more batches
    };

    // The markup at `lt`.
    Step look(std::string_view s, size_t lt, bool final) {
        Step st;
        const size_t n = s.size();
        auto until = [&](size_t from, std::string_view end) {
            const size_t at = s.find(end, from);
            if (at == std::string_view::npos) {
                st.wait = !final;
                st.off = final;
                return;
            }
            st.next = at + end.size();
        };
        if (lt + 1 >= n) {
            st.wait = !final;
            st.off = final;
            return st;
        }
        const char c = s[lt + 1];
        if (c == '!') {
            if (n - lt < 9 && !final) {
                st.wait = true;
            } else if (s.compare(lt, 4, "<!--") == 0) {
                until(lt + 4, "-->");
            } else if (s.compare(lt, 9, "<![CDATA[") == 0) {
                until(lt + 9, "]]>");
            } else {
                st.off = true;
            }
            return st;
        }
        if (c == '?') {
            until(lt + 2, "?>");
            return st;
        }
        if (c == '/') {
            until(lt + 2, ">");
            if (st.wait || st.off) return st;
            if (open_.empty()) {
                st.off = true;
                return st;
            }
            if (open_.back()) --records_;
            open_.pop_back();
            return st;
        }
        if (!name_start(static_cast<unsigned char>(c))) {
            st.off = true;
            return st;
        }
        size_t j = lt + 1;
        while (j < n && !blank(s[j]) && s[j] != '/' && s[j] != '>') ++j;
        const std::string_view raw = s.substr(lt + 1, j - lt - 1);
        // The end of the tag, quoted values passed over.
        while (j < n && s[j] != '>') {
            if (s[j] == '"' || s[j] == '\'') {
                const size_t q = s.find(s[j], j + 1);
                if (q == std::string_view::npos) {
                    j = n;
                    break;
                }
                j = q + 1;
            } else if (s[j] == '<') {
                st.off = true;
                return st;
            } else {
                ++j;
            }
        }
        if (j >= n) {
            st.wait = !final;
            st.off = final;
            return st;
        }
        const bool empty = s[j - 1] == '/';
        st.next = j + 1;
        if (empty) return st;
        const NameInfo* info = names_.find(raw);
        const NameInfo own = info ? NameInfo{} : name_info(raw);
        if (!info) info = &own;
        if (info->message && records_ == 0 && !open_.empty()) {
            // A message between elements inside the root: a batch of it and
            // the messages that follow it, blanks between them.
            const std::string close = "</" + std::string(raw);
            size_t end = message_end(s, j + 1, close);
            if (end == 0) {
                if (!final && n - lt <= kLongestMessage) {
                    st.wait = true;
                    return st;
                }
            } else {
                while (end - lt < kBatchTarget) {
                    size_t k = end;
                    while (k < n && blank(s[k])) ++k;
                    if (s.compare(k, raw.size() + 1, "<" + std::string(raw)) != 0) break;
                    const size_t after = message_end(s, k + raw.size() + 1, close);
                    if (after == 0) break;
                    end = after;
                }
                st.batch_end = end;
                return st;
            }
        }
        open_.push_back(info->record);
        if (info->record) ++records_;
        return st;
    }

    // Just after the next end tag `close` (with its '>') from `from`, 0 when
    // the text holds none yet.
    static size_t message_end(std::string_view s, size_t from, const std::string& close) {
        if (from >= s.size()) return 0;
        const void* hit = memmem(s.data() + from, s.size() - from, close.data(), close.size());
        if (!hit) return 0;
        const size_t at = size_t(static_cast<const char*>(hit) - s.data());
        size_t k = at + close.size();
        while (k < s.size() && blank(s[k])) ++k;
        if (k >= s.size() || s[k] != '>') return 0;
        return k + 1;
    }

    bool off_;
    std::string buf_;
    std::vector<char> open_;  // elements open outside batches: whether each is a record
    int records_ = 0;
    Names names_;
};

// How many threads parse batches besides the one reading: none on a machine
// of one or two cores.
size_t worker_count(int asked) {
    if (asked >= 0) return size_t(asked);
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores <= 2) return 0;
    return std::min<size_t>(cores - 1, 4);
}

}  // namespace

void stream_records(std::istream& in, const std::function<void(size_t)>& bytes_read, const IsCancelled& cancelled,
                    const std::function<void(const std::string& tag, Element& element)>& on_record,
                    const std::function<bool(const std::string& tag)>& keep, int workers) {
    stream_placed_records(
        in, bytes_read, cancelled, [&](const std::string& tag, Element& e, bool) { on_record(tag, e); }, keep,
        workers);
}

void stream_placed_records(std::istream& in, const std::function<void(size_t)>& bytes_read,
                           const IsCancelled& cancelled, const PlacedRecord& on_record,
                           const std::function<bool(const std::string& tag)>& keep, int workers) {
    stream_prepared_records(
        in, bytes_read, cancelled, {},
        [&](const std::string& tag, Element& e, bool in_master, Prepared*) { on_record(tag, e, in_master); }, keep,
        workers);
}

void stream_prepared_records(std::istream& in, const std::function<void(size_t)>& bytes_read,
                             const IsCancelled& cancelled, const Prepare& prepare, const PreparedRecord& on_record,
                             const std::function<bool(const std::string& tag)>& keep, int workers) {
    Parse p(true, &keep);
    auto hand_out = [&](std::vector<Ready>& ready) {
        for (auto& r : ready) {
            on_record(*r.tag, *r.element, r.in_master, nullptr);
            r.element.reset();
        }
        ready.clear();
    };
    // A batch's records go back to the worker with the batch.
    auto hand_out_batch = [&](std::vector<Ready>& ready) {
        for (auto& r : ready) on_record(*r.tag, *r.element, r.in_master, r.prepared.context ? &r.prepared : nullptr);
    };
    // Records finished before a fault are handed out before it is told, so
    // that those of batches and of the main parser end at the same place.
    auto feed = [&](std::string_view text, bool final) {
        do {
            const std::string_view slice = text.substr(0, kFeedSlice);
            text.remove_prefix(slice.size());
            const bool ok = p.feed(slice, final && text.empty());
            hand_out(p.ready);
            if (!ok) p.fail();
        } while (!text.empty());
    };

    const size_t threads = worker_count(workers);
    Splitter splitter(threads > 0);
    std::optional<Workers> pool;
    // Pieces in file order not yet fed or handed out; batches among them are
    // being parsed. Their number is bounded, and with it the memory.
    std::deque<Splitter::Piece> waiting;
    size_t batches = 0;
    const size_t most = threads + 2;
    bool alone = false;  // a batch failed: the main parser reads everything since
    auto take_front = [&] {
        Splitter::Piece piece = std::move(waiting.front());
        waiting.pop_front();
        if (!piece.batch) {
            feed(piece.text, false);
            return;
        }
        --batches;
        pool->wait(*piece.batch);
        if (!alone && !piece.batch->ok) {
            alone = true;
            splitter.stop();
        }
        if (alone) {
            feed(piece.batch->text, false);
        } else {
            feed(piece.batch->blanks, false);
            hand_out_batch(piece.batch->records);
            // Only its records wait for the worker that made them.
            std::string().swap(piece.batch->text);
            std::string().swap(piece.batch->blanks);
        }
        pool->give_back(std::move(piece.batch));
    };
    std::vector<Splitter::Piece> cut;
    std::string piece, held;  // the text pieces read, and a cut declaration
    auto queue = [&](std::string&& text, bool final) {
        cut.clear();
        splitter.push(std::move(text), final, cut, piece);
        for (auto& c : cut) {
            if (c.batch) {
                if (!pool) pool.emplace(threads, &keep, &prepare);
                pool->submit(c.batch);
                ++batches;
            }
            waiting.push_back(std::move(c));
            while (!waiting.empty() && (!waiting.front().batch || batches > most)) take_front();
        }
    };

    feed("<ZUVFILE>", false);
    TextPieces pieces(in, bytes_read);
    while (pieces.next(piece)) {
        if (cancelled && cancelled()) throw Cancelled();
        std::string text = std::move(piece);
        piece.clear();
        if (!held.empty()) {
            text.insert(0, held);
            held.clear();
        }
        const size_t open = rfind_pi(text);
        if (open != std::string::npos && text.find("?>", open) == std::string::npos) {
            held.assign(text, open);
            text.resize(open);
        }
        queue(strip_declarations(std::move(text)), false);
    }
    queue({}, true);
    while (!waiting.empty()) take_front();
    std::string last = strip_declarations(std::move(held));
    // A document with no element of its own: nothing of Tally's in it.
    if (!p.root_checked) {
        feed(last, false);
        if (!p.root_checked) {
            // Text or declarations only: say so rather than what the parser thinks of the wrapper.
            throw TallyError("This is not a readable Tally XML file (no Tally data found in it).");
        }
        last.clear();
    }
    feed(last + "</ZUVFILE>", true);
}

// ---------------------------------------------------------------- the quick look

namespace {

constexpr bool name_byte_of(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || c >= 0x80;
}

// The look goes through every tag of the file: a table answers faster.
struct NameBytes {
    bool is[256] = {};
    constexpr NameBytes() {
        for (int c = 0; c < 256; ++c) is[c] = name_byte_of(static_cast<unsigned char>(c));
    }
};
constexpr NameBytes kNameBytes;

inline bool name_byte(unsigned char c) { return kNameBytes.is[c]; }

// Start tags in a file's text seen as bytes: ASCII as it stands, any other
// character as bytes of 0x80 and above, which no record's name holds.
class TagLook {
public:
    enum class Seen { Going, Unsure };

    // `text` begins with what the last call kept back (`carry`), which the
    // caller puts in front; `final` for the file's last piece.
    Seen look(std::string_view text, bool final, std::string& carry) {
        carry.clear();
        const char* const begin = text.data();
        const size_t n = text.size();
        size_t i = 0;
        while (i < n) {
            const void* at = std::memchr(begin + i, '<', n - i);
            if (!at) break;
            i = size_t(static_cast<const char*>(at) - begin);
            size_t j = i + 1;
            if (j == n) {
                if (!final) carry.assign(text.substr(i));
                break;
            }
            const char c = text[j];
            if (c == '/' || c == '!' || c == '?') {
                i = j;
                continue;
            }
            size_t local = j;
            while (j < n && name_byte(static_cast<unsigned char>(text[j]))) {
                if (text[j] == ':') local = j + 1;
                ++j;
            }
            if (j == n && !final) {
                // A name this long is no record's; the parser judges it.
                if (n - i > 512) return Seen::Unsure;
                carry.assign(text.substr(i));
                break;
            }
            // A name ended by anything else (a control character or a
            // reference the cleaning removes) may join into a record's name.
            if (j == n || !(blank(text[j]) || text[j] == '>' || text[j] == '/')) return Seen::Unsure;
            if (seen(text.substr(local, j - local)) == Seen::Unsure) return Seen::Unsure;
            i = j;
        }
        return Seen::Going;
    }

    bool voucher = false;  // a voucher has started

private:
    Seen seen(std::string_view name) {
        if (name.size() < 4 || name.size() > 16) return Seen::Going;
        char up[16];
        for (size_t k = 0; k < name.size(); ++k) {
            const char c = name[k];
            up[k] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        }
        const std::string_view tag(up, name.size());
        if (tag == "VOUCHER") {
            voucher = true;
        } else if (voucher && tag != "TALLYMESSAGE" && is_record(tag)) {
            return Seen::Unsure;
        }
        return Seen::Going;
    }
};

}  // namespace

std::optional<uint64_t> masters_lead(std::istream& in, const IsCancelled& cancelled) {
    std::string raw(CHUNK, '\0'), text, carry;
    uint64_t bytes = 0;
    std::optional<Enc> enc;
    std::optional<uint64_t> first_voucher;
    TagLook tags;
    bool more = true;
    while (more) {
        if (cancelled && cancelled()) throw Cancelled();
        in.read(raw.data(), std::streamsize(CHUNK));
        const size_t got = size_t(in.gcount());
        if (in.bad()) throw std::ios_base::failure("The file could not be read.");
        more = got == CHUNK;
        if (got == 0 && !enc) return std::nullopt;  // empty: the parse says so
        bytes += got;
        std::string_view chunk(raw.data(), got);
        if (!enc) {
            size_t skip = 0;
            enc = detect_encoding(chunk, skip);
            chunk.remove_prefix(skip);
        }
        text = carry;
        if (*enc == Enc::Utf16Le || *enc == Enc::Utf16Be) {
            const size_t base = text.size(), units = chunk.size() / 2;
            text.resize(base + units);
            const unsigned char* u = reinterpret_cast<const unsigned char*>(chunk.data());
            const int lo = *enc == Enc::Utf16Le ? 0 : 1;
            for (size_t k = 0; k < units; ++k) {
                const unsigned char low = u[2 * k + lo], high = u[2 * k + 1 - lo];
                text[base + k] = high == 0 && low < 0x80 ? char(low) : char(0x80);
            }
        } else {
            text.append(chunk);
        }
        if (tags.look(text, !more, carry) == TagLook::Seen::Unsure) return std::nullopt;
        if (tags.voucher && !first_voucher) first_voucher = bytes;
    }
    return first_voucher ? *first_voucher : bytes;
}

}  // namespace vl::exchange::tally
