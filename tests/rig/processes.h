#pragma once
// Helper processes of a test (an X server, a window manager, a tray host, a
// notification daemon): started, waited for and stopped with bounds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace twk::rig {

// Starts `argv` (looked up in PATH) with standard input and output on
// /dev/null, and standard error too unless `keep_stderr`. Every descriptor of
// the test is close-on-exec except `keep_fd`, which the child keeps.
inline pid_t spawn(std::vector<std::string> argv, int keep_fd = -1, bool keep_stderr = false) {
  pid_t pid = fork();
  if (pid == 0) {
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (!keep_stderr) dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The exit status of `pid` within `limit`, or nothing (then it is killed).
inline std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return std::nullopt;
}

// Asks `pid` to end and waits 2 s for it, then kills it; false when it had to
// be killed. `pid` becomes -1; a pid that is already -1 is left alone.
inline bool stop(pid_t& pid) {
  if (pid <= 0) return true;
  kill(pid, SIGTERM);
  const bool ended = wait_for(pid, std::chrono::seconds(2)).has_value();
  pid = -1;
  return ended;
}

// The display numbers the tests' own X servers take: :20 up to :219. :0 (the
// first one Xvfb -displayfd would pick) is where a desktop session's own
// server usually lives, and web processes WebKit started later for a test on
// :0 were seen failing to open it. tests/rig/display/with-display takes its
// numbers from the same range, in the same way.
inline constexpr int kFirstTestDisplay = 20;
inline constexpr int kLastTestDisplay = 219;

// Where tests reserve a display number: an flock on the file named by the
// number. Xvfb's own lock file is not enough between tests: it names the
// server's pid, and a server started in another pid namespace (netns-run)
// cannot see that pid and takes the lock for a dead one's. An flock holds
// across namespaces and ends with the process that holds it.
inline constexpr const char* kTestDisplayReservations = "/tmp/twk-test-displays";

// Reserves display number `n` for this process: the descriptor that holds
// the flock (close-on-exec), or -1 when another test holds it.
inline int reserve_test_display(int n) {
  (void)::mkdir(kTestDisplayReservations, 01777);
  (void)::chmod(kTestDisplayReservations, 01777);  // whoever made it, every test may reserve
  const std::string path = std::string(kTestDisplayReservations) + "/" + std::to_string(n);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  (void)::fchmod(fd, 0666);  // whatever the umask: other users' tests open it too
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An Xvfb of the test's own on a free display number of the range above.
struct PrivateX {
  pid_t pid = -1;        // -1: none started
  std::string name;      // ":N", the value for DISPLAY
  int reservation = -1;  // the number's flock; close it once the server has stopped
};

// Starts Xvfb (`screen` as WxHxD) on the first number of the range that no
// other test has reserved and no other server holds (Xvfb's lock file), and
// waits until it accepts clients. Bounded by `limit` in all; `pid` is -1
// when no server started.
inline PrivateX start_xvfb(const std::string& screen, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int n = kFirstTestDisplay; n <= kLastTestDisplay && std::chrono::steady_clock::now() < deadline; ++n) {
    if (::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
    const int reservation = reserve_test_display(n);
    if (reservation < 0) continue;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ::close(reservation);
      return {};
    }
    pid_t xvfb = spawn({"Xvfb", ":" + std::to_string(n), "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                        "-nolisten", "tcp", "-noreset"},
                       fds[1]);
    close(fds[1]);
    // Xvfb writes its number once it accepts clients; a server that could
    // not take the number exits, which ends the pipe.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number == std::to_string(n) && waitpid(xvfb, nullptr, WNOHANG) == 0) return {xvfb, ":" + number, reservation};
    stop(xvfb);
    ::close(reservation);
  }
  return {};
}

// An Xvfb of the test's own (start_xvfb), with DISPLAY set to it. Returns
// the server's pid, or -1 when it did not start within 30 s. The number
// stays reserved while the test process runs.
inline pid_t start_private_x(const std::string& screen = "1920x1080x24") {
  PrivateX x = start_xvfb(screen);
  if (x.pid < 0) return -1;
  setenv("DISPLAY", x.name.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  return x.pid;
}

// The live processes (zombies left out) that run `program` with HOME set to
// `home`: the program a test or a driver started in a home of its own, told
// apart from any other copy running on the machine.
inline std::vector<pid_t> processes_with_home(const std::filesystem::path& program, const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  const std::string home_entry = "HOME=" + home.string();
  std::vector<pid_t> out;
  std::error_code ec;
  const fs::path exe = fs::canonical(program, ec);
  if (ec) return out;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "exe", gone) != exe || gone) continue;
    std::ifstream stat_file(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    bool ours = false;
    for (std::string var; !ours && std::getline(environ, var, '\0');) ours = var == home_entry;
    if (ours) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace twk::rig
