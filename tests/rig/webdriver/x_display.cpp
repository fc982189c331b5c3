#include "tests/rig/webdriver/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <vector>

namespace twk::rig {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts `argv` with standard streams on /dev/null; `keep_fd` stays open in
// the child; `display`, when given, is its DISPLAY.
pid_t spawn(std::vector<std::string> argv, int keep_fd = -1, const std::string& display = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
  if (::waitpid(pid, nullptr, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// Whether a window manager announces itself on the root window.
bool managed(Display* x) {
  Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                    &after, &data);
  const bool found = rc == Success && type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

// A property of `w` as bytes (format 8) or as the first long (format 32).
std::optional<std::string> text_property(Display* x, Window w, const char* name, Atom type) {
  Atom atom = XInternAtom(x, name, True);
  if (atom == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(x, w, atom, 0, 1024, False, type, &actual, &format, &count, &after, &data);
  std::optional<std::string> out;
  if (rc == Success && actual == type && format == 8 && data) out = std::string(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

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

void collect_viewable(Display* x, Window w, std::vector<ViewableWindow>& out) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable) return;  // nor any of its children
  if (pid_property(x, w)) {
    ViewableWindow v;
    v.id = w;
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    v.title = text_property(x, w, "_NET_WM_NAME", utf8).value_or(text_property(x, w, "WM_NAME", XA_STRING).value_or(""));
    Window child = None;
    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &v.x, &v.y, &child);
    v.width = a.width;
    v.height = a.height;
    out.push_back(std::move(v));
  }
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x, w, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) collect_viewable(x, children[i], out);
  if (children) XFree(children);
}

// Windows vanish while the tree is walked: their errors are expected.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

expected<std::vector<ViewableWindow>, std::string> viewable_windows_of(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return unexpected("cannot open display " + display);
  auto* previous = XSetErrorHandler(ignore_errors);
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
  XSync(x, False);
  XSetErrorHandler(previous);
  XCloseDisplay(x);
  return out;
}

expected<std::unique_ptr<WindowManagerDisplay>, std::string> WindowManagerDisplay::start(
    int width, int height, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::unique_ptr<WindowManagerDisplay> d(new WindowManagerDisplay());
  d->width_ = width;
  d->height_ = height;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(std::string("pipe failed"));
  d->xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                    std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
                   fds[1]);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (Clock::now() < deadline && ::poll(&p, 1, 1000) >= 0) {
    if (!(p.revents & (POLLIN | POLLHUP))) continue;
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) return unexpected(std::string("Xvfb did not start"));
  d->name_ = ":" + number;

  d->openbox_ = spawn({"openbox", "--sm-disable"}, -1, d->name_);
  Display* x = XOpenDisplay(d->name_.c_str());
  if (!x) return unexpected("cannot open display " + d->name_);
  bool up = false;
  while (!(up = managed(x)) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  XCloseDisplay(x);
  if (!up) return unexpected(std::string("openbox did not come up"));
  return d;
}

expected<void, std::string> WindowManagerDisplay::start_tray_host(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Display* x = XOpenDisplay(name_.c_str());
  if (!x) return unexpected("cannot open display " + name_);
  trayer_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                   "--SetDockType", "true", "--SetPartialStrut", "true"},
                  -1, name_);
  const Atom selection = XInternAtom(x, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x))).c_str(), False);
  bool owned = false;
  while (!(owned = XGetSelectionOwner(x, selection) != None) && Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  XCloseDisplay(x);
  if (!owned) return unexpected(std::string("trayer did not take the tray selection"));
  return {};
}

WindowManagerDisplay::~WindowManagerDisplay() {
  stop(trayer_);
  stop(openbox_);
  stop(xvfb_);
}

expected<std::unique_ptr<XPointer>, std::string> XPointer::open(const std::string& display) {
  std::unique_ptr<XPointer> p(new XPointer());
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return unexpected("cannot open display " + display);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(x, &event, &error, &major, &minor)) {
    XCloseDisplay(x);
    return unexpected(std::string("the display has no XTest"));
  }
  p->display_ = x;
  return p;
}

XPointer::~XPointer() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XPointer::move(ScreenPoint to) {
  auto* x = static_cast<Display*>(display_);
  XTestFakeMotionEvent(x, -1, to.x, to.y, CurrentTime);
  XFlush(x);
  std::this_thread::sleep_for(40ms);
}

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

}  // namespace twk::rig
