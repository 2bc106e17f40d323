/*
 * Turns JSON text into one sheet in several passes. Measure first walks the decoded text as parser
 * events and adds up an estimated tree size; the tree is built only when that estimate fits the
 * limit. search then picks one list inside the tree, and flatten turns its records into key and
 * cell pairs twice, first to collect the columns and then to fill the rows. The chosen list is a
 * pointer into the tree, so the tree must stay alive and unchanged through both passes.
 */
#include "exchange/reader/formats/json_reader.h"

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange/reader/formats/decode_text.h"
#include "exchange/reader/formats/too_many_cells.h"
#include "exchange/reader/problems.h"

namespace vl::filereader {

namespace {

using Json = nlohmann::ordered_json;

// Bounds the recursion of search and flatten, and decides when json_text may still call dump,
// which recurses too.
constexpr int kMaxListDepth = 200;

void search(const Json& j, int depth, const Json*& best) {
    if (depth > kMaxListDepth) return;
    if (j.is_array()) {
        if (j.empty()) return;
        bool all_objects = true;
        for (const auto& item : j)
            if (!item.is_object()) {
                all_objects = false;
                break;
            }
        if (all_objects) {
            if (!best || j.size() > best->size()) best = &j;
            // Lists inside the records are not candidates: {"a":[{"b":[{},{},{}]}]} yields the
            // one-item list a, although b is longer.
            return;
        }
        size_t n = 0;
        for (const auto& item : j) {
            if (n++ >= 50) break;
            search(item, depth + 1, best);
        }
    } else if (j.is_object() && depth < 6) {
        // Lists count as levels too. An object at depth 5 is still opened, one at depth 6 is not.
        for (const auto& [k, v] : j.items()) search(v, depth + 1, best);
    }
}

// How deeply a value nests, counted without recursion.
size_t nesting(const Json& root) {
    size_t deepest = 0;
    std::vector<std::pair<const Json*, size_t>> todo{{&root, 1}};
    while (!todo.empty()) {
        auto [v, d] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, d);
        // Stops at the first value found too deep, so the result may be 201 rather than the true
        // depth. That is enough for json_text, which only asks whether it exceeds 200.
        if (d > size_t(kMaxListDepth)) break;
        if (v->is_structured())
            for (const auto& item : *v) todo.push_back({&item, d + 1});
    }
    return deepest;
}

// The JSON text of a value; one nested past any sane depth is not written
// out (writing it would recurse as deep as it nests).
std::string json_text(const Json& v) {
    if (nesting(v) > size_t(kMaxListDepth)) return "[...]";
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string scalar_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_null()) return {};
    // is_number_integer holds for unsigned numbers too, so the getter is chosen by sign; reading
    // 18446744073709551615 as int64_t would give -1.
    if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>());
    if (v.is_number_float()) return Cell::number_text(v.get<double>());
    return json_text(v);
}

Cell value_cell(const Json& v) {
    if (v.is_string()) return Cell(v.get<std::string>());
    if (v.is_boolean()) return Cell(v.get<bool>());
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        // 9223372036854775807 still fits and stays a whole number; 9223372036854775808 becomes a
        // double, which may lose low digits but keeps the size and sign.
        if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return Cell(int64_t(u));
        return Cell(double(u));
    }
    if (v.is_number_integer()) return Cell(v.get<int64_t>());
    if (v.is_number_float()) return Cell(v.get<double>());
    return Cell();
}

// For example, [1,"a",{"x":2,"y":true}] gives "1; a; 2 true".
std::string list_text(const Json& list) {
    std::string out;
    size_t n = 0;
    for (const auto& item : list) {
        if (n == 20) break;
        if (n++) out += "; ";
        if (item.is_object()) {
            std::string joined;
            for (const auto& [k, v] : item.items()) {
                if (!joined.empty()) joined += ' ';
                joined += scalar_text(v);
            }
            out += joined;
        } else {
            out += scalar_text(item);
        }
    }
    return out;
}

// Appends to out without clearing it. {"a":{"b":1,"c":[1,2]},"d":[1,2]} gives a.b = 1, a.c =
// "[1,2]" and d = "1; 2": only a list directly in the record gets the readable form.
void flatten(const Json& obj, const std::string& prefix, int depth, std::vector<std::pair<std::string, Cell>>& out) {
    for (const auto& [k, v] : obj.items()) {
        std::string key = prefix.empty() ? k : prefix + "." + k;
        if (v.is_object()) {
            if (depth < kMaxListDepth) flatten(v, key, depth + 1, out);
        } else if (v.is_array()) {
            if (depth == 0) out.emplace_back(key, Cell(list_text(v)));
            else out.emplace_back(key, Cell(json_text(v)));
        } else {
            out.emplace_back(key, value_cell(v));
        }
    }
}

constexpr const char* kInvalid = "This JSON file is not valid, so it could not be read.";

// A first look through the document without building it: about how much
// its tree would take, so that a file of millions of tiny values (or lists
// nested a million deep) is refused before the tree is built. Every value,
// list and object is a block of its own, with the allocator's own bytes.
class Measure : public nlohmann::json_sax<Json> {
public:
    explicit Measure(size_t most_bytes) : most_(most_bytes) {}
    enum class Verdict { Fine, Invalid, TooLarge };
    // sax_parse returns false for bad syntax and for an early stop alike; this tells the two
    // apart.
    Verdict verdict = Verdict::Fine;

    bool null() override { return value(0); }
    bool boolean(bool) override { return value(0); }
    bool number_integer(number_integer_t) override { return value(0); }
    bool number_unsigned(number_unsigned_t) override { return value(0); }
    bool number_float(number_float_t, const string_t&) override { return value(0); }
    bool string(string_t& s) override { return value(sizeof(string_t) + kBlock + s.size()); }
    bool binary(binary_t& b) override { return value(sizeof(binary_t) + kBlock + b.size()); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& k) override { return add(sizeof(std::pair<const string_t, Json>) + k.size()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        verdict = Verdict::Invalid;
        return false;
    }

private:
    static constexpr size_t kBlock = 16;  // what the allocator adds to each block
    bool value(size_t extra) { return add(sizeof(Json) + extra); }
    // Stands for a vector object of three pointers and its separate storage, hence two blocks: 56
    // bytes with 8-byte pointers, on top of the value itself.
    bool open() { return value(3 * sizeof(void*) + 2 * kBlock); }
    bool close() { return true; }
    bool add(size_t bytes) {
        bytes_ += bytes;
        if (bytes_ <= most_) return true;
        verdict = Verdict::TooLarge;
        // Returning false ends the parse at once, so text after this point is not checked for
        // validity.
        return false;
    }
    size_t most_;
    size_t bytes_ = 0;
};

}  // namespace

Sheets read_json(std::string_view data, CellLimits limits) {
    std::string owned;
    const std::string_view text = decoded_text(data, owned);
    Measure measure(limits.bytes);
    if (!Json::sax_parse(text, &measure) && measure.verdict == Measure::Verdict::Fine)
        measure.verdict = Measure::Verdict::Invalid;
    if (measure.verdict == Measure::Verdict::Invalid) throw ReadProblem(kInvalid);
    if (measure.verdict == Measure::Verdict::TooLarge) throw ReadProblem(kTooManyCells);
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) throw ReadProblem(kInvalid);
    const Json* best = nullptr;
    search(doc, 0, best);
    if (!best) throw ReadProblem("No list of records was found in this JSON file.");

    // The columns first, then each record flattened again into its row, so
    // that no second copy of every record is kept beside the rows.
    std::vector<std::string> columns;
    // Maps a key to its column position. emplace refuses a known key, so columns keep the order of
    // first appearance: records {a,b} and {b,c} give a, b, c.
    std::map<std::string, size_t> index;
    std::vector<std::pair<std::string, Cell>> flat;
    for (const auto& rec : *best) {
        flat.clear();
        flatten(rec, "", 0, flat);
        for (const auto& [k, v] : flat)
            if (index.emplace(k, columns.size()).second) columns.push_back(k);
    }
    CellBudget budget(limits);
    Sheet sheet;
    sheet.title = "Data";
    CellRow head;
    for (const auto& c : columns) head.emplace_back(c);
    if (!budget.take(head)) throw ReadProblem(kTooManyCells);
    sheet.rows.push_back(std::move(head));
    for (const auto& rec : *best) {
        flat.clear();
        flatten(rec, "", 0, flat);
        // Starts with an empty cell for every column, so a key the record lacks leaves a gap
        // instead of shifting its neighbours.
        CellRow row(columns.size());
        // The first pass saw the same keys, so index[k] finds an entry and adds none. When "a.b"
        // and an inner b of a give the same key, the later value wins.
        for (auto& [k, v] : flat) row[index[k]] = std::move(v);
        if (!budget.take(row)) throw ReadProblem(kTooManyCells);
        sheet.rows.push_back(std::move(row));
    }
    Sheets out;
    out.push_back(std::move(sheet));
    return out;
}

}  // namespace vl::filereader
