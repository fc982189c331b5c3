/*
 * Relays TCP connections from loopback ports in the calling process's network namespace to
 * loopback ports inside the namespace of another process, given by its pid. start opens that
 * namespace and starts one thread, which enters it with setns, so every socket that thread creates
 * belongs to it. forward creates listening sockets on the calling thread, in the caller's
 * namespace, and hands them over through the mutex-guarded pending list and a byte on the wake
 * pipe. The thread polls the wake pipe, its listeners and both sockets of each relayed pair,
 * copying bytes without blocking and passing each side's end or reset on to the other. The
 * destructor sets stopping, wakes the thread and joins it.
 */
#include "tests/rig/netns_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace twk::rig {
namespace {

std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Closes with a reset rather than an orderly end: what the peer on the
// other side did.
void close_with_reset(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

struct Listener {
  // A listening socket in the caller's namespace, and the loopback port inside the other namespace
  // that its connections are relayed to.
  int fd = -1;
  std::uint16_t inner = 0;
};

// One direction of a relayed connection.
struct Direction {
  // A direction holds at most one read's worth: nothing more is read until it has all been sent,
  // so a slow receiver holds back its sender.
  static constexpr std::size_t kSize = 65536;
  std::vector<char> buffer = std::vector<char>(kSize);
  // offset and length mark the part of buffer not yet sent.
  std::size_t offset = 0, length = 0;
  bool ended = false;  // its source sent its end
  bool passed = false;  // and the end went on to its destination
};

struct Pair {
  int outer = -1, inner = -1;
  Direction in;   // outer -> inner
  Direction out;  // inner -> outer
};

// Open means more may come; Done means the source's end has gone on and nothing is left to send;
// Reset means a read or write failed.
enum class Pumped { Open, Done, Reset };

// Moves what can move from `from` to `to` without blocking.
Pumped pump(int from, int to, Direction& d) {
  for (;;) {
    // Reads only once the previous chunk has all been sent and the source has not ended.
    if (d.length == 0 && !d.ended) {
      const ssize_t n = ::recv(from, d.buffer.data(), d.buffer.size(), 0);
      if (n > 0) {
        d.offset = 0;
        d.length = static_cast<std::size_t>(n);
      } else if (n == 0) {
        d.ended = true;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return Pumped::Open;
      } else {
        return Pumped::Reset;
      }
    }
    if (d.length > 0) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
      const ssize_t n = ::send(to, d.buffer.data() + d.offset, d.length, MSG_NOSIGNAL);
      if (n > 0) {
        d.offset += static_cast<std::size_t>(n);
        d.length -= static_cast<std::size_t>(n);
        continue;
      }
      // The unsent bytes stay in the buffer, and because length is nonzero the next poll asks for
      // POLLOUT on `to`.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Pumped::Open;
      return Pumped::Reset;
    }
    if (d.ended) {
      // Only the write half is shut, so the other direction keeps flowing; passed limits this to
      // one shutdown, though later turns return Done again.
      if (!d.passed) ::shutdown(to, SHUT_WR);
      d.passed = true;
      return Pumped::Done;
    }
  }
}

}  // namespace

// The thread uses this through a plain pointer; ~NetnsRelay joins the thread before shared_ can
// let it go.
struct NetnsRelay::Shared {
  int netns = -1;
  int wake[2] = {-1, -1};
  std::mutex mutex;
  std::vector<Listener> pending;  // made by forward(), taken by the thread
  std::atomic<bool> stopping{false};
  std::thread thread;

  ~Shared() {
    for (int fd : {netns, wake[0], wake[1]})
      if (fd >= 0) ::close(fd);
    // Listeners that forward made but the thread never took are closed here.
    for (const auto& l : pending) ::close(l.fd);
  }

  // The promise gets an empty string once the namespace is entered, or the setns error, which
  // start returns.
  void run(std::promise<std::string> entered) {
    if (::setns(netns, CLONE_NEWNET) != 0) {
      entered.set_value(os_error("setns"));
      return;
    }
    entered.set_value({});
    std::vector<Listener> listeners;
    std::vector<Pair> pairs;
    std::vector<pollfd> fds;
    while (!stopping.load()) {
      {
        std::lock_guard lock(mutex);
        listeners.insert(listeners.end(), pending.begin(), pending.end());
        pending.clear();
      }
      fds.clear();
      // fds has a fixed layout for each turn: the wake pipe at 0, listeners from 1, then the outer
      // and inner socket of each pair.
      fds.push_back({wake[0], POLLIN, 0});
      for (const auto& l : listeners) fds.push_back({l.fd, POLLIN, 0});
      for (const auto& p : pairs) {
        // A socket is polled for input only while its outgoing buffer is empty and open, and for
        // output only while the opposite direction holds unsent bytes for it.
        auto events = [](const Direction& reading, const Direction& writing) {
          short e = 0;
          if (reading.length == 0 && !reading.ended) e |= POLLIN;
          if (writing.length > 0) e |= POLLOUT;
          return e;
        };
        fds.push_back({p.outer, events(p.in, p.out), 0});
        fds.push_back({p.inner, events(p.out, p.in), 0});
      }
      // No timeout: only a ready socket or a byte on the wake pipe ends the wait.
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) {
        char drained[64];
        // The wake pipe is non-blocking, so this stops once it is empty.
        while (::read(wake[0], drained, sizeof drained) > 0) {
        }
      }
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (fds[1 + i].revents == 0) continue;
        for (;;) {
          // Listeners were made non-blocking in forward, so this accepts until none are waiting.
          const int outer = ::accept4(listeners[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (outer < 0) break;
          // Made on this thread: a socket of the other namespace.
          const int inner = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(listeners[i].inner);
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          // The inner socket connects while still blocking, to the loopback of the entered
          // namespace.
          if (inner < 0 || ::connect(inner, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            if (inner >= 0) ::close(inner);
            ::close(outer);  // nothing listens there: refused, as it would be
            continue;
          }
          set_nonblocking(inner);
          const int one = 1;
          // TCP_NODELAY passes small writes on at once.
          for (int fd : {outer, inner}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          pairs.push_back(Pair{outer, inner, {}, {}});
        }
      }
      // Pairs accepted in this turn have no entries in `fds` yet.
      const std::size_t first_pair = 1 + listeners.size();
      // Number of pairs that had entries in fds when poll ran.
      const std::size_t polled = (fds.size() - first_pair) / 2;
      // i indexes pairs, at indexes their fds entries: with pairs A, B, C, closing A erases it,
      // leaving i at 0 while at moves to 1, so B is matched with its own entries.
      for (std::size_t i = 0, at = 0; i < pairs.size(); ++at) {
        Pair& p = pairs[i];
        // A socket in error (a reset while nothing was read from it) is
        // not left to wake every poll.
        const bool error = at < polled && ((fds[first_pair + 2 * at].revents | fds[first_pair + 2 * at + 1].revents) & POLLERR);
        const Pumped in = error ? Pumped::Reset : pump(p.outer, p.inner, p.in);
        // After a reset the other direction is not pumped; both sockets close with a reset so each
        // peer sees the failure.
        const Pumped out = in == Pumped::Reset ? Pumped::Reset : pump(p.inner, p.outer, p.out);
        if (in == Pumped::Reset || out == Pumped::Reset) {
          close_with_reset(p.outer);
          close_with_reset(p.inner);
        } else if (in == Pumped::Done && out == Pumped::Done) {
          ::close(p.outer);
          ::close(p.inner);
        } else {
          ++i;
          continue;
        }
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    // On stopping, the listeners close and open pairs are reset.
    for (const auto& l : listeners) ::close(l.fd);
    for (const auto& p : pairs) {
      close_with_reset(p.outer);
      close_with_reset(p.inner);
    }
  }
};

NetnsRelay::NetnsRelay(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

twk::expected<std::unique_ptr<NetnsRelay>, std::string> NetnsRelay::start(long pid) {
  auto shared = std::make_shared<Shared>();
  // The process's network namespace as a file, which setns accepts.
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
  shared->netns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (shared->netns < 0) return twk::unexpected(os_error(path));
  // Non-blocking, so the drain loop ends on an empty pipe and a wake write never blocks.
  if (::pipe2(shared->wake, O_CLOEXEC | O_NONBLOCK) != 0) return twk::unexpected(os_error("pipe"));
  std::promise<std::string> entered;
  auto result = entered.get_future();
  shared->thread = std::thread([s = shared.get(), entered = std::move(entered)]() mutable { s->run(std::move(entered)); });
  // Blocks until the thread reports whether it entered the namespace; on failure the thread has
  // already returned.
  if (std::string failed = result.get(); !failed.empty()) {
    shared->thread.join();
    return twk::unexpected(std::move(failed));
  }
  return std::unique_ptr<NetnsRelay>(new NetnsRelay(std::move(shared)));
}

NetnsRelay::~NetnsRelay() {
  shared_->stopping.store(true);
  (void)!::write(shared_->wake[1], "x", 1);
  shared_->thread.join();
}

twk::expected<std::uint16_t, std::string> NetnsRelay::forward(std::uint16_t outer, std::uint16_t inner) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return twk::unexpected(os_error("socket"));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(outer);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    std::string failed = os_error("127.0.0.1:" + std::to_string(outer));
    ::close(fd);
    return twk::unexpected(std::move(failed));
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.push_back(Listener{fd, inner});
  }
  (void)!::write(shared_->wake[1], "x", 1);
  // getsockname gives the bound port, so an outer of 0 returns the port the kernel chose.
  return ntohs(at.sin_port);
}

}  // namespace twk::rig
