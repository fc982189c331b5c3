// The real program's start-up and idle memory against WebKitGTK's own
// MiniBrowser opening a one-line local page, and the size of what the main
// page loads.
//
// Each start runs on an X server of its own (no window manager) with a home
// of its own (fresh data, settings and runtime folders). The caches (fonts,
// GStreamer's plug-in registry, shaders) are shared and warmed by one start
// of each program before the rounds: what every start after the first one
// on a computer finds. The session bus is the one the benchmark runs on
// (scripts/run-bench gives it a private one), as a desktop session has. The time is from the
// start of the process to the first window showing its first screen painted:
// for MiniBrowser the page's own colour at the centre of its window, for the
// program its main window with the welcome screen drawn (text: many colours,
// not the plain background it is shown with before the page paints). The
// memory is the proportional set size (PSS) of the whole process tree (the
// program and every web, network and other helper process it started), once
// it is idle: 5 s after the start, and at least 2 s after the first paint.
// PSS splits a page among every process on the machine that maps it, so it
// drops while other WebKit processes run (other work on a shared machine):
// the second memory figure counts the tree's resident pages, each physical
// page once however many of the tree's processes map it, which nothing
// outside the tree changes.
//
// TWK_BENCH_BASELINE=/path/to/another/tarnwick-desktop measures that build in
// place of MiniBrowser, window and paint alike: a change's own effect, A
// against B in the same rounds.
//
// Rounds alternate which of the two starts first.
//
// A card's first appearance is measured in the release build as a user
// raises it: the bell and then the centre's test button clicked through
// XTest at the places the accessibility bus gives, from the test button's
// click to the card painted in the overlay window (measure_card_release).
// Beside it, the earlier figure in the program's test build under
// WebKitGTK's WebDriver: the notification centre's test notice, from the
// moment the page raises it (its button's click handler runs) to the card
// painted, in starts of their own with a tray host, after the tray panel
// was opened once; the memory of those starts at rest, after the panel and
// after the card.
#include <fcntl.h>
#include <sys/types.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

// GIO and AT-SPI's constants before Xlib's macros.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include "bench/bench_report.h"
#include "shell/core/page_assets.h"
#include "tests/rig/processes.h"
#include "tests/rig/temp_dir.h"
#include "tests/rig/webdriver/webdriver_client.h"
#include "twk_desktop_ui.h"

// Last: Xlib defines macros (Bool, None, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUNDS = 7;  // TWK_BENCH_ROUNDS replaces it

int rounds() {
  const char* v = std::getenv("TWK_BENCH_ROUNDS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : ROUNDS;
}
constexpr auto IDLE_AFTER_START = 5s;
constexpr auto IDLE_AFTER_PAINT = 2s;
constexpr auto PAINT_LIMIT = 30s;

// The reference page: one line, its own colour so its paint is seen.
constexpr const char* REFERENCE_PAGE =
    "<!doctype html><title>Tarnwick</title><body style=\"background:#2f6f5e;color:#fff\">Tarnwick</body>\n";
constexpr unsigned long REFERENCE_COLOUR = 0x2f6f5e;

struct Process {
  pid_t pid;
  std::string name;
  double pss_mb;
};

// Every process whose parent chain reaches `root`, with `root` itself.
std::vector<Process> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string dir = entry.path().filename();
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid …; comm may hold spaces and parentheses.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    if (!(rest >> state >> ppid)) continue;
    const pid_t pid = std::stoi(dir);
    parent[pid] = ppid;
    name[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<Process> out;
  for (const auto& [pid, ppid] : parent) {
    pid_t at = pid;
    for (int depth = 0; depth < 64 && at > 1 && at != root; ++depth) {
      auto it = parent.find(at);
      at = it == parent.end() ? 0 : it->second;
    }
    if (at != root) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    double kb = 0;
    while (std::getline(rollup, line))
      if (line.rfind("Pss:", 0) == 0) kb = std::strtod(line.c_str() + 4, nullptr);
    out.push_back({pid, name[pid], kb / 1024.0});
  }
  return out;
}

// The tree's resident pages, each physical page once (its frame numbers
// from /proc/PID/pagemap, which only root reads); nothing without them.
std::optional<double> resident_once_mb(const std::vector<Process>& tree) {
  std::unordered_set<std::uint64_t> frames;
  std::vector<std::uint64_t> entries(1 << 16);
  for (const auto& p : tree) {
    const std::string dir = "/proc/" + std::to_string(p.pid);
    std::ifstream smaps(dir + "/smaps");
    const int pagemap = ::open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::string line;
    std::uint64_t start = 0, end = 0;
    bool any_frame = false;
    while (std::getline(smaps, line)) {
      unsigned long long a, b;
      if (std::sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2 && line.find(':') > line.find(' ')) {
        start = a, end = b;
        continue;
      }
      if (line.rfind("Rss:", 0) != 0 || std::strtoull(line.c_str() + 4, nullptr, 10) == 0) continue;
      for (std::uint64_t page = start / 4096; page < end / 4096;) {
        const std::size_t n = std::min<std::uint64_t>(entries.size(), end / 4096 - page);
        const ssize_t got = ::pread(pagemap, entries.data(), n * 8, static_cast<off_t>(page * 8));
        if (got <= 0) break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / 8; ++i) {
          if (!(entries[i] >> 63)) continue;  // not present
          const std::uint64_t frame = entries[i] & ((std::uint64_t{1} << 55) - 1);
          if (frame) any_frame = true, frames.insert(frame);
        }
        page += static_cast<std::uint64_t>(got) / 8;
      }
    }
    ::close(pagemap);
    if (!any_frame) return std::nullopt;  // frame numbers hidden: not root
  }
  return frames.size() * 4096.0 / (1024 * 1024);
}

double total_pss(const std::vector<Process>& tree) {
  double sum = 0;
  for (const auto& p : tree) sum += p.pss_mb;
  return sum;
}

// A home of its own for one start: nothing left from an earlier one but
// the shared caches.
std::vector<std::string> fresh_home_env(const fs::path& home, const fs::path& cache) {
  for (const char* sub : {"config", "share", "runtime"}) fs::create_directories(home / sub);
  fs::create_directories(cache);
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  return {"HOME=" + home.string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_DATA_HOME=" + (home / "share").string(),
          "XDG_CACHE_HOME=" + cache.string(),
          "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
          // No accessibility bus: neither program is asked to start one.
          "NO_AT_BRIDGE=1"};
}

// Starts `argv` in a process group of its own with `env` added (an entry
// "-NAME" removes NAME).
pid_t launch(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // "-NAME" takes NAME out of the environment.
    for (const auto& e : env) e.starts_with('-') ? (void)::unsetenv(e.c_str() + 1) : (void)::putenv(const_cast<char*>(e.c_str()));
    int null = ::open("/dev/null", O_RDWR);
    int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err >= 0 ? err : null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  if (!twk::rig::wait_for(pid, 3s)) ::kill(-pid, SIGKILL);
  // Helpers of the group that outlive the program.
  ::kill(-pid, SIGKILL);
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// When the window shows its first screen.
using Painted = bool (*)(Display*, Window, const XWindowAttributes&);

bool reference_painted(Display* d, Window w, const XWindowAttributes& a) {
  XImage* img = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  const bool ok = (XGetPixel(img, 0, 0) & 0xffffff) == REFERENCE_COLOUR;
  XDestroyImage(img);
  return ok;
}

// The main window (its size, not a small helper window) with its page
// drawn: text and controls bring many colours where there was one.
std::size_t count_colours(Display* d, Window w, const XWindowAttributes& a, std::size_t enough) {
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  std::unordered_set<unsigned long> colours;
  for (int y = 0; y < a.height && colours.size() < enough; y += 2)
    for (int x = 0; x < a.width && colours.size() < enough; x += 2) colours.insert(XGetPixel(img, x, y) & 0xffffff);
  XDestroyImage(img);
  return colours.size();
}

bool program_painted(Display* d, Window w, const XWindowAttributes& a) {
  return a.width >= 600 && a.height >= 500 && count_colours(d, w, a, 16) >= 16;
}

struct Start {
  std::optional<double> paint_ms;
  double pss_mb = 0;
  std::optional<double> resident_mb;
  std::vector<Process> tree;
  // With a tray host: the panel's first appearance after a right click on
  // the icon, and the memory once it has been shown.
  std::optional<double> panel_ms;
  double pss_after_panel_mb = 0;
  std::optional<double> resident_after_panel_mb;
};

// The tray panel: a window of its size with its card drawn (the page's
// colours on the transparent window's black).
// The panel may reach past the screen's edge by its transparent margin: only
// its part on screen is read (X reads no pixels off the screen).
bool panel_painted(Display* d, Window w, const XWindowAttributes& a) {
  if (a.width < 300 || a.width > 500 || a.height < 200 || a.height > 700) return false;
  int x = 0, y = 0;
  Window child;
  const Window root = DefaultRootWindow(d);
  if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return false;
  XWindowAttributes screen{};
  XGetWindowAttributes(d, root, &screen);
  XWindowAttributes on_screen = a;
  const int left = std::max(0, -x), top = std::max(0, -y);
  on_screen.width = std::min(a.width, screen.width - x) - left;
  on_screen.height = std::min(a.height, screen.height - y) - top;
  if (on_screen.width <= 0 || on_screen.height <= 0) return false;
  XImage* img = XGetImage(d, w, left, top, on_screen.width, on_screen.height, AllPlanes, ZPixmap);
  if (!img) return false;
  std::unordered_set<unsigned long> colours;
  for (int j = 0; j < on_screen.height && colours.size() < 12; j += 2)
    for (int i = 0; i < on_screen.width && colours.size() < 12; i += 2) colours.insert(XGetPixel(img, i, j) & 0xffffff);
  XDestroyImage(img);
  return colours.size() >= 12;
}

// A right click on the icon (trayer at the top right holds only ours), then
// the time until the panel shows its card; the memory 2 s after.
void measure_panel(Display* d, pid_t pid, Start& result) {
  const Window root = DefaultRootWindow(d);
  const pid_t move = twk::rig::spawn({"xdotool", "mousemove", "1904", "16"});
  (void)twk::rig::wait_for(move, 5s);
  // The pointer's arrival reaches the icon's window before the click.
  std::this_thread::sleep_for(300ms);
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  // The click itself from here (XTest), not from a process started for it:
  // the time runs from the button reaching the X server, and an xdotool
  // start (10-40 ms on a loaded machine) is no part of the figure.
  const auto clicked = Clock::now();
  XTestFakeButtonEvent(d, 3, True, CurrentTime);
  XTestFakeButtonEvent(d, 3, False, CurrentTime);
  XFlush(d);
  std::vector<Window> mapped;
  while (!result.panel_ms && Clock::now() - clicked < 10s) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && e.xmap.event == root) mapped.push_back(e.xmap.window);
    }
    for (Window w : mapped) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
      if (panel_painted(d, w, a)) {
        result.panel_ms = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
        break;
      }
    }
    if (!result.panel_ms) std::this_thread::sleep_for(1ms);
  }
  if (!result.panel_ms) {
    for (Window w : mapped) {
      XWindowAttributes a{};
      XGetWindowAttributes(d, w, &a);
      std::fprintf(stderr, "  panel: window 0x%lx %dx%d, state %d, %zu colours\n", w, a.width, a.height, a.map_state,
                   a.map_state == IsViewable ? count_colours(d, w, a, 1000) : 0);
    }
    return;
  }
  std::this_thread::sleep_for(IDLE_AFTER_PAINT);
  const auto tree = process_tree(pid);
  result.pss_after_panel_mb = total_pss(tree);
  result.resident_after_panel_mb = resident_once_mb(tree);
}

// True when `w` is a notification window (the card overlay).
bool notification_window(Display* d, Window w) {
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom notification = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
  Atom got_type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, type, 0, 16, False, XA_ATOM, &got_type, &format, &n, &after, &data) != Success || !data)
    return false;
  bool found = false;
  if (format == 32)
    for (unsigned long i = 0; i < n; ++i) found = found || reinterpret_cast<Atom*>(data)[i] == notification;
  XFree(data);
  return found;
}

// The program's process in a start under WebDriver (the driver starts it):
// the test build's process whose HOME is the start's own.
std::optional<pid_t> program_with_home(const fs::path& program, const fs::path& home) {
  const auto found = twk::rig::processes_with_home(program, home);
  return found.empty() ? std::nullopt : std::optional<pid_t>(found.front());
}

struct CardStart {
  std::optional<double> card_ms;         // the notice raised in the main page to the card painted
  std::optional<double> click_card_ms;   // the driver's click to the card painted
  std::optional<double> saved_ms;  // the notice raised to the history written (the notice is then delivered)
  std::optional<double> panel_ms;
  double pss_rest_mb = 0, pss_after_panel_mb = 0, pss_after_card_mb = 0;
  std::optional<double> resident_rest_mb, resident_after_panel_mb, resident_after_card_mb;
};

// A private X server for one start, watched for new windows, with a tray
// host at the top right when asked (trayer, holding only our icon). Ended
// after the start it served.
struct BenchScreen {
  pid_t x = -1;
  pid_t tray = -1;
  Display* display = nullptr;
  Window root = 0;

  explicit BenchScreen(bool with_tray) {
    x = twk::rig::start_private_x("1920x1080x24");
    if (x < 0) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return;
    }
    display = XOpenDisplay(nullptr);
    if (!display) return;
    XSetErrorHandler(ignore_x_error);
    root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    if (with_tray) {
      tray = twk::rig::spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                              "32", "--SetDockType", "true", "--SetPartialStrut", "true"});
      std::this_thread::sleep_for(500ms);  // its selection is owned before the program looks
    }
  }
  ~BenchScreen() {
    if (tray > 0) (void)twk::rig::stop(tray);
    if (display) XCloseDisplay(display);
    if (x >= 0) twk::rig::stop(x);
  }
  BenchScreen(const BenchScreen&) = delete;
  BenchScreen& operator=(const BenchScreen&) = delete;
  bool ok() const { return display != nullptr; }
};

// The windows viewable on the screen now (a card is looked for among the
// windows mapped after).
std::set<Window> viewable_windows(Display* d) {
  std::set<Window> out;
  Window r, parent, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &r, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) out.insert(children[i]);
    }
    XFree(children);
  }
  return out;
}

// What a card's arrival is told from, taken just before the click that
// raises it: the windows viewable then (the X events until then dropped)
// and the history file as it was (each save writes a new file in its
// place: another inode).
struct CardWatch {
  std::set<Window> before;
  fs::path history;
  ino_t before_save = 0;
};

ino_t inode_of(const fs::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

CardWatch watch_for_card(Display* d, const fs::path& home) {
  CardWatch w{viewable_windows(d), home / "config/com.brellan.tarnwick/wisp-notifications/history.json", 0};
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  w.before_save = inode_of(w.history);
  return w;
}

// From `since` until a notification window mapped since (not in
// `watch.before`) shows its card (twelve colours or more), at most 10 s;
// `saved_at` when the history file was written anew on the way, `shown_at`
// when the notification window's map reached the benchmark.
void wait_for_card(Display* d, const CardWatch& watch, Clock::time_point since,
                   std::optional<Clock::time_point>& saved_at, std::optional<Clock::time_point>& shown_at,
                   std::optional<Clock::time_point>& painted_at, std::vector<Window>& mapped) {
  const Window root = DefaultRootWindow(d);
  const auto& before = watch.before;
  const auto inode = [&] { return inode_of(watch.history); };
  const ino_t before_save = watch.before_save;
  while (!painted_at && Clock::now() - since < 10s) {
    if (!saved_at && inode() != before_save) saved_at = Clock::now();
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && e.xmap.event == root && !before.contains(e.xmap.window))
        mapped.push_back(e.xmap.window);
    }
    for (Window w : mapped) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || !notification_window(d, w)) continue;
      if (!shown_at) shown_at = Clock::now();
      if (a.width >= 300 && a.width <= 500 && a.height >= 60 && count_colours(d, w, a, 12) >= 12) {
        painted_at = Clock::now();
        break;
      }
    }
    if (!painted_at) std::this_thread::sleep_for(1ms);
  }
}

// A control of the program's page as the accessibility bus shows it: the
// first whose role is `role` and whose name begins with `name`, with its
// place on the screen. The release build carries no driver: the benchmark
// finds the bell and the test button the way a screen reader does (WebKit
// gives each of the page's controls its role, name and extents).
struct Control {
  int x = 0, y = 0, width = 0, height = 0;
  bool enabled = false;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

// The accessibility bus, asked directly over D-Bus (each call bounded; the
// client library dispatches the bus's signals inside its own calls and
// deadlocked there once the page changed under it).
class A11yBus {
 public:
  A11yBus() {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) return;
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    g_object_unref(session);
    if (!reply) return;
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_variant_unref(reply);
  }
  ~A11yBus() {
    if (bus_) g_object_unref(bus_);
  }
  A11yBus(const A11yBus&) = delete;
  A11yBus& operator=(const A11yBus&) = delete;

  bool connected() const { return bus_ != nullptr; }
  // The processes of the applications on the bus (for a diagnosis).
  std::vector<pid_t> applications() {
    std::vector<pid_t> out;
    if (!bus_) return out;
    for (const auto& [app_name, app_path] : children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
      if (GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetConnectionUnixProcessID", g_variant_new("(s)", app_name.c_str()), "(u)")) {
        guint32 got = 0;
        g_variant_get(owner, "(u)", &got);
        g_variant_unref(owner);
        out.push_back(static_cast<pid_t>(got));
      }
    return out;
  }
  // The first control of process `pid` with `role` whose name begins with
  // `name`, with its place on the screen.
  std::optional<Control> find(pid_t pid, AtspiRole role, const std::string& name) {
    if (!bus_) return std::nullopt;
    for (const auto& [app_name, app_path] : children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
      GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", app_name.c_str()), "(u)");
      if (!owner) continue;
      guint32 got = 0;
      g_variant_get(owner, "(u)", &got);
      g_variant_unref(owner);
      if (static_cast<pid_t>(got) != pid) continue;
      int budget = 5000;
      if (auto found = find_in(app_name, app_path, role, name, 0, budget)) return found;
    }
    return std::nullopt;
  }

 private:
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus_, dest.c_str(), path.c_str(), iface, method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  }
  // One at a time: GetChildren does not cross into an embedded document (the
  // web view's page lives in the web process), GetChildAtIndex does.
  std::vector<std::pair<std::string, std::string>> children(const std::string& dest, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    GVariant* count = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", "ChildCount"), "(v)");
    if (!count) return out;
    GVariant* value = nullptr;
    g_variant_get(count, "(v)", &value);
    const gint32 n = g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value) : 0;
    g_variant_unref(value);
    g_variant_unref(count);
    for (gint32 i = 0; i < std::min(n, 1000); ++i) {
      GVariant* child = call(dest, path, "org.a11y.atspi.Accessible", "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
      if (!child) continue;
      const gchar *d = nullptr, *p = nullptr;
      g_variant_get(child, "((&s&o))", &d, &p);
      if (std::string(p) != "/org/a11y/atspi/null") out.emplace_back(d, p);
      g_variant_unref(child);
    }
    return out;
  }
  std::optional<Control> find_in(const std::string& dest, const std::string& path, AtspiRole role,
                                 const std::string& name, int depth, int& budget) {
    if (depth > 40 || --budget < 0) return std::nullopt;
    if (GVariant* r = call(dest, path, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)")) {
      guint32 got = 0;
      g_variant_get(r, "(u)", &got);
      g_variant_unref(r);
      if (got == static_cast<guint32>(role)) {
        if (auto c = matching(dest, path, name)) return c;
      }
    }
    for (const auto& [d, p] : children(dest, path))
      if (auto found = find_in(d, p, role, name, depth + 1, budget)) return found;
    return std::nullopt;
  }
  std::optional<Control> matching(const std::string& dest, const std::string& path, const std::string& name) {
    GVariant* n = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
    if (!n) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(n, "(v)", &value);
    const bool match = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
                       std::string(g_variant_get_string(value, nullptr)).starts_with(name);
    g_variant_unref(value);
    g_variant_unref(n);
    if (!match) return std::nullopt;
    Control c;
    GVariant* e = call(dest, path, "org.a11y.atspi.Component", "GetExtents",
                       g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((iiii))");
    if (!e) return std::nullopt;
    g_variant_get(e, "((iiii))", &c.x, &c.y, &c.width, &c.height);
    g_variant_unref(e);
    if (GVariant* st = call(dest, path, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)")) {
      GVariantIter* it = nullptr;
      g_variant_get(st, "(au)", &it);
      std::vector<guint32> words;
      guint32 w = 0;
      while (g_variant_iter_next(it, "u", &w)) words.push_back(w);
      g_variant_iter_free(it);
      g_variant_unref(st);
      const auto has = [&](int state) {
        const auto i = static_cast<std::size_t>(state / 32);
        return i < words.size() && (words[i] >> (state % 32)) & 1u;
      };
      c.enabled = has(ATSPI_STATE_ENABLED) && has(ATSPI_STATE_SHOWING);
    }
    if (c.width <= 0 || c.height <= 0) return std::nullopt;
    return c;
  }

  GDBusConnection* bus_ = nullptr;
};

// Looks for the control in the application of process `pid` until it is
// there and enabled, at most `limit`.
std::optional<Control> wait_for_control(A11yBus& bus, pid_t pid, AtspiRole role, const std::string& name,
                                        Clock::duration limit) {
  for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    auto found = bus.find(pid, role, name);
    if (found && found->enabled) return found;
  }
  return std::nullopt;
}

// The pointer moved onto (x, y) and, `rest` later, button 1 clicked there
// through XTest; returns when the button went down.
Clock::time_point click_at(Display* d, int x, int y, Clock::duration rest) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(rest);
  const auto at = Clock::now();
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  return at;
}

// One start of `automation` (a test build) under WebDriver with a tray host:
// idle, the memory; the tray panel opened once (measure_panel); then the
// centre's test notice and the time from its click until a notification
// window, shown since, shows its card (twelve colours or more); the memory
// 2 s later.
CardStart measure_card_start(const fs::path& automation, const fs::path& scratch, const std::string& name) {
  CardStart result;
  const BenchScreen screen(true);
  if (!screen.ok()) return result;
  Display* d = screen.display;
  twk::rig::TempDir home;
  twk::rig::WebDriverSession::Options o;
  o.program = automation;
  o.driver = TWK_WEBKIT_DRIVER;
  o.driver_log = scratch / (name + ".log");
  o.env = fresh_home_env(home.path(), scratch / "cache");
  const auto started = Clock::now();
  auto session = twk::rig::WebDriverSession::start(o);
  const auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s (see %s.log)\n", name.c_str(), what.c_str(), name.c_str());
  };
  std::optional<pid_t> pid;
  if (!session) {
    fail(session.error());
  } else if (auto loaded = (*session)->wait_until(
                 "return document.readyState === 'complete' && typeof window.__TWK__ === 'object';", 60s);
             !loaded) {
    fail("main page: " + loaded.error());
  } else if (pid = program_with_home(automation, home.path()); !pid) {
    fail("no program process");
  } else {
    twk::rig::WebDriverSession& s = **session;
    std::this_thread::sleep_until(std::max(started + IDLE_AFTER_START, Clock::now() + IDLE_AFTER_PAINT));
    auto tree = process_tree(*pid);
    result.pss_rest_mb = total_pss(tree);
    result.resident_rest_mb = resident_once_mb(tree);
    Start panel;
    measure_panel(d, *pid, panel);
    result.panel_ms = panel.panel_ms;
    result.pss_after_panel_mb = panel.pss_after_panel_mb;
    result.resident_after_panel_mb = panel.resident_after_panel_mb;
    // The centre's panel, its buttons ready (the page is connected to the
    // notifications plug-in).
    auto bell = s.wait_for(".wisp-history-bell", 20s);
    auto ready = bell && s.click(*bell)
                     ? s.wait_until("const test = document.querySelector('.wisp-history-panel [data-action=\"test\"]');"
                                    "return test !== null && !test.disabled;",
                                    30s)
                     : twk::expected<void, std::string>(twk::unexpected(std::string("no bell")));
    if (!ready) {
      fail("the centre's panel: " + ready.error());
    } else {
      const CardWatch watch = watch_for_card(d, home.path());
      // The notice is raised by the test button's own click handler: a
      // listener before it (capture, on the document) notes the moment on
      // the page's clock, its time origin plus its monotonic time, which is
      // the wall clock the benchmark reads too.
      auto noting = s.execute(
          "delete window.__twkBenchNoticeAt;"
          "document.addEventListener('click', (event) => {"
          "  if (event.target.closest?.('.wisp-history-panel [data-action=\"test\"]'))"
          "    window.__twkBenchNoticeAt = performance.timeOrigin + performance.now();"
          "}, { capture: true, once: true });"
          "return true;");
      if (!noting) fail("the notice's moment: " + noting.error());
      const auto clicked = Clock::now();
      const auto clicked_wall = std::chrono::system_clock::now();
      auto click = s.execute("document.querySelector('.wisp-history-panel [data-action=\"test\"]').click(); return true;");
      if (!click) fail("the test notice: " + click.error());
      std::optional<Clock::time_point> saved_at, shown_at, painted_at;
      std::vector<Window> mapped;
      if (click) wait_for_card(d, watch, clicked, saved_at, shown_at, painted_at, mapped);
      const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
      if (painted_at) {
        result.click_card_ms = ms(*painted_at - clicked);
        // The page's wall-clock moment, on the benchmark's monotonic clock.
        auto noticed = s.execute("return window.__twkBenchNoticeAt ?? null;");
        if (auto at = noticed ? noticed->get_double() : std::nullopt) {
          const double after_click_ms =
              *at -
              std::chrono::duration<double, std::milli>(clicked_wall.time_since_epoch()).count();
          const auto raised = clicked + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double, std::milli>(after_click_ms));
          result.card_ms = ms(*painted_at - raised);
          if (saved_at) result.saved_ms = ms(*saved_at - raised);
        } else {
          fail("the notice's moment was not noted");
        }
      }
      if (click && !painted_at) {
        for (Window w : mapped) {
          XWindowAttributes a{};
          XGetWindowAttributes(d, w, &a);
          std::fprintf(stderr, "  card: window 0x%lx %dx%d, state %d, %zu colours\n", w, a.width, a.height,
                       a.map_state, a.map_state == IsViewable ? count_colours(d, w, a, 1000) : 0);
        }
      }
      if (result.card_ms) {
        std::this_thread::sleep_for(IDLE_AFTER_PAINT);
        tree = process_tree(*pid);
        result.pss_after_card_mb = total_pss(tree);
        result.resident_after_card_mb = resident_once_mb(tree);
      }
    }
  }
  if (session) {
    (void)(*session)->end();
    session->reset();
  }
  // Closed, the program stays in the tray: it is ended, once it is known
  // to be still this start's program.
  for (const auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    auto still = program_with_home(automation, home.path());
    if (!still) break;
    ::kill(*still, Clock::now() + 2s < until ? SIGTERM : SIGKILL);
  }
  return result;
}

// A card's first appearance in the release build, as a user raises it: the
// program started with a tray host and, once idle, the bell in its title bar
// clicked, then the centre's test button, both through XTest at the places
// the accessibility bus gives (the pointer rests 300 ms on the button
// before its click, as on the tray icon). The time runs from the test
// button's click reaching the X server until a notification window mapped
// since shows its card: the click's road through GTK and the page, the
// notice's publish, save and deliver, the cards page's present, the
// overlay's show and its first frame. The accessibility bus is up in these
// starts (the program's GTK and WebKit are on it, as on a desktop with one),
// and nothing asks it anything between the click and the paint.
struct ReleaseCard {
  std::optional<double> card_ms;   // the test button's click to the card painted
  std::optional<double> saved_ms;  // the click to the history written
  std::optional<double> shown_ms;  // the click to the overlay mapped
};

ReleaseCard measure_card_release(const fs::path& program, const fs::path& scratch, const std::string& name) {
  ReleaseCard result;
  const BenchScreen screen(true);
  if (!screen.ok()) return result;
  Display* d = screen.display;
  twk::rig::TempDir home;
  auto env = fresh_home_env(home.path(), scratch / "cache");
  std::erase(env, std::string("NO_AT_BRIDGE=1"));
  env.push_back("-NO_AT_BRIDGE");
  const auto started = Clock::now();
  const pid_t pid = launch({program.string()}, env, scratch / (name + ".log"));
  const auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s (see %s.log)\n", name.c_str(), what.c_str(), name.c_str());
  };
  // The page's own names for the two controls (its Russian texts: the
  // start's language).
  const std::string bell_name = "Уведомления", test_name = "Проверить уведомление";
  A11yBus bus;
  auto bell = wait_for_control(bus, pid, ATSPI_ROLE_COMBO_BOX, bell_name, 60s);
  if (!bell) {
    std::string apps;
    for (pid_t p : bus.applications()) apps += " " + std::to_string(p);
    fail("no bell on the accessibility bus (" + std::string(bus.connected() ? "connected" : "not connected") +
         "; applications:" + apps + "; the program " + std::to_string(pid) + ")");
    end_group(pid);
    return result;
  }
  std::this_thread::sleep_until(std::max(started + IDLE_AFTER_START, Clock::now() + IDLE_AFTER_PAINT));
  (void)click_at(d, bell->centre_x(), bell->centre_y(), 100ms);
  // The panel opens with a motion: the button's place once it holds still.
  std::optional<Control> test;
  for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
    auto first = wait_for_control(bus, pid, ATSPI_ROLE_PUSH_BUTTON, test_name, until - Clock::now());
    if (!first) break;
    std::this_thread::sleep_for(150ms);
    auto again = wait_for_control(bus, pid, ATSPI_ROLE_PUSH_BUTTON, test_name, 1s);
    if (again && again->x == first->x && again->y == first->y) {
      test = again;
      break;
    }
  }
  if (!test) {
    fail("the centre's test button did not come");
    end_group(pid);
    return result;
  }
  const CardWatch watch = watch_for_card(d, home.path());
  const auto clicked = click_at(d, test->centre_x(), test->centre_y(), 300ms);
  std::optional<Clock::time_point> saved_at, shown_at, painted_at;
  std::vector<Window> mapped;
  wait_for_card(d, watch, clicked, saved_at, shown_at, painted_at, mapped);
  const auto ms = [](Clock::duration t) { return std::chrono::duration<double, std::milli>(t).count(); };
  if (painted_at) {
    result.card_ms = ms(*painted_at - clicked);
    if (saved_at) result.saved_ms = ms(*saved_at - clicked);
    if (shown_at) result.shown_ms = ms(*shown_at - clicked);
  } else {
    fail("the card did not appear");
    for (Window w : mapped) {
      XWindowAttributes a{};
      XGetWindowAttributes(d, w, &a);
      std::fprintf(stderr, "  card: window 0x%lx %dx%d, state %d, %zu colours\n", w, a.width, a.height, a.map_state,
                   a.map_state == IsViewable ? count_colours(d, w, a, 1000) : 0);
    }
  }
  end_group(pid);
  return result;
}

Start measure_start(const std::vector<std::string>& argv, Painted painted, const fs::path& scratch,
                    const std::string& name, bool with_tray = false) {
  Start result;
  const BenchScreen screen(with_tray);
  if (!screen.ok()) return result;
  Display* d = screen.display;
  const Window root = screen.root;

  twk::rig::TempDir home;
  const auto started = Clock::now();
  const pid_t pid = launch(argv, fresh_home_env(home.path(), scratch / "cache"), scratch / (name + ".log"));
  std::vector<Window> mapped;
  while (!result.paint_ms && Clock::now() - started < PAINT_LIMIT) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && e.xmap.event == root) mapped.push_back(e.xmap.window);
    }
    for (Window w : mapped) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
      if (painted(d, w, a)) {
        result.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        break;
      }
    }
    if (!result.paint_ms) std::this_thread::sleep_for(2ms);
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended before its first paint (see %s.log)\n", name.c_str(), name.c_str());
      break;
    }
  }
  if (!result.paint_ms) {
    for (Window w : mapped) {
      XWindowAttributes a{};
      XGetWindowAttributes(d, w, &a);
      std::fprintf(stderr, "  %s: window 0x%lx %dx%d, state %d, %zu colours\n", name.c_str(), w, a.width, a.height,
                   a.map_state, a.map_state == IsViewable ? count_colours(d, w, a, 1000) : 0);
    }
  }
  if (result.paint_ms) {
    const auto paint_at = Clock::now();
    const auto until = std::max(started + IDLE_AFTER_START, paint_at + IDLE_AFTER_PAINT);
    std::this_thread::sleep_until(until);
    result.tree = process_tree(pid);
    result.pss_mb = total_pss(result.tree);
    result.resident_mb = resident_once_mb(result.tree);
    if (with_tray) measure_panel(d, pid, result);
  }
  end_group(pid);
  return result;
}

// Sizes of the page files: what the main page loads before its first
// screen (the files index.html names), all scripts and styles, and fonts.
void report_page_sizes() {
  const auto& pages = twk::desktop::page_assets();
  std::map<std::string, std::size_t> compressed;
  for (const auto& e : pages.entries()) compressed[std::string(e.key)] = e.blob.size();
  auto index = pages.get("/index.html");
  if (!index) {
    std::printf("main page's files: no /index.html\n");
    return;
  }
  std::set<std::string> first;
  static const std::regex ref(R"re((?:src|href)="(/[^"]+\.(?:js|css))")re");
  for (std::sregex_iterator it(index->begin(), index->end(), ref), end; it != end; ++it) first.insert((*it)[1]);
  std::size_t first_total = 0, first_plain = 0, code_total = 0, fonts_total = 0;
  for (const auto& key : first) {
    first_total += compressed[key];
    if (auto plain = pages.get(key)) first_plain += plain->size();
  }
  for (const auto& [key, size] : compressed) {
    if (key.ends_with(".js") || key.ends_with(".css")) code_total += size;
    if (key.ends_with(".woff2")) fonts_total += size;
  }
  std::printf("main page's scripts and styles named by index.html (%zu files): %.1f KiB compressed (%.1f KiB plain); "
              "all pages' scripts and styles %.1f KiB compressed; fonts %.1f KiB\n",
              first.size(), first_total / 1024.0, first_plain / 1024.0, code_total / 1024.0, fonts_total / 1024.0);
  for (const auto& key : first) std::printf("  %s %.1f KiB\n", key.c_str(), compressed[key] / 1024.0);
}

void print_tree(const char* who, const std::vector<Process>& tree) {
  std::printf("  %s by process:", who);
  for (const auto& p : tree) std::printf(" %s %.0f MB;", p.name.c_str(), p.pss_mb);
  std::printf("\n");
}

// A card's first appearance and the memory after the panel and a card,
// in starts of their own under WebDriver; with TWK_BENCH_BASELINE the
// other build's test build (TWK_BENCH_BASELINE_AUTOMATION, or the one of
// its build tree) in the same rounds. `release_only`: only the release
// build's figure, the plain click's road, with no test build's start.
void report_card(const fs::path& scratch, const char* baseline, bool release_only) {
  if (!release_only && ::access(TWK_DESKTOP_AUTOMATION, X_OK) != 0) {
    std::printf("a card's first appearance: no test build at %s, not measured\n", TWK_DESKTOP_AUTOMATION);
    return;
  }
  std::optional<fs::path> other;
  if (baseline && !release_only) {
    const char* set = std::getenv("TWK_BENCH_BASELINE_AUTOMATION");
    // <build>/apps/desktop/tarnwick-desktop → <build>/tests/rig/webdriver/twk-desktop-automation
    other = set ? fs::path(set)
                : fs::path(baseline).parent_path().parent_path().parent_path() / "tests/rig/webdriver/twk-desktop-automation";
    if (::access(other->c_str(), X_OK) != 0) {
      std::printf("  the baseline's card: no test build at %s\n", other->c_str());
      other.reset();
    }
  }
  std::vector<double> card_ms, click_ms, panel_ms, from_saved, other_from_saved, rest, after_panel, after_card, resident_rest, resident_after_panel, resident_after_card;
  std::vector<double> other_card_ms, other_click_ms, other_rest, other_after, other_resident_rest, other_resident_after;
  // The release build's own figure (no driver): ours, the baseline's, and
  // ours against it in each round.
  std::vector<double> release_ms, release_saved_ms, release_shown_ms, other_release_ms, other_release_shown_ms,
      release_ratio;
  for (int round = 0; round < rounds(); ++round) {
    const auto ours = [&] {
      CardStart c = measure_card_start(TWK_DESKTOP_AUTOMATION, scratch, "tarnwick-desktop-card");
      if (!c.card_ms || !c.panel_ms) {
        std::printf("round %d: %s\n", round + 1,
                    !c.panel_ms        ? "the tray panel did not appear"
                    : c.click_card_ms ? "the notice's moment was not noted"
                                      : "the card did not appear");
        return;
      }
      card_ms.push_back(*c.card_ms);
      click_ms.push_back(c.click_card_ms.value_or(0));
      if (c.saved_ms) from_saved.push_back(*c.card_ms - *c.saved_ms);
      panel_ms.push_back(*c.panel_ms);
      rest.push_back(c.pss_rest_mb);
      after_panel.push_back(c.pss_after_panel_mb);
      after_card.push_back(c.pss_after_card_mb);
      if (c.resident_rest_mb && c.resident_after_panel_mb && c.resident_after_card_mb) {
        resident_rest.push_back(*c.resident_rest_mb);
        resident_after_panel.push_back(*c.resident_after_panel_mb);
        resident_after_card.push_back(*c.resident_after_card_mb);
      }
      if (std::getenv("TWK_BENCH_VERBOSE"))
        std::printf("  round %d: card %.0f ms from the notice, %.0f from the driver's click (history written at %.0f ms); PSS %.0f MB at rest, %.0f after the panel, %.0f after the card"
                    " (resident once %.0f, %.0f, %.0f MB)\n",
                    round + 1, *c.card_ms, c.click_card_ms.value_or(0), c.saved_ms.value_or(0), c.pss_rest_mb, c.pss_after_panel_mb, c.pss_after_card_mb,
                    c.resident_rest_mb.value_or(0), c.resident_after_panel_mb.value_or(0),
                    c.resident_after_card_mb.value_or(0));
    };
    const auto theirs = [&] {
      if (!other) return;
      CardStart c = measure_card_start(*other, scratch, "baseline-card");
      if (!c.card_ms || !c.panel_ms) return;
      other_card_ms.push_back(*c.card_ms);
      other_click_ms.push_back(c.click_card_ms.value_or(0));
      if (c.saved_ms) other_from_saved.push_back(*c.card_ms - *c.saved_ms);
      other_rest.push_back(c.pss_rest_mb);
      other_after.push_back(c.pss_after_card_mb);
      if (c.resident_rest_mb && c.resident_after_card_mb) {
        other_resident_rest.push_back(*c.resident_rest_mb);
        other_resident_after.push_back(*c.resident_after_card_mb);
      }
      if (std::getenv("TWK_BENCH_VERBOSE"))
        std::printf("  round %d: baseline's card %.0f ms from the notice, %.0f from the driver's click; PSS %.0f MB at "
                    "rest, %.0f after the panel and the card\n",
                    round + 1, *c.card_ms, c.click_card_ms.value_or(0), c.pss_rest_mb, c.pss_after_card_mb);
    };
    const auto ours_release = [&]() -> std::optional<double> {
      ReleaseCard c = measure_card_release(TWK_DESKTOP, scratch, "tarnwick-desktop-card-release");
      if (!c.card_ms) {
        std::printf("round %d: the release build's card did not appear\n", round + 1);
        return std::nullopt;
      }
      release_ms.push_back(*c.card_ms);
      if (c.saved_ms) release_saved_ms.push_back(*c.saved_ms);
      if (c.shown_ms) release_shown_ms.push_back(*c.shown_ms);
      if (std::getenv("TWK_BENCH_VERBOSE"))
        std::printf("  round %d: release build's card %.0f ms from the test button's click (history written at %.0f "
                    "ms, overlay mapped at %.0f ms)\n",
                    round + 1, *c.card_ms, c.saved_ms.value_or(0), c.shown_ms.value_or(0));
      return c.card_ms;
    };
    const auto theirs_release = [&]() -> std::optional<double> {
      if (!baseline) return std::nullopt;
      ReleaseCard c = measure_card_release(baseline, scratch, "baseline-card-release");
      if (!c.card_ms) return std::nullopt;
      other_release_ms.push_back(*c.card_ms);
      if (c.shown_ms) other_release_shown_ms.push_back(*c.shown_ms);
      if (std::getenv("TWK_BENCH_VERBOSE"))
        std::printf("  round %d: baseline's release card %.0f ms from the test button's click (overlay mapped at %.0f "
                    "ms)\n",
                    round + 1, *c.card_ms, c.shown_ms.value_or(0));
      return c.card_ms;
    };
    std::optional<double> a, b;
    if (round % 2 == 0) {
      a = ours_release(), b = theirs_release();
      if (!release_only) ours(), theirs();
    } else {
      b = theirs_release(), a = ours_release();
      if (!release_only) theirs(), ours();
    }
    if (a && b) release_ratio.push_back(*a / *b);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  if (release_ms.empty()) {
    std::printf("a card's first appearance, release build: no measurement\n");
  } else {
    const auto [lo, hi] = std::minmax_element(release_ms.begin(), release_ms.end());
    std::printf("a card's first appearance, the test button's click to painted (release build): %.0f ms (%.0f-%.0f, %zu "
                "starts; goal <= 150 ms)\n",
                median(release_ms), *lo, *hi, release_ms.size());
    if (!release_saved_ms.empty() && !release_shown_ms.empty())
      std::printf("  on the way: the notice in the history at %.0f ms, the overlay mapped at %.0f ms\n",
                  median(release_saved_ms), median(release_shown_ms));
    if (!release_ratio.empty()) {
      const auto [rlo, rhi] = std::minmax_element(release_ratio.begin(), release_ratio.end());
      std::printf("  the baseline's: %.0f ms (%zu starts, the overlay mapped at %.0f ms); ours against it %.2f "
                  "(%.2f-%.2f, %zu rounds)\n",
                  median(other_release_ms), other_release_ms.size(), median(other_release_shown_ms),
                  median(release_ratio), *rlo, *rhi, release_ratio.size());
    }
  }
  if (release_only) return;
  if (card_ms.empty()) {
    std::printf("a card's first appearance: no measurement\n");
    return;
  }
  const auto [lo, hi] = std::minmax_element(card_ms.begin(), card_ms.end());
  std::printf("a card's first appearance, notice to painted (test build): %.0f ms (%.0f-%.0f, %zu starts; goal <= 150 ms)\n",
              median(card_ms), *lo, *hi, card_ms.size());
  std::printf("  from the driver's click on the test notice (the figure of earlier stops): %.0f ms\n", median(click_ms));
  if (!from_saved.empty())
    std::printf("  of which from the notice in the history (written, then delivered) to painted: %.0f ms\n",
                median(from_saved));
  std::printf("  the tray panel's first appearance in the same starts (test build): %.0f ms\n", median(panel_ms));
  if (!other_card_ms.empty())
    std::printf("  the baseline's: %.0f ms, %.0f ms from the driver's click, %.0f ms from the history written (%zu "
                "starts); ours against it %.2f\n",
                median(other_card_ms), median(other_click_ms), median(other_from_saved), other_card_ms.size(),
                median(card_ms) / median(other_card_ms));
  std::printf("idle memory after the panel and a card were shown once (test build): PSS %.0f MB (%.0f at rest, %.0f "
              "after the panel)",
              median(after_card), median(rest), median(after_panel));
  if (!resident_after_card.empty())
    std::printf(", resident pages counted once %.0f MB (%.0f at rest, %.0f after the panel)", median(resident_after_card),
                median(resident_rest), median(resident_after_panel));
  std::printf("\n");
  if (!other_after.empty()) {
    std::printf("  the baseline's: PSS %.0f MB (%.0f at rest)", median(other_after), median(other_rest));
    if (!other_resident_after.empty())
      std::printf(", resident pages counted once %.0f MB (%.0f at rest)", median(other_resident_after),
                  median(other_resident_rest));
    std::printf("\n");
  }
}

}  // namespace

int main() {
  report_page_sizes();
  if (::access(TWK_MINIBROWSER, X_OK) != 0) {
    std::printf("start-up and memory: no MiniBrowser at %s, not measured\n", TWK_MINIBROWSER);
    return 0;
  }
  twk::rig::TempDir scratch;
  const fs::path page = scratch.path() / "page.html";
  std::ofstream(page) << REFERENCE_PAGE;
  const char* baseline = std::getenv("TWK_BENCH_BASELINE");
  const std::vector<std::string> reference =
      baseline ? std::vector<std::string>{baseline} : std::vector<std::string>{TWK_MINIBROWSER, "file://" + page.string()};
  const Painted reference_paint = baseline ? program_painted : reference_painted;
  const char* reference_name = baseline ? "baseline" : "MiniBrowser";
  const std::vector<std::string> program = {TWK_DESKTOP};

  twk::bench::Figure paint{"start to the first screen painted", "ms", "<= 1.1", {}, {}};
  twk::bench::Figure memory{"idle memory, PSS of the process tree", "MB", "<= 1.15", {}, {}};
  twk::bench::Figure resident{"idle memory, the tree's resident pages counted once", "MB", "<= 1.15", {}, {}};
  std::vector<Process> last_ours, last_reference;
  // The caches, and the session's accessibility bus that the first window
  // on a session starts.
  // TWK_BENCH_ONLY=panel: only the tray panel's figures; =card: only the
  // card's (both builds' roads); =card-release: only the release build's
  // card; =start: only the start's and the memory at rest.
  const std::string only = std::getenv("TWK_BENCH_ONLY") ? std::getenv("TWK_BENCH_ONLY") : "";
  const bool panel_only = only == "panel";
  const bool card_release_only = only == "card-release";
  const bool card_only = only == "card" || card_release_only;
  const bool start_only = only == "start";
  if (!panel_only && !card_only) {
    measure_start(reference, reference_paint, scratch.path(), "minibrowser");
    measure_start(program, program_painted, scratch.path(), "tarnwick-desktop");
  }
  for (int round = 0; round < (panel_only || card_only ? 0 : rounds()); ++round) {
    Start ours, theirs;
    if (round % 2 == 0) {
      theirs = measure_start(reference, reference_paint, scratch.path(), "minibrowser");
      ours = measure_start(program, program_painted, scratch.path(), "tarnwick-desktop");
    } else {
      ours = measure_start(program, program_painted, scratch.path(), "tarnwick-desktop");
      theirs = measure_start(reference, reference_paint, scratch.path(), "minibrowser");
    }
    if (!ours.paint_ms || !theirs.paint_ms) {
      std::printf("round %d: %s did not paint within %lld s\n", round + 1, ours.paint_ms ? "MiniBrowser" : "the program",
                  static_cast<long long>(PAINT_LIMIT.count()));
      continue;
    }
    paint.add(*ours.paint_ms, *theirs.paint_ms);
    memory.add(ours.pss_mb, theirs.pss_mb);
    if (ours.resident_mb && theirs.resident_mb) resident.add(*ours.resident_mb, *theirs.resident_mb);
    last_ours = ours.tree;
    last_reference = theirs.tree;
    if (std::getenv("TWK_BENCH_VERBOSE"))
      std::printf("  round %d: ours %.0f ms %.0f MB (resident once %.0f MB), %s %.0f ms %.0f MB (%.0f MB)\n", round + 1,
                  *ours.paint_ms, ours.pss_mb, ours.resident_mb.value_or(0), reference_name, *theirs.paint_ms,
                  theirs.pss_mb, theirs.resident_mb.value_or(0));
  }
  if (!panel_only && !card_only) {
    paint.print(reference_name);
    memory.print(reference_name);
    if (resident.ours.empty()) std::printf("%s: not measured (page frame numbers need root)\n", resident.name.c_str());
    else resident.print(reference_name);
    print_tree("ours", last_ours);
    print_tree(reference_name, last_reference);
  }

  // The tray panel's page loads at the first right click: the time from the
  // click to the panel painted, in starts of their own with a tray host.
  std::vector<double> panel_ms, pss_before, pss_after, resident_before, resident_after, baseline_panel_ms;
  for (int round = 0; round < (card_only || start_only ? 0 : rounds()); ++round) {
    if (baseline) {
      // The same figure of the other build, for a change's own effect.
      Start b = measure_start(reference, program_painted, scratch.path(), "baseline-tray", true);
      if (b.panel_ms) baseline_panel_ms.push_back(*b.panel_ms);
      if (b.panel_ms && std::getenv("TWK_BENCH_VERBOSE"))
        std::printf("  round %d: baseline's panel %.0f ms; %.0f MB before, %.0f MB after (resident once %.0f, %.0f MB)\n",
                    round + 1, *b.panel_ms, b.pss_mb, b.pss_after_panel_mb, b.resident_mb.value_or(0),
                    b.resident_after_panel_mb.value_or(0));
    }
    Start s = measure_start(program, program_painted, scratch.path(), "tarnwick-desktop-tray", true);
    if (!s.panel_ms) {
      std::printf("round %d: the tray panel did not appear\n", round + 1);
      continue;
    }
    panel_ms.push_back(*s.panel_ms);
    pss_before.push_back(s.pss_mb);
    pss_after.push_back(s.pss_after_panel_mb);
    if (s.resident_mb && s.resident_after_panel_mb) {
      resident_before.push_back(*s.resident_mb);
      resident_after.push_back(*s.resident_after_panel_mb);
    }
    if (std::getenv("TWK_BENCH_VERBOSE"))
      std::printf("  round %d: panel %.0f ms; %.0f MB before, %.0f MB after (resident once %.0f, %.0f MB)\n", round + 1,
                  *s.panel_ms, s.pss_mb, s.pss_after_panel_mb, s.resident_mb.value_or(0),
                  s.resident_after_panel_mb.value_or(0));
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  if (card_only || start_only) {
  } else if (panel_ms.empty()) {
    std::printf("tray panel's first appearance: no measurement\n");
  } else {
    const auto [lo, hi] = std::minmax_element(panel_ms.begin(), panel_ms.end());
    std::printf("tray panel's first appearance, right click to painted: %.0f ms (%.0f-%.0f, %zu starts; goal <= 150 ms)\n",
                median(panel_ms), *lo, *hi, panel_ms.size());
    if (!baseline_panel_ms.empty())
      std::printf("  the baseline's: %.0f ms (%zu starts)\n", median(baseline_panel_ms), baseline_panel_ms.size());
    std::printf("idle memory after the panel was shown once: PSS %.0f MB (%.0f before)", median(pss_after),
                median(pss_before));
    if (!resident_after.empty())
      std::printf(", resident pages counted once %.0f MB (%.0f before)", median(resident_after), median(resident_before));
    std::printf("\n");
  }
  if (!panel_only && !start_only) report_card(scratch.path(), baseline, card_release_only);
  return 0;
}
