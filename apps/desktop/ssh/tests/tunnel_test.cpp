// Loopback tunnels through a real OpenSSH server to loopback servers on the
// same machine (the server's loopback is ours).
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "apps/desktop/agent_client/agent_client.h"
#include "tests/rig/co_run.h"
#include "apps/desktop/ssh/exec.h"
#include "apps/desktop/ssh/owner.h"
#include "apps/desktop/ssh/tunnel.h"
#include "base/sha256.h"
#include "base/shell_quote.h"
#include "tests/rig/eventually.h"
#include "tests/rig/sshd_fixture.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
using rig::co_run;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Echoes everything until the client's end of stream, then closes.
void echo(int fd) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || !rig::send_all(fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
  }
}

class Tunnel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig::SshdOptions options;
    options.host_keys = {"ed25519"};
    sshd_ = new rig::Sshd(options);
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }

  std::shared_ptr<SshConnection> login(rig::Sshd& sshd) {
    auto c = co_run(io_, connect_and_authenticate(SshClientConfig{}, {"127.0.0.1", sshd.port(), rig::SSHD_TEST_USER},
                                                  sshd.host_key_fingerprint("ed25519"),
                                                  SecretBuffer(rig::SSHD_TEST_PASSWORD)));
    if (!c) throw std::runtime_error("login failed");
    return *c;
  }
  SshTunnel open(std::shared_ptr<SshConnection> conn, std::uint16_t port) {
    auto t = co_run(io_, open_tunnel(std::make_shared<TunnelTarget>(TunnelTarget{std::move(conn), port})));
    if (!t) throw std::runtime_error("open_tunnel failed");
    return std::move(*t);
  }

  static rig::Sshd* sshd_;
  asio::io_context io_;
};
rig::Sshd* Tunnel::sshd_ = nullptr;

// Sends `payload`, half-closes, reads the echo to its end.
std::string round_trip(std::uint16_t port, const std::string& payload) {
  int fd = rig::connect_loopback(port);
  if (fd < 0) return "connect failed";
  std::string back;
  std::thread reader([&] { rig::recv_all(fd, back); });
  rig::send_all(fd, payload);
  ::shutdown(fd, SHUT_WR);
  reader.join();
  ::close(fd);
  return back;
}

TEST_F(Tunnel, ParallelClientsGetTheirBytesBackThroughTwoTunnels) {
  rig::LoopbackServer server(echo);
  auto conn = login(*sshd_);
  auto first = open(conn, server.port());
  auto second = open(conn, server.port());
  EXPECT_NE(first.port(), second.port());
  EXPECT_NE(first.port(), 0);

  std::vector<std::thread> clients;
  std::vector<std::string> payloads, answers(8);
  for (unsigned i = 0; i < 8; ++i) payloads.push_back(random_bytes(1 << 20 | i * 7919, i));
  for (unsigned i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] { answers[i] = round_trip(i % 2 ? second.port() : first.port(), payloads[i]); });
  }
  for (auto& c : clients) c.join();
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(sha256_hex(answers[i]), sha256_hex(payloads[i]))
        << "client " << i << ": " << answers[i].size() << " of " << payloads[i].size() << " bytes back";
  }
  EXPECT_EQ(server.accepted(), 8);
}

TEST_F(Tunnel, HalfCloseWorksInBothDirections) {
  // The server answers only after the client's end of stream...
  rig::LoopbackServer answers_after_eof([](int fd) {
    std::string request;
    rig::recv_all(fd, request);
    rig::send_all(fd, "got " + std::to_string(request.size()));
  });
  // ...or speaks first, ends its side, and still reads what comes.
  std::atomic<std::size_t> heard{0};
  rig::LoopbackServer closes_first([&](int fd) {
    rig::send_all(fd, std::string(100000, 'x'));
    ::shutdown(fd, SHUT_WR);
    std::string rest;
    rig::recv_all(fd, rest);
    heard = rest.size();
  });
  auto conn = login(*sshd_);
  auto a = open(conn, answers_after_eof.port());
  EXPECT_EQ(round_trip(a.port(), std::string(300000, 'q')), "got 300000");

  auto b = open(conn, closes_first.port());
  int fd = rig::connect_loopback(b.port());
  std::string greeting;
  ASSERT_TRUE(rig::recv_all(fd, greeting));
  EXPECT_EQ(greeting, std::string(100000, 'x'));
  EXPECT_TRUE(rig::send_all(fd, std::string(50000, 'y')));
  ::shutdown(fd, SHUT_WR);
  std::string tail;
  rig::recv_all(fd, tail);
  ::close(fd);
  rig::eventually([&] { return heard == 50000; }, 2s, 20ms);
  EXPECT_EQ(heard, 50000u);
}

TEST_F(Tunnel, DroppedTunnelRefusesNewConnectionsButFinishesRunningOnes) {
  // Sends 10 MiB once the client has said hello.
  const std::string big = random_bytes(10 << 20, 42);
  rig::LoopbackServer server([&](int fd) {
    char hello[5];
    if (::recv(fd, hello, sizeof hello, MSG_WAITALL) != 5) return;
    rig::send_all(fd, big);
  });
  auto conn = login(*sshd_);
  std::optional<SshTunnel> tunnel = open(conn, server.port());
  std::uint16_t port = tunnel->port();
  int fd = rig::connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(rig::send_all(fd, "hello"));
  std::string first;
  ASSERT_TRUE(rig::recv_all(fd, first, 1 << 20));  // the transfer is under way

  tunnel.reset();
  EXPECT_EQ(rig::connect_loopback(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  std::string rest;
  ASSERT_TRUE(rig::recv_all(fd, rest));
  ::close(fd);
  EXPECT_EQ(sha256_hex(first + rest), sha256_hex(big));
}

// A tunnel dropped on a runtime worker must not stall that worker while the
// connection's owner thread is busy: the port is refused at once all the same.
TEST_F(Tunnel, DroppingATunnelDoesNotWaitForItsOwnerThread) {
  rig::LoopbackServer server([](int) {});
  auto conn = login(*sshd_);
  std::optional<SshTunnel> tunnel = open(conn, server.port());
  const std::uint16_t port = tunnel->port();

  std::promise<void> busy, release;
  std::shared_future<void> released = release.get_future().share();
  conn->owner().post([&busy, released] {
    busy.set_value();
    released.wait();
  });
  EXPECT_EQ(busy.get_future().wait_for(30s), std::future_status::ready);
  auto dropped = std::async(std::launch::async, [&] { tunnel.reset(); });
  const bool returned = dropped.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "dropping the tunnel waited for the owner thread";
  if (returned) {
    EXPECT_EQ(rig::connect_loopback(port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
  }
  release.set_value();
  dropped.wait();
}

TEST_F(Tunnel, RunningForwardKeepsItsConnectionWhenEveryoneElseLetsGo) {
  const std::string big = random_bytes(4 << 20, 7);
  rig::LoopbackServer server([&](int fd) {
    char hello[5];
    if (::recv(fd, hello, sizeof hello, MSG_WAITALL) != 5) return;
    rig::send_all(fd, big);
  });
  auto conn = login(*sshd_);
  std::optional<SshTunnel> tunnel = open(conn, server.port());
  int fd = rig::connect_loopback(tunnel->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(rig::send_all(fd, "hello"));
  std::string first;
  ASSERT_TRUE(rig::recv_all(fd, first, 1 << 20));
  std::weak_ptr<SshConnection> weak = conn;
  tunnel.reset();
  conn.reset();  // the forward's own reference is the last one
  std::string rest;
  ASSERT_TRUE(rig::recv_all(fd, rest));
  ::close(fd);
  EXPECT_EQ(sha256_hex(first + rest), sha256_hex(big));
  // Once the forward has ended, the connection goes.
  EXPECT_TRUE(rig::eventually([&] { return weak.expired(); }, 5s, 20ms));
}

// Connects to `port` as the account `uid`, sends a request and reads until
// the end; the number of bytes that came back.
int bytes_back_as(uid_t uid, std::uint16_t port) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    int got = -1;
    if (::setgid(uid) == 0 && ::setuid(uid) == 0) {
      const int fd = rig::connect_loopback(port);
      if (fd >= 0) {
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        (void)::send(fd, "hello", 5, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        got = 0;
        char buf[256];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got += static_cast<int>(n);
      }
    }
    (void)!::write(pipe_fds[1], &got, sizeof got);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int got = -1;
  if (::read(pipe_fds[0], &got, sizeof got) != sizeof got) got = -1;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got;
}

TEST_F(Tunnel, AnotherLocalUserIsRefused) {
  rig::LoopbackServer server(echo);
  auto conn = login(*sshd_);
  auto tunnel = open(conn, server.port());
  const uid_t nobody = 65534;
  EXPECT_EQ(bytes_back_as(nobody, tunnel.port()), 0) << "accepted, then closed without data";
  EXPECT_EQ(server.accepted(), 0) << "nothing reached the server";
  EXPECT_EQ(bytes_back_as(::geteuid(), tunnel.port()), 5) << "our own user is served";
  EXPECT_EQ(round_trip(tunnel.port(), "still ours"), "still ours");
}

// A tunnel takes every connection it is given: 150 held open at once are all
// forwarded, each with its own channel, and each gets its own bytes back
// while all the others are still open.
TEST_F(Tunnel, EveryConnectionHeldOpenAtOnceIsForwarded) {
  rig::LoopbackServer server(echo);
  auto conn = login(*sshd_);
  auto tunnel = open(conn, server.port());
  constexpr int kClients = 150;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    const int fd = rig::connect_loopback(tunnel.port());
    ASSERT_GE(fd, 0) << "client " << i;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    fds.push_back(fd);
  }
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(rig::send_all(fds[i], "client " + std::to_string(i) + ";"));
  for (int i = 0; i < kClients; ++i) {
    const std::string want = "client " + std::to_string(i) + ";";
    std::string back(want.size(), '\0');
    const ssize_t n = ::recv(fds[i], back.data(), back.size(), MSG_WAITALL);
    EXPECT_EQ(n, static_cast<ssize_t>(want.size())) << "client " << i << " not served";
    EXPECT_EQ(back, want);
  }
  EXPECT_EQ(server.accepted(), kClients);
  for (int fd : fds) ::close(fd);
}

TEST_F(Tunnel, StalledReaderDoesNotHoldUpOtherForwards) {
  // Pushes 64 MiB at a client that never reads.
  rig::LoopbackServer flood([](int fd) { rig::send_all(fd, std::string(64 << 20, 'f')); });
  rig::LoopbackServer server(echo);
  auto conn = login(*sshd_);
  auto stalled_tunnel = open(conn, flood.port());
  auto tunnel = open(conn, server.port());
  int stalled = rig::connect_loopback(stalled_tunnel.port());
  std::this_thread::sleep_for(500ms);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(round_trip(tunnel.port(), "ping " + std::to_string(i)), "ping " + std::to_string(i));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::close(stalled);
}

// Blocking reads on `fd` give up after `limit` rather than wait for ever on a
// stalled forward.
void limit_reads(int fd, std::chrono::seconds limit) {
  timeval t{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// Large transfers in both directions at once: each forward's buffers grow
// and each wake-up drains what the session's socket holds, while the
// channel's window in each direction stays the limit.
TEST_F(Tunnel, BulkStreamsArriveByteExactInBothDirectionsAtOnce) {
  constexpr std::size_t kBytes = 24u << 20;
  const std::string upload = random_bytes(kBytes, 11), download = random_bytes(kBytes + 4099, 12);
  std::string uploaded;
  std::atomic<bool> server_done{false};
  rig::LoopbackServer server([&](int fd) {
    std::thread sender([&] {
      rig::send_all(fd, download);
      ::shutdown(fd, SHUT_WR);
    });
    rig::recv_all(fd, uploaded);
    sender.join();
    server_done = true;
  });
  auto conn = login(*sshd_);
  auto tunnel = open(conn, server.port());
  int fd = rig::connect_loopback(tunnel.port());
  ASSERT_GE(fd, 0);
  limit_reads(fd, 60s);
  std::thread sender([&] {
    rig::send_all(fd, upload);
    ::shutdown(fd, SHUT_WR);
  });
  std::string downloaded;
  EXPECT_TRUE(rig::recv_all(fd, downloaded));
  sender.join();
  ::close(fd);
  ASSERT_TRUE(rig::eventually([&] { return server_done.load(); }, 30s, 20ms));
  EXPECT_EQ(downloaded.size(), download.size());
  EXPECT_EQ(sha256_hex(downloaded), sha256_hex(download));
  EXPECT_EQ(uploaded.size(), upload.size());
  EXPECT_EQ(sha256_hex(uploaded), sha256_hex(upload));
}

// A local reader that stops reading holds the sender back: the forward's
// buffer, the channel's window and the sockets' buffers fill, and then
// nothing more leaves the far side; once the reader reads again every byte
// arrives, in order.
TEST_F(Tunnel, StoppedReaderHoldsBackTheFarSideThenGetsEveryByte) {
  constexpr std::size_t kBytes = 128u << 20;
  const std::string block = random_bytes(1 << 20, 21);
  std::atomic<std::size_t> sent{0};
  rig::LoopbackServer flood([&](int fd) {
    for (std::size_t i = 0; i < kBytes / block.size(); ++i) {
      if (!rig::send_all(fd, block)) return;
      sent += block.size();
    }
  });
  auto conn = login(*sshd_);
  auto tunnel = open(conn, flood.port());
  int fd = rig::connect_loopback(tunnel.port());
  ASSERT_GE(fd, 0);
  limit_reads(fd, 60s);
  // Until the amount sent stays put for a while (bounded).
  std::size_t last = 0;
  int still = 0;
  for (auto until = std::chrono::steady_clock::now() + 60s; still < 10 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    const std::size_t now = sent.load();
    still = now == last && now > 0 ? still + 1 : 0;
    last = now;
  }
  EXPECT_EQ(still, 10) << "the sender never stopped";
  // What the kernel's loopback buffers, sshd and the forward hold together
  // is far below the whole stream.
  EXPECT_LT(last, kBytes / 2) << "sent " << (last >> 20) << " MiB while nobody read";

  std::string got;
  EXPECT_TRUE(rig::recv_all(fd, got));
  ::close(fd);
  ASSERT_EQ(got.size(), kBytes);
  for (std::size_t at = 0; at < kBytes; at += block.size()) {
    if (std::string_view(got).substr(at, block.size()) != block) {
      ADD_FAILURE() << "the stream differs in its MiB " << (at >> 20);
      break;
    }
  }
}

// A connection that the far side cannot carry is accepted and ends at once.
void expect_accepted_then_closed(std::uint16_t port) {
  int fd = rig::connect_loopback(port);
  ASSERT_GE(fd, 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  rig::send_all(fd, "GET / HTTP/1.1\r\n\r\n");
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "recv gave " << n << " errno " << errno;
  ::close(fd);
}

TEST_F(Tunnel, ForwardingRefusedByServerClosesEachConnection) {
  rig::SshdOptions options;
  options.host_keys = {"ed25519"};
  options.tcp_forwarding = false;
  rig::Sshd no_forwarding(options);
  rig::LoopbackServer server(echo);
  auto conn = login(no_forwarding);
  auto tunnel = open(conn, server.port());
  expect_accepted_then_closed(tunnel.port());
  // The agent client sees a broken answer there, not an unreachable port.
  auto r = co_run(io_, agent_request(tunnel.port(), agent_health_request(tunnel.port(), "t").view(), {}));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().kind == SshError::Kind::Protocol) << r.error();
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(Tunnel, AgentRequestsRunThroughTheTunnel) {
  rig::LoopbackServer agent([](int fd) {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
    rig::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"version\":\"0.5.1\"}");
  });
  auto conn = login(*sshd_);
  auto tunnel = open(conn, agent.port());
  auto r = co_run(io_, agent_request(tunnel.port(), agent_health_request(tunnel.port(), "t").view(), {}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(agent_version_from_body(r->body), "0.5.1");
}

TEST_F(Tunnel, DisconnectedConnectionStillAcceptsAndClosesAtOnce) {
  rig::LoopbackServer server(echo);
  auto conn = login(*sshd_);
  auto tunnel = open(conn, server.port());
  co_run(io_, close_connection(*conn));
  expect_accepted_then_closed(tunnel.port());
  expect_accepted_then_closed(tunnel.port());
}

TEST_F(Tunnel, OpenTunnelKeepsAnIdleConnectionUp) {
  rig::LoopbackServer server(echo);
  SshClientConfig config;
  config.inactivity_timeout = 300ms;
  auto c = co_run(io_, connect_and_authenticate(config, {"127.0.0.1", sshd_->port(), rig::SSHD_TEST_USER},
                                                sshd_->host_key_fingerprint("ed25519"),
                                                SecretBuffer(rig::SSHD_TEST_PASSWORD)));
  ASSERT_TRUE(c.has_value()) << c.error();
  auto conn = *c;
  {
    auto tunnel = open(conn, server.port());
    // A connection opened later with the same limit and no tunnel: once it
    // is closed as idle, the tunnel's connection has been idle longer.
    auto later = co_run(io_, connect_and_authenticate(config, {"127.0.0.1", sshd_->port(), rig::SSHD_TEST_USER},
                                                      sshd_->host_key_fingerprint("ed25519"),
                                                      SecretBuffer(rig::SSHD_TEST_PASSWORD)));
    ASSERT_TRUE(later.has_value()) << later.error();
    ASSERT_TRUE(rig::eventually([&] { return !(*later)->is_alive(); }));
    EXPECT_TRUE(conn->is_alive());
    EXPECT_EQ(round_trip(tunnel.port(), "still here"), "still here");
  }
  EXPECT_TRUE(rig::eventually([&] { return !conn->is_alive(); }));
}

// ---- Proofs before the first byte -------------------------------------------

// A proof whose command answers each question with the content of `verdict`
// (a file the test rewrites); only "yes" passes. The command is marked:
// what the login shell prints first (`greeting`) is not part of the answer.
std::shared_ptr<ForwardProof> file_proof(const std::string& verdict, const std::string& greeting = "") {
  auto proof = std::make_shared<ForwardProof>();
  proof->command = (greeting.empty() ? "" : "echo " + shell_quote(greeting) + "; ") +
                   sh_command(sh_marked_script("while read -r _; do cat " + shell_quote(verdict) + "; echo @@end; done"));
  proof->end_line = "@@end";
  proof->judge = [](std::string_view answer) { return answer == "yes\n"; };
  proof->timeout = 5s;
  return proof;
}

// Records what reaches it until the client's end of stream.
struct RecordingServer {
  std::mutex mutex;
  std::string received;
  std::atomic<int> ended{0};
  rig::LoopbackServer server{[this](int fd) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      std::lock_guard lock(mutex);
      received.append(buf, static_cast<std::size_t>(n));
      (void)rig::send_all(fd, std::string_view(buf, static_cast<std::size_t>(n)));
    }
    ++ended;
  }};
  std::string got() {
    std::lock_guard lock(mutex);
    return received;
  }
};

void write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// The verdict file `name` in the sshd's folder, holding `first`, where the
// login user's proof command reads it; gives its path.
std::string verdict_file(const rig::Sshd& sshd, const std::string& name, const std::string& first) {
  const std::string path = sshd.dir() + "/" + name;
  write_text(path, first);
  ::chmod(path.c_str(), 0644);
  ::chmod(sshd.dir().c_str(), 0755);
  return path;
}

// A tunnel's options whose proof reads `verdict`, behind a greeting the
// answers must not contain; refusals are counted.
TunnelOptions proven_by(const std::string& verdict, std::atomic<int>& refusals) {
  TunnelOptions options;
  options.proof = file_proof(verdict, "a greeting the answer must not contain");
  options.on_refused = [&refusals] { ++refusals; };
  return options;
}

TEST_F(Tunnel, EachConnectionIsProvenBeforeItsFirstByte) {
  const std::string verdict = verdict_file(*sshd_, "verdict", "yes\n");
  RecordingServer recording;
  auto conn = login(*sshd_);
  std::atomic<int> refusals{0};
  auto t = co_run(io_, open_tunnel(std::make_shared<TunnelTarget>(TunnelTarget{conn, recording.server.port()}),
                                   proven_by(verdict, refusals)));
  ASSERT_TRUE(t) << t.error();

  // Proven: bytes go both ways, connection after connection (one command
  // answers every question).
  for (int i = 0; i < 3; ++i) EXPECT_EQ(round_trip(t->port(), "hello " + std::to_string(i)), "hello " + std::to_string(i));
  EXPECT_FALSE(t->refused());

  // Refused: the connection closes and the far end gets nothing.
  write_text(verdict, "no\n");
  const int ended_before = recording.ended.load();
  EXPECT_EQ(round_trip(t->port(), "the secret"), "");
  ASSERT_TRUE(rig::eventually([&] { return recording.ended.load() > ended_before; }, 10s, 10ms))
      << "the refused connection's far end sees its end";
  EXPECT_EQ(recording.got().find("the secret"), std::string::npos);
  EXPECT_TRUE(t->refused());
  EXPECT_EQ(refusals.load(), 1);

  // Proven again: only the refused connection was refused.
  write_text(verdict, "yes\n");
  EXPECT_EQ(round_trip(t->port(), "again"), "again");
}

// Many connections at once, each proven first (the questions of forwards
// that connect together share answers), each gets back exactly its own
// bytes.
TEST_F(Tunnel, ManyProvenForwardsAtOnceEachGetsItsOwnBytes) {
  const std::string verdict = verdict_file(*sshd_, "verdict-many", "yes\n");
  rig::LoopbackServer server(echo);
  auto conn = login(*sshd_);
  std::atomic<int> refusals{0};
  auto t = co_run(io_, open_tunnel(std::make_shared<TunnelTarget>(TunnelTarget{conn, server.port()}),
                                   proven_by(verdict, refusals)));
  ASSERT_TRUE(t) << t.error();
  constexpr unsigned kClients = 64;
  std::vector<std::string> payloads, answers(kClients);
  for (unsigned i = 0; i < kClients; ++i) payloads.push_back(random_bytes(1000 + i * 4001, 100 + i));
  std::vector<std::thread> clients;
  for (unsigned i = 0; i < kClients; ++i) clients.emplace_back([&, i] { answers[i] = round_trip(t->port(), payloads[i]); });
  for (auto& c : clients) c.join();
  for (unsigned i = 0; i < kClients; ++i) {
    EXPECT_EQ(sha256_hex(answers[i]), sha256_hex(payloads[i]))
        << "client " << i << ": " << answers[i].size() << " of " << payloads[i].size() << " bytes back";
  }
  EXPECT_EQ(refusals.load(), 0);
  EXPECT_EQ(server.accepted(), static_cast<int>(kClients));
}

// A proof command that gives no verdict: it ends, is killed mid-question,
// stays silent, answers after the proof's timeout, answers without end or
// answers before anyone asked. The connection closes with no byte through
// it, and nothing is recorded as a refusal (no verdict said a stranger holds
// the port: a window is not cut off as if one did). The next connection
// starts a new command, which answers.
TEST_F(Tunnel, AProofWithoutAVerdictPassesNoBytesAndRefusesNothing) {
  RecordingServer recording;
  auto conn = login(*sshd_);
  // Each case's command leaves a mark at its first start; started again, it
  // answers every question "yes".
  char marks_template[] = "/tmp/twk-proof-marks-XXXXXX";
  ASSERT_NE(::mkdtemp(marks_template), nullptr);
  const std::string marks = marks_template;
  ::chmod(marks.c_str(), 0777);
  struct Case {
    const char* name;
    std::string first_start;
    // An end line sent before the question may also be taken for the
    // answer to the question sent meanwhile: an empty one, which the judge
    // refuses. Either way no byte passes.
    bool may_be_judged = false;
  };
  const Case cases[] = {
      {"ends", "exit 0"},
      {"killed mid-question", "read -r _; kill -9 $$"},
      {"silent", "sleep 30"},
      {"late", "read -r _; sleep 4; echo yes; echo @@end"},
      {"endless", "read -r _; yes"},
      {"unasked", "echo @@end; while read -r _; do echo yes; echo @@end; done", true},
  };
  int at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proof = std::make_shared<ForwardProof>();
    proof->command = sh_command("if mkdir " + marks + "/" + std::to_string(++at) + " 2>/dev/null; then " +
                                c.first_start + "; else while read -r _; do echo yes; echo @@end; done; fi");
    proof->end_line = "@@end";
    proof->judge = [](std::string_view answer) { return answer == "yes\n"; };
    proof->timeout = 2s;
    std::atomic<int> refusals{0};
    TunnelOptions options;
    options.proof = proof;
    options.on_refused = [&refusals] { ++refusals; };
    auto t = co_run(io_, open_tunnel(std::make_shared<TunnelTarget>(TunnelTarget{conn, recording.server.port()}),
                                     std::move(options)));
    ASSERT_TRUE(t) << t.error();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(round_trip(t->port(), "the secret"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "closed within the proof's timeout";
    if (!c.may_be_judged) {
      EXPECT_FALSE(t->refused());
      EXPECT_EQ(refusals.load(), 0);
    }
    EXPECT_EQ(round_trip(t->port(), std::string("after ") + c.name), std::string("after ") + c.name)
        << "the next connection is proven by a new command";
    if (!c.may_be_judged) {
      EXPECT_FALSE(t->refused());
    }
  }
  EXPECT_TRUE(rig::eventually([&] { return recording.ended.load() == recording.server.accepted(); }, 10s, 10ms));
  EXPECT_EQ(recording.got().find("the secret"), std::string::npos);
  std::filesystem::remove_all(marks);
}

// The tunnel's owner asks the proof command a question of its own (the
// check before a secret): it gets the answer unjudged, the tunnel refuses
// nothing for it, and the same command then answers the forwards.
TEST_F(Tunnel, TheOwnersOwnQuestionGetsTheAnswer) {
  const std::string verdict = verdict_file(*sshd_, "verdict-owner", "no\n");
  RecordingServer recording;
  auto conn = login(*sshd_);
  std::atomic<int> refusals{0};
  auto t = co_run(io_, open_tunnel(std::make_shared<TunnelTarget>(TunnelTarget{conn, recording.server.port()}),
                                   proven_by(verdict, refusals)));
  ASSERT_TRUE(t) << t.error();
  auto first = co_run(io_, t->ask_proof());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "no\n") << "without the greeting and the end line";
  EXPECT_FALSE(t->refused());
  EXPECT_EQ(refusals.load(), 0);
  write_text(verdict, "yes\n");
  auto second = co_run(io_, t->ask_proof());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "yes\n");
  EXPECT_EQ(round_trip(t->port(), "through"), "through");
  write_text(verdict, "no\n");
  EXPECT_EQ(round_trip(t->port(), "the secret"), "");
  EXPECT_TRUE(t->refused());
  EXPECT_EQ(recording.got().find("the secret"), std::string::npos);

  // No answer: a tunnel without a proof, a command that ends, one that
  // stays silent past the proof's timeout, a server that stops answering
  // before the command starts (those two a time-out, not a dropped
  // connection).
  struct Case {
    const char* name;
    std::optional<std::string> command;  // none: no proof
    std::string_view code;
    bool frozen = false;
  };
  const Case cases[] = {{"no proof", std::nullopt, "SSH_PROTOCOL"},
                        {"ends", sh_command("exit 0"), "SSH_PROTOCOL"},
                        {"silent", sh_command("sleep 30"), "SSH_TIMEOUT"},
                        {"frozen server", sh_command("while read -r _; do echo yes; echo @@end; done"),
                         "SSH_TIMEOUT", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelOptions quiet;
    if (c.command) {
      auto proof = std::make_shared<ForwardProof>();
      proof->command = *c.command;
      proof->end_line = "@@end";
      proof->judge = [](std::string_view) { return true; };
      proof->timeout = 2s;
      quiet.proof = proof;
    }
    auto q = co_run(io_, open_tunnel(std::make_shared<TunnelTarget>(TunnelTarget{conn, recording.server.port()}),
                                     std::move(quiet)));
    ASSERT_TRUE(q) << q.error();
    // Thawed whatever happens: the server serves the cases after this one.
    struct Thaw {
      bool frozen;
      ~Thaw() {
        if (frozen) sshd_->freeze_sessions(false);
      }
    } thaw{c.frozen};
    if (c.frozen) sshd_->freeze_sessions();
    auto answer = co_run(io_, q->ask_proof(), 10s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), c.code) << answer.error();
  }
}

}  // namespace
}  // namespace twk::desktop
