#pragma once
// Notifications of the desktop (the freedesktop notification service).
#include <string>
#include <string_view>

#include "base/result.h"

namespace twk::platform {

// Shows one notification from `app_name`. Blocking (it talks to the
// session bus): callers on the runtime put it on the blocking pool.
expected<void, std::string> show_os_notification(std::string_view app_name, std::string_view title,
                                                 std::string_view body);

}  // namespace twk::platform
