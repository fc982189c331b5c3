// The list, the active server, leaving, closing and forgetting.
#include <utility>

#include "apps/desktop/servers/active.h"
#include "apps/desktop/servers/saved_server.h"
#include "apps/desktop/servers/servers.h"
#include "apps/desktop/servers/window.h"
#include "apps/desktop/stores/secrets.h"
#include "apps/desktop/stores/server_list.h"
#include "shell/core/main_thread.h"

namespace twk::desktop {
namespace {

// The steps of server_forget after the connection is closed: the active
// mark, the profile, the token.
asio::awaitable<expected<void, ServerError>> forget_records(ServerContext& ctx, const std::string& server_id) {
  // Removing the active mark comes first; if it fails, the profile and token stay and the error is
  // ForgetFailed with the store's text.
  ServerState& servers = *ctx.servers;
  if (auto removed = remove_active_server_of(servers.active_server_path, server_id); !removed)
    co_return unexpected(ServerError{ServerError::Kind::ForgetFailed, std::move(removed.error())});
  {
    // The list lock is held through the blocking save, so no other writer changes the profiles
    // between the erase and the write.
    auto guard = co_await servers.server_list.lock.lock();
    auto& profiles = servers.server_list.value.profiles;
    // A server_id that matches no profile leaves the list as it was, and it is still saved.
    std::erase_if(profiles, [&](const ServerProfile& p) { return p.id == server_id; });
    // The job captures the list by reference; the guard keeps it locked until run_blocking
    // returns.
    auto save = [&list = servers.server_list.value] { return save_server_list(list); };
    auto saved = co_await ctx.runtime->run_blocking(std::move(save));
    // There are two failure layers: the outer one when the pool dropped the job, the inner one
    // when the save itself failed.
    if (!saved) co_return unexpected(ServerError::from(server_list_dropped(saved.error())));
    if (!*saved) co_return unexpected(ServerError::from(saved->error()));
  }
  // The token goes only after the list is saved, so a failure here leaves the profile already
  // removed.
  auto deleted_job = co_await ctx.runtime->run_blocking(
      [&] { return servers.secrets->secret_delete(agent_token_secret(server_id)); });
  if (!deleted_job) co_return unexpected(ServerError::from(secret_store_dropped(deleted_job.error())));
  auto& deleted = *deleted_job;
  if (!deleted) co_return unexpected(ServerError::from(deleted.error()));
  co_return expected<void, ServerError>{};
}

}  // namespace

// Each state is looked up in turn, and the first one that is missing ends the call with its error.
expected<ServerContext, shell::ShellError> server_context(shell::App& app) {
  auto servers = app.state<ServerState>();
  if (!servers) return unexpected(servers.error());
  auto ssh = app.state<SshState>();
  if (!ssh) return unexpected(ssh.error());
  auto runtime = app.state<AppRuntime>();
  if (!runtime) return unexpected(runtime.error());
  return ServerContext{&app, std::move(*servers), std::move(*ssh), (*runtime)->runtime};
}

std::string agent_token_secret(std::string_view server_id) { return "agent-token:" + std::string(server_id); }

// The profile is copied out under the list lock; nullopt when no profile has that id.
asio::awaitable<std::optional<ServerProfile>> find_server_profile(ServerState& servers, const std::string& server_id) {
  auto guard = co_await servers.server_list.lock.lock();
  for (const auto& p : servers.server_list.value.profiles)
    if (p.id == server_id) co_return p;
  co_return std::nullopt;
}

// The profiles are copied under the lock and the JSON is built after it is released.
asio::awaitable<CommandResult> servers_list(ServerContext ctx) {
  std::vector<ServerProfile> profiles;
  {
    auto guard = co_await ctx.servers->server_list.lock.lock();
    profiles = ctx.servers->server_list.value.profiles;
  }
  json::Value list = json::Value::array();
  for (const auto& profile : profiles) list.push(server_profile_value(profile));
  co_return list;
}

asio::awaitable<CommandResult> server_active(ServerContext ctx) {
  // The result is null when no id is marked, or when the marked id names no saved profile.
  auto id = read_active_server(ctx.servers->active_server_path);
  if (!id) co_return json::Value();
  const bool listed = (co_await find_server_profile(*ctx.servers, *id)).has_value();
  co_return listed ? json::Value(std::move(*id)) : json::Value();
}

asio::awaitable<CommandResult> server_leave(ServerContext ctx, std::string caller) {
  ServerState& servers = *ctx.servers;
  // A server window's page leaves its own server only: one server's page
  // never closes the user's other servers.
  std::optional<std::string> own;
  // Any caller other than "main" is taken as a server window's label.
  const bool from_server_window = caller != "main";
  if (from_server_window) own = server_shown_in_window(*ctx.app, caller);
  // The mark goes when "main" leaves, or when the window's own server is the active one; a window
  // that shows no server removes nothing.
  if (!from_server_window || (own && read_active_server(servers.active_server_path) == *own))
    if (auto removed = remove_active_server(servers.active_server_path); !removed)
      co_return unexpected(
          to_command_error(ServerError{ServerError::Kind::ForgetFailed, std::move(removed.error())}));
  // This is set for both callers, so "main" comes back either way.
  servers.return_to_main.store(true);
  std::vector<std::string> ids;
  if (from_server_window) {
    if (own) ids.push_back(std::move(*own));
  } else {
    // The open ids are gathered under the lock, so it is not held while each connection closes.
    auto guard = co_await servers.open_servers.lock.lock();
    for (const auto& [id, entry] : servers.open_servers.value) ids.push_back(id);
  }
  for (auto& id : ids) co_await close_server_connection(*ctx.app, servers, std::move(id));
  co_return json::Value();
}

asio::awaitable<CommandResult> server_close(ServerContext ctx, std::string server_id) {
  co_await close_server_connection(*ctx.app, *ctx.servers, std::move(server_id));
  co_return json::Value();
}

asio::awaitable<CommandResult> server_forget(ServerContext ctx, std::string server_id) {
  // The connection is closed before any record goes; an error from forget_records is returned only
  // after the window is dealt with.
  co_await close_server_connection(*ctx.app, *ctx.servers, server_id);
  auto outcome = co_await forget_records(ctx, server_id);
  // The window has lost its tunnel with the connection: it goes now, as a
  // leave, so that "main" comes back instead of the application ending.
  auto leave = [&app = *ctx.app, servers = ctx.servers, label = server_window_label(server_id)] {
    // The window closes whether or not the records were removed.
    if (auto window = app.get_window(label)) {
      // One still opening shows nothing and was never in
      // place of "main": it just goes.
      if (!is_opening_server_window(app, label)) servers->return_to_main.store(true);
      (void)window->close();
    }
  };
  (void)co_await shell::on_main(*ctx.app, std::move(leave));
  // A failure here still leaves the connection closed and its window gone.
  if (!outcome) co_return unexpected(to_command_error(outcome.error()));
  co_return json::Value();
}

}  // namespace twk::desktop
