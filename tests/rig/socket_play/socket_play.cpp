// Sockets on 127.0.0.1:PORT as an account of a test server holds them, for
// the agent proof's live tests. Each mode prints one line once its sockets
// stand ("ready"), so a test waits for that line in its log.
//
//   twk-socket-play drain PORT
//       A draining agent: listens on the port, takes one connection of its
//       own client (an unfinished request), stops listening and keeps both
//       sockets until it is killed.
//   twk-socket-play half-close PORT
//       A stranger on the port left free: listens (SO_REUSEADDR, beside the
//       drained sockets), takes one connection (within 60 s), half-closes
//       it, stops listening and reads it to its end (within 20 s), then
//       prints "read N" with the bytes it got.
//   twk-socket-play self-connect PORT
//       A stranger's socket bound to the port (SO_REUSEADDR) and connected
//       to itself, held until it is killed: the agent can listen beside it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::printf("failed: %s: %s\n", what, std::strerror(errno));
  std::fflush(stdout);
  return 1;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

sockaddr_in loopback(unsigned port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int bound_socket(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

int drain(unsigned port) {
  const int listener = bound_socket(port);
  if (listener < 0 || ::listen(listener, 8) != 0) return fail("listen");
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port);
  if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return fail("connect");
  const int taken = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (taken < 0) return fail("accept");
  // Half a request, never finished.
  if (::send(client, "GET /api/v1/health HTTP/1.1\r\n", 29, MSG_NOSIGNAL) < 0) return fail("send");
  ::close(listener);
  say("ready");
  for (;;) ::pause();
}

int half_close(unsigned port) {
  const int listener = bound_socket(port);
  if (listener < 0 || ::listen(listener, 8) != 0) return fail("listen");
  say("ready");
  if (!wait_readable(listener, 60000)) return fail("nothing to accept");
  const int taken = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (taken < 0) return fail("accept");
  ::shutdown(taken, SHUT_WR);
  ::close(listener);
  say("taken");
  std::size_t got = 0;
  char buf[4096];
  while (wait_readable(taken, 20000)) {
    const ssize_t n = ::recv(taken, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  say("read " + std::to_string(got));
  ::close(taken);
  return 0;
}

int self_connect(unsigned port) {
  const int fd = bound_socket(port);
  if (fd < 0) return fail("bind");
  const sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return fail("connect");
  say("ready");
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: twk-socket-play drain|half-close|self-connect PORT\n");
    return 2;
  }
  const std::string mode = argv[1];
  const unsigned port = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  if (mode == "drain") return drain(port);
  if (mode == "half-close") return half_close(port);
  if (mode == "self-connect") return self_connect(port);
  return 2;
}
