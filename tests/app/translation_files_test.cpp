// The translation files as the start reads them, against the general JSON
// reader and writer they must agree with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// The table a file's text must give: its string values as the general reader
// reads them, a key written twice holding its last value; none when the text
// is no JSON object.
std::optional<web::TranslationTable> as_general_reader_reads(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    web::TranslationTable out;
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
    return out;
}

std::string as_general_writer_writes(const web::TranslationTable& table) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : table)
        if (v != k && !v.empty()) j[k] = v;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(TranslationFiles, EveryShapeOfFileReadsAsTheGeneralReaderReadsIt) {
    const std::string cases[] = {
        R"({"Save": "சேமி", "Cancel": "रद्द करें"})",
        "{}",
        " \r\n\t{ } \n",
        R"({"Say \"yes\"": "a\\b\/c", "Tabs\tand\nlines": "\b\f\r"})",
        R"({"Café": "caf\u00e9", "Clef": "\ud834\udd1e"})",  // \u escapes
        R"({"Save": "one", "Save": "two"})",                  // a key twice: the last value holds
        R"({"Save": "Save", "Count": 3, "List": ["a"], "More": {"x": "y"}, "None": null})",
        "\xEF\xBB\xBF{\"Save\": \"s\"}",  // a byte-order mark
        R"({"Save": "s",})",              // a trailing comma
        R"({"Save" "s"})",
        R"({"Save": "s"} x)",
        R"({"Save": "s")",
        R"(["Save", "s"])",
        "{\"Save\": \"a\x01" "b\"}",    // a raw control character
        "{\"Save\": \"\xC0\xAF\"}",      // an overlong form
        "{\"Save\": \"\xED\xA0\x80\"}",  // a surrogate written as UTF-8
        "{\"Save\": \"\xF4\x90\x80\x80\"}",
        "{\"Save\": \"\xE0\xAE\"}",      // a sequence cut short
        "{\"Save\": \"\xF0\x9D\x84\x9E \xE0\xAE\x9A\"}",
        R"({"Save": "\x"})",
        R"({"Save": "\u12"})",
        "",
    };
    for (const std::string& text : cases) {
        test::TempDir dir;
        fs::create_directories(dir / "translations");
        std::ofstream(dir / "translations" / "en.json", std::ios::binary) << text;
        std::ofstream(dir / "translations" / "ta.json") << "{}";
        std::ofstream(dir / "translations" / "hi.json") << "{}";
        const auto expected = as_general_reader_reads(text);
        if (!expected) {
            EXPECT_THROW(load_translations(dir.path()), std::runtime_error) << text;
            continue;
        }
        try {
            EXPECT_EQ(load_translations(dir.path())["en"], *expected) << text;
        } catch (const std::exception& e) {
            ADD_FAILURE() << text << ": " << e.what();
        }
    }
}

TEST(TranslationFiles, PageScriptTextsAreWrittenAsTheGeneralWriterWritesThem) {
    const web::TranslationTable odd = {
        {"Say \"yes\" \\ no/", "\b\f\n\r\t \x01\x1f\x7f"},
        {"Same", "Same"},
        {"Empty", ""},
        {"Clef \xF0\x9D\x84\x9E", "சேமி"},
        {"Broken", "a\xFF" "b"},  // no UTF-8: the replacement character
    };
    const web::TranslationTable none = {{"Same", "Same"}};
    for (const auto* table : {&odd, &none}) EXPECT_EQ(texts_for_scripts(*table), as_general_writer_writes(*table));
    // The installed files, byte for byte, so each language's script keeps its address.
    for (const auto& [lang, table] : load_translations(VELDORA_SOURCE_DIR))
        EXPECT_EQ(texts_for_scripts(table), as_general_writer_writes(table)) << lang;
}

}  // namespace
}  // namespace vl
