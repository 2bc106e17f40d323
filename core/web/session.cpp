#include "core/web/session.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/web/util.h"

namespace vl::web {

struct Session::Impl {
    Json data = Json::object();
    bool modified = false;
    // The cookie the data was read from, while it still says what the data
    // says: sending it again is encode()'s answer without a new signature.
    std::string read_from, read_with;  // and the key it was checked with
};

Session::Session() : impl_(std::make_unique<Impl>()) {}
Session::~Session() = default;

bool Session::has(const std::string& key) const { return impl_->data.contains(key); }

Json Session::get(const std::string& key) const {
    auto it = impl_->data.find(key);
    return it == impl_->data.end() ? Json() : *it;
}

std::optional<int64_t> Session::get_int(const std::string& key) const {
    auto it = impl_->data.find(key);
    if (it == impl_->data.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) return int64_t(it->get<double>());
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (s.empty()) return std::nullopt;
        try {
            size_t used = 0;
            long long v = std::stoll(s, &used);
            if (used == s.size()) return v;
        } catch (...) {
        }
    }
    return std::nullopt;
}

std::optional<std::string> Session::get_str(const std::string& key) const {
    auto it = impl_->data.find(key);
    if (it == impl_->data.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

bool Session::get_bool(const std::string& key, bool dflt) const {
    auto it = impl_->data.find(key);
    if (it == impl_->data.end() || it->is_null()) return dflt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return !it->empty();
}

void Session::set(const std::string& key, const Json& value) {
    impl_->data[key] = value;
    impl_->modified = true;
}
void Session::set_str(const std::string& key, const std::string& value) { set(key, Json(value)); }
void Session::set_int(const std::string& key, int64_t value) { set(key, Json(value)); }
void Session::set_bool(const std::string& key, bool value) { set(key, Json(value)); }

Json Session::pop(const std::string& key) {
    auto it = impl_->data.find(key);
    if (it == impl_->data.end()) return Json();
    Json v = std::move(*it);
    impl_->data.erase(it);
    impl_->modified = true;
    return v;
}

void Session::erase(const std::string& key) {
    if (impl_->data.erase(key)) impl_->modified = true;
}

void Session::clear() {
    if (!impl_->data.empty()) impl_->modified = true;
    impl_->data = Json::object();
}

std::vector<std::string> Session::keys() const {
    std::vector<std::string> out;
    for (auto it = impl_->data.begin(); it != impl_->data.end(); ++it)
        if (it.key() != "_permanent") out.push_back(it.key());
    return out;
}

bool Session::permanent() const { return get_bool("_permanent"); }

void Session::set_permanent(bool on) {
    if (permanent() == on) return;
    if (on)
        set_bool("_permanent", true);
    else
        erase("_permanent");
}

bool Session::modified() const { return impl_->modified; }

const Json& Session::data() const { return impl_->data; }

// The signature covers a fixed context prefix, so the same key signing other
// things (sign-in codes) can never produce a valid session cookie.
static std::string sign(const std::string& payload, const std::string& key) {
    return base64url_encode(hmac_sha256(key, "session-cookie\n" + payload));
}

std::string Session::encode(const std::string& secret_key) const {
    // A cookie that passed decode() was made by encode() with this key, and
    // the same data encodes to the same text.
    if (!impl_->modified && !impl_->read_from.empty() && impl_->read_with == secret_key) return impl_->read_from;
    std::string payload = base64url_encode(impl_->data.dump(-1, ' ', false, Json::error_handler_t::replace));
    return payload + "." + sign(payload, secret_key);
}

bool Session::decode(const std::string& cookie_value, const std::string& secret_key) {
    impl_->data = Json::object();
    impl_->modified = false;
    impl_->read_from.clear();
    impl_->read_with.clear();
    auto dot = cookie_value.rfind('.');
    if (dot == std::string::npos || secret_key.empty()) return false;
    // A browser sends the same cookie with each request, to whichever worker
    // takes it: cookies read lately are kept with their values, and the same
    // text under the same key reads the same. A cookie is found by its hash
    // and then compared whole in constant time, as the signature is.
    struct Read {
        std::string cookie, key;
        std::shared_ptr<const Json> data;
    };
    struct Kept {
        std::mutex mu;
        std::array<Read, 64> read;
    };
    // Never taken apart: a worker may still read a cookie while the program ends.
    static Kept* const kept = new Kept;
    std::mutex& read_mu = kept->mu;
    Read& slot = kept->read[std::hash<std::string>{}(cookie_value) % kept->read.size()];
    std::shared_ptr<const Json> known;
    {
        std::lock_guard lock(read_mu);
        if (slot.data && slot.key == secret_key && constant_time_equals(cookie_value, slot.cookie)) known = slot.data;
    }
    if (known) {
        impl_->data = *known;
    } else {
        std::string payload = cookie_value.substr(0, dot);
        std::string mac = cookie_value.substr(dot + 1);
        if (!constant_time_equals(mac, sign(payload, secret_key))) return false;
        std::string text;
        if (!base64url_decode(payload, text)) return false;
        Json j = Json::parse(text, nullptr, false);
        if (!j.is_object()) return false;
        auto data = std::make_shared<const Json>(j);
        impl_->data = std::move(j);
        std::lock_guard lock(read_mu);
        slot = Read{cookie_value, secret_key, std::move(data)};
    }
    impl_->read_from = cookie_value;
    impl_->read_with = secret_key;
    return true;
}

}  // namespace vl::web
