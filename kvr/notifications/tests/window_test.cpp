// The overlay window and OS notification activation for real: an X server
// of the test's own with openbox, the GTK shell, and dunst on the private
// session bus this test runs in (dbus-run-session). xprop and xdotool read
// what the window manager sees. Inside a sway session (the desktop matrix's
// "cards" row sets SWAYSOCK) the overlay is a layer surface instead, and
// only the layer-surface test runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/async/runtime.h"
#include "kvr/notifications/plugin.h"
#include "platform/os_notifications.h"
#include "shell/core/app.h"
#include "tests/rig/temp_dir.h"
#include "tests/rig/processes.h"
#include "kvr_notifications_card_page.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kvr::notifications {
namespace {

using namespace std::chrono_literals;
using twk::rig::spawn;
using twk::rig::stop;
using twk::json::Value;
namespace shell = twk::shell;

// The output of a command line.
std::string output(const std::string& command) {
  std::string out;
  if (FILE* f = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
  }
  return out;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

bool on_sway() { return std::getenv("SWAYSOCK") != nullptr; }

// Xvfb 1920x1080 with openbox and dunst on it.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    if (on_sway()) return;  // sway's own Wayland display
    xvfb_ = twk::rig::start_private_x("1920x1080x24");
    ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
    openbox_ = spawn({"openbox", "--sm-disable"});
    ASSERT_TRUE(eventually([] { return output("xprop -root _NET_SUPPORTED").find("_NET_WM_STATE_ABOVE") != std::string::npos; }))
        << "openbox did not come up";
    dunst_ = spawn({"dunst"});
    ASSERT_TRUE(eventually([] { return output("dunstctl is-paused").find("false") != std::string::npos; }))
        << "dunst did not come up";
  }
  void TearDown() override {
    stop(dunst_);
    stop(openbox_);
    stop(xvfb_);
  }

 private:
  pid_t xvfb_ = -1, openbox_ = -1, dunst_ = -1;
};

const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

// The plug-in on the GTK shell with a main window, its store seeded with
// one notice, the overlay started as the program's setup starts it.
class Program {
 public:
  explicit Program(const twk::shell::PageAssets* pages = nullptr) {
    std::filesystem::create_directories(data / "wisp-notifications");
    std::ofstream(data / "wisp-notifications" / "history.json")
        << R"({"version":1,"dnd":false,"history":[{"id":"n1","title":"t","kind":"success","status":"completed","channel":"external","read":false}]})";
    shell::AppConfig c;
    c.identity = {"Tarnwick", "0.4.3", "com.brellan.tarnwick"};
    c.web_data_dir = (data / "webview").string();
    c.pages = pages;
    shell::WindowSpec main;
    main.label = "main";
    main.title = "Main window";
    main.inner_size = {600, 400};
    c.windows = {main};
    shell::Builder builder(std::move(c));
    builder.plugin(notifications_plugin(
        {}, {.runtime = runtime,
             .data_dir = [d = data.path()]() -> twk::expected<std::filesystem::path, std::string> { return d; },
             .accepts_notifications = [] { return true; }}));
    builder.setup([](shell::App& app) { return start_overlay(app); });
    auto built = builder.build();
    if (!built) {
      ADD_FAILURE() << built.error().message;
      return;
    }
    app = std::move(*built);
    runtime->set_main_poster(app->main_poster());
  }
  ~Program() {
    runtime->set_main_poster({});
    runtime->stop();
    app.reset();
  }
  void run(std::function<void()> body) {
    std::thread driver;
    app->run([&](shell::App& a, shell::RunEvent& ev) {
      if (ev.kind() != shell::RunEventKind::Ready) return;
      driver = std::thread([&a, body] {
        body();
        a.post_main([&a] { a.exit(0); });
      });
    });
    if (driver.joinable()) driver.join();
  }

  twk::rig::TempDir data;
  std::shared_ptr<twk::Runtime> runtime = std::make_shared<twk::Runtime>();
  std::unique_ptr<shell::App> app;
};

std::string window_id(const std::string& title) {
  std::string id = output("xdotool search --name '^" + title + "$'");
  if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
  return id;
}

TEST(OverlayWindow, AboveOutOfTheTaskbarNeverFocusedAndPlaced) {
  Program p;
  ASSERT_TRUE(p.app);
  p.run([&] {
    auto main = p.app->get_window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(eventually([&] { return main->is_focused().value_or(false); })) << "main has the focus first";
    const std::string active = output("xdotool getactivewindow");
    ASSERT_FALSE(active.empty());
    // What present does, through the plug-in's own rules: one card, then
    // the overlay page's request.
    auto overlay = p.app->get_window("kvr-notification-cards");
    ASSERT_TRUE(overlay);
    auto placement = place_cards(MonitorArea{0, 0, 1920, 1080, 1}, 300);
    ASSERT_TRUE(placement);
    ASSERT_TRUE(overlay->set_inner_size({placement->width, placement->height}));
    ASSERT_TRUE(overlay->set_position({placement->x, placement->y}));
    ASSERT_TRUE(overlay->set_always_on_top(true));
    ASSERT_TRUE(overlay->show_without_focus());
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = window_id("Tarnwick")).empty(); })) << "the overlay is mapped";
    std::string props;
    ASSERT_TRUE(eventually([&] {
      props = output("xprop -id " + id + " _NET_WM_STATE _NET_WM_WINDOW_TYPE");
      return props.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    })) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_NOTIFICATION"), std::string::npos) << props;
    std::string geometry;
    EXPECT_TRUE(eventually([&] {
      geometry = output("xdotool getwindowgeometry " + id);
      return geometry.find("Position: 1440,780") != std::string::npos && geometry.find("Geometry: 480x300") != std::string::npos;
    })) << geometry;
    std::this_thread::sleep_for(300ms);  // a window manager that would focus it has had its chance
    EXPECT_EQ(output("xdotool getactivewindow"), active) << "the active window is unchanged";
    EXPECT_FALSE(overlay->is_focused().value_or(true));
    // A click on the overlay does not take the focus either.
    output("xdotool mousemove 1600 900 click 1");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(output("xdotool getactivewindow"), active) << "still unchanged after a click";
  });
}

// Pixels of an X window (or the root) read from the X server: 0xAARRGGBB for
// a window with alpha, 0xffRRGGBB otherwise.
class XPixels {
 public:
  XPixels() : d_(XOpenDisplay(nullptr)) {}
  ~XPixels() {
    if (d_) XCloseDisplay(d_);
  }
  XPixels(const XPixels&) = delete;
  XPixels& operator=(const XPixels&) = delete;
  explicit operator bool() const { return d_ != nullptr; }
  unsigned long root() const { return DefaultRootWindow(d_); }

  std::optional<std::uint32_t> at(unsigned long window, int x, int y) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, window, &a)) return std::nullopt;
    XImage* img = XGetImage(d_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    auto p = static_cast<std::uint32_t>(XGetPixel(img, 0, 0));
    XDestroyImage(img);
    return a.depth == 32 ? p : (p | 0xff000000u);
  }
  // The screen's area as a PNG file: what a person sees there.
  bool save_screen(int x, int y, int w, int h, const std::string& path) {
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), x, y, w, h, AllPlanes, ZPixmap);
    if (!img) return false;
    std::string rgb(static_cast<std::size_t>(w) * h * 3, '\0');
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        auto p = XGetPixel(img, i, j);
        auto* o = &rgb[(static_cast<std::size_t>(j) * w + i) * 3];
        o[0] = static_cast<char>((p >> 16) & 0xff);
        o[1] = static_cast<char>((p >> 8) & 0xff);
        o[2] = static_cast<char>(p & 0xff);
      }
    XDestroyImage(img);
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgb.data()), GDK_COLORSPACE_RGB, FALSE,
                                             8, w, h, w * 3, nullptr, nullptr);
    const bool saved = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return saved;
  }

 private:
  Display* d_;
};

std::string hex(std::optional<std::uint32_t> p) {
  if (!p) return "none";
  char b[16];
  std::snprintf(b, sizeof b, "%08x", *p);
  return b;
}

// Without a compositing manager the overlay cannot be clear around its card:
// it rests on the colour its page gave (the cards' surface in the current
// theme), edge to edge, light and dark. A compositor starting while it is
// shown makes the corners clear again, and its going makes them opaque.
TEST(OverlayWindow, OpaqueOnTheSurfaceColourUntilACompositorBlendsIt) {
  if (on_sway()) GTEST_SKIP() << "a Wayland compositor always blends";
  Program p(&test::card_page());
  ASSERT_TRUE(p.app);
  XPixels x;
  ASSERT_TRUE(x);
  const std::string shots = std::string(TWK_SCREENSHOT_DIR) + "/desktops";
  std::filesystem::create_directories(shots);
  p.run([&] {
    auto overlay = p.app->get_window("kvr-notification-cards");
    ASSERT_TRUE(overlay);
    auto placement = place_cards(MonitorArea{0, 0, 1920, 1080, 1}, 232);
    ASSERT_TRUE(placement);
    ASSERT_TRUE(overlay->set_inner_size({placement->width, placement->height}));
    ASSERT_TRUE(overlay->set_position({placement->x, placement->y}));
    ASSERT_TRUE(overlay->set_background_color({0x22, 0x18, 0x10, 255}));
    ASSERT_TRUE(overlay->show_without_focus());
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = window_id("Tarnwick")).empty(); })) << "the overlay is mapped";
    const unsigned long win = std::stoul(id);
    const std::uint32_t card = 0xff2878c8;
    struct Case {
      const char* name;
      shell::Color surface;
      std::uint32_t pixel;
    };
    for (const Case& c : {Case{"dark", {0x22, 0x18, 0x10, 255}, 0xff221810},
                          Case{"light", {0xFF, 0xFD, 0xFB, 255}, 0xfffffdfb}}) {
      ASSERT_TRUE(overlay->set_background_color(c.surface));
      std::optional<std::uint32_t> corner, edge, middle;
      EXPECT_TRUE(eventually([&] {
        corner = x.at(win, 1, 1);
        edge = x.at(win, 240, 4);
        middle = x.at(win, 240, 116);
        return corner == c.pixel && edge == c.pixel && middle == card;
      })) << c.name << ": corner " << hex(corner) << ", edge " << hex(edge) << ", card " << hex(middle);
      // On screen too (no compositor: the window's pixels are the screen's).
      EXPECT_EQ(x.at(x.root(), placement->x + 1, placement->y + 1), c.pixel) << c.name << " on screen";
      EXPECT_TRUE(x.save_screen(placement->x - 40, placement->y - 40, 480 + 40, 232 + 40,
                                shots + "/card-uncomposited-" + c.name + ".png"));
    }

    // A compositing manager comes: the margins around the card turn clear.
    pid_t compositor = spawn({"xcompmgr"});
    std::optional<std::uint32_t> corner;
    EXPECT_TRUE(eventually([&] {
      corner = x.at(win, 1, 1);
      return corner && (*corner >> 24) == 0;
    })) << "corner " << hex(corner);
    EXPECT_EQ(x.at(win, 240, 116), card) << "the card itself stays";
    // And goes: opaque again, on the last surface colour.
    stop(compositor);
    EXPECT_TRUE(eventually([&] {
      corner = x.at(win, 1, 1);
      return corner == 0xfffffdfbu;
    })) << "corner " << hex(corner);
  });
}

// On a layer-shell compositor (sway): the overlay is a layer surface on the
// overlay layer anchored bottom-right, never focused, out of the task list
// (sway's tree holds no node for it), and the main window keeps the focus.
TEST(OverlayLayerSurface, BottomRightNeverFocusedOutOfTheTaskList) {
  if (!on_sway()) GTEST_SKIP() << "runs inside the desktop matrix's sway row";
  Program p;
  ASSERT_TRUE(p.app);
  p.run([&] {
    auto main = p.app->get_window("main");
    ASSERT_TRUE(main);
    const auto focused_is_main = [] {
      return output("swaymsg -t get_tree | python3 -c \"import json,sys\n"
                    "def walk(n):\n"
                    "  if n.get('focused'): print(n.get('name'))\n"
                    "  for c in n.get('nodes', []) + n.get('floating_nodes', []): walk(c)\n"
                    "walk(json.load(sys.stdin))\"")
                 .find("Main window") != std::string::npos;
    };
    ASSERT_TRUE(eventually(focused_is_main)) << "main has the focus first";
    auto overlay = p.app->get_window("kvr-notification-cards");
    ASSERT_TRUE(overlay);
    auto placement = place_cards(MonitorArea{0, 0, 1600, 1000, 1}, 300);
    ASSERT_TRUE(placement);
    ASSERT_TRUE(overlay->set_inner_size({placement->width, placement->height}));
    ASSERT_TRUE(overlay->set_position({placement->x, placement->y}));
    ASSERT_TRUE(overlay->show_without_focus());
    const char* log = std::getenv("SWAY_LOG");
    ASSERT_NE(log, nullptr);
    std::string line;
    ASSERT_TRUE(eventually([&] {
      line = output(std::string("grep 'new layer surface: namespace tarnwick-kvr-notification-cards' ") + log);
      return !line.empty();
    })) << "no layer surface";
    // Layer 3 is the overlay layer; anchor 10 is bottom (2) and right (8).
    EXPECT_NE(line.find("layer 3 anchor 10"), std::string::npos) << line;
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(focused_is_main()) << "the overlay took the focus";
    EXPECT_FALSE(overlay->is_focused().value_or(true));
    EXPECT_EQ(output("swaymsg -t get_tree").find("\"name\": \"Tarnwick\""), std::string::npos)
        << "the overlay is in the task list";
    if (const char* shots = std::getenv("SHOTS")) output(std::string("grim ") + shots + "/cards.png");
  });
}

TEST(Activation, ANotificationClickBringsMainForwardAndTellsThePages) {
  Program p;
  ASSERT_TRUE(p.app);
  std::mutex m;
  std::vector<std::string> opened;
  p.app->listen("kvr-notification-open", [&](const Value& payload) {
    std::lock_guard l(m);
    opened.push_back(payload.is_string() ? payload.as_string() : "?");
  });
  p.run([&] {
    auto main = p.app->get_window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(eventually([&] { return main->is_visible().value_or(false); }));
    ASSERT_TRUE(main->hide());
    // A notice the history does not hold: nothing happens.
    auto shown = twk::platform::show_os_notification("Tarnwick", "Чужое", "unknown notice",
                                                     *twk::json::parse(R"({"kvrNoticeId":"nobody"})"));
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(eventually([] { return output("dunstctl count displayed").find('1') != std::string::npos; }));
    output("dunstctl action 0");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(main->is_visible().value_or(true));
    {
      std::lock_guard l(m);
      EXPECT_TRUE(opened.empty());
    }
    // One that it holds.
    shown = twk::platform::show_os_notification("Tarnwick", "Готово", "known notice",
                                                *twk::json::parse(R"({"kvrNoticeId":"n1"})"));
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(eventually([] { return output("dunstctl count displayed").find('1') != std::string::npos; }));
    output("dunstctl action 0");
    EXPECT_TRUE(eventually([&] {
      std::lock_guard l(m);
      return !opened.empty();
    })) << "the open event";
    std::lock_guard l(m);
    EXPECT_EQ(opened, (std::vector<std::string>{"n1"}));
    EXPECT_TRUE(main->is_visible().value_or(false));
    EXPECT_TRUE(eventually([&] { return main->is_focused().value_or(false); }, 5s));
  });
}

TEST(DesktopSetting, BannersOffMeansNotAccepting) {
  // The keyfile backend (set for this test) holds what gsettings wrote.
  ASSERT_EQ(std::system("gsettings set org.gnome.desktop.notifications show-banners false"), 0);
  EXPECT_FALSE(twk::platform::desktop_accepts_notifications());
}

}  // namespace
}  // namespace kvr::notifications
