#pragma once
// agent_latest_version: which agent version the update server offers now,
// so that the server list can offer updates.
#include <memory>

#include <asio/awaitable.hpp>

#include "apps/desktop/servers/servers.h"
#include "apps/desktop/update_client/https_get.h"
#include "base/async.h"
#include "base/json.h"

namespace twk::desktop {

// The signed agent manifest's version text exactly as published, or null
// when the manifest cannot be fetched, verified or read. Never fails; the
// fetch runs on the runtime's blocking pool.
asio::awaitable<json::Value> agent_latest_version_command(std::shared_ptr<Runtime> runtime, UpdateClient client = {});

TaskOperation start_agent_latest_version(shell::CommandRequest& request);

}  // namespace twk::desktop
