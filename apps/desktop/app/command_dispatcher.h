#pragma once
// The application's one command table and its dispatcher: every page call of
// a bare command name arrives here after the shell's permission check, and
// the windows' grants of application commands are made from the same table
// (app_context.cpp).
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "apps/desktop/core/command_table.h"
#include "shell/core/command.h"

namespace twk::desktop {

// The areas' commands in one table, each area's in turn; two entries with
// one name are refused ("команда «{name}» задана дважды").
expected<std::vector<CommandEntry>, std::string> join_areas(std::initializer_list<std::span<const CommandEntry>> areas);

// Every application command, each area's in turn, served or not yet built.
// The program ends abnormally when two areas name one command.
std::span<const CommandEntry> app_command_table();

// Takes the request (true; it is answered now or when its task ends) or
// leaves it to the shell's command-not-found answer (false).
bool command_dispatcher(shell::CommandRequest& request);

}  // namespace twk::desktop
