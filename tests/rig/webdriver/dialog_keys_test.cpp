// Tab and Shift+Tab in the kit's dialogs and menus of the real windows,
// typed as a user types them: XTest key events on a display of the test's
// own with openbox, so that GTK's keyboard map turns them into what a
// desktop gives the page (Shift+Tab arrives as ISO_Left_Tab, not as Tab
// with Shift held, which the driver's own keys send). Focus stays inside an
// open dialog both ways round, never on the dialog itself nor out of the
// page; Shift+Tab in a menu closes it onto its trigger. The desktop
// program's removal dialog of the servers list (reached by keys from the
// row's menu) and the setup program's confirmation before a removal with
// the data; a screenshot of each dialog after Shift+Tab from its first
// control: build/screenshots/dialog-keys-{servers,setup}.png.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/rig/webdriver/real_window.h"
#include "tests/rig/webdriver/webdriver_client.h"
#include "tests/rig/webdriver/x_display.h"

namespace twk::rig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;

const auto* const kEnvironment = WindowManagerEnvironment::add({});

// A bound for a loaded machine, not an expected time.
constexpr std::chrono::seconds kLimit{30};

std::string js(std::string_view text) { return json::write_compact(Value(text)); }

// Where the focus has been since the page was readied for keys: each
// element that took it and each time the window lost or regained it, so
// that a failure tells the road the focus took.
constexpr const char* kTrail =
    "if (!window.__focusTrail) {"
    "  window.__focusTrail = [];"
    "  const name = (el) => !el ? 'nothing' : el === document.body ? 'body' : el.localName +"
    "    (el.getAttribute('data-action') ? `[data-action=${el.getAttribute('data-action')}]` : '') +"
    "    (el.getAttribute('aria-label') ? ` \"${el.getAttribute('aria-label')}\"` : '') +"
    "    (el.className && typeof el.className === 'string' ? `.${el.className.split(' ')[0]}` : '');"
    "  document.addEventListener('focusin', (e) => window.__focusTrail.push(name(e.target)), true);"
    "  document.addEventListener('keydown', (e) => window.__focusTrail.push("
    "    `keydown ${e.key}/${e.code}${e.shiftKey ? ' shift' : ''}`), true);"
    "  window.addEventListener('blur', () => window.__focusTrail.push('window blur'));"
    "  window.addEventListener('focus', () => window.__focusTrail.push('window focus'));"
    "}"
    "return true;";

std::string trail(WebDriverSession& s) {
  auto t = s.execute("return (window.__focusTrail || []).join(' → ');");
  return t ? "focus trail: " + t->as_string() : "no focus trail: " + t.error();
}

// One dialog of one program, and the keys that reach it.
struct Road {
  const char* name;
  fs::path program;
  std::vector<std::string> args;
  // Puts what the program needs in its home before it starts.
  std::function<void(const FreshHome&)> prepare;
  // The page is up: opens the dialog (by keys where it can). The focus is
  // then on the dialog's `first` or `last` control.
  std::function<void(WebDriverSession&, XKeyboard&, const WebDriverSession::Options&)> open;
  const char* dialog;  // the open dialog
  const char* first;   // its first and last controls, in the dialog
  const char* last;
};

// Presses `key` (with Shift when asked) and waits until the focus is on
// `expected` (a script's condition), the page's window still focused.
void press_until(WebDriverSession& s, XKeyboard& keys, const std::string& key, bool shift, const std::string& expected,
                 const std::string& what) {
  auto tapped = keys.tap(key, shift ? std::vector<std::string>{"Shift_L"} : std::vector<std::string>{});
  ASSERT_TRUE(tapped) << tapped.error();
  auto there = s.wait_until("return document.hasFocus() && (" + expected + ");", kLimit);
  auto active = s.execute(
      "const el = document.activeElement;"
      "return `${document.hasFocus() ? '' : 'window not focused; '}${el ? el.outerHTML.slice(0, 160) : 'nothing'}`;");
  ASSERT_TRUE(there) << what << ": the focus is on " << (active ? active->as_string() : active.error()) << "\n"
                     << trail(s);
}

std::string focus_on(const char* dialog, const char* control) {
  return "document.activeElement === document.querySelector(" + js(std::string(dialog) + " " + control) + ")";
}

void wait_focused_page(WebDriverSession& s, const WebDriverSession::Options& o) {
  // openbox gives the new window the focus; the keys go where it is.
  auto focused = s.wait_until("return document.hasFocus();", kLimit);
  ASSERT_TRUE(focused) << "the window never had the focus" << log_of(o);
  ASSERT_TRUE(s.execute(kTrail));
}

void open_servers_removal(WebDriverSession& s, XKeyboard& keys, const WebDriverSession::Options& o) {
  const std::string trigger = "[data-screen=\"welcome\"] .wisp-row .wisp-menu__trigger";
  auto listed = s.wait_until("return document.querySelector(" + js(trigger) + ") !== null;", kLimit);
  ASSERT_TRUE(listed) << "the saved server is not listed: " << listed.error() << log_of(o);
  ASSERT_NO_FATAL_FAILURE(wait_focused_page(s, o));
  ASSERT_TRUE(s.execute("document.querySelector(" + js(trigger) + ").focus(); return true;"));
  const std::string on_trigger = "document.activeElement === document.querySelector(" + js(trigger) + ")";
  const std::string in_open_menu =
      "document.activeElement.closest('.wisp-menu__popover:popover-open') !== null &&"
      " document.activeElement.getAttribute('role') === 'menuitem'";
  // The row's menu by keys (in a row the arrows go to the rows around);
  // Shift+Tab closes it onto its trigger.
  ASSERT_NO_FATAL_FAILURE(press_until(s, keys, "Return", false, in_open_menu, "Enter on the menu's trigger"));
  ASSERT_NO_FATAL_FAILURE(press_until(
      s, keys, "Tab", true, on_trigger + " && document.querySelector('.wisp-menu__popover:popover-open') === null",
      "Shift+Tab in the open menu"));
  // Up from the first item goes round to the last, the removal; Enter asks
  // to confirm.
  ASSERT_NO_FATAL_FAILURE(press_until(s, keys, "Return", false, in_open_menu, "Enter on the menu's trigger"));
  const std::string on_last_item =
      in_open_menu + " && document.activeElement === [...document.activeElement.closest('[role=menu]')"
                     ".querySelectorAll('[role=menuitem]')].at(-1)";
  ASSERT_NO_FATAL_FAILURE(press_until(s, keys, "Up", false, on_last_item, "Up on the menu's first item"));
  ASSERT_NO_FATAL_FAILURE(press_until(s, keys, "Return", false,
                                      "document.activeElement.closest('dialog.twk-servers__forget[open]') !== null",
                                      "Enter on the removal"));
}

void open_setup_confirmation(WebDriverSession& s, XKeyboard&, const WebDriverSession::Options& o) {
  auto ready = s.wait_for(".setup-screen[data-phase=\"ready\"]", kLimit);
  ASSERT_TRUE(ready) << ready.error() << log_of(o);
  ASSERT_NO_FATAL_FAILURE(wait_focused_page(s, o));
  for (const char* css : {"[data-value=\"remove\"]", "[data-action=\"apply\"]"}) {
    auto element = s.wait_for(css, kLimit);
    ASSERT_TRUE(element) << css << ": " << element.error() << log_of(o);
    auto clicked = s.click(*element);
    ASSERT_TRUE(clicked) << css << ": " << clicked.error() << log_of(o);
  }
  auto opened = s.wait_until("return document.activeElement.closest('dialog.confirmation[open]') !== null;", kLimit);
  ASSERT_TRUE(opened) << "the confirmation has not the focus: " << opened.error() << "\n" << trail(s);
}

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class DialogKeys : public ::testing::TestWithParam<Road> {};

TEST_P(DialogKeys, TabAndShiftTabStayInsideTheOpenDialog) {
  const Road& road = GetParam();
  FreshHome home(road.name);  // short: the program's socket lives in it
  if (road.prepare) road.prepare(home);
  auto o = options_for(road.program, home, std::string("dialog-keys-") + road.name);
  o.args.insert(o.args.end(), road.args.begin(), road.args.end());
  auto started = WebDriverSession::start(o);
  ASSERT_TRUE(started) << started.error() << log_of(o);
  WebDriverSession& s = **started;
  auto keys = XKeyboard::open(WindowManagerEnvironment::display()->name());
  ASSERT_TRUE(keys) << keys.error();

  ASSERT_NO_FATAL_FAILURE(road.open(s, **keys, o));
  const std::string first = focus_on(road.dialog, road.first);
  const std::string last = focus_on(road.dialog, road.last);
  auto at_first = s.execute("return " + first + ";");
  ASSERT_TRUE(at_first);
  if (!at_first->as_bool()) {
    // Opened on its last control: Tab goes round to the first.
    auto at_last = s.execute("return " + last + ";");
    ASSERT_TRUE(at_last && at_last->as_bool()) << "the dialog opened on neither end\n" << trail(s);
    ASSERT_NO_FATAL_FAILURE(press_until(s, **keys, "Tab", false, first, "Tab on the last control"));
  }
  ASSERT_NO_FATAL_FAILURE(press_until(s, **keys, "Tab", true, last, "Shift+Tab on the first control"));
  auto ring = s.execute("return document.activeElement.matches(':focus-visible');");
  EXPECT_TRUE(ring && ring->as_bool()) << "no focus ring on the last control";
  auto settled = s.execute_async(
      "const done = arguments[0];"
      "requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(() => done(true)), 400));",
      Value::array(), kLimit);
  EXPECT_TRUE(settled);
  EXPECT_TRUE(s.screenshot(screenshot_path(std::string("dialog-keys-") + road.name + ".png")));
  ASSERT_NO_FATAL_FAILURE(press_until(s, **keys, "Tab", false, first, "Tab on the last control"));
  ASSERT_NO_FATAL_FAILURE(press_until(s, **keys, "Tab", true, last, "Shift+Tab on the first control, again"));
  (void)s.end();
}

const Road kRoads[] = {
    {"servers",
     TWK_DESKTOP_AUTOMATION,
     {},
     [](const FreshHome& home) {
       fs::create_directories(home.data());
       std::ofstream(home.data() / "servers.json")
           << R"([{"id":"127.0.0.1:9","target":{"host":"127.0.0.1","port":9,"user":"root"},)"
              R"("installedAt":1700000000,"agentVersion":"0.7.2"}])";
     },
     open_servers_removal,
     "dialog.twk-servers__forget[open]",
     ".wisp-dialog__close",
     "[data-action=\"forget\"]"},
    {"setup",
     KVR_SETUP_AUTOMATION,
     {"--remove"},
     nullptr,
     open_setup_confirmation,
     "dialog.confirmation[open]",
     "[data-action=\"confirm\"]",
     "[data-kvr-dialog-close]"},
};

INSTANTIATE_TEST_SUITE_P(Programs, DialogKeys, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace twk::rig
