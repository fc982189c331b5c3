#include "apps/desktop/app/command_dispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app/platform_plugins.h"
#include "apps/desktop/app/setup.h"
#include "apps/desktop/app_update/app_update_commands.h"
#include "apps/desktop/appearance/appearance_commands.h"
#include "apps/desktop/commands/servers/servers.h"
#include "apps/desktop/commands/ssh.h"
#include "apps/desktop/stores/store_files.h"
#include "shell/core/app.h"

namespace twk::desktop {
namespace {

using shell::CommandRequest;

// ---- The application's own commands: start, tray, exit handshake ----------

DirectOperation start_app_start_hidden(CommandRequest&) {
  return []() -> Answer {
    app_start_hidden();
    return json::Value();
  };
}

// How this process was started: "--minimized" comes from the start at
// sign-in. The tray is always taken to be there.
DirectOperation start_tray_launch(CommandRequest&) {
  return []() -> Answer {
    const auto args = process_arguments();
    const bool minimized = std::ranges::find(args, "--minimized") != args.end();
    return json::Value(json::Object{{"minimized", minimized}, {"trayAvailable", true}});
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
constexpr Callers kTrayPanel = Callers::TrayPanel;
constexpr CallerCheck kGrantsOnly = CallerCheck::GrantsOnly;

// The tray's commands other than tray_launch are not built yet: the pages
// call them and get command-not-found. The tray commands and
// app_start_hidden have no caller check of their own.
constexpr CommandEntry kAppCommands[] = {
    direct_command("app_start_hidden", kMain, start_app_start_hidden, kGrantsOnly),
    direct_command("tray_launch", kMain, start_tray_launch, kGrantsOnly),
    direct_command("notifications_exit_arm", kMain, start_notifications_exit_arm),
    direct_command("notifications_exit_ready", kMain, start_notifications_exit_ready),
    unbuilt_command("tray_set_menu", RunMode::Direct, kMain, kGrantsOnly),
    unbuilt_command("tray_quit", RunMode::Direct, kMain, kGrantsOnly),
    unbuilt_command("tray_select", RunMode::Direct, kTrayPanel, kGrantsOnly),
    unbuilt_command("tray_panel_hide", RunMode::Direct, kTrayPanel, kGrantsOnly),
    unbuilt_command("tray_menu", RunMode::Direct, kTrayPanel, kGrantsOnly),
    unbuilt_command("tray_panel_resize", RunMode::Direct, kTrayPanel, kGrantsOnly),
};

}  // namespace

expected<std::vector<CommandEntry>, std::string> join_areas(std::initializer_list<std::span<const CommandEntry>> areas) {
  std::vector<CommandEntry> table;
  for (auto area : areas) table.insert(table.end(), area.begin(), area.end());
  if (auto twice = duplicate_name(table)) return unexpected("команда «" + std::string(*twice) + "» задана дважды");
  return table;
}

std::span<const CommandEntry> app_command_table() {
  static const std::vector<CommandEntry> table = [] {
    auto joined = join_areas({ssh_commands(), server_commands(), app_update_commands(), appearance_commands(),
                              std::span<const CommandEntry>(kAppCommands)});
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
