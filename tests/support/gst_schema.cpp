/*
 * Checks a JSON document against a schema file and returns one text per problem, so an empty list
 * means that no rule it knows was broken. The payload is parsed, the schema is loaded once and
 * kept, and check_object and check then call each other down the document, adding to one shared
 * list. The path of the current value grows on the way, as in "A.B[0]", and starts the messages of
 * that walk. Schema keywords it does not know are passed over.
 */
#include "tests/support/gst_schema.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace vl::test {

namespace {

using json = nlohmann::json;

std::string trimmed_lower(std::string s) {
    // For text of spaces alone this gets npos and clears it; the next line then gets npos + 1,
    // which is 0, and has nothing left to erase.
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Characters of UTF-8 text (lengths in the schemas count characters).
size_t chars(const std::string& s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is the two bytes C3
    // A9 and counts as 1.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

bool type_fits(const std::string& type, const json& v) {
    if (type == "string") return v.is_string();
    if (type == "number") return v.is_number();
    // A float with no fraction passes as an integer: 5.0 does, while 5.5 becomes 5 in the cast and
    // differs.
    if (type == "integer") return v.is_number_integer() || (v.is_number_float() && v.get<double>() == double(int64_t(v.get<double>())));
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "boolean") return v.is_boolean();
    if (type == "null") return v.is_null();
    return true;  // a type name the validator does not know refuses nothing
}

// The field schemas of an object schema: its "properties", or, in the NIC
// file's own layout, every top-level key whose value is a schema.
std::vector<std::pair<std::string, json>> fields_of(const json& schema, bool top) {
    std::vector<std::pair<std::string, json>> out;
    if (schema.contains("properties") && schema["properties"].is_object()) {
        for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it)
            out.emplace_back(it.key(), it.value());
        return out;
    }
    // Below the top, an object schema without "properties" yields no fields, so the contents of
    // its value go unchecked apart from "required".
    if (!top) return out;
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        const json& v = it.value();
        // Takes an object with a "type" or a list of exactly one object. A "required" list of
        // strings or a plain title is thereby not mistaken for a field.
        const bool is_schema = (v.is_object() && v.contains("type")) || (v.is_array() && v.size() == 1 && v[0].is_object());
        if (is_schema) out.emplace_back(it.key(), v);
    }
    return out;
}

void check(const json& schema, const json& v, const std::string& where, bool top, std::vector<std::string>& out);

void check_object(const json& schema, const json& v, const std::string& where, bool top, std::vector<std::string>& out) {
    // Empty at the top, so that names there do not start with a dot.
    const std::string prefix = where.empty() ? "" : where + ".";
    if (schema.contains("required") && schema["required"].is_array())
        for (const auto& r : schema["required"]) {
            if (!r.is_string()) continue;
            std::string name = r.get<std::string>();
            // Names in "required" may carry spaces; left in, " Qty " would be reported missing
            // though the document has "Qty".
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            // A null counts as missing. contains must come first, since indexing a const object
            // with an absent key is undefined.
            if (!v.contains(name) || v[name].is_null()) out.push_back(prefix + name + ": required");
        }
    // The loop runs over the schema's fields, so a key the schema does not name is not reported.
    for (const auto& [name, field] : fields_of(schema, top)) {
        if (!v.contains(name) || v[name].is_null()) continue;  // null: left out, as the portal reads it
        check(field, v[name], prefix + name, false, out);
    }
}

void check(const json& schema, const json& v, const std::string& where, bool top, std::vector<std::string>& out) {
    // A list holding one schema: an array of such items.
    if (schema.is_array()) {
        if (!v.is_array()) {
            out.push_back(where + ": should be a list");
            return;
        }
        for (size_t i = 0; i < v.size(); ++i) check(schema[0], v[i], where + "[" + std::to_string(i) + "]", false, out);
        return;
    }
    // A schema that is neither a list nor an object, such as true, sets no rule.
    if (!schema.is_object()) return;
    if (schema.contains("type")) {
        std::vector<std::string> types;
        if (schema["type"].is_string()) types.push_back(trimmed_lower(schema["type"].get<std::string>()));
        if (schema["type"].is_array())
            for (const auto& t : schema["type"])
                if (t.is_string()) types.push_back(trimmed_lower(t.get<std::string>()));
        // One fitting type is enough. On a mismatch the check ends, so a value of the wrong type
        // gives one message, which names just the first type.
        if (!types.empty() && std::none_of(types.begin(), types.end(), [&](const std::string& t) { return type_fits(t, v); })) {
            out.push_back(where + ": is " + std::string(v.type_name()) + ", the schema wants " + types.front());
            return;
        }
    }
    if (schema.contains("enum") && schema["enum"].is_array()) {
        const auto& e = schema["enum"];
        // Compares JSON values, so the string "1" does not match the number 1.
        if (std::find(e.begin(), e.end(), v) == e.end()) out.push_back(where + ": " + v.dump() + " is not allowed");
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // Both limits are inclusive: with minLength 3, "abc" passes and "ab" does not.
        if (schema.contains("minLength") && chars(s) < schema["minLength"].get<size_t>())
            out.push_back(where + ": \"" + s + "\" is shorter than " + schema["minLength"].dump());
        if (schema.contains("maxLength") && chars(s) > schema["maxLength"].get<size_t>())
            out.push_back(where + ": \"" + s + "\" is longer than " + schema["maxLength"].dump());
        if (schema.contains("pattern") && schema["pattern"].is_string()) {
            std::string p = schema["pattern"].get<std::string>();
            auto flags = std::regex::ECMAScript;
            if (p.rfind("(?i)", 0) == 0) {  // the Java form of "ignore case"
                // ECMAScript has no such prefix and std::regex would throw on it, so "(?i)ab"
                // becomes "ab" with the icase flag.
                p.erase(0, 4);
                flags |= std::regex::icase;
            }
            // A search accepts a match anywhere in the text; a pattern binds the whole value just
            // when it has its own ^ and $.
            if (!std::regex_search(s, std::regex(p, flags)))
                out.push_back(where + ": \"" + s + "\" does not match " + schema["pattern"].get<std::string>());
        }
    }
    if (v.is_number()) {
        const double d = v.get<double>();
        if (schema.contains("minimum") && d < schema["minimum"].get<double>())
            out.push_back(where + ": " + v.dump() + " is below " + schema["minimum"].dump());
        if (schema.contains("maximum") && d > schema["maximum"].get<double>())
            out.push_back(where + ": " + v.dump() + " is above " + schema["maximum"].dump());
    }
    // Lists described by "items" are handled here; the one-schema list form has already returned
    // above.
    if (v.is_array()) {
        if (schema.contains("minItems") && v.size() < schema["minItems"].get<size_t>())
            out.push_back(where + ": fewer than " + schema["minItems"].dump() + " items");
        if (schema.contains("maxItems") && v.size() > schema["maxItems"].get<size_t>())
            out.push_back(where + ": more than " + schema["maxItems"].dump() + " items");
        if (schema.contains("items"))
            for (size_t i = 0; i < v.size(); ++i)
                check(schema["items"], v[i], where + "[" + std::to_string(i) + "]", false, out);
    }
    if (v.is_object()) check_object(schema, v, where, top, out);
}

const json& schema_file(const std::string& name) {
    // Entries are never removed and a map keeps its elements in place on insert, so the returned
    // reference stays valid after the lock is released.
    static std::map<std::string, json> loaded;
    static std::mutex mu;
    std::lock_guard lock(mu);
    auto it = loaded.find(name);
    if (it != loaded.end()) return it->second;
    std::ifstream in(std::string(VELDORA_SOURCE_DIR) + "/tests/fixtures/gst/" + name);
    if (!in) throw std::runtime_error("The schema file " + name + " is missing.");
    std::stringstream ss;
    ss << in.rdbuf();
    // The right side is evaluated first, so a parse that throws leaves no empty entry behind for
    // the next call.
    return loaded[name] = json::parse(ss.str());
}

std::vector<std::string> against(const std::string& file, const std::string& payload) {
    // With exceptions turned off, bad text comes back as a discarded value and is reported as a
    // problem instead of throwing.
    auto doc = json::parse(payload, nullptr, false);
    if (doc.is_discarded()) return {"not JSON: " + payload.substr(0, 80)};
    return schema_problems(schema_file(file), doc);
}

}  // namespace

std::vector<std::string> schema_problems(const json& schema, const json& doc) {
    std::vector<std::string> out;
    if (!doc.is_object()) return {"the document is not an object"};
    // Starts at check_object with top set, which allows the layout without "properties". The root
    // schema's own "type" or "enum" is therefore not looked at.
    check_object(schema, doc, "", true, out);
    return out;
}

std::vector<std::string> einvoice_schema_problems(const std::string& payload) {
    return against("einvoice-schema-1.1.json", payload);
}

std::vector<std::string> ewaybill_schema_problems(const std::string& payload) {
    return against("ewaybill-schema.json", payload);
}

}  // namespace vl::test
