// Moving and maximising a window from its page, under a real window manager:
// the test starts its own X server (Xvfb) and openbox on it, so that other
// tests on the shared display are not touched.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "shell/core/app.h"
#include "twk_shell_window_test_pages.h"
#include "tests/rig/processes.h"

// From gdk/gdkx.h and X11/extensions/XTest.h, whose X11 macros clash with
// ordinary names. XTest makes real pointer input, as a user's hand does.
extern "C" {
gboolean gdk_x11_screen_supports_net_wm_hint(GdkScreen* screen, GdkAtom property);
struct _XDisplay;
_XDisplay* XOpenDisplay(const char* name);
int XCloseDisplay(_XDisplay* display);
int XFlush(_XDisplay* display);
int XTestFakeMotionEvent(_XDisplay* display, int screen, int x, int y, unsigned long delay);
int XTestFakeButtonEvent(_XDisplay* display, unsigned int button, int is_press, unsigned long delay);
}

namespace twk::shell {
namespace {

using namespace std::chrono_literals;
using rig::spawn;
using rig::stop;

// An X server of the test's own with openbox on it; DISPLAY points there.
class WindowManagerDisplay : public ::testing::Environment {
 public:
  // SetUp starts Xvfb with a 1280x800 24-bit screen before openbox, because openbox needs a
  // running server. A pid that is not positive fails the whole environment. --sm-disable keeps
  // openbox from contacting a session manager.
  void SetUp() override {
    xvfb_ = rig::start_private_x("1280x800x24");
    ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
    openbox_ = spawn({"openbox", "--sm-disable"});
    ASSERT_GT(openbox_, 0);
  }
  // TearDown stops the processes in reverse order: openbox first, then the server it runs on.
  void TearDown() override {
    stop(openbox_);
    stop(xvfb_);
  }

 private:
  pid_t xvfb_ = -1, openbox_ = -1;
};

// gtest takes ownership of the environment registered here and runs its SetUp before any test.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new WindowManagerDisplay);

// The command handler pushes into `all` on the main thread while the driver thread reads it, so
// every access holds m. has is true if any stored report contains key; count returns how many
// reports do.
struct Reports {
  std::mutex m;
  std::vector<json::Value> all;
  bool has(std::string_view key) {
    std::lock_guard l(m);
    for (const auto& r : all)
      if (r.find(key)) return true;
    return false;
  }
  std::size_t count(std::string_view key) {
    std::lock_guard l(m);
    std::size_t n = 0;
    for (const auto& r : all) n += r.find(key) ? 1 : 0;
    return n;
  }
};

// Runs `fn` on the main thread and waits for its result.
template <class T>
T on_main(App& app, std::function<T()> fn) {
  // The promise is shared with the posted lambda, so it stays alive even if this call returns on
  // timeout before the main thread runs fn.
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  // If posting fails, or the main thread gives no answer within 5s, the result is T{}, which is
  // false for bool. wait_for then treats that as "not yet".
  if (!app.post_main([p, fn] { p->set_value(fn()); })) return T{};
  if (f.wait_for(5s) != std::future_status::ready) return T{};
  return f.get();
}

// Waits (bounded) until `cond` holds on the main thread.
bool wait_for(App& app, std::function<bool()> cond, std::chrono::milliseconds limit = 10s) {
  // Polls every 20ms until the deadline. Each poll can itself block for up to 5s in on_main, so a
  // call can run past limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (on_main<bool>(app, cond)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Calls GTK, so it must run on the main thread. Returns the last toplevel whose title matches
// exactly, or null if none matches or the widget is not realized. g_list_free frees only the list,
// not the windows.
GdkWindow* gdk_window_of(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GdkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::string_view(t) == title) found = gtk_widget_get_window(GTK_WIDGET(l->data));
  }
  g_list_free(all);
  return found;
}


TEST(WindowManager, PageMovesAndMaximisesItsWindow) {
  Reports reports;
  AppConfig c;
  c.identity = {"Shell WM Test", "0.0.1", "com.example.shell-wm-test"};
  c.csp = "default-src 'self'; script-src 'self'; style-src 'self'";
  c.pages = &test::window_pages();
  for (const char* key : {"report", "plugin:window|start_dragging", "plugin:window|toggle_maximize",
                          "plugin:event|listen", "plugin:event|unlisten"})
    c.access.allow(key, CommandGrant::own({"drag"}));
  WindowSpec w;
  w.label = "drag";
  w.url = "win.html";
  w.title = "drag-window";
  w.inner_size = {400, 300};
  // Without decorations the press lands inside the page rather than on a title bar, so only the
  // page can start the move.
  w.decorations = false;
  c.windows = {w};
  auto built = Builder(std::move(c))
                   .commands([&](CommandRequest& req) {
                     if (req.name() != "report") return false;
                     std::lock_guard l(reports.m);
                     reports.all.push_back(req.arg<json::Value>("results").value_or(json::Value()));
                     req.resolve(nullptr);
                     return true;
                   })
                   .build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;

  // app.run() occupies the main thread, so the steps run here and reach GTK only through on_main.
  // Every failure path calls finish so that run returns.
  std::thread driver([&] {
    auto finish = [&](int code) { app.exit(code); };
    // openbox is up once it announces _NET_WM_MOVERESIZE.
    if (!wait_for(app, [] {
          return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(),
                                                     gdk_atom_intern_static_string("_NET_WM_MOVERESIZE"));
        })) {
      ADD_FAILURE() << "openbox did not come up";
      return finish(1);
    }
    if (!wait_for(app, [&] { return reports.has("ready") && gdk_window_of("drag-window") != nullptr; })) {
      ADD_FAILURE() << "the page did not load";
      return finish(1);
    }
    auto win = *app.get_window("drag");
    std::this_thread::sleep_for(300ms);  // let openbox place and map it
    const PhysicalPosition before = win.outer_position().value_or(PhysicalPosition{});

    // Press inside the page, move the pointer with the button held, release.
    _XDisplay* x = XOpenDisplay(nullptr);
    if (!x) {
      ADD_FAILURE() << "no X display for input";
      return finish(1);
    }
    // Puts the pointer at (60,40) inside the window's outer origin plus (dx,dy). Screen -1 means
    // the current screen. Each move is flushed, then waits 40ms so the page can see it.
    auto at = [&](int dx, int dy) {
      XTestFakeMotionEvent(x, -1, before.x + 60 + dx, before.y + 40 + dy, 0);
      XFlush(x);
      std::this_thread::sleep_for(40ms);
    };
    at(0, 0);
    XTestFakeButtonEvent(x, 1, 1, 0);
    XFlush(x);
    std::this_thread::sleep_for(150ms);
    // Small steps from (2,2) to (8,8) let the page report "dragging" before the large moves. The
    // wait's result is ignored; a missing drag shows up in the failure message below.
    for (int i = 1; i <= 4; ++i) at(2 * i, 2 * i);
    wait_for(app, [&] { return reports.has("dragging"); }, 5s);
    // The last step puts the pointer 128,68 from the press point. The checks accept 110..140 in x
    // and 60..80 in y, allowing for where the move actually began.
    for (int i = 1; i <= 12; ++i) at(8 + 10 * i, 8 + 5 * i);
    std::this_thread::sleep_for(200ms);
    XTestFakeButtonEvent(x, 1, 0, 0);
    XFlush(x);
    XCloseDisplay(x);
    bool moved = wait_for(app, [&] {
      auto p = win.outer_position();
      return p && p->x - before.x >= 110 && p->y - before.y >= 60;
    }, 5s);
    auto after = win.outer_position().value_or(PhysicalPosition{});
    EXPECT_TRUE(moved) << "from " << before.x << "," << before.y << " to " << after.x << "," << after.y
                       << (reports.has("dragging") ? "" : "; the page never started the drag")
                       << (reports.has("down") ? "" : "; the page saw no press");
    EXPECT_LE(after.x - before.x, 140);
    EXPECT_LE(after.y - before.y, 80);

    // Maximise from the page, then restore.
    const PhysicalSize normal = win.inner_size().value_or(PhysicalSize{});
    EXPECT_TRUE(app.emit_to("drag", "maximize", json::Value()));
    EXPECT_TRUE(wait_for(app, [&] { return win.is_maximized().value_or(false); }));
    // On the 1280-wide screen, a maximised window should be at least 1200 pixels wide.
    EXPECT_TRUE(wait_for(app, [&] { return win.inner_size().value_or(PhysicalSize{}).width >= 1200; }))
        << "maximised width " << win.inner_size().value_or(PhysicalSize{}).width;
    // A second "maximize" event is expected to restore the window. Its inner size must then match
    // the size recorded before maximising.
    EXPECT_TRUE(app.emit_to("drag", "maximize", json::Value()));
    EXPECT_TRUE(wait_for(app, [&] { return !win.is_maximized().value_or(true); }));
    EXPECT_TRUE(wait_for(app, [&] { return win.inner_size().value_or(PhysicalSize{}) == normal; }));
    finish(0);
  });
  // Runs until finish calls exit. The driver is joined only after run returns, and code holds the
  // exit status.
  auto code = app.run();
  driver.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace twk::shell
