#pragma once
// Which road each desktop feature takes on the desktop the program runs on:
// the tray icon, the notice card overlay and what closing a window does. A
// pure choice from the facts the platform layer reads from the session (the
// display, the X tray selection, the StatusNotifier watcher on the bus, the
// compositor's layer shell), so every desktop is one row of a table.
#include <string_view>

namespace twk::platform {

enum class DisplayKind { X11, Wayland, None };

struct DesktopFacts {
  DisplayKind display = DisplayKind::None;
  bool xembed_owner = false;  // X11: the system tray selection has an owner
  bool sni_watcher = false;   // org.kde.StatusNotifierWatcher is on the session bus
  bool sni_host = false;      // the watcher says a StatusNotifier host is registered
  bool layer_shell = false;   // Wayland: the compositor offers the layer shell
  bool composited = false;    // the screen blends transparent windows
  bool gnome = false;         // the session is GNOME (trays need an extension there)
  // X11: the display is XWayland, served by a Wayland compositor whose
  // window manager may ignore where an X window asks to be, whether it
  // takes the focus and whether it is listed (sway's places every window
  // and gives it the focus).
  bool xwayland = false;
};

enum class TrayRoad {
  StatusNotifier,  // an item on the session bus, drawn by a StatusNotifier host
  XEmbed,          // an icon embedded in the X tray selection's owner
  None,            // no tray on this desktop now
};

enum class OverlayRoad {
  X11Window,       // an undecorated keep-above window placed by the program
  LayerShell,      // a layer surface on the overlay layer, anchored bottom-right
  OsNotification,  // the desktop's notification service shows the card
};

// The tray panel's window.
enum class PanelRoad {
  Placed,      // X11: an undecorated keep-above window the program puts beside the icon
  LayerShell,  // a layer surface in the screen corner nearest the icon
  Listed,      // a window the compositor places and lists among the others: it carries a title
};

enum class CloseRoad { HideToTray, Quit };

// Why there is no tray, for the settings' short explanation.
enum class NoTrayReason { None, NoHost, GnomeNeedsExtension };

struct DesktopRoads {
  TrayRoad tray = TrayRoad::None;
  // Whether the chosen tray road has a host showing icons now; the item's
  // own registration is checked at run time on top of this.
  bool tray_hosted = false;
  OverlayRoad overlay = OverlayRoad::OsNotification;
  bool overlay_opaque = false;  // no compositor: transparent parts would be black
  PanelRoad panel = PanelRoad::Placed;
  CloseRoad close = CloseRoad::Quit;
  NoTrayReason no_tray = NoTrayReason::NoHost;
  bool operator==(const DesktopRoads&) const = default;
};

// A StatusNotifier host that is there wins; else, on X11 only, an XEmbed tray
// that owns the selection; else a watcher without a host (the item waits to
// be drawn, closing quits); else no tray. An XEmbed icon is never made on a
// display that is not X11. The card overlay and the tray panel are windows
// the program places only where the window manager honours it (X11 but
// XWayland) or on the layer shell; elsewhere the cards go to the desktop's
// notification service and the panel is a window the compositor places.
DesktopRoads choose_desktop_roads(const DesktopFacts& facts);

// The session's facts but the tray hosts (which the tray icon follows
// itself): the display, whether it is XWayland, its compositing, the layer
// shell, whether the session is GNOME. Main thread, after GTK's start (no display: None).
DesktopFacts read_display_facts();

std::string_view tray_road_name(TrayRoad road);
std::string_view overlay_road_name(OverlayRoad road);
std::string_view panel_road_name(PanelRoad road);
std::string_view no_tray_reason_name(NoTrayReason reason);

}  // namespace twk::platform
