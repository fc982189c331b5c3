#pragma once
// Loopback tunnels: a port on 127.0.0.1 whose every connection is carried
// through its own direct-tcpip channel of an SSH connection to a port on the
// server's own loopback interface.
//
// The listener and the forwards run on the connection's owner thread with
// the connection's other channels. Each forward copies both directions with
// half-close through a buffer per direction (16 KiB, growing to 256 KiB for
// a bulk transfer), reads a side only when the other can take the data (the
// channel's window, the local socket's room), so a slow reader on either
// side holds up only its own forward. A wake-up takes everything the
// session's socket has ready rather than one packet, and a forward reads its
// channel only when something arrived for it.
//
// While a tunnel is open its connection is never closed for inactivity.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/ssh/connect.h"
#include "base/result.h"

namespace twk::desktop {

// The agent's HTTP port on the server's loopback interface.
inline constexpr std::uint16_t AGENT_PORT = 7447;
// The pause before accepting again after a failed accept.
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{100};

// How long a forward waits for its proof's answer before it closes unused.
inline constexpr std::chrono::seconds FORWARD_PROOF_TIMEOUT{15};

// A check every new forward passes after its channel has connected and
// before one byte goes through it in either direction. The socket that
// accepted the channel's connection on the server keeps its owner while the
// connection lives, so a check made then cannot be raced. One long-running
// command per tunnel, on a session channel of the same connection, answers
// every question: the tunnel writes a line feed to it and reads its output
// up to a line that reads `end_line`; a new connection costs one round trip,
// not a new command. Forwards that connect while a question is out wait for
// the next one.
struct ForwardProof {
  std::string command;   // the command line; it reads one line per question
  std::string end_line;  // ends each answer
  // The answer (the first one without what comes before the start line of a
  // marked script): true when the forward may carry bytes.
  std::function<bool(std::string_view answer)> judge;
  std::chrono::milliseconds timeout = FORWARD_PROOF_TIMEOUT;
};

struct TunnelOptions {
  // Without one, forwards carry bytes as soon as their channel is open.
  std::shared_ptr<const ForwardProof> proof;
  // Runs on the connection's owner thread each time a forward is refused for
  // its proof's verdict: it must only hand work elsewhere. A forward whose
  // proof could not be made is closed without it.
  std::function<void()> on_refused;
};

struct TunnelTarget {
  std::shared_ptr<SshConnection> connection;
  std::uint16_t port = AGENT_PORT;  // on the server's side
};

std::shared_ptr<TunnelTarget> agent_tunnel_target(std::shared_ptr<SshConnection> connection);

struct TunnelListener;  // the listening socket, owned by the owner thread

class SshTunnel {
 public:
  SshTunnel(std::shared_ptr<TunnelTarget> target, std::shared_ptr<TunnelListener> listener, std::uint16_t port);
  SshTunnel(SshTunnel&&) noexcept = default;
  SshTunnel& operator=(SshTunnel&&) noexcept;
  // Stops the listening socket before it returns, without waiting for the
  // connection's owner thread: new connections to the port are refused from
  // then on. Forwards already running go on until their connection or their
  // channel ends.
  ~SshTunnel();

  // The tunnel port on 127.0.0.1.
  std::uint16_t port() const { return port_; }
  // A forward has been refused for its proof's verdict. Any thread.
  bool refused() const { return refused_ && refused_->load(); }

  // Asks the proof's command one question of the caller's own and returns
  // the answer as the judge would get it (without the end line; the first
  // one without what comes before a marked script's start line); no judge
  // sees it. The command starts now when it does not run yet, and then goes
  // on answering the forwards: a check the caller makes before the first
  // connection costs the server no command of its own. Errors: Timeout when
  // no answer came within the proof's timeout (the command answers nothing,
  // or does not even start: a server that stopped answering); Protocol when
  // the tunnel has no proof, or the command ends or fails.
  asio::awaitable<expected<std::string, SshError>> ask_proof();

 private:
  void close();
  std::shared_ptr<TunnelTarget> target_;
  std::shared_ptr<TunnelListener> listener_;
  std::uint16_t port_ = 0;
  std::shared_ptr<std::atomic<bool>> refused_;
};

// Listens on 127.0.0.1 at a port the system picks (backlog 128). Failing to
// create, bind or listen is Unreachable with the system's text. Touches
// nothing on the network: a connection that is already gone shows only in
// its forwards, which then close at once.
//
// Only local programs of this process's own user are served: a connection
// whose socket belongs to another local account is closed at once, before
// anything is sent to the server. Each forward keeps the connection up until
// it ends. With a proof in the options, a forward whose proof fails is
// closed without a byte through it and the tunnel records the refusal. A
// forward whose proof cannot be made (the command ends or is killed, its
// answer is late, out of turn or too long) is closed the same way, without
// a refusal: that says nothing of who holds the port. The next forward then
// starts a new command.
asio::awaitable<expected<SshTunnel, SshError>> open_tunnel(std::shared_ptr<TunnelTarget> target,
                                                         TunnelOptions options = {});

}  // namespace twk::desktop
