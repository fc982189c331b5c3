#pragma once
// Notifications of the desktop (the freedesktop notification service).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace twk::platform {

// Shows one notification from `app_name`. Blocking (it talks to the
// session bus): callers on the runtime put it on the blocking pool. With a
// non-empty `extra` object the notification offers its "default" action
// (a click on it); activating it calls the activation listeners with
//   {"actionId": "default", "inputValue": null,
//    "notification": {"title": …, "body": …, "extra": {…}}}
// on the thread that runs the process's default GLib main loop (the GTK
// loop in the desktop program).
expected<void, std::string> show_os_notification(std::string_view app_name, std::string_view title,
                                                 std::string_view body,
                                                 const json::Value& extra = json::Value());

using ActivationListener = std::function<void(const json::Value& activation)>;
// Any thread. The id removes the listener again.
std::uint64_t add_notification_activation_listener(ActivationListener listener);
void remove_notification_activation_listener(std::uint64_t id);

// Whether the desktop shows notification banners now: the GNOME setting
// org.gnome.desktop.notifications show-banners when that schema is
// installed, else true. Any thread.
bool desktop_accepts_notifications();

}  // namespace twk::platform
