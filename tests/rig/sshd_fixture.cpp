/*
 * Runs throwaway OpenSSH servers and plain loopback sockets for tests. Sshd's constructor makes
 * sure the test user exists with its password and makes a private folder with an empty
 * authorized_keys. It then tries start() up to five times: each try picks a free port, writes a
 * config and forks sshd into its own process group, then waits for the port to accept. stop(),
 * kill() and freeze_sessions() find session processes through the process table. StallingListener
 * and LoopbackServer share listen_loopback, and their accept threads poll a stop pipe beside the
 * listener.
 */
#include "tests/rig/sshd_fixture.h"

#include "tests/rig/ssh_keys.h"

#include <crypt.h>
#include <shadow.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace twk::rig {
namespace {

using namespace std::chrono_literals;

// The chmod after closing sets the mode whatever the umask. A file that cannot be opened is
// skipped without an error.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  ::chmod(path.c_str(), mode);
}

// Returns the raw pclose wait status, so 0 means success and the command's output is discarded.
int run(const std::string& command_line) {
  int status = 0;
  run_capture(command_line, &status);
  return status;
}

// True when the user's stored hash is the hash of `password`.
bool password_is(const char* user, const char* password) {
  const struct spwd* entry = ::getspnam(user);
  if (entry == nullptr || entry->sp_pwdp == nullptr) return false;
  struct crypt_data data {};
  // Given the stored hash as its setting, crypt_r reuses that hash's method and salt, so matching
  // output means the same password.
  const char* hash = ::crypt_r(password, entry->sp_pwdp, &data);
  return hash != nullptr && std::strcmp(hash, entry->sp_pwdp) == 0;
}

// Creates the test user with its known password. The account lives only in
// the private account files of the namespace the test runs in (netns-run
// --private-accounts): the machine's own never change.
void ensure_test_user() {
  const char* accounts = std::getenv("TWK_RIG_PRIVATE_ACCOUNTS");
  if (accounts == nullptr || std::string_view(accounts) != "1") {
    throw std::runtime_error(std::string("тестовый sshd работает только под ") + TWK_RIG_DIR +
                             "/throwaway/netns-run --private-accounts");
  }
  // Serialises fixtures made at the same time, so only one of them runs useradd or chpasswd.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (::getpwnam(SSHD_TEST_USER) == nullptr) {
    run(std::string("useradd -m -s /bin/sh ") + SSHD_TEST_USER + " >/dev/null 2>&1");
  }
  // SHA-512 rather than PAM's yescrypt: sshd checks the hash at every
  // password login, and yescrypt costs a tenth of a second of processor each
  // time.
  if (!password_is(SSHD_TEST_USER, SSHD_TEST_PASSWORD)) {
    run(std::string("echo '") + SSHD_TEST_USER + ":" + SSHD_TEST_PASSWORD + "' | chpasswd -c SHA512");
  }
  ::mkdir("/run/sshd", 0755);
}

// Every process below `pid` (sshd's session processes leave its process
// group), found by their parent ids.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> table;  // pid, parent
  // Takes a snapshot of the process table; processes started after the ps call are not in it.
  std::string out = run_capture("ps -e -o pid= -o ppid=");
  std::istringstream in(out);
  pid_t p, pp;
  while (in >> p >> pp) table.emplace_back(p, pp);
  std::vector<pid_t> found{pid};
  // found grows while it is scanned, so grandchildren are picked up in later rounds. For example,
  // the pairs (11,10) and (12,11) with pid 10 give found {10,11,12}; dropping the seed leaves
  // {11,12}.
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (auto [child, parent] : table) {
      if (parent == found[i]) found.push_back(child);
    }
  }
  found.erase(found.begin());
  return found;
}

// The host key of `type` every server of this process uses.
SharedSshKey host_key(const std::string& type) {
  // For example, type "ed25519" gives the name "ssh_host_ed25519_key", which every server in the
  // process shares.
  auto key = shared_ssh_key("ssh_host_" + type + "_key", type, "host");
  if (!key) throw std::runtime_error(key.error());
  return *key;
}

bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // False on a refused or failed connect; the socket is closed either way.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Captures standard output only. status gets -1 when popen fails, and otherwise the pclose wait
// status.
std::string run_capture(const std::string& command_line, int* status) {
  std::string out;
  FILE* p = ::popen(command_line.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding port 0 lets the kernel choose. The port is released before returning, so it is only
  // likely to be free; the constructor's retries cover sshd then failing to bind it.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return bound ? ntohs(a.sin_port) : 0;
}

Sshd::Sshd(SshdOptions options) : options_(std::move(options)) {
  ensure_test_user();
  char tmpl[] = "/tmp/twk-sshd-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // sshd reads the authorized keys as the test user.
  ::chmod(dir_.c_str(), 0755);
  // The keys are made before start(), so their cost, a third of a second for RSA, stays out of the
  // 10 s wait.
  for (const auto& type : options_.host_keys) host_key(type);
  write_file(dir_ + "/authorized_keys", "", 0644);
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    // stop() kills a server that was left running when the port never accepted.
    if (!start()) stop();
  }
  if (pid_ <= 0) throw std::runtime_error("sshd did not start: " + log());
}

Sshd::~Sshd() {
  stop();
  run("rm -rf '" + dir_ + "'");
}

bool Sshd::start() {
  // A new port for each attempt, so a port taken since the last try is not reused.
  port_ = free_loopback_port();
  std::ostringstream cfg;
  cfg << "ListenAddress 127.0.0.1:" << port_ << "\n";
  if (options_.listen_ipv6) cfg << "ListenAddress [::1]:" << port_ << "\n";
  for (const auto& type : options_.host_keys) cfg << "HostKey " << host_key_path(type) << "\n";
  cfg << "PidFile " << dir_ << "/sshd.pid\n"
      << "UsePAM no\n"
      << "PasswordAuthentication yes\n"
      << "KbdInteractiveAuthentication no\n"
      << "PubkeyAuthentication yes\n"
      << "PermitRootLogin no\n"
      << "StrictModes no\n"
      << "AuthorizedKeysFile " << dir_ << "/authorized_keys .ssh/authorized_keys\n"
      << "AllowTcpForwarding " << (options_.tcp_forwarding ? "yes" : "no") << "\n"
      << "Subsystem sftp " << options_.sftp_subsystem << "\n"
      << "LogLevel " << options_.log_level << "\n"
      << "MaxStartups 100:30:200\n"
      << "MaxSessions 200\n"
      << "LoginGraceTime 60\n"
      << options_.extra_config << "\n";
  write_file(dir_ + "/sshd_config", cfg.str(), 0644);
  std::string config = dir_ + "/sshd_config";
  std::string logfile = dir_ + "/sshd.log";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed test leaves no server behind
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E", logfile.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Both parent and child call setpgid, so the group exists before any kill(-pid_) whichever of
  // the two runs first.
  if (pid < 0) return false;
  ::setpgid(pid, pid);
  pid_ = pid;
  // Polls every 20 ms for up to 10 s. A timeout returns false with pid_ still set, for stop() to
  // clean up.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // exited: port taken or bad config
      pid_ = -1;
      return false;
    }
    if (port_accepts(port_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string Sshd::log() const { return read_file(dir_ + "/sshd.log"); }

std::string Sshd::host_key_path(const std::string& type) const { return host_key(type).path.string(); }

std::string Sshd::host_key_fingerprint(const std::string& type) const {
  return host_key(type).fingerprint;
}

std::string Sshd::client_key(const std::string& type, bool pem) {
  // The counter gives each key a file of its own, even for repeated types.
  std::string path = dir_ + "/client_" + type + "_" + std::to_string(++key_counter_);
  std::string bits = type == "rsa" ? " -b 3072" : "";
  std::string format = pem ? " -m PEM" : "";
  // Standard input is /dev/null, so ssh-keygen cannot wait on a prompt.
  if (run("ssh-keygen -q -t " + type + bits + format + " -N '' -C client -f " + path + " </dev/null") != 0) {
    ADD_FAILURE() << "ssh-keygen failed for a client key " << type;
    // On failure the path is still returned, and nothing is added to authorized_keys.
    return path;
  }
  // Appends the public line to the file the config's AuthorizedKeysFile names first, so the key
  // works on the running server without a restart.
  std::ofstream keys(dir_ + "/authorized_keys", std::ios::app);
  keys << read_file(path + ".pub");
  return path;
}

std::string Sshd::read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Sshd::stop() {
  if (pid_ <= 0) return;
  // Session processes have left the group, so they are killed one by one. The group then gets
  // SIGTERM, followed by SIGKILL if sshd is still there after 5 s.
  for (pid_t p : descendants(pid_)) ::kill(p, SIGKILL);
  ::kill(-pid_, SIGTERM);
  auto until = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

void Sshd::freeze_sessions(bool frozen) {
  if (pid_ <= 0) return;
  // Only the sessions stop or resume; the listening sshd keeps accepting new connections.
  for (pid_t p : descendants(pid_)) ::kill(p, frozen ? SIGSTOP : SIGCONT);
}

void Sshd::kill() {
  if (pid_ <= 0) return;
  // The list is taken before the group dies, because after that the sessions are reparented and
  // parent ids no longer lead to them.
  auto sessions = descendants(pid_);
  ::kill(-pid_, SIGKILL);
  for (pid_t p : sessions) ::kill(p, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {

// A listening socket on 127.0.0.1 at a port the system picks, and a pipe
// whose write end stops the accept loop.
int listen_loopback(int backlog, std::uint16_t& port, int (&stop_pipe)[2]) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Any failed step throws, so a returned descriptor is always listening and port holds its
  // number.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("loopback listener failed");
  port = ntohs(a.sin_port);
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return fd;
}

}  // namespace

StallingListener::StallingListener(Mode mode) {
  listen_fd_ = listen_loopback(16, port_, stop_pipe_);
  thread_ = std::thread([this, mode] {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply tried again.
      if (::poll(fds, 2, -1) < 0) continue;
      // A byte on the stop pipe ends the loop even when connections are still waiting.
      if (fds[1].revents != 0) return;
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // BannerOnly sends one version line and nothing after it; the other mode sends nothing. Both
      // keep the socket open until destruction, so the client waits.
      if (mode == Mode::BannerOnly) {
        static constexpr char banner[] = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
        (void)!::write(c, banner, sizeof banner - 1);
      }
      accepted_.push_back(c);
    }
  });
}

StallingListener::~StallingListener() {
  (void)!::write(stop_pipe_[1], "x", 1);
  thread_.join();
  for (int c : accepted_) ::close(c);
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

LoopbackServer::LoopbackServer(std::function<void(int)> handler) : handler_(std::move(handler)) {
  listen_fd_ = listen_loopback(128, port_, stop_pipe_);
  thread_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      // One thread per connection; each closes its socket after the handler returns.
      handlers_.emplace_back([this, c] {
        handler_(c);
        ::close(c);
      });
    }
  });
}

LoopbackServer::~LoopbackServer() {
  (void)!::write(stop_pipe_[1], "x", 1);
  thread_.join();
  // Destruction waits for every handler to return.
  for (auto& t : handlers_) t.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // -1 when nothing accepts on the port.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A zero-byte send also
    // counts as failure.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool recv_all(int fd, std::string& out, std::size_t limit) {
  char buf[65536];
  while (out.size() < limit) {
    // Reads at most what is left before the limit. For example, limit 10 with out already holding
    // 4 asks for 6. out is appended to, not cleared, and end of stream returns true.
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, limit - out.size()), 0);
    if (n == 0) return true;
    if (n < 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace twk::rig
