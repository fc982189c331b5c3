// The gate replaces the C library's poll for the whole test program (the SSH
// library's calls included); unarmed, or on the arming thread, it only
// passes the call on. <poll.h> stays out of this file: its checked inline
// poll would clash with the definition here.
#include "apps/desktop/ssh/tests/first_poll_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

extern "C" int __poll(void* fds, unsigned long nfds, int timeout);

namespace twk::desktop::test {
namespace {

struct PollEntry {  // struct pollfd
  int fd;
  short events;
  short revents;
};
constexpr short kErr = 0x008, kHup = 0x010;  // POLLERR, POLLHUP

struct Gate {
  std::atomic<bool> armed{false};
  std::mutex m;
  std::uint16_t port = 0;
  std::thread::id armer;
  std::function<void()> act;
  bool landed = false;
};

Gate& gate() {
  static Gate g;
  return g;
}

bool peer_is_loopback_port(int fd, std::uint16_t port) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return false;
  return ntohs(peer.sin_port) == port && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK;
}

// The peer's end shown on `fd` within 5 s.
bool wait_for_end(int fd) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    PollEntry e{fd, 0, 0};
    if (__poll(&e, 1, 10) > 0 && (e.revents & (kErr | kHup)) != 0) return true;
  }
  return false;
}

void hold_first_look(PollEntry* fds, unsigned long nfds) {
  Gate& g = gate();
  if (!g.armed.load()) return;
  std::function<void()> act;
  int fd = -1;
  {
    std::lock_guard lock(g.m);
    if (!g.armed.load() || std::this_thread::get_id() == g.armer) return;
    for (unsigned long i = 0; i < nfds && fd < 0; ++i)
      if (peer_is_loopback_port(fds[i].fd, g.port)) fd = fds[i].fd;
    if (fd < 0) return;
    g.armed = false;
    act = std::move(g.act);
  }
  if (act) act();
  const bool ended = wait_for_end(fd);
  std::lock_guard lock(g.m);
  g.landed = ended;
}

}  // namespace

FirstPollGate::FirstPollGate(std::uint16_t port, std::function<void()> act) {
  Gate& g = gate();
  std::lock_guard lock(g.m);
  g.port = port;
  g.armer = std::this_thread::get_id();
  g.act = std::move(act);
  g.landed = false;
  g.armed = true;
}

FirstPollGate::~FirstPollGate() {
  Gate& g = gate();
  std::lock_guard lock(g.m);
  g.armed = false;
  g.act = nullptr;
}

bool FirstPollGate::landed() const {
  Gate& g = gate();
  std::lock_guard lock(g.m);
  return g.landed;
}

}  // namespace twk::desktop::test

extern "C" int poll(void* fds, unsigned long nfds, int timeout) {
  twk::desktop::test::hold_first_look(static_cast<twk::desktop::test::PollEntry*>(fds), nfds);
  return __poll(fds, nfds, timeout);
}
