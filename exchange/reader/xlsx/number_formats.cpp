/*
 * Works out from a number format whether a cell's number is a plain number, a date, a time or an
 * elapsed time. kind_of_code scans the letters of the first section, stepping over everything that
 * is shown literally, and scans again when the letters point to both a date and a time.
 * kind_of_builtin answers from the id alone, for formats without a code in the workbook.
 */
#include "exchange/reader/xlsx/number_formats.h"

#include <cctype>
#include <string>

namespace vl::filereader::xlsx {

NumberKind kind_of_code(std::string_view code) {
    bool date = false, time = false, elapsed = false;
    bool in_quote = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        if (c == '"') {
            in_quote = true;
            continue;
        }
        if (c == ';') break;
        if (c == '\\' || c == '_' || c == '*') {  // the next character is literal, padding or fill
            // Skips the escaped character too, so the d in "\d" does not make a date.
            ++i;
            continue;
        }
        if (c == '[') {
            size_t close = code.find(']', i);
            if (close == std::string_view::npos) break;
            std::string inner;
            for (char x : code.substr(i + 1, close - i - 1)) inner += char(std::tolower(static_cast<unsigned char>(x)));
            // The bracket must hold one letter repeated: "[hh]" counts as elapsed, "[Red]" does
            // not. The empty test guards inner[0].
            if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
                (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's'))
                elapsed = true;
            i = close;
            continue;
        }
        switch (std::tolower(static_cast<unsigned char>(c))) {
            case 'd':
            case 'y':
                date = true;
                break;
            case 'h':
            case 's':
                time = true;
                break;
            case 'm':
                // A month on its own; a minute next to hours or seconds, which
                // makes a time part anyway.
                date = true;
                break;
            default:
                break;
        }
    }
    // Comes first because "[h]:mm:ss" also sets `time` and `date`.
    if (elapsed) return NumberKind::Elapsed;
    if (time && !date) return NumberKind::Time;
    // "h:mm AM/PM" arrives here with `date` set just by its m letters. The second scan finds no d
    // or y, so it ends as Time; "d/m/yy h:mm" has both and stays a Date. The skipping rules must
    // match those of the first scan.
    if (time) {
        // "h:mm" and "mm:ss" have m as minutes: a time, unless a day or a
        // year is there too.
        bool day_or_year = false;
        in_quote = false;
        for (size_t i = 0; i < code.size(); ++i) {
            char c = code[i];
            if (in_quote) {
                if (c == '"') in_quote = false;
                continue;
            }
            if (c == '"') {
                in_quote = true;
                continue;
            }
            if (c == ';') break;
            if (c == '\\' || c == '_' || c == '*') {
                ++i;
                continue;
            }
            if (c == '[') {
                size_t close = code.find(']', i);
                if (close == std::string_view::npos) break;
                i = close;
                continue;
            }
            char l = char(std::tolower(static_cast<unsigned char>(c)));
            if (l == 'd' || l == 'y') day_or_year = true;
        }
        if (!day_or_year) {
            // Months written as letters (mmm) make a date even without a day.
            if (code.find("mmm") != std::string_view::npos || code.find("MMM") != std::string_view::npos)
                return NumberKind::Date;
            return NumberKind::Time;
        }
    }
    return date ? NumberKind::Date : NumberKind::Number;
}

NumberKind kind_of_builtin(int id) {
    // Id 22 has a time as well as a day, and like such codes it counts as a Date.
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return NumberKind::Date;
    if ((id >= 18 && id <= 21) || id == 45 || id == 47) return NumberKind::Time;
    if (id == 46) return NumberKind::Elapsed;
    return NumberKind::Number;
}

}  // namespace vl::filereader::xlsx
