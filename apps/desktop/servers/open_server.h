#pragma once
// What keeps one server window's page reachable: its tunnel and the SSH
// connection the tunnel forwards through. One per server id in
// ServerState::open_servers.
#include <functional>
#include <memory>
#include <utility>

#include "apps/desktop/ssh/client.h"
#include "apps/desktop/ssh/tunnel.h"
#include "shell/core/app.h"

namespace twk::desktop {

// Cuts the server window's page off from the network when the tunnel goes:
// once the tunnel's port is free, whatever binds it next must not receive
// the page's requests (or its cookies).
struct ServerWindowCutOff {
  ServerWindowCutOff() = default;
  explicit ServerWindowCutOff(std::function<void()> block) : block(std::move(block)) {}
  ServerWindowCutOff(ServerWindowCutOff&& other) noexcept : block(std::exchange(other.block, {})) {}
  ServerWindowCutOff& operator=(ServerWindowCutOff&& other) noexcept {
    if (this != &other) {
      cut();
      block = std::exchange(other.block, {});
    }
    return *this;
  }
  ~ServerWindowCutOff() { cut(); }
  void cut() {
    if (auto b = std::exchange(block, {})) b();
  }
  std::function<void()> block;  // shell::App::load_blocker of the window
};

struct OpenServer {
  // Declared first so that it goes last: the connection reference is
  // released before the tunnel's listener closes.
  SshTunnel tunnel;
  std::shared_ptr<SshConnection> connection;
  // Declared last so that it goes first: the window is cut off before the
  // listener closes.
  ServerWindowCutOff cut_off = {};
};

}  // namespace twk::desktop
