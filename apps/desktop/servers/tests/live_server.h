#pragma once
// A throwaway server with the fake agent installed by the installer's own
// steps (only the upload places the staged fake agent instead of a
// download), and what this computer keeps of it afterwards: the profile,
// the trusted host key and a secret store with the device key and the
// access token. Tests that use it run under netns-run, so the server's sshd,
// its agent and the test share one loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/installer/install_agent.h"
#include "apps/desktop/installer/shell.h"
#include "tests/rig/co_run.h"
#include "apps/desktop/ssh/tunnel.h"
#include "base/shell_quote.h"
#include "platform/memory_secret_store.h"
#include "tests/rig/throwaway_server.h"

namespace twk::desktop::test {

inline constexpr const char* kServerPassword = "пароль сервера 7";
inline constexpr const char* kStagedAgent = "/usr/local/lib/rig-fake-agent";

// The upload step's stand-in: the staged fake agent goes where the real
// step installs the downloaded binary.
class StagedAgentUpload final : public InstallStep {
 public:
  std::string_view id() const override { return "upload"; }
  asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context, const InstallLog&) const override {
    auto done = co_await run_privileged(context.shell, "mkdir -p " + shell_quote(INSTALL_MARKER_PATH) +
                                                           " && install -D -o root -g root -m 0755 " +
                                                           shell_quote(kStagedAgent) + " " +
                                                           shell_quote(AGENT_BINARY_PATH));
    if (!done) co_return unexpected(std::move(done.error()));
    co_return expected<void, InstallError>{};
  }
};

// The installation's view of this computer: a root key login as the
// wizard's session, the server's trusted key, the secret store.
class InstallHostForTest final : public InstallHost {
 public:
  InstallHostForTest(rig::ThrowawayServer& server, std::shared_ptr<platform::MemorySecretStore> secrets)
      : server_(server), secrets_(std::move(secrets)) {}

  bool login() {
    target_ = {server_.host(), server_.port(), rig::ThrowawayServer::user(rig::UserKind::Root)};
    SshAuth auth{SshAuth::KeyFile{server_.client_key().string(), std::nullopt}};
    asio::io_context io;
    auto connected =
        rig::co_run(io, connect_with_auth(*config_, target_, server_.host_key_fingerprint(), std::move(auth)));
    if (!connected) return false;
    connection_ = *connected;
    return true;
  }

  asio::awaitable<expected<InstallSession, SshError>> get_session(std::string_view) override {
    if (!connection_) co_return unexpected(SshError::of(SshError::Kind::SessionNotFound));
    co_return InstallSession{connection_, target_, std::nullopt, nullptr};
  }
  asio::awaitable<std::optional<std::string>> trusted_fingerprint(const SshTarget&) override {
    co_return server_.host_key_fingerprint();
  }
  platform::SecretStore& secret_store() override { return *secrets_; }
  std::shared_ptr<const SshClientConfig> ssh_config() override { return config_; }
  std::optional<std::filesystem::path> app_data_dir() override { return std::nullopt; }
  asio::awaitable<expected<void, ServerStoreError>> save_profile(ServerProfile profile) override {
    saved = std::move(profile);
    co_return expected<void, ServerStoreError>{};
  }
  asio::awaitable<void> remove_session(std::string_view) override {
    if (connection_) co_await close_connection(*connection_);
    connection_.reset();
  }

  std::optional<ServerProfile> saved;

 private:
  rig::ThrowawayServer& server_;
  std::shared_ptr<platform::MemorySecretStore> secrets_;
  std::shared_ptr<const SshClientConfig> config_ = std::make_shared<SshClientConfig>();
  SshTarget target_;
  std::shared_ptr<SshConnection> connection_;
};

struct InstalledServer {
  std::unique_ptr<rig::ThrowawayServer> server;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  ServerProfile profile;
  SecretBuffer token;  // the access token the installation stored

  HostKeyMap known_hosts() const {
    HostKeyMap hosts;
    hosts[profile.id] = HostKey{"ssh-ed25519", server->host_key_fingerprint()};
    return hosts;
  }

  // Replaces the fake agent's script and restarts it; true once it answers.
  bool script_agent(std::string_view toml) {
    auto done = server->run_as_root(
        "cat > /etc/tarnwick/fake-agent.toml && chmod 0644 /etc/tarnwick/fake-agent.toml && "
        "systemctl restart tarnwick-agent",
        toml);
    if (!done || done->status != 0) {
      ADD_FAILURE() << "restart of the agent: " << (done ? done->err : done.error());
      return false;
    }
    // The agent's port on the server's own loopback, from the test's.
    auto port = server->forward(AGENT_PORT);
    if (!port) {
      ADD_FAILURE() << port.error();
      return false;
    }
    for (int i = 0; i < 200; ++i) {
      asio::io_context io;
      const std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      if (rig::co_run(io, agent_request(*port, head, {}))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the agent does not answer after its restart";
    return false;
  }
};

// Starts a server and installs the agent; nullptr after a recorded failure.
inline std::unique_ptr<InstalledServer> install_agent_on_throwaway_server() {
  auto installed = std::make_unique<InstalledServer>();
  auto started = rig::ThrowawayServer::start();
  if (!started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  installed->server = std::move(*started);
  std::ifstream in(TWK_FAKE_AGENT_PATH, std::ios::binary);
  std::stringstream binary;
  binary << in.rdbuf();
  auto staged = installed->server->run_as_root(std::string("cat > ") + kStagedAgent + " && chmod 0755 " + kStagedAgent,
                                               binary.str());
  if (!staged || staged->status != 0) {
    ADD_FAILURE() << "staging the fake agent: " << (staged ? staged->err : staged.error());
    return nullptr;
  }
  InstallHostForTest host(*installed->server, installed->secrets);
  if (!host.login()) {
    ADD_FAILURE() << "root key login failed";
    return nullptr;
  }
  InstallAgentArgs args{"ssh-1", StoredAppearance{}, SecretBuffer(kServerPassword), [](std::string) {}};
  asio::io_context io;
  auto result = rig::co_run(
      io, ssh_install_agent(host, std::move(args), install_steps(std::make_unique<StagedAgentUpload>())),
      std::chrono::seconds(240));
  if (!result) {
    ADD_FAILURE() << "installation: " << result.error();
    return nullptr;
  }
  if (!host.saved) {
    ADD_FAILURE() << "installation: no profile";
    return nullptr;
  }
  installed->profile = *host.saved;
  auto token = installed->secrets->secret_get(agent_token_secret_name(installed->profile.target));
  if (!token || !*token) {
    ADD_FAILURE() << "the installation stored no token";
    return nullptr;
  }
  installed->token = std::move(**token);
  return installed;
}

// ---- What the loopback shows ------------------------------------------------

// TCP sockets of this namespace from /proc/net/tcp: {local port, remote
// port, state} (state 0A = listening, 01 = established).
struct TcpSocket {
  unsigned local_port, remote_port, state;
};

inline std::vector<TcpSocket> tcp_sockets() {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  std::vector<TcpSocket> out;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    row >> slot >> local >> remote >> state;
    auto port = [](const std::string& address) { return std::stoul(address.substr(address.find(':') + 1), nullptr, 16); };
    out.push_back({static_cast<unsigned>(port(local)), static_cast<unsigned>(port(remote)),
                   static_cast<unsigned>(std::stoul(state, nullptr, 16))});
  }
  return out;
}

inline std::set<unsigned> listening_ports() {
  std::set<unsigned> ports;
  for (const auto& s : tcp_sockets())
    if (s.state == 0x0A) ports.insert(s.local_port);
  return ports;
}

// Established client connections to the server's sshd.
inline int ssh_connections(const rig::ThrowawayServer& server) {
  int n = 0;
  for (const auto& s : tcp_sockets()) n += s.state == 0x01 && s.remote_port == server.port();
  return n;
}

}  // namespace twk::desktop::test
