// The SSH layer against OpenSSH's own client through the same local sshd,
// with the same cipher on both sides:
// - login: connect, authenticate with a key, run `true`, disconnect, against
//   `ssh -o BatchMode=yes … true`;
// - tunnel throughput: one 256 MiB stream through a loopback tunnel, against
//   `ssh -L`;
// - 64 parallel small requests, each on a new forwarded connection, against
//   `ssh -L`;
// - the same through the agent's tunnel as the program opens it, each
//   connection proven first, against the same `ssh -L` (the difference to
//   the figure before is what the proof costs); the answers that came back
//   empty (a connection closed unused) are counted;
// - one new connection after another, each with a small request, through
//   the agent's tunnel against the same tunnel without a proof: what a
//   proof costs a connection that waits for nobody else's.
// Each figure is printed as the median of the per-round ratios ours /
// OpenSSH with their spread (bench_report.h).
//
// The benchmark's own servers and clients stay out of the way of what is
// measured: TCP_NODELAY on every socket, one thread each driving all
// connections with poll (no thread start per request), a warm-up before the
// rounds; delayed acknowledgements off for loopback, each side on CPUs of
// its own (bench/README.md says why).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "apps/desktop/installer/steps.h"
#include "apps/desktop/servers/agent_listener.h"
#include "apps/desktop/ssh/client.h"
#include "apps/desktop/ssh/tunnel.h"
#include "bench/bench_report.h"
#include "tests/rig/processes.h"
#include "tests/rig/sshd_fixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace rig = twk::rig;
namespace desk = twk::desktop;

namespace {

// The one cipher both clients use (OpenSSH's first choice, and ours).
constexpr const char* CIPHER = "chacha20-poly1305@openssh.com";
constexpr std::size_t STREAM_BYTES = 256u << 20;
constexpr int PARALLEL = 64;
constexpr std::size_t ANSWER_BYTES = 200;
constexpr int LOGIN_ROUNDS = 9;
constexpr int STREAM_ROUNDS = 5;
constexpr int PARALLEL_ROUNDS = 15;
// Batches of PARALLEL requests per round, ours and OpenSSH's in turn (the
// order alternating); the round's times are the medians of each side.
constexpr int BATCHES_PER_ROUND = 9;
constexpr int WARM_UP_BATCHES = 5;

// TWK_BENCH_ROUNDS replaces every figure's number of rounds.
int rounds(int otherwise) {
  const char* v = std::getenv("TWK_BENCH_ROUNDS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : otherwise;
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); }, asio::detached);
  io.restart();
  io.run_for(60s);
  if (!result) throw std::runtime_error("timed out");
  return std::move(*result);
}

void no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Answers that came back with nothing (the tunnel closed the connection
// unused), and all answers, since the last reset.
struct AnswerCount {
  int empty = 0, all = 0;
};
AnswerCount answers;

// Answers every connection with ANSWER_BYTES once it has read a request
// head, then closes it. One thread, poll, no per-connection thread.
class RequestServer {
 public:
  // On `port` (0: one the system picks); with `owner`, the listening socket
  // and every connection it accepts belong to that account, as the agent's
  // do: a socket belongs to the file-system uid of the thread that made it
  // (per thread, unlike the effective uid).
  explicit RequestServer(std::uint16_t port = 0, std::optional<uid_t> owner = std::nullopt) : owner_(owner) {
    if (owner_) ::setfsuid(*owner_);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (owner_) ::setfsuid(0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 256);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~RequestServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  struct Conn {
    int fd;
    std::string head;
  };
  void loop() {
    if (owner_) ::setfsuid(*owner_);
    const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(ANSWER_BYTES - 19, 'r');
    std::vector<Conn> conns;
    std::vector<pollfd> fds;
    while (!stop_) {
      fds.assign(1, {listen_fd_, POLLIN, 0});
      for (auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t i = conns.size(); i-- > 0;) {
        if (fds[i + 1].revents == 0) continue;
        char buf[1024];
        ssize_t n = ::recv(conns[i].fd, buf, sizeof buf, 0);
        bool done = n <= 0;
        if (n > 0) {
          conns[i].head.append(buf, static_cast<std::size_t>(n));
          if (conns[i].head.find("\r\n\r\n") != std::string::npos) {
            (void)!::send(conns[i].fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            done = true;
          }
        }
        if (done) {
          ::close(conns[i].fd);
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (fds[0].revents != 0) {
        for (;;) {
          int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) break;
          no_delay(c);
          conns.push_back({c, {}});
        }
      }
    }
    for (auto& c : conns) ::close(c.fd);
  }
  std::optional<uid_t> owner_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Seconds to receive the whole stream through `port`.
double stream_seconds(std::uint16_t port) {
  auto start = Clock::now();
  int fd = rig::connect_loopback(port);
  rig::send_all(fd, "go");
  std::size_t total = 0;
  std::vector<char> buf(1 << 18);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (total != STREAM_BYTES) std::fprintf(stderr, "stream short: %zu bytes\n", total);
  return seconds_since(start);
}

// Seconds for PARALLEL connections, all open at once, each to send a small
// request and read its answer to the end. One thread drives them all.
double parallel_seconds(std::uint16_t port) {
  const std::string request = "GET /api/v1/health HTTP/1.1\r\n\r\n";
  auto start = Clock::now();
  std::vector<pollfd> fds;
  std::vector<std::size_t> got(PARALLEL, 0);
  for (int i = 0; i < PARALLEL; ++i) {
    int fd = rig::connect_loopback(port);
    no_delay(fd);
    rig::send_all(fd, request);
    fds.push_back({fd, POLLIN, 0});
  }
  int open = PARALLEL;
  const auto limit = start + 30s;
  while (open > 0 && Clock::now() < limit) {
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n > 0) {
        got[i] += static_cast<std::size_t>(n);
        continue;
      }
      ::close(fds[i].fd);
      fds[i].fd = -1;
      --open;
    }
  }
  const double elapsed = seconds_since(start);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
    if (got[i] != ANSWER_BYTES) std::fprintf(stderr, "short answer: %zu bytes\n", got[i]);
    ++answers.all;
    if (got[i] == 0) ++answers.empty;
  }
  return elapsed;
}

// Milliseconds per connection for ONE_BY_ONE connections made one after
// the other, each sending a small request and reading its answer to the end
// before the next one starts.
constexpr int ONE_BY_ONE = 40;
double one_by_one_ms(std::uint16_t port) {
  const std::string request = "GET /api/v1/health HTTP/1.1\r\n\r\n";
  auto start = Clock::now();
  for (int i = 0; i < ONE_BY_ONE; ++i) {
    int fd = rig::connect_loopback(port);
    no_delay(fd);
    rig::send_all(fd, request);
    std::string back;
    rig::recv_all(fd, back);
    ::close(fd);
    ++answers.all;
    if (back.empty()) ++answers.empty;
    if (back.size() != ANSWER_BYTES) std::fprintf(stderr, "short answer: %zu bytes\n", back.size());
  }
  return seconds_since(start) * 1000 / ONE_BY_ONE;
}

double median_of(int count, const auto& measure) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(measure());
  return twk::bench::median(v);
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

std::vector<std::string> ssh_argv(const rig::Sshd& sshd, const std::string& key) {
  return {"ssh", "-F", "/dev/null", "-p", std::to_string(sshd.port()), "-i", key, "-c", CIPHER,
          "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
          "-o", "LogLevel=ERROR", std::string(rig::SSHD_TEST_USER) + "@127.0.0.1"};
}

// Turns delayed acknowledgements off for loopback in the benchmark's own
// network namespace, and keeps few closed connections listed. Neither OpenSSH's sshd nor `ssh -N -L` sets TCP_NODELAY
// on a connection that only forwards, so a small packet sent while an earlier
// one is unacknowledged waits for the receiver's delayed acknowledgement:
// 40 ms or nothing, whichever way a batch's packets happen to fall. That
// made the small-request figure bimodal on both sides (about 20 ms or 65 ms
// for `ssh -L`). The route's quickack attribute acknowledges at once.
void quick_loopback_acks() {
  const char* ns = std::getenv("TWK_RIG_NETNS");
  if (ns == nullptr || std::string(ns) != "inside") {
    std::printf("(not in a private network namespace: delayed acknowledgements stay on)\n");
    return;
  }
  for (const char* to : {"127.0.0.0/8", "127.0.0.1"}) {
    pid_t pid = rig::spawn({"ip", "route", "change", "local", to, "dev", "lo", "table", "local", "proto", "kernel",
                            "scope", "host", "src", "127.0.0.1", "quickack", "1"});
    auto status = rig::wait_for(pid, 10s);
    if (!status || *status != 0) std::printf("(quickack for %s not set: delayed acknowledgements stay on)\n", to);
  }
  // Closed connections in TIME_WAIT stay listed in the kernel's socket
  // tables for a minute: thousands after a figure's batches, which the
  // agent proof's command reads at every question. Keeping few makes each
  // figure independent of the ones before it (a real server does not take
  // tens of thousands of connections from one client within seconds).
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/tcp_max_tw_buckets", "w")) {
    std::fputs("64\n", f);
    std::fclose(f);
  }
}

// The agent's account in the benchmark's private accounts (made when
// missing), so that the request server can stand for the agent and the
// program's own proof can judge its connections. Nothing outside a private
// namespace.
std::optional<uid_t> agent_account() {
  if (std::getenv("TWK_RIG_PRIVATE_ACCOUNTS") == nullptr) return std::nullopt;
  const std::string user(twk::desktop::AGENT_USER);
  if (::getpwnam(user.c_str()) == nullptr) {
    pid_t pid = rig::spawn({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user});
    auto status = rig::wait_for(pid, 30s);
    if (!status || *status != 0) return std::nullopt;
  }
  const passwd* pw = ::getpwnam(user.c_str());
  if (pw == nullptr) return std::nullopt;
  return pw->pw_uid;
}

// Where the tunnel figures run: the benchmark's own clients and servers on
// one CPU, the tunnel's client (our connection's threads, or `ssh -L`) on a
// second, sshd on a third. Left to the scheduler, the threads of one run
// settled into a placement that held for the whole run and moved the ratio
// between runs by a third (0.68 and 1.02 in turn) whatever the number of
// batches. TWK_BENCH_CPUS="a,b,c" picks the CPUs; by default the machine's
// last three; "none" leaves placement to the scheduler.
struct Layout {
  std::optional<int> own, client, server;
  static Layout choose() {
    Layout l;
    const char* v = std::getenv("TWK_BENCH_CPUS");
    if (v != nullptr && std::string(v) == "none") return l;
    int a, b, c;
    if (v != nullptr && std::sscanf(v, "%d,%d,%d", &a, &b, &c) == 3) {
      l.own = a, l.client = b, l.server = c;
    } else if (const int n = static_cast<int>(std::thread::hardware_concurrency()); n >= 3) {
      l.own = n - 3, l.client = n - 2, l.server = n - 1;
    }
    return l;
  }
  std::string describe() const {
    if (!own) return "placement left to the scheduler";
    return "CPU " + std::to_string(*own) + " benchmark, " + std::to_string(*client) + " tunnel client, " +
           std::to_string(*server) + " sshd";
  }
};

// Pins the task `tid` (0: the calling thread) to `cpu`.
void pin(pid_t tid, std::optional<int> cpu) {
  if (!cpu) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(*cpu, &set);
  if (::sched_setaffinity(tid, sizeof set, &set) != 0) std::fprintf(stderr, "cannot pin to CPU %d\n", *cpu);
}

std::vector<pid_t> threads_of_this_process() {
  std::vector<pid_t> tids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    tids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return tids;
}

}  // namespace

int main() {
  const Layout layout = Layout::choose();
  pin(0, layout.own);
  quick_loopback_acks();
  // The request server stands for the agent: its port, its account.
  const std::optional<uid_t> agent_uid = agent_account();
  RequestServer requests(desk::AGENT_PORT, agent_uid);
  // The stream server sends STREAM_BYTES after the client's first bytes.
  rig::LoopbackServer stream([](int fd) {
    char go[2];
    if (::recv(fd, go, sizeof go, MSG_WAITALL) != 2) return;
    std::string block(1 << 20, 's');
    for (std::size_t sent = 0; sent < STREAM_BYTES; sent += block.size()) {
      if (!rig::send_all(fd, block)) return;
    }
  });

  rig::SshdOptions options;
  options.host_keys = {"ed25519"};
  // As a real server runs: sshd's debug lines cost it a formatted write per
  // channel, a cost both sides would share in the small-request figure.
  options.log_level = "INFO";
  // sshd and every session process it forks inherit the CPU it starts on.
  pin(0, layout.server);
  rig::Sshd sshd(options);
  pin(0, layout.own);
  const std::string key = sshd.client_key("ed25519");
  const desk::SshTarget target{"127.0.0.1", sshd.port(), rig::SSHD_TEST_USER};
  const std::string fingerprint = sshd.host_key_fingerprint("ed25519");
  desk::SshClientConfig config;
  config.ciphers = CIPHER;

  asio::io_context io;

  // The benchmark's own threads; the ones the program's code starts from here
  // on (a connection's owner, the thread that drops its last references) are
  // the tunnel client's.
  const auto before = threads_of_this_process();
  // Login: ours and `ssh … true`, each a full connection from nothing.
  auto our_login = [&]() -> double {
    auto start = Clock::now();
    auto conn = run(io, desk::connect_with_auth(config, target, fingerprint, desk::SshAuth{desk::SshAuth::KeyFile{key, {}}}));
    if (!conn) {
      std::fprintf(stderr, "login failed: %s\n", conn.error().message().c_str());
      return 0;
    }
    auto ran = run(io, desk::ssh_run(**conn, "true"));
    if (!ran || ran->exit_status != 0u) std::fprintf(stderr, "true did not run\n");
    run(io, [](std::shared_ptr<desk::SshConnection> c) -> asio::awaitable<bool> {
      co_await desk::close_connection(*c);
      co_return true;
    }(*conn));
    conn->reset();
    return seconds_since(start);
  };
  auto their_login = [&]() -> double {
    auto argv = ssh_argv(sshd, key);
    argv.push_back("true");
    auto start = Clock::now();
    pid_t pid = rig::spawn(argv);
    auto status = rig::wait_for(pid, 30s);
    if (!status || *status != 0) std::fprintf(stderr, "ssh … true failed\n");
    return seconds_since(start);
  };
  const char* only_env = std::getenv("TWK_BENCH_ONLY");
  const std::string only = only_env ? only_env : "";
  auto wanted = [&](const char* figure) {
    return only.empty() || ("," + only + ",").find("," + std::string(figure) + ",") != std::string::npos;
  };
  if (wanted("login")) {
  our_login();
  their_login();
  twk::bench::Figure login{"SSH connection set-up and login (and `true`)", "ms", "<= 0.2", {}, {}};
  for (int i = 0; i < rounds(LOGIN_ROUNDS); ++i) {
    double a = our_login() * 1000, b = their_login() * 1000;
    login.add(a, b);
  }
  login.print("ssh -o BatchMode=yes … true");
  }

  // Tunnels: the stream's and the requests' each on a connection of its
  // own, as OpenSSH's are (one ssh -L each): a connection that carried the
  // streams made the small requests after it a third slower (its sshd, which
  // the requests through `ssh -L` never shared), so that one figure
  // depended on the one before it.
  auto connect = [&]() -> std::shared_ptr<desk::SshConnection> {
    auto c = run(io, desk::connect_with_auth(config, target, fingerprint, desk::SshAuth{desk::SshAuth::KeyFile{key, {}}}));
    if (!c) {
      std::fprintf(stderr, "login failed: %s\n", c.error().message().c_str());
      return nullptr;
    }
    return *c;
  };
  auto stream_conn = connect(), request_conn = connect();
  if (!stream_conn || !request_conn) return 1;
  std::printf("(tunnels: %s)\n", layout.describe().c_str());
  for (pid_t tid : threads_of_this_process())
    if (std::find(before.begin(), before.end(), tid) == before.end()) pin(tid, layout.client);
  auto stream_tunnel = run(io, desk::open_tunnel(std::make_shared<desk::TunnelTarget>(desk::TunnelTarget{stream_conn, stream.port()})));
  auto request_tunnel = run(io, desk::open_tunnel(std::make_shared<desk::TunnelTarget>(desk::TunnelTarget{request_conn, requests.port()})));
  if (!stream_tunnel || !request_tunnel) return 1;
  // The tunnel as the program opens it to its agent: every connection
  // proven first by the program's own proof command.
  std::optional<desk::SshTunnel> proven_tunnel;
  if (agent_uid && requests.port() == desk::AGENT_PORT) {
    auto t = run(io, desk::open_agent_tunnel(request_conn, *agent_uid));
    if (t) proven_tunnel.emplace(std::move(*t));
  }

  auto forward = [&](std::uint16_t to) -> std::pair<pid_t, std::uint16_t> {
    std::uint16_t local = rig::free_loopback_port();
    auto argv = ssh_argv(sshd, key);
    argv.insert(argv.begin() + 1, {"-N", "-L", std::to_string(local) + ":127.0.0.1:" + std::to_string(to)});
    if (layout.client) argv.insert(argv.begin(), {"taskset", "-c", std::to_string(*layout.client)});
    return {rig::spawn(argv), local};
  };
  auto [stream_pid, stream_port] = forward(stream.port());
  auto [request_pid, request_port] = forward(requests.port());
  if (!wait_for_port(stream_port) || !wait_for_port(request_port)) {
    std::fprintf(stderr, "ssh -L did not start\n");
    return 1;
  }

  const double mib = static_cast<double>(STREAM_BYTES) / (1 << 20);
  if (wanted("stream")) {
  stream_seconds(stream_tunnel->port());
  stream_seconds(stream_port);
  // Throughput: larger is better, so the ratio is ours / theirs in MiB/s.
  twk::bench::Figure throughput{"tunnel throughput, one 256 MiB stream", "MiB/s", ">= 0.9", {}, {}};
  for (int i = 0; i < rounds(STREAM_ROUNDS); ++i) {
    double a = mib / stream_seconds(stream_tunnel->port());
    double b = mib / stream_seconds(stream_port);
    throughput.add(a, b);
  }
  throughput.print("ssh -L");
  }
  const bool verbose = std::getenv("TWK_BENCH_VERBOSE") != nullptr;
  auto small_requests = [&](const char* name, std::uint16_t ours_port, const char* goal) {
    answers = {};
    for (int i = 0; i < WARM_UP_BATCHES; ++i) {
      parallel_seconds(ours_port);
      parallel_seconds(request_port);
    }
    twk::bench::Figure parallel{name, "ms", goal, {}, {}};
    for (int i = 0; i < rounds(PARALLEL_ROUNDS); ++i) {
      std::vector<double> a, b;
      for (int j = 0; j < BATCHES_PER_ROUND; ++j) {
        if ((i * BATCHES_PER_ROUND + j) % 2 == 0) {
          a.push_back(parallel_seconds(ours_port));
          b.push_back(parallel_seconds(request_port));
        } else {
          b.push_back(parallel_seconds(request_port));
          a.push_back(parallel_seconds(ours_port));
        }
        if (verbose) std::printf("  batch %d.%d: ours %.1f ms, ssh -L %.1f ms\n", i, j, a.back() * 1000, b.back() * 1000);
      }
      parallel.add(twk::bench::median(a) * 1000, twk::bench::median(b) * 1000);
    }
    parallel.print("ssh -L");
    std::printf("  answers with 0 bytes: %d of %d\n", answers.empty, answers.all);
  };
  if (wanted("parallel")) small_requests("64 parallel small requests", request_tunnel->port(), "<= 1.1");
  if (wanted("proven")) {
    if (proven_tunnel) {
      small_requests("64 parallel small requests, each proven first (the agent's tunnel)", proven_tunnel->port(), "");
    } else {
      std::printf("64 parallel small requests, each proven first: no measurement (no agent account or port)\n");
    }
  }
  if (wanted("one-by-one")) {
    if (proven_tunnel) {
      answers = {};
      one_by_one_ms(proven_tunnel->port());  // the proof command starts
      one_by_one_ms(request_tunnel->port());
      twk::bench::Figure one_by_one{"a new connection at a time, proven first (the agent's tunnel)", "ms", "", {}, {}};
      for (int i = 0; i < rounds(PARALLEL_ROUNDS); ++i) {
        // The order alternates, as in the batches above.
        double proven = 0, plain = 0;
        if (i % 2 == 0) {
          proven = one_by_one_ms(proven_tunnel->port());
          plain = one_by_one_ms(request_tunnel->port());
        } else {
          plain = one_by_one_ms(request_tunnel->port());
          proven = one_by_one_ms(proven_tunnel->port());
        }
        one_by_one.add(proven, plain);
      }
      one_by_one.print("the same tunnel without a proof");
      std::printf("  answers with 0 bytes: %d of %d\n", answers.empty, answers.all);
    } else {
      std::printf("a new connection at a time, proven first: no measurement (no agent account or port)\n");
    }
  }

  rig::stop(stream_pid);
  rig::stop(request_pid);
  return 0;
}
