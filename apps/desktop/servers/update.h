#pragma once
// server_update_agent: brings the agent of a saved server to the version the
// update server offers. The new binary reaches the server only through the
// agent's own update endpoint; nothing runs as root on the server.
#include <chrono>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/servers/servers.h"
#include "apps/desktop/update_client/https_get.h"

namespace twk::desktop {

// Health probes after the agent accepted the update, each after the interval.
inline constexpr int UPDATE_CONFIRM_ATTEMPTS = 20;
inline constexpr std::chrono::milliseconds UPDATE_CONFIRM_INTERVAL{1500};

// Where the binary comes from and how long the agent gets to come back with
// it. The defaults are the product's; tests shorten them.
struct AgentUpdateOptions {
  UpdateClient updates{};
  int confirm_attempts = UPDATE_CONFIRM_ATTEMPTS;
  std::chrono::milliseconds confirm_interval = UPDATE_CONFIRM_INTERVAL;
  // One confirmation attempt, the listener check and the health probe
  // together: the limit of a probe.
  std::chrono::milliseconds confirm_probe_limit = AgentRequestLimits{}.without_body;
};

// The version of the first health answer, or UpdateFailed when it had none.
expected<std::string, ServerError> require_agent_version(std::optional<std::string> version);

// Logs in with the device key, fetches the agent for the server's processor
// (through the download cache), sends it to the agent when it is newer than
// the running one, waits for the agent to report it, and records the
// reported version in the profile. The saved profile.
asio::awaitable<CommandResult> server_update_agent(ServerContext ctx, std::string server_id,
                                                   AgentUpdateOptions options = {});

TaskOperation start_server_update_agent(shell::CommandRequest& request);

}  // namespace twk::desktop
