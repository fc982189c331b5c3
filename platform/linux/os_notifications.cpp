/*
 * Shows desktop notifications through libnotify and passes clicks on them to registered listeners.
 * Only a notification whose extra is a non-empty object gets a default action; its title, body and
 * extra travel as the action's user data, and when the action fires every listener receives an
 * activation object built from them. Listeners sit in a process-wide map under a mutex, keyed by
 * ids that start at 1 and only grow, so an id is never reused.
 */
#include "platform/os_notifications.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <map>
#include <mutex>
#include <vector>

namespace twk::platform {
namespace {

struct Listeners {
  std::mutex m;
  std::uint64_t next = 1;
  std::map<std::uint64_t, ActivationListener> all;
};

Listeners& listeners() {
  static Listeners* l = new Listeners();  // outlives every notification callback
  return *l;
}

// What an activated notification carries to its listeners.
struct Shown {
  std::string title, body;
  json::Value extra;
};

void on_default_action(NotifyNotification* n, char* action, gpointer data) {
  const auto* shown = static_cast<const Shown*>(data);
  json::Value notification = json::Value::object();
  notification.set("title", json::Value(shown->title));
  notification.set("body", json::Value(shown->body));
  notification.set("extra", shown->extra);
  json::Value activation = json::Value::object();
  activation.set("actionId", json::Value(action ? action : ""));
  activation.set("inputValue", json::Value());
  activation.set("notification", std::move(notification));
  // Listeners are copied under the lock and called after it is released, so a listener may add or
  // remove listeners without deadlocking.
  std::vector<ActivationListener> copy;
  {
    std::lock_guard lock(listeners().m);
    for (auto& [id, fn] : listeners().all) copy.push_back(fn);
  }
  for (auto& fn : copy) fn(activation);
  (void)notify_notification_close(n, nullptr);
}

// A notification with an action lives until the service closes it: its
// action arrives as a signal on the notification object.
void on_closed(NotifyNotification* n, gpointer) { g_object_unref(n); }

}  // namespace

expected<void, std::string> show_os_notification(std::string_view app_name, std::string_view title,
                                                 std::string_view body, const json::Value& extra) {
  static std::mutex m;
  std::lock_guard lock(m);
  if (!notify_is_initted() && !notify_init(std::string(app_name).c_str()))
    return unexpected(std::string("служба уведомлений недоступна"));
  NotifyNotification* n = notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
  // Extra {} or a string gives a plain notification with no action and no extra reference.
  const bool activatable = extra.is_object() && !extra.members().empty();
  if (activatable) {
    auto* shown = new Shown{std::string(title), std::string(body), extra};
    notify_notification_add_action(n, "default", "default", on_default_action, shown,
                                   [](gpointer p) { delete static_cast<Shown*>(p); });
    // This reference keeps the notification alive past the unref below, until the closed signal
    // lets on_closed drop it.
    g_object_ref(n);
    g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
  }
  GError* error = nullptr;
  bool shown = notify_notification_show(n, &error);
  // On failure the reference taken for the closed signal is dropped too, alongside the creation
  // reference on the next line.
  if (!shown && activatable) g_object_unref(n);
  g_object_unref(n);
  if (shown) return {};
  std::string text = error ? error->message : "неизвестная ошибка";
  if (error) g_error_free(error);
  return unexpected("уведомление не показано: " + text);
}

std::uint64_t add_notification_activation_listener(ActivationListener listener) {
  std::lock_guard lock(listeners().m);
  std::uint64_t id = listeners().next++;
  listeners().all.emplace(id, std::move(listener));
  return id;
}

void remove_notification_activation_listener(std::uint64_t id) {
  std::lock_guard lock(listeners().m);
  listeners().all.erase(id);
}

bool desktop_accepts_notifications() {
  // g_settings_new on a schema that is not installed ends the process:
  // look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return true;
  // Without GNOME's notification schema there is no setting to read, and notifications count as
  // accepted.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", TRUE);
  if (!schema) return true;
  bool accepts = true;
  // Only GNOME's show-banners switch is read; when it is off the answer is false.
  if (g_settings_schema_has_key(schema, "show-banners")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    accepts = g_settings_get_boolean(settings, "show-banners");
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return accepts;
}

}  // namespace twk::platform
