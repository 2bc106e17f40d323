#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

namespace vl {

// Opens the program's module `file` (a library loaded at run time, so that
// its heavy dependencies are mapped only when first needed): the one beside
// the program first, else wherever the dynamic loader finds it. Returns the
// address of its symbol `entry`, or nullptr with `problem` saying why
// (the loader's first error, or a module without that symbol). A module
// once opened stays loaded for the rest of the run: the toolkits these hold
// are never safe to unload. Thread-safe; callers load once and keep what
// the entry point gives.
void* open_module_entry(const char* file, const char* entry, std::string& problem);

// The table of functions a module's entry point hands over (`Kit`, with its
// `version`), loaded once, on the first call, for the rest of the run. A
// module that cannot be loaded, or one of another build, is a broken
// installation rather than a bad file: every call then throws
// std::runtime_error naming the part ("The PDF part of the program (...)
// could not be loaded: ..."). Thread-safe.
template <class Kit>
const Kit& module_kit(const char* file, const char* entry, int version, const char* part) {
    static std::once_flag once;
    static const Kit* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [&] {
        auto entry_point = reinterpret_cast<const Kit* (*)()>(open_module_entry(file, entry, problem));
        if (!entry_point) return;
        const Kit* k = entry_point();
        if (!k || k->version != version) {
            problem = "it belongs to another build of the program";
            return;  // left loaded, as every module is
        }
        loaded = k;
    });
    if (!loaded)
        throw std::runtime_error(std::string("The ") + part + " part of the program (" + file +
                                 ") could not be loaded: " + problem);
    return *loaded;
}

}  // namespace vl
