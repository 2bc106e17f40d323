/*
 * Names a file's kind by trying the surest evidence first: a PDF marker, the zip directory,
 * leading signature bytes, and last the decoded text with the file name as a tie-break. sniff
 * works on bytes in memory. sniff_file reads the first MiB and hands it to sniff, except for a
 * zip, which it opens on a second stream from `opener`. wanted_spreadsheet trusts a known
 * extension and sniffs otherwise. No state is kept, so the order of the tests inside each function
 * is what decides a file that fits several kinds.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>

#include "exchange/reader/archive/zip_archive.h"
#include "exchange/reader/reader.h"

namespace vl::filereader {

namespace {

// substr clamps to the length of `s`, so a text shorter than the prefix compares unequal and needs
// no length check.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Just the name is lowered, so `tail` must be given in lower case.
bool ends_with_ci(std::string_view name, std::string_view tail) {
    if (name.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// An archive without members starts with its end record, PK 05 06, instead of a member header.
bool zip_signature(std::string_view d) { return starts(d, "PK\x03\x04") || starts(d, std::string_view("PK\x05\x06", 4)); }

Kind kind_of_zip(archive::ZipArchive& zip) {
    bool workbook = false, content = false, mimetype = false, xlsb = false;
    for (const auto& n : zip.names()) {
        if (n == "xl/workbook.xml" || starts(n, "xl/worksheets/")) workbook = true;
        if (n == "content.xml") content = true;
        if (n == "mimetype") mimetype = true;
        if (n == "xl/workbook.bin") xlsb = true;
    }
    // Members may come in any order, so the flags are gathered first and ranked here: one
    // worksheet part is enough for xlsx, even when other markers are present.
    if (workbook) return "xlsx";
    if (content && mimetype) {
        try {
            std::string head = zip.head("mimetype", 80);
            return head.find("spreadsheet") != std::string::npos ? "ods" : "zip";
        } catch (const std::exception&) {
            // Caught here so that an unreadable mimetype member gives "zip"; escaping to the
            // caller, it would give "unknown".
            return "zip";
        }
    }
    if (xlsb) return "xlsb";
    return "zip";
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The first `n` characters (not bytes) of UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n) {
    size_t chars = 0, i = 0;
    for (; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character; any other byte starts one. Stopping at
        // the start of character n + 1 keeps the last one whole.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n) break;
            ++chars;
        }
    }
    return s.substr(0, i);
}

// Whether `text` is JSON, or, when it is only the start of the file
// (`cut`), whether it reads as JSON up to its end. The look is bounded, so a
// list of any size is told from its start; one that breaks further on is
// refused by the JSON reader with its sentence. A text that merely begins
// with a bracket ("[Customer list]", "{Name},{City}") breaks at once.
bool json_start(std::string_view text, bool cut) {
    // Accepts every event and stores none, so the parse checks the syntax without building a tree.
    struct Look : nlohmann::json_sax<nlohmann::json> {
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
            broke_at = position;
            return false;
        }
        size_t broke_at = 0;
    } look;
    const bool whole = nlohmann::json::sax_parse(text, &look);
    if (whole) return true;
    // The parser counts the end of the input as one more character read:
    // breaking there is the end of the look, not a fault of the file.
    return cut && look.broke_at > text.size();
}

Kind kind_of_text(std::string_view filename, std::string_view data) {
    std::string_view piece = data.substr(0, 200000);
    // A multi-byte character cut at the edge would make the piece look like
    // another encoding.
    if (piece.size() < data.size()) {
        size_t k = piece.size();
        size_t back = 0;
        // Steps back over up to three continuation bytes to the byte that starts the last
        // character. A piece ending in E2 82 is cut before E2. A complete character at the edge
        // goes too, which costs the look a few bytes at most.
        while (k > 0 && back < 3 && (static_cast<unsigned char>(piece[k - 1]) & 0xC0) == 0x80) {
            --k;
            ++back;
        }
        if (k > 0 && (static_cast<unsigned char>(piece[k - 1]) & 0xC0) == 0xC0) piece = piece.substr(0, k - 1);
    }
    std::string text = decode_text(piece);
    std::string_view t = text;
    for (;;) {
        if (starts(t, "\xEF\xBB\xBF")) t.remove_prefix(3);
        else if (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\r' || t[0] == '\n')) t.remove_prefix(1);
        else break;
    }
    // The lowered copy serves the tag tests alone. JSON is tested on `t`, because its words are
    // case-sensitive and "TRUE" must not pass as "true".
    std::string low(first_chars(t, 3000));
    for (auto& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (starts(low, "<?xml") || starts(low, "<envelope") || low.find("<tallymessage") != std::string::npos ||
        low.find("<tallyrequest") != std::string::npos)
        return "xml";
    for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<table"}) {
        // The character after the tag must end the word: "<header>" begins with "<head" but goes
        // on with "e", so it is not taken for a page.
        if (starts(low, tag) && (low.size() == tag.size() || !word_char(low[tag.size()]))) return "html";
    }
    if (low.find("<table") != std::string::npos && low.find("<tr") != std::string::npos) return "html";
    if (!t.empty() && (t[0] == '{' || t[0] == '[') && json_start(t, piece.size() < data.size())) return "json";
    // Tested before the name, so binary content called "x.xml" is still "unknown".
    if (first_chars(t, 2000).find('\0') != std::string_view::npos) return "unknown";
    if (ends_with_ci(filename, ".xml")) return "xml";
    return "text";
}

Kind kind_of_signature(std::string_view head) {
    if (starts(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "xls";
    // The TIFF marks hold a NUL, so their length is given; as plain literals they would end at it.
    // RIFF starts other media too, hence the look at bytes 8 to 11 behind its size field.
    if (starts(head, "\x89PNG\r\n\x1A\n") || starts(head, "\xFF\xD8\xFF") || starts(head, "GIF87a") ||
        starts(head, "GIF89a") || starts(head, "BM") || starts(head, std::string_view("II*\0", 4)) ||
        starts(head, std::string_view("MM\0*", 4)) || (starts(head, "RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP"))
        return "image";
    return {};
}

}  // namespace

Kind sniff(std::string_view filename, std::string_view data) {
    if (data.substr(0, 1024).find("%PDF-") != std::string_view::npos) return "pdf";
    if (zip_signature(data)) {
        try {
            auto zip = archive::ZipArchive::from_memory(data);
            return kind_of_zip(*zip);
        } catch (const std::exception&) {
            // A damaged archive stops here; going on would judge its bytes as text.
            return "unknown";
        }
    }
    Kind k = kind_of_signature(data.substr(0, 2048));
    if (!k.empty()) return k;
    return kind_of_text(filename, data);
}

Kind sniff_file(const std::function<std::unique_ptr<std::istream>()>& opener, std::string_view filename) {
    std::string head;
    {
        auto in = opener();
        if (!in) return "unknown";
        head.resize(1048576);
        in->read(head.data(), std::streamsize(head.size()));
        // Shrinks the buffer to what was read, or the zero bytes behind a short file would count
        // as content.
        head.resize(size_t(std::max<std::streamsize>(0, in->gcount())));
    }
    // The PDF test is repeated so that a file with both marks gets the same answer as from sniff.
    if (head.substr(0, 1024).find("%PDF-") == std::string::npos && zip_signature(head)) {
        try {
            // A zip's directory stands at its end, which the first MiB of a large file does not
            // reach, so the archive gets a fresh stream.
            auto zip = archive::ZipArchive::from_stream(opener());
            return kind_of_zip(*zip);
        } catch (const std::exception&) {
            return "unknown";
        }
    }
    return sniff(filename, head);
}

Kind sniff_path(const std::string& path) {
    return sniff_file([&] { return std::unique_ptr<std::istream>(new std::ifstream(path, std::ios::binary)); }, path);
}

bool wanted_spreadsheet(std::string_view filename, std::string_view data) {
    for (const char* ext : {".xlsx", ".xlsm", ".xls", ".ods", ".csv", ".tsv"})
        if (ends_with_ci(filename, ext)) return true;
    // A zip is passed whole because its directory is at the end. Of the other kinds wanted here,
    // just xls remains, and its signature is in the first 8 bytes.
    Kind k = sniff(filename, zip_signature(data) ? data : data.substr(0, 4096));
    return k == "xlsx" || k == "xls" || k == "ods";
}

}  // namespace vl::filereader
