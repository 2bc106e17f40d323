// Objects that a request still running past its server's stop uses: they are
// never destroyed, and stay reachable, so a leak checker does not count them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace vl::web {

template <class T>
void keep_until_exit(std::unique_ptr<T> object) {
    static std::mutex mu;
    static auto* kept = new std::vector<std::unique_ptr<T>>;  // never destroyed, like what it holds
    std::lock_guard lk(mu);
    kept->push_back(std::move(object));
}

}  // namespace vl::web
