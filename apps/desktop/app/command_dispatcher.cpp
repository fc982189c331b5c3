#include "apps/desktop/app/command_dispatcher.h"

#include <vector>

#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app/platform_plugins.h"
#include "apps/desktop/app/setup.h"
#include "apps/desktop/app_update/app_update_commands.h"
#include "apps/desktop/appearance/appearance_commands.h"
#include "apps/desktop/commands/servers/servers.h"
#include "apps/desktop/commands/ssh.h"
#include "apps/desktop/tray/tray.h"
#include "shell/core/app.h"

namespace twk::desktop {
namespace {

using shell::CommandRequest;

// ---- The application's own commands: start, exit handshake ----------------

Answer run_app_start_hidden(CommandRequest&) {
  app_start_hidden();
  return json::Value();
}

Answer run_notifications_exit_arm(CommandRequest& r) {
  auto gate = r.state<ExitGate>();
  if (!gate) return unexpected(shell_error_value(gate.error()));
  return null_or_error(notifications_exit_arm(r.label(), **gate));
}

Answer run_notifications_exit_ready(CommandRequest& r) {
  auto gate = r.state<ExitGate>();
  if (!gate) return unexpected(shell_error_value(gate.error()));
  auto ready = notifications_exit_ready(r.label(), **gate);
  if (!ready) return null_or_error(std::move(ready));
  // Answer before the exit request: once the loop ends nothing is delivered.
  r.resolve(json::Value());
  r.app().exit(0);
  return json::Value();
}

constexpr Callers kMain = Callers::Main;

constexpr CommandEntry kAppCommands[] = {
    synchronous_command("app_start_hidden", kMain, run_app_start_hidden),
    inline_command("notifications_exit_arm", kMain, run_notifications_exit_arm),
    inline_command("notifications_exit_ready", kMain, run_notifications_exit_ready),
};

std::vector<CommandEntry> join_areas() {
  std::vector<CommandEntry> table;
  for (auto area : {ssh_commands(), server_commands(), app_update_commands(), appearance_commands(),
                    tray::tray_commands(), std::span<const CommandEntry>(kAppCommands)})
    table.insert(table.end(), area.begin(), area.end());
  return table;
}

}  // namespace

std::span<const CommandEntry> app_command_table() {
  static const std::vector<CommandEntry> table = join_areas();
  return table;
}

bool command_dispatcher(CommandRequest& request) { return dispatch_command(app_command_table(), request); }

}  // namespace twk::desktop
