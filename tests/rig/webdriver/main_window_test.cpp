// The main window of the real program (its test build under WebKitGTK's
// WebDriver, the real backend) on a display of the test's own with openbox
// as window manager: the welcome screen comes up in a working title bar
// (real pointer input through XTest moves, maximises, restores and minimises
// the window; close ends the program), an appearance chosen with the
// settings' own controls reaches the backend's appearance file and the native
// theme (the tray panel's page is not loaded before it is needed), the
// language switch re-renders the page, and a screenshot
// of the welcome screen is saved for every theme and palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/rig/processes.h"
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

const auto* const kEnvironment = WindowManagerEnvironment::add({.width = kScreenWidth, .height = kScreenHeight});

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A home of its own for each run of the program.
struct FreshHome {
  fs::path root;
  explicit FreshHome(const std::string& name) {
    root = fs::temp_directory_path() / ("twk-main-window-" + name + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "config");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~FreshHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path data() const { return root / "config" / "com.brellan.tarnwick"; }
  std::vector<std::string> env() const {
    return {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_DATA_HOME=" + (root / "share").string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string()};
  }
};

// One run of the program under the driver, its main page loaded and shown.
struct ProgramRun {
  FreshHome home;
  WebDriverSession::Options options;
  std::unique_ptr<WebDriverSession> session;

  explicit ProgramRun(const std::string& name) : home(name) {
    options.program = TWK_DESKTOP_AUTOMATION;
    options.driver = TWK_WEBKIT_DRIVER;
    options.driver_log = fs::path(TWK_DRIVER_LOG_DIR) / ("main-window-" + name + ".log");
    options.env = home.env();
    std::error_code ignored;
    fs::remove(options.driver_log, ignored);
  }
  std::string log() const { return "\n--- " + options.driver_log.string() + "\n" + read_whole(options.driver_log); }
  WebDriverSession& s() { return *session; }
};

// Starts the program and waits for the welcome screen in the shown main
// window.
void start(ProgramRun& run) {
  auto started = WebDriverSession::start(run.options);
  ASSERT_TRUE(started) << started.error() << run.log();
  run.session = std::move(*started);
  auto loaded = run.s().wait_until(
      "return document.readyState === 'complete' && location.href === 'twk://localhost/index.html'"
      " && typeof window.__TWK__ === 'object' && window.__TWK__.window.label === 'main'"
      " && document.querySelector('[data-screen=\"welcome\"]') !== null;",
      60s);
  ASSERT_TRUE(loaded) << "no welcome screen: " << loaded.error() << run.log();
}

// A window operation of the bridge on the current window, e.g. "isMaximized".
expected<Value, std::string> window_query(WebDriverSession& s, const std::string& operation) {
  Value args = Value::array();
  args.push(Value(operation));
  auto answer = s.execute_async(
      "const [operation, done] = arguments;"
      "window.__TWK__.window[operation]().then((value) => done({ value }), (error) => done({ error: String(error) }));",
      std::move(args), 20s);
  if (!answer) return unexpected(answer.error());
  if (const Value* v = answer->find("value")) return *v;
  return unexpected(json::write_compact(*answer));
}

// Waits until the bridge's `operation` answers `wanted`.
expected<void, std::string> wait_window(WebDriverSession& s, const std::string& operation, const Value& wanted,
                                        std::chrono::milliseconds limit = 30s) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto now = window_query(s, operation);
    if (now && *now == wanted) return {};
    if (Clock::now() >= deadline)
      return unexpected(operation + " is " + (now ? json::write_compact(*now) : now.error()) + ", not " +
                        json::write_compact(wanted));
    std::this_thread::sleep_for(100ms);
  }
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

int int_of(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  auto d = m ? m->get_double() : std::nullopt;
  return d ? static_cast<int>(std::lround(*d)) : -1;
}

// The window's place on the screen as GTK knows it (the driver's window rect).
expected<Rect, std::string> window_rect(WebDriverSession& s) {
  auto r = s.command("GET", "/window/rect");
  if (!r) return unexpected(r.error());
  if (!r->is_object()) return unexpected("window rect: " + json::write_compact(*r));
  return Rect{int_of(*r, "x"), int_of(*r, "y"), int_of(*r, "width"), int_of(*r, "height")};
}

// Waits until the window rect satisfies `good`; the last rect either way.
template <class Pred>
std::pair<bool, Rect> wait_rect(WebDriverSession& s, Pred good, std::chrono::milliseconds limit = 30s) {
  const auto deadline = Clock::now() + limit;
  Rect last;
  for (;;) {
    auto r = window_rect(s);
    if (r) {
      last = *r;
      if (good(*r)) return {true, last};
    }
    if (Clock::now() >= deadline) return {false, last};
    std::this_thread::sleep_for(100ms);
  }
}

// The screen point at the middle of the first element matching `css`, in a
// window whose page starts at the window's corner (no native frame).
expected<ScreenPoint, std::string> screen_point(WebDriverSession& s, const std::string& css) {
  auto rect = window_rect(s);
  if (!rect) return unexpected(rect.error());
  Value args = Value::array();
  args.push(Value(css));
  auto box = s.execute(
      "const e = document.querySelector(arguments[0]);"
      "if (!e) return null;"
      "const r = e.getBoundingClientRect();"
      "return { x: r.left + r.width / 2, y: r.top + r.height / 2 };",
      std::move(args));
  if (!box) return unexpected(box.error());
  if (!box->is_object()) return unexpected("no element " + css);
  return ScreenPoint{rect->x + int_of(*box, "x"), rect->y + int_of(*box, "y")};
}

std::string text_of(WebDriverSession& s, const std::string& script) {
  auto v = s.execute(script);
  return v && v->is_string() ? v->as_string() : (v ? json::write_compact(*v) : v.error());
}

// The title bar's maximise / restore button: its glyph and its label.
std::string middle_control(WebDriverSession& s) {
  return text_of(s,
                 "const b = document.querySelector('[data-win=\"max\"]');"
                 "return b ? b.dataset.windowControl + ' ' + b.getAttribute('aria-label') : 'none';");
}

// Live processes of the program's test build that run in `home`.
std::vector<pid_t> program_processes(const FreshHome& home) {
  return twk::rig::processes_with_home(TWK_DESKTOP_AUTOMATION, home.root);
}

// Records the pointer input the page sees, so that a test can wait for the
// program to have taken each step of a hand's gesture: a program under load
// takes input late (the first composited paint of a web view under software
// rendering holds the window's thread for a while), and moves that arrive
// late are merged.
constexpr const char* kRecordInput =
    "window.__twkInput = [];"
    "for (const kind of ['pointerdown', 'pointermove', 'pointerup'])"
    "  document.addEventListener(kind, (e) => window.__twkInput.push({ kind, x: e.screenX, y: e.screenY,"
    "    held: (e.buttons & 1) === 1 }), true);"
    "return true;";

// Waits until the page has seen pointer input matching `test` (a function
// body over `e`).
expected<void, std::string> wait_input(WebDriverSession& s, const std::string& test) {
  return s.wait_until("return (window.__twkInput ?? []).some((e) => " + test + ");", 30s);
}

struct Dragged {
  Rect rect;             // the window after the release
  ScreenPoint followed;  // where the pointer was when the window was seen following
};

// Drags the window by the title bar point `from` (screen) by `dx`, `dy` with
// real pointer input: the press, the first moves that make the page ask for
// the window move, and once the window manager follows the pointer the rest
// of the way.
expected<Dragged, std::string> drag_title_bar(WebDriverSession& s, XPointer& hand, ScreenPoint from, Rect before, int dx,
                                           int dy) {
  auto recording = s.execute(kRecordInput);
  if (!recording) return unexpected(recording.error());
  hand.move(from);
  if (auto seen = wait_input(s, "e.kind === 'pointermove' && !e.held"); !seen)
    return unexpected("the page saw no pointer: " + seen.error());
  // A press that reaches the window while the window manager still handles
  // the window's mapping (a loaded machine) can be lost on its way to the
  // page: the button is then let go and pressed again, a few times at most.
  std::string missed;
  bool pressed = false;
  for (int attempt = 0; attempt < 3 && !pressed; ++attempt) {
    if (attempt > 0) {
      hand.release();
      hand.move(from);
    }
    hand.press();
    auto seen = wait_input(s, "e.kind === 'pointerdown'");
    pressed = seen.has_value();
    if (!pressed) missed = seen.error();
  }
  if (!pressed) {
    hand.release();
    return unexpected("the page saw no press: " + missed);
  }
  // Past the page's threshold, a pixel at a time, until the window follows
  // (at most 30 pixels on, then to and fro by one).
  ScreenPoint at = from;
  bool following = false;
  for (int i = 1; i <= 150 && !following; ++i) {
    const int step = std::min(i, 30) + (i > 30 ? i % 2 : 0);
    at = {from.x + step, from.y + (step * dy) / std::max(dx, 1)};
    hand.move(at);
    std::this_thread::sleep_for(100ms);
    auto now = window_rect(s);
    following = now && (now->x != before.x || now->y != before.y);
  }
  if (!following) {
    hand.release();
    return unexpected("the window never followed the pointer");
  }
  const ScreenPoint to{from.x + dx, from.y + dy};
  for (int i = 1; i <= 10; ++i) hand.move({at.x + (to.x - at.x) * i / 10, at.y + (to.y - at.y) * i / 10});
  std::this_thread::sleep_for(200ms);
  hand.release();
  // Settled where the pointer let go: the same rect twice, 300 ms apart.
  std::optional<Rect> last;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(300ms);
    auto now = window_rect(s);
    if (!now) return unexpected(now.error());
    if (last && now->x == last->x && now->y == last->y) return Dragged{*now, at};
    last = *now;
  }
  return unexpected(std::string("the window never came to rest"));
}

TEST(MainWindow, TheTitleBarMovesMaximisesMinimisesAndCloses) {
  ASSERT_NE(WindowManagerEnvironment::display(), nullptr);
  ProgramRun run("title-bar");
  ASSERT_NO_FATAL_FAILURE(start(run));
  WebDriverSession& s = run.s();
  auto pointer = XPointer::open(WindowManagerEnvironment::display()->name());
  ASSERT_TRUE(pointer) << pointer.error();
  XPointer& hand = **pointer;

  ASSERT_TRUE(wait_window(s, "isVisible", Value(true), 30s)) << run.log();
  EXPECT_EQ(text_of(s, "return document.querySelector('.wisp-titlebar__title')?.textContent;"), "Tarnwick");
  EXPECT_EQ(text_of(s,
                    "return [...document.querySelectorAll('.wisp-titlebar [data-win]')]"
                    "  .map((b) => b.getAttribute('aria-label')).join(', ');"),
            "Свернуть, Развернуть, Закрыть");
  // The window manager has placed the window: 1100 × 760, centred. (The
  // size can be seen before the placement: on a busy machine the window
  // reads +0+0 for a moment after it has its size.)
  auto [placed, normal] = wait_rect(s, [](const Rect& r) {
    return r.width == 1100 && r.height == 760 && std::abs(r.x - (kScreenWidth - 1100) / 2) <= 2 &&
           std::abs(r.y - (kScreenHeight - 760) / 2) <= 2;
  });
  ASSERT_TRUE(placed) << normal;
  EXPECT_NEAR(normal.x, (kScreenWidth - 1100) / 2, 2) << normal;
  EXPECT_NEAR(normal.y, (kScreenHeight - 760) / 2, 2) << normal;

  // A real drag by the title bar moves the window with the pointer, from
  // where the window manager took it over to where the button was released.
  {
    auto from = screen_point(s, ".wisp-titlebar__spacer");
    ASSERT_TRUE(from) << from.error();
    auto moved = drag_title_bar(s, hand, *from, normal, 150, 90);
    ASSERT_TRUE(moved) << moved.error() << run.log();
    // The window manager took the window somewhere between the press and
    // the point where it was seen following; from there it went with the
    // pointer to the release.
    const Rect now = moved->rect;
    const int lead_x = moved->followed.x - from->x, lead_y = moved->followed.y - from->y;
    EXPECT_GE(now.x - normal.x, 150 - lead_x) << "from " << normal << " to " << now;
    EXPECT_GE(now.y - normal.y, 90 - lead_y) << "from " << normal << " to " << now;
    EXPECT_LE(now.x - normal.x, 150) << "from " << normal << " to " << now;
    EXPECT_LE(now.y - normal.y, 90) << "from " << normal << " to " << now;
    EXPECT_EQ(now.width, 1100);
    EXPECT_EQ(now.height, 760);
    auto still = window_query(s, "isMaximized");
    EXPECT_TRUE(still && *still == Value(false)) << "a drag maximised the window";
    normal = now;
  }

  // Maximise and restore by the middle button: the window really fills the
  // screen and comes back, and the button follows the state.
  {
    auto button = screen_point(s, "[data-win=\"max\"]");
    ASSERT_TRUE(button) << button.error();
    hand.click(*button);
    auto maximised = wait_window(s, "isMaximized", Value(true));
    EXPECT_TRUE(maximised) << maximised.error();
    auto [full, now] = wait_rect(s, [](const Rect& r) { return r.width == kScreenWidth && r.height == kScreenHeight; });
    EXPECT_TRUE(full) << "maximised to " << now;
    auto label = s.wait_until(
        "return document.querySelector('[data-win=\"max\"]').getAttribute('aria-label') === 'Восстановить';", 15s);
    EXPECT_TRUE(label) << middle_control(s);
    EXPECT_EQ(middle_control(s), "restore Восстановить");
    const fs::path shot = fs::path(TWK_SCREENSHOT_DIR) / "main-window-maximised.png";
    EXPECT_TRUE(s.screenshot(shot));

    auto again = screen_point(s, "[data-win=\"max\"]");
    ASSERT_TRUE(again) << again.error();
    hand.click(*again);
    auto restored = wait_window(s, "isMaximized", Value(false));
    EXPECT_TRUE(restored) << restored.error();
    auto [back, after] = wait_rect(s, [&](const Rect& r) {
      return r.width == 1100 && r.height == 760 && r.x == normal.x && r.y == normal.y;
    });
    EXPECT_TRUE(back) << "restored to " << after << ", was " << normal;
    EXPECT_TRUE(s.wait_until(
        "return document.querySelector('[data-win=\"max\"]').getAttribute('aria-label') === 'Развернуть';", 15s))
        << middle_control(s);
  }

  // A double click on the title bar toggles the same way.
  {
    auto bar = screen_point(s, ".wisp-titlebar__spacer");
    ASSERT_TRUE(bar) << bar.error();
    hand.double_click(*bar);
    auto maximised = wait_window(s, "isMaximized", Value(true));
    EXPECT_TRUE(maximised) << maximised.error();
    auto [full, now] = wait_rect(s, [](const Rect& r) { return r.width == kScreenWidth; });
    EXPECT_TRUE(full) << now;
    auto top = screen_point(s, ".wisp-titlebar__spacer");
    ASSERT_TRUE(top) << top.error();
    hand.double_click(*top);
    auto restored = wait_window(s, "isMaximized", Value(false));
    EXPECT_TRUE(restored) << restored.error();
    auto [back, after] = wait_rect(s, [](const Rect& r) { return r.width == 1100 && r.height == 760; });
    EXPECT_TRUE(back) << after;
  }

  // Minimise: the window manager iconifies it; showing brings it back.
  {
    auto button = screen_point(s, "[data-win=\"min\"]");
    ASSERT_TRUE(button) << button.error();
    hand.click(*button);
    auto minimised = wait_window(s, "isMinimized", Value(true));
    EXPECT_TRUE(minimised) << minimised.error();
    auto shown = window_query(s, "show");
    EXPECT_TRUE(shown) << shown.error();
    auto back = wait_window(s, "isMinimized", Value(false));
    EXPECT_TRUE(back) << back.error();
    EXPECT_TRUE(wait_window(s, "isVisible", Value(true)));
  }

  // Close: without a tray the program ends.
  {
    const auto before = program_processes(run.home);
    ASSERT_EQ(before.size(), 1u) << "the program's processes: " << before.size();
    std::this_thread::sleep_for(300ms);  // the restored window settles under the pointer
    auto button = screen_point(s, "[data-win=\"close\"]");
    ASSERT_TRUE(button) << button.error();
    hand.click(*button);
    bool ended = false;
    for (const auto deadline = Clock::now() + 30s; !ended && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      ended = program_processes(run.home).empty();
    EXPECT_TRUE(ended) << "the program is still running after close" << run.log();
  }
  (void)s.end();
}

// One choice made with the settings' controls and what every page must show
// for it: the palette's background in the resolved theme.
struct AppearanceCase {
  int brand;  // position in the palette control: toffee, cocoa, forest
  int theme;  // position in the theme control: system, light, dark
  const char* data_brand;
  const char* data_theme;  // "" when the attribute must be absent
  const char* bg_light;
  const char* bg_dark;
};

constexpr AppearanceCase kAppearanceCases[] = {
    {3, 3, "forest", "dark", "#10130E", "#10130E"},
    {2, 2, "cocoa", "light", "#F6F1EC", "#F6F1EC"},
    {1, 1, "toffee", "", "#FBF6F0", "#17100B"},
};

// Clicks the option at `position` (from 1) of the setting `name` on the
// welcome screen.
expected<void, std::string> choose(WebDriverSession& s, const std::string& name, int position) {
  auto button = s.wait_for("[data-setting=\"" + name + "\"] .wisp-segmented__btn:nth-child(" +
                               std::to_string(position) + ")",
                           10s);
  if (!button) return unexpected(button.error());
  return s.click(*button);
}

// The root attributes and the resolved background token of the current page.
constexpr const char* kRootAppearance =
    "const root = document.documentElement;"
    "return [root.getAttribute('data-brand'), root.getAttribute('data-theme') ?? '',"
    "  getComputedStyle(root).getPropertyValue('--color-bg').trim().toUpperCase()].join(' ');";

std::string expected_root(const AppearanceCase& c, bool system_dark) {
  return std::string(c.data_brand) + " " + c.data_theme + " " + (system_dark ? c.bg_dark : c.bg_light);
}

// The viewable client windows on the test's display (the program is its
// only client) are the main window alone (by title): a tray panel shown
// before it is asked to would be a second one.
void expect_only_the_main_window_viewable(const ProgramRun& run) {
  const auto program = program_processes(run.home);
  ASSERT_EQ(program.size(), 1u) << "the program's processes: " << program.size();
  auto windows = viewable_windows_of(WindowManagerEnvironment::display()->name());
  ASSERT_TRUE(windows) << windows.error();
  std::string seen;
  for (const auto& w : *windows)
    seen += " [" + w.title + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "+" +
            std::to_string(w.x) + "+" + std::to_string(w.y) + "]";
  ASSERT_EQ(windows->size(), 1u) << "the program's viewable windows:" << seen;
  EXPECT_EQ(windows->front().title, "Tarnwick") << "the program's viewable windows:" << seen;
}

TEST(MainWindow, AnAppearanceChosenInTheMainWindowIsKeptAndFollowedNatively) {
  ASSERT_NE(WindowManagerEnvironment::display(), nullptr);
  ProgramRun run("tray-panel");
  ASSERT_NO_FATAL_FAILURE(start(run));
  WebDriverSession& s = run.s();
  auto main_handle = s.current_window();
  ASSERT_TRUE(main_handle) << main_handle.error();

  // The tray panel's page loads only at the first right click on a tray
  // icon (there is none on this display): at rest the main page is the only
  // page of the program, and the one viewable window is the main window.
  // (The panel following the appearance is the tray panel road's.)
  std::this_thread::sleep_for(1s);
  {
    auto handles = s.window_handles();
    ASSERT_TRUE(handles) << handles.error();
    for (const auto& h : *handles) {
      if (h == *main_handle || !s.switch_to_window(h)) continue;
      EXPECT_NE(text_of(s, "return window.__TWK__?.window.label ?? '';"), "tray-panel")
          << "the tray panel's page loaded before it was needed";
    }
    ASSERT_TRUE(s.switch_to_window(*main_handle));
  }
  expect_only_the_main_window_viewable(run);
  // The system's own colour scheme, which the theme "system" follows.
  const bool system_dark = text_of(s, "return String(matchMedia('(prefers-color-scheme: dark)').matches);") == "true";

  for (const auto& c : kAppearanceCases) {
    SCOPED_TRACE(std::string(c.data_brand) + " " + c.data_theme);
    ASSERT_TRUE(s.switch_to_window(*main_handle));
    auto brand = choose(s, "brand", c.brand);
    ASSERT_TRUE(brand) << brand.error();
    auto theme = choose(s, "theme", c.theme);
    ASSERT_TRUE(theme) << theme.error();
    const std::string wanted = expected_root(c, system_dark);
    auto applied = s.wait_until(std::string("return (() => {") + kRootAppearance + "})() === '" + wanted + "';", 20s);
    EXPECT_TRUE(applied) << "main window: " << text_of(s, kRootAppearance) << ", not " << wanted;

    // The backend keeps the choice (appearance.json, with the background of
    // the window's first paint at the next start) and the window's native
    // theme follows it.
    const std::string theme_name = *c.data_theme ? c.data_theme : "system";
    const std::string saved = std::string("\"brand\":\"") + c.data_brand + "\",\"theme\":\"" + theme_name + "\"";
    const std::string background = std::string("\"windowBackground\":\"") + (system_dark ? c.bg_dark : c.bg_light) + "\"";
    std::string file;
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      file = read_whole(run.home.data() / "appearance.json");
      if (file.find(saved) != std::string::npos && file.find(background) != std::string::npos) break;
    }
    EXPECT_NE(file.find(saved), std::string::npos) << file;
    EXPECT_NE(file.find(background), std::string::npos) << file;
    const std::string native = *c.data_theme ? c.data_theme : (system_dark ? "dark" : "light");
    auto followed_natively = wait_window(s, "theme", Value(native));
    EXPECT_TRUE(followed_natively) << followed_natively.error();

  }
  expect_only_the_main_window_viewable(run);
  ASSERT_TRUE(s.switch_to_window(*main_handle));
  (void)s.end();
}

// Waits until the page is still: fonts loaded, no transition or animation
// running, the pointer and the focus off the controls.
void settle(WebDriverSession& s) {
  Value away = Value::object();
  Value actions = Value::array();
  Value pointer = Value::object();
  pointer.set("type", Value("pointer"));
  pointer.set("id", Value("mouse"));
  Value steps = Value::array();
  Value move = Value::object();
  move.set("type", Value("pointerMove"));
  move.set("x", Value(1));
  move.set("y", Value(700));
  move.set("duration", Value(0));
  steps.push(std::move(move));
  pointer.set("actions", std::move(steps));
  actions.push(std::move(pointer));
  away.set("actions", std::move(actions));
  (void)s.command("POST", "/actions", away);
  (void)s.execute("document.activeElement?.blur?.(); return true;");
  auto still = s.wait_until(
      "return document.fonts.status === 'loaded'"
      " && document.getAnimations().every((a) => a.playState !== 'running');",
      20s);
  EXPECT_TRUE(still) << still.error();
  std::this_thread::sleep_for(150ms);
}

TEST(MainWindow, TheWelcomeScreenInEveryThemeAndLanguage) {
  ASSERT_NE(WindowManagerEnvironment::display(), nullptr);
  ProgramRun run("themes");
  ASSERT_NO_FATAL_FAILURE(start(run));
  WebDriverSession& s = run.s();
  ASSERT_TRUE(wait_window(s, "isVisible", Value(true), 30s)) << run.log();

  // Every theme in every palette; the toffee shots carry the theme's name
  // alone.
  const char* brands[] = {"toffee", "cocoa", "forest"};
  const char* themes[] = {"system", "light", "dark"};
  for (int b = 0; b < 3; ++b) {
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE(std::string(brands[b]) + " " + themes[t]);
      ASSERT_TRUE(choose(s, "brand", b + 1));
      ASSERT_TRUE(choose(s, "theme", t + 1));
      const std::string attr = t == 0 ? "null" : std::string("'") + themes[t] + "'";
      auto applied = s.wait_until(std::string("const root = document.documentElement;"
                                              "return root.getAttribute('data-brand') === '") +
                                      brands[b] + "' && root.getAttribute('data-theme') === " + attr +
                                      " && document.querySelector('[data-setting=\"theme\"] "
                                      ".wisp-segmented__btn:nth-child(" +
                                      std::to_string(t + 1) + ")').getAttribute('aria-pressed') === 'true';",
                                  20s);
      ASSERT_TRUE(applied) << applied.error();
      settle(s);
      const std::string name =
          b == 0 ? std::string("welcome-") + themes[t] : std::string("welcome-") + themes[t] + "-" + brands[b];
      const fs::path shot = fs::path(TWK_SCREENSHOT_DIR) / (name + ".png");
      std::error_code ignored;
      fs::remove(shot, ignored);
      auto taken = s.screenshot(shot);
      ASSERT_TRUE(taken) << taken.error();
      EXPECT_EQ(read_whole(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
  }

  // At the window's smallest size the welcome screen still fits its width:
  // nothing sticks out sideways.
  {
    Value rect = Value::object();
    rect.set("width", Value(360));
    rect.set("height", Value(560));
    auto resized = s.command("POST", "/window/rect", rect);
    ASSERT_TRUE(resized) << resized.error();
    auto narrow = s.wait_until("return innerWidth === 360;", 20s);
    ASSERT_TRUE(narrow) << narrow.error();
    auto fits = s.wait_until(
        "return document.documentElement.scrollWidth <= innerWidth"
        " && [...document.querySelectorAll('.wisp-segmented')].every((e) => e.getBoundingClientRect().right <= innerWidth);",
        20s);
    EXPECT_TRUE(fits) << fits.error();
    settle(s);
    EXPECT_TRUE(s.screenshot(fs::path(TWK_SCREENSHOT_DIR) / "welcome-narrow.png"));
    rect.set("width", Value(1100));
    rect.set("height", Value(760));
    ASSERT_TRUE(s.command("POST", "/window/rect", rect));
    ASSERT_TRUE(s.wait_until("return innerWidth === 1100;", 20s));
  }

  // English: the page, the title bar's controls and the settings re-render.
  ASSERT_TRUE(choose(s, "brand", 1));
  ASSERT_TRUE(choose(s, "theme", 2));
  const std::string ru_heading = text_of(s, "return document.querySelector('.twk-step-header__title').textContent;");
  ASSERT_TRUE(choose(s, "language", 2));
  auto english = s.wait_until(
      "return [...document.querySelectorAll('.wisp-titlebar [data-win]')].map((b) => b.getAttribute('aria-label'))"
      "  .join(', ') === 'Minimize, Maximize, Close'"
      " && document.querySelector('[data-setting=\"theme\"] .twk-setting__label').textContent === 'Theme';",
      20s);
  EXPECT_TRUE(english) << english.error();
  EXPECT_NE(text_of(s, "return document.querySelector('.twk-step-header__title').textContent;"), ru_heading);
  EXPECT_EQ(text_of(s, "return localStorage.getItem('twk.language');"), "en");
  settle(s);
  EXPECT_TRUE(s.screenshot(fs::path(TWK_SCREENSHOT_DIR) / "welcome-light-en.png"));
  ASSERT_TRUE(choose(s, "language", 1));
  auto russian = s.wait_until(
      "return document.querySelector('[data-setting=\"theme\"] .twk-setting__label').textContent === 'Тема';", 20s);
  EXPECT_TRUE(russian) << russian.error();
  EXPECT_EQ(text_of(s, "return document.querySelector('.twk-step-header__title').textContent;"), ru_heading);
  (void)s.end();
}

}  // namespace
}  // namespace twk::rig

namespace twk::rig {
namespace {

// Every box of the page that can scroll now (overflow auto or scroll, with
// more content than room, either way), by its first class; the document
// first when its own content is larger than the window.
std::string scroll_containers(WebDriverSession& s) {
  return text_of(s,
                 "const found = [];"
                 "const doc = document.scrollingElement;"
                 "if (doc.scrollHeight > doc.clientHeight || doc.scrollWidth > doc.clientWidth) found.push('document');"
                 "const free = (value) => value === 'auto' || value === 'scroll';"
                 "for (const e of document.body.querySelectorAll('*')) {"
                 "  const style = getComputedStyle(e);"
                 "  if ((free(style.overflowY) && e.scrollHeight > e.clientHeight)"
                 "      || (free(style.overflowX) && e.scrollWidth > e.clientWidth))"
                 "    found.push(e.classList[0] || e.localName);"
                 "}"
                 "return found.join(' ');");
}

// The first screen scrolls in one place, the step's own, at the window's
// size at start and at sizes where the welcome step is taller than the
// window. Its visually hidden texts and status regions (absolutely placed,
// 1 px) once lay against the screen area around the step: one whose place
// in the step lies below that area's height made the area scroll as well,
// a second scrollbar at the window's edge whose thumb never moved. With a
// saved server that is the server list's status region at the window's
// size at start; with none, the autostart status in a window shorter than
// the step. Back at the start's size nothing is left over.
TEST(MainWindow, TheWelcomeScreenScrollsInOnePlaceAtEverySize) {
  ASSERT_NE(WindowManagerEnvironment::display(), nullptr);
  struct Size {
    int width, height;
    const char* shot;  // a screenshot of the welcome screen at this size, or none
  };
  struct Start {
    const char* name;
    const char* servers;  // servers.json before the start, or none
    std::vector<Size> sizes;
  };
  const Start starts[] = {
      {"scroll",
       nullptr,
       {
           {1100, 760, "welcome-scroll-start.png"},  // the window as made, before any resize
           {1100, 560, "welcome-scroll-short.png"},  // shorter than the step
           {360, 560, nullptr},                      // the smallest window
           {1100, 760, nullptr},                     // back to the start's size
       }},
      {"scroll-saved",
       R"([{"id":"127.0.0.1:9","target":{"host":"127.0.0.1","port":9,"user":"root"},)"
       R"("installedAt":1700000000,"agentVersion":"0.7.2"}])",
       {{1100, 760, "welcome-scroll-saved-server.png"}}},
  };
  for (const Start& at : starts) {
    SCOPED_TRACE(at.name);
    ProgramRun run(at.name);
    if (at.servers) {
      fs::create_directories(run.home.data());
      std::ofstream(run.home.data() / "servers.json") << at.servers;
    }
    ASSERT_NO_FATAL_FAILURE(start(run));
    WebDriverSession& s = run.s();
    ASSERT_TRUE(wait_window(s, "isVisible", Value(true), 30s)) << run.log();
    if (at.servers) {
      auto listed = s.wait_until("return document.querySelector('[data-screen=\"welcome\"] .wisp-row:not(.wisp-row--skeleton)') !== null;", 30s);
      ASSERT_TRUE(listed) << "the saved server is not listed: " << listed.error() << run.log();
    }
    bool first = true;
    for (const Size& size : at.sizes) {
      const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
      SCOPED_TRACE(name);
      if (!first) {
        Value rect = Value::object();
        rect.set("width", Value(size.width));
        rect.set("height", Value(size.height));
        auto resized = s.command("POST", "/window/rect", rect);
        ASSERT_TRUE(resized) << resized.error();
      }
      first = false;
      auto sized = s.wait_until("return innerWidth === " + std::to_string(size.width) +
                                    " && innerHeight === " + std::to_string(size.height) + ";",
                                20s);
      ASSERT_TRUE(sized) << sized.error();
      settle(s);
      auto framed = s.execute_async(
          "const done = arguments[0];"
          "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
          Value::array(), 20s);
      EXPECT_TRUE(framed) << framed.error();
      EXPECT_EQ(scroll_containers(s), "wisp-stepper__main");
      if (size.shot) {
        EXPECT_TRUE(s.screenshot(fs::path(TWK_SCREENSHOT_DIR) / size.shot));
      }
    }
    (void)s.end();
  }
}

}  // namespace
}  // namespace twk::rig
