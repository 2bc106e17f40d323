// Services one part of the program offers the others, found by their type.
//
// A part that offers something (the staff roles' member roles, the sign-in
// security, the workspace shell's navigation) provides one object of an
// interface type while the application object is built; a part that uses it
// asks for that same type. There is no lookup by name and no guessing of a
// type: asking for a type nobody provides gives nullptr (the offering part
// is absent), and a part that cannot work without a service says so with
// need(), which check() verifies once, when the application object is
// complete — a missing security service stops the program from starting
// instead of silently switching a check off.
//
// Thread-safety: provide() and need() while the application object is built
// (one thread); afterwards find() and get() from any thread.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace vl::web {

class Services {
public:
    // Offers `impl` as the one `I`. Throws std::logic_error when `impl` is
    // null or an `I` was provided already (two parts claiming one role).
    template <class I>
    void provide(std::shared_ptr<I> impl, const std::string& by) {
        if (!impl) throw std::logic_error(by + " provided an empty service");
        auto [it, fresh] = items_.try_emplace(std::type_index(typeid(I)), Item{impl, by});
        if (!fresh) throw std::logic_error(by + " provides a service that " + it->second.by + " provides already");
    }

    // The `I` on offer, or nullptr when its part is absent.
    template <class I>
    I* find() const {
        auto it = items_.find(std::type_index(typeid(I)));
        return it == items_.end() ? nullptr : static_cast<I*>(it->second.impl.get());
    }

    // The `I` on offer; throws std::logic_error when absent (only for services
    // declared with need(), which check() has verified).
    template <class I>
    I& get() const {
        if (I* p = find<I>()) return *p;
        throw std::logic_error(std::string("service not provided: ") + typeid(I).name());
    }

    // `who` cannot work without an `I`; `what` names the service for the message.
    template <class I>
    void need(const std::string& what, const std::string& who) {
        needs_.push_back({std::type_index(typeid(I)), what, who});
    }

    // Throws std::logic_error naming every needed service nobody provides.
    void check() const {
        std::string missing;
        for (const auto& n : needs_)
            if (!items_.count(n.type)) missing += (missing.empty() ? "" : "; ") + n.what + " (needed by " + n.who + ")";
        if (!missing.empty()) throw std::logic_error("services missing: " + missing);
    }

private:
    struct Item {
        std::shared_ptr<void> impl;
        std::string by;
    };
    struct Need {
        std::type_index type;
        std::string what, who;
    };
    std::map<std::type_index, Item> items_;
    std::vector<Need> needs_;
};

}  // namespace vl::web
