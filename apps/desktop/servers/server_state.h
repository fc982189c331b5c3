#pragma once
// The server layer's managed state: the server list, the servers shown in
// windows of their own, the active-server file and the secret store.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "apps/desktop/stores/server_list.h"
#include "base/locked.h"
#include "platform/secret_store.h"

namespace twk::desktop {

// A server shown in its own window (open_server.h).
struct OpenServer;

struct ServerState {
  std::filesystem::path active_server_path;  // "active-server" in the data folder
  std::shared_ptr<platform::SecretStore> secrets;
  Locked<ServerListRecord> server_list;
  Locked<std::unordered_map<std::string, std::shared_ptr<OpenServer>>> open_servers;
  std::atomic<bool> return_to_main{false};

  ServerState(std::filesystem::path active_server, std::shared_ptr<platform::SecretStore> store,
              ServerListRecord servers)
      : active_server_path(std::move(active_server)),
        secrets(std::move(store)),
        server_list{{}, std::move(servers)},
        open_servers{{}, {}} {}
};

}  // namespace twk::desktop
