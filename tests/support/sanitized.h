#pragma once

#include <chrono>

// Whether the tests (and so the program they start, built in the same tree)
// run under a sanitizer. AddressSanitizer and ThreadSanitizer reserve terabytes
// of shadow address space and double what a process holds, so the tests that
// cap a program's memory to prove a hostile file stays small cannot measure
// that there: under a sanitizer they still send the file and check the
// sentence, without the cap.
namespace vl::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A wait for the program's own work (stopping, an import) long enough for a
// sanitizer's run, which is ten times slower and more on a busy machine. The
// wait ends as soon as the work does, so a quick run costs nothing more.
constexpr std::chrono::seconds sanitizer_wait(std::chrono::seconds plain) { return kSanitized ? plain * 10 : plain; }

}  // namespace vl::test
