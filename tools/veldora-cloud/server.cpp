/*
 * Turns HTTP requests into calls on the Store and sends what comes back as JSON. The constructor
 * runs routes() once, which installs the token gate, the exception and error handlers, and the
 * paths. A POST body is parsed into an object, handed to one Store method, and the result sent
 * with status 200. Refusals are thrown, here or in the Store, and one exception handler turns them
 * into a status and a message. bind() has to succeed before serve() is called, and stop() ends
 * serve() from another thread.
 */
#include "tools/veldora-cloud/server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <iostream>

namespace veldora_cloud {

namespace {

void answer_json(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void answer_message(httplib::Response& res, int status, const std::string& message) {
    answer_json(res, status, ordered_json{{"message", message}});
}

// A bare number, string or array is valid JSON but gets the same 400 as broken text, so the Store
// methods can search the result as an object without testing it.
json body_object(const httplib::Request& req) {
    try {
        json j = json::parse(req.body);
        if (j.is_object()) return j;
    } catch (const json::exception&) {
    }
    throw Refusal(400, "The request body is not JSON.");
}

}  // namespace

// options_ is declared before store_ in the class, so it is already filled when store_ takes the
// folder and announcer from it. Reordering those members would break this.
StandinServer::StandinServer(ServerOptions options)
    : options_(std::move(options)),
      store_(options_.data_dir, options_.announce),
      http_(std::make_unique<httplib::Server>()) {
    routes();
}

StandinServer::~StandinServer() { stop(); }

// An empty header is refused even when no token is configured. The sizes are compared first
// because CRYPTO_memcmp reads the same number of bytes from both sides.
bool StandinServer::token_ok(const std::string& given) const {
    if (given.empty()) return false;
    if (options_.token.empty()) return true;
    return given.size() == options_.token.size() &&
           CRYPTO_memcmp(given.data(), options_.token.data(), given.size()) == 0;
}

void StandinServer::routes() {
    httplib::Server& s = *http_;
    // Base64 grows data by a third, so a 40 MiB PDF, the largest the Store takes, arrives as about
    // 53.3 MiB of text and still fits.
    s.set_payload_max_length(72u * 1024 * 1024);

    // Every path but /health needs the application token.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/health") return httplib::Server::HandlerResponse::Unhandled;
        if (!token_ok(req.get_header_value("X-App-Token"))) {
            answer_message(res, 401, "This app's access token is not accepted.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const Refusal& r) {
            answer_message(res, r.status, r.what());
        } catch (const std::exception& e) {
            std::cerr << "veldora-cloud: " << e.what() << std::endl;
            answer_message(res, 500, "The stand-in server failed: " + std::string(e.what()));
        } catch (...) {
            answer_message(res, 500, "The stand-in server failed.");
        }
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // httplib calls this for error statuses in general, so a body already written by the token
        // gate or the exception handler must be kept.
        if (res.body.empty()) answer_message(res, res.status, res.status == 404 ? "Not found." : "Request refused.");
    });

    s.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("OK\n", "text/plain"); });
    s.Get("/api/token/check", [](const httplib::Request&, httplib::Response& res) {
        answer_json(res, 200, ordered_json{{"ok", true}});
    });
    s.Get("/rates", [this](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, store_.rates()); });

    using Op = ordered_json (Store::*)(const json&);
    const std::pair<const char*, Op> posts[] = {
        {"/api/accounts/check", &Store::check},
        {"/api/accounts/register", &Store::register_account},
        {"/api/accounts/login", &Store::login},
        {"/api/accounts/password", &Store::set_password},
        {"/api/accounts/reset/start", &Store::reset_start},
        {"/api/accounts/reset/finish", &Store::reset_finish},
        {"/send-email", &Store::send_email},
        {"/api/bills/upload", &Store::bills_upload},
        {"/api/bills/list", &Store::bills_list},
        {"/api/bills/get", &Store::bills_get},
        {"/api/bills/delete", &Store::bills_delete},
    };
    for (const auto& [path, op] : posts) {
        // op is captured by value because the loop variable is gone by the time a request arrives.
        s.Post(path, [this, op = op](const httplib::Request& req, httplib::Response& res) {
            answer_json(res, 200, (store_.*op)(body_object(req)));
        });
    }
}

int StandinServer::bind(int port) {
    if (port == 0) return http_->bind_to_any_port("127.0.0.1");
    return http_->bind_to_port("127.0.0.1", port) ? port : -1;
}

bool StandinServer::serve() { return http_->listen_after_bind(); }

void StandinServer::stop() {
    if (http_) http_->stop();
}

}  // namespace veldora_cloud
