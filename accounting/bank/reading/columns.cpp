// Column roles of a statement's heading row, the layout signature and the bank's name.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "accounting/bank/reading/phrase.h"
#include "accounting/bank/reading/statement.h"
#include "accounting/bank/reading/text_scan.h"
#include "core/base/text_norm.h"

namespace vl::accounting::bank {

using filereader::Cell;
using filereader::CellRow;

// The first string of each entry is the key under which detect_columns stores a column, so these
// keys and those in role_words must stay in step.
const std::vector<Role> ROLES = {
    {"date", "Date"},
    {"description", "Description / narration"},
    {"reference", "Reference / cheque no."},
    {"debit", "Debit / withdrawal"},
    {"credit", "Credit / deposit"},
    {"balance", "Balance"},
    {"amount", "Amount (one column)"},
    {"type", "Dr / Cr marker"},
};

namespace {

struct RoleWords {
    std::string_view role;
    std::vector<std::string_view> words;  // rank 0 first
};

// The words must be written as norm_heading leaves a heading, in lower-case letters only:
// "Chq./Ref.No." is looked up as "chqrefno". The order of words sets their rank, and the order of
// roles decides which role picks its column first.
const std::vector<RoleWords>& role_words() {
    static const std::vector<RoleWords> table = {
        {"date",
         {"transactiondate", "txndate", "trandate", "transdate", "postdate", "postingdate", "entrydate", "date",
          "valuedate", "valuedt", "valdate"}},
        {"description",
         {"narration", "description", "particulars", "transactionremarks", "transactiondetails",
          "transactiondescription", "narrative", "remarks", "details"}},
        {"reference",
         {"chqrefno", "refchequeno", "refnochequeno", "chequerefno", "chqno", "chequeno", "chequenumber", "refno",
          "referenceno", "reference", "utr", "instrumentno", "chq", "cheque"}},
        {"debit",
         {"withdrawalamt", "withdrawalamount", "withdrawals", "withdrawal", "debitamount", "debits", "debit", "dr",
          "paidout", "moneyout"}},
        {"credit",
         {"depositamt", "depositamount", "deposits", "deposit", "creditamount", "credits", "credit", "cr", "paidin",
          "moneyin"}},
        {"balance", {"closingbalance", "runningbalance", "balance", "bal"}},
        {"amount", {"amount"}},
        {"type", {"drcr", "crdr", "type"}},
    };
    return table;
}

// Words that name a column only when the whole heading is that word.
bool exact_only(std::string_view w) {
    // These short or common words turn up inside others: "cr" is in "description" and "dr" in
    // "withdrawals". Matched anywhere, they would claim the wrong column.
    return w == "cr" || w == "dr" || w == "bal" || w == "chq" || w == "date" || w == "type" || w == "amount" ||
           w == "cheque";
}

// The rank is the index of the first word that fits, lower being better. A heading may also just
// contain the word, with at most 14 letters more, which keeps long sentences from passing as
// headings. "valuedate" skips the exact-only "date" at 7 and gets 8, so a plain "Date" column
// beats it.
std::optional<int> rank_of(const std::string& norm, const RoleWords& rw) {
    if (norm.empty()) return std::nullopt;
    for (size_t r = 0; r < rw.words.size(); ++r) {
        std::string_view w = rw.words[r];
        if (norm == w) return int(r);
        if (!exact_only(w) && norm.size() <= w.size() + 14 && norm.find(w) != std::string::npos) return int(r);
    }
    return std::nullopt;
}

const RoleWords* words_of(std::string_view role) {
    for (const auto& rw : role_words())
        if (rw.role == role) return &rw;
    return nullptr;
}

struct BankDef {
    const char* name;
    PhraseList match;
};

// A name whose words hold another's (South Indian Bank holds Indian Bank,
// Central Bank of India holds Bank of India) comes before it.
const std::vector<BankDef>& banks() {
    // Built once, on the first call, and shared afterwards.
    static const std::vector<BankDef> list = [] {
        std::vector<BankDef> v;
        // The bars ask for a word boundary, so "|sbi|" fits "SBI" standing alone but not the start
        // of "sbin". Short names need them to avoid hits inside longer words.
        v.push_back({"State Bank of India", PhraseList{"state bank of india", "|sbi|"}});
        v.push_back({"Canara Bank", PhraseList{"canara"}});
        v.push_back({"South Indian Bank", PhraseList{"south indian bank"}});
        v.push_back({"Indian Overseas Bank", PhraseList{"indian overseas bank"}});
        v.push_back({"Indian Bank", PhraseList{"indian bank"}});
        v.push_back({"HDFC Bank", PhraseList{"hdfc"}});
        v.push_back({"ICICI Bank", PhraseList{"icici"}});
        v.push_back({"Axis Bank", PhraseList{"axis bank", "|axis|"}});
        v.push_back({"Central Bank of India", PhraseList{"central bank of india"}});
        v.push_back({"Union Bank of India", PhraseList{"union bank of india"}});
        v.push_back({"Bank of India", PhraseList{"|bank of india|"}});
        v.push_back({"Bank of Baroda", PhraseList{"bank of baroda"}});
        v.push_back({"Bank of Maharashtra", PhraseList{"bank of maharashtra"}});
        v.push_back({"Punjab National Bank", PhraseList{"punjab national bank"}});
        v.push_back({"Punjab & Sind Bank", PhraseList{"punjab & sind bank", "punjab and sind bank"}});
        v.push_back({"UCO Bank", PhraseList{"|uco bank|"}});
        v.push_back({"IDBI Bank", PhraseList{"|idbi|"}});
        v.push_back({"Kotak Mahindra Bank", PhraseList{"kotak"}});
        v.push_back({"IndusInd Bank", PhraseList{"indusind"}});
        v.push_back({"IDFC First Bank", PhraseList{"idfc first"}});
        v.push_back({"Yes Bank", PhraseList{"|yes bank|"}});
        v.push_back({"Federal Bank", PhraseList{"federal bank"}});
        v.push_back({"Karur Vysya Bank", PhraseList{"karur vysya"}});
        v.push_back({"City Union Bank", PhraseList{"city union bank"}});
        v.push_back({"Tamilnad Mercantile Bank", PhraseList{"tamilnad mercantile"}});
        v.push_back({"Karnataka Bank", PhraseList{"karnataka bank"}});
        v.push_back({"RBL Bank", PhraseList{"|rbl bank|"}});
        v.push_back({"Bandhan Bank", PhraseList{"bandhan bank"}});
        return v;
    }();
    return list;
}

// The order of the list decides, not the place in the text: when two banks are named, the one
// listed first is returned even if it appears later. An empty string means none was found.
std::string known_bank(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    for (const auto& b : banks())
        if (b.match.in(lower)) return b.name;
    return {};
}

// The filled cells of the first `count` rows, joined with blanks.
std::string cells_text(const std::vector<CellRow>& rows, size_t count) {
    std::string text;
    for (size_t i = 0; i < rows.size() && i < count; ++i)
        for (const auto& c : rows[i]) {
            if (!c.filled()) continue;
            if (!text.empty()) text.push_back(' ');
            text += c.to_text();
        }
    return text;
}

}  // namespace

// Drops everything but ASCII letters, so "Withdrawal Amt (INR)" becomes "withdrawalamtinr". A
// heading with no such letters becomes empty, and rank_of gives that no rank.
std::string norm_heading(const Cell& cell) {
    std::string out;
    if (cell.is_null()) return out;
    for (char c : cell.to_text()) {
        if (c >= 'A' && c <= 'Z') out.push_back(char(c - 'A' + 'a'));
        else if (c >= 'a' && c <= 'z') out.push_back(c);
    }
    return out;
}

// An unknown role and a heading that does not fit the role both give nullopt.
std::optional<int> role_rank(const Cell& cell, std::string_view role) {
    const RoleWords* rw = words_of(role);
    if (!rw) return std::nullopt;
    return rank_of(norm_heading(cell), *rw);
}

// Each role in turn takes its best-ranked column among those still free, so a column serves one
// role only. For "Txn Date", "Value Date", "Narration", "Withdrawals", "Deposits", the date role
// takes column 0 at rank 1 over column 1 at rank 8, and "Value Date" stays without a role.
Columns detect_columns(const CellRow& row) {
    std::vector<std::string> norms;
    norms.reserve(row.size());
    for (const auto& c : row) norms.push_back(norm_heading(c));
    std::vector<bool> taken(row.size(), false);
    Columns out;
    for (const auto& rw : role_words()) {
        int best = -1, best_rank = 0;
        for (size_t i = 0; i < norms.size(); ++i) {
            if (taken[i]) continue;
            auto r = rank_of(norms[i], rw);
            // The strict comparison leaves the leftmost column in place when two have the same
            // rank.
            if (r && (best < 0 || *r < best_rank)) {
                best = int(i);
                best_rank = *r;
            }
        }
        if (best >= 0) {
            taken[size_t(best)] = true;
            out[std::string(rw.role)] = best;
        }
    }
    // A heading row needs a date and either both debit and credit or a single amount column. The
    // map is emptied otherwise, and header_of takes an empty map to mean that the row is not a
    // heading.
    const bool ok = out.count("date") && ((out.count("debit") && out.count("credit")) || out.count("amount"));
    if (!ok) out.clear();
    return out;
}

std::optional<std::pair<int, Columns>> header_of(const std::vector<CellRow>& rows) {
    // The first row that qualifies wins, and the search ends after 80 rows, so a heading further
    // down is not found.
    for (size_t i = 0; i < rows.size() && i < 80; ++i) {
        Columns c = detect_columns(rows[i]);
        if (!c.empty()) return std::make_pair(int(i), std::move(c));
    }
    return std::nullopt;
}

// Layouts that differ only in empty cells, letter case, digits or punctuation get the same
// signature: "Date", an empty cell, "Debit", "Credit" gives "date|debit|credit" before hashing.
// The order of columns does count. Changing norm_heading or the separator changes the signatures,
// so stored ones would no longer match.
std::string signature_of(const CellRow& row) {
    std::string joined;
    bool first = true;
    for (const auto& c : row) {
        if (!c.filled()) continue;
        if (c.is_text() && text::trim(c.text()).empty()) continue;
        if (!first) joined.push_back('|');
        joined += norm_heading(c);
        first = false;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest is used only after success; on failure `md` would hold unset bytes and the
    // signature would be meaningless.
    if (EVP_Digest(joined.data(), joined.size(), md, &len, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is not available.");
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each byte gives two hex digits, so the first 10 bytes of the digest fill the 20 characters.
    for (unsigned i = 0; i < len && out.size() < 20; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out.substr(0, 20);
}

// Tries the text above the first dated line, then the ledger's name, then the whole text. The
// dated lines come last because a transaction may name some other bank. Only the first 6000 bytes
// are looked at.
std::string bank_name_in(std::string_view text, std::string_view ledger_name) {
    text = text.substr(0, std::min<size_t>(text.size(), 6000));
    size_t heading = text.size();
    for (size_t at = 0; at < text.size();) {
        // The last line may have no newline, in which case `find` returns npos and the end of the
        // text is used. If no line starts with a date, `heading` stays at the full length.
        const size_t end = std::min(text.find('\n', at), text.size());
        if (scan::leading_date(text.substr(at, end - at))) {
            heading = at;
            break;
        }
        at = end + 1;
    }
    std::string bank = known_bank(text.substr(0, heading));
    if (bank.empty()) bank = known_bank(ledger_name);
    if (bank.empty()) bank = known_bank(text);
    return bank;
}

// Follows the same order as bank_name_in, for rows: the cells above the heading row, the ledger's
// name, then the first 30 rows. A `header_at` of zero or less means that there is nothing above to
// search, so the first step is skipped.
std::string bank_name_of(const std::vector<CellRow>& rows, int header_at, std::string_view ledger_name) {
    std::string bank;
    if (header_at > 0) bank = known_bank(cells_text(rows, std::min<size_t>(size_t(header_at), 30)));
    if (bank.empty()) bank = known_bank(ledger_name);
    if (bank.empty()) bank = known_bank(cells_text(rows, 30));
    return bank;
}

}  // namespace vl::accounting::bank
