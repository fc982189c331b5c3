// scripts/install-deps while another package manager holds apt's or dpkg's
// locks (a new machine's own updates at first boot): it says once that it
// waits, goes on when the holder lets go, and gives up with a message when
// its bound passes; a lock failure with no holder it does not wait for. The
// script runs with --dry-run (it prints the apt-get commands instead of
// running them, after waiting as a real run would) in a mount namespace of
// its own whose dpkg status lacks one of its packages, so it has something
// to install and installs nothing. The locks are the machine's own, held
// here with fcntl as apt and dpkg take them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/rig/eventually.h"
#include "tests/rig/processes.h"
#include "tests/rig/temp_dir.h"

namespace twk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One of the script's packages, absent from the namespace's dpkg status.
constexpr const char* kMissingPackage = "xdotool";
constexpr const char* kWaitingLine = "another package manager is at work";

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A write lock on `path` as apt and dpkg take it (fcntl), held while the
// object lives. Another package manager may hold it for a moment: the
// constructor waits for it, bounded.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) return;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    held_ = rig::eventually([&] { return ::fcntl(fd_, F_SETLK, &fl) == 0; }, 60s, 100ms);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the lock
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

class InstallDepsLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* script = std::getenv("TWK_INSTALL_DEPS");
    ASSERT_NE(script, nullptr) << "TWK_INSTALL_DEPS names scripts/install-deps";
    script_ = script;
    // The machine's dpkg status without the package's stanza.
    const std::string status = read_text("/var/lib/dpkg/status");
    ASSERT_NE(status.find(std::string("Package: ") + kMissingPackage + "\n"), std::string::npos)
        << kMissingPackage << " is one of the packages install-deps installs";
    std::string without;
    std::istringstream in(status);
    std::string stanza, line;
    auto flush = [&] {
      if (!stanza.empty() && stanza.rfind(std::string("Package: ") + kMissingPackage + "\n", 0) != 0)
        without += stanza + "\n";
      stanza.clear();
    };
    while (std::getline(in, line)) {
      if (line.empty()) flush();
      else stanza += line + "\n";
    }
    flush();
    std::ofstream(status_) << without;
  }

  // Starts install-deps --packages in its mount namespace, with no network
  // but its own loopback, its standard error into log_: a dry run, or a real
  // one with `lists` mounted as apt's package lists folder.
  pid_t start(const std::string& lock_wait, const std::optional<fs::path>& lists = std::nullopt) {
    const std::string lists_mount = lists ? "mount --bind \"$3\" /var/lib/apt/lists && " : "";
    return rig::spawn({"unshare", "-m", "-n", "--", "env", "TWK_APT_LOCK_WAIT=" + lock_wait, "sh", "-c",
                       "mount --bind \"$0\" /var/lib/dpkg/status && " + lists_mount + "exec \"$1\" --packages " +
                           (lists ? "" : "--dry-run ") + "2>\"$2\"",
                       status_.string(), script_, log_.string(), lists ? lists->string() : ""});
  }

  std::string log() const { return read_text(log_); }

  rig::TempDir dir_{"twk-install-deps"};
  std::string script_;
  fs::path status_ = dir_ / "status";
  fs::path log_ = dir_ / "log";
};

struct LockCase {
  const char* name;
  std::vector<const char*> locks;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class InstallDepsWaits : public InstallDepsLockTest, public ::testing::WithParamInterface<LockCase> {};

// Whichever of the locks another process holds, install-deps says once that
// it waits (naming the lock and its holder), runs nothing while it is held,
// and goes on with the install once it is let go.
TEST_P(InstallDepsWaits, ForTheHolderThenGoesOn) {
  std::vector<std::unique_ptr<HeldLock>> held;
  for (const char* path : GetParam().locks) {
    if (!fs::exists(path)) GTEST_SKIP() << path << " does not exist on this machine";
    held.push_back(std::make_unique<HeldLock>(path));
    ASSERT_TRUE(held.back()->held()) << "could not take " << path;
  }
  pid_t pid = start("600");
  ASSERT_GT(pid, 0);
  // The line that it waits, or (the fault) the commands run at once.
  ASSERT_TRUE(rig::eventually(
      [&] {
        const std::string out = log();
        return out.find(kWaitingLine) != std::string::npos || out.find("would run") != std::string::npos;
      },
      60s, 50ms))
      << "install-deps neither waited nor went on; its output:\n" << log();
  const std::string waiting = log();
  ASSERT_NE(waiting.find(kWaitingLine), std::string::npos) << "no line saying it waits; its output:\n" << waiting;
  bool names_a_held_lock = false;
  for (const char* path : GetParam().locks) names_a_held_lock |= waiting.find(path) != std::string::npos;
  EXPECT_TRUE(names_a_held_lock) << waiting;
  EXPECT_NE(waiting.find("process " + std::to_string(::getpid())), std::string::npos) << waiting;
  // Still waiting a moment later: nothing ran, the script has not ended.
  EXPECT_FALSE(rig::eventually([&] { return log().find("would run") != std::string::npos; }, 2s, 50ms)) << log();
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "install-deps ended while the lock was held:\n" << log();

  for (auto& lock : held) lock->release();
  const auto ended = rig::wait_for(pid, 60s);
  ASSERT_TRUE(ended.has_value()) << "install-deps did not go on once the lock was free:\n" << log();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << log();
  const std::string out = log();
  EXPECT_EQ(count(out, kWaitingLine), 1u) << out;
  EXPECT_NE(out.find("would run: apt-get update"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("would run: apt-get install -y -qq --no-install-recommends ") + kMissingPackage),
            std::string::npos)
      << out;
}

INSTANTIATE_TEST_SUITE_P(
    Locks, InstallDepsWaits,
    ::testing::Values(LockCase{"front_end", {"/var/lib/dpkg/lock-frontend"}},
                      LockCase{"dpkg_database", {"/var/lib/dpkg/lock"}},
                      // apt-get update's own lock, which apt-get's DPkg::Lock::Timeout does not wait for
                      LockCase{"package_lists", {"/var/lib/apt/lists/lock"}},
                      LockCase{"download_cache", {"/var/cache/apt/archives/lock"}},
                      // what apt-get update at first boot holds
                      LockCase{"update_in_progress", {"/var/lib/apt/lists/lock", "/var/lib/dpkg/lock-frontend"}}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// The wait is bounded: a holder that never lets go ends the run with a
// message naming the lock, and nothing is run.
TEST_F(InstallDepsLockTest, GivesUpWhenTheHolderOutlastsItsBound) {
  HeldLock lock("/var/lib/dpkg/lock-frontend");
  ASSERT_TRUE(lock.held());
  pid_t pid = start("2");
  ASSERT_GT(pid, 0);
  const auto ended = rig::wait_for(pid, 60s);
  ASSERT_TRUE(ended.has_value()) << "install-deps still waits long after its bound:\n" << log();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0) << log();
  const std::string out = log();
  EXPECT_NE(out.find("still busy after 2 s (/var/lib/dpkg/lock-frontend"), std::string::npos) << out;
  EXPECT_EQ(out.find("would run"), std::string::npos) << out;
}

// A failure of apt's that no holder of a lock explains is apt's to tell, at
// once: here the package lists' lock file cannot be opened (a folder stands
// in its place), so apt-get update says "Unable to lock directory" with
// nobody holding anything. install-deps gives apt's words, names no other
// package manager and does not wait for one. A real run: apt-get update
// stops at the lock, before it fetches anything, and the namespace has no
// network.
TEST_F(InstallDepsLockTest, AnUnopenableListsLockWithNoHolderFailsAtOnce) {
  const fs::path lists = dir_ / "lists";
  fs::create_directories(lists / "lock");
  pid_t pid = start("600", lists);
  ASSERT_GT(pid, 0);
  const auto ended = rig::wait_for(pid, 60s);
  ASSERT_TRUE(ended.has_value()) << "install-deps still waits for a lock nobody holds:\n" << log();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0) << log();
  const std::string out = log();
  EXPECT_NE(out.find("E: Could not open lock file /var/lib/apt/lists/lock"), std::string::npos) << out;
  EXPECT_NE(out.find("E: Unable to lock directory /var/lib/apt/lists/"), std::string::npos) << out;
  EXPECT_EQ(out.find(kWaitingLine), std::string::npos) << out;
}

}  // namespace
}  // namespace twk
