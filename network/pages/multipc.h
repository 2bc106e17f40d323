// The office network's routes and pages, its hooks and its services, all
// registered by register_multipc (slot 28 of app/app.cpp):
//
//   GET  /settings/multi-pc                              multipc_settings       installation admin
//   POST /settings/multi-pc/server                       multipc_server_on      installation admin
//   POST /settings/multi-pc/stop                         multipc_server_off     installation admin
//   POST /settings/multi-pc/new-code                     multipc_new_code       installation admin
//   POST /settings/multi-pc/computers/<pc_id>/disconnect multipc_disconnect_pc  installation admin
//   POST /settings/multi-pc/computers/<pc_id>/allow      multipc_allow_pc       installation admin
//   POST /settings/multi-pc/firewall                     multipc_firewall       installation admin
//   GET  /multipc/selftest                               multipc_selftest       signed in, this computer
//   GET  /multipc/test                                   multipc_test           this computer
//   GET,POST /multipc/connect                            multipc_connect        this computer
//   GET  /multipc/connecting                             multipc_connecting     this computer
//   GET  /multipc/connecting/check                       multipc_connecting_check  this computer
//   POST /multipc/disconnect                             multipc_disconnect     this computer
//   GET  /multipc/discover                               multipc_discover       this computer
//   GET  /multipc/hello                                  multipc_hello          open
//   GET  /multipc/join                                   multipc_join           open, another computer
//   GET  /multipc/ping                                   multipc_ping           open (paired from another computer)
//   POST /multipc/lock/ping                              multipc_lock_ping      signed in
//   POST /multipc/lock/release                           multipc_lock_release   signed in
//   GET  /help/multi-pc                                  multipc_help           open
//
// Pairing: a computer that is to become a client finds a Main PC (discover),
// tests it, and saves its address and the six-digit code (connect). Its
// window then loads the Main PC's join address, where the Main PC checks the
// code and sets three cookies: the computer's id, its name and the pairing
// token of the code for that id. Every later request of that window to the
// Main PC carries them through the gate. Five wrong codes from one address
// within 15 minutes lock that address out until 15 minutes after the first;
// twenty from all addresses together lock every address out the same way.
// Disconnecting a computer makes a new code and ends its sign-ins.
#pragma once

#include <string>

#include "core/web/app.h"

namespace vl::network {

void register_multipc(web::App& app);

// The launcher's calls (start-up step 4 and the stop at quit).
// The saved mode: single, server or client.
std::string launch_mode(web::App& app);
// In server mode, with the saved owner still there: starts sharing (the
// problem is logged when it cannot). Whether sharing started.
bool start_from_launcher(web::App& app);
// Stops the LAN server and discovery; nothing when they do not run.
void stop_server(web::App& app);
// The Main PC's address ("http://10.0.0.5:5050") while this computer is a
// client, else empty: the pages the window may show besides its own.
std::string peer_origin(web::App& app);

inline constexpr const char* kTooManyCodes = "Too many wrong codes. Wait 15 minutes and try again.";
// The refusal of the settings page and its actions to everyone but the
// installation's first account (an admin of the open company): sharing
// serves every company of this computer.
inline constexpr const char* kOfficeNetworkAdminOnly =
    "Only the administrator of this computer (the first account made here) can change Multi-PC.";

}  // namespace vl::network
