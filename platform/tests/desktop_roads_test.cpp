// The desktop table: each row is a desktop as users run it, the facts the
// session gives and the roads the program must take there.
#include <gtest/gtest.h>

#include "platform/desktop_roads.h"

namespace twk::platform {
namespace {

constexpr auto X11 = DisplayKind::X11;
constexpr auto Wl = DisplayKind::Wayland;
constexpr auto Sni = TrayRoad::StatusNotifier;
constexpr auto XE = TrayRoad::XEmbed;
constexpr auto NoTray = TrayRoad::None;
constexpr auto Win = OverlayRoad::X11Window;
constexpr auto Layer = OverlayRoad::LayerShell;
constexpr auto Os = OverlayRoad::OsNotification;
constexpr auto Placed = PanelRoad::Placed;
constexpr auto LayerPanel = PanelRoad::LayerShell;
constexpr auto Listed = PanelRoad::Listed;
constexpr auto Hide = CloseRoad::HideToTray;
constexpr auto Quit = CloseRoad::Quit;

struct Row {
  const char* desktop;
  DesktopFacts facts;
  TrayRoad tray;
  OverlayRoad overlay;
  bool opaque;
  PanelRoad panel;
  CloseRoad close;
  NoTrayReason reason;
};

// {display, xembed owner, watcher, host, layer shell, composited, gnome, xwayland}
const Row kRows[] = {
    {"X11 + trayer, compositor", {X11, true, false, false, false, true, false, false}, XE, Win, false, Placed, Hide,
     NoTrayReason::None},
    {"X11 + trayer, no compositor: opaque card", {X11, true, false, false, false, false, false, false}, XE, Win, true,
     Placed, Hide, NoTrayReason::None},
    {"X11 + xfce4-panel (watcher, host and selection)", {X11, true, true, true, false, true, false, false}, Sni, Win, false,
     Placed, Hide, NoTrayReason::None},
    {"X11 + SNI host only", {X11, false, true, true, false, true, false, false}, Sni, Win, false, Placed, Hide,
     NoTrayReason::None},
    {"X11, watcher without host, XEmbed tray", {X11, true, true, false, false, true, false, false}, XE, Win, false, Placed,
     Hide, NoTrayReason::None},
    {"X11, nothing", {X11, false, false, false, false, false, false, false}, NoTray, Win, true, Placed, Quit,
     NoTrayReason::NoHost},
    {"sway headless, no bar", {Wl, false, false, false, true, true, false, false}, NoTray, Layer, false, LayerPanel, Quit,
     NoTrayReason::NoHost},
    {"sway + swaybar", {Wl, false, true, true, true, true, false, false}, Sni, Layer, false, LayerPanel, Hide,
     NoTrayReason::None},
    {"sway + waybar", {Wl, false, true, true, true, true, false, false}, Sni, Layer, false, LayerPanel, Hide,
     NoTrayReason::None},
    {"sway, watcher before any host", {Wl, false, true, false, true, true, false, false}, Sni, Layer, false, LayerPanel,
     Quit, NoTrayReason::NoHost},
    // sway's X window manager puts every X window in the middle of the
    // screen, focused and listed: no card window there, a titled panel.
    {"XWayland inside sway + swaybar", {X11, false, true, true, false, true, false, true}, Sni, Os, false, Listed,
     Hide, NoTrayReason::None},
    {"XWayland inside sway, no bar", {X11, false, false, false, false, true, false, true}, NoTray, Os, false, Listed,
     Quit, NoTrayReason::NoHost},
    {"XWayland inside sway, an XEmbed tray on it", {X11, true, false, false, false, true, false, true}, XE, Os, false,
     Listed, Hide, NoTrayReason::None},
    {"stock GNOME", {Wl, false, false, false, false, true, true, false}, NoTray, Os, false, Listed, Quit,
     NoTrayReason::GnomeNeedsExtension},
    {"GNOME + AppIndicator extension", {Wl, false, true, true, false, true, true, false}, Sni, Os, false, Listed, Hide,
     NoTrayReason::None},
    {"KDE Plasma (Wayland)", {Wl, false, true, true, true, true, false, false}, Sni, Layer, false, LayerPanel, Hide,
     NoTrayReason::None},
    // A stale owner of an X tray selection seen from a Wayland client is not a
    // tray for it: no XEmbed icon outside X11.
    {"Wayland with an XEmbed owner reported", {Wl, true, false, false, true, true, false, false}, NoTray, Layer, false,
     LayerPanel, Quit, NoTrayReason::NoHost},
    {"no display", {DisplayKind::None, true, false, false, false, false, false, false}, NoTray, Os, false, Placed, Quit,
     NoTrayReason::NoHost},
};

TEST(DesktopRoads, EachDesktopTakesItsRoads) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.desktop);
    const DesktopRoads roads = choose_desktop_roads(row.facts);
    EXPECT_EQ(roads.tray, row.tray) << tray_road_name(roads.tray);
    EXPECT_EQ(roads.overlay, row.overlay) << overlay_road_name(roads.overlay);
    EXPECT_EQ(roads.overlay_opaque, row.opaque);
    EXPECT_EQ(roads.panel, row.panel) << panel_road_name(roads.panel);
    EXPECT_EQ(roads.close, row.close);
    EXPECT_EQ(roads.no_tray, row.reason) << no_tray_reason_name(roads.no_tray);
    // Closing hides only where an icon is drawn, and never into no tray.
    EXPECT_EQ(roads.close == Hide, roads.tray_hosted);
    if (roads.tray == NoTray) {
      EXPECT_EQ(roads.close, Quit);
    }
    if (row.facts.display != X11) {
      EXPECT_NE(roads.tray, XE);
    }
    // A card window only where the window manager keeps it unfocused and
    // out of the task list.
    if (roads.overlay == Win) {
      EXPECT_TRUE(row.facts.display == X11 && !row.facts.xwayland);
    }
  }
}

}  // namespace
}  // namespace twk::platform
