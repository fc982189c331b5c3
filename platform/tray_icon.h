#pragma once
// The application's icon in the desktop's notification area, behind a small
// interface. On Linux it is an XEmbed status icon when a tray host owns the
// system tray selection (clicks with the pointer position and the icon's
// place on screen); with no XEmbed host but a StatusNotifier host it is an
// indicator whose menu is native; with neither, no icon is shown.
#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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
  StatusNotifier,    // the host shows a native menu; no clicks, no place
  None,              // nothing shows the icon
};

// Square PNG images of one size each, the icon picks the one it shows.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual TrayHost host() const = 0;
  // True while a host really shows the icon.
  virtual bool shown() const = 0;
  virtual expected<void, std::string> set_tooltip(std::string_view text) = 0;
  virtual expected<void, std::string> set_image(std::string_view png) = 0;
  // Indicator hosts: the menu the host shows; ignored by the others.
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
// screen now (main thread).
bool xembed_tray_host_present();

}  // namespace twk::platform
