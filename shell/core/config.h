#pragma once
// Configuration as data: who the program is, which windows the shell creates
// at start, the content security policy of the program's own pages and the
// grants of page commands.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/access.h"

namespace twk::shell {

class PageAssets;

struct Identity {
  std::string product_name;  // "Tarnwick"; the default window title
  std::string version;       // "0.4.3"
  std::string identifier;    // "com.brellan.tarnwick"; names the web view's data folders
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

enum class Theme { Light, Dark };

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::string pixels;  // width * height * 4 bytes (R, G, B, A), rows from the top
};

struct LogicalSize {
  double width = 0, height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalRect bounds;
  PhysicalRect work_area;  // without panels and taskbars
  double scale_factor = 1;
};

// Decides whether a window's web view may navigate its top frame to `url`.
using NavigationPolicy = std::function<bool(const std::string& url)>;

// The empty document: it loads nothing from anywhere.
inline constexpr std::string_view kEmptyDocument = "about:blank";

// How long a window's page waits at most, by default, for the window named
// in WindowSpec::load_after to appear.
inline constexpr std::chrono::milliseconds kDeferredLoadLimit{3000};

// One window. Sizes are logical pixels. `url` is either the path of one of
// the program's own pages ("index.html", served as S://localhost/index.html)
// or an address http://127.0.0.1:PORT/… (a remote page through a tunnel), or
// kEmptyDocument: a remote window that starts empty, for an address not
// known yet. Its web process starts at once on the empty document (whatever
// its navigation policy says), which is no page of its own: it brings no
// page events. Window::navigate later gives it its address, loaded once
// the empty document is in.
struct WindowSpec {
  std::string label;
  std::string url = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool center = false;
  bool visible = true;
  bool focused = true;  // takes the focus when shown
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool transparent = false;  // the window and its web view
  // The page goes through WebKit's compositor (its layers drawn into
  // buffers of their own, then composited with GL). Without it the page is
  // painted straight into the window: where GL is software, that saves the
  // compositor's buffers, their clearing and its GL work. Honoured only
  // for an opaque window made hidden (a transparent page can only be laid
  // over the desktop by the compositor, and WebKitGTK 2.50's web process
  // crashed when a page without it loaded into a window shown from the
  // start). A view under the WebDriver keeps the compositor, for the
  // driver's screenshots.
  bool composited = true;
  // While the window is hidden, before it is first shown, its page is laid
  // out off screen at `inner_size`, so that it can measure itself (a web
  // view that was never mapped lays out at zero width). The GTK backend
  // keeps the view in an off-screen window until the first show.
  bool lay_out_hidden = false;
  // The size of that off-screen layout, `inner_size` when none: a window
  // that is always given its size before it is shown can keep the smaller
  // buffers of its usual size while it waits.
  std::optional<LogicalSize> hidden_layout_size;
  // The label of a window whose first appearance on screen starts this
  // window's page load, so that the page does not compete with that
  // window's first screen (own pages share one web process); at the latest
  // load_after_limit after this window is made, or when this window
  // appears itself. Nothing: at once.
  std::optional<std::string> load_after;
  std::chrono::milliseconds load_after_limit = kDeferredLoadLimit;
  // The page waits until it is needed: the window's first appearance on
  // screen, or Window::load_page. A window the user may never open keeps
  // its page out of the shared web process. Takes the place of load_after.
  bool load_when_needed = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  // A notification surface: the window manager is told so (it stays out
  // of task switching and is never given the focus by the manager).
  bool notification = false;
  // A panel that opens beside a tray icon. On a Wayland compositor with the
  // layer shell it is a layer surface (a toplevel there cannot place
  // itself): in the screen corner nearest the place it is moved to, out of
  // the task list, given the keyboard when the user clicks into it.
  bool tray_panel = false;
  bool zoom_hotkeys = false;  // Ctrl with plus, minus, 0
  bool devtools = false;
  std::optional<Color> background_color;  // the window and its web view
  std::optional<Theme> theme;             // nothing: follow the system
  std::optional<RgbaImage> icon;          // nothing: AppConfig::default_icon
  // Nothing: the own pages for an own-page window, the start address's
  // origin for a remote one. Everything else is denied.
  NavigationPolicy navigation;
};

struct AppConfig {
  Identity identity;
  std::vector<WindowSpec> windows;  // created hidden-or-not as specified when the loop starts, in order
  std::string csp;                  // sent with every own page; script digests are added to script-src
  bool inject_bridge = true;        // the page bridge in every window
  AccessTable access;
  const PageAssets* pages = nullptr;  // must outlive the App (the generated tables are static)
  std::string scheme = "twk";         // own pages are served as {scheme}://localhost/{key}
  std::optional<RgbaImage> default_icon;  // for windows that set none
  // Where the own pages keep their website data (local storage and the
  // like), shared by every window; empty: "{user data}/{identifier}/webview".
  // Remote pages never keep theirs: each window has its own, in memory.
  std::string web_data_dir;
};

}  // namespace twk::shell
