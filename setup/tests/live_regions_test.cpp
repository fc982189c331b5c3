// What a screen reader hears from the real setup window, read on the
// session's accessibility bus: a listener registered with the registry as a
// reader registers, that has not read the page beforehand (it comes to the
// window as the window shows). The install and the removal with the data,
// pressed like a user presses them: the end of the work is read out once
// (the removal's comes while its confirmation is still leaving, and is
// heard once that has closed), and the heading that takes the focus at the
// end is heard with that phase's words. The start of the work may be over
// before a reader could read it; it is never read twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/rig/webdriver/a11y_events.h"
#include "setup/tests/window_steps.h"
#include "tests/rig/webdriver/real_window.h"

namespace twk::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rig::A11yEvent;
using rig::WebDriverSession;

const std::string kBusy = "Preparing files and keeping a recovery copy.";

// Each time `words` are read out since event `from`: a child with them added
// to a live region.
long said(const std::vector<A11yEvent>& events, const std::string& words, std::size_t from = 0) {
  return std::count_if(events.begin() + static_cast<long>(std::min(from, events.size())), events.end(), [&](const A11yEvent& e) {
    return e.kind == "children-changed:add" && !e.source_live.empty() && e.text.find(words) != std::string::npos;
  });
}

// Whether an object named (as the reader knows it) with `words` took the
// focus since event `from`.
bool focused(const std::vector<A11yEvent>& events, const std::string& words, std::size_t from = 0) {
  return std::any_of(events.begin() + static_cast<long>(std::min(from, events.size())), events.end(), [&](const A11yEvent& e) {
    return e.kind.starts_with("state-changed:focused") && e.source_name.find(words) != std::string::npos;
  });
}

// Waits until every phrase was read out at least once since `from`, then a
// little longer, so that a phrase said twice shows.
void hear(const rig::A11yListener& bus, const std::vector<std::string>& phrases, std::size_t from) {
  (void)bus.wait(
      [&](const auto& events) {
        return std::all_of(phrases.begin(), phrases.end(), [&](const auto& p) { return said(events, p, from) >= 1; });
      },
      20s);
  std::this_thread::sleep_for(1500ms);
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
    EXPECT_TRUE(bus.wait([](const auto& events) { return focused(events, "Ready to make yourself at home"); }, 20s))
        << rig::describe(bus.events());
    const std::size_t from = bus.events().size();
    ASSERT_NO_FATAL_FAILURE(press(s, "[data-action=\"apply\"]", o));
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "done", o, 120s));
    hear(bus, {"Tarnwick is installed."}, from);
    // The work itself may be over before a reader has read its start (the
    // start's element is gone by then): the end is what must be heard.
    const auto events = bus.events();
    EXPECT_LE(said(events, kBusy, from), 1) << rig::describe(events);
    EXPECT_EQ(said(events, "Tarnwick is installed.", from), 1) << rig::describe(events);
    EXPECT_TRUE(focused(events, "all set", from)) << rig::describe(events);
    ASSERT_NO_FATAL_FAILURE(close_program(s, o));
  }
  {
    // The registered uninstaller, the data removed too: the work ends while
    // the confirmation's exit still plays.
    const fs::path data = home.root / "config/com.brellan.tarnwick";
    fs::create_directories(data);
    std::ofstream(data / "kept.json") << "{}";
    auto o = rig::options_for(home.root / "share/Tarnwick/uninstall.exe", home, "setup-live-remove");
    auto session = WebDriverSession::start(o);
    ASSERT_TRUE(session) << session.error() << rig::log_of(o);
    WebDriverSession& s = **session;
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "ready", o));
    ASSERT_NO_FATAL_FAILURE(press(s, "[data-value=\"remove\"]", o));
    ASSERT_NO_FATAL_FAILURE(press(s, "[data-action=\"apply\"]", o));
    const std::size_t from = bus.events().size();
    ASSERT_NO_FATAL_FAILURE(press(s, ".confirmation [data-action=\"confirm\"]", o));
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "done", o, 120s));
    const std::string removed = "The app has been uninstalled.";
    hear(bus, {removed}, from);
    const auto events = bus.events();
    EXPECT_LE(said(events, kBusy, from), 1) << rig::describe(events);
    EXPECT_EQ(said(events, removed, from), 1) << rig::describe(events);
    EXPECT_TRUE(focused(events, "App uninstalled", from)) << rig::describe(events);
    EXPECT_FALSE(fs::exists(data));
    ASSERT_NO_FATAL_FAILURE(close_program(s, o));
  }
}

}  // namespace
}  // namespace twk::setup
