#include "tests/rig/webdriver/road_servers.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace twk::rig {

expected<RoadServers, std::string> start_road_servers(std::string_view agent_version) {
  // The downloads go straight to the loopback, whatever the caller's proxy.
  for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    ::unsetenv(proxy);

  RoadServers road;
  auto server = ThrowawayServer::start();
  if (!server) return unexpected("the throwaway server did not start: " + server.error());
  road.server = std::move(*server);
  auto scripted = road.server->run_as_root(
      "mkdir -p /etc/tarnwick && cat > /etc/tarnwick/fake-agent.toml && chmod 0644 /etc/tarnwick/fake-agent.toml",
      "version = \"" + std::string(agent_version) + "\"\n");
  if (!scripted) return unexpected("the stand-in agent's version: " + scripted.error());
  if (scripted->status != 0) return unexpected("the stand-in agent's version: " + scripted->err);

  std::ifstream agent(TWK_FAKE_AGENT_PATH, std::ios::binary);
  std::stringstream binary;
  binary << agent.rdbuf();
  if (binary.str().empty()) return unexpected(std::string("no stand-in agent at " TWK_FAKE_AGENT_PATH));
  try {
    road.updates = std::make_unique<UpdateServer>(
        UpdateServer::Identity{TWK_AUTOMATION_TRUST_DIR "/ca.pem", TWK_AUTOMATION_TRUST_DIR "/server.pem",
                               TWK_AUTOMATION_TRUST_DIR "/server.key", TWK_AUTOMATION_TRUST_DIR "/release.pem"},
        TWK_AUTOMATION_UPDATE_PORT);
  } catch (const std::exception& e) {
    return unexpected(std::string("the update server did not start: ") + e.what());
  }
  road.updates->publish_agent(agent_version, binary.str());
  return road;
}

}  // namespace twk::rig
