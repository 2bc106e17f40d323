#include "exchange/reader/formats/text_reader.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>

#include "exchange/reader/formats/decode_text.h"
#include "exchange/reader/formats/too_many_cells.h"
#include "exchange/reader/problems.h"

namespace vl::filereader {

namespace {

// Pieces of one line read alone as a CSV record.
size_t pieces(std::string_view line, char sep) {
    size_t n = 1;
    bool quoted = false, at_start = true;
    for (char c : line) {
        if (quoted) {
            if (c == '"') quoted = false;  // a doubled quote reopens at once
            continue;
        }
        if (c == '"' && at_start) {
            quoted = true;
            at_start = false;
            continue;
        }
        if (c == sep) {
            ++n;
            at_start = true;
            continue;
        }
        at_start = false;
    }
    return n;
}

bool blank(std::string_view s) {
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ends_with_ci(std::string_view name, std::string_view tail) {
    if (name.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

}  // namespace

char choose_separator(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size() && lines.size() < 30) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!blank(line)) lines.push_back(line);
        start = end + 1;
    }
    char best = ',';
    long best_score = -1;
    for (char sep : {',', ';', '\t', '|'}) {
        std::map<size_t, size_t> freq;
        std::vector<size_t> counts;
        for (auto line : lines) {
            size_t n = pieces(line, sep);
            counts.push_back(n);
            if (n > 1) ++freq[n];
        }
        if (freq.empty()) continue;
        size_t common = 0, most = 0;
        for (const auto& [n, f] : freq)
            if (f >= most) {  // ascending counts: an equal frequency keeps the larger count
                most = f;
                common = n;
            }
        long score = 10 * long(std::count(counts.begin(), counts.end(), common)) + long(common);
        if (score > best_score) {
            best_score = score;
            best = sep;
        }
    }
    return best;
}

void read_csv(std::string_view text, char sep, const std::function<bool(CellRow&)>& emit) {
    CellRow row;
    std::string field;
    const char* p = text.data();
    const char* end = p + text.size();
    // A table of the bytes that end a run of plain field text.
    bool stop[256] = {};
    stop[static_cast<unsigned char>(sep)] = stop['"'] = stop['\n'] = stop['\r'] = true;
    while (p < end) {
        // One record.
        row.clear();
        bool record_open = true;
        if (*p == '\n' || *p == '\r') {  // a blank line: an empty row
            if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
            ++p;
            if (!emit(row)) return;
            continue;
        }
        while (record_open) {
            field.clear();
            if (p < end && *p == '"') {
                // A quoted field, then whatever follows the closing quote up to the separator.
                ++p;
                for (;;) {
                    const char* q = p;
                    while (q < end && *q != '"') ++q;
                    field.append(p, size_t(q - p));
                    if (q >= end) {
                        p = end;
                        break;
                    }
                    if (q + 1 < end && q[1] == '"') {
                        field += '"';
                        p = q + 2;
                        continue;
                    }
                    p = q + 1;
                    break;
                }
            }
            const char* q = p;
            while (q < end && !stop[static_cast<unsigned char>(*q)]) ++q;
            // A quote inside an unquoted part is plain text.
            while (q < end && *q == '"') {
                ++q;
                while (q < end && !stop[static_cast<unsigned char>(*q)]) ++q;
            }
            field.append(p, size_t(q - p));
            p = q;
            row.emplace_back(std::move(field));  // a cell of many megabytes is not copied
            if (p >= end) {
                record_open = false;
            } else if (*p == sep) {
                ++p;
                if (p >= end) {  // a separator at the very end leaves one empty field
                    row.emplace_back(std::string());
                    record_open = false;
                }
            } else {  // a line break
                if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
                ++p;
                record_open = false;
            }
        }
        if (!emit(row)) return;
    }
}

CsvStream::CsvStream(char sep, std::function<bool(CellRow&)> row, size_t max_record_bytes)
    : sep_(sep), row_(std::move(row)), max_(max_record_bytes) {}

// Follows read_csv's reading: a field that starts with a quote runs to the
// quote that is not doubled, then plain text to the separator or line break;
// a quote anywhere else is plain text. "\r\n" is one break, so a piece that
// ends in "\r" leaves that record open until the next piece shows what follows.
size_t CsvStream::complete_prefix(std::string_view text) const {
    const char* base = text.data();
    const char* end = base + text.size();
    const char* p = base;
    size_t done = 0;
    while (p < end) {
        bool at_field_start = true;
        for (;;) {
            if (p >= end) return done;
            if (at_field_start && *p == '"') {
                ++p;
                for (;;) {
                    while (p < end && *p != '"') ++p;
                    if (p >= end) return done;
                    if (p + 1 >= end) return done;  // a doubled quote or the closing one: not known yet
                    if (p[1] == '"') {
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
            }
            at_field_start = false;
            while (p < end && *p != sep_ && *p != '\n' && *p != '\r') ++p;
            if (p >= end) return done;
            if (*p == sep_) {
                ++p;
                at_field_start = true;
                continue;
            }
            if (*p == '\r') {
                if (p + 1 >= end) return done;
                if (p[1] == '\n') ++p;
            }
            ++p;
            done = size_t(p - base);
            break;
        }
    }
    return done;
}

bool CsvStream::feed(std::string_view text) {
    if (stopped_) return false;
    // With no record left open, the piece's whole records are read where
    // they lie: a line of many megabytes is not copied first.
    const bool open = !pending_.empty();
    if (open) pending_.append(text);
    const std::string_view source = open ? std::string_view(pending_) : text;
    const size_t n = complete_prefix(source);
    bool go = true;
    if (n) read_csv(source.substr(0, n), sep_, [&](CellRow& r) { return go = row_(r); });
    if (open)
        pending_.erase(0, n);
    else
        pending_.assign(text.substr(n));
    if (!go) {
        stopped_ = true;
        return false;
    }
    if (pending_.size() > max_)
        throw ReadProblem("A quoted cell of this file never ends, so its rows cannot be read. Check the quotes in "
                          "the file and save it again.");
    return true;
}

bool CsvStream::finish() {
    if (stopped_) return false;
    bool go = true;
    if (!pending_.empty()) read_csv(pending_, sep_, [&](CellRow& r) { return go = row_(r); });
    pending_.clear();
    stopped_ = !go;
    return go;
}

Sheets read_text(std::string_view filename, std::string_view data, CellLimits limits) {
    std::string owned;
    const std::string_view text = decoded_text(data, owned);
    if (blank(text)) throw ReadProblem("The file is empty.");
    char sep = choose_separator(text);
    Sheet sheet;
    sheet.title = "Sheet1";
    bool wide = false;
    CellBudget budget(limits);
    read_csv(text, sep, [&](CellRow& r) {
        if (r.size() > 1) wide = true;
        if (!budget.take(r)) throw ReadProblem(kTooManyCells);
        sheet.rows.push_back(std::move(r));
        r = CellRow();
        return true;
    });
    if (!wide) {
        for (const char* ext : {".xlsx", ".xlsm", ".xls", ".ods"})
            if (ends_with_ci(filename, ext))
                throw ReadProblem(
                    "This Excel file could not be opened. It may be damaged, or it is not really an Excel file. Open it "
                    "in Excel and save it again, then try once more.");
    }
    Sheets out;
    out.push_back(std::move(sheet));
    return out;
}

}  // namespace vl::filereader
