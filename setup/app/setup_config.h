#pragma once
// The setup program's compiled-in application context: identity, the one
// hidden frameless window "main", the page's security policy, the grants of
// the shell's operations its page calls, the page table and the default icon.
#include <string_view>

#include "shell/core/config.h"
#include "shell/core/page_assets.h"

namespace twk::setup {

inline constexpr std::string_view kSetupCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'";

// The program's one window.
inline constexpr std::string_view kMainWindow = "main";

// Built from constants; `pages` must outlive the configuration.
shell::AppConfig generate_context(const shell::PageAssets& pages);

}  // namespace twk::setup
