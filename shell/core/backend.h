#pragma once
// What a windowing backend provides to the shell core, and what the core
// offers back. Everything here runs on the main thread except Backend::wake().
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/core/config.h"
#include "shell/core/error.h"

namespace twk::shell {

// A response of the own-page server.
struct PageResponse {
  int status = 200;  // 200 or 404
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The largest bridge message the shell reads; longer ones are dropped
// unread. Backends should drop them before copying them.
inline constexpr std::size_t kMaxBridgeMessage = 1024 * 1024;

// The core's side of one window, told about everything that happens to it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void page_message(std::string_view text) = 0;  // from the bridge
  virtual void page_committed(std::string url) = 0;       // a new page replaced the old one
  virtual void page_loaded(std::string url) = 0;
  // A remote page's top document could not be loaded (the network failed
  // under it) or its web process ended: the engine shows nothing of its own
  // in its place, the program decides what the window becomes.
  virtual void page_failed(std::string url) = 0;
  virtual bool allow_navigation(const std::string& url) = 0;
  virtual void close_requested() = 0;  // the core decides and may destroy the window
  virtual void focus_changed(bool focused) = 0;
  virtual void resized(PhysicalSize size) = 0;
  virtual void scale_changed() = 0;  // the window's scale factor is another now
  virtual void destroyed() = 0;  // the native window is gone; the host is released after this
};

class WindowImpl {
 public:
  virtual ~WindowImpl() = default;
  // Runs a script in the top frame of the current page.
  virtual void run_script(const std::string& script) = 0;
  virtual void load(const std::string& url) = 0;
  // The page held back (WindowSpec::load_when_needed, load_after) loads now.
  virtual void load_held() {}
  virtual void show(bool focus) = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void start_dragging() = 0;
  // Cuts the page off for good: every later load of the window (navigation,
  // subresource, connection) fails; the page stays as it is.
  virtual void block_loads() = 0;
  virtual void destroy() = 0;  // WindowHost::destroyed follows
  virtual bool is_visible() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_background_color(Color color) = 0;
  virtual Theme theme() const = 0;
  virtual void set_theme(std::optional<Theme> theme) = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual expected<void, ShellError> set_icon(const RgbaImage& icon) = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual void set_size(PhysicalSize size) = 0;
  virtual void set_inner_size(LogicalSize size) = 0;
  virtual void set_position(PhysicalPosition position) = 0;
  virtual double scale_factor() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
};

struct BackendSetup {
  const AppConfig* config;
  // Serves a request for an own page ("{scheme}://localhost/…").
  std::function<PageResponse(const std::string& uri)> serve;
  // The main thread calls this whenever wake() was called.
  std::function<void()> drain;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual expected<void, ShellError> init(BackendSetup setup) = 0;
  // Any thread: have the main loop call BackendSetup::drain soon.
  virtual void wake() = 0;
  virtual void run() = 0;   // until quit()
  virtual void quit() = 0;
  // `bridge_script`: the script to inject at document start in the top
  // frame, empty for none. The window loads `url` after creation.
  virtual expected<std::unique_ptr<WindowImpl>, ShellError> create_window(const WindowSpec& window_spec, const std::string& url,
                                                                            const std::string& bridge_script,
                                                                            WindowHost& host) = 0;
  virtual Theme system_theme() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<Monitor> monitor_from_point(double x, double y) = 0;
};

std::unique_ptr<Backend> make_gtk_backend();
std::unique_ptr<Backend> make_headless_backend();

}  // namespace twk::shell
