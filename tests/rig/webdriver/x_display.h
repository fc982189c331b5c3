#pragma once
// A display of a test's own: an Xvfb server with openbox managing its
// windows (so that maximise, minimise and moves take effect as on a desktop),
// and real pointer input on it through XTest, as a user's hand gives it.
// Other tests on a shared display are not touched.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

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

  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  WindowManagerDisplay() = default;
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  std::string name_;
  int width_ = 0;
  int height_ = 0;
};

// Pointer input through XTest on the display `display` names.
class XPointer {
 public:
  static expected<std::unique_ptr<XPointer>, std::string> open(const std::string& display);
  ~XPointer();
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  void move(ScreenPoint to);
  void press();    // the left button
  void release();
  void click(ScreenPoint at);
  void double_click(ScreenPoint at);

 private:
  XPointer() = default;
  void* display_ = nullptr;
};

}  // namespace twk::rig
