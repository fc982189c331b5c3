#pragma once
// The application's command dispatcher: every page call of a bare command
// name arrives here after the shell's permission check.
#include <span>
#include <string_view>

#include "shell/core/command.h"

namespace twk::desktop {

// How a command's body runs.
enum class RunMode {
  Task,         // started on the runtime; answered when it ends
  Synchronous,  // runs to its end on the delivering (main) thread
  Inline,       // part of the dispatcher, on the delivering thread
};

struct AppCommandInfo {
  std::string_view name;
  RunMode mode;
  bool served;  // false: not built into this program yet (command-not-found)
};

// Every application command, in one table, served or not.
std::span<const AppCommandInfo> app_commands();

// Takes the request (true; it is answered now or when its task ends) or
// leaves it to the shell's command-not-found answer (false).
bool command_dispatcher(shell::CommandRequest& request);

}  // namespace twk::desktop
