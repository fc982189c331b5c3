// The server commands: their arguments, their managed state and their entries
// in the command table.
#include <utility>

#include "apps/desktop/servers/agent_version.h"
#include "apps/desktop/servers/servers.h"
#include "apps/desktop/servers/update.h"
#include "shell/core/error.h"

namespace twk::desktop {

namespace {

// Reads the context, then builds the operation from it.
template <class Make>
TaskOperation start(shell::CommandRequest& request, Make make) {
  // When a managed state is missing, the shell's error is returned before make runs, so no task is
  // started.
  auto ctx = server_context(request.app());
  if (!ctx) return unexpected(ctx.error());
  // make receives the context by value and gives the command's awaitable, which answer_task turns
  // into the operation.
  return answer_task(make(std::move(*ctx)));
}

TaskOperation start_servers_list(shell::CommandRequest& r) {
  // The lambda captures by reference, which is sound only because start calls it before returning.
  // Each command coroutine takes its string arguments by value, so it keeps its own copies once
  // started.
  return start(r, [&](ServerContext ctx) { return servers_list(std::move(ctx)); });
}

TaskOperation start_server_active(shell::CommandRequest& r) {
  return start(r, [&](ServerContext ctx) { return server_active(std::move(ctx)); });
}

TaskOperation start_server_open(shell::CommandRequest& r) {
  // A missing or mistyped argument fails the command before the context is read.
  auto id = r.arg<std::string>("serverId");
  if (!id) return unexpected(id.error());
  // The appearance argument is parsed by host_appearance_from_value, and a failure to parse ends
  // the command here.
  auto appearance = read_arg(r, "appearance", host_appearance_from_value);
  if (!appearance) return unexpected(appearance.error());
  return start(r, [&](ServerContext ctx) { return server_open(std::move(ctx), *id, *appearance); });
}

TaskOperation start_server_leave(shell::CommandRequest& r) {
  // The calling window's label decides what server_leave leaves: every open server from "main", or
  // only the server that window shows.
  return start(r, [&](ServerContext ctx) { return server_leave(std::move(ctx), r.label()); });
}

TaskOperation start_server_close(shell::CommandRequest& r) {
  auto id = r.arg<std::string>("serverId");
  if (!id) return unexpected(id.error());
  return start(r, [&](ServerContext ctx) { return server_close(std::move(ctx), *id); });
}

TaskOperation start_server_forget(shell::CommandRequest& r) {
  auto id = r.arg<std::string>("serverId");
  if (!id) return unexpected(id.error());
  return start(r, [&](ServerContext ctx) { return server_forget(std::move(ctx), *id); });
}

TaskOperation start_server_recover_access(shell::CommandRequest& r) {
  auto session = r.arg<std::string>("sessionId");
  if (!session) return unexpected(session.error());
  // Taken straight from the arguments (which the request wipes) into a
  // secret buffer, without another copy.
  auto typed = secret_arg(r, "password");
  if (!typed) return unexpected(typed.error());
  // The buffer is held through a shared pointer to const, so the password stays in one place while
  // it is handed to the coroutine.
  auto password = std::make_shared<const SecretBuffer>(std::move(*typed));
  return start(r, [&](ServerContext ctx) {
    return server_recover_access(std::move(ctx), *session, std::move(password));
  });
}

// Every command in the table accepts the main window as a caller; server_leave alone also accepts
// server windows.
constexpr Callers kMain = Callers::Main;

constexpr CommandEntry kCommands[] = {
    task_command("agent_latest_version", kMain, start_agent_latest_version, CallerCheck::GrantsOnly),
    task_command("servers_list", kMain, start_servers_list),
    task_command("server_open", kMain, start_server_open),
    task_command("server_recover_access", kMain, start_server_recover_access),
    task_command("server_close", kMain, start_server_close),
    task_command("server_active", kMain, start_server_active),
    // The agent's page calls it before its server window closes.
    task_command("server_leave", kMain | Callers::ServerWindows, start_server_leave, CallerCheck::GrantsOnly),
    task_command("server_forget", kMain, start_server_forget),
    task_command("server_update_agent", kMain, start_server_update_agent),
};

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const CommandEntry> server_commands() { return kCommands; }

}  // namespace twk::desktop
