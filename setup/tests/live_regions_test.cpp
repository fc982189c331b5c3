// What a screen reader hears from the real setup window, read on the
// session's accessibility bus: a listener registered with the registry as a
// reader registers, that has not read the page beforehand (it comes to the
// window as the window shows). The install and the removal with the data,
// pressed like a user presses them: the end of the work is read out once
// (the removal starts once its confirmation has gone), and the heading that
// takes the focus at the end is heard with that phase's words. The start of
// the work may be over before a reader could read it; it is never read
// twice, nor together with the end (said when the work is already over).
// A failure is heard with its reason: one found as the window opens, and
// one of the removal just confirmed; screenshots of both go under
// build/screenshots/setup-window/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/rig/webdriver/a11y_events.h"
#include "setup/tests/window_steps.h"
#include "tests/rig/webdriver/real_window.h"

namespace twk::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rig::A11yEvent;
using rig::read_out;
using rig::WebDriverSession;

const std::string kBusy = "Preparing files and keeping a recovery copy.";
const std::string kFailed = "Couldn’t finish";

// How many events since `from` read out `first` and `second` together.
long said_together(const std::vector<A11yEvent>& events, const std::string& first, const std::string& second,
                   std::size_t from = 0) {
  return std::count_if(events.begin() + static_cast<long>(std::min(from, events.size())), events.end(), [&](const A11yEvent& e) {
    return e.kind == "children-changed:add" && e.text.find(first) != std::string::npos &&
           e.text.find(second) != std::string::npos;
  });
}

// The product's installer lock, held by this test as another setup
// program holds it while it runs.
class HeldInstallerLock {
 public:
  explicit HeldInstallerLock(const fs::path& home) {
    const fs::path folder = home / "share/KestrelVaultRoot/installer-locks";
    fs::create_directories(folder);
    fd_ = ::open((folder / "tarnwick.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldInstallerLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldInstallerLock(const HeldInstallerLock&) = delete;
  HeldInstallerLock& operator=(const HeldInstallerLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Whether an object named (as the reader knows it) with `words` took the
// focus since event `from`.
bool focused(const std::vector<A11yEvent>& events, const std::string& words, std::size_t from = 0) {
  return std::any_of(events.begin() + static_cast<long>(std::min(from, events.size())), events.end(), [&](const A11yEvent& e) {
    return e.kind.starts_with("state-changed:focused") && e.source_name.find(words) != std::string::npos;
  });
}

// Waits until every phrase was read out at least once since `from`, then
// until the page's next words (a mark of the test's own, put in a second
// later) have reached the reader, so that a phrase said twice shows.
void hear(const rig::A11yListener& bus, WebDriverSession& s, const std::vector<std::string>& phrases, std::size_t from) {
  (void)bus.wait(
      [&](const auto& events) {
        return std::all_of(phrases.begin(), phrases.end(), [&](const auto& p) { return read_out(events, p, from) >= 1; });
      },
      60s);
  EXPECT_TRUE(bus.caught_up([&](const std::string& mark) { return rig::put_mark(s, mark).has_value(); }, 60s))
      << rig::describe(bus.events());
}

TEST(SetupWindowLiveRegions, TheWorkAndItsEndAreHeardAndEachPhaseHeadingByItsOwnName) {
  auto listener = rig::A11yListener::start(
      {"object:children-changed", "object:text-changed", "object:state-changed", "object:property-change"});
  ASSERT_TRUE(listener) << listener.error();
  rig::A11yListener& bus = **listener;
  rig::FreshHome home("setup-live");
  {
    auto o = rig::options_for(KVR_SETUP_AUTOMATION, home, "setup-live-install");
    auto session = WebDriverSession::start(o);
    ASSERT_TRUE(session) << session.error() << rig::log_of(o);
    WebDriverSession& s = **session;
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "ready", o));
    // The ready phase's heading has the focus: the reader knows it by its
    // words.
    EXPECT_TRUE(bus.wait([](const auto& events) { return focused(events, "Ready to make yourself at home"); }, 60s))
        << rig::describe(bus.events());
    const std::size_t from = bus.events().size();
    ASSERT_NO_FATAL_FAILURE(press(s, "[data-action=\"apply\"]", o));
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "done", o, 120s));
    hear(bus, s, {"Tarnwick is installed."}, from);
    // The work itself may be over before a reader has read its start (the
    // start's element is gone by then): the end is what must be heard, and
    // on its own, not with the start kept back until the work was over.
    const auto events = bus.events();
    EXPECT_LE(read_out(events, kBusy, from), 1) << rig::describe(events);
    EXPECT_EQ(read_out(events, "Tarnwick is installed.", from), 1) << rig::describe(events);
    EXPECT_EQ(said_together(events, kBusy, "Tarnwick is installed.", from), 0) << rig::describe(events);
    EXPECT_TRUE(focused(events, "all set", from)) << rig::describe(events);
    ASSERT_NO_FATAL_FAILURE(close_program(s, o));
  }
  {
    // The registered uninstaller, the data removed too: the work starts
    // once the confirmation has closed (two frames after its exit played),
    // so its start and its end are each said as they happen.
    const fs::path data = home.root / "config/com.brellan.tarnwick";
    fs::create_directories(data);
    std::ofstream(data / "kept.json") << "{}";
    auto o = rig::options_for(home.root / "share/Tarnwick/uninstall.exe", home, "setup-live-remove");
    auto session = WebDriverSession::start(o);
    ASSERT_TRUE(session) << session.error() << rig::log_of(o);
    WebDriverSession& s = **session;
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "ready", o));
    {
      // Another setup program holds the product's lock: the removal
      // confirmed fails at once, and its reason is heard.
      HeldInstallerLock lock(home.root);
      ASSERT_TRUE(lock.held());
      ASSERT_NO_FATAL_FAILURE(press(s, "[data-value=\"remove\"]", o));
      ASSERT_NO_FATAL_FAILURE(press(s, "[data-action=\"apply\"]", o));
      const std::size_t from = bus.events().size();
      ASSERT_NO_FATAL_FAILURE(press(s, ".confirmation [data-action=\"confirm\"]", o));
      ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "error", o));
      const std::string reason = "Another installation is running for this app.";
      hear(bus, s, {reason}, from);
      const auto events = bus.events();
      EXPECT_EQ(read_out(events, reason, from), 1) << rig::describe(events);
      EXPECT_EQ(said_together(events, kBusy, reason, from), 0) << rig::describe(events);
      EXPECT_TRUE(focused(events, kFailed, from)) << rig::describe(events);
      shot(s, "error-after-confirmation");
    }
    // With the lock let go, "Try again" and the removal once more.
    ASSERT_NO_FATAL_FAILURE(press(s, "[data-action=\"retry\"]", o));
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "ready", o));
    ASSERT_NO_FATAL_FAILURE(press(s, "[data-value=\"remove\"]", o));
    ASSERT_NO_FATAL_FAILURE(press(s, "[data-action=\"apply\"]", o));
    const std::size_t from = bus.events().size();
    ASSERT_NO_FATAL_FAILURE(press(s, ".confirmation [data-action=\"confirm\"]", o));
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "done", o, 120s));
    const std::string removed = "The app has been uninstalled.";
    hear(bus, s, {removed}, from);
    const auto events = bus.events();
    EXPECT_LE(read_out(events, kBusy, from), 1) << rig::describe(events);
    EXPECT_EQ(read_out(events, removed, from), 1) << rig::describe(events);
    // The start is never said with the end, once the work is over.
    EXPECT_EQ(said_together(events, kBusy, removed, from), 0) << rig::describe(events);
    EXPECT_TRUE(focused(events, "App uninstalled", from)) << rig::describe(events);
    EXPECT_FALSE(fs::exists(data));
    ASSERT_NO_FATAL_FAILURE(close_program(s, o));
  }
}

// Another program's menu entry under the product's name: the window opens
// on the failure, and the reader, coming to it as it shows, hears the
// heading that has the focus and the reason.
TEST(SetupWindowLiveRegions, AFailureFoundAsTheWindowOpensIsHeardWithItsReason) {
  auto listener = rig::A11yListener::start(
      {"object:children-changed", "object:text-changed", "object:state-changed", "object:property-change"});
  ASSERT_TRUE(listener) << listener.error();
  rig::A11yListener& bus = **listener;
  rig::FreshHome home("setup-live-conflict");
  const fs::path entry = home.root / "share/applications/Tarnwick.desktop";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=/opt/tarnwick-player/player %U\n";
  auto o = rig::options_for(KVR_SETUP_AUTOMATION, home, "setup-live-conflict");
  auto session = WebDriverSession::start(o);
  ASSERT_TRUE(session) << session.error() << rig::log_of(o);
  WebDriverSession& s = **session;
  ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "error", o));
  const std::string reason = "A shortcut with this name belongs to another app.";
  hear(bus, s, {reason}, 0);
  const auto events = bus.events();
  EXPECT_EQ(read_out(events, reason), 1) << rig::describe(events);
  EXPECT_TRUE(focused(events, kFailed)) << rig::describe(events);
  shot(s, "error-at-start");
  ASSERT_NO_FATAL_FAILURE(close_program(s, o));
}

}  // namespace
}  // namespace twk::setup
