// The real program under a display: once it is up (single-instance socket,
// window, web view), every descriptor it opened is close-on-exec, so a
// program it starts inherits none of them.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned long kCloexec = 02000000;  // O_CLOEXEC in /proc/*/fdinfo "flags"

// True for "socket:[N]" when N is a Unix socket without a path (one end of
// a socket pair).
bool unnamed_unix_socket(const std::string& target) {
  if (!target.starts_with("socket:[")) return false;
  const std::string inode = target.substr(8, target.size() - 9);
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string num, refs, protocol, flags, type, state, node, path;
    if (!(row >> num >> refs >> protocol >> flags >> type >> state >> node)) continue;
    if (node == inode) return !(row >> path);
  }
  return false;
}

// The descriptors of `pid` (above 2) whose flags lack close-on-exec, with
// what they point at; `skip` are numbers not to look at.
std::vector<std::string> inheritable(pid_t pid, const std::set<int>& skip) {
  std::vector<std::string> out;
  const fs::path base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(base / "fd", ec)) {
    const int fd = std::stoi(e.path().filename().string());
    if (fd <= 2 || skip.contains(fd)) continue;
    std::ifstream info(base / "fdinfo" / std::to_string(fd));
    std::string line;
    unsigned long flags = kCloexec;
    while (std::getline(info, line))
      if (line.starts_with("flags:")) flags = std::stoul(line.substr(6), nullptr, 8);
    if (flags & kCloexec) continue;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    // WebKit opens some descriptors without the flag, lazily and at times of
    // its own choosing (its script engine's /dev/urandom, the unnamed socket
    // pairs it talks to its web and network processes over), so the start-up
    // sweep may come too early for them. The hand-over closes every
    // descriptor from 3 up in the started program anyway (the stub setup
    // program's test checks that); what is checked here is the program's own.
    // WebKit's memory-pressure watch reads the kernel's memory and cgroup
    // files now and then: one can be open at the moment of the look.
    if (target == "/dev/urandom" || unnamed_unix_socket(target)) continue;
    if (target.starts_with("/proc/") || target.starts_with("/sys/fs/cgroup/")) continue;
    out.push_back(std::to_string(fd) + " -> " + target);
  }
  return out;
}

std::size_t fd_count(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

TEST(Desktop, EveryDescriptorTheProgramOpensIsCloseOnExec) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs a display (Xvfb)";
  std::random_device rd;
  const fs::path home = fs::temp_directory_path() / ("twk-cloexec-" + std::to_string(rd()));
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);

  // Descriptors this test process passes on are not the program's own.
  std::set<int> passed_on;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) passed_on.insert(std::stoi(e.path().filename().string()));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (std::string v : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="}) {
    std::erase_if(env, [&](const std::string& x) { return x.starts_with(v); });
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
  env.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> cenv;
  for (auto& v : env) cenv.push_back(v.data());
  cenv.push_back(nullptr);
  std::string program = TWK_DESKTOP;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, cenv.data()), 0);

  // Up: the single-instance socket exists and the descriptors have settled.
  const fs::path socket = home / "runtime" / "com.brellan.tarnwick" / "instance.sock";
  for (int i = 0; i < 1500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(socket));
  std::size_t last = 0;
  for (int stable = 0, i = 0; i < 150 && stable < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = fd_count(pid);
    stable = now == last ? stable + 1 : 0;
    last = now;
  }
  auto open = inheritable(pid, passed_on);
  EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);
  EXPECT_GT(last, 3u);

  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  fs::remove_all(home);
}

}  // namespace
