// The one rule for deciding whether two party names (customers, suppliers,
// buyers, consignees, ledgers) mean the same party.
//
// A name is reduced to a comparison key: lower case, no blanks or
// punctuation, no leading honorific, so "M/s. K.R. Fabrics" and "KR FABRICS"
// give one key; a name with letters of another script (Tamil, Hindi ...)
// keeps them in its key, so "முருகன் Traders" and "லட்சுமி Traders" are two
// parties (a near spelling is never looked for there). A GSTIN, when given,
// is tried before the name, and a party registered under another GSTIN is
// never found by its name. When neither the GSTIN nor the exact key finds a
// party, a nearly equal key may still find it; that answer says "near", so
// the caller can link the record and ask the person to check the link.
//
// Reads customers, suppliers or consignees (find_in_db only). Pure otherwise;
// an Index belongs to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/db.h"

namespace vl::party_match {

// The least similarity of a near match.
constexpr double NEAR_RATIO = 0.9;

// The comparison key of a name (possibly empty): blanks collapsed, a leading
// honorific (M/s, Messrs, Mr, Mrs, Ms, Shri, Smt, Sri) removed once, lower
// case, "&" as "and", then only a-z and 0-9 kept. Stored keys rely on it.
std::string norm(std::string_view name);

// The key a party (or ledger) is matched by. A name with a letter or digit
// of a script other than the Latin one (written in Tamil or Hindi, wholly or
// in part) gives "~" and the normal form's steps with every letter, mark and
// digit of any script kept (composed and case-folded), so that such a name
// still finds itself and two such names stay two. Any other name gives its
// normal form, or, when that is empty (a name of signs only), "~" and the
// case-folded name with blanks collapsed. Empty only for an empty name.
// Nothing stores these keys: they are worked out from the names on each use.
std::string match_key(std::string_view name);

// The similarity of two texts, 2 * matching characters / both lengths: the
// matching characters are found by taking the longest common block, then the
// same again on each side of it (1.0 for two empty texts).
double similarity(std::string_view a, std::string_view b);

// The most similar other key of `keys` that reaches `ratio` (the last of
// equal scores), or nothing. Keys shorter than 6 characters have no near
// match; candidates keep the first two characters and the digits in order,
// and their length is within max(2, length / 8).
std::optional<std::string> near(std::string_view key, const std::vector<std::string>& keys,
                                double ratio = NEAR_RATIO);

struct Found {
    std::optional<int64_t> id;  // none when no row fits
    std::string how;            // "gstin", "name", "near" or empty
};

// The rows of one party table by GSTIN and by name key.
class Index {
public:
    // A GSTIN only when one is given (a later row with it replaces an
    // earlier one); a name by its match_key, when not empty (the first row
    // with a key keeps it).
    void add(int64_t row_id, std::string_view name, std::string_view gstin = "");
    // GSTIN first, then the exact key; the near key only when no GSTIN was
    // given and the name has a normal form. A given GSTIN that is unknown
    // still allows the exact name, unless both it and the GSTIN of the row
    // the name finds pass every check (gst_codes::gstin_problem): two
    // registrations are two parties.
    Found find(std::string_view name, std::string_view gstin = "") const;

private:
    std::unordered_map<std::string, int64_t> by_gstin_;
    std::unordered_map<int64_t, std::string> gstin_of_;  // the rows' GSTINs that pass every check
    std::unordered_map<std::string, int64_t> by_key_;
    std::vector<std::string> keys_;  // in the order their rows were added
    // The keys that may be near one another (the same first two characters
    // and the same digits), each list in the order its rows were added: a
    // list of a hundred thousand parties is not searched whole for each one.
    std::unordered_map<std::string, std::vector<std::string>> near_groups_;
};

struct FoundRow {
    std::optional<Row> row;
    std::string how;
};

// `table` is "customers", "suppliers" or "consignees", chosen by the caller;
// any other name throws std::invalid_argument before any SQL runs. Reads the
// company's whole table (GSTIN from its `gst` or `gstin` column).
FoundRow find_in_db(Db& db, std::string_view table, int64_t company_id, std::string_view name,
                    std::string_view gstin = "");

}  // namespace vl::party_match
