#pragma once
// Opens an address in the user's default program.
#include <string>
#include <string_view>

#include "base/result.h"

namespace twk::platform {

// Only http, https and mailto addresses are opened; the address goes to
// xdg-open as one argument, never through a shell.
expected<void, std::string> open_url(std::string_view url);

}  // namespace twk::platform
