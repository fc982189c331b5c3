#include "tests/rig/webdriver/road_servers.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace twk::rig {

expected<std::unique_ptr<UpdateServer>, std::string> start_update_server(std::string_view agent_version) {
  // The downloads go straight to the loopback, whatever the caller's proxy.
  for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    ::unsetenv(proxy);

  std::ifstream agent(TWK_FAKE_AGENT_PATH, std::ios::binary);
  std::stringstream binary;
  binary << agent.rdbuf();
  // An empty stream covers both a missing file and an empty one.
  if (binary.str().empty()) return unexpected(std::string("no stand-in agent at " TWK_FAKE_AGENT_PATH));
  std::unique_ptr<UpdateServer> updates;
  try {
    updates = std::make_unique<UpdateServer>(
        UpdateServer::Identity{TWK_AUTOMATION_TRUST_DIR "/ca.pem", TWK_AUTOMATION_TRUST_DIR "/server.pem",
                               TWK_AUTOMATION_TRUST_DIR "/server.key", TWK_AUTOMATION_TRUST_DIR "/release.pem"},
        TWK_AUTOMATION_UPDATE_PORT);
  } catch (const std::exception& e) {
    // The constructor reports failure by throwing; it becomes an error answer here.
    return unexpected(std::string("the update server did not start: ") + e.what());
  }
  updates->publish_agent(agent_version, binary.str());
  return updates;
}

expected<RoadServers, std::string> start_road_servers(std::string_view agent_version) {
  RoadServers road;
  auto server = ThrowawayServer::start();
  if (!server) return unexpected("the throwaway server did not start: " + server.error());
  road.server = std::move(*server);
  // The version text is the command's input, which cat writes to the file.
  auto scripted = road.server->run_as_root(
      "mkdir -p /etc/tarnwick && cat > /etc/tarnwick/fake-agent.toml && chmod 0644 /etc/tarnwick/fake-agent.toml",
      "version = \"" + std::string(agent_version) + "\"\n");
  if (!scripted) return unexpected("the stand-in agent's version: " + scripted.error());
  // The command ran but failed: its stderr is the message.
  if (scripted->status != 0) return unexpected("the stand-in agent's version: " + scripted->err);

  auto updates = start_update_server(agent_version);
  if (!updates) return unexpected(updates.error());
  road.updates = std::move(*updates);
  return road;
}

expected<void, std::string> pose_as_supported_server(ThrowawayServer& server, std::string_view os_name) {
  // The name goes into one quoted PRETTY_NAME line; a line break would start a new key.
  if (os_name.find('\n') != std::string_view::npos) return unexpected("the system's name holds a line break");
  const std::string release = "PRETTY_NAME=\"" + std::string(os_name) +
                              "\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\nVERSION=\"24.04 LTS (Noble Numbat)\"\n"
                              "ID=ubuntu\nID_LIKE=debian\n";
  // The quoted PS marker keeps the shell from expanding $* and $@ while writing the wrapper. The
  // wrapper answers only the exact query "-p 1 -o comm=" and hands every other call to
  // /usr/bin/ps.
  auto written = server.run_as_root(
      "rm -f /etc/os-release && cat > /etc/os-release && chmod 0644 /etc/os-release\n"
      "cat > /usr/local/bin/ps <<'PS'\n"
      "#!/bin/sh\n"
      "# Process 1 of this server stands in for systemd.\n"
      "if [ \"$*\" = \"-p 1 -o comm=\" ]; then echo systemd; exit 0; fi\n"
      "exec /usr/bin/ps \"$@\"\n"
      "PS\n"
      "chmod 0755 /usr/local/bin/ps\n",
      release);
  if (!written) return unexpected("posing as a supported server: " + written.error());
  if (written->status != 0) return unexpected("posing as a supported server: " + written->err);
  return {};
}

}  // namespace twk::rig
