#pragma once
// A StatusNotifierItem of our own on the session bus, with the dbusmenu that
// hosts read for its menu. Every host can draw it (the image goes as
// IconPixmap data, not as a file name), and its clicks reach the program:
// Activate is a left click, SecondaryActivate a middle one, ContextMenu a
// right one, each with the pointer position the host gives.
//
// The item follows the StatusNotifierWatcher for its whole life: it registers
// whenever a watcher appears (also a restarted one) or a host registers, and
// counts as shown only while the watcher lists it and a host is registered.
// Main loop only (the thread-default context it was made on).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/tray_icon.h"

namespace twk::platform {

inline constexpr std::string_view kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

// A PNG image decoded (a new reference), or nothing with `error` set.
GdkPixbuf* pixbuf_of_png(std::string_view png, std::string& error);

class StatusNotifierItem {
 public:
  // `bus`: the session bus (a reference is kept). `id`: the item's Id.
  StatusNotifierItem(GDBusConnection* bus, std::string id, TrayIconHandler handler);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The bus name the item registers under.
  const std::string& service() const { return service_; }
  bool watcher_present() const { return watcher_present_; }
  bool host_registered() const { return host_registered_; }
  // The watcher lists this item and a host is registered.
  bool shown() const { return watcher_present_ && host_registered_ && listed_; }

  expected<void, std::string> set_image(std::string_view png);
  void set_tooltip(std::string_view text);
  void set_menu(std::vector<TrayMenuEntry> entries);
  // Runs on the main loop after the watcher, host or listing changed.
  void set_on_change(std::function<void()> changed) { on_change_ = std::move(changed); }

 private:
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject*, GAsyncResult*, gpointer self);
  static void on_watcher_state(GObject*, GAsyncResult*, gpointer self);
  static GVariant* get_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GError**, gpointer self);
  static void call_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                               GDBusMethodInvocation*, gpointer self);
  static GVariant* get_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                     gpointer self);
  static void call_menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                               GDBusMethodInvocation*, gpointer self);

  void register_with_watcher();
  void read_watcher_state();
  void set_state(bool watcher, bool host, bool listed);
  void emit_item(const char* signal);
  void click(TrayIconEvent::Button button, GVariant* parameters);
  GVariant* menu_layout(int id, int depth) const;
  GVariant* menu_properties(int id) const;
  void menu_event(int id, std::string_view event);

  GDBusConnection* bus_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::string id_, service_, title_ = "Tarnwick", tooltip_;
  TrayIconHandler handler_;
  std::function<void()> on_change_;
  unsigned item_object_ = 0, menu_object_ = 0, name_owner_ = 0, watcher_watch_ = 0, watcher_signals_ = 0;
  bool name_owned_ = false, watcher_present_ = false, host_registered_ = false, listed_ = false;
  GVariant* pixmaps_ = nullptr;  // a(iiay), floating reference sunk
  // The menu, its entries by dbusmenu id (0 is the root, 1.. in order).
  std::vector<TrayMenuEntry> menu_;
  std::vector<const TrayMenuEntry*> by_id_;
  std::vector<std::vector<int>> children_;
  unsigned revision_ = 1;
};

}  // namespace twk::platform
