#include "apps/desktop/ssh/tunnel.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "apps/desktop/ssh/exec.h"
#include "apps/desktop/ssh/owner.h"
#include "base/unique_fd.h"

namespace twk::desktop {

namespace {

// One question to the proof command: a forward's, or the tunnel owner's
// own (SshTunnel::ask_proof), which gets the answer itself.
struct ProofTicket {
  // Unanswered: no verdict came (the command ended, answered late, out of
  // turn or without end); the forward closes unused, and nothing says the
  // port is held by a stranger.
  enum class State { Waiting, Asked, Proven, Refused, Unanswered };
  State state = State::Waiting;
  // Set for the owner's question: called once, with the answer, or with
  // nothing when none came (`late`: none within the proof's timeout).
  std::move_only_function<void(std::optional<std::string_view> answer, bool late)> on_answer;
};

// The proof questions of one tunnel. Owner thread only.
struct Prover {
  std::shared_ptr<const ForwardProof> proof;
  std::deque<std::shared_ptr<ProofTicket>> waiting;  // not asked yet
  bool running = false;                              // a ProverOp serves them
};

}  // namespace

struct TunnelListener {
  UniqueFd fd;
  std::uint16_t target_port = AGENT_PORT;
  bool closed = false;         // owner thread only
  std::shared_ptr<Prover> prover;  // none: forwards go unproven
  std::function<void()> on_refused;
  std::shared_ptr<std::atomic<bool>> refused = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// The owner of the local socket at `peer` that connected to `local`, asked
// of the kernel's socket diagnostics by the exact address pair.
std::optional<uid_t> peer_uid_by_diag(const sockaddr_in& peer, const sockaddr_in& local) {
  const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = peer.sin_port;
  ask.request.id.idiag_dport = local.sin_port;
  ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> uid;
  if (::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = ::recv(fd.get(), answer, sizeof answer, 0);
    if (n > 0) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
      if (NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
      }
    }
  }
  return uid;
}

// The same from /proc/net/tcp, for kernels without socket diagnostics.
std::optional<uid_t> peer_uid_by_proc(const sockaddr_in& peer, const sockaddr_in& local) {
  auto address = [](const sockaddr_in& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
    return std::string(text);
  };
  const std::string want_local = address(peer), want_remote = address(local);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local_field, remote_field, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(row >> slot >> local_field >> remote_field >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (local_field == want_local && remote_field == want_remote) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// Only a program of our own user may use a tunnel: the port is open to
// every local account, the agent behind it trusts whoever talks through it.
bool peer_is_ours(const sockaddr_in& peer, const sockaddr_in& local) {
  auto uid = peer_uid_by_diag(peer, local);
  if (!uid) uid = peer_uid_by_proc(peer, local);
  return uid && *uid == ::geteuid();
}

// A forward's buffer for each direction starts small, so a short exchange
// costs no large allocation, and grows once when a fill finds it full (a
// bulk transfer): then each system call on the local socket moves up to
// this much.
constexpr std::size_t SMALL_BUFFER = 16 * 1024;
constexpr std::size_t LARGE_BUFFER = 256 * 1024;
// A forward copies what both sides have ready, until neither moves or it
// has moved about this much, before the others get their turn.
constexpr std::size_t BYTES_PER_TURN = std::size_t{1} << 20;

// Bytes on their way from one side of a forward to the other. Filled only
// while nothing of it has been taken yet, so what is left never has to move.
class CopyBuffer {
 public:
  bool empty() const { return at_ == len_; }
  // Fresh bytes may go in (nothing has been taken out since the last fill).
  bool fillable() const { return at_ == 0 && len_ < data_.size(); }
  bool full() const { return len_ == data_.size(); }
  char* room() { return data_.data() + len_; }
  std::size_t room_size() const { return data_.size() - len_; }
  void filled(std::size_t n) { len_ += n; }
  const char* data() const { return data_.data() + at_; }
  std::size_t size() const { return len_ - at_; }
  void consume(std::size_t n) {
    at_ += n;
    if (at_ == len_) at_ = len_ = 0;
  }
  // False when it is as large as it gets.
  bool grow() {
    if (data_.size() >= LARGE_BUFFER) return false;
    data_.resize(LARGE_BUFFER);
    return true;
  }

 private:
  std::vector<char> data_ = std::vector<char>(SMALL_BUFFER);
  std::size_t at_ = 0, len_ = 0;
};

// One accepted local connection and its channel.
// It holds its own reference to the target, so the connection stays up for
// a running transfer whoever else lets go of it.
class ForwardOp : public OwnerOp {
 public:
  ForwardOp(UniqueFd fd, std::uint16_t peer_port, std::shared_ptr<TunnelTarget> target,
            std::shared_ptr<TunnelListener> listener)
      : fd_(std::move(fd)),
        peer_port_(peer_port),
        target_port_(listener->target_port),
        target_(std::move(target)),
        listener_(std::move(listener)) {}
  ~ForwardOp() override {
    if (channel_ != nullptr) {
      if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
      owner_->forget(channel_);
      ssh_channel_free(channel_);
    }
    fd_.reset();
    // Possibly the last reference to the connection: released elsewhere.
    release_off_owner(std::move(target_));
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
      owner_ = &owner;
      owner.watch_with_news(channel_);
    }
    if (!open_) {
      // The server's answer can only have come with bytes read from the
      // session's socket since the last try: no try (and no look at the
      // socket) before then.
      if (open_tried_ && owner.bytes_received() == open_seen_) return true;
      int rc = ssh_channel_open_forward(channel_, "127.0.0.1", target_port_, "127.0.0.1", peer_port_);
      open_tried_ = true;
      open_seen_ = owner.bytes_received();
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) return false;  // refused: the local connection just closes
      open_ = true;
    }
    if (!proven(owner)) return !closing_;
    busy_ = true;
    for (std::size_t bytes = 0; busy_ && bytes < BYTES_PER_TURN;) {
      bool moved = false;
      if (!upstream(s, moved, bytes) || !downstream(owner, moved, bytes)) return false;
      busy_ = moved;
    }
    bool up_done = local_eof_ && up_.empty() && eof_sent_;
    bool down_done = remote_eof_ && down_.empty();
    if (up_done && down_done) return false;
    // A channel closed by the server ends the forward once its data is out.
    if (ssh_channel_is_closed(channel_) && down_.empty() && ssh_channel_poll(channel_, 0) <= 0) return false;
    return true;
  }

  void want(std::vector<pollfd>& fds) override {
    if (ticket_) return;  // nothing moves before the proof's answer
    short events = 0;
    if (open_ && !local_eof_ && up_.fillable() && !readable_) events |= POLLIN;
    if (!down_.empty() && !writable_) events |= POLLOUT;
    if (events != 0) fds.push_back({fd_.get(), events, 0});
  }
  void polled(const pollfd* fds, std::size_t count) override {
    if (count == 0) return;
    if (fds->revents & (POLLIN | POLLHUP | POLLERR)) readable_ = true;
    if (fds->revents & (POLLOUT | POLLHUP | POLLERR)) writable_ = true;
  }
  void abandon() override { channel_ = nullptr; }  // the session is freed with its channels
  bool busy() const override { return busy_; }

 private:
  // Whether the forward may carry bytes: at once without a proof; else once
  // the proof's answer has come (the question is asked on the first call,
  // right after the channel has connected). Sets closing_ when the forward
  // must close unused: refused, or no verdict came.
  bool proven(SshConnectionOwner& owner);

  // Local socket → channel. False when the forward must end.
  bool upstream(ssh_session s, bool& moved, std::size_t& bytes) {
    // The local socket is read only when it reported data (or has not yet
    // said it has none): no system call per turn for an idle connection.
    while (!local_eof_ && up_.fillable() && readable_) {
      ssize_t n = ::recv(fd_.get(), up_.room(), up_.room_size(), 0);
      if (n > 0) {
        up_.filled(static_cast<std::size_t>(n));
        moved = true;
        if (!up_.full() || !up_.grow()) break;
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
    if (!up_.empty() && !(ssh_get_poll_flags(s) & SSH_WRITE_PENDING)) {
      std::size_t room = std::min<std::size_t>(ssh_channel_window_size(channel_), up_.size());
      if (room > 0) {
        // 0: the session takes nothing now (a key exchange is running).
        int n = ssh_channel_write(channel_, up_.data(), static_cast<uint32_t>(room));
        if (n < 0) return false;
        up_.consume(static_cast<std::size_t>(n));
        bytes += static_cast<std::size_t>(n);
        if (n > 0) moved = true;
      }
    }
    if (local_eof_ && up_.empty() && !eof_sent_) {
      // SSH_AGAIN: the end of stream is queued, only the session's socket
      // could not take it all yet; it goes out with the next flush.
      if (ssh_channel_send_eof(channel_) == SSH_ERROR) return false;
      eof_sent_ = true;
    }
    return true;
  }

  // Channel → local socket. False when the forward must end.
  bool downstream(SshConnectionOwner& owner, bool& moved, std::size_t& bytes) {
    // Reads the channel only when libssh filed something under it, or the
    // last fill stopped with the buffer full: an empty read costs a look at
    // the session's socket. Then takes everything the socket has for the
    // channel now, up to the buffer: libssh reads its socket a few KiB at a
    // time and hands out a packet only when it is whole, so a read that gave
    // nothing but took bytes from the socket is followed by another.
    if (!remote_eof_ && down_.fillable() && (std::exchange(more_, false) || owner.take_news(channel_))) {
      const std::uint64_t start = owner.bytes_received();
      while (!remote_eof_) {
        if (!down_.fillable()) {
          more_ = true;
          break;
        }
        const std::uint64_t before = owner.bytes_received();
        int n = ssh_channel_read_nonblocking(channel_, down_.room(), static_cast<uint32_t>(down_.room_size()), 0);
        if (n > 0) {
          down_.filled(static_cast<std::size_t>(n));
          moved = true;
          if (down_.full()) down_.grow();
        } else if (n == SSH_EOF) {
          remote_eof_ = true;
          moved = true;
        } else if (n == SSH_ERROR) {
          return false;
        } else if (owner.bytes_received() == before) {
          break;  // the socket is dry
        } else if (owner.bytes_received() - start >= BYTES_PER_TURN) {
          more_ = true;  // other channels' packets took the turn
          break;
        }
      }
    }
    if (!down_.empty() && writable_) {
      ssize_t n = ::send(fd_.get(), down_.data(), down_.size(), MSG_NOSIGNAL);
      if (n > 0) {
        down_.consume(static_cast<std::size_t>(n));
        bytes += static_cast<std::size_t>(n);
        moved = true;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        writable_ = false;
      } else if (n == 0 || errno != EINTR) {
        return false;
      }
    }
    if (remote_eof_ && down_.empty() && !shut_) {
      ::shutdown(fd_.get(), SHUT_WR);
      shut_ = true;
    }
    return true;
  }

  UniqueFd fd_;
  std::uint16_t peer_port_, target_port_;
  std::shared_ptr<TunnelTarget> target_;
  std::shared_ptr<TunnelListener> listener_;
  ssh_channel channel_ = nullptr;
  SshConnectionOwner* owner_ = nullptr;  // set with the channel
  bool open_ = false;
  bool open_tried_ = false;
  std::uint64_t open_seen_ = 0;  // the session's bytes read at the last try
  CopyBuffer up_, down_;
  bool more_ = true;  // the channel may hold data though no news came
  bool local_eof_ = false, eof_sent_ = false, remote_eof_ = false, shut_ = false;
  bool readable_ = true, writable_ = true;  // until the socket says otherwise
  bool busy_ = false;
  bool asked_ = false;
  bool closing_ = false;
  std::shared_ptr<ProofTicket> ticket_;  // while the answer is awaited
};

// Serves a tunnel's proof questions over one session channel running the
// proof's command. Ends when the command does, answers late or out of turn
// (every question still open goes unanswered), and when the tunnel has
// closed with nothing left to ask; the next question then starts another.
class ProverOp : public OwnerOp {
 public:
  ProverOp(std::shared_ptr<Prover> prover, std::shared_ptr<TunnelListener> listener)
      : prover_(std::move(prover)), listener_(std::move(listener)) {}
  ~ProverOp() override {
    leave_unanswered();
    prover_->running = false;
    if (channel_ != nullptr) {
      if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
  }

  bool step(SshConnectionOwner& owner) override {
    if (serve(owner)) return true;
    // Whoever still waits goes unanswered, and takes that turn at once.
    leave_unanswered();
    owner.post([] {});
    return false;
  }

  std::optional<SteadyTime> deadline() const override {
    if (!asked_.empty()) return asked_at_ + prover_->proof->timeout;
    // A command that does not start (a server that no longer answers) is
    // no answer either.
    if (stage_ != Stage::Run && !prover_->waiting.empty()) return started_at_ + prover_->proof->timeout;
    return std::nullopt;
  }
  bool busy() const override { return busy_; }
  void abandon() override { channel_ = nullptr; }
  // The proof channel alone keeps no connection up: its forwards do.
  bool holds_connection() const override { return false; }

 private:
  enum class Stage { Open, Request, Run };
  // An answer that never ends is no answer.
  static constexpr std::size_t ANSWER_LIMIT = 1 << 20;

  // One turn; false when the op must end.
  bool serve(SshConnectionOwner& owner) {
    busy_ = false;
    ssh_session s = owner.session();
    if (!owner.connected()) {
      channel_ = nullptr;  // freed with the session
      return false;
    }
    if (listener_->closed && prover_->waiting.empty() && asked_.empty()) return false;
    const ForwardProof& proof = *prover_->proof;
    if (channel_ == nullptr) {
      channel_ = ssh_channel_new(s);
      if (channel_ == nullptr) return false;
      owner.watch(channel_);
    }
    if (stage_ == Stage::Open) {
      const int rc = ssh_channel_open_session(channel_);
      if (rc == SSH_AGAIN) return starting(proof);
      if (rc != SSH_OK) return false;
      stage_ = Stage::Request;
    }
    if (stage_ == Stage::Request) {
      const int rc = ssh_channel_request_exec(channel_, proof.command.c_str());
      if (rc == SSH_AGAIN) return starting(proof);
      if (rc != SSH_OK) return false;
      stage_ = Stage::Run;
    }
    if (asked_.empty() && !prover_->waiting.empty()) {
      const int n = ssh_channel_write(channel_, "\n", 1);
      if (n < 0) return false;
      if (n == 1) {
        asked_.assign(prover_->waiting.begin(), prover_->waiting.end());
        prover_->waiting.clear();
        for (auto& t : asked_) t->state = ProofTicket::State::Asked;
        asked_at_ = std::chrono::steady_clock::now();
      }
    }
    char chunk[4096];
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
      for (;;) {
        const int n = ssh_channel_read_nonblocking(channel_, chunk, sizeof chunk, is_stderr);
        if (n == SSH_ERROR) return false;
        if (n <= 0) break;
        if (!is_stderr) output_.append(chunk, static_cast<std::size_t>(n));
      }
    }
    if (!answer(proof)) return false;
    if (!asked_.empty() && std::chrono::steady_clock::now() - asked_at_ >= proof.timeout) return late();
    if (ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_)) return false;
    return true;
  }

  // Judges a complete answer, if one has come. False when the op must end.
  bool answer(const ForwardProof& proof) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t end = output_.find('\n', at);
      if (end == std::string::npos) break;
      std::string_view line(output_.data() + at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line != proof.end_line) {
        at = end + 1;
        continue;
      }
      std::string_view text(output_.data(), at);
      if (first_) text = after_start_line(text);
      first_ = false;
      // An answer nobody asked for is a fault of the command: it ends.
      if (asked_.empty()) return false;
      // Judged only when a forward asked.
      std::optional<bool> proven;
      for (auto& t : asked_) {
        if (t->on_answer) {
          std::exchange(t->on_answer, {})(text, false);
          t->state = ProofTicket::State::Proven;
          continue;
        }
        if (!proven) proven = proof.judge(text);
        t->state = *proven ? ProofTicket::State::Proven : ProofTicket::State::Refused;
      }
      asked_.clear();
      busy_ = true;  // the forwards that waited take their turn at once
      output_.erase(0, end + 1);
      at = 0;
    }
    return output_.size() < ANSWER_LIMIT;
  }

  // The command has not started yet: false once that has taken longer than
  // an answer may.
  bool starting(const ForwardProof& proof) {
    if (prover_->waiting.empty() || std::chrono::steady_clock::now() - started_at_ < proof.timeout) return true;
    return late();
  }

  // No answer within the proof's timeout: the op ends.
  bool late() {
    late_ = true;
    return false;
  }

  void leave_unanswered() {
    auto unanswered = [late = late_](ProofTicket& t) {
      t.state = ProofTicket::State::Unanswered;
      if (t.on_answer) std::exchange(t.on_answer, {})(std::nullopt, late);
    };
    for (auto& t : asked_) unanswered(*t);
    for (auto& t : prover_->waiting) unanswered(*t);
    asked_.clear();
    prover_->waiting.clear();
  }

  std::shared_ptr<Prover> prover_;
  std::shared_ptr<TunnelListener> listener_;
  ssh_channel channel_ = nullptr;
  Stage stage_ = Stage::Open;
  std::vector<std::shared_ptr<ProofTicket>> asked_;
  SteadyTime asked_at_{};
  SteadyTime started_at_ = std::chrono::steady_clock::now();
  bool late_ = false;
  std::string output_;
  bool first_ = true;
  bool busy_ = false;
};

// Queues a question for the tunnel's proof command, starting the command
// when none runs.
void ask_prover(SshConnectionOwner& owner, const std::shared_ptr<TunnelListener>& listener,
                std::shared_ptr<ProofTicket> ticket) {
  const auto& prover = listener->prover;
  prover->waiting.push_back(std::move(ticket));
  if (!prover->running) {
    prover->running = true;
    owner.add(std::make_unique<ProverOp>(prover, listener));
  }
}

bool ForwardOp::proven(SshConnectionOwner& owner) {
  const auto& prover = listener_->prover;
  if (!prover) return true;
  if (!asked_) {
    asked_ = true;
    ticket_ = std::make_shared<ProofTicket>();
    ask_prover(owner, listener_, ticket_);
    // The prover may have had its turn already: another round at once.
    busy_ = true;
    return false;
  }
  if (!ticket_) return true;
  switch (ticket_->state) {
    case ProofTicket::State::Waiting:
    case ProofTicket::State::Asked: busy_ = false; return false;
    case ProofTicket::State::Proven: ticket_.reset(); return true;
    case ProofTicket::State::Unanswered:
      // A proof that could not be made says nothing of who holds the port:
      // the connection closes with no byte through it, and its client sees
      // what it would see of a server that stopped answering.
      ticket_.reset();
      closing_ = true;
      return false;
    case ProofTicket::State::Refused: break;
  }
  ticket_.reset();
  closing_ = true;
  listener_->refused->store(true);
  if (listener_->on_refused) listener_->on_refused();
  return false;
}

class ListenerOp : public OwnerOp {
 public:
  // Holds the target weakly: the tunnel's owner holds it, and the listener
  // ends with the tunnel.
  ListenerOp(std::shared_ptr<TunnelListener> listener, std::weak_ptr<TunnelTarget> target)
      : listener_(std::move(listener)), target_(std::move(target)) {}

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
      UniqueFd fd(
          ::accept4(listener_->fd.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          readable_ = false;
          return true;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        retry_at_ = std::chrono::steady_clock::now() + ACCEPT_RETRY_DELAY;  // e.g. out of descriptors
        return true;
      }
      sockaddr_in local{};
      socklen_t local_len = sizeof local;
      auto target = target_.lock();
      if (!target || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
          !peer_is_ours(peer, local)) {
        continue;  // the connection is closed with its holder
      }
      // Small request/answer exchanges must not wait on Nagle's algorithm
      // meeting the peer's delayed acknowledgement.
      const int one = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      owner.add(std::make_unique<ForwardOp>(std::move(fd), ntohs(peer.sin_port), std::move(target), listener_));
    }
  }
  void want(std::vector<pollfd>& fds) override {
    if (!listener_->closed && !retry_at_ && !readable_) fds.push_back({listener_->fd.get(), POLLIN, 0});
  }
  void polled(const pollfd* fds, std::size_t count) override {
    if (count > 0 && fds->revents != 0) readable_ = true;
  }
  std::optional<SteadyTime> deadline() const override { return retry_at_; }
  void abandon() override {}

 private:
  std::shared_ptr<TunnelListener> listener_;
  std::weak_ptr<TunnelTarget> target_;
  std::optional<SteadyTime> retry_at_;
  bool readable_ = true;
};

SshError system_error(const char* what) {
  return SshError::of(SshError::Kind::Unreachable, std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

std::shared_ptr<TunnelTarget> agent_tunnel_target(std::shared_ptr<SshConnection> connection) {
  return std::make_shared<TunnelTarget>(TunnelTarget{std::move(connection), AGENT_PORT});
}

SshTunnel::SshTunnel(std::shared_ptr<TunnelTarget> target, std::shared_ptr<TunnelListener> listener,
                     std::uint16_t port)
    : target_(std::move(target)), listener_(std::move(listener)), port_(port), refused_(listener_->refused) {}

SshTunnel& SshTunnel::operator=(SshTunnel&& other) noexcept {
  if (this != &other) {
    close();
    target_ = std::move(other.target_);
    listener_ = std::move(other.listener_);
    port_ = other.port_;
    refused_ = std::move(other.refused_);
  }
  return *this;
}

SshTunnel::~SshTunnel() { close(); }

void SshTunnel::close() {
  if (!listener_) return;
  // The socket stops listening now: a connection to the port is refused from
  // here on. The owner thread polls the socket, so it closes the descriptor,
  // between two of its turns; nothing waits for it (the owner runs what is
  // posted to it before it ends, so the descriptor is always closed).
  (void)::shutdown(listener_->fd.get(), SHUT_RDWR);
  target_->connection->owner().post([l = listener_] {
    l->closed = true;
    l->fd.reset();
  });
  listener_.reset();
  target_.reset();
}

namespace {

asio::awaitable<expected<std::string, SshError>> no_proof_answer() {
  co_return unexpected(SshError::of(SshError::Kind::Protocol, "у туннеля нет проверки соединений"));
}

}  // namespace

asio::awaitable<expected<std::string, SshError>> SshTunnel::ask_proof() {
  using Answer = expected<std::string, SshError>;
  if (!listener_ || !listener_->prover) return no_proof_answer();
  auto& owner = target_->connection->owner();
  return on_owner<Answer>(owner, [&owner, listener = listener_](OwnerOutcome<Answer> out) {
    auto ticket = std::make_shared<ProofTicket>();
    ticket->on_answer = [out](std::optional<std::string_view> answer, bool late) {
      if (answer) finish(out, Answer(std::string(*answer)));
      // Late: the server stopped answering; else the command ended or the
      // connection dropped.
      else if (late) finish(out, Answer(std::unexpect, SshError::of(SshError::Kind::Timeout)));
      else finish(out, Answer(std::unexpect, SshError::of(SshError::Kind::Protocol, "проверка соединения не ответила")));
    };
    ask_prover(owner, listener, std::move(ticket));
  });
}

asio::awaitable<expected<SshTunnel, SshError>> open_tunnel(std::shared_ptr<TunnelTarget> target,
                                                         TunnelOptions options) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) co_return unexpected(system_error("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const char* failed = nullptr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    failed = "bind";
  } else if (::listen(fd.get(), 128) != 0) {
    failed = "listen";
  } else if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    failed = "getsockname";
  }
  if (failed != nullptr) {
    SshError e = system_error(failed);
    fd.reset();
    co_return unexpected(std::move(e));
  }
  auto listener = std::make_shared<TunnelListener>();
  listener->fd = std::move(fd);
  listener->target_port = target->port;
  if (options.proof) listener->prover = std::make_shared<Prover>(Prover{std::move(options.proof), {}, false});
  listener->on_refused = std::move(options.on_refused);
  auto& owner = target->connection->owner();
  owner.post([&owner, listener, weak = std::weak_ptr<TunnelTarget>(target)] {
    owner.add(std::make_unique<ListenerOp>(listener, weak));
  });
  co_return SshTunnel(std::move(target), std::move(listener), ntohs(addr.sin_port));
}

}  // namespace twk::desktop
