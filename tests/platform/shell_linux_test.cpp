// The Linux shell's printing goes through `lp` with an argument vector; the
// desktop-facing calls refuse politely without a graphical session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/shell.h"
#include "tests/support/temp_dir.h"

namespace vl::platform {
namespace {

// Puts a small script named `lp` in a temporary directory, points PATH there and reads back what
// print_pdf handed to it. The script's exit code, or its absence from PATH, decides which
// ShellStatus is expected. A second test clears both display variables and expects the opening
// calls to report unsupported.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in `lp` that records its arguments, one a line, and exits with `code`.
void fake_lp(const fs::path& dir, int code) {
    fs::create_directories(dir);
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before it is made executable and run.
    std::ofstream(dir / "lp") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              << (dir / "args.txt").string() << "\"\nexit " << code << "\n";
    ::chmod((dir / "lp").c_str(), 0755);
}

TEST(ShellLinuxTest, PrintingPassesThePathAsOneArgument) {
    test::TempDir tmp;
    fs::path pdf = tmp / "Bills" / "it's; $(touch pwned) & \"x\".pdf";
    fs::create_directories(pdf.parent_path());
    std::ofstream(pdf) << "%PDF-1.4\n";

    fake_lp(tmp / "bin", 0);
    {
        test::ScopedEnv path("PATH", (tmp / "bin").c_str());
        EXPECT_EQ(system_shell().print_pdf(pdf).status, ShellStatus::ok);
    }
    // One line in args.txt means `lp` got one argument and no options; a path split at its spaces
    // would give several lines.
    EXPECT_EQ(read_file(tmp / "bin" / "args.txt"), pdf.string() + "\n");
    EXPECT_FALSE(fs::exists(tmp / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    fake_lp(tmp / "bin-failing", 1);
    {
        test::ScopedEnv path("PATH", (tmp / "bin-failing").c_str());
        EXPECT_EQ(system_shell().print_pdf(pdf).status, ShellStatus::failed);
    }
    {
        // This directory is never created, so no `lp` can be found, which is told apart from one
        // that runs and exits with 1.
        test::ScopedEnv path("PATH", (tmp / "nothing-here").c_str());
        EXPECT_EQ(system_shell().print_pdf(pdf).status, ShellStatus::no_handler);
    }
}

TEST(ShellLinuxTest, WithoutAGraphicalSessionNothingIsOpened) {
    test::ScopedEnv display("DISPLAY", nullptr);
    test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(has_graphical_session());
    test::TempDir tmp;
    // No a.pdf is created, yet the answer is about the missing session, not the missing file.
    EXPECT_EQ(system_shell().open_file(tmp / "a.pdf").status, ShellStatus::unsupported);
    EXPECT_EQ(system_shell().open_uri("https://www.veldora.example/").status, ShellStatus::unsupported);
    EXPECT_EQ(system_shell().open_folder(tmp.path()).status, ShellStatus::unsupported);
    EXPECT_EQ(system_shell().show_in_folder(tmp / "a.pdf").status, ShellStatus::unsupported);
}

}  // namespace
}  // namespace vl::platform
