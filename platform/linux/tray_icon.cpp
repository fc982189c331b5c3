// The tray icon on Linux desktops. An XEmbed tray host (the system tray
// selection of the screen has an owner, or gets one later) gets a
// GtkStatusIcon: its clicks come with the pointer and the icon's place. With
// no XEmbed host but a StatusNotifier watcher on the session bus the icon is
// an Ayatana indicator, whose host shows the native menu set by set_menu.
#include "platform/tray_icon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/app_identity.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is the XEmbed tray client GTK 3 has

namespace twk::platform {
namespace {

GdkPixbuf* pixbuf_of_png(std::string_view png, std::string& error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* e = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &e) &&
      gdk_pixbuf_loader_close(loader, &e)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    (void)gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (!pixbuf) error = e ? e->message : "изображение значка не читается";
  if (e) g_error_free(e);
  g_object_unref(loader);
  return pixbuf;
}

bool status_notifier_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

// GDK's coordinates are logical; the desktop's physical pixels are those
// times the scale of the monitor at the point.
double scale_at(double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y))
                                : nullptr;
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

class StatusIcon final : public TrayIcon {
 public:
  StatusIcon(GdkPixbuf* pixbuf, TrayIconHandler handler) : handler_(std::move(handler)) {
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    gtk_status_icon_set_title(icon_, "Tarnwick");
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }
  ~StatusIcon() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
  }
  TrayHost host() const override { return TrayHost::XEmbed; }
  bool shown() const override { return gtk_status_icon_is_embedded(icon_) || xembed_tray_host_present(); }
  expected<void, std::string> set_tooltip(std::string_view text) override {
    gtk_status_icon_set_tooltip_text(icon_, std::string(text).c_str());
    return {};
  }
  expected<void, std::string> set_image(std::string_view png) override {
    std::string error;
    GdkPixbuf* pixbuf = pixbuf_of_png(png, error);
    if (!pixbuf) return unexpected(error);
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
    return {};
  }
  void set_menu(std::vector<TrayMenuEntry>) override {}
  std::optional<std::array<double, 4>> place() const override {
    GdkRectangle area{};
    if (!gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr) || area.width <= 0) return std::nullopt;
    const double scale = scale_at(area.x, area.y);
    return std::array<double, 4>{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  }

 private:
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* button, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    TrayIconEvent event;
    event.kind = button->type == GDK_2BUTTON_PRESS || button->type == GDK_3BUTTON_PRESS
                     ? TrayIconEvent::Kind::DoubleClick
                     : TrayIconEvent::Kind::Click;
    event.released = button->type == GDK_BUTTON_RELEASE;
    event.button = button->button == 1   ? TrayIconEvent::Button::Left
                   : button->button == 3 ? TrayIconEvent::Button::Right
                                         : TrayIconEvent::Button::Middle;
    const double scale = scale_at(button->x_root, button->y_root);
    event.pointer_x = button->x_root * scale;
    event.pointer_y = button->y_root * scale;
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) {
      event.icon_x = area.x * scale;
      event.icon_y = area.y * scale;
      event.icon_width = area.width * scale;
      event.icon_height = area.height * scale;
    }
    self->handler_(event);
    return TRUE;  // no menu of the platform's own
  }

  GtkStatusIcon* icon_ = nullptr;
  TrayIconHandler handler_;
};

class Indicator final : public TrayIcon {
 public:
  Indicator(std::string id, std::filesystem::path image_folder)
      : folder_(std::move(image_folder)) {
    indicator_ = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, "Tarnwick");
    menu_ = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    app_indicator_set_menu(indicator_, menu_);
  }
  ~Indicator() override {
    g_object_unref(indicator_);
    g_object_unref(menu_);
  }
  TrayHost host() const override { return TrayHost::StatusNotifier; }
  bool shown() const override { return app_indicator_get_status(indicator_) == APP_INDICATOR_STATUS_ACTIVE; }
  std::optional<std::array<double, 4>> place() const override { return std::nullopt; }
  expected<void, std::string> set_tooltip(std::string_view text) override {
    app_indicator_set_title(indicator_, std::string(text).c_str());
    return {};
  }
  expected<void, std::string> set_image(std::string_view png) override {
    // The host reads the image from a file: a new name for every image, so
    // that hosts that cache by name show the new one.
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const auto path = folder_ / ("tray-" + std::to_string(::getpid()) + "-" + std::to_string(++images_) + ".png");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    out.close();
    if (!out) return unexpected("значок трея не записан: " + path.string());
    app_indicator_set_icon_full(indicator_, path.c_str(), "Tarnwick");
    if (!last_.empty()) std::filesystem::remove(last_, ec);
    last_ = path;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }
  void set_menu(std::vector<TrayMenuEntry> entries) override {
    entries_ = std::move(entries);
    gtk_container_foreach(GTK_CONTAINER(menu_), [](GtkWidget* w, gpointer) { gtk_widget_destroy(w); }, nullptr);
    fill(menu_, entries_);
    gtk_widget_show_all(GTK_WIDGET(menu_));
  }

 private:
  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<TrayMenuEntry*>(data);
    if (entry->activate) entry->activate();
  }
  static void fill(GtkMenu* menu, std::vector<TrayMenuEntry>& entries) {
    for (auto& entry : entries) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case TrayMenuEntry::Kind::Separator:
          item = gtk_separator_menu_item_new();
          break;
        case TrayMenuEntry::Kind::Check:
          item = gtk_check_menu_item_new_with_label(entry.label.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
          break;
        default:
          item = gtk_menu_item_new_with_label(entry.label.c_str());
      }
      gtk_widget_set_sensitive(item, entry.enabled);
      if (entry.kind == TrayMenuEntry::Kind::Submenu) {
        GtkWidget* sub = gtk_menu_new();
        fill(GTK_MENU(sub), entry.children);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      } else if (entry.kind != TrayMenuEntry::Kind::Separator) {
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), &entry);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
  }

  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::vector<TrayMenuEntry> entries_;
  std::filesystem::path folder_, last_;
  unsigned images_ = 0;
};

std::filesystem::path indicator_image_folder() {
  const char* runtime = g_get_user_runtime_dir();
  return std::filesystem::path(runtime ? runtime : g_get_tmp_dir()) / kAppIdentifier;
}

}  // namespace

bool xembed_tray_host_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

expected<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(std::string_view id, std::string_view png,
                                                                   TrayIconHandler handler) {
  if (!xembed_tray_host_present() && status_notifier_watcher_present()) {
    auto indicator = std::make_unique<Indicator>(std::string(kAppIdentifier) + "-" + std::string(id),
                                                 indicator_image_folder());
    if (auto set = indicator->set_image(png); !set) return unexpected(set.error());
    return std::unique_ptr<TrayIcon>(std::move(indicator));
  }
  // A status icon also waits for a tray host that comes later.
  std::string error;
  GdkPixbuf* pixbuf = pixbuf_of_png(png, error);
  if (!pixbuf) return unexpected(error);
  auto icon = std::make_unique<StatusIcon>(pixbuf, std::move(handler));
  g_object_unref(pixbuf);
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace twk::platform

G_GNUC_END_IGNORE_DEPRECATIONS
