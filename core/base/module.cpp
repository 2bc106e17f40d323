/*
 * Loads a shared library with dlopen, by full path and then by bare name, and looks up one symbol
 * in it.
 */
#include "core/base/module.h"

#include <dlfcn.h>

#include "core/base/config.h"

namespace vl {

void* open_module_entry(const char* file, const char* entry, std::string& problem) {
    std::string beside;
    try {
        beside = (executable_dir() / file).string();
    } catch (...) {
    }
    void* handle = nullptr;
    std::string first_error;
    if (!beside.empty()) {
        handle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) first_error = ::dlerror();
    }
    if (!handle) handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = ::dlerror();
        // The error for the copy beside the program is preferred; that of the bare-name search
        // serves only when no such path could be formed.
        problem = first_error.empty() ? (e ? e : "not found") : first_error;
        return nullptr;
    }
    void* symbol = ::dlsym(handle, entry);
    if (!symbol) problem = "it belongs to another build of the program";
    return symbol;
}

}  // namespace vl
