// The fingerprint of an automatic voucher: the SHA-1 digest, in lower-case
// hexadecimal, of the JSON text of what is written for it. The text is the
// array [type, number, date, narration, currency, rate, manual, missing,
// [[ledger id, paise], ...], bill reference], written with ", " and ": "
// between items, every character outside printable ASCII escaped as \uXXXX
// (lower-case hex, surrogate pairs beyond the first plane) and the rate as the
// shortest text that reads back the same (1.0, 83.25, 1e+16). Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::accounting {

struct VoucherPrint {
    std::string vtype, number, date, narration, currency;
    double rate = 1.0;
    bool manual = false, missing = false;
    std::vector<std::pair<int64_t, int64_t>> entries;  // ledger id, paise
    std::string bill_ref;
};

// The JSON text the digest is taken of.
std::string fingerprint_text(const VoucherPrint& v);
std::string fingerprint(const VoucherPrint& v);

// Pieces of the text, for their tests.
std::string json_string(std::string_view s);
std::string json_float(double v);
std::string sha1_hex(std::string_view data);

}  // namespace vl::accounting
