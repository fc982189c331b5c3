#pragma once
// The application's one command table and its dispatcher: every page call of
// a bare command name arrives here after the shell's permission check, and
// the windows' grants of application commands are made from the same table
// (app_context.cpp).
#include <span>

#include "apps/desktop/core/command_table.h"
#include "shell/core/command.h"

namespace twk::desktop {

// Every application command, each area's in turn, served or not yet built.
std::span<const CommandEntry> app_command_table();

// Takes the request (true; it is answered now or when its task ends) or
// leaves it to the shell's command-not-found answer (false).
bool command_dispatcher(shell::CommandRequest& request);

}  // namespace twk::desktop
