/*
 * Takes the entries of one upload in turn, decides which are spreadsheets, reads each taken one
 * into memory and hands it to the caller's callback. Every named entry ends in exactly one of
 * three counts: read, ignored or passed over. The counts also steer the loop, since the number
 * read and the running byte total decide what happens to the next file. A taken file that is too
 * large still reaches the callback, with a problem text in place of its bytes. The other functions
 * build the sentences shown to the user.
 */
#include "exchange/workbooks/upload/upload.h"

#include <fstream>

#include "core/base/text_norm.h"
#include "exchange/reader/reader.h"

namespace vl::workbooks {

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return out;
}

bool has_extension(std::string_view name) {
    const std::string lower = lower_ascii(name);
    // The size test comes first so that the subtraction cannot wrap for a name shorter than the
    // extension.
    for (auto ext : EXTENSIONS)
        if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) return true;
    return false;
}

// At most `limit` bytes of the file; nothing when it cannot be opened.
std::string read_head(const std::filesystem::path& path, uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string out;
    char buf[65536];
    while (out.size() < limit && in) {
        const uint64_t want = std::min<uint64_t>(sizeof buf, limit - out.size());
        in.read(buf, std::streamsize(want));
        // The last read usually falls short and sets the stream's fail state, so the bytes that
        // did arrive are taken by gcount before the loop ends.
        out.append(buf, size_t(in.gcount()));
    }
    return out;
}

}  // namespace

std::string too_large_message() {
    return "This file is larger than " + std::to_string(MAX_FILE / 1048576) + " MB and was not read.";
}

std::string base_name(std::string_view filename) {
    std::string s(filename);
    for (auto& ch : s)
        if (ch == '\\') ch = '/';
    const auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string passed_over_message(int64_t count) {
    std::string out = PASSED_OVER_FORM;
    // The form must contain {count}: without it find gives npos and replace throws.
    out.replace(out.find("{count}"), 7, std::to_string(count));
    return out;
}

std::string skipped_note(const std::vector<std::string>& empty, int64_t duplicates, const char* duplicates_form,
                         const Say& say) {
    std::vector<std::string> notes;
    if (!empty.empty()) {
        // With 14 empty sheets, 12 are named and the note ends in "and 2 more".
        constexpr size_t kNamed = 12;
        std::string files;
        for (size_t i = 0; i < empty.size() && i < kNamed; ++i) files += (i ? ", " : "") + text::clip(empty[i]);
        notes.push_back(empty.size() > kNamed ? say("Skipped, no items found: {files} and {more} more",
                                                    {{"files", files}, {"more", std::to_string(empty.size() - kNamed)}})
                                              : say("Skipped, no items found: {files}", {{"files", files}}));
    }
    if (duplicates) notes.push_back(say(duplicates_form, {{"count", std::to_string(duplicates)}}));
    std::string out;
    for (const auto& n : notes) out += (out.empty() ? "" : ". ") + n;
    return out;
}

UploadCounts read_upload(const std::vector<UploadEntry>& entries, const std::function<void(UploadFile&)>& each) {
    UploadCounts counts;
    for (const auto& entry : entries) {
        if (entry.filename.empty()) continue;
        UploadFile file;
        file.name = base_name(entry.filename);
        if (file.name.rfind("~$", 0) == 0 || file.name.rfind('.', 0) == 0) {
            ++counts.ignored;
            continue;
        }
        const bool named = has_extension(file.name);
        const bool full = size_t(counts.read) >= MAX_FILES;
        // Once the limit is reached, a file with a known extension is counted unopened. One
        // without must still be read, as its bytes decide between ignored and passed over.
        if (named && full) {
            ++counts.passed_over;
            continue;
        }
        // The one byte beyond the limit tells a file of exactly MAX_FILE bytes, which is accepted,
        // from a larger one.
        file.data = read_head(entry.path, MAX_FILE + 1);
        const bool taken =
            named || (file.data.size() <= MAX_FILE && filereader::wanted_spreadsheet(file.name, file.data));
        if (!taken) {
            ++counts.ignored;
            continue;
        }
        if (full) {
            ++counts.passed_over;
            continue;
        }
        counts.bytes += file.data.size();
        ++counts.read;
        if (file.data.size() > MAX_FILE)
            file.problem = too_large_message();
        else if (counts.bytes > MAX_TOTAL)
            file.problem = TOO_MANY_BYTES;
        // The swap frees the buffer at once, where clear() could keep its capacity during the
        // callback.
        if (!file.problem.empty()) std::string().swap(file.data);
        each(file);
    }
    return counts;
}

}  // namespace vl::workbooks
