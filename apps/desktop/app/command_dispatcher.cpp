#include "apps/desktop/app/command_dispatcher.h"

#include <cstdlib>
#include <vector>

#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app/platform_plugins.h"
#include "apps/desktop/app/setup.h"
#include "apps/desktop/app_update/app_update_commands.h"
#include "apps/desktop/appearance/appearance_commands.h"
#include "apps/desktop/servers/servers.h"
#include "apps/desktop/wizard/ssh.h"
#include "apps/desktop/tray/tray.h"
#include "apps/desktop/stores/store_files.h"
#include "shell/core/app.h"

namespace twk::desktop {
namespace {

using shell::CommandRequest;

// ---- The application's own commands: start, exit handshake ----------------

DirectOperation start_app_start_hidden(CommandRequest& r) {
  // Runs at once, on the delivering thread: the request is still there.
  return [&r]() -> Answer {
    // A main window already on screen (a second start or the start-up
    // watchdog brought it while the page was still deciding, which can take
    // as long as its wait for a tray host) stays an application on screen:
    // a server opened from it must show its window.
    auto main = r.app().get_window(kMainWindow);
    if (!main || !main->is_visible().value_or(false)) app_start_hidden();
    return json::Value();
  };
}

DirectOperation start_notifications_exit_arm(CommandRequest& r) {
  auto gate = r.state<ExitGate>();
  if (!gate) return unexpected(gate.error());
  return [gate = std::move(*gate)]() -> Answer {
    notifications_exit_arm(*gate);
    return json::Value();
  };
}

DirectOperation start_notifications_exit_ready(CommandRequest& r) {
  auto gate = r.state<ExitGate>();
  if (!gate) return unexpected(gate.error());
  // Runs at once, on the delivering thread: the request is still there.
  return [&r, gate = std::move(*gate)]() -> Answer {
    notifications_exit_ready(*gate);
    // Answer before the exit request: once the loop ends nothing is delivered.
    r.resolve(json::Value());
    r.app().exit(0);
    return json::Value();
  };
}

constexpr Callers kMain = Callers::Main;

// The tray's commands live with the tray (tray::tray_commands()).
// app_start_hidden has no caller check of its own.
constexpr CommandEntry kAppCommands[] = {
    direct_command("app_start_hidden", kMain, start_app_start_hidden, CallerCheck::GrantsOnly),
    direct_command("notifications_exit_arm", kMain, start_notifications_exit_arm),
    direct_command("notifications_exit_ready", kMain, start_notifications_exit_ready),
};

}  // namespace

expected<std::vector<CommandEntry>, std::string> join_areas(std::initializer_list<std::span<const CommandEntry>> areas) {
  return shell::join_commands(areas);
}

std::span<const CommandEntry> app_command_table() {
  static const std::vector<CommandEntry> table = [] {
    auto joined = join_areas({ssh_commands(), server_commands(), app_update_commands(), appearance_commands(),
                              tray::tray_commands(), std::span<const CommandEntry>(kAppCommands)});
    if (!joined) {
      report_line(joined.error());
      std::abort();
    }
    return std::move(*joined);
  }();
  return table;
}

bool command_dispatcher(CommandRequest& request) { return dispatch_command(app_command_table(), request); }

}  // namespace twk::desktop
