// The keyboard shortcuts: the table of actions with their default keys, the
// written form of a key combination and the rules a combination must meet,
// and each person's own keys kept in user_preferences.shortcuts.
//
// Table written: user_preferences (the `shortcuts` column; the row is made
// when missing). A person's changes hold only the actions whose keys differ
// from the default, as a JSON object written with sorted keys; a stored value
// that is not an object of text, an action that is not editable or not in
// the table, are read as no change. Changes belong to the person, not to a
// company.
//
// The table is fixed and read-only; the functions keep no state and are
// thread-safe in the sense of the Db (one connection per thread). save() and
// reset() commit their own immediate transaction (a savepoint inside a
// caller's).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/user_error.h"

namespace vl {
class Db;
}

namespace vl::shortcut_prefs {

// A combination that cannot be used. what() is the English sentence; `form`
// with `values` makes the same sentence in the person's language (the form is
// a translation key with {name} places; the values of `translated` names are
// texts of the table that are themselves translated).
class ShortcutError : public UserError {
public:
    ShortcutError(std::string sentence, std::string form, std::vector<std::pair<std::string, std::string>> values = {},
                  std::vector<std::string> translated = {})
        : UserError(std::move(sentence)), form(std::move(form)), values(std::move(values)),
          translated(std::move(translated)) {}
    std::string form;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> translated;  // names among `values` whose text is translated
};

// One row of DEFAULTS.
struct Row {
    std::string_view category;
    std::string_view keys;  // default keys (for the last rows a description, not a combination)
    std::string_view action;
    std::string_view label;
    bool owner_only;
    bool editable;
};

// DEFAULTS in table order.
const std::vector<Row>& rows();
// The row of an action, or null.
const Row* row_of(std::string_view action);
bool editable(std::string_view action);

// RESERVED: (combination, reason) in table order.
const std::vector<std::pair<std::string_view, std::string_view>>& reserved();

// Action -> combination.
using Keys = std::map<std::string, std::string>;

// The combination in its written form: modifiers in the order Ctrl, Alt,
// Shift, then one key, joined by "+". Throws ShortcutError.
std::string normalize(std::string_view text);
// Nothing when the normalised combination may be used for `action`; else
// throws ShortcutError (the first failing rule, in a fixed order).
void check(const std::string& combo, std::string_view action = {});

// The honoured changes of a person (empty for user id 0).
Keys load(Db& db, int64_t user_id);
// DEFAULT_KEYS with the person's changes laid over them, every row.
Keys effective(Db& db, int64_t user_id);
// The same from the stored text of the person's shortcut changes.
Keys effective(const std::string& stored);
// Gives `action` the typed combination, stores and commits; returns the
// normalised combination. Throws ShortcutError, nothing stored.
std::string save(Db& db, int64_t user_id, std::string_view action, std::string_view text);
// Brings one action (or every action, when `action` is empty) back to its
// default and commits. Throws ShortcutError, nothing stored.
void reset(Db& db, int64_t user_id, std::string_view action);

}  // namespace vl::shortcut_prefs
