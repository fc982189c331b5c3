// Notices in the real program (its test build under WebKitGTK's WebDriver,
// the real backend and the real notifications plug-in) on a display of the
// test's own with openbox as window manager:
// - the notification centre in the title bar: the bell, the panel with its
//   history, do-not-disturb, the test notice; screenshots light and dark;
// - with the main window closed to the tray, a notice from the page becomes
//   a card in the overlay window (shown, kept above, the card's text; a
//   screenshot), and a real pointer click on the card's button brings the
//   main window forward and the page gets the open event;
// - quitting while the history cannot be written still ends the program
//   within the bound.
// The main window is closed as the window manager's close button closes it
// (WM_DELETE_WINDOW): the page itself may not hide its own window.
// Notices are posted through the centre's own "test notice" button: driving
// an install here would cost a throwaway server for one notice, which the
// wizard's road tests already pay for.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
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

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// A tray host, so that closing the main window takes it to the tray (the
// default) rather than ending the program.
const auto* const kEnvironment =
    WindowManagerEnvironment::add({.width = kScreenWidth, .height = kScreenHeight, .tray_host = true});

// The running processes of the test build whose HOME is the home's.
std::vector<pid_t> program_processes(const FreshHome& home) {
  return twk::rig::processes_with_home(TWK_DESKTOP_AUTOMATION, home.root);
}

// How long the process `pid` has run (zero when it is gone).
std::chrono::milliseconds process_age(pid_t pid) {
  const std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return {};
  std::stringstream fields(stat.substr(paren + 2));
  std::string field;
  // After the name: state is field 3; starttime is field 22.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const double started = std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double uptime = std::stod(read_whole("/proc/uptime"));
  return std::chrono::milliseconds(static_cast<long long>((uptime - started) * 1000));
}

// One run of the program under the driver, its main page loaded and shown.
struct ProgramRun {
  FreshHome home;
  WebDriverSession::Options options;
  std::unique_ptr<WebDriverSession> session;
  std::string main_handle;

  explicit ProgramRun(const std::string& name)
      : home("n-" + name), options(options_for(TWK_DESKTOP_AUTOMATION, home, "notifications-" + name)) {}
  std::string log() const { return log_of(options); }
  WebDriverSession& s() { return *session; }
  fs::path history_folder() const { return home.data() / "wisp-notifications"; }
};

// Starts the program and waits for the welcome screen with the notification
// centre ready (connected to the plug-in, the exit gate armed).
void start(ProgramRun& run) {
  auto started = WebDriverSession::start(run.options);
  ASSERT_TRUE(started) << started.error() << run.log();
  run.session = std::move(*started);
  ASSERT_NO_FATAL_FAILURE(wait_for_main_page(run.s(), run.options));
  auto handle = run.s().current_window();
  ASSERT_TRUE(handle) << handle.error();
  run.main_handle = *handle;
  // (A short home name: the single-instance socket path has a length limit.)
  // The open events the page receives, recorded for the test.
  auto recorded = run.s().execute(
      "window.__opened = [];"
      "window.addEventListener('tarnwick-notification-open', (e) => window.__opened.push(e.detail));"
      "return true;");
  ASSERT_TRUE(recorded) << recorded.error();
}

// Opens the centre's panel with the bell and waits until its buttons are
// enabled (the page store is connected to the plug-in).
void open_centre(WebDriverSession& s) {
  auto open = s.execute("return document.querySelector('.wisp-history-panel')?.matches(':popover-open') === true;");
  ASSERT_TRUE(open) << open.error();
  if (*open != Value(true)) {
    auto bell = s.wait_for(".wisp-history-bell", 20s);
    ASSERT_TRUE(bell) << bell.error();
    ASSERT_TRUE(s.click(*bell));
  }
  auto ready = s.wait_until(
      "const p = document.querySelector('.wisp-history-panel');"
      "const test = p?.querySelector('[data-action=\"test\"]');"
      "return p?.matches(':popover-open') === true && test !== null && !test.disabled;",
      30s);
  ASSERT_TRUE(ready) << "the centre's panel is not ready: " << ready.error();
}

// The history's entries in the panel: "id\ttitle" each.
expected<std::vector<std::string>, std::string> history_entries(WebDriverSession& s) {
  auto got = s.execute(
      "return [...document.querySelectorAll('.wisp-history-panel [data-notice-id]')]"
      "  .map((e) => e.getAttribute('data-notice-id') + '\\t' + e.textContent);");
  if (!got) return unexpected(got.error());
  std::vector<std::string> out;
  for (const auto& v : got->items())
    if (v.is_string()) out.push_back(v.as_string());
  return out;
}

// Clicks the centre's test notice and waits for one more history entry;
// answers the new entry's id.
std::string post_test_notice(WebDriverSession& s) {
  auto before = history_entries(s);
  EXPECT_TRUE(before) << before.error();
  if (!before) return {};
  auto test = s.wait_for(".wisp-history-panel [data-action=\"test\"]", 10s);
  EXPECT_TRUE(test) << test.error();
  if (!test) return {};
  EXPECT_TRUE(s.click(*test));
  auto grown = s.wait_until(
      "return document.querySelectorAll('.wisp-history-panel [data-notice-id]').length === " +
          std::to_string(before->size() + 1) + ";",
      20s);
  EXPECT_TRUE(grown) << "no new history entry: " << grown.error();
  if (!grown) return {};
  auto after = history_entries(s);
  EXPECT_TRUE(after) << after.error();
  if (!after) return {};
  for (const auto& e : *after)
    if (std::find(before->begin(), before->end(), e) == before->end()) return e.substr(0, e.find('\t'));
  return {};
}

// The test notice's title, in the page's language.
bool is_test_title(const std::string& text) {
  return text.find("Tarnwick notifications") != std::string::npos ||
         text.find("Уведомления Tarnwick") != std::string::npos;
}

// Chooses the welcome screen's theme control at `position` (system, light,
// dark) and waits until the page has applied it.
void choose_theme(WebDriverSession& s, int position, const std::string& attr) {
  auto button = s.wait_for("[data-setting=\"theme\"] .wisp-segmented__btn:nth-child(" + std::to_string(position) + ")",
                           10s);
  ASSERT_TRUE(button) << button.error();
  ASSERT_TRUE(s.click(*button));
  auto applied = s.wait_until("return document.documentElement.getAttribute('data-theme') === '" + attr + "';", 20s);
  ASSERT_TRUE(applied) << applied.error();
}

// Waits for the fonts and the animations, and two frames more, so that a
// screenshot shows the settled page.
void settle(WebDriverSession& s) {
  auto still = s.wait_until(
      "return document.fonts.status === 'loaded'"
      " && document.getAnimations().every((a) => a.playState !== 'running');",
      20s);
  EXPECT_TRUE(still) << still.error();
  auto framed = s.execute_async(
      "const done = arguments[0];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
      Value::array(), 10s);
  EXPECT_TRUE(framed) << framed.error();
}

// The program's viewable windows on the test's display (the program is its
// only client besides the tray host).
std::vector<ViewableWindow> viewable_windows() {
  auto windows = viewable_windows_of(WindowManagerEnvironment::display()->name());
  EXPECT_TRUE(windows) << windows.error();
  return windows ? *windows : std::vector<ViewableWindow>{};
}

bool has(const std::vector<std::string>& atoms, std::string_view name) {
  return std::find(atoms.begin(), atoms.end(), name) != atoms.end();
}

// The main window as the window manager sees it (by its title).
expected<ViewableWindow, std::string> wait_main_x_window(std::chrono::milliseconds limit) {
  for (const auto deadline = Clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
    for (const auto& w : viewable_windows())
      if (w.title == "Tarnwick" && !has(w.types, "_NET_WM_WINDOW_TYPE_NOTIFICATION")) return w;
    if (Clock::now() >= deadline) return unexpected(std::string("the main window is not viewable"));
  }
}

// Closes the main window with the window manager's close request.
void close_main_window() {
  auto main = wait_main_x_window(20s);
  ASSERT_TRUE(main) << main.error();
  auto asked = request_close(WindowManagerEnvironment::display()->name(), main->id);
  ASSERT_TRUE(asked) << asked.error();
}

void shoot(WebDriverSession& s, const std::string& name) {
  const fs::path shot = screenshot_path(name);
  auto taken = s.screenshot(shot);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(read_whole(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(NotificationCentre, TheBellsPanelKeepsHistoryAndDoNotDisturbLightAndDark) {
  ProgramRun run("centre");
  ASSERT_NO_FATAL_FAILURE(start(run));
  WebDriverSession& s = run.s();

  // The bell is in the title bar beside the window controls, nothing unread.
  auto bell = s.wait_until(
      "const bell = document.querySelector('.wisp-history-bell');"
      "return bell !== null && bell.closest('header.wisp-titlebar') !== null"
      " && bell.getAttribute('aria-expanded') === 'false';",
      20s);
  ASSERT_TRUE(bell) << "no bell in the title bar: " << bell.error() << run.log();

  ASSERT_NO_FATAL_FAILURE(choose_theme(s, 2, "light"));
  ASSERT_NO_FATAL_FAILURE(open_centre(s));
  auto empty = history_entries(s);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  // The test notice lands in the history, unread; the bell counts it.
  const std::string id = post_test_notice(s);
  ASSERT_FALSE(id.empty()) << run.log();
  auto entries = history_entries(s);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_TRUE(is_test_title(entries->front())) << entries->front();
  auto unread = s.execute(
      "return document.querySelector('.wisp-history-panel [data-notice-id=\"" + id +
      "\"]').getAttribute('data-unread');");
  ASSERT_TRUE(unread);
  EXPECT_EQ(*unread, Value("true"));

  // The plug-in has saved it: the history file holds the notice.
  {
    const fs::path history = run.history_folder() / "history.json";
    bool saved = false;
    for (const auto deadline = Clock::now() + 10s; !saved && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      saved = read_whole(history).find("\"" + id + "\"") != std::string::npos;
    EXPECT_TRUE(saved) << read_whole(history);
  }

  // Do-not-disturb: the toggle is pressed and the saved document says so.
  {
    auto dnd = s.wait_for(".wisp-history-panel [data-action=\"dnd\"]", 10s);
    ASSERT_TRUE(dnd) << dnd.error();
    EXPECT_EQ(*s.execute("return document.querySelector('[data-action=\"dnd\"]').getAttribute('aria-pressed');"),
              Value("false"));
    ASSERT_TRUE(s.click(*dnd));
    auto pressed = s.wait_until(
        "return document.querySelector('[data-action=\"dnd\"]')?.getAttribute('aria-pressed') === 'true';", 20s);
    EXPECT_TRUE(pressed) << pressed.error();
    const fs::path history = run.history_folder() / "history.json";
    bool saved = false;
    for (const auto deadline = Clock::now() + 10s; !saved && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      saved = read_whole(history).find("\"dnd\":true") != std::string::npos;
    EXPECT_TRUE(saved) << read_whole(history);
  }

  settle(s);
  ASSERT_NO_FATAL_FAILURE(shoot(s, "notification-centre-light.png"));

  // Dark: the theme control closes the panel (a click outside it); the bell
  // opens it again.
  ASSERT_NO_FATAL_FAILURE(choose_theme(s, 3, "dark"));
  ASSERT_NO_FATAL_FAILURE(open_centre(s));
  settle(s);
  ASSERT_NO_FATAL_FAILURE(shoot(s, "notification-centre-dark.png"));
  (void)s.end();
}

TEST(NotificationCards, ANoticeWithTheMainWindowClosedToTheTrayBecomesACardThatBringsMainBack) {
  ProgramRun run("cards");
  ASSERT_NO_FATAL_FAILURE(start(run));
  WebDriverSession& s = run.s();
  ASSERT_NO_FATAL_FAILURE(open_centre(s));
  auto main_x = wait_main_x_window(20s);
  ASSERT_TRUE(main_x) << main_x.error();
  // Close goes to the tray once the program's icon is in it: a small
  // window of the program in the tray host's strip at the top.
  {
    bool in_tray = false;
    for (const auto deadline = Clock::now() + 20s; !in_tray && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      for (const auto& w : viewable_windows())
        in_tray = in_tray || (w.title == "Tarnwick" && w.y < 32 && w.height <= 32 && w.width <= 64);
    ASSERT_TRUE(in_tray) << "the program's icon is not in the tray" << run.log();
  }

  // The program's start-up watchdog shows the main window 5 s after the
  // start when it is not visible then (the page never showed it), even
  // after a close into the tray: closed only once that moment has passed.
  {
    const auto pids = program_processes(run.home);
    ASSERT_EQ(pids.size(), 1u);
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(100ms))
      if (process_age(pids.front()) > 6s) break;
    ASSERT_GT(process_age(pids.front()), 6s);
  }
  // The main window goes to the tray, as the window manager's close button
  // sends it there; the page keeps running and publishes a notice.
  ASSERT_NO_FATAL_FAILURE(close_main_window());
  auto hidden = wait_visible(s, false, 20s);
  ASSERT_TRUE(hidden) << "close did not hide the main window: " << hidden.error() << run.log();
  ASSERT_EQ(program_processes(run.home).size(), 1u) << "close ended the program" << run.log();
  auto posted = s.execute(
      "document.querySelector('.wisp-history-panel [data-action=\"test\"]').click(); return true;");
  ASSERT_TRUE(posted) << posted.error();
  const auto posted_at = Clock::now();
  const auto since_posted = [&] {
    return " (" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted_at).count()) +
           " ms after the notice)";
  };
  std::string id;
  {
    auto entry = s.wait_until("return document.querySelectorAll('.wisp-history-panel [data-notice-id]').length === 1;",
                              20s);
    ASSERT_TRUE(entry) << entry.error() << run.log();
    auto got = s.execute(
        "return document.querySelector('.wisp-history-panel [data-notice-id]').getAttribute('data-notice-id');");
    ASSERT_TRUE(got && got->is_string());
    id = got->as_string();
  }

  // The overlay window is viewable, kept above, out of the taskbar, and
  // the main window is not.
  ViewableWindow overlay;
  for (const auto deadline = Clock::now() + 30s; overlay.id == 0 && Clock::now() < deadline;
       std::this_thread::sleep_for(100ms))
    for (const auto& w : viewable_windows())
      if (has(w.types, "_NET_WM_WINDOW_TYPE_NOTIFICATION")) overlay = w;
  ASSERT_NE(overlay.id, 0u) << "the overlay window was never shown" << run.log();
  EXPECT_TRUE(has(overlay.states, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has(overlay.states, "_NET_WM_STATE_SKIP_TASKBAR"));
  for (const auto& w : viewable_windows()) EXPECT_NE(w.id, main_x->id) << "the main window is still viewable";

  // The card's page, in the session as a window of its own.
  std::string cards;
  for (const auto deadline = Clock::now() + 20s; cards.empty() && Clock::now() < deadline;
       std::this_thread::sleep_for(200ms)) {
    auto handles = s.window_handles();
    ASSERT_TRUE(handles) << handles.error();
    for (const auto& h : *handles) {
      if (h == run.main_handle) continue;
      if (!s.switch_to_window(h)) continue;
      auto href = s.execute("return location.href;");
      if (href && href->is_string() && href->as_string().find("notification-cards.html") != std::string::npos)
        cards = h;
    }
  }
  ASSERT_FALSE(cards.empty()) << "the card page is not in the session" << run.log();
  ASSERT_TRUE(s.switch_to_window(cards));
  const std::string card_css = ".kvr-notice[data-notice-id=\"" + id + "\"]";
  auto card = s.wait_until("return document.querySelector('" + card_css + " .kvr-notice-open') !== null;", 20s);
  ASSERT_TRUE(card) << "no card with an open button for the notice: " << card.error() << run.log();
  // Where the open button is on the screen, once the overlay window has
  // taken the card's size and its place: the window's place and the
  // button's box in its page, the same in two looks in a row (the window
  // manager can set the window down a few pixels off and move it once the
  // program places it again).
  const auto locate_button = [&](std::string& last) -> ScreenPoint {
    ScreenPoint seen;
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      auto box = s.execute(
          "const e = document.querySelector('" + card_css + " .kvr-notice-open');"
          "if (e === null) return null;"
          "const r = e.getBoundingClientRect();"
          "return [r.left + r.width / 2, r.top + r.height / 2, innerWidth, innerHeight];");
      if (!box || !box->is_array()) {
        last = box ? "the card is gone" : box.error();
        return {};
      }
      std::vector<int> v;
      for (const auto& n : box->items()) v.push_back(static_cast<int>(n.get_double().value_or(-1)));
      if (v.size() != 4u) return {};
      ScreenPoint now;
      for (const auto& w : viewable_windows()) {
        if (w.id != overlay.id) continue;
        last = std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) + "+" +
               std::to_string(w.y) + " for a page of " + std::to_string(v[2]) + "x" + std::to_string(v[3]);
        overlay = w;
        if (w.width == v[2] && w.height == v[3]) now = ScreenPoint{w.x + v[0], w.y + v[1]};
      }
      if (now.x != 0 && now.x == seen.x && now.y == seen.y) return now;
      seen = now;
    }
    return {};
  };
  // The user's pointer goes to the button: on the card, it holds the card's
  // countdown (a card leaves after 9 s on screen). The card holds only once
  // its page has seen the pointer come in; a pointer that reached the
  // window before it was in place moves off the spot and back, as a hand
  // would, until the card is under it.
  auto pointer = XPointer::open(WindowManagerEnvironment::display()->name());
  ASSERT_TRUE(pointer) << pointer.error();
  ScreenPoint button;
  const auto hold_card = [&]() -> std::string {
    std::string last;
    for (int tries = 0; tries < 20; ++tries) {
      button = locate_button(last);
      if (button.x == 0) return "the overlay window never settled at the card's size: " + last;
      (*pointer)->move(button);
      std::this_thread::sleep_for(50ms);
      auto hovered = s.execute("const c = document.querySelector('" + card_css + "');"
                               "return c !== null && c.matches(':hover');");
      if (hovered && hovered->is_bool() && hovered->as_bool()) return {};
      (*pointer)->move(ScreenPoint{button.x + 2, button.y + 1});
      std::this_thread::sleep_for(50ms);
    }
    return "the card never saw the pointer on it; the window: " + last;
  };
  {
    const std::string failed = hold_card();
    ASSERT_TRUE(failed.empty()) << failed << since_posted() << run.log();
  }
  // The run's first card stands in the work area's bottom right corner, at
  // its final size: placed for the size its page had while it waited off
  // screen, it stood lower by the difference, over a bottom panel.
  {
    auto area = work_area_of(WindowManagerEnvironment::display()->name());
    ASSERT_TRUE(area) << area.error();
    EXPECT_EQ(overlay.y + overlay.height, area->y + area->height)
        << "the first card's window is " << overlay.width << "x" << overlay.height << "+" << overlay.x << "+"
        << overlay.y << " in a work area " << area->width << "x" << area->height << "+" << area->x << "+" << area->y;
    EXPECT_EQ(overlay.x + overlay.width, area->x + area->width);
  }
  // The window is the card's height with its margins, not the screen's: a
  // page laid out before its window had a width measured the card many
  // times its height, and the overlay stood screen-tall above the work
  // area's bottom with the card at its top.
  {
    auto fit = s.execute("const c = document.querySelector('" + card_css +
                         "').getBoundingClientRect(); return [c.height, innerHeight];");
    ASSERT_TRUE(fit && fit->is_array()) << (fit ? "not a pair" : fit.error());
    std::vector<double> v;
    for (const auto& n : fit->items()) v.push_back(n.get_double().value_or(-1));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_GT(v[0], 0);
    EXPECT_LE(v[1], v[0] + 64) << "the overlay window is " << overlay.width << "x" << overlay.height
                               << " for a card " << v[0] << " px tall";
  }

  auto text = s.execute("return document.querySelector('" + card_css + "').textContent;");
  ASSERT_TRUE(text && text->is_string());
  EXPECT_TRUE(is_test_title(text->as_string())) << text->as_string();
  // The card as the overlay window holds it on the screen (the window's
  // own pixels from the X server; transparent around the card).
  auto still = s.wait_until(
      "return document.fonts.status === 'loaded'"
      " && document.getAnimations().every((a) => a.playState !== 'running');",
      20s);
  EXPECT_TRUE(still) << still.error();
  {
    // The entrance motion paints the card in: taken once most of the
    // window is painted and two looks in a row agree.
    const fs::path shot = screenshot_path("notification-card.png");
    std::size_t before = 0;
    std::string last;
    bool settled = false;
    for (const auto deadline = Clock::now() + 15s; !settled && Clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
      auto saved = save_window_png(WindowManagerEnvironment::display()->name(), overlay.id, shot);
      ASSERT_TRUE(saved) << saved.error() << since_posted();
      const std::size_t all = static_cast<std::size_t>(saved->width) * static_cast<std::size_t>(saved->height);
      last = std::to_string(saved->painted) + " of " + std::to_string(all) + " pixels painted";
      settled = saved->painted * 2 > all && saved->painted == before;
      before = saved->painted;
    }
    EXPECT_TRUE(settled) << "the card was not painted in the overlay window: " << last;
    EXPECT_EQ(read_whole(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  }

  // A real click on it: the main window comes forward, its page is told.
  {
    const std::string failed = hold_card();
    ASSERT_TRUE(failed.empty()) << failed << since_posted() << run.log();
  }
  (*pointer)->click(button);
  ASSERT_TRUE(s.switch_to_window(run.main_handle));
  auto shown = wait_visible(s, true, 20s);
  EXPECT_TRUE(shown) << "main was not brought back: " << shown.error() << run.log();
  auto told = s.wait_until("return window.__opened.includes('" + id + "');", 20s);
  EXPECT_TRUE(told) << "the page got no open event: " << told.error();
  // The main window is the active one.
  bool active = false;
  for (const auto deadline = Clock::now() + 10s; !active && Clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    auto now = active_window_of(WindowManagerEnvironment::display()->name());
    active = now && *now == main_x->id;
  }
  EXPECT_TRUE(active) << "the active window is not the main window";
  (void)s.end();
}

TEST(NotificationExit, QuittingWhileTheHistoryCannotBeWrittenEndsWithinTheBound) {
  ProgramRun run("exit");
  ASSERT_NO_FATAL_FAILURE(start(run));
  WebDriverSession& s = run.s();
  ASSERT_NO_FATAL_FAILURE(open_centre(s));

  // The plug-in writes history.pending and renames it: a folder in its place
  // makes every save fail (permissions would not stop a test run as root).
  ASSERT_TRUE(fs::is_directory(run.history_folder())) << run.history_folder();
  fs::create_directories(run.history_folder() / "history.pending" / "in-the-way");
  // A notice the history could not take: the page keeps it unsaved.
  auto posted = s.execute("document.querySelector('.wisp-history-panel [data-action=\"test\"]').click(); return true;");
  ASSERT_TRUE(posted) << posted.error();
  auto alerted = s.wait_until("return document.querySelector('.wisp-history-panel .wisp-history-error') !== null;", 20s);
  EXPECT_TRUE(alerted) << "the failed save was not reported: " << alerted.error();

  // Close quits (the default hides to the tray).
  {
    auto quit = s.wait_for("[data-setting=\"onClose\"] .wisp-segmented__btn:nth-child(2)", 10s);
    ASSERT_TRUE(quit) << quit.error();
    ASSERT_TRUE(s.click(*quit));
    auto chosen = s.wait_until(
        "return document.querySelector('[data-setting=\"onClose\"] .wisp-segmented__btn:nth-child(2)')"
        "  .getAttribute('aria-pressed') === 'true';",
        20s);
    ASSERT_TRUE(chosen) << chosen.error();
  }
  ASSERT_EQ(program_processes(run.home).size(), 1u);
  const auto asked = Clock::now();
  ASSERT_NO_FATAL_FAILURE(close_main_window());
  bool ended = false;
  for (const auto deadline = asked + 20s; !ended && Clock::now() < deadline; std::this_thread::sleep_for(100ms))
    ended = program_processes(run.home).empty();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  ASSERT_TRUE(ended) << "the program still runs " << took.count() << " ms after close" << run.log();
  // The page's bound on the flush is 4 s; the rest is the program's own end.
  EXPECT_LT(took, 10s) << run.log();
  // Nothing was written past the obstacle; the old history is untouched.
  EXPECT_FALSE(fs::exists(run.history_folder() / "history.json"));
  (void)s.end();
}

}  // namespace
}  // namespace twk::rig
