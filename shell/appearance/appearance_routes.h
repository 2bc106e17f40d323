// The appearance room of the shell: the Appearance page (themes, colours,
// font, sizes, menu columns, dashboard widgets) and the look-and-feel
// preferences the page scripts save one at a time; every page gets the
// person's appearance as `ap` (its CSS in the page head) and the
// look-and-feel choices as attributes of its html element.
//
// Two registrations, each its own feature: the Appearance page with the page
// values, and the look-and-feel preferences (their routes and the service).
//
// Routes:
//   GET  /settings/appearance        settings_appearance        the page (signed in)
//   POST /settings/appearance        settings_appearance        save; JSON {ok, css, font, font_stack,
//                                                               font_default, warnings} | 400 {ok, error}
//   POST /settings/appearance/reset  settings_appearance_reset  the defaults (the company's admin while
//                                                               a company is open)
//   GET  /settings/ui                settings_ui                {ok, prefs} (signed in, every role)
//   POST /settings/ui                settings_ui                key, value | reset=1 -> {ok, prefs} | 400
// Page values: `ap` {settings, css, mode, font_stack, saved}, `ui_prefs`,
// `ui_html_attrs` (already escaped). The look-and-feel service
// (site::UiPrefs) gives the saved choices, an empty object when none.
#pragma once

#include "core/web/app.h"

namespace vl::appearance {

void register_appearance(web::App& app);
void register_ui_prefs(web::App& app);

}  // namespace vl::appearance
