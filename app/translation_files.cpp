// The translation files read at every start, and the texts page scripts get.
//
// Three languages of a few thousand texts each are about a megabyte of JSON,
// which a general JSON reader took tens of milliseconds to build into objects
// only to copy them into the tables. The files are one object of text ->
// text, so they are read straight into pairs; a file of any other shape goes
// to the general reader, which decides as it always did.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"

namespace vl {

namespace {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the UTF-8 sequence at `s[i]` (a byte of 0x80 or more), or 0
// when it is no well-formed sequence: no overlong forms, no surrogates, no
// code point past U+10FFFF, as the general reader holds them.
size_t utf8_sequence(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    auto in = [](unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    const unsigned b = at(0);
    if (in(b, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (in(b, 0xE0, 0xEF)) return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (in(b, 0xF0, 0xF4)) return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// The string that starts at the quote `s[i]`, with `i` moved past its closing
// quote; none for an escape other than the one-letter ones, a raw control
// character, bytes that are no UTF-8, or a missing closing quote.
std::optional<std::string> plain_string(std::string_view s, size_t& i) {
    std::string out;
    size_t run = ++i;  // the start of the bytes not yet copied
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            out.append(s.substr(run, i - run));
            ++i;
            return out;
        }
        if (c < 0x20) return std::nullopt;
        if (c < 0x80 && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t n = utf8_sequence(s, i);
            if (n == 0) return std::nullopt;
            i += n;
            continue;
        }
        out.append(s.substr(run, i - run));
        if (i + 1 >= s.size()) return std::nullopt;
        switch (s[i + 1]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: return std::nullopt;  // \u escapes go to the general reader
        }
        i += 2;
        run = i;
    }
    return std::nullopt;
}

// The pairs of a file that is one object of strings, in the file's order;
// none when the text is anything else.
std::optional<TextPairs> plain_text_pairs(std::string_view s) {
    TextPairs out;
    size_t i = 0;
    auto skip_space = [&] {
        while (i < s.size() && json_space(s[i])) ++i;
    };
    auto next_is = [&](char c) {
        skip_space();
        if (i >= s.size() || s[i] != c) return false;
        ++i;
        return true;
    };
    if (!next_is('{')) return std::nullopt;
    skip_space();
    if (i < s.size() && s[i] == '}') {
        ++i;
    } else {
        for (;;) {
            skip_space();
            if (i >= s.size() || s[i] != '"') return std::nullopt;
            auto key = plain_string(s, i);
            if (!key || !next_is(':')) return std::nullopt;
            skip_space();
            if (i >= s.size() || s[i] != '"') return std::nullopt;
            auto value = plain_string(s, i);
            if (!value) return std::nullopt;
            out.emplace_back(std::move(*key), std::move(*value));
            if (next_is(',')) continue;
            if (next_is('}')) break;
            return std::nullopt;
        }
    }
    skip_space();
    if (i != s.size()) return std::nullopt;
    return out;
}

// The pairs of any other file as the general reader gives them: its string
// values in key order, a key written twice holding its last value; none when
// the text is no JSON object.
std::optional<TextPairs> general_text_pairs(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    TextPairs out;
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
    return out;
}

std::string whole_file(const std::filesystem::path& file) {
    const std::string unreadable = "The translation file " + file.string() + " could not be read.";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) throw std::runtime_error(unreadable);
    std::string text;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) text.append(chunk, n);
    if (std::ferror(in.get())) throw std::runtime_error(unreadable);
    return text;
}

// One translation file: an object of text -> translated text.
void read_translation_file(const std::filesystem::path& file, web::TranslationTable& table) {
    const std::string text = whole_file(file);
    auto pairs = plain_text_pairs(text);
    if (!pairs) pairs = general_text_pairs(text);
    if (!pairs) throw std::runtime_error("The translation file " + file.string() + " is not valid.");
    for (size_t k = 0; k < pairs->size(); ++k) {
        auto& [key, value] = (*pairs)[k];
        auto [it, added] = table.emplace(key, value);
        if (added) continue;
        // A key the file itself wrote before keeps its last value, as JSON
        // objects are read; a text translated in two files would depend on
        // the order they are read.
        const bool earlier_here = std::any_of(pairs->begin(), pairs->begin() + std::ptrdiff_t(k),
                                              [&](const auto& p) { return p.first == key; });
        if (!earlier_here)
            throw std::runtime_error("The translation file " + file.string() + " repeats \"" + key + "\".");
        it->second = std::move(value);
    }
}

// `text` as a JSON string's content, written as the general writer writes it
// (no ASCII-only escapes); false, with `out` part-written, for bytes that are
// no UTF-8.
bool append_json_text(std::string& out, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = utf8_sequence(text, i);
            if (n == 0) return false;
            i += n;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", unsigned(c));
                out += code;
            }
        }
        run = ++i;
    }
    out.append(text.substr(run));
    return true;
}

}  // namespace

// Each language is its main file (translations/ta.json) and the files of its
// folder (translations/ta/*.json, in name order), which feature modules keep
// so that their texts live beside each other rather than in one long file.
std::map<std::string, web::TranslationTable> load_translations(const std::filesystem::path& resource_dir) {
    std::map<std::string, web::TranslationTable> out;
    for (const char* lang : {"en", "ta", "hi"}) {
        web::TranslationTable table;
        read_translation_file(resource_dir / "translations" / (std::string(lang) + ".json"), table);
        auto folder = resource_dir / "translations" / lang;
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::directory_iterator(folder))
                if (e.path().extension() == ".json") files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) read_translation_file(f, table);
        }
        out[lang] = std::move(table);
    }
    return out;
}

std::string texts_for_scripts(const web::TranslationTable& table) {
    std::vector<const std::pair<const std::string, std::string>*> shown;
    shown.reserve(table.size());
    for (const auto& entry : table)
        if (entry.second != entry.first && !entry.second.empty()) shown.push_back(&entry);
    std::sort(shown.begin(), shown.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out = "{";
    bool whole = true;
    for (const auto* entry : shown) {
        if (out.size() > 1) out += ',';
        out += '"';
        whole = whole && append_json_text(out, entry->first);
        out += "\":\"";
        whole = whole && append_json_text(out, entry->second);
        out += '"';
        if (!whole) break;
    }
    out += '}';
    if (whole) return out;
    // Bytes that are no UTF-8 are written as the replacement character.
    nlohmann::json j = nlohmann::json::object();
    for (const auto* entry : shown) j[entry->first] = entry->second;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vl
