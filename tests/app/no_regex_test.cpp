// The product code uses no std::regex: its matcher recurses once per
// character, so a long enough uploaded cell, typed field or flashed message
// ends the program. Plain scans take its place. Comments and string literals
// may still name it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The code of a C++ source without its comments and the insides of its
// string and character literals (raw strings too).
std::string code_only(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? s.size() : end + 2;
            out += ' ';
        } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
                   (i == 0 || !ident(s[i - 1]) || s[i - 1] == '8' || s[i - 1] == 'L' || s[i - 1] == 'u' ||
                    s[i - 1] == 'U')) {
            const size_t open = s.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            size_t end = s.find(close, open + 1);
            i = end == std::string::npos ? s.size() : end + close.size();
            out += "\"\"";
        } else if (s[i] == '"' || (s[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
            // A quote after a digit is a digit separator (1'000), not a literal.
            const char q = s[i++];
            while (i < s.size() && s[i] != q && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
            ++i;
            out += q;
            out += q;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The places in `code` that use the standard regular expressions.
std::vector<std::string> regex_uses(const std::string& code) {
    std::vector<std::string> found;
    for (const std::string& name :
         {"std::regex", "std::wregex", "std::basic_regex", "std::sregex", "std::cregex", "std::smatch", "std::cmatch",
          "std::wsmatch", "std::wcmatch", "std::match_results", "std::sub_match"})
        if (code.find(name) != std::string::npos) found.push_back(name);
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        std::string squeezed;
        for (char c : line)
            if (c != ' ' && c != '\t') squeezed += c;
        if (squeezed.rfind("#include<regex>", 0) == 0) found.push_back("#include <regex>");
    }
    return found;
}

TEST(NoRegex, TheCheckSeesCodeAndPassesOverCommentsAndTexts) {
    EXPECT_FALSE(regex_uses(code_only("#include <regex>\n")).empty());
    EXPECT_FALSE(regex_uses(code_only("static const std::regex r(\"x\");")).empty());
    EXPECT_FALSE(regex_uses(code_only("int n = 1'000; std::smatch m;")).empty());
    EXPECT_TRUE(regex_uses(code_only("// std::regex recurses\n/* #include <regex> */")).empty());
    EXPECT_TRUE(regex_uses(code_only("auto s = \"std::regex_error\"; char c = '\"';")).empty());
    EXPECT_TRUE(regex_uses(code_only("auto s = R\"x(std::regex \" )\" )x\";")).empty());
}

TEST(NoRegex, ProductCodeUsesNoStandardRegularExpressions) {
    const fs::path root = VELDORA_SOURCE_DIR;
    size_t files = 0;
    for (const char* dir : {"core", "records", "documents", "pdf", "accounting", "gst", "exchange", "exports", "shell",
                            "network", "platform", "app"}) {
        ASSERT_TRUE(fs::is_directory(root / dir)) << dir;
        for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
            const fs::path& p = e.path();
            if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
            std::ifstream in(p, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            ++files;
            for (const auto& use : regex_uses(code_only(text.str())))
                ADD_FAILURE() << p.lexically_relative(root).string() << " uses " << use;
        }
    }
    EXPECT_GT(files, 100u);
}

}  // namespace
