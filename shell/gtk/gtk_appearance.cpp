/*
 * Keeps GTK's process-wide theme in step with the system's choice and any window's own choice, and
 * sets a window's background, transparency and icon. ThemeSettings::init reads the system's theme
 * name and dark preference and watches for name changes. apply writes a chosen theme into the
 * shared GtkSettings; on_name_changed records a new system name and re-applies any chosen theme.
 * The applying_ flag lets that handler ignore the class's own writes. The background helpers
 * create the window's CSS provider on first use through the caller's pointer.
 */
#include "shell/gtk/gtk_appearance.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace twk::shell::gtk {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Case-insensitive and anywhere in the name: both "Adwaita-Dark" and "DarkStar" count as dark.
bool is_dark_name(const std::string& name) { return lower(name).find("dark") != std::string::npos; }

// "Adwaita-dark" -> "Adwaita"; a name without a dark variant stays.
std::string light_variant(const std::string& name) {
  std::string l = lower(name);
  // The suffix is matched on the lowered copy but cut from the original, so "Foo-DARK" gives
  // "Foo", keeping its case.
  for (std::string_view suffix : {"-dark", ":dark", "_dark"})
    if (l.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  return name;
}

}  // namespace

void ThemeSettings::init() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  gchar* name = nullptr;
  gboolean prefer_dark = FALSE;
  g_object_get(s, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  system_name_ = name ? name : "";
  system_prefer_dark_ = prefer_dark;
  g_free(name);
  // Only name changes are watched; the dark preference read here is never refreshed.
  g_signal_connect(s, "notify::gtk-theme-name", G_CALLBACK(on_name_changed), this);
}

Theme ThemeSettings::system_theme() const {
  // Either sign is enough: "Adwaita-dark" with prefer_dark false still gives Dark.
  return system_prefer_dark_ || is_dark_name(system_name_) ? Theme::Dark : Theme::Light;
}

void ThemeSettings::apply(std::optional<Theme> theme) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  // Stored before writing, so on_name_changed can re-apply it after a system change.
  override_ = theme;
  std::string name = system_name_;
  bool prefer_dark = system_prefer_dark_;
  if (theme == Theme::Dark) {
    prefer_dark = true;
  } else if (theme == Theme::Light) {
    prefer_dark = false;
    // Dark keeps the system name and only sets the preference; nullopt restores both system
    // values.
    name = light_variant(system_name_);
  }
  // Our own g_object_set emits the notify signal, and this flag makes on_name_changed skip it
  // instead of recording our name as the system's.
  applying_ = true;
  gchar* current = nullptr;
  g_object_get(s, "gtk-theme-name", &current, nullptr);
  // An empty name never overwrites, and an unchanged one is not set again, which avoids a needless
  // theme reload.
  if (!name.empty() && name != (current ? current : "")) g_object_set(s, "gtk-theme-name", name.c_str(), nullptr);
  g_free(current);
  g_object_set(s, "gtk-application-prefer-dark-theme", prefer_dark, nullptr);
  applying_ = false;
}

void ThemeSettings::on_name_changed(GtkSettings* s, GParamSpec*, gpointer p) {
  auto* self = static_cast<ThemeSettings*>(p);
  if (self->applying_) return;
  // The system changed its theme: remember it, and keep a window's own
  // choice in force.
  gchar* name = nullptr;
  g_object_get(s, "gtk-theme-name", &name, nullptr);
  self->system_name_ = name ? name : "";
  g_free(name);
  // With a Light choice in force, a system switch to "Foo-dark" is recorded, then "Foo" is set
  // again.
  if (self->override_) self->apply(self->override_);
}

void set_background(GtkWindow* window, WebKitWebView* view, GtkCssProvider*& css, Color c) {
  gtk_widget_set_app_paintable(GTK_WIDGET(window), FALSE);
  // Maps 0–255 channels to 0–1; for example, 128 becomes about 0.502.
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  if (!css) {
    css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char text[96];
  std::snprintf(text, sizeof text, "window { background-color: rgba(%d,%d,%d,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
  gtk_css_provider_load_from_data(css, text, -1, nullptr);
}

bool use_rgba_visual(GtkWindow* window) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  GdkVisual* v = gdk_screen_get_rgba_visual(screen);
  if (!v) return false;
  gtk_widget_set_visual(GTK_WIDGET(window), v);
  return true;
}

void set_clear_background(GtkWindow* window, WebKitWebView* view, GtkCssProvider*& css) {
  set_background(window, view, css, Color{0, 0, 0, 0});
  // Must follow set_background, which turns app-paintable off.
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
}

expected<void, ShellError> set_window_icon(GtkWindow* window, const RgbaImage& icon) {
  // For example, a 16×16 icon needs exactly 1024 bytes; width is widened to size_t before
  // multiplying.
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4)
    return unexpected(ShellError{ErrorKind::InvalidWindow, "the icon's pixels do not match its size"});
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  if (!pb) return unexpected(ShellError{ErrorKind::Platform, "the icon cannot be made"});
  gtk_window_set_icon(window, pb);
  g_object_unref(pb);
  return {};
}

}  // namespace twk::shell::gtk
