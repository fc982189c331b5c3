#pragma once
// A display of a test's own: an Xvfb server with openbox managing its
// windows (so that maximise, minimise and moves take effect as on a desktop),
// and real pointer input on it through XTest, as a user's hand gives it.
// Other tests on a shared display are not touched.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace twk::rig {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

class WindowManagerDisplay {
 public:
  // Starts Xvfb (`width` × `height`, 24 bits) and openbox on it, and waits
  // until openbox manages the screen. `name()` is the value for DISPLAY.
  static expected<std::unique_ptr<WindowManagerDisplay>, std::string> start(int width, int height,
                                                                             std::chrono::milliseconds limit);
  ~WindowManagerDisplay();  // stops openbox and the server
  WindowManagerDisplay(const WindowManagerDisplay&) = delete;
  WindowManagerDisplay& operator=(const WindowManagerDisplay&) = delete;

  // Starts an XEmbed tray host (trayer, at the top right, 32 px high, with a
  // strut) and waits until it owns the screen's tray selection. Stopped
  // with the display.
  expected<void, std::string> start_tray_host(std::chrono::milliseconds limit);

  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  WindowManagerDisplay() = default;
  pid_t xvfb_ = -1;
  int reservation_ = -1;  // the display number's (processes.h)
  pid_t openbox_ = -1;
  pid_t trayer_ = -1;
  std::string name_;
  int width_ = 0;
  int height_ = 0;
};

// The display of a whole test program: a WindowManagerDisplay started
// before its first test (DISPLAY names it), with a tray host when asked for
// (so that closing the main window takes it to the tray), stopped after its
// last. Registered at namespace scope:
//   const auto* const kDisplay = WindowManagerEnvironment::add({.tray_host = true});
class WindowManagerEnvironment : public ::testing::Environment {
 public:
  struct Options {
    int width = 1600;
    int height = 1000;
    bool tray_host = false;
  };
  static ::testing::Environment* add(Options options);
  // The running display: null before the first test and after the last.
  static WindowManagerDisplay* display();

  explicit WindowManagerEnvironment(Options options) : options_(options) {}
  void SetUp() override;
  void TearDown() override;

 private:
  Options options_;
  std::unique_ptr<WindowManagerDisplay> display_;
};

// A window that is viewable on a display (mapped, and all its ancestors
// mapped): the user can see it, wherever it is.
struct ViewableWindow {
  unsigned long id = 0;
  std::string title;  // _NET_WM_NAME, else WM_NAME
  int x = 0, y = 0;   // on the root window
  int width = 0, height = 0;
  std::vector<std::string> types;   // the atoms of _NET_WM_WINDOW_TYPE, e.g. "_NET_WM_WINDOW_TYPE_NOTIFICATION"
  std::vector<std::string> states;  // the atoms of _NET_WM_STATE, e.g. "_NET_WM_STATE_ABOVE"
};

// Every viewable window, anywhere in the window tree of `display`, that a
// client names as its own with _NET_WM_PID. (The process ids a client
// writes there are those of its own namespace, not the test's: on a display
// of the test's own they tell the clients apart, not which process is
// which.)
expected<std::vector<ViewableWindow>, std::string> viewable_windows_of(const std::string& display);

// The window the window manager names active (_NET_ACTIVE_WINDOW on the
// root), 0 when none.
expected<unsigned long, std::string> active_window_of(const std::string& display);

// The work area the window manager names on the root (_NET_WORKAREA, the
// first desktop's): the screen less the panels' struts.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};
expected<ScreenRect, std::string> work_area_of(const std::string& display);

// Asks the client of `window` to close it as a window manager's close
// button does: a WM_PROTOCOLS client message with WM_DELETE_WINDOW.
expected<void, std::string> request_close(const std::string& display, unsigned long window);

// Saves the pixels of `window` as the X server holds them (its own
// contents, alpha included for a 32-bit window; nothing of the windows
// around or above it; only its part on the screen) to a PNG file at
// `path`. Answers how many of them are painted (not all zero: neither
// transparent nor black) and how many differ from the top left one (a
// window's content over its plain background).
struct WindowShot {
  int width = 0, height = 0;
  std::size_t painted = 0;
  std::size_t unlike_corner = 0;
};
expected<WindowShot, std::string> save_window_png(const std::string& display, unsigned long window,
                                                  const std::filesystem::path& path);

// Pointer input through XTest on the display `display` names.
class XPointer {
 public:
  static expected<std::unique_ptr<XPointer>, std::string> open(const std::string& display);
  ~XPointer();
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  void move(ScreenPoint to);
  // Button 1 is the left one, 3 the right one.
  void press(unsigned button = 1);
  void release(unsigned button = 1);
  void click(ScreenPoint at, unsigned button = 1);
  void double_click(ScreenPoint at);

 private:
  XPointer() = default;
  void* display_ = nullptr;
};

// Key input through XTest on the display `display` names, as a user's hand
// types it: the keyboard map turns the keys into the symbols an application
// gets (Tab with Shift held arrives as ISO_Left_Tab).
class XKeyboard {
 public:
  static expected<std::unique_ptr<XKeyboard>, std::string> open(const std::string& display);
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  // Holds `modifiers` down in order, presses and releases `key`, then lets
  // the modifiers go. Keys by their X names: "Tab", "Return", "Down",
  // "Shift_L".
  expected<void, std::string> tap(const std::string& key, const std::vector<std::string>& modifiers = {});

 private:
  XKeyboard() = default;
  void* display_ = nullptr;
};

}  // namespace twk::rig
