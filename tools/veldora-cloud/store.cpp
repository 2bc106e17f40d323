/*
 * Keeps accounts, password resets, outgoing mail, rates and bill copies as files under one data
 * folder, and answers a request with a JSON object or a thrown Refusal. The JSON files are not
 * cached: a method takes mu_, loads a whole file, changes it in memory and writes it back, so the
 * lock has to span load and save or one change would overwrite another. Accounts and resets are
 * keyed by lower-case e-mail; bills sit in a folder derived from that e-mail, with an index.json
 * beside the PDFs. Mail goes through deliver(), which writes it to the outbox and announces it.
 * Sign-in failure counts live in memory and end with the process.
 */
#include "tools/veldora-cloud/store.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/base/durable_file.h"
#include "core/web/forms.h"
#include "core/cloud/client.h"
#include "core/auth/security.h"

namespace veldora_cloud {

namespace {

// The reset mail states this as 900 / 60 = 15 minutes, so keep it a multiple of 60.
constexpr int64_t RESET_TTL_SECONDS = 900;
constexpr int RESET_MAX_TRIES = 5;
constexpr int64_t RESET_MIN_GAP_SECONDS = 20;
constexpr int LOGIN_MAX_FAILURES = 10;
// Measured from the first failure of a run; later failures do not extend it. Ten wrong passwords
// within the first minute block the identifier for roughly fourteen more.
constexpr auto LOGIN_WINDOW = std::chrono::minutes(15);
// Both size limits apply to the decoded bytes, not to the longer base64 text in the request.
constexpr size_t MAX_PDF_BYTES = 40u * 1024 * 1024;
constexpr size_t MAX_ATTACHMENT_BYTES = 25u * 1024 * 1024;
constexpr int64_t MAX_ITERATIONS = 10'000'000;  // a stored text may not make a login cost minutes

// Wall-clock time, because these values are saved to files and must still mean the same after a
// restart. The sign-in window uses the steady clock instead, as it is kept in memory.
int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The casts matter: where char is signed, UTF-8 bytes are negative, and passing those to
// std::isspace is undefined. Text made up of blanks alone gives an empty string.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Works byte by byte, so in the default C locale A to Z change and letters outside ASCII keep
// their case.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// A missing key and null both read as empty text, so callers decide whether a field is required.
// Whole numbers become decimal text: a year sent as 2024 reads as "2024". Other types, such as
// 1.5, true or a list, raise a 400 that names the field.
std::string text(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    throw Refusal(400, std::string("The field ") + key + " must be text.");
}

std::string hex(const unsigned char* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // The high half goes first, so byte 0x3f becomes "3f".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Takes either letter case: "A4" gives 10 * 16 + 4 = 164. After a false return, out may hold the
// bytes decoded before the bad pair, so it must not be used.
bool unhex(const std::string& s, std::vector<unsigned char>& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        auto v = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int a = v(s[i]), b = v(s[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<unsigned char>(a * 16 + b));
    }
    return true;
}

std::string sha256_hex(const std::string& s) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
    return hex(md, sizeof md);
}

// The time taken does not depend on where the texts differ, so it does not show how much of a hash
// was right. The size test comes first to keep CRYPTO_memcmp inside both buffers.
bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Counts characters rather than bytes by skipping continuation bytes, which have the form
// 10xxxxxx. "é" is two bytes and counts as one.
size_t utf8_length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}


std::string six_digit_code() {
    // Rejection sampling keeps every code equally likely.
    for (;;) {
        uint32_t v = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) throw std::runtime_error("no randomness");
        // 4,294,000,000 is the largest multiple of 1,000,000 that fits in 32 bits. Keeping the
        // 967,296 values from there upwards would make the low codes slightly more likely.
        if (v >= 4'294'000'000u) continue;
        std::string s = std::to_string(v % 1'000'000);
        // Leading zeros are put back so the code has six digits: 4711 becomes "004711".
        // reset_finish() hashes the text as typed, so the zeros count.
        return std::string(6 - s.size(), '0') + s;
    }
}

// localtime_r fills a local struct, so threads do not share a result. The formats used in this
// file give 15 and 19 characters, well within the buffer.
std::string local_time_text(int64_t t, const char* format) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Values that are not strings are written as JSON, so the number 15 prints as 15. Missing and null
// values become empty text, which leaves a gap in the message instead of failing the delivery.
std::string value_text(const ordered_json& context, const char* key) {
    if (!context.is_object()) return {};
    auto it = context.find(key);
    if (it == context.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// What the message would say, so a person reading the outbox sees the code.
std::pair<std::string, std::string> compose(const std::string& tpl, const ordered_json& c) {
    auto v = [&](const char* k) { return value_text(c, k); };
    if (tpl == "otp") {
        std::string heading = v("heading").empty() ? "Your VELDORA code" : v("heading");
        std::string body = heading + "\n" + v("introduction") + "\nCode: " + v("code") + "\nThe code expires in " +
                           v("expiry_minutes") + " minutes.";
        return {heading + ": " + v("code"), body};
    }
    if (tpl == "password_reset")
        return {"VELDORA password reset code: " + v("code"),
                "Your password reset code is " + v("code") + ". It expires in " + v("expiry_minutes") +
                    " minutes. If you did not ask for it, ignore this message."};
    if (tpl == "welcome") return {"Welcome to VELDORA", "Welcome to VELDORA, " + v("name") + "."};
    if (tpl == "payment_reminder")
        return {"Payment reminder: " + v("invoice_no"),
                "Dear " + v("customer_name") + ", this is a reminder from " + v("company_name") + " that invoice " +
                    v("invoice_no") + " of " + v("invoice_date") + " for " + v("amount") + " is due."};
    if (tpl == "invoice")
        return {v("company_name") + ": " + v("invoice_no"),
                "Dear " + v("customer_name") + ", please find " + v("invoice_no") + " of " + v("invoice_date") +
                    " for " + v("amount") + " attached. " + v("company_name")};
    if (tpl == "statement")
        return {v("company_name") + ": statement " + v("period"),
                "Dear " + v("customer_name") + ", please find your statement for " + v("period") +
                    " attached. Closing balance: " + v("closing_balance") + ". " + v("company_name")};
    // The templates send_email() accepts all have wording above, so this serves a name added there
    // without text here: the raw values are shown.
    return {tpl, c.dump(2)};
}

// Makes a name fit for use inside the outbox: other characters, slashes included, become '-', and
// leading dots are removed so the file is not hidden. "../a b.pdf" turns into "..-a-b.pdf" and
// then "-a-b.pdf". The limit counts bytes, and a letter outside ASCII gives one dash per byte in
// the C locale.
std::string safe_file_part(const std::string& s, size_t max_len) {
    std::string out;
    for (unsigned char ch : s) {
        if (out.size() >= max_len) break;
        out += (std::isalnum(ch) || ch == '.' || ch == '_' || ch == '-') ? char(ch) : '-';
    }
    while (!out.empty() && out.front() == '.') out.erase(out.begin());
    return out.empty() ? "file" : out;
}

// Binary mode matters because PDFs are read through here too. A file that cannot be opened reads
// as empty text, which load() then rejects as broken JSON.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ordered_json default_rates() {
    // Rupees for one unit; a person may edit rates.json while the stand-in runs.
    static const std::pair<const char*, double> table[] = {
        {"USD", 83.25}, {"EUR", 90.1},  {"GBP", 105.4}, {"AED", 22.67},  {"SGD", 61.9},   {"JPY", 0.555},
        {"CNY", 11.55}, {"AUD", 55.2},  {"CAD", 61.3},  {"CHF", 94.8},   {"HKD", 10.66},  {"SAR", 22.2},
        {"MYR", 17.7},  {"THB", 2.34},  {"BDT", 0.758}, {"LKR", 0.276},  {"NPR", 0.624},  {"ZAR", 4.55},
        {"NZD", 50.4},  {"KRW", 0.0625}};
    ordered_json rates = ordered_json::object();
    int64_t now = now_seconds();
    // All rates carry the moment of creation as their time, in the shape rates() expects: a code
    // mapped to "inr" and "updated_at".
    for (const auto& [code, inr] : table) rates[code] = ordered_json{{"inr", inr}, {"updated_at", now}};
    return ordered_json{{"rates", rates}};
}

}  // namespace

// Checks the shape of a hash made by the caller before it is stored, since the password itself is
// not available to test it against.
bool stored_password_form(const std::string& s) {
    // pbkdf2$<iterations>$<16-byte salt in hex>$<32-byte hash in hex>
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == '$') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The text after the last '$' is added here. A trailing '$' therefore makes a fifth, empty
    // part and the form is refused.
    parts.push_back(cur);
    if (parts.size() != 4 || parts[0] != "pbkdf2") return false;
    // Nine digits at most keeps std::stoll from overflowing, and digits alone rules out the sign
    // and leading blanks it would otherwise accept.
    if (parts[1].empty() || parts[1].size() > 9 ||
        !std::all_of(parts[1].begin(), parts[1].end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    int64_t iterations = std::stoll(parts[1]);
    if (iterations < 1 || iterations > MAX_ITERATIONS) return false;
    std::vector<unsigned char> salt, hash;
    // The decoded bytes are thrown away; unhex() is called for its verdict that the characters are
    // all hex digits.
    return parts[2].size() == 32 && parts[3].size() == 64 && unhex(parts[2], salt) && unhex(parts[3], hash);
}

bool password_matches(const std::string& password, const std::string& stored) {
    // The program's own check, so the stand-in and the program can never
    // disagree about the stored form.
    return !password.empty() && vl::security::check_password(password, stored);
}

// A key reads type:year:number, such as "sale:2024:INV/7". The first colon ends the type, four
// digits and a colon must follow, and the rest is the number. That part may hold colons and
// slashes, because file names are made from a hash of the key and not from the key itself.
bool valid_bill_key(const std::string& key) {
    auto c1 = key.find(':');
    // c1 + 6 is where the number starts, so this keeps the indexing below inside the string. In
    // "sale:2024:7" c1 is 4 and the number starts at index 10 of 11 characters. A key that ends
    // right after the second colon passes here and fails the length test at the end.
    if (c1 == std::string::npos || c1 + 6 > key.size()) return false;
    std::string type = key.substr(0, c1);
    if (type.empty() || type.size() > 40 ||
        !std::all_of(type.begin(), type.end(),
                     [](unsigned char c) { return (c >= 'a' && c <= 'z') || std::isdigit(c) || c == '-'; }))
        return false;
    for (size_t i = c1 + 1; i < c1 + 5; ++i)
        if (!std::isdigit(static_cast<unsigned char>(key[i]))) return false;
    if (key[c1 + 5] != ':') return false;
    std::string number = key.substr(c1 + 6);
    size_t n = utf8_length(number);
    return n >= 1 && n <= 100 &&
           std::none_of(number.begin(), number.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Prepares the folders and the starting state. Failures to create them throw, so a Store that
// exists has its outbox in place.
Store::Store(fs::path data_dir, std::function<void(const std::string&)> announce)
    : dir_(std::move(data_dir)), announce_(std::move(announce)) {
    fs::create_directories(dir_);
    // Password hashes and reset codes live here: this user only.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(outbox_dir());
    // Written when absent and otherwise left alone, so rates edited by a person survive a restart.
    if (!fs::exists(dir_ / "rates.json")) vl::write_file_durably(dir_ / "rates.json", default_rates().dump(2) + "\n");
    // Numbering continues from the messages already saved: with 12 in the outbox, deliver() names
    // the next one 00013.
    for (const auto& e : fs::directory_iterator(outbox_dir()))
        if (e.path().extension() == ".json") ++mail_seq_;
}

// A missing file is normal before the first save and reads as an empty set, so callers can index
// top_key straight away. A file that lacks the key throws and is left as it is, because treating
// it as empty would let the next save wipe its contents.
ordered_json Store::load(const fs::path& file, const char* top_key) {
    if (!fs::exists(file)) return ordered_json{{top_key, ordered_json::object()}};
    ordered_json j = ordered_json::parse(read_all(file));  // a damaged file is an I/O failure: 500
    if (!j.is_object() || !j.contains(top_key)) throw std::runtime_error(file.string() + " is damaged");
    return j;
}

void Store::save(const fs::path& file, const ordered_json& value) { vl::write_file_durably(file, value.dump(2) + "\n"); }

// Returns a pointer into registry, or null. It holds as long as registry lives and no account is
// added or removed, and changes made through it reach the disk when the caller saves registry.
// Both sides are compared in lower case, and the first match in stored order wins.
ordered_json* Store::find_account(ordered_json& registry, const std::string& key, bool by_username) {
    std::string k = lower(trim(key));
    // Without this, an empty key would match an account that has no username, since that reads as
    // empty text too.
    if (k.empty()) return nullptr;
    for (auto& [email, account] : registry["accounts"].items()) {
        if (lower(email) == k) return &account;
        if (by_username && lower(account.value("username", "")) == k) return &account;
    }
    return nullptr;
}

// The hash is part of the answer because set_password() and the bill methods later ask for it as
// the caller's proof.
ordered_json Store::profile(const ordered_json& a) const {
    return ordered_json{{"email", a.value("email", "")},
                        {"username", a.value("username", "")},
                        {"name", a.value("name", "")},
                        {"password_hash", a.value("password_hash", "")}};
}

// Reports what is taken but reserves nothing. Another request can claim the name in between, so
// register_account() repeats both tests under its own lock. An empty field counts as not taken.
ordered_json Store::check(const json& body) {
    std::lock_guard<std::mutex> lock(mu_);
    ordered_json reg = load(dir_ / "accounts.json", "accounts");
    std::string email = lower(trim(text(body, "email")));
    std::string username = lower(trim(text(body, "username")));
    bool email_taken = !email.empty() && find_account(reg, email, false);
    bool username_taken = false;
    if (!username.empty())
        for (auto& [k, a] : reg["accounts"].items())
            if (lower(a.value("username", "")) == username) username_taken = true;
    return ordered_json{{"email_taken", email_taken}, {"username_taken", username_taken}};
}

ordered_json Store::register_account(const json& body) {
    std::lock_guard<std::mutex> lock(mu_);
    ordered_json reg = load(dir_ / "accounts.json", "accounts");
    std::string name = trim(text(body, "name"));
    std::string username = trim(text(body, "username"));
    // The lower-case e-mail becomes the key of the account. The username keeps the case typed and
    // is lowered for comparison, so "Ann" and "ann" cannot both register.
    std::string email = lower(trim(text(body, "email")));
    std::string hash = text(body, "password_hash");
    if (!vl::web::email_address(email)) throw Refusal(400, "Enter a valid e-mail address.");
    if (username.empty() || utf8_length(username) > 80) throw Refusal(400, "Choose a username.");
    if (!stored_password_form(hash)) throw Refusal(400, "The password could not be stored.");
    // Malformed input gets 400 and a clash with an existing account 409, so the caller can tell
    // the two apart.
    if (find_account(reg, email, false)) throw Refusal(409, "This email is already registered.");
    for (auto& [k, a] : reg["accounts"].items())
        if (lower(a.value("username", "")) == lower(username)) throw Refusal(409, "That username is already used.");
    int64_t now = now_seconds();
    reg["accounts"][email] = ordered_json{{"email", email},         {"username", username},
                                          {"name", name},           {"password_hash", hash},
                                          {"created_at", now},      {"updated_at", now}};
    save(dir_ / "accounts.json", reg);
    return ordered_json{{"ok", true}};
}

// Runs in three steps: under the lock it checks the failure count and copies the account, then it
// hashes without the lock, then it locks again to record the outcome. Another request may change
// the account meanwhile; the answer reflects the copy.
ordered_json Store::login(const json& body) {
    std::string identifier = lower(trim(text(body, "identifier")));
    std::string password = text(body, "password");
    ordered_json account;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto now = std::chrono::steady_clock::now();
        auto it = login_failures_.find(identifier);
        if (it != login_failures_.end() && now - it->second.first > LOGIN_WINDOW) login_failures_.erase(it);
        // Looked up again because erase() has made the iterator invalid.
        it = login_failures_.find(identifier);
        // After ten failures the next attempt is refused before its password is looked at, even if
        // it is right.
        if (it != login_failures_.end() && it->second.second >= LOGIN_MAX_FAILURES)
            throw Refusal(429, "Too many wrong passwords. Try again later.");
        ordered_json reg = load(dir_ / "accounts.json", "accounts");
        ordered_json* found = find_account(reg, identifier, true);
        if (!found) throw Refusal(404, "No account with that username or e-mail.");
        // A copy, because found points into reg, which is gone at the end of this block.
        account = *found;
    }
    // The slow hash runs outside the lock, so one sign-in never stalls the
    // mail relay or another sign-in.
    bool right = password_matches(password, account.value("password_hash", ""));
    std::lock_guard<std::mutex> lock(mu_);
    if (!right) {
        // operator[] creates a zero count for a new identifier. That zero marks the first failure,
        // whose time opens the window.
        auto& fail = login_failures_[identifier];
        if (!fail.second) fail.first = std::chrono::steady_clock::now();
        ++fail.second;
        throw Refusal(401, "Wrong username or password.");
    }
    login_failures_.erase(identifier);
    return profile(account);
}

ordered_json Store::set_password(const json& body) {
    std::lock_guard<std::mutex> lock(mu_);
    ordered_json reg = load(dir_ / "accounts.json", "accounts");
    ordered_json* account = find_account(reg, text(body, "email"), false);
    if (!account) throw Refusal(404, "No account with that e-mail address.");
    // The proof is the stored hash itself, compared as text, so no slow hashing happens while the
    // lock is held.
    if (!same_text(text(body, "old_hash"), account->value("password_hash", "")))
        throw Refusal(401, "The current password does not match.");
    std::string fresh = text(body, "new_hash");
    if (!stored_password_form(fresh)) throw Refusal(400, "The password could not be stored.");
    (*account)["password_hash"] = fresh;
    (*account)["updated_at"] = now_seconds();
    // account points into reg, so saving reg writes the two changes above.
    save(dir_ / "accounts.json", reg);
    return ordered_json{{"ok", true}};
}

ordered_json Store::reset_start(const json& body) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string email = lower(trim(text(body, "email")));
    if (!vl::web::email_address(email)) throw Refusal(400, "Enter a valid e-mail address.");
    ordered_json reg = load(dir_ / "accounts.json", "accounts");
    // The same answer whether or not the account exists: no one learns which
    // addresses are registered.
    if (!find_account(reg, email, false)) return ordered_json{{"ok", true}};
    ordered_json resets = load(dir_ / "resets.json", "resets");
    int64_t now = now_seconds();
    // With a gap of 20, a request 19 seconds after the last code is refused and one after 20
    // seconds goes through.
    if (resets["resets"].contains(email) && now - resets["resets"][email].value("sent_at", int64_t(0)) < RESET_MIN_GAP_SECONDS)
        throw Refusal(429, "A reset code was sent a moment ago. Please wait before asking again.");
    std::string code = six_digit_code();
    // Replaces an earlier entry, so the older code stops working and the count of tries starts
    // again at 0. The file keeps a hash of the code; the readable code goes out with the mail.
    resets["resets"][email] = ordered_json{
        {"code_sha256", sha256_hex(code)}, {"sent_at", now}, {"expires_at", now + RESET_TTL_SECONDS}, {"tries", 0}};
    // Saved before the mail is delivered, so a code that reaches the outbox can already be used.
    save(dir_ / "resets.json", resets);
    deliver("password_reset", email,
            ordered_json{{"heading", "Reset your password"}, {"code", code}, {"expiry_minutes", RESET_TTL_SECONDS / 60}},
            "", "");
    return ordered_json{{"ok", true}};
}

// Exchanges a valid code for a new password hash and returns the profile, as login() does. Failed
// checks throw, and those that change the pending entry save it first so the change is not lost.
ordered_json Store::reset_finish(const json& body) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string email = lower(trim(text(body, "email")));
    std::string code = trim(text(body, "code"));
    std::string hash = text(body, "password_hash");
    ordered_json resets = load(dir_ / "resets.json", "resets");
    auto& pending = resets["resets"];
    int64_t now = now_seconds();
    // The expiry second itself is too late: a code sent at second 1000 works up to 1899. A missing
    // and an expired entry give the same answer.
    if (!pending.contains(email) || pending[email].value("expires_at", int64_t(0)) <= now) {
        if (pending.contains(email)) {
            pending.erase(email);
            save(dir_ / "resets.json", resets);
        }
        throw Refusal(400, "That reset code expired. Request a new one.");
    }
    auto& entry = pending[email];
    if (!same_text(sha256_hex(code), entry.value("code_sha256", ""))) {
        int tries = entry.value("tries", 0) + 1;
        // Wrong tries 1 to 4 are counted and saved. The fifth removes the entry, so even the right
        // code no longer works. entry refers to the erased element from then on and must not be
        // touched.
        if (tries >= RESET_MAX_TRIES) {
            pending.erase(email);
            save(dir_ / "resets.json", resets);
            throw Refusal(429, "Too many wrong codes. Request a new code.");
        }
        entry["tries"] = tries;
        save(dir_ / "resets.json", resets);
        throw Refusal(400, "That reset code is not right.");
    }
    // Checked after the code but before the entry is removed, so a refused hash does not use up
    // the code.
    if (!stored_password_form(hash)) throw Refusal(400, "The password could not be stored.");
    ordered_json reg = load(dir_ / "accounts.json", "accounts");
    ordered_json* account = find_account(reg, email, false);
    if (!account) throw Refusal(404, "No account with that e-mail address.");
    (*account)["password_hash"] = hash;
    (*account)["updated_at"] = now;
    // The account is written before the code is removed. If this write fails, the code remains and
    // the user can try again.
    save(dir_ / "accounts.json", reg);
    pending.erase(email);
    save(dir_ / "resets.json", resets);
    // Failures are keyed by what was typed, a username or an e-mail, so the whole table is emptied
    // to unblock this account. Other identifiers start from zero as well.
    login_failures_.clear();
    return profile(*account);
}

// The caller must hold mu_, because mail_seq_ is changed here without locking. The id joins local
// time, sequence number and template, as in "20240131-094500-00013-otp"; the number keeps two
// mails of the same second apart.
std::string Store::deliver(const std::string& tpl, const std::string& to, const ordered_json& context,
                           const std::string& attachment_name, const std::string& attachment_bytes) {
    int64_t now = now_seconds();
    ++mail_seq_;
    char seq[16];
    std::snprintf(seq, sizeof seq, "%05llu", static_cast<unsigned long long>(mail_seq_));
    std::string id = local_time_text(now, "%Y%m%d-%H%M%S") + "-" + seq + "-" + safe_file_part(tpl, 40);
    auto [subject, body_text] = compose(tpl, context);
    ordered_json message{{"id", id},
                         {"sent_at", local_time_text(now, "%Y-%m-%d %H:%M:%S")},
                         {"template", tpl},
                         {"to", to},
                         {"subject", subject},
                         {"text", body_text},
                         {"context", context}};
    // The attachment is written before the message that names it, so a saved message does not
    // point to a file still to come. Its own name is kept in the message, while the file on disk
    // uses the cleaned one.
    if (!attachment_name.empty() || !attachment_bytes.empty()) {
        std::string saved = id + "-" + safe_file_part(attachment_name, 100);
        vl::write_file_durably(outbox_dir() / saved, attachment_bytes);
        message["attachment"] =
            ordered_json{{"filename", attachment_name}, {"size", attachment_bytes.size()}, {"saved_as", saved}};
    }
    fs::path file = outbox_dir() / (id + ".json");
    vl::write_file_durably(file, message.dump(2) + "\n");
    std::string line = "mail: " + tpl + " to " + to;
    std::string code = value_text(context, "code");
    if (!code.empty()) line += ", code " + code;
    line += " (" + file.string() + ")";
    // An empty std::function throws when called, so running without an announcer needs this test.
    if (announce_) announce_(line);
    return id;
}

ordered_json Store::send_email(const json& body) {
    // "password_reset" is left out on purpose of the list: such mail comes from reset_start(),
    // which also stores the matching code.
    static const char* templates[] = {"otp", "welcome", "payment_reminder", "invoice", "statement"};
    std::string tpl = text(body, "template");
    if (std::find(std::begin(templates), std::end(templates), tpl) == std::end(templates))
        throw Refusal(400, "Unknown e-mail template.");
    std::string to = trim(text(body, "to"));
    if (!vl::web::email_address(to)) throw Refusal(400, "The recipient address is not valid.");
    auto ctx = body.find("context");
    if (ctx == body.end() || !ctx->is_object()) throw Refusal(400, "The template values are missing.");
    // Keep the caller's key order in the outbox: reparse from the request text.
    ordered_json context = ordered_json::parse(ctx->dump());
    std::string name, bytes;
    auto att = body.find("attachment");
    if (att != body.end() && !att->is_null()) {
        if (!att->is_object() || !att->contains("filename") || !(*att)["filename"].is_string() ||
            !att->contains("content_base64") || !(*att)["content_base64"].is_string())
            throw Refusal(400, "The attachment could not be read.");
        name = (*att)["filename"].get<std::string>();
        if (!vl::cloud::base64_decode_strict((*att)["content_base64"].get<std::string>(), bytes))
            throw Refusal(400, "The attachment could not be read.");
        if (bytes.size() > MAX_ATTACHMENT_BYTES) throw Refusal(413, "The attachment is too large.");
        // deliver() takes an empty name with no bytes to mean no attachment, so a nameless, empty
        // one needs a name to be kept.
        if (name.empty()) name = "attachment";
    }
    // Taken this late so that checking and decoding a large attachment does not hold up other
    // requests.
    std::lock_guard<std::mutex> lock(mu_);
    std::string id = deliver(tpl, to, context, name, bytes);
    return ordered_json{{"ok", true}, {"id", id}};
}

// Reads the file on each call, so edits take effect without a restart. If the file was deleted,
// the defaults are returned but not written back. Other top-level keys in the file are left out of
// the answer.
ordered_json Store::rates() {
    std::lock_guard<std::mutex> lock(mu_);
    fs::path file = dir_ / "rates.json";
    ordered_json j;
    try {
        j = fs::exists(file) ? ordered_json::parse(read_all(file)) : default_rates();
    } catch (const std::exception&) {
        throw Refusal(500, "rates.json in the stand-in's data folder is not valid JSON.");
    }
    if (!j.is_object() || !j.contains("rates") || !j["rates"].is_object())
        throw Refusal(500, "rates.json in the stand-in's data folder has no \"rates\" object.");
    return ordered_json{{"rates", j["rates"]}};
}

// The hash gives a folder name of fixed length with no characters that are special in a path. Half
// of the 64 hex digits are kept.
fs::path Store::bill_folder(const std::string& email) const {
    return dir_ / "bills" / sha256_hex(lower(email)).substr(0, 32);
}

// The caller must hold mu_ while this reads the registry. An unknown address and a wrong hash give
// the same 401. The folder comes from the stored e-mail, so differences in case or blanks in the
// request lead to the same place.
fs::path Store::authorised_bill_folder(const json& body) {
    ordered_json reg = load(dir_ / "accounts.json", "accounts");
    ordered_json* account = find_account(reg, text(body, "email"), false);
    std::string hash = text(body, "password_hash");
    // The test for an empty hash is needed because an account without a stored one reads as empty
    // text, and the two would match.
    if (!account || hash.empty() || !same_text(hash, account->value("password_hash", "")))
        throw Refusal(401, "The e-mail address or password does not match. Log in again.");
    return bill_folder(account->value("email", ""));
}

ordered_json Store::bills_upload(const json& body) {
    std::string type = text(body, "bill_type");
    std::string year = trim(text(body, "year"));
    std::string number = text(body, "bill_no");
    std::string key = type + ":" + year + ":" + number;
    if (!valid_bill_key(key)) throw Refusal(400, "The bill type, year or number is not valid.");
    std::string pdf;
    if (!vl::cloud::base64_decode_strict(text(body, "pdf_base64"), pdf)) throw Refusal(400, "The PDF could not be read.");
    if (pdf.size() > MAX_PDF_BYTES) throw Refusal(413, "The PDF is too large.");
    // rfind with position 0 tests the start alone and does not search the rest of the PDF.
    if (pdf.rfind("%PDF-", 0) != 0) throw Refusal(400, "The file is not a PDF.");
    std::lock_guard<std::mutex> lock(mu_);
    fs::path folder = authorised_bill_folder(body);
    ordered_json index = load(folder / "index.json", "bills");
    // The number may hold slashes, so the name comes from a hash of the key. The same key gives
    // the same name, and uploading a bill again replaces its earlier copy.
    std::string file = sha256_hex(key).substr(0, 32) + ".pdf";
    // The PDF goes first and the index second, so a new index entry does not name a file that was
    // not written.
    vl::write_file_durably(folder / file, pdf);
    index["bills"][key] = ordered_json{{"key", key},           {"bill_type", type},          {"year", year},
                                       {"bill_no", number},    {"updated_at", now_seconds()}, {"size", pdf.size()},
                                       {"file", file}};
    save(folder / "index.json", index);
    return ordered_json{{"ok", true}, {"key", key}};
}

ordered_json Store::bills_list(const json& body) {
    std::lock_guard<std::mutex> lock(mu_);
    ordered_json index = load(authorised_bill_folder(body) / "index.json", "bills");
    std::vector<ordered_json> bills;
    for (auto& [key, b] : index["bills"].items()) {
        ordered_json entry = b;
        // The name on disk is internal; callers fetch a bill by its key.
        entry.erase("file");
        bills.push_back(entry);
    }
    // Newest first. Times are whole seconds, and the stable sort keeps bills of the same second in
    // index order.
    std::stable_sort(bills.begin(), bills.end(), [](const ordered_json& a, const ordered_json& b) {
        return a.value("updated_at", int64_t(0)) > b.value("updated_at", int64_t(0));
    });
    ordered_json out = ordered_json::array();
    for (auto& b : bills) out.push_back(std::move(b));
    return ordered_json{{"bills", out}};
}

ordered_json Store::bills_get(const json& body) {
    std::string key = text(body, "key");
    if (!valid_bill_key(key)) throw Refusal(400, "The bill key is not valid.");
    std::lock_guard<std::mutex> lock(mu_);
    fs::path folder = authorised_bill_folder(body);
    ordered_json index = load(folder / "index.json", "bills");
    // Must come before the indexing below, because operator[] would add a null entry for an
    // unknown key and value() throws on null.
    if (!index["bills"].contains(key)) throw Refusal(404, "No such bill in cloud storage.");
    std::string pdf = read_all(folder / index["bills"][key].value("file", ""));
    return ordered_json{{"key", key}, {"pdf_base64", vl::cloud::base64_encode(pdf)}};
}

// Deleting a bill that is not there is no error: the answer has "deleted" set to false, so a
// repeated request does no harm.
ordered_json Store::bills_delete(const json& body) {
    std::string key = text(body, "key");
    if (!valid_bill_key(key)) throw Refusal(400, "The bill key is not valid.");
    std::lock_guard<std::mutex> lock(mu_);
    fs::path folder = authorised_bill_folder(body);
    ordered_json index = load(folder / "index.json", "bills");
    bool existed = index["bills"].contains(key);
    if (existed) {
        // Read before the entry is erased, as the file name is recorded nowhere else.
        std::string file = index["bills"][key].value("file", "");
        index["bills"].erase(key);
        // The index is saved before the PDF is removed. A stop in between leaves a stray file, not
        // an entry whose PDF is gone.
        save(folder / "index.json", index);
        // With an error code fs::remove does not throw, so a PDF that cannot be removed does not
        // fail a deletion already recorded in the index.
        std::error_code ec;
        fs::remove(folder / file, ec);
    }
    return ordered_json{{"ok", true}, {"deleted", existed}};
}

}  // namespace veldora_cloud
