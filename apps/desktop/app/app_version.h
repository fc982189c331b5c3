#pragma once
// The program's own version, as the update check compares it and the
// application's identity reports it.
#include <string_view>

namespace twk::desktop {

std::string_view app_version();

}  // namespace twk::desktop
