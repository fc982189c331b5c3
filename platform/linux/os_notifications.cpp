#include "platform/os_notifications.h"

#include <libnotify/notify.h>

#include <mutex>

namespace twk::platform {

expected<void, std::string> show_os_notification(std::string_view app_name, std::string_view title,
                                                 std::string_view body) {
  static std::mutex m;
  std::lock_guard lock(m);
  if (!notify_is_initted() && !notify_init(std::string(app_name).c_str()))
    return unexpected(std::string("служба уведомлений недоступна"));
  NotifyNotification* n = notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
  GError* error = nullptr;
  bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (shown) return {};
  std::string text = error ? error->message : "неизвестная ошибка";
  if (error) g_error_free(error);
  return unexpected("уведомление не показано: " + text);
}

}  // namespace twk::platform
