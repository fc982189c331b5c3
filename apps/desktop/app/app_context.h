#pragma once
// The compiled-in configuration of the desktop program: identity, the two
// windows the shell creates at start, the pages' content security policy and
// the grants of every window.
#include <vector>

#include "apps/desktop/core/command_table.h"
#include "shell/core/config.h"
#include "shell/core/page_assets.h"

namespace twk::desktop {

inline constexpr std::string_view APP_CSP =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost; frame-src http://127.0.0.1:* http://localhost:*";

// Every registered plug-in's page operations, as declared (the order of
// their registration): the windows' grants of "plugin:{name}|{op}" are made
// from these, as those of the application's commands from its table.
std::vector<PluginOperations> plugin_declarations();

// Everything the program's pages may call: its windows, the command table
// and the plug-ins' and the shell modules' operations. The program ends
// abnormally when they do not hold together (shell::check_declarations).
shell::Declarations app_declarations();

// Built from constants; `pages` must outlive the configuration.
shell::AppConfig build_app_context(const shell::PageAssets& pages);

}  // namespace twk::desktop
