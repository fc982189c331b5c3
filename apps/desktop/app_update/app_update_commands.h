#pragma once
// app_update_check, app_update_later and app_update_install, as the command
// table takes them.
#include <span>

#include "apps/desktop/core/command_table.h"

namespace twk::desktop {

std::span<const CommandEntry> app_update_commands();

}  // namespace twk::desktop
