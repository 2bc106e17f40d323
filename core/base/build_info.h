// Values fixed when the program is built: its version, the built-in cloud
// server address and application token, and the maker's web addresses.
// They live in one generated source file (not in compile definitions), so a
// version bump rebuilds one file and the token never appears on a compiler
// command line or in compile_commands.json.
#pragma once

namespace vl::build_info {

extern const char* const version;        // "1.0.50"
extern const char* const cloud_url;      // built-in cloud server address
extern const char* const cloud_token;    // built-in cloud application token; never logged
extern const char* const site;           // the maker's web site, ending in "/"
extern const char* const fallback_site;  // older address of the web site
extern const char* const support_email;
extern const char* const support_whatsapp;  // the support WhatsApp number, digits with the country code, or ""
extern const char* const source_dir;     // the source tree (resources when run from a build folder)

}  // namespace vl::build_info

namespace vl {
// The program's version text (the same as build_info::version).
extern const char* const APP_VERSION;
}  // namespace vl
