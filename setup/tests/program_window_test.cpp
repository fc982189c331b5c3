// The real setup program installs the desktop program silently and starts
// it ("--silent --restart"); the installed program shows its window, whose
// class is the one the menu entry names. Needs a display (Xvfb in CI).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "setup/engine/tests/test_env.h"
#include "tests/rig/eventually.h"

namespace twk::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::test_root;

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processes whose program is `exe`.
std::vector<pid_t> processes_of(const fs::path& exe) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && target == exe) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// The value of `key` in an entry's text ("" when it has none).
std::string entry_value(const fs::path& entry, const std::string& key) {
  std::ifstream in(entry);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

TEST(SetupProgramWindow, TheInstalledProgramStartsAndShowsItsWindow) {
  testing::fresh_home();
  const fs::path installed = test_root() / "home/.local/share/Tarnwick/tarnwick-desktop.exe";
  // A menu entry of an earlier installation: the run keeps it, written anew.
  const fs::path menu_entry = test_root() / "home/.local/share/applications/Tarnwick.desktop";
  fs::create_directories(menu_entry.parent_path());
  std::ofstream(menu_entry) << "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=" << installed.string() << "\n";
  ASSERT_EQ(run("timeout 120 '" KVR_SETUP_PROGRAM "' --silent --restart >/dev/null 2>&1"), 0);
  const std::string window_class = entry_value(menu_entry, "StartupWMClass");
  EXPECT_EQ(window_class, "tarnwick-desktop.exe");
  // Started detached: not a child of the setup program, which has ended.
  ASSERT_TRUE(rig::eventually([&] { return !processes_of(installed).empty(); }, 20s));
  const pid_t app = processes_of(installed).front();
  EXPECT_NE(::getppid(), app);
  char cwd[4096] = {};
  const ssize_t n = ::readlink(("/proc/" + std::to_string(app) + "/cwd").c_str(), cwd, sizeof cwd - 1);
  EXPECT_EQ(std::string(cwd, n > 0 ? static_cast<std::size_t>(n) : 0), installed.parent_path().string());
  // Its window shows, of the class the menu entry names: docks show it as
  // the entry's, not as an item of its own.
  EXPECT_TRUE(rig::eventually(
      [&] { return run("xdotool search --onlyvisible --pid " + std::to_string(app) + " >/dev/null 2>&1") == 0; }, 60s));
  std::string pattern = "^";
  for (char c : window_class) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
  EXPECT_EQ(run("xdotool search --all --onlyvisible --pid " + std::to_string(app) + " --classname '" + pattern +
                "$' >/dev/null 2>&1"),
            0)
      << window_class;
  for (pid_t pid : processes_of(installed)) ::kill(pid, SIGTERM);
  EXPECT_TRUE(rig::eventually([&] { return processes_of(installed).empty(); }, 20s));
  for (pid_t pid : processes_of(installed)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace twk::setup
