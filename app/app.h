// Builds the one application object: settings, log, session cookie, request
// size limit, translations, database set-up, the core hooks, then every part
// from the one registration list in app.cpp (the core's routes, the documents,
// the feature modules in their fixed order, the error pages).
#pragma once

#include <functional>
#include <memory>

#include "core/base/config.h"
#include "core/web/app.h"

namespace vl {

struct BuildOptions {
    // Called after each feature module's slot (its place among the features
    // of the registration list, from 1), also when feature_modules is false:
    // tests put their own registrations into a slot's place this way.
    std::function<void(web::App&, int slot)> after_slot;
    // Runs init_db on the database (false only for tests that set up the file themselves).
    bool init_database = true;
    // False leaves out the feature modules' registrations (benchmarks of the core alone).
    bool feature_modules = true;
};

// Throws the error of the failed step (a missing translation file names the
// file; a failed migration passes its error on). Not thread-safe; call once.
std::unique_ptr<web::App> build_app(const Config& cfg, const BuildOptions& options = {});

// The translation tables read from RESOURCE_DIR/translations (en, ta, hi).
// Throws std::runtime_error naming a missing or unreadable file.
std::map<std::string, web::TranslationTable> load_translations(const std::filesystem::path& resource_dir);

// The texts page scripts read, as one JSON object in text order: entries
// that only repeat their text, or are empty, are left out (a script shows a
// text itself when it has no entry). Written exactly as nlohmann's compact
// dump writes it; bytes that are no UTF-8 become U+FFFD.
std::string texts_for_scripts(const web::TranslationTable& table);

}  // namespace vl
