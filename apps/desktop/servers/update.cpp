// server_update_agent: the agent of a saved server brought up to date
// through its own update endpoint.
#include "apps/desktop/servers/update.h"

#include <exception>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/installer/agent_upload.h"
#include "apps/desktop/installer/install_error.h"
#include "apps/desktop/keys/device_key.h"
#include "apps/desktop/servers/agent_listener.h"
#include "apps/desktop/servers/saved_server.h"
#include "apps/desktop/ssh/tunnel.h"
#include "apps/desktop/stores/secrets.h"
#include "apps/desktop/update_client/version.h"
#include "base/compiler.h"

namespace twk::desktop {
namespace {

ServerError update_failed(std::string text) { return ServerError{ServerError::Kind::UpdateFailed, std::move(text)}; }

// The agent download cache lives in the data folder; without one nothing is cached.
std::optional<std::filesystem::path> data_folder(shell::App& app) {
  if (auto file = app.try_state<AppearanceFile>()) return file->dir;
  return std::nullopt;
}

// The version of a health answer: only a 200 answer carries one.
std::optional<std::string> reported_version(const AgentResponse& answer) {
  if (answer.status != 200) return std::nullopt;
  return agent_version_from_body(answer.body);
}

TWK_FRAME_ALLOCATOR_WARNING_OFF
// Everything between reading the token and the agent's confirmation: the
// version the agent reports at the end. The token, the connection and the
// tunnel live only in here and are released when it returns.
asio::awaitable<expected<std::string, ServerError>> update_on_server(ServerContext& ctx, const ServerProfile& profile,
                                                                     std::string fingerprint,
                                                                     const AgentUpdateOptions& options) {
  auto login = co_await log_in_to_saved_server(ctx, profile, std::move(fingerprint));
  if (!login) co_return unexpected(std::move(login.error()));
  const SecretBuffer& token = login->token;
  const std::shared_ptr<SshConnection> connection = login->connection;
  SshConnection& link = *connection;

  auto uname = co_await sh_run(link, "uname -m");
  if (!uname) co_return unexpected(ServerError::from(std::move(uname.error())));
  auto arch = parse_agent_arch(uname->stdout);
  if (!arch) co_return unexpected(ServerError::from(std::move(arch.error())));

  // Fetched (or taken from the cache) before the agent is asked, so even
  // when no update follows. The job is a named local: g++ 12 destroys a
  // lambda temporary of a co_await expression twice.
  auto fetch = [dir = data_folder(*ctx.app), arch = *arch, client = options.updates] {
    return fetch_agent_binary(dir, arch, client);
  };
  std::optional<expected<AgentBinary, InstallError>> fetched;
  try {
    auto ran = co_await ctx.runtime->run_blocking(std::move(fetch));
    if (!ran) co_return unexpected(update_failed(ran.error().message()));
    fetched = std::move(*ran);
  } catch (const std::exception& e) {
    co_return unexpected(update_failed(e.what()));
  }
  if (!*fetched) co_return unexpected(ServerError::from(std::move(fetched->error())));
  const AgentBinary& binary = **fetched;
  // Without a version any answer would confirm the update, the old agent's
  // too, although none was made: such an update is refused.
  if (binary.version.empty())
    co_return unexpected(update_failed("у агента на сайте обновлений нет номера версии"));

  // The token goes only to the agent's own listener: of the agent's account
  // as the server names it now.
  auto checked = co_await open_checked_agent_tunnel(connection);
  if (!checked) co_return unexpected(std::move(checked.error()));
  const std::uint32_t agent_uid = checked->uid;
  const SshTunnel& tunnel = checked->tunnel;
  const std::uint16_t port = tunnel.port();
  const SecretBuffer health_head = agent_health_request(port, token.view());
  auto health = co_await agent_request(port, health_head.view(), {});
  if (!health) {
    if (tunnel.refused()) co_return unexpected(ServerError{ServerError::Kind::AgentImpostor, {}});
    co_return unexpected(ServerError::from(std::move(health.error())));
  }
  auto current = require_agent_version(reported_version(*health));
  if (!current) co_return unexpected(std::move(current.error()));

  // Not newer (also when either version does not follow the rule): the
  // agent keeps what it runs, and its version is recorded.
  if (!version_newer(binary.version, *current)) {
    co_await close_connection(link);
    co_return std::move(*current);
  }

  const SecretBuffer update_head = agent_update_request_head(port, token.view(), binary.sha256, binary.bytes.size());
  auto sent = co_await agent_request(port, update_head.view(), binary.bytes);
  if (!sent) {
    if (tunnel.refused()) co_return unexpected(ServerError{ServerError::Kind::AgentImpostor, {}});
    co_return unexpected(ServerError::from(std::move(sent.error())));
  }
  if (sent->status != 202) {
    co_await close_connection(link);
    co_return unexpected(update_failed("агент ответил " + std::to_string(sent->status)));
  }

  // The agent restarts with the new binary: until it is back, probes fail
  // or report the old version, and only move on to the next one.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int attempt = 0; attempt < options.confirm_attempts; ++attempt) {
    timer.expires_after(options.confirm_interval);
    co_await timer.async_wait(asio::use_awaitable);
    // While the agent restarts its port is free for anyone: each probe
    // carries the token, so each is preceded by the check. A port nobody
    // listens on only means the agent is not back yet.
    // The restarted agent must run as the same account.
    // The check and the probe share the probe's one limit: a server that
    // froze mid-update is given up within the attempts' own bound.
    const auto attempt_end = std::chrono::steady_clock::now() + options.confirm_probe_limit;
    auto listener = co_await check_agent_listener(link, agent_uid, options.confirm_probe_limit);
    if (!listener) {
      if (listener.error().kind == ServerError::Kind::AgentImpostor)
        co_return unexpected(std::move(listener.error()));
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(attempt_end -
                                                                            std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) continue;
    auto probe = co_await agent_request(port, health_head.view(), {}, {.without_body = left});
    // A probe whose connection was refused for its proof sent nothing: a
    // stranger holds the port.
    if (!probe && tunnel.refused())
      co_return unexpected(ServerError{ServerError::Kind::AgentImpostor, {}});
    if (!probe) continue;
    auto version = reported_version(*probe);
    if (version && *version == binary.version) {
      co_await close_connection(link);
      co_return std::move(*version);
    }
  }
  co_return unexpected(update_failed("агент не ответил после обновления"));
}

}  // namespace

expected<std::string, ServerError> require_agent_version(std::optional<std::string> version) {
  if (!version) return unexpected(ServerError{ServerError::Kind::UpdateFailed, "не удалось проверить версию агента"});
  return std::move(*version);
}

asio::awaitable<CommandResult> server_update_agent(ServerContext ctx, std::string server_id,
                                                   AgentUpdateOptions options) {
  ServerState& servers = *ctx.servers;
  std::optional<ServerProfile> profile = co_await find_server_profile(servers, server_id);
  if (!profile) co_return unexpected(to_command_error(ServerError{ServerError::Kind::NotFound, {}}));

  auto fingerprint = co_await trusted_fingerprint(*ctx.ssh, profile->target);
  if (!fingerprint) co_return unexpected(to_command_error(SshError::of(SshError::Kind::HostNotTrusted)));

  auto version = co_await update_on_server(ctx, *profile, std::move(*fingerprint), options);
  if (!version) co_return unexpected(to_command_error(version.error()));
  profile->agent_version = std::move(*version);

  // A profile forgotten meanwhile is added again.
  auto saved = co_await save_server_profile(servers, *ctx.runtime, *profile);
  if (!saved) co_return unexpected(to_command_error(saved.error()));
  co_return server_profile_value(*profile);
}
TWK_FRAME_ALLOCATOR_WARNING_ON

TaskOperation start_server_update_agent(shell::CommandRequest& r) {
  auto id = r.arg<std::string>("serverId");
  if (!id) return unexpected(id.error());
  auto ctx = server_context(r.app());
  if (!ctx) return unexpected(ctx.error());
  return answer_task(server_update_agent(std::move(*ctx), std::move(*id)));
}

}  // namespace twk::desktop
