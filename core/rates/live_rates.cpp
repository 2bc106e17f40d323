// Files written: live_rates.json (durably, through a temporary file beside it) in the data folder.
#include "core/rates/live_rates.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/base/durable_file.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"

namespace vl::rates {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The one lock of the fetch: held from reading the copy to writing the new one.
std::mutex g_fetch_mutex;

int64_t now_seconds() { return int64_t(std::time(nullptr)); }

// A number written as text, the whole text (blanks around it allowed).
std::optional<double> number_text(std::string_view s) {
    // strtod needs text that ends in a null character, which a string_view doesn't promise, so the
    // trimmed text is copied first.
    std::string t(text::trim(s));
    if (t.empty()) return std::nullopt;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // The parse must end at the last character: "83.25 INR" stops after the 5 and gives none.
    // "inf" and "nan" do pass here, and as_rate() drops them.
    if (end != t.c_str() + t.size() || errno == ERANGE) return std::nullopt;
    return v;
}

std::optional<int64_t> whole_text(std::string_view s) {
    std::string t(text::trim(s));
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // The first test covers both empty text and a sign with no digits after it.
    if (i == t.size() || t.size() > 19) return std::nullopt;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::stoll(t);
}

// Takes a JSON number or a number written as text; true, null, arrays and objects leave `d` empty
// and give none.
std::optional<double> as_rate(const json& v) {
    std::optional<double> d;
    if (v.is_number()) d = v.get<double>();
    else if (v.is_string()) d = number_text(v.get_ref<const std::string&>());
    if (!d || !std::isfinite(*d) || *d <= 0) return std::nullopt;
    return d;
}

// Absent (null), empty text: 0; a whole number, or a number with its fraction dropped.
std::optional<int64_t> as_update_time(const json* v) {
    if (!v || v->is_null()) return 0;
    // Integers are taken before the floating-point branch because a double can't hold every
    // integer above 2^53 exactly.
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Converting a double outside the int64_t range is undefined behaviour; 9e18 lies just
        // inside the limit of about 9.22e18.
        if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
        return int64_t(d);
    }
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        if (s.empty()) return 0;
        // Text is stricter than a number: 12.5 gives 12, but "12.5" gives none, and so does text
        // of blanks only.
        return whole_text(s);
    }
    // None is not the same as 0: it makes clean() drop the whole entry, while 0 keeps the rate
    // with an unknown time.
    return std::nullopt;
}

fs::path cache_path(const fs::path& data_dir) { return data_dir / kCacheFile; }

struct Copy {
    RateTable rates;
    std::optional<int64_t> fetched_at;  // none: not a number, so the copy counts as old
};

std::optional<Copy> read_copy(const fs::path& data_dir) {
    std::ifstream in(cache_path(data_dir), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // The false turns parse exceptions off, so broken JSON comes back as a discarded value, tested
    // on the next line.
    json j = json::parse(ss.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto rates = j.find("rates");
    if (rates == j.end() || !rates->is_object()) return std::nullopt;
    Copy copy;
    // The program writes only clean entries; anything else was put there by
    // hand and is passed over.
    for (auto it = rates->begin(); it != rates->end(); ++it) {
        if (!it.value().is_object()) continue;
        auto inr = it.value().find("inr");
        if (inr == it.value().end() || !inr->is_number()) continue;
        double v = inr->get<double>();
        if (!std::isfinite(v) || v <= 0) continue;
        auto up = it.value().find("updated_at");
        // A time that is not a number becomes 0 here and the rate stays usable, whereas clean()
        // would drop such an entry.
        copy.rates[it.key()] = Rate{v, up != it.value().end() && up->is_number() ? up->get<int64_t>() : 0};
    }
    auto fetched = j.find("fetched_at");
    if (fetched != j.end() && fetched->is_number() && !fetched->is_boolean()) {
        double f = fetched->get<double>();
        if (std::isfinite(f) && std::fabs(f) < 9e18) copy.fetched_at = int64_t(f);
    }
    return copy;
}

// A reader sees the old copy or the new one, never a part. Throws
// std::runtime_error on failure.
void write_copy(const fs::path& data_dir, const RateTable& rates, int64_t fetched_at) {
    ordered_json table = ordered_json::object();
    // ordered_json keeps the order of insertion, so the codes follow the sorted map and "inr"
    // stands before "updated_at".
    for (const auto& [code, rate] : rates) table[code] = ordered_json{{"inr", rate.inr}, {"updated_at", rate.updated_at}};
    std::string text = cloud::spaced_json_text(ordered_json{{"rates", table}, {"fetched_at", fetched_at}});
    write_file_durably(cache_path(data_dir), text);
}

Rates offline_answer(const std::optional<Copy>& copy, const std::string& problem) {
    Rates r;
    r.offline = true;
    if (copy) {
        r.rates = copy->rates;
        r.fetched_at = copy->fetched_at.value_or(0);
        r.warning = problem + " Showing the last saved rates.";
    } else {
        r.warning = problem + " No saved rates yet.";
    }
    return r;
}

}  // namespace

// Each entry is judged alone: a bad one is skipped and the others still count. An empty result is
// what get() takes as "returned no rates".
RateTable clean(const json& rates) {
    RateTable out;
    if (!rates.is_object()) return out;
    for (auto it = rates.begin(); it != rates.end(); ++it) {
        const std::string& code = it.key();
        if (text::char_count(code) != 3) continue;
        const json& entry = it.value();
        if (!entry.is_object()) continue;
        auto inr_it = entry.find("inr");
        if (inr_it == entry.end()) continue;
        auto inr = as_rate(*inr_it);
        if (!inr) continue;
        auto up_it = entry.find("updated_at");
        auto updated = as_update_time(up_it == entry.end() ? nullptr : &*up_it);
        if (!updated) continue;
        // Codes that differ only in case fall on one key and the later one wins: JSON keys are
        // walked in byte order, so "usd" replaces "USD".
        out[text::ascii_upper(code)] = Rate{*inr, *updated};
    }
    return out;
}

Source current_source(const fs::path& data_dir) { return Source{cloud::current_link(), data_dir}; }

Rates cached(const fs::path& data_dir) {
    Rates r;
    if (auto copy = read_copy(data_dir)) {
        r.rates = std::move(copy->rates);
        r.fetched_at = copy->fetched_at.value_or(0);
    }
    return r;
}

Rates get(const Source& source) {
    // The lock comes before the read, so a request that waited sees the copy its predecessor saved
    // and can answer from it.
    std::lock_guard<std::mutex> lock(g_fetch_mutex);
    std::optional<Copy> copy = read_copy(source.data_dir);
    int64_t now = now_seconds();
    // With fetched_at 1000, a request at 1109 uses the copy and one at 1110 asks the server. A
    // copy without a fetch time goes to the server too.
    if (copy && copy->fetched_at && now - *copy->fetched_at < REFRESH_SECONDS) {
        Rates r;
        r.rates = copy->rates;
        r.fetched_at = *copy->fetched_at;
        return r;
    }

    std::string problem;
    if (!cloud::configured(source.link)) {
        problem = "The rate server is not set up.";
    } else {
        try {
            RateTable fresh = clean(cloud::rates(source.link, FETCH_TIMEOUT_SECONDS));
            if (fresh.empty()) {
                // Nothing is written in this case, so an empty answer can't wipe out the last good
                // copy.
                problem = "The rate server returned no rates.";
            } else {
                Rates r;
                r.rates = std::move(fresh);
                // The clock is read again because the server call may have taken many seconds; the
                // copy's age counts from the answer's arrival.
                r.fetched_at = now_seconds();
                try {
                    write_copy(source.data_dir, r.rates, r.fetched_at);
                } catch (const std::exception& e) {
                    // The fresh rates are still good for this answer; the
                    // next request asks the server again.
                    log::warning("rates", std::string("The live rates could not be saved: ") + e.what());
                }
                return r;
            }
        } catch (const cloud::CloudOffline&) {
            problem = "Can't reach the rate server.";
        } catch (const cloud::CloudError& e) {
            problem = std::string("The rate server answered: ") + e.what();
        }
    }
    return offline_answer(copy, problem);
}

RateFor rate_for(const Source& source, std::string_view currency) {
    std::string code = text::ascii_upper(text::trim(currency));
    if (code == "INR") return RateFor{1.0, now_seconds(), false};
    Rates r = get(source);
    auto it = r.rates.find(code);
    // The offline flag lets the caller tell a currency the server doesn't list from one that is
    // missing because no fresh rates came.
    if (it == r.rates.end()) return RateFor{std::nullopt, 0, r.offline};
    return RateFor{it->second.inr, it->second.updated_at, r.offline};
}

std::string rate_text(double value) {
    if (!std::isfinite(value)) return "0.00";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", value);
    std::string s = buf;
    // A tiny negative such as -0.00001 rounds to "-0.0000"; the sign goes before the zeros are
    // trimmed.
    if (s == "-0.0000") s = "0.0000";
    // dot + 3 is the length with two decimals: "84.1000" has its dot at 2, so trimming stops at
    // length 5, "84.10".
    size_t dot = s.find('.');
    while (s.size() > dot + 3 && s.back() == '0') s.pop_back();
    return s;
}

std::string local_time_text(int64_t unix_seconds) {
    if (unix_seconds == 0) return "";
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::time_t(unix_seconds);
    std::tm tm{};
    // localtime_r fills the caller's own struct, so threads don't share a buffer; it gives null
    // when the year can't be represented.
    if (!localtime_r(&t, &tm)) return "";
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    char buf[64];
    // tm_year counts from 1900, and tm_mon from 0, which fits the index of kMonths.
    std::snprintf(buf, sizeof buf, "%d %s %04d, %d:%02d %s", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, hour,
                  tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

}  // namespace vl::rates
