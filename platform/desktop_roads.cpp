#include "platform/desktop_roads.h"

namespace twk::platform {

// Picks how the program reaches the desktop from detected facts: the tray protocol and whether a
// host shows it, what closing the main window does, and how notification cards and the panel
// appear. The `*_name` functions give each choice its fixed string; each switch breaks out on its
// last value and returns that value's name after the switch, so any value not listed also gets
// that name.
DesktopRoads choose_desktop_roads(const DesktopFacts& f) {
  DesktopRoads r;
  const bool x11 = f.display == DisplayKind::X11;
  // Order of preference: StatusNotifier with both watcher and host, then XEmbed on X11 with a tray
  // owner, then StatusNotifier with a watcher but no host, which is chosen but not counted as
  // hosted.
  if (f.sni_watcher && f.sni_host) {
    r.tray = TrayRoad::StatusNotifier;
    r.tray_hosted = true;
  } else if (x11 && f.xembed_owner) {
    r.tray = TrayRoad::XEmbed;
    r.tray_hosted = true;
  } else if (f.sni_watcher) {
    r.tray = TrayRoad::StatusNotifier;
  }
  // Hiding on close only happens when a host shows the tray; otherwise closing quits, and GNOME
  // without a host is reported as needing an extension.
  r.close = r.tray_hosted ? CloseRoad::HideToTray : CloseRoad::Quit;
  r.no_tray = r.tray_hosted ? NoTrayReason::None : f.gnome ? NoTrayReason::GnomeNeedsExtension : NoTrayReason::NoHost;

  // XWayland's window manager (sway's) puts a keep-above, unfocused,
  // untitled X window in the middle of the screen, gives it the focus and
  // lists it: a card there would take the user's keyboard.
  if (x11 && !f.xwayland) {
    r.overlay = OverlayRoad::X11Window;
    // Without a compositing manager the X11 card window cannot be clear around the card, so it is
    // marked opaque.
    r.overlay_opaque = !f.composited;
    r.panel = PanelRoad::Placed;
  } else if (f.display == DisplayKind::Wayland && f.layer_shell) {
    r.overlay = OverlayRoad::LayerShell;
    r.panel = PanelRoad::LayerShell;
  } else {
    r.overlay = OverlayRoad::OsNotification;
    // With no display at all the panel is placed; on other displays without layer shell it is
    // listed.
    r.panel = f.display == DisplayKind::None ? PanelRoad::Placed : PanelRoad::Listed;
  }
  return r;
}

std::string_view tray_road_name(TrayRoad road) {
  switch (road) {
    case TrayRoad::StatusNotifier:
      return "statusNotifier";
    case TrayRoad::XEmbed:
      return "xembed";
    case TrayRoad::None:
      break;
  }
  return "none";
}

std::string_view overlay_road_name(OverlayRoad road) {
  switch (road) {
    case OverlayRoad::X11Window:
      return "x11";
    case OverlayRoad::LayerShell:
      return "layerShell";
    case OverlayRoad::OsNotification:
      break;
  }
  return "osNotification";
}

std::string_view panel_road_name(PanelRoad road) {
  switch (road) {
    case PanelRoad::LayerShell:
      return "layerShell";
    case PanelRoad::Listed:
      return "listed";
    case PanelRoad::Placed:
      break;
  }
  return "placed";
}

std::string_view no_tray_reason_name(NoTrayReason reason) {
  switch (reason) {
    case NoTrayReason::None:
      return "";
    case NoTrayReason::GnomeNeedsExtension:
      return "gnomeNeedsExtension";
    case NoTrayReason::NoHost:
      break;
  }
  return "noHost";
}

}  // namespace twk::platform
