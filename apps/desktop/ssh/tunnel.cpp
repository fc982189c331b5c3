#include "apps/desktop/ssh/tunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/desktop/ssh/owner.h"

namespace twk::desktop {

struct TunnelListener {
  int fd = -1;
  std::uint16_t target_port = AGENT_PORT;
  bool closed = false;  // owner thread only
};

namespace {

constexpr std::size_t COPY_BUFFER = 8192;
// Rounds of copying one forward makes per turn before the others get theirs.
constexpr int ROUNDS_PER_TURN = 16;

// One accepted local connection and its channel.
class ForwardOp : public OwnerOp {
 public:
  ForwardOp(int fd, std::uint16_t peer_port, std::uint16_t target_port)
      : fd_(fd), peer_port_(peer_port), target_port_(target_port) {}
  ~ForwardOp() override {
    if (channel_ != nullptr) {
      if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    ::close(fd_);
  }

  bool step(SshConnectionOwner& owner) override {
    ssh_session s = owner.session();
    if (!owner.connected()) {
      channel_ = nullptr;  // a disconnect frees every channel of the session
      return false;
    }
    if (channel_ == nullptr) {
      channel_ = ssh_channel_new(s);
      if (channel_ == nullptr) return false;
      owner.watch(channel_);
    }
    if (!open_) {
      int rc = ssh_channel_open_forward(channel_, "127.0.0.1", target_port_, "127.0.0.1", peer_port_);
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) return false;  // refused: the local connection just closes
      open_ = true;
    }
    busy_ = true;
    for (int round = 0; round < ROUNDS_PER_TURN && busy_; ++round) {
      bool moved = false;
      if (!upstream(s, moved) || !downstream(moved)) return false;
      busy_ = moved;
    }
    bool up_done = local_eof_ && up_len_ == 0 && eof_sent_;
    bool down_done = remote_eof_ && down_len_ == 0;
    if (up_done && down_done) return false;
    // A channel closed by the server ends the forward once its data is out.
    if (ssh_channel_is_closed(channel_) && down_len_ == 0 && ssh_channel_poll(channel_, 0) <= 0) return false;
    return true;
  }

  void want(std::vector<pollfd>& fds) override {
    short events = 0;
    if (open_ && !local_eof_ && up_len_ == 0 && !readable_) events |= POLLIN;
    if (down_len_ > 0 && !writable_) events |= POLLOUT;
    if (events != 0) fds.push_back({fd_, events, 0});
  }
  void polled(const pollfd* fds, std::size_t count) override {
    if (count == 0) return;
    if (fds->revents & (POLLIN | POLLHUP | POLLERR)) readable_ = true;
    if (fds->revents & (POLLOUT | POLLHUP | POLLERR)) writable_ = true;
  }
  void abandon() override {}
  bool busy() const override { return busy_; }

 private:
  // Local socket → channel. False when the forward must end.
  bool upstream(ssh_session s, bool& moved) {
    // The local socket is read only when it reported data (or has not yet
    // said it has none): no system call per turn for an idle connection.
    if (!local_eof_ && up_len_ == 0 && readable_) {
      ssize_t n = ::recv(fd_, up_, sizeof up_, 0);
      if (n > 0) {
        up_len_ = static_cast<std::size_t>(n);
        up_at_ = 0;
        moved = true;
      } else if (n == 0) {
        local_eof_ = true;
        moved = true;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        readable_ = false;
      } else if (errno != EINTR) {
        return false;
      }
    }
    // Hold back while the session still has unsent bytes: the socket to the
    // server is shared, so this bounds what waits in memory for it.
    if (up_len_ > up_at_ && !(ssh_get_poll_flags(s) & SSH_WRITE_PENDING)) {
      std::size_t room = std::min<std::size_t>(ssh_channel_window_size(channel_), up_len_ - up_at_);
      if (room > 0) {
        // 0: the session takes nothing now (a key exchange is running).
        int n = ssh_channel_write(channel_, up_ + up_at_, static_cast<uint32_t>(room));
        if (n < 0) return false;
        up_at_ += static_cast<std::size_t>(n);
        if (n > 0) moved = true;
        if (up_at_ == up_len_) up_len_ = up_at_ = 0;
      }
    }
    if (local_eof_ && up_len_ == 0 && !eof_sent_) {
      if (ssh_channel_send_eof(channel_) != SSH_OK) return false;
      eof_sent_ = true;
    }
    return true;
  }

  // Channel → local socket. False when the forward must end.
  bool downstream(bool& moved) {
    if (!remote_eof_ && down_len_ == 0) {
      int n = ssh_channel_read_nonblocking(channel_, down_, sizeof down_, 0);
      if (n > 0) {
        down_len_ = static_cast<std::size_t>(n);
        down_at_ = 0;
        moved = true;
      } else if (n == SSH_EOF) {
        remote_eof_ = true;
        moved = true;
      } else if (n == SSH_ERROR) {
        return false;
      }
    }
    if (down_len_ > 0 && writable_) {
      ssize_t n = ::send(fd_, down_ + down_at_, down_len_ - down_at_, MSG_NOSIGNAL);
      if (n > 0) {
        down_at_ += static_cast<std::size_t>(n);
        moved = true;
        if (down_at_ == down_len_) down_len_ = down_at_ = 0;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        writable_ = false;
      } else if (n == 0 || errno != EINTR) {
        return false;
      }
    }
    if (remote_eof_ && down_len_ == 0 && !shut_) {
      ::shutdown(fd_, SHUT_WR);
      shut_ = true;
    }
    return true;
  }

  int fd_;
  std::uint16_t peer_port_, target_port_;
  ssh_channel channel_ = nullptr;
  bool open_ = false;
  char up_[COPY_BUFFER] = {};
  std::size_t up_len_ = 0, up_at_ = 0;
  char down_[COPY_BUFFER] = {};
  std::size_t down_len_ = 0, down_at_ = 0;
  bool local_eof_ = false, eof_sent_ = false, remote_eof_ = false, shut_ = false;
  bool readable_ = true, writable_ = true;  // until the socket says otherwise
  bool busy_ = false;
};

class ListenerOp : public OwnerOp {
 public:
  explicit ListenerOp(std::shared_ptr<TunnelListener> listener) : listener_(std::move(listener)) {}

  bool step(SshConnectionOwner& owner) override {
    if (listener_->closed) return false;
    if (retry_at_) {
      if (std::chrono::steady_clock::now() < *retry_at_) return true;
      retry_at_.reset();
      readable_ = true;
    }
    if (!readable_) return true;
    for (;;) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listener_->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          readable_ = false;
          return true;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        retry_at_ = std::chrono::steady_clock::now() + ACCEPT_RETRY_DELAY;  // e.g. out of descriptors
        return true;
      }
      // Small request/answer exchanges must not wait on Nagle's algorithm
      // meeting the peer's delayed acknowledgement.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      owner.add(std::make_unique<ForwardOp>(fd, ntohs(peer.sin_port), listener_->target_port));
    }
  }
  void want(std::vector<pollfd>& fds) override {
    if (!listener_->closed && !retry_at_ && !readable_) fds.push_back({listener_->fd, POLLIN, 0});
  }
  void polled(const pollfd* fds, std::size_t count) override {
    if (count > 0 && fds->revents != 0) readable_ = true;
  }
  std::optional<SteadyTime> deadline() const override { return retry_at_; }
  void abandon() override {}

 private:
  std::shared_ptr<TunnelListener> listener_;
  std::optional<SteadyTime> retry_at_;
  bool readable_ = true;
};

SshError system_error(const char* what) {
  return SshError{SshError::Unreachable{std::string(what) + ": " + std::strerror(errno)}};
}

}  // namespace

std::shared_ptr<TunnelTarget> agent_tunnel_target(std::shared_ptr<SshConnection> connection) {
  return std::make_shared<TunnelTarget>(TunnelTarget{std::move(connection), AGENT_PORT});
}

SshTunnel::SshTunnel(std::shared_ptr<TunnelTarget> target, std::shared_ptr<TunnelListener> listener,
                     std::uint16_t port)
    : target_(std::move(target)), listener_(std::move(listener)), port_(port) {}

SshTunnel& SshTunnel::operator=(SshTunnel&& other) noexcept {
  if (this != &other) {
    close();
    target_ = std::move(other.target_);
    listener_ = std::move(other.listener_);
    port_ = other.port_;
  }
  return *this;
}

SshTunnel::~SshTunnel() { close(); }

void SshTunnel::close() {
  if (!listener_) return;
  // The owner thread polls the socket: it closes it, between two turns.
  target_->connection->owner().call([l = listener_] {
    l->closed = true;
    ::close(l->fd);
  });
  listener_.reset();
  target_.reset();
}

asio::awaitable<expected<SshTunnel, SshError>> open_tunnel(std::shared_ptr<TunnelTarget> target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) co_return unexpected(system_error("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const char* failed = nullptr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    failed = "bind";
  } else if (::listen(fd, 128) != 0) {
    failed = "listen";
  } else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    failed = "getsockname";
  }
  if (failed != nullptr) {
    SshError e = system_error(failed);
    ::close(fd);
    co_return unexpected(std::move(e));
  }
  auto listener = std::make_shared<TunnelListener>(TunnelListener{fd, target->port, false});
  auto& owner = target->connection->owner();
  owner.post([&owner, listener] { owner.add(std::make_unique<ListenerOp>(listener)); });
  co_return SshTunnel(std::move(target), std::move(listener), ntohs(addr.sin_port));
}

}  // namespace twk::desktop
