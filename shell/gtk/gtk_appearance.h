#pragma once
// How windows look: the process's theme (GTK3 has one dark preference per
// process), a window's background colour and transparency, its icon.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "base/result.h"
#include "shell/core/config.h"
#include "shell/core/error.h"

namespace twk::shell::gtk {

// GTK3 keeps one dark preference per process, and WebKit derives the pages'
// prefers-color-scheme from it and from a theme name ending in "-dark". The
// system's own choice is remembered so that "follow the system" can go back
// to it after a window asked for a theme of its own.
class ThemeSettings {
 public:
  void init();
  Theme system_theme() const;
  // Nothing: the system's own settings again.
  void apply(std::optional<Theme> theme);

 private:
  static void on_name_changed(GtkSettings* s, GParamSpec*, gpointer p);

  std::string system_name_;
  bool system_prefer_dark_ = false;
  std::optional<Theme> override_;
  bool applying_ = false;
};

// A window's background, behind the page and around it. `css` is the
// window's own style provider, made on first use (the caller releases it).
void set_background(GtkWindow* window, WebKitWebView* view, GtkCssProvider*& css, Color color);
// The screen's visual with alpha for a window not yet realised, so that it
// can show what is behind it whenever a compositor blends the screen; false
// (nothing changed) where the screen has none.
bool use_rgba_visual(GtkWindow* window);
// A clear window and web view: where the page is clear, what is behind.
void set_clear_background(GtkWindow* window, WebKitWebView* view, GtkCssProvider*& css);
expected<void, ShellError> set_window_icon(GtkWindow* window, const RgbaImage& icon);

}  // namespace twk::shell::gtk
