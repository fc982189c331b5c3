// The display's side of the desktop's facts, read from GDK.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#undef None  // X11's, not the enumerators

#include <cstdlib>
#include <cstring>

#include "platform/desktop_roads.h"

namespace twk::platform {

DesktopFacts read_display_facts() {
  DesktopFacts facts;
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    facts.display = DisplayKind::X11;
    // The window managers of Wayland compositors name this atom on their
    // XWayland (it holds a window's drawing back until the window is
    // managed); a plain X server never has it.
    facts.xwayland = XInternAtom(gdk_x11_display_get_xdisplay(display), "_XWAYLAND_ALLOW_COMMITS", True) != 0;
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) facts.display = DisplayKind::Wayland;
#endif
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  facts.gnome = desktop && std::strstr(desktop, "GNOME") != nullptr;
  if (display) facts.composited = gdk_screen_is_composited(gdk_display_get_default_screen(display));
  facts.layer_shell = facts.display == DisplayKind::Wayland && gtk_layer_is_supported();
  return facts;
}

}  // namespace twk::platform
