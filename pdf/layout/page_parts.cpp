#include "pdf/layout/page_parts.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace vl::layout {

// A part as Cairo writes it: a classic cross-reference table, one flat page
// tree, a catalog and an information dictionary. Its objects are copied as
// they are written, their references numbered anew; nothing is decoded.
struct PagePart::Read {
    std::string bytes;
    std::vector<size_t> offsets;  // of object n's "n 0 obj", 0 for none
    std::vector<long> kids;       // the pages in order
    long root = 0, info = 0, pages = 0;
};

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("PDF parts: " + what); }

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
}

// Reads a non-negative whole number at `at`; npos-free: returns false when there is none.
bool read_count(std::string_view s, size_t& at, long& out) {
    size_t i = at;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == at) return false;
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + i, out);
    if (ec != std::errc()) return false;
    at = i;
    return true;
}

void skip_space(std::string_view s, size_t& at) {
    while (at < s.size()) {
        if (is_space(s[at])) {
            ++at;
        } else if (s[at] == '%') {
            while (at < s.size() && s[at] != '\n' && s[at] != '\r') ++at;
        } else {
            break;
        }
    }
}

// "n g R" at `at` (after white space): its object number, and `at` past it.
bool read_reference(std::string_view s, size_t& at, long& number) {
    size_t i = at;
    long n = 0, g = 0;
    if (!read_count(s, i, n)) return false;
    if (i >= s.size() || !is_space(s[i])) return false;
    while (i < s.size() && is_space(s[i])) ++i;
    if (!read_count(s, i, g)) return false;
    if (i >= s.size() || !is_space(s[i])) return false;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || s[i] != 'R') return false;
    if (i + 1 < s.size() && !is_space(s[i + 1]) && !is_delimiter(s[i + 1])) return false;
    number = n;
    at = i + 1;
    return true;
}

// Where the value of the dictionary key `key` starts in an object's text
// (not a longer name that begins so: /Length1 is not /Length), npos when absent.
size_t value_of(std::string_view body, std::string_view key) {
    for (size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) {
        size_t i = at + key.size();
        if (i < body.size() && !is_space(body[i]) && !is_delimiter(body[i])) continue;
        skip_space(body, i);
        return i;
    }
    return std::string_view::npos;
}

// The key's value: a reference's object number or a whole number; 0 when absent.
long key_number(std::string_view body, std::string_view key) {
    size_t i = value_of(body, key);
    long n = 0;
    if (i == std::string_view::npos) return 0;
    if (read_reference(body, i, n) || read_count(body, i, n)) return n;
    return 0;
}

// The text of object n up to its stream or its end (for its dictionary's
// keys); a stream's data is not searched.
std::string_view head_of(const PagePart::Read& r, long n) {
    if (n <= 0 || size_t(n) >= r.offsets.size() || r.offsets[size_t(n)] == 0) fail("no object " + std::to_string(n));
    const std::string_view s(r.bytes);
    const size_t at = r.offsets[size_t(n)];
    const size_t stream = s.find("stream", at);
    const std::string_view head = s.substr(at, stream == std::string_view::npos ? stream : stream - at);
    const size_t end = head.find("endobj");
    if (end != std::string_view::npos) return head.substr(0, end);
    if (stream == std::string_view::npos) fail("object " + std::to_string(n) + " has no end");
    return head;
}

// The /Length of stream object n, followed to its object when a reference.
long stream_length(const PagePart::Read& r, long n) {
    const std::string_view head = head_of(r, n);
    size_t i = value_of(head, "/Length");
    long length = 0, ref = 0;
    if (i != std::string_view::npos) {
        if (read_reference(head, i, ref)) {
            const std::string_view value = head_of(r, ref);
            size_t v = value.find("obj");
            if (v != std::string_view::npos) {
                v += 3;
                skip_space(value, v);
                if (read_count(value, v, length)) return length;
            }
        } else if (read_count(head, i, length)) {
            return length;
        }
    }
    fail("a stream without its length (object " + std::to_string(n) + ")");
}

// Copies object text from `at` up to `stop` (a top-level "stream" or
// "endobj"), numbering references anew by `renumber`; `at` ends at the stop word.
template <class Renumber>
void copy_renumbered(std::string_view s, size_t& at, std::string& out, const Renumber& renumber) {
    while (at < s.size()) {
        const char c = s[at];
        if (is_space(c)) {
            out += c;
            ++at;
        } else if (c == '%') {
            const size_t from = at;
            while (at < s.size() && s[at] != '\n' && s[at] != '\r') ++at;
            out.append(s.substr(from, at - from));
        } else if (c == '(') {
            const size_t from = at++;
            for (int depth = 1; at < s.size() && depth > 0; ++at) {
                if (s[at] == '\\') ++at;
                else if (s[at] == '(') ++depth;
                else if (s[at] == ')') --depth;
            }
            out.append(s.substr(from, at - from));
        } else if (c == '<' && at + 1 < s.size() && s[at + 1] != '<') {
            const size_t end = s.find('>', at);
            if (end == std::string_view::npos) fail("an unended string");
            out.append(s.substr(at, end + 1 - at));
            at = end + 1;
        } else if (c == '<' || c == '>') {
            out.append(s.substr(at, 2));
            at += 2;
        } else if (c == '[' || c == ']' || c == '{' || c == '}' || c == ')') {
            out += c;
            ++at;
        } else {
            // A name, number or word: a reference when a number starts "n g R".
            long n = 0;
            size_t ref = at;
            if (std::isdigit(static_cast<unsigned char>(c)) && read_reference(s, ref, n)) {
                out += std::to_string(renumber(n));
                out += " 0 R";
                at = ref;
                continue;
            }
            const size_t from = at++;
            while (at < s.size() && !is_space(s[at]) && !is_delimiter(s[at])) ++at;
            const std::string_view word = s.substr(from, at - from);
            if (word == "stream" || word == "endobj") {
                at = from;
                return;
            }
            out.append(word);
        }
    }
    fail("an object runs past the end");
}

}  // namespace

PagePart::PagePart(std::string pdf) : read_(std::make_unique<Read>()) {
    Read& r = *read_;
    r.bytes = std::move(pdf);
    std::string_view s(r.bytes);
    const size_t start = s.rfind("startxref");
    if (start == std::string_view::npos) fail("no cross-reference table");
    size_t at = start + 9;
    skip_space(s, at);
    long xref = 0;
    if (!read_count(s, at, xref) || size_t(xref) >= s.size() || s.substr(size_t(xref), 4) != "xref")
        fail("no cross-reference table");
    at = size_t(xref) + 4;
    // Sections of "first count" and then count entries of 20 bytes each.
    for (;;) {
        skip_space(s, at);
        long first = 0, count = 0;
        if (!read_count(s, at, first)) break;
        skip_space(s, at);
        if (!read_count(s, at, count)) fail("a broken cross-reference table");
        while (at < s.size() && is_space(s[at])) ++at;
        if (size_t(first + count) > r.offsets.size()) r.offsets.resize(size_t(first + count), 0);
        for (long k = 0; k < count; ++k, at += 20) {
            if (at + 18 > s.size()) fail("a broken cross-reference table");
            size_t i = at;
            long offset = 0;
            if (!read_count(s, i, offset)) fail("a broken cross-reference table");
            if (s[at + 17] == 'n') r.offsets[size_t(first + k)] = size_t(offset);
        }
    }
    skip_space(s, at);
    if (s.substr(at, 7) != "trailer") fail("no trailer");
    const std::string_view trailer = s.substr(at, start - at);
    r.root = key_number(trailer, "/Root");
    r.info = key_number(trailer, "/Info");
    r.pages = key_number(head_of(r, r.root), "/Pages");
    // One flat tree whose pages inherit nothing from it.
    const std::string_view tree = head_of(r, r.pages);
    for (std::string_view key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate", "/Parent"})
        if (tree.find(key) != std::string_view::npos) fail("a page tree that gives its pages something");
    const size_t open = value_of(tree, "/Kids");
    const size_t close = open == std::string_view::npos ? open : tree.find(']', open);
    if (close == std::string_view::npos || tree[open] != '[') fail("a page tree without pages");
    for (size_t i = open + 1; i < close;) {
        skip_space(tree, i);
        if (i >= close) break;
        long n = 0;
        if (!read_reference(tree, i, n)) fail("a page tree of another shape");
        const std::string_view page = head_of(r, n);
        const size_t v = value_of(page, "/Type");
        const std::string_view type = v == std::string_view::npos ? std::string_view() : page.substr(v, 6);
        if (type.substr(0, 5) != "/Page" || (type.size() > 5 && !is_space(type[5]) && !is_delimiter(type[5])))
            fail("a page tree of more than one level");  // a /Pages under the tree
        r.kids.push_back(n);
    }
}

PagePart::~PagePart() = default;

size_t PagePart::page_count() const { return read_->kids.size(); }

std::string join_page_parts(const std::vector<PagePart*>& parts, const std::vector<std::pair<size_t, size_t>>& pages) {
    if (parts.empty() || !parts.front()) throw std::runtime_error("PDF parts: none to join");
    for (const auto& [part, page] : pages)
        if (part >= parts.size() || !parts[part] || page >= parts[part]->read_->kids.size())
            throw std::runtime_error("PDF parts: no page " + std::to_string(page + 1) + " in part " +
                                     std::to_string(part + 1));
    // The objects kept, numbered in turn part by part: each part's own but
    // its catalog, page tree and information (the first part's catalog and
    // information stand for the document's), then the one page tree.
    std::vector<std::vector<long>> number(parts.size());
    long next = 1;
    for (size_t p = 0; p < parts.size(); ++p) {
        if (!parts[p]) continue;  // a part of no pages (a thread that drew none)
        const PagePart::Read& r = *parts[p]->read_;
        number[p].assign(r.offsets.size(), 0);
        for (size_t n = 1; n < r.offsets.size(); ++n) {
            if (r.offsets[n] == 0 || long(n) == r.pages) continue;
            if (p > 0 && (long(n) == r.root || long(n) == r.info)) continue;
            number[p][n] = next++;
        }
    }
    const long tree = next++;
    for (size_t p = 0; p < parts.size(); ++p)
        if (parts[p]) number[p][size_t(parts[p]->read_->pages)] = tree;

    const PagePart::Read& first = *parts.front()->read_;
    std::string out;
    size_t total = 0;
    for (const PagePart* part : parts) total += part ? part->read_->bytes.size() : 0;
    out.reserve(total + pages.size() * 12 + 4096);
    // The header (version and the line of high bytes) as the first part has it.
    size_t header = std::string::npos;
    for (size_t n = 1; n < first.offsets.size(); ++n)
        if (first.offsets[n]) header = std::min(header, first.offsets[n]);
    if (header == std::string::npos) fail("a part without objects");
    out.append(first.bytes, 0, header);
    std::vector<size_t> offsets(size_t(next), 0);
    for (size_t p = 0; p < parts.size(); ++p) {
        if (!parts[p]) continue;
        const PagePart::Read& r = *parts[p]->read_;
        const std::string_view s(r.bytes);
        auto renumber = [&](long n) {
            if (n <= 0 || size_t(n) >= number[p].size() || number[p][size_t(n)] == 0)
                fail("a reference to no object (" + std::to_string(n) + ")");
            return number[p][size_t(n)];
        };
        for (size_t n = 1; n < r.offsets.size(); ++n) {
            const long to = number[p][n];
            if (to == 0 || to == tree) continue;
            size_t at = r.offsets[n];
            long was = 0;
            if (!read_count(s, at, was) || was != long(n)) fail("object " + std::to_string(n) + " is not where listed");
            const size_t obj = s.find("obj", at);
            if (obj == std::string_view::npos) fail("object " + std::to_string(n) + " is not where listed");
            at = obj + 3;
            offsets[size_t(to)] = out.size();
            out += std::to_string(to);
            out += " 0 obj";
            copy_renumbered(s, at, out, renumber);
            if (s.substr(at, 6) == "stream") {
                // The data as it is, as long as its dictionary says.
                const long length = stream_length(r, long(n));
                at += 6;
                if (at < s.size() && s[at] == '\r') ++at;
                if (at < s.size() && s[at] == '\n') ++at;
                if (length < 0 || at + size_t(length) > s.size()) fail("a stream longer than its part");
                out += "stream\n";
                out.append(s.substr(at, size_t(length)));
                at += size_t(length);
                const size_t end = s.find("endstream", at);
                if (end == std::string_view::npos || end - at > 2) fail("a stream without its end");
                out.append(s.substr(at, end - at));
                out += "endstream";
                at = end + 9;
                copy_renumbered(s, at, out, renumber);
            }
            out += "endobj\n";
        }
    }
    offsets[size_t(tree)] = out.size();
    out += std::to_string(tree) + " 0 obj\n<< /Type /Pages\n   /Kids [";
    for (const auto& [part, page] : pages) {
        out += ' ';
        out += std::to_string(number[part][size_t(parts[part]->read_->kids[page])]);
        out += " 0 R";
    }
    out += " ]\n   /Count " + std::to_string(pages.size()) + "\n>>\nendobj\n";
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(next) + "\n0000000000 65535 f \n";
    char entry[32];
    for (long n = 1; n < next; ++n) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[size_t(n)]);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(next) + "\n   /Root " + std::to_string(number[0][size_t(first.root)]) +
           " 0 R\n";
    if (first.info > 0) out += "   /Info " + std::to_string(number[0][size_t(first.info)]) + " 0 R\n";
    out += ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace vl::layout
