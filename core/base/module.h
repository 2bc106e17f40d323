#pragma once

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

}  // namespace vl
