// The setup window's web data beside other setup windows: a window's data is
// removed only by the last run holding it, and a killed run's leftovers by
// the next run that starts alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "setup/app/web_data.h"

namespace twk::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WebData : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kvr-web-data-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The window's store and cache, with a file in each, as a live window has them.
  void fill() const {
    for (const auto& folder : folders()) {
      fs::create_directories(folder / "storage");
      std::ofstream(folder / "storage" / "local.db") << "data";
    }
  }
  bool present() const {
    for (const auto& folder : folders())
      if (!fs::exists(folder / "storage" / "local.db")) return false;
    return true;
  }
  bool gone() const {
    for (const auto& folder : folders())
      if (fs::exists(folder)) return false;
    return true;
  }
  std::vector<fs::path> folders() const { return {root_ / "share" / "app.id", root_ / "cache" / "app.id"}; }
  fs::path lock_file() const { return root_ / "share" / "app.id.lock"; }
  WebDataClaim claim() const { return WebDataClaim(folders(), lock_file()); }

  fs::path root_;
};

// Two windows at once: the second starts beside the first and leaves its
// data; the first to end leaves it to the other; the last removes it.
TEST_F(WebData, ASecondWindowNeverRemovesTheDataOfOneStillOpen) {
  auto first = claim();
  fill();
  {
    auto second = claim();
    EXPECT_TRUE(present()) << "the second window's start removed the first's data";
    second.release();
    EXPECT_TRUE(present()) << "the second window's end removed the data the first still uses";
  }
  first.release();
  EXPECT_TRUE(gone());
}

// A run that was killed keeps no lock: the next run removes what it left.
// Its lock, held by another process, is shared by the run that starts.
TEST_F(WebData, AKilledRunsDataGoesAtTheNextStartAndALiveOnesStays) {
  fill();
  {
    auto next = claim();
    EXPECT_TRUE(gone()) << "a killed run's data stays";
  }

  fill();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(ready[0]);
    WebDataClaim held = claim();
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  fill();  // the other run's window has its data
  {
    auto mine = claim();
    EXPECT_TRUE(present()) << "a start removed the data of a window open in another process";
  }
  EXPECT_TRUE(present()) << "an end removed the data of a window open in another process";
  ::kill(other, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  // Killed: its data is a leftover now.
  auto after = claim();
  EXPECT_TRUE(gone());
}

// Without a lock file (its folder cannot be made) nothing is removed.
TEST_F(WebData, WithoutALockFileNothingIsRemoved) {
  fill();
  std::ofstream(root_ / "blocked") << "a file where a folder must be";
  {
    WebDataClaim claim(folders(), root_ / "blocked" / "app.id.lock");
  }
  EXPECT_TRUE(present());
}

}  // namespace
}  // namespace twk::setup
