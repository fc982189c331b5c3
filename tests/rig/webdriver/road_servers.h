#pragma once
// What an end-to-end run of the add-server road needs besides the program:
// a throwaway server whose stand-in agent reports a given version, and the
// fake update server on the address and with the keys the test build of the
// program trusts, publishing that agent. Both live inside netns-run's
// private namespace, like the program they serve.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tests/rig/throwaway_server.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::rig {

struct RoadServers {
  std::unique_ptr<ThrowawayServer> server;
  std::unique_ptr<UpdateServer> updates;
};

// Starts both; an error says which part failed.
expected<RoadServers, std::string> start_road_servers(std::string_view agent_version);

// The fake update server alone, publishing the agent at `agent_version`:
// for a run that installs on no server.
expected<std::unique_ptr<UpdateServer>, std::string> start_update_server(std::string_view agent_version);

// Makes the throwaway server pass the checks that a supported server passes,
// so the wizard lets the installation start: an Ubuntu 24.04 release file
// whose PRETTY_NAME is `os_name` (any text: it goes through a file, not a
// command line), and a `ps` in /usr/local/bin that names systemd as process
// 1 (process 1 there is throwaway-init; the systemctl stand-ins play
// systemd's part) and leaves every other question to the real one.
expected<void, std::string> pose_as_supported_server(ThrowawayServer& server, std::string_view os_name);

}  // namespace twk::rig
