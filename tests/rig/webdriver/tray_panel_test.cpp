// The tray panel of the real program (its test build under WebKitGTK's
// WebDriver, the real backend) on a desktop of the test's own: Xvfb with
// openbox and an XEmbed tray host (trayer). A real right click (XTest) on
// the tray icon opens the panel with the menu; a screenshot of the open
// panel is saved for each theme chosen with the settings' own controls;
// Settings brings the hidden main window back on its settings; "Check for
// updates…" runs the main page's manual update check and shows its screen;
// Quit ends the program (the desktop's menu asks no confirmation).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/rig/processes.h"
#include "tests/rig/webdriver/real_window.h"
#include "tests/rig/webdriver/webdriver_client.h"
#include "tests/rig/webdriver/x_display.h"

namespace twk::rig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;
using Clock = std::chrono::steady_clock;

// The running program's process: the test build started with this home.
pid_t program_pid(const FreshHome& home) {
  const auto found = twk::rig::processes_with_home(TWK_DESKTOP_AUTOMATION, home.root);
  return found.empty() ? -1 : found.front();
}

bool running(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string stat = read_whole(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

std::string text_of(WebDriverSession& s, const std::string& script) {
  auto v = s.execute(script);
  if (!v) return "(" + v.error() + ")";
  auto text = v->get_string();
  return text ? std::string(*text) : json::write_compact(*v);
}

std::string describe(const std::vector<ViewableWindow>& windows) {
  std::string out;
  for (const auto& w : windows)
    out += " [\"" + w.title + "\" " + std::to_string(w.width) + "x" + std::to_string(w.height) + "+" +
           std::to_string(w.x) + "+" + std::to_string(w.y) + "]";
  return out;
}

// A display with a tray host for the program's tray icon.
const auto* const kEnvironment = WindowManagerEnvironment::add({.tray_host = true});

class TrayPanel : public ::testing::Test {
 protected:
  static WindowManagerDisplay* display() { return WindowManagerEnvironment::display(); }

  // The tray icon: the program's viewable window inside the tray host's
  // strip at the top of the screen.
  expected<ScreenPoint, std::string> icon() {
    const auto deadline = Clock::now() + 20s;
    for (;;) {
      auto windows = viewable_windows_of(display()->name());
      if (!windows) return unexpected(windows.error());
      for (const auto& w : *windows)
        if (w.y < 32 && w.height <= 32 && w.width <= 64 && w.width > 0)
          return ScreenPoint{w.x + w.width / 2, w.y + w.height / 2};
      if (Clock::now() >= deadline) return unexpected("no tray icon among the program's windows:" + describe(*windows));
      std::this_thread::sleep_for(100ms);
    }
  }

  // Waits until the panel is (or is not) a viewable window below the tray.
  expected<void, std::string> panel_viewable(bool wanted) {
    const auto deadline = Clock::now() + 15s;
    for (;;) {
      auto windows = viewable_windows_of(display()->name());
      if (!windows) return unexpected(windows.error());
      bool seen = false;
      for (const auto& w : *windows)
        seen = seen || (w.title != "Tarnwick" && w.height > 64 && w.y >= 32 && w.x + w.width > 1600 - 400);
      if (seen == wanted) return {};
      if (Clock::now() >= deadline)
        return unexpected(std::string(wanted ? "the panel did not open" : "the panel did not close") +
                          "; viewable windows:" + describe(*windows));
      std::this_thread::sleep_for(100ms);
    }
  }
};

// Clicks the option at `position` (from 1) of the setting `name` on the
// settings (welcome) screen of the current page.
expected<void, std::string> choose(WebDriverSession& s, const std::string& name, int position) {
  auto button = s.wait_for("[data-setting=\"" + name + "\"] .wisp-segmented__btn:nth-child(" +
                               std::to_string(position) + ")",
                           10s);
  if (!button) return unexpected(button.error());
  return s.click(*button);
}

// The panel page is drawn and still: its menu view, fonts loaded, no
// animation running, two frames painted.
expected<void, std::string> panel_still(WebDriverSession& s) {
  auto still = s.wait_until(
      "return document.querySelector('[data-tray-item][data-id=\"quit\"]') !== null"
      " && document.fonts.status === 'loaded'"
      " && document.getAnimations().every((a) => a.playState !== 'running');",
      20s);
  if (!still) return still;
  auto frames = s.execute_async(
      "const done = arguments[0];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
      Value::array(), 20s);
  if (!frames) return unexpected(frames.error());
  return {};
}

TEST_F(TrayPanel, TheTrayIconsPanelDrivesTheProgram) {
  FreshHome home("tray-panel");
  const auto o = options_for(TWK_DESKTOP_AUTOMATION, home, "tray-panel");
  auto started = WebDriverSession::start(o);
  ASSERT_TRUE(started) << started.error() << log_of(o);
  WebDriverSession& s = **started;
  ASSERT_NO_FATAL_FAILURE(wait_for_main_page(s, o));
  auto main_handle = s.current_window();
  ASSERT_TRUE(main_handle) << main_handle.error();
  auto welcome = s.wait_for("[data-screen=\"welcome\"]", 30s);
  ASSERT_TRUE(welcome) << welcome.error() << log_of(o);

  // The program lives in a real tray.
  auto launch = invoke(s, "tray_launch");
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_NE(json::write_compact(*launch).find("\"trayAvailable\":true"), std::string::npos)
      << json::write_compact(*launch);
  const pid_t pid = program_pid(home);
  ASSERT_GT(pid, 0) << "the program's process is not found";
  auto icon_at = icon();
  ASSERT_TRUE(icon_at) << icon_at.error() << log_of(o);

  auto hand = XPointer::open(display()->name());
  ASSERT_TRUE(hand) << hand.error();

  // The panel's page loads at the first right click on the icon, and the
  // panel opens once the page has measured itself: its window joins the
  // session then.
  std::this_thread::sleep_for(400ms);
  (*hand)->click(*icon_at, 3);
  std::string panel;
  for (const auto deadline = Clock::now() + 20s; panel.empty() && Clock::now() < deadline;) {
    auto handles = s.window_handles();
    ASSERT_TRUE(handles) << handles.error();
    for (const auto& h : *handles) {
      if (h == *main_handle || !s.switch_to_window(h)) continue;
      if (text_of(s, "return window.__TWK__?.window.label ?? '';") == "tray-panel") panel = h;
    }
    ASSERT_TRUE(s.switch_to_window(*main_handle));
    if (panel.empty()) std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(panel.empty()) << "no tray-panel window in the session" << log_of(o);

  // A right click on the icon opens the panel on its menu, the one the main
  // page sent; the panel is then a viewable window of the program at the
  // top right, below the tray.
  const auto open_panel = [&]() -> expected<void, std::string> {
    // The right click toggles, with a short guard against a double toggle.
    std::this_thread::sleep_for(400ms);
    (*hand)->click(*icon_at, 3);
    if (auto sw = s.switch_to_window(panel); !sw) return sw;
    if (auto shown = panel_viewable(true); !shown) return shown;
    return panel_still(s);
  };
  const auto close_panel = [&]() -> expected<void, std::string> {
    std::this_thread::sleep_for(400ms);
    (*hand)->click(*icon_at, 3);
    if (auto sw = s.switch_to_window(panel); !sw) return sw;
    return panel_viewable(false);
  };
  {
    auto opened = [&]() -> expected<void, std::string> {
      if (auto sw = s.switch_to_window(panel); !sw) return sw;
      if (auto shown = panel_viewable(true); !shown) return shown;
      return panel_still(s);
    }();
    ASSERT_TRUE(opened) << opened.error() << log_of(o);
    // The program's language, as the main page chose it from the system's.
    const std::string lang = text_of(s, "return document.documentElement.lang;");
    const std::string rows = text_of(s,
                                     "return [...document.querySelectorAll('[data-tray-item]')]"
                                     ".map((e) => e.dataset.id + ':' + e.textContent.trim()).join('|');");
    if (lang == "ru")
      EXPECT_EQ(rows, "open:Открыть Tarnwick|settings:Настройки…|check-updates:Проверить обновления…|quit:Выйти из Tarnwick");
    else
      EXPECT_EQ(rows, "open:Open Tarnwick|settings:Settings…|check-updates:Check for updates…|quit:Quit Tarnwick") << lang;
    auto closed = close_panel();
    ASSERT_TRUE(closed) << closed.error();
  }

  // The panel in each theme, chosen with the settings' own controls.
  const char* themes[] = {"system", "light", "dark"};
  const char* brands[] = {"forest", "cocoa", "toffee"};
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(themes[t]);
    ASSERT_TRUE(s.switch_to_window(*main_handle));
    ASSERT_TRUE(choose(s, "theme", t + 1));
    // With each theme another palette, so the panel is seen to follow both.
    ASSERT_TRUE(choose(s, "brand", 3 - t));
    ASSERT_TRUE(s.switch_to_window(panel));
    const std::string attr = t == 0 ? "null" : std::string("'") + themes[t] + "'";
    auto followed = s.wait_until("return document.documentElement.getAttribute('data-theme') === " + attr +
                                 " && document.documentElement.getAttribute('data-brand') === '" + brands[t] + "';", 20s);
    ASSERT_TRUE(followed) << followed.error();
    auto opened = open_panel();
    ASSERT_TRUE(opened) << opened.error();
    auto taken = s.screenshot(screenshot_path(std::string("tray-panel-") + themes[t] + ".png"));
    EXPECT_TRUE(taken) << taken.error();
    auto closed = close_panel();
    ASSERT_TRUE(closed) << closed.error();
  }

  // Settings: the main window, gone to another step and then hidden into
  // the tray by its close, comes back on its settings.
  ASSERT_TRUE(s.switch_to_window(*main_handle));
  {
    auto next = s.wait_for("[data-screen=\"welcome\"] [data-action=\"next\"]", 10s);
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(s.click(*next));
    ASSERT_TRUE(s.wait_for("[data-screen=\"connect\"]", 20s));
    auto closing = s.execute("window.__TWK__.window.close(); return true;");
    ASSERT_TRUE(closing) << closing.error();
    auto hidden = wait_visible(s, false, 20s);
    ASSERT_TRUE(hidden) << "closing the main window did not hide it into the tray: " << hidden.error() << log_of(o);
    ASSERT_TRUE(running(pid));

    auto opened = open_panel();
    ASSERT_TRUE(opened) << opened.error();
    auto item = s.wait_for("[data-tray-item][data-id=\"settings\"]", 10s);
    ASSERT_TRUE(item) << item.error();
    ASSERT_TRUE(s.click(*item));
    auto panel_gone = panel_viewable(false);
    EXPECT_TRUE(panel_gone) << "the panel stays open after Settings: " << panel_gone.error();
    ASSERT_TRUE(s.switch_to_window(*main_handle));
    auto back = wait_visible(s, true, 20s);
    EXPECT_TRUE(back) << "Settings did not show the main window: " << back.error();
    auto settings = s.wait_for("[data-screen=\"welcome\"] [data-setting=\"theme\"]", 20s);
    EXPECT_TRUE(settings) << "Settings did not open the settings: " << settings.error();
  }

  // "Check for updates…": the main page's manual check runs and its screen
  // shows (the test build's update server, on loopback, answers nothing).
  {
    auto opened = open_panel();
    ASSERT_TRUE(opened) << opened.error();
    auto item = s.wait_for("[data-tray-item][data-id=\"check-updates\"]", 10s);
    ASSERT_TRUE(item) << item.error();
    ASSERT_TRUE(s.click(*item));
    EXPECT_TRUE(panel_viewable(false));
    ASSERT_TRUE(s.switch_to_window(*main_handle));
    auto screen = s.wait_for("[data-screen=\"update-check\"]", 20s);
    ASSERT_TRUE(screen) << "no update check screen: " << screen.error() << log_of(o);
    const std::string state = text_of(s, "return document.querySelector('[data-screen=\"update-check\"]').dataset.state;");
    EXPECT_TRUE(state == "checking" || state == "failed") << state;
    EXPECT_TRUE(wait_visible(s, true, 10s));
  }

  // Quit: the program ends through its exit gate.
  {
    auto opened = open_panel();
    ASSERT_TRUE(opened) << opened.error();
    auto item = s.wait_for("[data-tray-item][data-id=\"quit\"]", 10s);
    ASSERT_TRUE(item) << item.error();
    // The click ends the program, which may go before the driver answers
    // the click: what counts is that it ends.
    (void)s.click(*item);
    bool ended = false;
    for (const auto deadline = Clock::now() + 30s; !ended && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      ended = !running(pid);
    EXPECT_TRUE(ended) << "the program is still running after Quit" << log_of(o);
  }
}

}  // namespace
}  // namespace twk::rig
