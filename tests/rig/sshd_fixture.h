#pragma once
// A real OpenSSH server on 127.0.0.1 for tests: its own configuration,
// client keys and log in a temporary folder, the host keys of the test
// process, a free port, the test user `twktest` with a known password.
// Started by the constructor, stopped (with every session process it forked)
// by the destructor. Tests run as root, under `netns-run --private-accounts`
// (ctest's ${TWK_SSHD_RUN}): the test user is made in the namespace's
// private account files, and the constructor refuses to run anywhere else.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace twk::rig {

inline constexpr const char* SSHD_TEST_USER = "twktest";
inline constexpr const char* SSHD_TEST_PASSWORD = "Twk-test-pass-7";

struct SshdOptions {
  bool tcp_forwarding = true;
  // Host key types the server offers: any of "ed25519", "rsa", "ecdsa".
  std::vector<std::string> host_keys = {"ed25519", "rsa", "ecdsa"};
  // Listen on [::1] as well.
  bool listen_ipv6 = false;
  // The server's LogLevel: tests read what it logs; a benchmark wants the
  // level a real server runs at (INFO), not the cost of debug lines.
  std::string log_level = "DEBUG1";
  // Further lines appended to sshd_config.
  std::string extra_config;
  // The command behind the "sftp" subsystem.
  std::string sftp_subsystem = "internal-sftp";
};

// Runs a shell command line; returns its standard output (standard error
// goes to the test's). `status` receives the wait status when given.
std::string run_capture(const std::string& command_line, int* status = nullptr);

class Sshd {
 public:
  explicit Sshd(SshdOptions options = {});
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string log() const;

  // "/…/ssh_host_<type>_key" and the fingerprint of its public half exactly
  // as `ssh-keygen -lf` prints it ("SHA256:…"). Every server of one test
  // process has the same key of a type (made once, its fingerprint read
  // once).
  std::string host_key_path(const std::string& type) const;
  std::string host_key_fingerprint(const std::string& type) const;

  // A client key of `type` ("ed25519", "rsa", "ecdsa") made for this server
  // and listed in its authorized keys; returns the private key's path. The
  // private key is unencrypted, in OpenSSH format unless `pem` is set.
  std::string client_key(const std::string& type, bool pem = false);
  // The same key's private-key text.
  static std::string read_file(const std::string& path);

  // SIGTERM to the server's process group, then SIGKILL if it lingers.
  void stop();
  // SIGKILL to the server and every session process.
  void kill();
  // SIGSTOP (or SIGCONT) to every session process: the connections stay up
  // but the server answers nothing on them, as over a network that dropped.
  void freeze_sessions(bool frozen = true);

 private:
  bool start();
  SshdOptions options_;
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int key_counter_ = 0;
};

// Loopback listeners that never finish an SSH handshake: `Silent` accepts and
// says nothing; `BannerOnly` sends an SSH version line and then nothing.
class StallingListener {
 public:
  enum class Mode { Silent, BannerOnly };
  explicit StallingListener(Mode mode);
  ~StallingListener();
  StallingListener(const StallingListener&) = delete;
  StallingListener& operator=(const StallingListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
  std::thread thread_;
};

// A TCP server on 127.0.0.1 (port chosen by the system) that runs `handler`
// on its own thread for every connection it accepts and closes the socket
// when the handler returns. The destructor stops accepting and waits for
// the running handlers.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int fd)> handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  std::function<void(int)> handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<std::thread> handlers_;
  std::thread thread_;
};

// Blocking socket helpers for test clients and servers. send_all and
// recv_all return false on an error; recv_all stops at end of stream.
int connect_loopback(std::uint16_t port);
bool send_all(int fd, std::string_view data);
bool recv_all(int fd, std::string& out, std::size_t limit = SIZE_MAX);

// A port on 127.0.0.1 that nothing listens on (bound, then released); 0
// when no socket could be bound.
std::uint16_t free_loopback_port();

}  // namespace twk::rig
