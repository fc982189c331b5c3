/*
 * Runs a private X server with openbox, and optionally a trayer tray host, for tests, and works on
 * that display directly. Other code can list the viewable client windows, read root-window hints,
 * ask a window to close, save a window's pixels as a PNG, and fake pointer and keyboard input
 * through XTest. Each free function opens its own connection and closes it before returning.
 * XPointer and XKeyboard instead keep one connection for their whole lifetime.
 * WindowManagerEnvironment starts the display once for the test program, exports DISPLAY and
 * publishes the display through a global until TearDown.
 */
#include "tests/rig/webdriver/x_display.h"

#include "tests/rig/processes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <zlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace twk::rig {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts `argv` with standard streams on /dev/null and DISPLAY set to
// `display`.
pid_t spawn_on(const std::string& display, std::vector<std::string> argv) {
  // A failed fork returns -1 to the caller as it is. In the child, a failed exec ends with
  // _exit(127), so the child never goes on running test code.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    // All three standard streams point at /dev/null, so the tool's output does not mix into the
    // test's output and it never waits on input.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // execvp needs a null-terminated array of mutable char pointers. argv is taken by value, so
    // these pointers stay valid until exec.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Whether a window manager announces itself on the root window.
bool managed(Display* x) {
  // True means "only if it exists": if no client ever interned the atom, no window manager can
  // have set it, so this returns false without creating the atom.
  Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // This reads one WINDOW item from the root. It only checks that the root holds such a value and
  // does not follow it to the window it names.
  const int rc = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                    &after, &data);
  const bool found = rc == Success && type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

// A property of `w` as bytes (format 8) or as the first long (format 32).
std::optional<std::string> text_property(Display* x, Window w, const char* name, Atom type) {
  // If the atom does not exist yet, no window can carry the property, so the result is nullopt.
  Atom atom = XInternAtom(x, name, True);
  if (atom == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // This asks for at most 1024 32-bit units (4096 bytes), so a longer value is cut short. The
  // result is kept only when the type matches and the format is 8, so count is a number of bytes.
  const int rc = XGetWindowProperty(x, w, atom, 0, 1024, False, type, &actual, &format, &count, &after, &data);
  std::optional<std::string> out;
  if (rc == Success && actual == type && format == 8 && data) out = std::string(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

// This reads _NET_WM_PID. collect_viewable uses it only to tell whether the property is present.
// Xlib hands format-32 data to the client as an array of long.
std::optional<long> pid_property(Display* x, Window w) {
  Atom atom = XInternAtom(x, "_NET_WM_PID", True);
  if (atom == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(x, w, atom, 0, 1, False, XA_CARDINAL, &actual, &format, &count, &after, &data);
  std::optional<long> out;
  if (rc == Success && actual == XA_CARDINAL && format == 32 && count == 1)
    out = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return out;
}

// The names of the atoms in the ATOM list property `name` of `w`.
std::vector<std::string> atom_names(Display* x, Window w, const char* name) {
  std::vector<std::string> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // False creates the atom when it is missing. A window without the property then comes back with
  // type None and gives an empty list.
  if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                         &data) != Success)
    return out;
  // Format-32 data arrives as long-sized items, which is also the size of Atom, so the buffer can
  // be read as an Atom array.
  if (data && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (char* text = XGetAtomName(x, atoms[i])) {
        out.emplace_back(text);
        XFree(text);
      }
    }
  }
  if (data) XFree(data);
  return out;
}

// A window that is not viewable is skipped together with all its children, because IsViewable
// requires every ancestor to be mapped. Windows that carry _NET_WM_PID are recorded, and the walk
// still goes down into their children.
void collect_viewable(Display* x, Window w, std::vector<ViewableWindow>& out) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable) return;  // nor any of its children
  if (pid_property(x, w)) {
    ViewableWindow v;
    v.id = w;
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    // The title comes from _NET_WM_NAME in UTF-8 first, then from WM_NAME, then it is empty.
    v.title = text_property(x, w, "_NET_WM_NAME", utf8).value_or(text_property(x, w, "WM_NAME", XA_STRING).value_or(""));
    Window child = None;
    // The position is translated to root coordinates because the x and y in the attributes are
    // relative to the parent, which may be a window manager frame.
    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &v.x, &v.y, &child);
    v.width = a.width;
    v.height = a.height;
    v.types = atom_names(x, w, "_NET_WM_WINDOW_TYPE");
    v.states = atom_names(x, w, "_NET_WM_STATE");
    out.push_back(std::move(v));
  }
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  // A window that vanished mid-walk makes XQueryTree fail; its subtree is simply not visited.
  if (!XQueryTree(x, w, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) collect_viewable(x, children[i], out);
  if (children) XFree(children);
}

// One PNG chunk: length, type, data, CRC of type and data.
void png_chunk(std::string& out, std::string_view type, std::string_view data) {
  // PNG writes integers big-endian: 13 becomes the bytes 0, 0, 0, 13.
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  // The CRC covers the type and the data but not the length that comes before them.
  out += body;
  be32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Windows vanish while the tree is walked: their errors are expected.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

expected<std::vector<ViewableWindow>, std::string> viewable_windows_of(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return unexpected("cannot open display " + display);
  auto* previous = XSetErrorHandler(ignore_errors);
  // The grab holds other clients still, so windows cannot appear or go away during the walk. Every
  // path after this point reaches XUngrabServer.
  XGrabServer(x);  // a still tree while it is walked
  std::vector<ViewableWindow> out;
  Window root = DefaultRootWindow(x), parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) collect_viewable(x, children[i], out);
    if (children) XFree(children);
  }
  XUngrabServer(x);
  // The sync comes before the previous handler is restored, so errors the walk caused
  // asynchronously still reach ignore_errors.
  XSync(x, False);
  XSetErrorHandler(previous);
  XCloseDisplay(x);
  return out;
}

// The root window's 32-bit property `name` of `type`, when it holds at least
// `count` items: its first `count` items.
static expected<std::optional<std::vector<long>>, std::string> root_property(const std::string& display,
                                                                            const char* name, Atom type,
                                                                            unsigned long count) {
  // Only a failure to open the display is an error. A property that is missing, of another type or
  // shorter than count gives nullopt.
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return unexpected("cannot open display " + display);
  Atom got = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::vector<long>> out;
  if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), 0, static_cast<long>(count), False,
                         type, &got, &format, &items, &after, &data) == Success &&
      data && got == type && format == 32 && items >= count) {
    const auto* v = reinterpret_cast<const long*>(data);
    out.emplace(v, v + count);
  }
  if (data) XFree(data);
  XCloseDisplay(x);
  return out;
}

expected<unsigned long, std::string> active_window_of(const std::string& display) {
  auto active = root_property(display, "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  if (!active) return unexpected(active.error());
  // When the window manager names no active window, the result is 0.
  return *active ? static_cast<unsigned long>((**active)[0]) : 0ul;
}

expected<ScreenRect, std::string> work_area_of(const std::string& display) {
  // _NET_WORKAREA holds four values per desktop, so the first four are x, y, width and height for
  // the first desktop.
  auto area = root_property(display, "_NET_WORKAREA", XA_CARDINAL, 4);
  if (!area) return unexpected(area.error());
  if (!*area) return unexpected(std::string("the window manager names no work area"));
  const std::vector<long>& v = **area;
  return ScreenRect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
}

// This sends a WM_DELETE_WINDOW ClientMessage, which asks the client to close and does not force
// it. The window may ignore the request.
expected<void, std::string> request_close(const std::string& display, unsigned long window) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return unexpected("cannot open display " + display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. A non-zero
  // status only means the request was sent, not that the window acted on it.
  const Status sent = XSendEvent(x, window, False, NoEventMask, &event);
  XSync(x, False);
  XCloseDisplay(x);
  if (!sent) return unexpected("the close request did not reach window " + std::to_string(window));
  return {};
}

expected<WindowShot, std::string> save_window_png(const std::string& display, unsigned long window,
                                                  const std::filesystem::path& path) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return unexpected("cannot open display " + display);
  auto* previous = XSetErrorHandler(ignore_errors);
  XWindowAttributes a{};
  XImage* image = nullptr;
  std::string where;
  if (XGetWindowAttributes(x, window, &a)) {
    // Only the part on the screen can be read.
    int root_x = 0, root_y = 0;
    Window child = None;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &root_x, &root_y, &child);
    // Only the on-screen part is read. Example: a window at root x -10, 100 wide, on a 1920-wide
    // screen gives left 10 and right min(100, 1930) = 100, so 90 columns.
    const int left = std::max(0, -root_x), top = std::max(0, -root_y);
    const int right = std::min(a.width, WidthOfScreen(a.screen) - root_x);
    const int bottom = std::min(a.height, HeightOfScreen(a.screen) - root_y);
    where = std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(root_x) + "+" +
            std::to_string(root_y) + " map state " + std::to_string(a.map_state);
    // A window entirely off screen leaves image null and the function returns an error. The where
    // text then shows its geometry.
    if (right > left && bottom > top) {
      image = XGetImage(x, window, left, top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top),
                        AllPlanes, ZPixmap);
      // The width and height now describe the area that was actually read, so the PNG header and
      // the pixel loop agree with the image.
      a.width = right - left;
      a.height = bottom - top;
    }
  }
  // This sync delivers any error from XGetImage while ignore_errors is still installed.
  XSync(x, False);
  XSetErrorHandler(previous);
  if (!image) {
    XCloseDisplay(x);
    return unexpected("cannot read the pixels of window " + std::to_string(window) + " " + where);
  }
  // On a 32-bit visual the top byte of each pixel is written as alpha. Otherwise the PNG has three
  // channels.
  const bool alpha = a.depth == 32;
  WindowShot shot{a.width, a.height, 0, 0};
  // painted counts non-zero pixels, and unlike_corner counts pixels that differ from the top-left
  // pixel. A uniform window gives 0 for unlike_corner.
  const unsigned long corner = XGetPixel(image, 0, 0);
  const int channels = alpha ? 4 : 3;
  // Rows of RGB(A), each after its filter byte (0: none).
  std::string raw;
  raw.reserve(static_cast<std::size_t>(a.height) * (1 + static_cast<std::size_t>(a.width) * channels));
  for (int row = 0; row < a.height; ++row) {
    // Each scanline starts with PNG filter type 0, so the bytes that follow are stored as they
    // are.
    raw.push_back('\0');
    for (int col = 0; col < a.width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      if (pixel != 0) ++shot.painted;
      if (pixel != corner) ++shot.unlike_corner;
      raw.push_back(static_cast<char>((pixel >> 16) & 0xFF));
      raw.push_back(static_cast<char>((pixel >> 8) & 0xFF));
      raw.push_back(static_cast<char>(pixel & 0xFF));
      if (alpha) raw.push_back(static_cast<char>((pixel >> 24) & 0xFF));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(x);
  // compressBound is zlib's worst-case size, so the buffer always fits. It is then trimmed to the
  // real length. IDAT takes a zlib stream as it is.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
    return unexpected(std::string("cannot compress the pixels"));
  packed.resize(packed_size);
  std::string header;
  // The IHDR data is the width and height as big-endian values, then bit depth 8, colour type 6
  // (RGBA) or 2 (RGB), and compression, filter and interlace all 0.
  for (int v : {a.width, a.height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((v >> shift) & 0xFF));
  header += std::string{8, static_cast<char>(alpha ? 6 : 2), 0, 0, 0};  // 8 bits, RGBA or RGB
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png_chunk(png, "IHDR", header);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", {});
  // trunc replaces any earlier file. A failed open or write shows up at flush.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << png;
  if (!out.flush()) return unexpected("cannot write " + path.string());
  return shot;
}

expected<std::unique_ptr<WindowManagerDisplay>, std::string> WindowManagerDisplay::start(
    int width, int height, std::chrono::milliseconds limit) {
  // One deadline covers both the start of Xvfb and the wait for openbox.
  const auto deadline = Clock::now() + limit;
  std::unique_ptr<WindowManagerDisplay> d(new WindowManagerDisplay());
  d->width_ = width;
  d->height_ = height;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  PrivateX server = start_xvfb(std::to_string(width) + "x" + std::to_string(height) + "x24", left);
  // A negative pid from start_xvfb means the server did not start.
  if (server.pid < 0) return unexpected(std::string("Xvfb did not start"));
  d->xvfb_ = server.pid;
  d->reservation_ = server.reservation;
  d->name_ = server.name;

  // openbox's exit status is not checked here. A failed launch shows up as the wait for the
  // manager running past the deadline.
  d->openbox_ = spawn_on(d->name_, {"openbox", "--sm-disable"});
  Display* x = XOpenDisplay(d->name_.c_str());
  if (!x) return unexpected("cannot open display " + d->name_);
  bool up = false;
  while (!(up = managed(x)) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  XCloseDisplay(x);
  // Returning here destroys d, so the destructor stops the Xvfb and openbox already started.
  if (!up) return unexpected(std::string("openbox did not come up"));
  return d;
}

expected<void, std::string> WindowManagerDisplay::start_tray_host(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Display* x = XOpenDisplay(name_.c_str());
  if (!x) return unexpected("cannot open display " + name_);
  trayer_ = spawn_on(name_, {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                             "--SetDockType", "true", "--SetPartialStrut", "true"});
  // The tray selection is per screen: on screen 0 it is _NET_SYSTEM_TRAY_S0. The tray is ready
  // once some client owns it.
  const Atom selection = XInternAtom(x, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x))).c_str(), False);
  bool owned = false;
  while (!(owned = XGetSelectionOwner(x, selection) != None) && Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  XCloseDisplay(x);
  if (!owned) return unexpected(std::string("trayer did not take the tray selection"));
  return {};
}

// The clients are stopped before the server they connect to.
WindowManagerDisplay::~WindowManagerDisplay() {
  stop(trayer_);
  stop(openbox_);
  stop(xvfb_);
  if (reservation_ >= 0) ::close(reservation_);
}

namespace {
// This is set only after every step of SetUp succeeded and cleared at TearDown, so display() gives
// null otherwise.
WindowManagerDisplay* g_program_display = nullptr;
}  // namespace

::testing::Environment* WindowManagerEnvironment::add(Options options) {
  // gtest takes ownership of the environment and runs its SetUp before the first test.
  return ::testing::AddGlobalTestEnvironment(new WindowManagerEnvironment(options));
}

WindowManagerDisplay* WindowManagerEnvironment::display() { return g_program_display; }

// A failed ASSERT returns from SetUp early, before the global is set. DISPLAY is exported so
// programs the tests start later land on this server.
void WindowManagerEnvironment::SetUp() {
  auto started = WindowManagerDisplay::start(options_.width, options_.height, 30s);
  ASSERT_TRUE(started) << started.error();
  display_ = std::move(*started);
  ::setenv("DISPLAY", display_->name().c_str(), 1);
  if (options_.tray_host) {
    auto tray = display_->start_tray_host(20s);
    ASSERT_TRUE(tray) << tray.error();
  }
  g_program_display = display_.get();
}

void WindowManagerEnvironment::TearDown() {
  // The global is cleared before the display is destroyed, so it never points at a freed object.
  g_program_display = nullptr;
  display_.reset();
}

namespace {

// A connection to `display` that has the XTest extension.
expected<Display*, std::string> open_xtest(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return unexpected("cannot open display " + display);
  int event = 0, error = 0, major = 0, minor = 0;
  // Without XTest no input can be faked, so the connection is closed and an error returned.
  if (!XTestQueryExtension(x, &event, &error, &major, &minor)) {
    XCloseDisplay(x);
    return unexpected(std::string("the display has no XTest"));
  }
  return x;
}

}  // namespace

expected<std::unique_ptr<XPointer>, std::string> XPointer::open(const std::string& display) {
  auto x = open_xtest(display);
  if (!x) return unexpected(x.error());
  std::unique_ptr<XPointer> p(new XPointer());
  p->display_ = *x;
  return p;
}

XPointer::~XPointer() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XPointer::move(ScreenPoint to) {
  auto* x = static_cast<Display*>(display_);
  // Screen -1 means the current screen. The pause gives the motion time to arrive before a
  // following press.
  XTestFakeMotionEvent(x, -1, to.x, to.y, CurrentTime);
  XFlush(x);
  std::this_thread::sleep_for(40ms);
}

// A press alone leaves the button held until release, and click pairs the two for that reason.
void XPointer::press(unsigned button) {
  auto* x = static_cast<Display*>(display_);
  XTestFakeButtonEvent(x, button, True, CurrentTime);
  XFlush(x);
}

void XPointer::release(unsigned button) {
  auto* x = static_cast<Display*>(display_);
  XTestFakeButtonEvent(x, button, False, CurrentTime);
  XFlush(x);
}

// The pauses around the release space the events out, so they are not merged with the next input.
void XPointer::click(ScreenPoint at, unsigned button) {
  move(at);
  press(button);
  std::this_thread::sleep_for(60ms);
  release(button);
  std::this_thread::sleep_for(60ms);
}

void XPointer::double_click(ScreenPoint at) {
  move(at);
  for (int i = 0; i < 2; ++i) {
    press();
    std::this_thread::sleep_for(30ms);
    release();
    std::this_thread::sleep_for(60ms);
  }
}

expected<std::unique_ptr<XKeyboard>, std::string> XKeyboard::open(const std::string& display) {
  auto x = open_xtest(display);
  if (!x) return unexpected(x.error());
  std::unique_ptr<XKeyboard> k(new XKeyboard());
  k->display_ = *x;
  return k;
}

XKeyboard::~XKeyboard() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

// Names go through XStringToKeysym, so keysym names such as "Return" or "Control_L" are used.
// Every name is resolved before any event is sent, so a bad name leaves no key held. Modifiers go
// down in the given order and come up in reverse.
expected<void, std::string> XKeyboard::tap(const std::string& key, const std::vector<std::string>& modifiers) {
  auto* x = static_cast<Display*>(display_);
  const auto code_of = [x](const std::string& name) -> KeyCode {
    const KeySym symbol = XStringToKeysym(name.c_str());
    return symbol == NoSymbol ? 0 : XKeysymToKeycode(x, symbol);
  };
  std::vector<KeyCode> held;
  for (const std::string& name : modifiers) {
    held.push_back(code_of(name));
    if (held.back() == 0) return unexpected("no key for " + name);
  }
  const KeyCode code = code_of(key);
  if (code == 0) return unexpected("no key for " + key);
  for (KeyCode m : held) {
    XTestFakeKeyEvent(x, m, True, CurrentTime);
    XFlush(x);
    std::this_thread::sleep_for(30ms);
  }
  XTestFakeKeyEvent(x, code, True, CurrentTime);
  XFlush(x);
  std::this_thread::sleep_for(30ms);
  XTestFakeKeyEvent(x, code, False, CurrentTime);
  XFlush(x);
  for (auto m = held.rbegin(); m != held.rend(); ++m) {
    std::this_thread::sleep_for(30ms);
    XTestFakeKeyEvent(x, *m, False, CurrentTime);
    XFlush(x);
  }
  // The sync makes sure the server has processed every fake event before tap returns.
  XSync(x, False);
  return {};
}

}  // namespace twk::rig
