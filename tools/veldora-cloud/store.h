// The stand-in cloud server's data: the account registry, pending reset codes,
// the mail outbox, the rate table and the bill store, all kept as JSON files in
// one data folder and written atomically (temporary file, flush, rename).
//
// Every public function takes the one store lock for its whole run, so the
// HTTP threads see one consistent registry. Failures the client can cause come
// back as `Refusal` (an HTTP status and the sentence for `message`).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace veldora_cloud {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

struct Refusal : std::runtime_error {
    Refusal(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

class Store {
public:
    // `announce` receives one line per delivered message (printed by the server).
    Store(fs::path data_dir, std::function<void(const std::string&)> announce);

    const fs::path& data_dir() const { return dir_; }
    fs::path outbox_dir() const { return dir_ / "outbox"; }

    // Accounts.
    ordered_json check(const json& body);
    ordered_json register_account(const json& body);
    ordered_json login(const json& body);
    ordered_json set_password(const json& body);
    ordered_json reset_start(const json& body);
    ordered_json reset_finish(const json& body);

    // Mail relay: writes the message to the outbox.
    ordered_json send_email(const json& body);

    // Rates from rates.json (written with defaults on first start).
    ordered_json rates();

    // Bill store.
    ordered_json bills_upload(const json& body);
    ordered_json bills_list(const json& body);
    ordered_json bills_get(const json& body);
    ordered_json bills_delete(const json& body);

private:
    ordered_json load(const fs::path& file, const char* top_key);
    void save(const fs::path& file, const ordered_json& value);
    ordered_json* find_account(ordered_json& accounts, const std::string& key, bool by_username);
    ordered_json profile(const ordered_json& account) const;
    fs::path bill_folder(const std::string& email) const;
    // The bill folder of the account whose e-mail and password hash the body
    // carries; throws Refusal(401) when they do not match. Caller holds mu_.
    fs::path authorised_bill_folder(const json& body);
    std::string deliver(const std::string& template_name, const std::string& to, const ordered_json& context,
                        const std::string& attachment_name, const std::string& attachment_bytes);

    fs::path dir_;
    std::function<void(const std::string&)> announce_;
    std::mutex mu_;
    uint64_t mail_seq_ = 0;
    // Wrong passwords per identifier: (first failure, count); in memory only.
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, int>> login_failures_;
};

// Stored password text "pbkdf2$iterations$salthex$hashhex" and bill keys "type:year:number".
bool stored_password_form(const std::string& text);
bool password_matches(const std::string& password, const std::string& stored);
bool valid_bill_key(const std::string& key);

}  // namespace veldora_cloud
