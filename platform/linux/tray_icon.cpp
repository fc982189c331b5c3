// The tray icon on Linux desktops, following the session for the whole run:
// the StatusNotifierWatcher's name on the session bus and its host
// registrations (a StatusNotifierItem of our own, status_notifier_item.h),
// and on X11 the owner of the system tray selection (a GtkStatusIcon, made
// only on X11 and only while a tray owns the selection). The road is chosen
// by choose_desktop_roads on every change.
#include "platform/tray_icon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/app_identity.h"
#include "platform/linux/status_notifier_item.h"

// X11's None (0) would shadow the enumerators of that name.
constexpr Window kNoWindow = None;
#undef None

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is the XEmbed tray client GTK 3 has

namespace twk::platform {
namespace {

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
  bool shown() const override { return gtk_status_icon_is_embedded(icon_); }
  void set_on_change(std::function<void()> changed) override {
    on_change_ = std::move(changed);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
  }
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

  static void on_embedded(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    if (self->on_change_) self->on_change_();
  }

  GtkStatusIcon* icon_ = nullptr;
  TrayIconHandler handler_;
  std::function<void()> on_change_;
};

// The icon on whichever road the session offers now.
class SessionTray final : public TrayIcon {
 public:
  SessionTray(std::string id, std::string png, TrayIconHandler handler)
      : png_(std::move(png)), handler_(std::move(handler)) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      item_ = std::make_unique<StatusNotifierItem>(bus, std::move(id), handler_);
      g_object_unref(bus);
      (void)item_->set_image(png_);
      item_->set_on_change([this] { update(); });
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
      // GTK asks the X server for owner changes of the selection; the
      // periodic look covers servers without the fixes extension.
      const std::string name =
          "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
      selection_ = gtk_clipboard_get_for_display(display, gdk_atom_intern(name.c_str(), FALSE));
      g_signal_connect(selection_, "owner-change", G_CALLBACK(on_owner_change), this);
      poll_ = g_timeout_add_seconds(2, on_poll, this);
    }
    update();
  }
  ~SessionTray() override {
    if (poll_) g_source_remove(poll_);
    if (selection_) g_signal_handlers_disconnect_by_data(selection_, this);
  }

  TrayHost host() const override {
    switch (roads_.tray) {
      case TrayRoad::StatusNotifier:
        return TrayHost::StatusNotifier;
      case TrayRoad::XEmbed:
        return TrayHost::XEmbed;
      case TrayRoad::None:
        break;
    }
    return TrayHost::None;
  }
  bool shown() const override {
    if (roads_.tray == TrayRoad::StatusNotifier) return item_ && item_->shown();
    if (roads_.tray == TrayRoad::XEmbed) return status_ && status_->shown();
    return false;
  }
  NoTrayReason no_tray_reason() const override { return shown() ? NoTrayReason::None : roads_.no_tray == NoTrayReason::None ? NoTrayReason::NoHost : roads_.no_tray; }
  void set_on_change(std::function<void()> changed) override { on_change_ = std::move(changed); }
  expected<void, std::string> set_tooltip(std::string_view text) override {
    tooltip_ = std::string(text);
    if (item_) item_->set_tooltip(text);
    if (status_) return status_->set_tooltip(text);
    return {};
  }
  expected<void, std::string> set_image(std::string_view png) override {
    if (item_)
      if (auto set = item_->set_image(png); !set) return set;
    if (status_)
      if (auto set = status_->set_image(png); !set) return set;
    png_ = std::string(png);
    return {};
  }
  void set_menu(std::vector<TrayMenuEntry> entries) override {
    if (item_) item_->set_menu(std::move(entries));
  }
  std::optional<std::array<double, 4>> place() const override {
    return roads_.tray == TrayRoad::XEmbed && status_ ? status_->place() : std::nullopt;
  }

 private:
  static void on_owner_change(GtkClipboard*, GdkEvent*, gpointer data) { static_cast<SessionTray*>(data)->update(); }
  static gboolean on_poll(gpointer data) {
    static_cast<SessionTray*>(data)->update();
    return G_SOURCE_CONTINUE;
  }

  // Reads the session again, takes the road it offers and tells when what the
  // program sees of the tray changed.
  // What was last told is kept rather than read again here: the item has
  // already taken its new state when it calls this, so the tray as it was
  // before can no longer be read from it.
  void update() {
    DesktopFacts facts = read_display_facts();
    facts.xembed_owner = xembed_tray_host_present();
    facts.sni_watcher = item_ && item_->watcher_present();
    facts.sni_host = item_ && item_->host_registered();
    roads_ = choose_desktop_roads(facts);
    if (roads_.tray == TrayRoad::XEmbed && !status_) {
      std::string error;
      if (GdkPixbuf* pixbuf = pixbuf_of_png(png_, error)) {
        status_ = std::make_unique<StatusIcon>(pixbuf, handler_);
        g_object_unref(pixbuf);
        if (!tooltip_.empty()) (void)status_->set_tooltip(tooltip_);
        status_->set_on_change([this] { update(); });
      }
    } else if (roads_.tray != TrayRoad::XEmbed && status_) {
      status_.reset();
    }
    const Told now{host(), shown(), no_tray_reason()};
    if (now == told_) return;
    told_ = now;
    if (on_change_) on_change_();
  }

  struct Told {
    TrayHost host = TrayHost::None;
    bool shown = false;
    NoTrayReason reason = NoTrayReason::NoHost;
    bool operator==(const Told&) const = default;
  };

  std::string png_, tooltip_;
  TrayIconHandler handler_;
  std::function<void()> on_change_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<StatusIcon> status_;
  GtkClipboard* selection_ = nullptr;
  guint poll_ = 0;
  DesktopRoads roads_;
  Told told_;
};

}  // namespace

bool xembed_tray_host_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != kNoWindow;
}

expected<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(std::string_view id, std::string_view png,
                                                                   TrayIconHandler handler) {
  std::string error;
  GdkPixbuf* pixbuf = pixbuf_of_png(png, error);
  if (!pixbuf) return unexpected(error);
  g_object_unref(pixbuf);
  return std::unique_ptr<TrayIcon>(std::make_unique<SessionTray>(std::string(kAppIdentifier) + "-" + std::string(id),
                                                                 std::string(png), std::move(handler)));
}

}  // namespace twk::platform

G_GNUC_END_IGNORE_DEPRECATIONS
