// The office network's part of every request, whichever server received it
// (the local one of this computer's window, or the LAN server other office
// computers use while this computer is the Main PC):
//
//   - the network gate, the first before-request hook: keeps a computer set
//     up as a client to its connection pages, refuses other computers that
//     may not come in, and takes the write lock for a saving request;
//   - the write lock, released at teardown on every path (a later hook's
//     refusal, a failed view, an error page);
//   - the edit locks in `bill_locks`: opening the edit page of an existing
//     document of the open company locks it for the user on that computer; a
//     lock not renewed for 90 seconds is free;
//   - the sign-in of another computer, tied to that computer's id so that
//     disconnecting the computer ends it;
//   - the page context `mpc`.
//
// In mode `single` without sharing (the usual case) nothing here changes a
// request. Request threads of both servers run these hooks at once; the only
// lock held across a request is the write lock (see Office).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/db/db.h"
#include "core/web/app.h"
#include "network/settings/net_settings.h"

namespace vl::network {

inline constexpr const char* kNotSharing = "This computer is not sharing VELDORA on the network.";
inline constexpr const char* kNotOffice = "Only computers on the office network can connect to the Main PC.";
inline constexpr const char* kNotPaired =
    "This PC is not connected to the Main PC yet, or the connection code was changed. Enter the Main PC's "
    "connection code again (Multi-PC on this PC).";
inline constexpr const char* kDisconnected =
    "The Main PC disconnected this computer. Ask the owner to allow it again (Settings > Multi-PC).";
inline constexpr const char* kMainPcOnly = "This can only be done on the Main PC itself.";
inline constexpr const char* kWriteBusy =
    "Another computer is still saving a large job. Please try again in a moment; your typing is kept on this page.";

// What the gate knows of one request.
struct GateFacts {
    bool local = true;        // its remote address is a loopback address
    std::string mode;         // the saved mode
    bool serving = false;     // the LAN server runs
    std::string remote;       // its remote address
    web::Reach reach;         // what the matched route declares; the usual when none matched
    std::string pair_cookie;  // zuv_mpc_pair, empty when absent
    std::string id_cookie;    // zuv_mpc_id as sent
    const NetSettings* settings = nullptr;
    std::string secret_key;
};

struct GateVerdict {
    enum Kind {
        pass,           // on, with the write-lock step
        pass_open,      // on, without a pairing test or the write lock
        to_connecting,  // a client's own window: to /multipc/connecting
        refuse,
    } kind = pass;
    int status = 0;
    std::string message;
    std::string id;        // the computer's cleaned id (another computer)
    bool blocked = false;  // refused as a disconnected computer
};

// The gate's decision, without its side effects (the audit record of a
// blocked computer, the maps of computers heard from, the write lock). A
// paired computer is one whose id is non-empty, known to this Main PC, and
// whose pairing cookie is the token of the saved code for that id. Which
// routes a client's own window, an unpaired computer and only the Main PC's
// own window reach is what each route declares on its line (web::Reach).
GateVerdict judge(const GateFacts& facts);

// The one form of every refusal of the office network: {"error": message}
// for a request with a JSON body or an Accept header naming
// application/json, else the page multipc_blocked.html; status `code`.
web::Response refuse(web::Request& req, int code, const std::string& message);

// Whether the request comes from another computer (its remote address is
// not a loopback address). False outside a request.
bool remote_request();
bool remote_request(web::Request& req);

// The computer name of the request: this computer's (" (Main PC)" added
// while sharing), or the cleaned zuv_mpc_pc cookie of another computer, else
// its address.
std::string pc_name(web::Request& req);

// --- edit locks

// The (kind, id) the request's endpoint locks, or none.
std::optional<std::pair<std::string, int64_t>> lock_target(web::Request& req);
// A lock kind as a renewal sends it: 1 to 20 letters a-z.
bool valid_lock_kind(const std::string& kind);
// Whether `kind` is the kind of an edit page that locks (invoice, sales,
// purchase, challan, voucher, payment) and `id` one of the company's
// documents of that kind.
bool company_document(Db& db, int64_t company_id, const std::string& kind, int64_t id);
// The row of the lock, or none when there is none or it is stale.
std::optional<Row> lock_holder(Db& db, const std::string& kind, int64_t bill_id);
// None when this user on this computer now holds the lock; else the other
// holder's row (nothing changed). One immediate transaction.
std::optional<Row> take_lock(web::Request& req, const std::string& kind, int64_t bill_id);
// Deletes the lock only when it is this user's on this computer.
void release_lock(web::Request& req, const std::string& kind, int64_t bill_id);
std::string locked_message(const Row& holder);

// Who made and who last changed a document: {"created", "edited",
// "edited_at"} from the row's created_by, updated_by and updated_at (names
// from users: name, else username; empty for an id without a user), or none
// when the row names neither.
std::optional<web::Json> bill_audit(Db& db, const Row& row);

// Installs network_gate at the front of the before-request hooks,
// _release_write_lock as a teardown, edit_lock_gate at the end of the
// before-request hooks, edit_lock_done as an after-request hook and the
// context processor multipc_context, and the template lambda bill_audit: a
// document page writes {{#bill_audit}}{{edit_url}}{{/bill_audit}} (the edit
// address of an invoice, sales bill or purchase bill of the open company) and
// gets "Made by ... Last changed by ... on ..." in the reader's language.
// Call after every other module that adds
// hooks to the front or the end.
void install_gate(web::App& app);

}  // namespace vl::network
