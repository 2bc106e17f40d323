// The one e-mail code challenge that registration, sign-in and the password
// change share: the verify page, sending the code again and cancelling, each
// driven by one row of the flow table below. A flow starts its challenge and
// finishes it itself; everything between the two lives here.
//
// Times come from security::now() (one clock for codes, blocks and the idle
// lock, movable by tests). Every function acts on the request's own database
// connection and writes in a Transaction of its own (nested in the caller's
// when there is one). Thread-safe in the sense of the
// request pipeline: no state of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/db/db.h"
#include "core/cloud/mail.h"
#include "core/web/app.h"

namespace vl::security_flows {

enum class Flow { registration, sign_in, password_change };

// The sentences of one flow; {minutes}, {problem} and {hint} are filled in.
struct Messages {
    const char* v1;  // no challenge in the session
    const char* v2;  // the challenge is gone
    const char* v3;  // the counter key is locked ({minutes})
    const char* v4;  // the code expired
    const char* v5;  // too many wrong codes
    const char* r2;  // resend: the challenge is gone or expired
    const char* r5;  // resend: the relay failed ({problem})
    const char* r6;  // resend: a new code went out ({hint})
    const char* c;   // cancelled
};

struct FlowSpec {
    Flow flow;
    const char* table;
    const char* session_key;
    const char* counter_prefix;   // the counter key is this plus the user name or user id
    const char* verify_endpoint;
    const char* verify_template;
    const char* failure_target;   // endpoint
    const char* first_heading;    // e-mail heading of the first code
    const char* again_heading;    // e-mail heading of a code sent again
    const char* introduction;
    bool owned_by_user;           // the row must belong to the signed-in user
    bool precheck_attempts;       // refuse a row whose attempts already reached the limit
    Messages msg;
};

const FlowSpec& spec(Flow flow);

// The failure-counter key of a challenge row: "registration-otp:" and the
// requested user name, or the flow's prefix and the row's user id.
std::string counter_key(Flow flow, const Row& challenge);

// "{minutes}" of a counter lock: seconds / 60 rounded down, plus 1.
std::string minutes_text(int seconds_left);
// Replaces every "{name}" in `text`.
std::string fill_in(std::string text, const std::string& name, const std::string& value);

// E-mails one code of the flow through the relay (mail template "otp").
// Never throws for a relay failure: (false, sentence).
mail::Result send_code(Flow flow, const std::string& email, const std::string& code, bool again);

// The challenge row with that id, with the address the code goes to in
// `email` (sign-in rows also carry the account's `user_name`). For a flow
// owned by a user, only that user's row. None when absent.
std::optional<Row> load_challenge(Db& db, Flow flow, const std::string& id, int64_t user_id = 0);
// Deletes the row with that id (for a flow owned by a user, only that user's).
void delete_challenge(Db& db, Flow flow, const std::string& id, int64_t user_id = 0);

// Seconds until another code may be sent: 60 minus the seconds since
// `created_at`, never below 0.
int64_t resend_wait(int64_t created_at);

struct VerifyHooks {
    // Checks a flow makes right after its row was found; an answer ends the request.
    std::function<std::optional<web::Response>(web::Request&, const Row&)> after_found;
    // The right code was entered: the flow's own finish.
    std::function<web::Response(web::Request&, const Row&)> finish;
};

// The verify page (GET shows it, POST checks the field `code`).
web::Response verify(web::Request& req, Flow flow, const VerifyHooks& hooks);
// The verify page itself for that row (after a refused finish).
web::Response render_verify_page(web::Request& req, Flow flow, const Row& challenge);
// POST to the flow's resend address.
web::Response resend(web::Request& req, Flow flow);
// POST to the flow's cancel address.
web::Response cancel(web::Request& req, Flow flow);

// What the otp_actions partial needs: {"resend": address, "cancel": address}
// of the code page's "Send a new code" and "Cancel" buttons.
web::Json otp_actions(web::Request& req, const std::string& resend_endpoint, const std::string& cancel_endpoint);

// The address of an endpoint, or `fallback` while the part that owns it is absent.
std::string endpoint_url(web::Request& req, const std::string& endpoint, const std::string& fallback = "/");
web::Response redirect_endpoint(web::Request& req, const std::string& endpoint, const std::string& fallback = "/");

}  // namespace vl::security_flows
