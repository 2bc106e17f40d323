// Decoding, cleaning and the streaming parse of a Tally XML file.
#include <expat.h>

#include <algorithm>
#include <cstring>

#include "core/base/text_norm.h"
#include "exchange/reader/formats/decode_text.h"
#include "exchange/tally/tally_xml.h"

namespace vl::exchange::tally {

namespace {

// Chosen once, from the first chunk, and kept for the whole file. Cp1252 is the fallback for text
// with no mark, few zero bytes and bytes that are not valid UTF-8.
enum class Enc { Utf8, Utf16Le, Utf16Be, Cp1252 };

// Packs one code point into one to four bytes; U+20B9 gives E2 82 B9. Nothing is checked here, so
// the caller has to replace lone surrogates with U+FFFD first.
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
    // 0xC0 and 0xC1 could start only overlong forms, and a lead above 0xF4 only values beyond
    // U+10FFFF, so they count as no lead, like a continuation byte.
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Bytes at the end of `data` that begin a UTF-8 sequence not yet complete.
size_t incomplete_tail(std::string_view data) {
    // Three steps back are enough, since the longest sequence has four bytes. For text ending in
    // E2 82 the first step meets a continuation byte and the second a lead of length 3, so 2 is
    // returned.
    const size_t n = data.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(data[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        int len = lead_len(c);
        // A complete sequence or a byte that leads none gives 0, so it stays in the text for the
        // decoder to judge.
        return len > int(back) ? back : 0;
    }
    return 0;
}

// Incremental decoder to UTF-8 with U+FFFD for what cannot be decoded.
class Decoder {
public:
    explicit Decoder(Enc enc) : enc_(enc) {}

    // Puts the bytes kept from the last call in front and keeps back a character cut at the end of
    // this one. With `final` nothing is kept: what is still incomplete is decoded as it stands.
    // Cp1252 has one byte to a character, so it needs no carry.
    std::string decode(std::string_view raw, bool final) {
        std::string data;
        if (carry_.empty()) {
            data.assign(raw);
        } else {
            data = std::move(carry_);
            data.append(raw);
        }
        // A moved-from string has an unspecified value, so it is emptied before a case below fills
        // it again.
        carry_.clear();
        std::string out;
        switch (enc_) {
        case Enc::Cp1252:
            return filereader::decode_cp1252(data);
        case Enc::Utf8: {
            size_t keep = final ? 0 : incomplete_tail(data);
            carry_ = data.substr(data.size() - keep);
            data.resize(data.size() - keep);
            if (filereader::valid_utf8(data)) return data;
            return filereader::decode_utf8_lossy(data);
        }
        case Enc::Utf16Le:
        case Enc::Utf16Be: {
            // A two-byte unit gives at most three bytes of UTF-8, and a four-byte pair gives four,
            // so half as much again holds every whole unit.
            out.reserve(data.size() * 3 / 2);
            const bool le = enc_ == Enc::Utf16Le;
            size_t i = 0;
            // Reads the bytes at `at` and `at + 1`, so the caller checks that both are there.
            auto unit = [&](size_t at) -> uint32_t {
                auto b0 = static_cast<unsigned char>(data[at]), b1 = static_cast<unsigned char>(data[at + 1]);
                return le ? uint32_t(b0 | (b1 << 8)) : uint32_t((b0 << 8) | b1);
            };
            while (i + 1 < data.size()) {
                uint32_t u = unit(i);
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (i + 3 >= data.size()) {
                        if (!final) break;  // the low half comes with the next chunk
                        put_utf8(out, 0xFFFD);
                        i += 2;
                        continue;
                    }
                    uint32_t lo = unit(i + 2);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        // Each half brings ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                        // U+1F600.
                        put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                        i += 4;
                    } else {
                        // Only the high half is replaced. The unit after it is read again on its
                        // own, as it may be a good character.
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
            // What is left is an odd byte, or a high half with at most one byte after it. In the
            // last piece it can only be the odd byte, because the loop has already replaced a high
            // half there.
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

// The characters XML 1.0 allows. Surrogates, U+FFFE, U+FFFF and the other C0 controls are outside
// it, and a numeric reference to one of them is an error to the parser too.
bool xml_char(uint64_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_dec(char c) { return c >= '0' && c <= '9'; }

// Invalid numeric references and literal C0 controls removed.
std::string clean(std::string_view s) {
    // Walks the text once. `&#4;` is dropped whole because code 4 is no XML character, while
    // `&#65;` is copied in its own spelling for the parser to expand.
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '&' && i + 2 < s.size() && s[i + 1] == '#') {
            size_t j = i + 2;
            bool hex = false;
            if (s[j] == 'x' || s[j] == 'X') {
                hex = true;
                ++j;
            }
            size_t start = j;
            while (j < s.size() && (hex ? is_hex(s[j]) : is_dec(s[j]))) ++j;
            // A reference with no digits or no semicolon is not judged here: its ampersand is
            // copied like any other character and the scan goes on behind it.
            if (j > start && j < s.size() && s[j] == ';') {
                uint64_t code = 0;
                bool big = false;
                for (size_t k = start; k < j; ++k) {
                    int d = is_dec(s[k]) ? s[k] - '0' : (std::tolower(static_cast<unsigned char>(s[k])) - 'a' + 10);
                    code = code * (hex ? 16 : 10) + uint64_t(d);
                    if (code > 0x10FFFF) big = true;
                    // Held just above the highest code point, so that a long run of digits cannot
                    // overflow and wrap round to an allowed value.
                    if (big) code = 0x110000;
                }
                if (!xml_char(code)) {
                    i = j + 1;
                    continue;
                }
                out.append(s.substr(i, j + 1 - i));
                i = j + 1;
                continue;
            }
        }
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) {
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Looks at every "<!" in the plain text, whatever the case of the word and with blanks before it
// allowed. It knows no context, so a declaration inside a comment or a CDATA section counts as
// well.
bool has_declaration(std::string_view s) {
    for (size_t at = s.find("<!"); at != std::string_view::npos; at = s.find("<!", at + 2)) {
        size_t j = at + 2;
        while (j < s.size() && blank(s[j])) ++j;
        for (std::string_view word : {"DOCTYPE", "ENTITY"}) {
            if (s.size() - j < word.size()) continue;
            bool same = true;
            for (size_t k = 0; k < word.size() && same; ++k)
                same = std::toupper(static_cast<unsigned char>(s[j + k])) == word[k];
            if (same) return true;
        }
    }
    return false;
}

constexpr const char* kDeclarations =
    "This file has DOCTYPE/ENTITY declarations. Tally exports never do, so it is not imported.";

// The last `n` code points of a UTF-8 text.
std::string_view last_chars(std::string_view s, size_t n) {
    // Counts only bytes that are not continuation bytes, so the cut falls on the start of a
    // character. A text with fewer than `n` characters comes back whole.
    size_t i = s.size(), seen = 0;
    while (i > 0 && seen < n) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++seen;
    }
    return s.substr(i);
}

// The encoding of a file from its first chunk, and the bytes of its mark.
Enc detect_encoding(std::string_view head, size_t& skip) {
    // A byte order mark decides first, then the share of zero bytes, then whether the chunk is
    // valid UTF-8. `skip` is set for a mark only.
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
    // ASCII text in UTF-16 has a zero in every second byte: 400 bytes hold 200 zeros, well over
    // the quarter asked for. A zero in the second byte means the low byte comes first, as in 3C 00
    // for "<".
    size_t zeros = size_t(std::count(probe.begin(), probe.end(), '\0'));
    if (zeros > probe.size() / 4) return head.size() > 1 && head[1] == '\0' ? Enc::Utf16Le : Enc::Utf16Be;
    // The chunk may end inside a character. Without dropping that tail, good UTF-8 text would fail
    // the test and be read as Cp1252.
    std::string_view whole = head.substr(0, head.size() - incomplete_tail(head));
    return filereader::valid_utf8(whole) ? Enc::Utf8 : Enc::Cp1252;
}

}  // namespace

// What has to survive between two calls of next(): the chunk read ahead, the text held back, and
// the ends of the last piece before and after cleaning. The stream is kept by reference, so it
// must outlive the TextPieces.
struct TextPieces::State {
    std::istream& in;
    std::function<void(size_t)> bytes_read;
    std::optional<Decoder> decoder;
    std::string raw;          // the next raw chunk, read ahead
    bool raw_ready = false;   // `raw` holds an unread chunk
    bool done = false;
    bool first = true;
    std::string held;         // a cut reference put in front of the next piece
    std::string tail;         // the previous piece's last characters
    std::string clean_tail;   // the same after cleaning

    explicit State(std::istream& i, std::function<void(size_t)> b) : in(i), bytes_read(std::move(b)) {}

    // A short read at the end sets the stream's fail bit too, so only bad() counts as an error.
    // Once the end is reached a further call reads nothing and returns false.
    bool read_chunk(std::string& into) {
        into.resize(CHUNK);
        in.read(into.data(), std::streamsize(CHUNK));
        into.resize(size_t(in.gcount()));
        if (in.bad()) throw std::ios_base::failure("The file could not be read.");
        return !into.empty();
    }
};

TextPieces::TextPieces(std::istream& in, std::function<void(size_t)> bytes_read)
    : s_(std::make_unique<State>(in, std::move(bytes_read))) {}
TextPieces::~TextPieces() = default;

// Each round takes a chunk, decodes it, puts held text in front, holds back a cut end, looks for
// declarations, cleans and looks again. It goes round again when nothing is left to hand out, and
// returns false after the last piece.
bool TextPieces::next(std::string& piece) {
    State& s = *s_;
    while (!s.done) {
        std::string chunk;
        bool final = false;
        if (!s.decoder) {
            if (!s.read_chunk(chunk)) throw TallyError("The file is empty.");
            size_t skip = 0;
            const Enc enc = detect_encoding(chunk, skip);
            s.decoder.emplace(enc);
            // Counted before the mark is cut off, so that the reported sizes add up to the size of
            // the file.
            if (s.bytes_read) s.bytes_read(chunk.size());
            chunk.erase(0, skip);
        } else if (s.raw_ready) {
            chunk = std::move(s.raw);
            s.raw_ready = false;
            if (s.bytes_read) s.bytes_read(chunk.size());
        } else {
            if (s.read_chunk(chunk) && s.bytes_read) s.bytes_read(chunk.size());
        }
        // A file that holds nothing but its mark comes here: the empty piece is the last, so
        // next() ends with false.
        if (chunk.empty()) {
            final = true;
        } else {
            // Read one chunk ahead so that the last piece is known as the last.
            s.raw_ready = s.read_chunk(s.raw);
            final = !s.raw_ready;
        }
        std::string text = s.decoder->decode(chunk, final);
        // Held text is decoded but neither judged nor cleaned yet, so it has to join the new text
        // before both steps.
        if (!s.held.empty()) text.insert(0, s.held);
        s.held.clear();
        if (!final) {
            // A reference split as "&#" and "4;" would get past clean(), which sees one piece at a
            // time, so an ampersand near the end with no semicolon after it waits for the next
            // piece. From 16 characters on it is let through, which limits what is held.
            size_t hold = std::string::npos;
            size_t amp = text.rfind('&');
            if (amp != std::string::npos && text.find(';', amp) == std::string::npos &&
                text::char_count(std::string_view(text).substr(amp)) < 16)
                hold = amp;
            // A markup declaration cut by the boundary ("<!DOC" | "TYPE") waits
            // for its rest, so that it is judged whole before the parser sees it.
            size_t bang = text.rfind("<!");
            if (bang != std::string::npos && text.find('>', bang) == std::string::npos && text.size() - bang < 24)
                hold = std::min(hold, bang);
            // With both kinds cut, `hold` is the earlier start, so neither is split. The held part
            // is left out of the tails below and is judged with the next piece.
            if (hold != std::string::npos) {
                s.held = text.substr(hold);
                text.resize(hold);
            }
        }
        // The piece itself, then the seam with the previous piece's last characters.
        if (has_declaration(text) || has_declaration(s.tail + text.substr(0, 64))) throw TallyError(kDeclarations);
        // Replaced only after the seam was judged with the old value. 24 characters take at most
        // 96 bytes, so a longer end is not needed; the old tail is joined in because a short piece
        // may not have 24 characters of its own.
        s.tail = std::string(last_chars(s.tail + text.substr(text.size() > 96 ? text.size() - 96 : 0), 24));
        std::string cleaned = clean(text);
        // The cleaning takes out controls and references, which could join
        // "<!" and "DOCTYPE" that were apart before: the parser must see no
        // declaration, so the cleaned text is judged too.
        if (has_declaration(cleaned) || has_declaration(s.clean_tail + cleaned.substr(0, 64)))
            throw TallyError(kDeclarations);
        s.clean_tail =
            std::string(last_chars(s.clean_tail + cleaned.substr(cleaned.size() > 96 ? cleaned.size() - 96 : 0), 24));
        // Done after cleaning, so a control character in front of a mark is already gone. The loop
        // also takes a mark that was written more than once.
        if (s.first) {
            s.first = false;
            size_t at = 0;
            while (cleaned.compare(at, 3, "\xEF\xBB\xBF") == 0) at += 3;
            cleaned.erase(0, at);
        }
        if (final) s.done = true;
        // A piece the cleaning emptied is not handed out; the loop reads on unless it was the
        // last.
        if (!cleaned.empty()) {
            piece = std::move(cleaned);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- parse

namespace {

bool is_record(std::string_view tag) {
    // Names are compared exactly, in capitals. The shortest has 4 letters and the longest 16, the
    // limits TagLook tests before it compares, so a name outside them needs those limits and its
    // buffer changed too.
    static constexpr std::string_view kTags[] = {
        "UNIT",     "GROUP",    "BUDGET",   "GODOWN",    "LEDGER",     "COMPANY",    "VOUCHER",      "CURRENCY",
        "EMPLOYEE", "STOCKITEM", "COSTCENTRE", "STOCKGROUP", "VOUCHERTYPE", "COSTCATEGORY", "TALLYMESSAGE",
        "STOCKCATEGORY", "SVCURRENTCOMPANY"};
    for (auto t : kTags)
        if (t == tag) return true;
    return false;
}

// A record the voucher pass passes over with all it holds: any but a voucher,
// a message, a company or the current-company switch.
bool master_record(std::string_view tag) {
    return tag != "VOUCHER" && tag != "TALLYMESSAGE" && tag != "COMPANY" && tag != "SVCURRENTCOMPANY" &&
           is_record(tag);
}

// Looks at the whole chain of open elements, not only the parent, since a record may lie several
// levels inside a master.
bool inside_master(const std::vector<Element*>& open) {
    for (const Element* e : open)
        if (master_record(e->tag)) return true;
    return false;
}

// The state of one expat parse. The start handler builds the tree, the end handler moves finished
// records into `ready`, and the caller hands them out once XML_Parse has returned, so an exception
// from on_record does not pass through the C parser.
struct Parse {
    XML_Parser parser = nullptr;
    Element root;                  // the wrapper
    // Plain pointers: the elements belong to their parents through unique_ptr and stay put when a
    // child list grows. The first points at `root` in this object, so a Parse must not be moved
    // during a parse.
    std::vector<Element*> stack;   // open elements, the wrapper first
    int in_record = 0;             // open record elements
    // Set by the first element under the wrapper, so it also tells whether the file held an
    // element at all.
    bool root_checked = false;
    bool bad_root = false;
    struct Ready {
        std::string tag;
        std::unique_ptr<Element> element;
        bool in_master;
    };
    std::vector<Ready> ready;  // finished records, in order
    const std::function<bool(const std::string&)>* keep = nullptr;
    int skipping = 0;  // depth inside a record this pass has no use for

    static void start(void* ud, const XML_Char* name, const XML_Char** atts) {
        auto* p = static_cast<Parse*>(ud);
        if (p->bad_root) return;
        // Counts depth only. The end handler takes one off for each end tag, so the count is back
        // at 0 when the skipped record itself closes.
        if (p->skipping > 0) {
            ++p->skipping;
            return;
        }
        auto el = std::make_unique<Element>();
        el->tag = local_name(name);
        // expat passes names and values in turn, with a null pointer after the last pair.
        for (int i = 0; atts[i]; i += 2) el->attrs.emplace_back(atts[i], atts[i + 1]);
        // Only the wrapper is open, so this is the file's own first element. It is tested before
        // `keep` can skip anything, and elements after it at the same level are not tested.
        if (p->stack.size() == 1 && !p->root_checked) {
            p->root_checked = true;
            const std::string& t = el->tag;
            if (t != "ENVELOPE" && t != "TALLYMESSAGE" && t != "IMPORTDATA" && t != "BODY") {
                p->bad_root = true;
                XML_StopParser(p->parser, XML_FALSE);
                return;
            }
        }
        if (is_record(el->tag)) {
            // Neither kept as a tree nor handed out: the other pass reads it.
            if (p->keep && *p->keep && !(*p->keep)(el->tag)) {
                // The 1 stands for this element. It is neither pushed nor counted in `in_record`,
                // so its end tag has to leave both alone.
                p->skipping = 1;
                return;
            }
            ++p->in_record;
        }
        Element* parent = p->stack.empty() ? nullptr : p->stack.back();
        Element* raw = el.get();
        if (parent) {
            el->parent = parent;
            parent->children.push_back(std::move(el));
        } else {
            // The content moves into the member, so the pointer taken above would soon dangle and
            // is replaced by the member's address.
            p->root = std::move(*el);
            raw = &p->root;
        }
        p->stack.push_back(raw);
    }

    static void end(void* ud, const XML_Char*) {
        auto* p = static_cast<Parse*>(ud);
        if (p->skipping > 0) {
            --p->skipping;
            return;
        }
        // expat may still call the end handler of an empty element after the start handler stopped
        // the parse, and that element was not pushed.
        if (p->bad_root || p->stack.empty()) return;
        Element* el = p->stack.back();
        p->stack.pop_back();
        // Any other element stays in its parent's tree, as a field of the record around it or as
        // part of the shell.
        if (!is_record(el->tag)) return;
        --p->in_record;
        Element* parent = el->parent;
        if (!parent) return;
        // Detached at once: the record lives in the queue until it is handed out.
        auto& kids = parent->children;
        // The element that just ended is its parent's newest child, so the search from the back
        // finds it at once.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            if (it->get() == el) {
                std::unique_ptr<Element> owned = std::move(*it);
                // Turns the reverse iterator into the forward one for the same element, as erase()
                // needs.
                kids.erase(std::next(it).base());
                owned->parent = nullptr;
                // The element is already off the stack, so only its ancestors are looked at. An
                // inner record ends first: a VOUCHER in a TALLYMESSAGE is queued before the
                // message and is gone from the message's tree.
                const bool hidden = owned->tag != "TALLYMESSAGE" && inside_master(p->stack);
                std::string tag = owned->tag;
                p->ready.push_back({std::move(tag), std::move(owned), hidden});
                break;
            }
    }

    // expat may deliver one text in several calls, so each part is appended.
    static void chars(void* ud, const XML_Char* s, int len) {
        auto* p = static_cast<Parse*>(ud);
        // Text outside records (blanks between them in the shells) is not kept.
        if (p->skipping == 0 && p->in_record > 0 && !p->stack.empty()) p->stack.back()->text.append(s, size_t(len));
    }
};

// An XML declaration may stand only at the very start of a document, and the wrapper has taken
// that place, so expat would refuse one anywhere in the file. Each is cut out up to its "?>"; one
// without an end stays in the text.
std::string strip_declarations(std::string&& whole) {
    if (whole.find("<?xml") == std::string::npos) return std::move(whole);
    std::string_view s = whole;
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (true) {
        size_t at = s.find("<?xml", i);
        if (at == std::string_view::npos) break;
        size_t close = s.find("?>", at + 5);
        if (close == std::string_view::npos) break;
        out.append(s.substr(i, at - i));
        i = close + 2;
    }
    out.append(s.substr(i));
    return out;
}

}  // namespace

void stream_records(std::istream& in, const std::function<void(size_t)>& bytes_read, const IsCancelled& cancelled,
                    const std::function<void(const std::string& tag, Element& element)>& on_record,
                    const std::function<bool(const std::string& tag)>& keep) {
    stream_placed_records(
        in, bytes_read, cancelled, [&](const std::string& tag, Element& e, bool) { on_record(tag, e); }, keep);
}

void stream_placed_records(std::istream& in, const std::function<void(size_t)>& bytes_read,
                           const IsCancelled& cancelled, const PlacedRecord& on_record,
                           const std::function<bool(const std::string& tag)>& keep) {
    Parse p;
    p.keep = &keep;
    // The pieces are UTF-8 whatever encoding the file had, so the parser is told so.
    p.parser = XML_ParserCreate("UTF-8");
    if (!p.parser) throw std::bad_alloc();
    struct Free {
        XML_Parser x;
        ~Free() { XML_ParserFree(x); }
    } free_parser{p.parser};
    XML_SetUserData(p.parser, &p);
    XML_SetElementHandler(p.parser, &Parse::start, &Parse::end);
    XML_SetCharacterDataHandler(p.parser, &Parse::chars);

    // Parses one piece, then hands out the records that ended in it. A piece that fails hands out
    // none of its own, but those of earlier pieces have already gone out. A stop for a wrong first
    // element is reported as an error as well, so `bad_root` is asked first.
    auto feed = [&](std::string_view text, bool final) {
        if (XML_Parse(p.parser, text.data(), int(text.size()), final ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
            if (p.bad_root) throw TallyError("This XML file is not a Tally export (it has no ENVELOPE).");
            throw TallyError(std::string("This is not a readable Tally XML file (") +
                             XML_ErrorString(XML_GetErrorCode(p.parser)) + ", line " +
                             std::to_string(XML_GetCurrentLineNumber(p.parser)) + ", column " +
                             std::to_string(XML_GetCurrentColumnNumber(p.parser)) + ").");
        }
        for (auto& r : p.ready) {
            // The element is freed right after the call, so on_record must not keep a reference to
            // it.
            on_record(r.tag, *r.element, r.in_master);
            r.element.reset();
        }
        p.ready.clear();
    };

    // Makes one document of a file with several top-level elements, and gives the start handler
    // the fixed level at which it checks the first one.
    feed("<ZUVFILE>", false);
    TextPieces pieces(in, bytes_read);
    std::string piece, held;
    while (pieces.next(piece)) {
        if (cancelled && cancelled()) throw Cancelled();
        std::string text = std::move(piece);
        if (!held.empty()) text.insert(0, held);
        held.clear();
        // An instruction cut by the end of the piece waits for its "?>", because
        // strip_declarations cannot take out one whose end it does not see.
        size_t open = text.rfind("<?");
        if (open != std::string::npos && text.find("?>", open) == std::string::npos) {
            held = text.substr(open);
            text.resize(open);
        }
        feed(strip_declarations(std::move(text)), false);
    }
    std::string last = strip_declarations(std::move(held));
    // A document with no element of its own: nothing of Tally's in it.
    if (!p.root_checked) {
        feed(last, false);
        if (!p.root_checked) {
            // Text or declarations only: say so rather than what the parser thinks of the wrapper.
            throw TallyError("This is not a readable Tally XML file (no Tally data found in it).");
        }
        // Already fed above, so it must not go in a second time.
        last.clear();
    }
    // In a file cut short this end tag meets an element that is still open, and expat reports the
    // mismatch.
    feed(last + "</ZUVFILE>", true);
}

// ---------------------------------------------------------------- the quick look

namespace {

// Bytes from 0x80 up count as part of a name, so a name with a foreign character is read to its
// end and then matches no record.
bool name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || c >= 0x80;
}

// Start tags in a file's text seen as bytes: ASCII as it stands, any other
// character as bytes of 0x80 and above, which no record's name holds.
class TagLook {
public:
    // Unsure means the bytes alone do not settle the order of the records; masters_lead then gives
    // no answer.
    enum class Seen { Going, Unsure };

    // `text` begins with what the last call kept back (`carry`), which the
    // caller puts in front; `final` for the file's last piece.
    Seen look(std::string_view text, bool final, std::string& carry) {
        // `text` must not be a view of `carry`, which is emptied here and filled again only when a
        // tag is cut by the end of the piece.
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
            // Moves behind each colon, so a prefixed name is compared by its last part alone.
            size_t local = j;
            while (j < n && name_byte(static_cast<unsigned char>(text[j]))) {
                if (text[j] == ':') local = j + 1;
                ++j;
            }
            // The name may go on in the next piece, so everything from its "<" is kept and read
            // again as a whole.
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
            // A master, company or company switch after a voucher means the masters do not all
            // lead. Further vouchers and messages change nothing.
            return Seen::Unsure;
        }
        return Seen::Going;
    }
};

}  // namespace

// Gives the bytes read up to the end of the chunk in which the first voucher starts, or the file's
// whole size when it has none. It reads on to the end, since a later master turns the answer into
// none.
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
        // A short read marks the end. A file that fills its last chunk exactly takes one more
        // round with no bytes, in which the carry is looked at as final.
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
                // One byte for each unit: 3C 00 becomes "<", and U+20B9 becomes 0x80, which
                // TagLook takes as part of a name.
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
