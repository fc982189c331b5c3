#pragma once
// The server commands of the pages: the list and the active server, opening
// a server in a window of its own, leaving and closing it, forgetting a
// server, recovering access with the server password.
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "apps/desktop/appearance/appearance.h"
#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/core/command_error.h"
#include "apps/desktop/core/command_table.h"
#include "apps/desktop/servers/server_error.h"
#include "apps/desktop/servers/server_state.h"
#include "apps/desktop/ssh/sessions.h"
#include "base/async.h"
#include "base/secret_buffer.h"
#include "shell/core/app.h"

namespace twk::desktop {

// What the server commands reach through the application.
struct ServerContext {
  shell::App* app = nullptr;
  std::shared_ptr<ServerState> servers;
  std::shared_ptr<SshState> ssh;
  std::shared_ptr<Runtime> runtime;  // for the secret store's blocking calls
};

// The managed states, or the shell's error for the first one missing.
expected<ServerContext, shell::ShellError> server_context(shell::App& app);

// The secret that holds a server's agent access token: "agent-token:{id}".
std::string agent_token_secret(std::string_view server_id);

// Every profile of the list, in list order.
// The listed profile with this id, copied out under the list's lock.
asio::awaitable<std::optional<ServerProfile>> find_server_profile(ServerState& servers, const std::string& server_id);

asio::awaitable<CommandResult> servers_list(ServerContext ctx);
// The id the active-server file names when the list has it, else null.
asio::awaitable<CommandResult> server_active(ServerContext ctx);
// Logs in with the device key, opens a tunnel to the agent, checks it, gets
// an entry code and opens the agent's login page in a hidden server window;
// {"url": null}. A server whose window exists only comes to the front.
asio::awaitable<CommandResult> server_open(ServerContext ctx, std::string server_id,
                                           StoredAppearance appearance);
// Called by the agent's page before it closes its window: forgets the
// active server, marks the way back to "main" and closes the server's
// connection; null. `caller` is the calling window's label: from "main",
// every open server is left; from a server window, only the server that
// window shows (the active-server file goes only when it names that one).
asio::awaitable<CommandResult> server_leave(ServerContext ctx, std::string caller);
// Closes the server's connection and tunnel, not its window; null.
asio::awaitable<CommandResult> server_close(ServerContext ctx, std::string server_id);
// Removes the server from this computer: connection, active mark, profile,
// access token; then closes its window, if open, as a leave. Null.
asio::awaitable<CommandResult> server_forget(ServerContext ctx, std::string server_id);
// Takes over a server with its server password over a wizard session: the
// device key into authorized_keys, a new token from the agent, the server
// in the list; the recorded profile.
asio::awaitable<CommandResult> server_recover_access(ServerContext ctx, std::string session_id,
                                                     std::shared_ptr<const SecretBuffer> password);

// Whether an agent's answer refuses this computer's token (401 or 403):
// TokenRejected, whichever request got it.
bool refuses_device_token(std::uint16_t status);
// The status and body of the entry-code answer: the code, or the error.
expected<std::string, ServerError> entry_code_from_response(std::uint16_t status, std::string_view body);
// The token of a 200 answer to the recovery request, or the JSON reader's
// error text with its position.
expected<SecretBuffer, std::string> parse_recovered_token(std::string_view body);
// The agent's "code" of a failed recovery, else "SERVER_PASSWORD_WRONG".
std::string recovery_error_code(std::string_view body);

// The server commands (with agent_latest_version and server_update_agent),
// as the command table takes them.
std::span<const CommandEntry> server_commands();

}  // namespace twk::desktop
