/*
 * Keeps each person's own key combinations on top of a fixed table of defaults. Only the
 * differences are stored, as one JSON object from action to combination in user_preferences, and
 * effective lays them over kRows. A combination to be saved goes through normalize, which gives it
 * one spelling, then check, which refuses unsuitable keys, and then a comparison with the keys of
 * every other action. That order is needed, because the later steps expect normalized text. A
 * refusal is thrown as ShortcutError before anything is written.
 */
#include "shell/keys/shortcut_prefs.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/base/text_norm.h"
#include "core/db/db.h"

namespace vl::shortcut_prefs {

namespace {

// The action names are the keys of the stored changes: renaming one makes parse_changes drop what
// people saved for it. The keys of an editable row must be spelled as normalize writes them, or
// save would store a default as a change. No two rows may share keys, since reset counts on that.
// Defaults do not go through check, so F12 can stand here although kReserved refuses it as a typed
// choice.
const std::vector<Row> kRows = {
    {"Vouchers", "F4", "contra", "Contra voucher (cash and bank)", true, true},
    {"Vouchers", "F5", "payment", "Payment voucher", true, true},
    {"Vouchers", "F6", "receipt", "Receipt voucher", true, true},
    {"Vouchers", "F7", "journal", "Journal voucher", true, true},
    {"Vouchers", "F8", "sales", "Sales voucher (staff: new sales bill)", false, true},
    {"Vouchers", "F9", "purchase", "Purchase voucher", true, true},
    {"Vouchers", "Ctrl+F8", "credit_note", "Credit Note", true, true},
    {"Vouchers", "Ctrl+F9", "debit_note", "Debit Note", true, true},
    {"Anywhere", "Alt+C", "create", "Create a ledger, customer or item without leaving the form", false, true},
    {"Anywhere", "Ctrl+A", "save", "Save the form (Accept)", false, true},
    {"Anywhere", "Esc", "back", "Back to the main menu (asks to save first); on the main menu: Select Company", false,
     true},
    {"Anywhere", "Ctrl+N", "new_bill", "New sales bill", false, true},
    {"Anywhere", "Alt+P", "print", "Print or open the PDF", false, true},
    {"Anywhere", "Alt+E", "excel", "Export to Excel", false, true},
    {"Anywhere", "Alt+D", "delete", "Delete (owner only, asks first)", true, true},
    {"Anywhere", "Ctrl+F", "search", "Search customers, items, bills, ledgers and pages", false, true},
    {"Anywhere", "Alt+F2", "period", "Change the period (From / To dates) of the reports", true, true},
    {"Anywhere", "Alt+F3", "change_company", "Change Company (back to Select Company)", false, true},
    {"Anywhere", "Alt+F10", "challan", "New Delivery Challan", false, true},
    {"Anywhere", "F2", "voucher_date",
     "Change the voucher date (5-11, 5/11, 05-11-2026); the next bill keeps it", false, true},
    {"Anywhere", "Alt+F1", "view_toggle", "Report view: detailed or condensed", true, true},
    {"Anywhere", "F12", "configure", "Configure this screen (choose its columns)", false, true},
    {"Anywhere", "Ctrl+C", "quick_copy",
     "In a customer, supplier, consignee, item or ledger field: quick-create (elsewhere it copies)", false, false},
    {"Anywhere", "Ctrl+H", "help", "Keyboard shortcuts (this page)", false, true},
    {"Main menu", "D", "menu_dashboard", "Open Dashboard (letter on the main menu)", false, true},
    {"Main menu", "S", "menu_sales", "Open Sales", false, true},
    {"Main menu", "P", "menu_purchases", "Open Purchases", true, true},
    {"Main menu", "E", "menu_export", "Open Export Invoices", false, true},
    {"Main menu", "A", "menu_accounting", "Open Accounting", true, true},
    {"Main menu", "G", "menu_gst", "Open GST", true, true},
    {"Main menu", "R", "menu_reports", "Open Reports", true, true},
    {"Main menu", "C", "menu_parties", "Open Customers & Suppliers", false, true},
    {"Main menu", "Y", "menu_payment", "Open Payment voucher (also F5)", true, true},
    {"Main menu", "V", "menu_receipt", "Open Receipt voucher (also F6)", true, true},
    {"Main menu", "L", "menu_challan", "Open Delivery Challan", false, true},
    {"Main menu", "N", "menu_notes", "Open Credit & Debit Notes", true, true},
    {"Main menu", "K", "menu_stock", "Open Stock reports", false, true},
    {"Main menu", "B", "menu_bank", "Open Bank Reconciliation", true, true},
    {"Main menu", "F", "menu_gstfiling", "Open GST Filing (portal)", true, true},
    {"Main menu", "X", "menu_exptrack", "Open Export Tracking", true, true},
    {"Main menu", "I", "menu_items", "Open Items", false, true},
    {"Main menu", "T", "menu_settings", "Open Settings", true, true},
    {"Moving around", "Enter", "next", "Next field (on the last field: save)", false, false},
    {"Moving around", "Shift+Enter", "previous", "Previous field", false, false},
    {"Moving around", "Up / Down", "rows", "Move through lists and report lines", false, false},
    {"Moving around", "Enter (on a line)", "open", "Open the line: report line > ledger > voucher", false, false},
};

// The reasons that name Windows hold on this desktop too: its window managers
// take Alt+F4, Alt+Tab, Alt+Shift+Tab, Alt+Esc, Alt+Space and Ctrl+Alt+Delete
// the same way. Ctrl+Esc and Ctrl+Shift+Esc are free on most of them, and
// stay refused all the same, so that a person's keys work alike on every
// computer of an office.
const std::vector<std::pair<std::string_view, std::string_view>> kReserved = {
    {"Alt+F4", "Windows uses it to close the app"},
    {"Alt+Tab", "Windows uses it to switch apps"},
    {"Alt+Shift+Tab", "Windows uses it to switch apps"},
    {"Alt+Esc", "Windows uses it to switch apps"},
    {"Ctrl+Esc", "Windows uses it for the Start menu"},
    {"Ctrl+Shift+Esc", "Windows opens Task Manager with it"},
    {"Alt+Space", "Windows opens the window menu with it"},
    {"Ctrl+Alt+Delete", "Windows keeps it for security"},
    {"Ctrl+C", "it copies text"},
    {"Ctrl+V", "it pastes text"},
    {"Ctrl+X", "it cuts text"},
    {"Ctrl+Z", "it undoes typing"},
    {"Ctrl+Y", "it redoes typing"},
    {"Ctrl+Shift+V", "it pastes plain text"},
    {"F12", "it is kept for the app's tools"},
    {"Tab", "it moves between fields"},
    {"Shift+Tab", "it moves between fields"},
    {"Enter", "it moves to the next field"},
};

// NAMED: the typed name (lower case) and the key it stands for.
const std::vector<std::pair<std::string_view, std::string_view>> kNamed = {
    {"esc", "Esc"},         {"escape", "Esc"},        {"delete", "Delete"},       {"del", "Delete"},
    {"insert", "Insert"},   {"home", "Home"},         {"end", "End"},             {"pageup", "PageUp"},
    {"pagedown", "PageDown"}, {"backspace", "Backspace"}, {"space", "Space"},     {"tab", "Tab"},
    {"enter", "Enter"},     {"arrowup", "ArrowUp"},   {"arrowdown", "ArrowDown"}, {"arrowleft", "ArrowLeft"},
    {"arrowright", "ArrowRight"},
};

// Given by save and reset alike, for an unknown action as well as for a fixed one.
const char* kCannotChange = "This shortcut cannot be changed.";

bool iequal(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

std::string trim(std::string_view s) { return std::string(text::trim(s)); }

// One code point of UTF-8 that is printable (no control, no blank).
bool single_printable(const std::string& s) {
    if (s.empty() || text::char_count(s) != 1) return false;
    unsigned char c = static_cast<unsigned char>(s[0]);
    // Leaves out the blank (0x20) and the delete control (0x7f) at the two ends of the range.
    if (c < 0x80) return c > 0x20 && c < 0x7f;
    // A lone multi-byte character: printable unless it is a blank.
    char32_t cp = 0;
    // The length must fit the lead byte before the other bytes are read. For é, the bytes C3 A9
    // give 3 shifted by 6 bits, joined with 0x29, which is E9.
    if ((c & 0xE0) == 0xC0 && s.size() == 2) cp = ((c & 0x1F) << 6) | (s[1] & 0x3F);
    else if ((c & 0xF0) == 0xE0 && s.size() == 3) cp = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    else if ((c & 0xF8) == 0xF0 && s.size() == 4)
        cp = ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    else return false;
    // Below A0 lie control characters, and AD is the soft hyphen, which normally shows nothing.
    return cp >= 0xA0 && !text::is_space(cp) && cp != 0xAD;
}

// Takes a capital F with one or two digits, so F0 and F99 pass as well. normalize narrows this to
// F1 to F12 before it makes a key.
bool is_function_key(std::string_view key) {
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
    for (size_t i = 1; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9') return false;
    return true;
}

// Runs one step past the end so that the last piece is added too. Empty pieces are kept: "Ctrl++"
// gives "Ctrl" and two empty ones. normalize drops those, so the plus sign cannot be the key.
std::vector<std::string> split_plus(const std::string& combo) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= combo.size(); ++i)
        if (i == combo.size() || combo[i] == '+') {
            parts.push_back(combo.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// A refusal with no values to fill in, so the finished sentence and its pattern are the same text.
ShortcutError plain(const std::string& sentence) { return ShortcutError(sentence, sentence); }

Keys parse_changes(const std::string& stored);

Keys read_changes(Db& db, int64_t user_id) {
    Keys out;
    // No user id and no stored row both mean no changes, which leaves the defaults in force.
    if (!user_id) return out;
    auto row = db.query_one("SELECT shortcuts FROM user_preferences WHERE user_id = ?", {user_id});
    if (!row) return out;
    return parse_changes(row->s("shortcuts"));
}

Keys parse_changes(const std::string& stored) {
    Keys out;
    // Parsed without exceptions: broken text gives a value that is not an object, so the person
    // gets the defaults and not an error.
    auto j = nlohmann::json::parse(stored, nullptr, false);
    if (!j.is_object()) return out;
    // Entries that are not text, or whose action is unknown or fixed, are passed over. Callers may
    // therefore count on a row for every action in the result, and the next save writes the object
    // without the dropped ones.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.value().is_string() && editable(it.key())) out[it.key()] = it.value().get<std::string>();
    return out;
}

// Writes the whole set and not a single change: an action left out of changes goes back to its
// default.
void store(Db& db, int64_t user_id, const Keys& changes) {
    nlohmann::json j = nlohmann::json::object();  // std::map order: keys sorted
    for (const auto& [action, combo] : changes) j[action] = combo;
    Transaction tx(db);
    // The UPDATE would touch nothing if the person had no row yet. An existing row is left as it
    // is, and only its shortcuts column is then set.
    db.execute("INSERT INTO user_preferences (user_id) VALUES (?) ON CONFLICT(user_id) DO NOTHING", {user_id});
    db.execute("UPDATE user_preferences SET shortcuts = ? WHERE user_id = ?", {j.dump(), user_id});
    tx.commit();
}

}  // namespace

const std::vector<Row>& rows() { return kRows; }

// The pointer leads into kRows, which lives as long as the program, so callers may keep it. An
// unknown action gives null.
const Row* row_of(std::string_view action) {
    for (const auto& r : kRows)
        if (r.action == action) return &r;
    return nullptr;
}

bool editable(std::string_view action) {
    const Row* r = row_of(action);
    return r && r->editable;
}

const std::vector<std::pair<std::string_view, std::string_view>>& reserved() { return kReserved; }

// Brings every way of typing a combination to one spelling, so that combinations can be compared
// as text: Ctrl, Alt, Shift, then the key. "shift + control + k" becomes "Ctrl+Shift+K". Throws
// when there is no key, more than one key or an unknown one.
std::string normalize(std::string_view typed) {
    const std::string text = trim(typed);
    std::vector<std::string> pieces;
    for (auto& p : split_plus(text)) {
        std::string t = trim(p);
        if (!t.empty()) pieces.push_back(std::move(t));
    }
    if (pieces.empty()) throw plain("Press a key combination first.");
    bool ctrl = false, alt = false, shift = false;
    std::string key;
    for (const auto& piece : pieces) {
        const std::string low = text::ascii_lower(piece);
        // Meta and Cmd count as Ctrl. A modifier typed twice does no harm, as it only sets its
        // flag again.
        if (low == "ctrl" || low == "control" || low == "meta" || low == "cmd") { ctrl = true; continue; }
        if (low == "alt") { alt = true; continue; }
        if (low == "shift") { shift = true; continue; }
        // Only a piece that is no modifier gets here, so a key already found means two keys, as in
        // "A+B".
        if (!key.empty()) throw plain("Use one key with Ctrl, Alt or Shift.");
        // A lone "f" fails is_function_key by its length and goes on to become the letter F. "f05"
        // is stopped by its leading zero and "f13" by the limit of 12, and both end in the error
        // below.
        if (low[0] == 'f' && is_function_key("F" + low.substr(1)) && low[1] != '0') {
            const int n = std::stoi(low.substr(1));
            if (n <= 12) { key = "F" + std::to_string(n); continue; }
        }
        if (piece.size() == 1 && std::isalnum(static_cast<unsigned char>(piece[0]))) {
            key = text::ascii_upper(piece);
            continue;
        }
        bool named = false;
        // Compared with the lower-case piece, so the names in kNamed must be lower case. Two names
        // may give one key, as "esc" and "escape" do.
        for (const auto& [name, k] : kNamed)
            if (low == name) { key = std::string(k); named = true; break; }
        if (named) continue;
        // Comes last, for signs such as "/" or "é", which are kept as typed; ASCII letters and
        // digits were put in upper case above.
        if (single_printable(piece)) { key = piece; continue; }
        throw ShortcutError("\"" + text::clip(piece) + "\" is not a key that can be used.",
                            "\"{key}\" is not a key that can be used.", {{"key", text::clip(piece)}});
    }
    if (key.empty()) throw plain("Add a key to Ctrl, Alt or Shift (for example Ctrl+K).");
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    return out + key;
}

// Expects the output of normalize, returns when the combination may be used and throws when not.
// It does not look at what other actions use; save does that.
void check(const std::string& combo, std::string_view action) {
    // The whole combination is compared, so Ctrl+C is refused while Ctrl+Shift+C goes on. Entries
    // of kReserved must keep the order Ctrl, Alt, Shift, or they would match nothing.
    for (const auto& [c, reason] : kReserved)
        if (iequal(c, combo))
            throw ShortcutError(combo + " cannot be used: " + std::string(reason) + ".", "{combo} cannot be used: {reason}.",
                                {{"combo", combo}, {"reason", std::string(reason)}}, {"reason"});
    auto parts = split_plus(combo);
    const std::string key = parts.back();
    // A menu action may have a bare letter or digit, which the rules below refuse as ordinary
    // typing. With a modifier it has to meet those rules like any other.
    if (action.rfind("menu_", 0) == 0 && parts.size() == 1 && key.size() == 1 &&
        ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9')))
        return;
    bool ctrl = false, alt = false, shift = false;
    // normalize puts the key last, so each part before it is a modifier.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        ctrl = ctrl || parts[i] == "Ctrl";
        alt = alt || parts[i] == "Alt";
        shift = shift || parts[i] == "Shift";
    }
    if (ctrl && alt) throw plain("Ctrl+Alt combinations are kept for typing special characters (AltGr). Choose another.");
    const bool fkey = is_function_key(key);
    // F5 passes here without Ctrl or Alt, while K, Shift+K and Home are refused.
    if (!ctrl && !alt && !fkey && key != "Esc" && key != "Delete" && key != "Insert")
        throw plain("Use Ctrl or Alt with this key (or a function key F1-F11), so typing is not affected.");
    // Of what the test above lets through, this stops Shift+Esc, Shift+Delete and Shift+Insert.
    // Shift+F4 is allowed.
    if (shift && !ctrl && !alt && !fkey) throw plain("Shift alone with a key is used for typing. Add Ctrl or Alt.");
}

// Gives the person's own changes alone, without the defaults.
Keys load(Db& db, int64_t user_id) { return read_changes(db, user_id); }

// The result has an entry for every row of kRows, which lets save use at() without a test. The
// changes are laid on last so that they win.
Keys effective(Db& db, int64_t user_id) {
    Keys out;
    for (const auto& r : kRows) out[std::string(r.action)] = std::string(r.keys);
    for (const auto& [action, combo] : read_changes(db, user_id)) out[action] = combo;
    return out;
}

// The same result from the stored JSON text, with no query. Both forms must follow the same rules,
// or a person's keys would depend on which one was called.
Keys effective(const std::string& stored) {
    Keys out;
    for (const auto& r : kRows) out[std::string(r.action)] = std::string(r.keys);
    for (const auto& [action, combo] : parse_changes(stored)) out[action] = combo;
    return out;
}

std::string save(Db& db, int64_t user_id, std::string_view action, std::string_view typed) {
    const Row* row = row_of(action);
    if (!row || !row->editable) throw plain(kCannotChange);
    const std::string combo = normalize(typed);
    check(combo, action);
    // The comparison is with the keys now in use, not with the defaults: once print has moved from
    // Alt+P to Ctrl+P, Alt+P is free for another action. Fixed rows are compared too.
    const Keys keys = effective(db, user_id);
    for (const auto& r : kRows) {
        if (r.action == action) continue;
        if (iequal(keys.at(std::string(r.action)), combo))
            throw ShortcutError(combo + " is already used for \"" + std::string(r.label) +
                                    "\". Change that one first, or choose another combination.",
                                "{combo} is already used for \"{label}\". Change that one first, or choose another "
                                "combination.",
                                {{"combo", combo}, {"label", std::string(r.label)}}, {"label"});
    }
    Keys changes = read_changes(db, user_id);
    // Choosing the default again removes the change, so the person follows the table if that
    // default is altered later.
    if (combo == row->keys) changes.erase(std::string(action));
    else changes[std::string(action)] = combo;
    store(db, user_id, changes);
    return combo;
}

// With an empty action changes stays empty, and store then clears all of the person's changes at
// once.
void reset(Db& db, int64_t user_id, std::string_view action) {
    Keys changes;
    if (!action.empty()) {
        const Row* row = row_of(action);
        if (!row || !row->editable) throw plain(kCannotChange);
        changes = read_changes(db, user_id);
        // The default may have been taken meanwhile: with print on Ctrl+P and search on Alt+P,
        // print cannot be reset until search moves. Looking at the changes is enough, as an
        // unchanged action holds its own default, which differs from this one.
        for (const auto& [other, combo] : changes) {
            if (other == action || !iequal(combo, row->keys)) continue;
            // Not null, since read_changes keeps only actions that have a row.
            const Row* o = row_of(other);
            throw ShortcutError(std::string(row->keys) + " is now used for \"" + std::string(o->label) +
                                    "\". Change that one first.",
                                "{combo} is now used for \"{label}\". Change that one first.",
                                {{"combo", std::string(row->keys)}, {"label", std::string(o->label)}}, {"label"});
        }
        changes.erase(std::string(action));
    }
    store(db, user_id, changes);
}

}  // namespace vl::shortcut_prefs
