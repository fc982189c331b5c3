#pragma once
// The desktop program with the server windows' event handler and the server
// and SSH state over a data folder of its own, on the shared harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "apps/desktop/app/tests/desktop_app.h"
#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/servers/server_state.h"
#include "apps/desktop/servers/servers.h"
#include "apps/desktop/servers/window.h"
#include "platform/memory_secret_store.h"

namespace twk::desktop::test {

// What a test's application starts with.
struct ServerSeed {
  std::shared_ptr<platform::SecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  std::vector<ServerProfile> profiles;
  HostKeyMap known_hosts;
  std::unique_ptr<shell::Backend> backend;  // nothing: headless
  // The program's own windows show an empty page instead of theirs, so
  // that no page script acts on its own during the test.
  bool quiet_pages = false;
};

class ServerApp : public DesktopApp {
 public:
  using Seed = ServerSeed;
  ServerApp() : ServerApp(Seed{}) {}
  explicit ServerApp(Seed seed)
      : DesktopApp(DesktopAppOptions{.backend = std::move(seed.backend),
                                     .quiet_pages = seed.quiet_pages,
                                     .on_window_event = on_server_window_event}),
        data(scratch_.path()),
        secrets(seed.secrets) {
    ServerListRecord list{data / "servers.json", std::move(seed.profiles)};
    app->manage(AppearanceFile{data});
    app->emplace<SshState>(std::make_shared<const SshClientConfig>(),
                           KnownHostsRecord{data / "known_hosts.json", std::move(seed.known_hosts)});
    app->emplace<ServerState>(data / "active-server", secrets, std::move(list));
    servers = app->try_state<ServerState>();
    ssh = app->try_state<SshState>();
  }

  ~ServerApp() { tear_down(); }

  std::size_t open_server_count() {
    return await([](ServerState& s) -> asio::awaitable<std::size_t> {
      auto guard = co_await s.open_servers.lock.lock();
      co_return s.open_servers.value.size();
    }(*servers));
  }

  ServerContext context() { return *server_context(*app); }

  // Made before the application's state and removed after it.
  rig::TempDir scratch_{"twk-desktop-data"};
  fs::path data;
  std::shared_ptr<platform::SecretStore> secrets;
  std::shared_ptr<ServerState> servers;
  std::shared_ptr<SshState> ssh;
};

inline std::string error_code(const PageAnswer& a) { return a.code(); }
inline std::string error_message(const PageAnswer& a) { return a.message(); }

// A listed server on `host` as an installation records it.
inline ServerProfile profile(std::string host, std::uint16_t port = 22, std::string version = "0.4.3") {
  SshTarget target{std::move(host), port, "root"};
  return ServerProfile{host_id(target), target, 1700000000, std::move(version)};
}

}  // namespace twk::desktop::test
