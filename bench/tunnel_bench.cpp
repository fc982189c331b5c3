// Loopback tunnel against `ssh -L` through the same local sshd: throughput of
// one 256 MiB stream and the wall time of 64 parallel small requests (each a
// new forwarded connection), printed as ratios ours / OpenSSH.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "apps/desktop/ssh/tunnel.h"
#include "tests/rig/sshd_fixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace rig = twk::rig;
namespace desk = twk::desktop;

namespace {

constexpr std::size_t STREAM_BYTES = 256u << 20;
constexpr int PARALLEL = 64;
constexpr int ROUNDS = 5;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); }, asio::detached);
  io.restart();
  io.run_for(60s);
  if (!result) throw std::runtime_error("timed out");
  return std::move(*result);
}

// Seconds to receive the whole stream through `port`.
double stream_seconds(std::uint16_t port) {
  auto start = Clock::now();
  int fd = rig::connect_loopback(port);
  rig::send_all(fd, "go");
  std::size_t total = 0;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (total != STREAM_BYTES) std::fprintf(stderr, "stream short: %zu bytes\n", total);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for PARALLEL clients, each on its own new connection, to send a
// small request and read the answer to its end.
double parallel_seconds(std::uint16_t port) {
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < PARALLEL; ++i) {
    clients.emplace_back([port] {
      int fd = rig::connect_loopback(port);
      rig::send_all(fd, "GET /api/v1/health HTTP/1.1\r\n\r\n");
      std::string answer;
      rig::recv_all(fd, answer);
      ::close(fd);
      if (answer.size() != 200) std::fprintf(stderr, "short answer: %zu bytes\n", answer.size());
    });
  }
  for (auto& c : clients) c.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of ROUNDS for each, the two measured in turn so that a change in
// the machine's load hits both alike.
template <class F, class G>
std::pair<double, double> best_of_both(F ours, G theirs) {
  double a = 1e9, b = 1e9;
  for (int i = 0; i < ROUNDS; ++i) {
    a = std::min(a, ours());
    b = std::min(b, theirs());
  }
  return {a, b};
}

bool wait_for_port(std::uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    int fd = rig::connect_loopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

int main() {
  // The stream server sends STREAM_BYTES after the client's first bytes;
  // the request server answers 200 bytes after reading a request head.
  rig::LoopbackServer stream([](int fd) {
    char go[2];
    if (::recv(fd, go, sizeof go, MSG_WAITALL) != 2) return;
    std::string block(1 << 20, 's');
    for (std::size_t sent = 0; sent < STREAM_BYTES; sent += block.size()) {
      if (!rig::send_all(fd, block)) return;
    }
  });
  rig::LoopbackServer requests([](int fd) {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
    rig::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n" + std::string(200 - 19, 'r'));
  });

  rig::SshdOptions options;
  options.host_keys = {"ed25519"};
  rig::Sshd sshd(options);
  std::string key = sshd.client_key("ed25519");

  // Ours.
  asio::io_context io;
  auto conn = run(io, desk::connect_and_authenticate(desk::SshClientConfig{},
                                                     {"127.0.0.1", sshd.port(), rig::SSHD_TEST_USER},
                                                     sshd.host_key_fingerprint("ed25519"),
                                                     twk::SecretBuffer(rig::SSHD_TEST_PASSWORD)));
  if (!conn) {
    std::fprintf(stderr, "login failed: %s\n", conn.error().message().c_str());
    return 1;
  }
  auto stream_tunnel = run(io, desk::open_tunnel(std::make_shared<desk::TunnelTarget>(desk::TunnelTarget{*conn, stream.port()})));
  auto request_tunnel = run(io, desk::open_tunnel(std::make_shared<desk::TunnelTarget>(desk::TunnelTarget{*conn, requests.port()})));
  if (!stream_tunnel || !request_tunnel) return 1;

  // OpenSSH: one ssh -L per target, same server, same user.
  auto forward = [&](std::uint16_t target) -> std::pair<pid_t, std::uint16_t> {
    std::uint16_t local = rig::free_loopback_port();
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string forward = std::to_string(local) + ":127.0.0.1:" + std::to_string(target);
      std::string port = std::to_string(sshd.port());
      ::execlp("ssh", "ssh", "-N", "-F", "/dev/null", "-L", forward.c_str(), "-p", port.c_str(), "-i", key.c_str(),
               "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
               "-o", "LogLevel=ERROR", (std::string(rig::SSHD_TEST_USER) + "@127.0.0.1").c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return {pid, local};
  };
  auto [stream_pid, stream_port] = forward(stream.port());
  auto [request_pid, request_port] = forward(requests.port());
  if (!wait_for_port(stream_port) || !wait_for_port(request_port)) {
    std::fprintf(stderr, "ssh -L did not start\n");
    return 1;
  }

  auto [ours_stream, ssh_stream] = best_of_both([&] { return stream_seconds(stream_tunnel->port()); },
                                                [&] { return stream_seconds(stream_port); });
  auto [ours_parallel, ssh_parallel] = best_of_both([&] { return parallel_seconds(request_tunnel->port()); },
                                                    [&] { return parallel_seconds(request_port); });

  double mib = static_cast<double>(STREAM_BYTES) / (1 << 20);
  double throughput_ratio = (mib / ours_stream) / (mib / ssh_stream);
  double setup_ratio = ours_parallel / ssh_parallel;
  std::printf("tunnel throughput, one 256 MiB stream: ours %.0f MiB/s, ssh -L %.0f MiB/s, ratio %.2f (goal >= 0.9)\n",
              mib / ours_stream, mib / ssh_stream, throughput_ratio);
  std::printf("64 parallel small requests: ours %.1f ms, ssh -L %.1f ms, ratio %.2f (goal <= 1.1)\n",
              ours_parallel * 1000, ssh_parallel * 1000, setup_ratio);

  for (pid_t pid : {stream_pid, request_pid}) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return 0;
}
