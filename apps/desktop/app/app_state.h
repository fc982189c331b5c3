#pragma once
// The application's own managed state: the exit handshake, the self-update's
// state, the server layer's state, the runtime that runs command tasks, and
// the process-wide "started hidden" flag.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "apps/desktop/app_update/app_update.h"  // AppUpdateState
#include "apps/desktop/ssh/sessions.h"
#include "apps/desktop/stores/server_list.h"
#include "base/async.h"
#include "base/json.h"
#include "platform/secret_store.h"

namespace twk::desktop {

// The exit handshake with the main page (notifications_exit_arm/_ready).
// Neither flag is ever reset.
struct ExitGate {
  std::atomic<bool> armed{false};
  std::atomic<bool> ready{false};
};

// A server shown in its own window (defined with the server commands).
struct OpenServer;

// The server layer's state.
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

// The runtime on which command tasks and background loops run; registered
// before the application is built.
struct AppRuntime {
  std::shared_ptr<Runtime> runtime;
};

// Set by app_start_hidden, cleared by the helpers that show the
// application's window, read by the start-up watchdog and the server
// windows. Plain atomic loads and stores.
inline std::atomic<bool>& start_hidden() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace twk::desktop
