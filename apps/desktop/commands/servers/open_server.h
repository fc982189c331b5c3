#pragma once
// What keeps one server window's page reachable: its tunnel and the SSH
// connection the tunnel forwards through. One per server id in
// ServerState::open_servers.
#include <memory>

#include "apps/desktop/ssh/client.h"
#include "apps/desktop/ssh/tunnel.h"

namespace twk::desktop {

struct OpenServer {
  // Declared first so that it goes last: the connection reference is
  // released before the tunnel's listener closes.
  SshTunnel tunnel;
  std::shared_ptr<SshConnection> connection;
};

}  // namespace twk::desktop
