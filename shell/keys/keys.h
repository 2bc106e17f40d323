// The keyboard room of the shell: the Shortcuts page with its save and reset
// requests, quick create and search anywhere, the Esc target of every page,
// and the record `shortcut_config` every page gives the page script
// static/shortcuts.js, which binds the keys in the browser.
//
// Routes (each needs a signed-in person; all but the two saving requests an
// open company too):
//   GET  /shortcuts          shortcuts_help    the Shortcuts page
//   POST /shortcuts/save     shortcuts_save    action, combo -> {ok, combo} | 400 {error}
//   POST /shortcuts/reset    shortcuts_reset   action or "all" -> {ok} | 400 {error}
//   POST /quick/<kind>       quick_create      (shell/keys/quick_create.h)
//   GET  /quick/form         quick_form
//   GET  /search             search_anywhere   (shell/keys/search_anywhere.h)
// Page values: `shortcut_config` (null without a signed-in person or an open
// company), `shortcut_json` (the same as text for the script), and the
// section lambda {{#shortcut_label}}action{{/shortcut_label}}.
#pragma once

#include <string>

#include "core/web/app.h"

namespace vl::keys {

// The address one step up from the page being served: form to list to
// section to main menu. The main menu's address on any failure.
std::string parent_url(web::Request& req);

// The record of one page (null as described above).
web::Json shortcut_config(web::Request& req);

void register_keys(web::App& app);

}  // namespace vl::keys
