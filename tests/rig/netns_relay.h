#pragma once
// Ports of another network namespace on this one's loopback: each
// connection to 127.0.0.1:OUTER here is carried to 127.0.0.1:INNER inside
// the other namespace, byte for byte, half-closes and resets passed on. A
// throwaway server has a network namespace of its own (so that the agent's
// fixed port is its own on every server); its sshd, and any other port a
// test asks for, is reached through one of these.
//
// One thread per relay: it lives in the other namespace (a socket belongs to
// the namespace of the thread that made it), and the listening sockets,
// made here, stay in this one.
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace twk::rig {

class NetnsRelay {
 public:
  // The network namespace of process `pid` (as this namespace numbers it).
  static twk::expected<std::unique_ptr<NetnsRelay>, std::string> start(long pid);
  // Stops the thread and closes every socket, relayed connections included.
  ~NetnsRelay();
  NetnsRelay(const NetnsRelay&) = delete;
  NetnsRelay& operator=(const NetnsRelay&) = delete;

  // Listens on 127.0.0.1:`outer` here (0: a port the system picks) for
  // 127.0.0.1:`inner` there; returns the port here. A connection to it when
  // nothing listens there is closed at once.
  twk::expected<std::uint16_t, std::string> forward(std::uint16_t outer, std::uint16_t inner);

 private:
  struct Shared;
  explicit NetnsRelay(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace twk::rig
