/*
 * Checks that open_url hands a URL to the xdg-open found first on PATH, replaced here by a shell
 * stub that records whether a descriptor left open by the test reached it, and what its first
 * argument was.
 */
#include "platform/opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/rig/temp_dir.h"

namespace twk::platform {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The URL opener starts with standard input, output and error only, and
// gets the address as one argument.
TEST(OpenUrl, TheOpenerGetsTheAddressAndNoInheritedDescriptor) {
  rig::TempDir dir("twk-opener");
  const fs::path report = dir.path() / "report";
  // A descriptor this process holds without close-on-exec, as a library may.
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // At 3 or above, the descriptor is not standard input, output or error, so the stub seeing it as
  // closed means it was not inherited.
  ASSERT_GE(held, 3);
  {
    std::ofstream stub(dir.path() / "xdg-open");
    stub << "#!/bin/sh\n"
         << "if [ -e /dev/fd/" << held << " ]; then s=open; else s=closed; fi\n"
         << "printf '%s %s\\n' \"$s\" \"$1\" > '" << report.string() << ".tmp'\n"
         << "mv '" << report.string() << ".tmp' '" << report.string() << "'\n";
  }
  fs::permissions(dir.path() / "xdg-open", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);

  auto opened = open_url("https://example.org/a b?c=1;d");
  // PATH is put back right after the call, before any assertion can end the test.
  setenv("PATH", saved.c_str(), 1);
  ::close(held);
  ASSERT_TRUE(opened) << opened.error();
  // The stub may still be running when open_url returns, so this polls up to 500 × 20 ms, ten
  // seconds; the rename makes the report appear whole.
  for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(report), "closed https://example.org/a b?c=1;d\n");
}

}  // namespace
}  // namespace twk::platform
