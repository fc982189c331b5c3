#pragma once
// The application's icon in the desktop's notification area, behind a small
// interface. The road follows the session for the whole run (see
// desktop_roads.h): a StatusNotifier item while a StatusNotifier host is
// there (its clicks come with the pointer position, its menu is native), an
// XEmbed status icon on X11 while a tray owns the system tray selection
// (clicks with the pointer and the icon's place), else no icon.
#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/desktop_roads.h"

namespace twk::platform {

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool released = false;  // clicks: the button went up (false: it went down)
  // Physical pixels of the desktop.
  double pointer_x = 0, pointer_y = 0;
  double icon_x = 0, icon_y = 0, icon_width = 0, icon_height = 0;
};

// One entry of a native menu (indicator hosts only). `activate` runs on the
// main loop when the entry is chosen.
struct TrayMenuEntry {
  enum class Kind { Action, Check, Submenu, Separator };
  Kind kind = Kind::Action;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuEntry> children;
  std::function<void()> activate;
};

enum class TrayHost {
  XEmbed,            // clicks reach the handler; the icon's place is known
  StatusNotifier,    // clicks reach the handler with the pointer; no place
  None,              // nothing shows the icon
};

// Square PNG images of one size each, the icon picks the one it shows.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual TrayHost host() const = 0;
  // True while a host really shows the icon (and so can bring windows back).
  virtual bool shown() const = 0;
  // Why no icon is shown (None while one is).
  virtual NoTrayReason no_tray_reason() const { return shown() ? NoTrayReason::None : NoTrayReason::NoHost; }
  // Runs on the main loop whenever host(), shown() or no_tray_reason() may
  // have changed: a tray host came, went or restarted.
  virtual void set_on_change(std::function<void()> changed) { (void)changed; }
  virtual expected<void, std::string> set_tooltip(std::string_view text) = 0;
  virtual expected<void, std::string> set_image(std::string_view png) = 0;
  // The native menu StatusNotifier hosts show; kept across road changes.
  virtual void set_menu(std::vector<TrayMenuEntry> entries) = 0;
  // Where the icon is on the desktop now (physical pixels), when the host
  // tells: {x, y, width, height}.
  virtual std::optional<std::array<double, 4>> place() const = 0;
};

using TrayIconHandler = std::function<void(const TrayIconEvent&)>;

// Main thread, with the GTK loop initialised. `id` names the icon to the
// desktop; `png` is its first image. The handler runs on the main loop.
expected<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(std::string_view id, std::string_view png,
                                                                   TrayIconHandler handler);

// Whether an XEmbed tray host owns the system tray selection of the default
// screen now (main thread; false on a display that is not X11).
bool xembed_tray_host_present();

}  // namespace twk::platform
