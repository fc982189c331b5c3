/*
 * Starts, drives and tears down throwaway servers. start runs the `server up` script with the
 * shared keys, reads back the process 1 pid, host key and passwords that the script leaves in the
 * state folder, and opens a NetnsRelay so that the server's sshd answers at the same port on the
 * test's loopback. Each later command (run_as_root, run_as, read_file, verify_units, reload_sshd)
 * goes through enter, which uses nsenter to join the server's mount, pid and network namespaces,
 * chroots into its root and runs under run_with_environment, a poll loop over three pipes with one
 * deadline. stop runs `server down`, drops the relay and removes the state folder; the destructor
 * calls stop, and running_ guards both enter and a repeated stop.
 */
#include "tests/rig/throwaway_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/rig/netns_relay.h"
#include "tests/rig/sshd_fixture.h"
#include "tests/rig/ssh_keys.h"

extern char** environ;

namespace twk::rig {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// TWK_RIG_DIR is a macro holding the rig's folder; the server and netns-run scripts are under
// throwaway.
const fs::path kScripts = fs::path(TWK_RIG_DIR) / "throwaway";

// Must be called right after the failing call, before anything else can overwrite errno.
std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// close_end sets a closed end to -1, so the destructor does not close it a second time and poll
// skips it, since poll ignores negative descriptors.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// Reads what is there; false at end of file.
bool drain(int fd, std::string& to) {
  char buf[16384];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    to.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // On these nonblocking descriptors, EAGAIN (nothing yet) and EINTR keep the stream open; 0 (end
  // of file) or any other error gives false, and the caller closes that end.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Gives the whole string when there is no newline, because npos as the length takes the rest.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

namespace {

// run_command with the environment given (nullptr: this process's own).
twk::expected<CommandResult, std::string> run_with_environment(const std::vector<std::string>& argv,
                                                               const std::vector<std::string>* environment,
                                                               std::string_view input,
                                                               std::chrono::milliseconds timeout) {
  // An empty argv would leave args[0] null for posix_spawnp.
  if (argv.empty()) return twk::unexpected(std::string("пустая команда"));
  // A process that exits before reading all its input must not kill the
  // test with SIGPIPE; the write then fails with EPIPE instead.
  static const bool sigpipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;
  // With O_CLOEXEC the child keeps only the copies dup2'd onto 0, 1 and 2, whose close-on-exec
  // flag dup2 clears; a stray write end left in the child would keep end of file from ever
  // arriving.
  Pipe in, out, err;
  if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return twk::unexpected(os_error("pipe"));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // pgroup 0 makes the child lead a new group whose id is its pid, so the timeout path can kill it
  // and all its descendants through kill(-pid).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (environment != nullptr) {
    for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  pid_t pid = -1;
  // posix_spawnp looks args[0] up in PATH and returns an error number instead of setting errno,
  // hence strerror(rc) below.
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environment ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return twk::unexpected(argv[0] + ": " + std::strerror(rc));
  // The parent must drop the child's ends: while it still held a write end of out or err, reads
  // would never see end of file.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  // Nonblocking ends keep a partial read or write from stalling the loop past the deadline.
  for (int fd : {in.fd[1], out.fd[0], err.fd[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // With no input, stdin closes at once, so a child that reads stdin gets end of file instead of
  // waiting.
  if (input.empty()) in.close_end(1);

  CommandResult result;
  std::size_t written = 0;
  const auto deadline = Clock::now() + timeout;
  // Milliseconds until the deadline, never below 0.
  auto left = [&] {
    return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  };
  // Runs until both outputs reach end of file or the deadline passes. Input is written in the same
  // loop, so a child that fills its output pipe before reading all its input cannot deadlock
  // against this writer.
  while ((out.fd[0] >= 0 || err.fd[0] >= 0) && left() > 0) {
    // Ends that are already closed are -1 and poll ignores them; each wait lasts at most 1000 ms.
    std::array<pollfd, 3> fds{{{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left(), 1000))) < 0 && errno != EINTR)
      break;
    if (fds[0].revents && !drain(out.fd[0], result.out)) out.close_end(0);
    if (fds[1].revents && !drain(err.fd[0], result.err)) err.close_end(0);
    // The child closed its stdin; any input not yet written is dropped.
    if (fds[2].revents & (POLLERR | POLLHUP)) in.close_end(1);
    if (fds[2].revents & POLLOUT) {
      ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // EAGAIN keeps stdin open for the next POLLOUT. A short write advances written: if 10 of 30
      // bytes fit, written is 10 and the next round starts at byte 10. stdin closes after the last
      // byte or on a real error such as EPIPE.
      if ((n < 0 && errno != EAGAIN) || written == input.size()) in.close_end(1);
    }
  }
  // The output is closed; the process may still be finishing.
  int status = 0;
  pid_t done = 0;
  // The outputs can close before the child exits, or the loop can end at the deadline, so exit is
  // polled every 10 ms until the same deadline.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && left() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Past the deadline, the whole group is killed and the child reaped, so no zombie is left, and
  // an error replaces any partial output.
  if (done != pid) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return twk::unexpected(argv[0] + ": не завершилась за " + std::to_string(timeout.count()) + " мс");
  }
  // Death by a signal maps to 128 plus the signal number, as shells report it: SIGKILL gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

twk::expected<CommandResult, std::string> run_command(const std::vector<std::string>& argv, std::string_view input,
                                                      std::chrono::milliseconds timeout) {
  // The child inherits this process's environment.
  return run_with_environment(argv, nullptr, input, timeout);
}

// These names match the entries read from the passwords file in start.
std::string ThrowawayServer::user(UserKind kind) {
  switch (kind) {
    case UserKind::Root: return "root";
    case UserKind::SudoPassword: return "rig-sudo";
    case UserKind::SudoNoPassword: return "rig-nopass";
    case UserKind::Plain: return "rig-plain";
  }
  // Reached only for a value outside the enumeration.
  return {};
}

namespace {

// The keys every server of this process shares, in one folder as `server up
// --keys` takes them: the rig's client key and the servers' host key
// (ed25519 both), with the host key's line.
struct SharedKeys {
  fs::path dir;
  std::string host_key;  // "ssh-ed25519 AAAA… comment"
  std::string fingerprint;
};

// The client key is made so that it exists in the shared folder; only the host key's path, public
// line and fingerprint are kept. If the .pub file cannot be read, host_key stays empty and start's
// comparison then fails.
twk::expected<SharedKeys, std::string> shared_keys() {
  auto client = shared_ssh_key("client_key", "ed25519", "rig-client");
  if (!client) return twk::unexpected(client.error());
  auto host = shared_ssh_key("host_key", "ed25519", "throwaway");
  if (!host) return twk::unexpected(host.error());
  SharedKeys keys{host->path.parent_path(), {}, host->fingerprint};
  std::ifstream line(host->path.string() + ".pub");
  std::getline(line, keys.host_key);
  return keys;
}

}  // namespace

twk::expected<std::unique_ptr<ThrowawayServer>, std::string> ThrowawayServer::start(const ThrowawayOptions& options) {
  const char* netns = std::getenv("TWK_RIG_NETNS");
  // Outside netns-run's namespace TWK_RIG_NETNS is not "inside", and no server is started.
  if (netns == nullptr || std::string_view(netns) != "inside")
    return twk::unexpected("одноразовый сервер работает только под " + (kScripts / "netns-run").string());

  auto keys = shared_keys();
  if (!keys) return twk::unexpected(keys.error());
  std::unique_ptr<ThrowawayServer> server(new ThrowawayServer);
  std::string tmpl = (fs::temp_directory_path() / "twk-throwaway-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return twk::unexpected(os_error("mkdtemp"));
  server->state_ = tmpl;
  // The same number serves as sshd's port inside the server and as the relayed port here.
  server->port_ = free_loopback_port();
  std::vector<std::string> up = {(kScripts / "server").string(), "up", server->state_.string(), "--port",
                                 std::to_string(server->port_), "--keys", keys->dir.string()};
  if (!options.disk_size.empty()) {
    up.push_back("--size");
    up.push_back(options.disk_size);
  }
  // Set before `server up`, so an error returned below destroys the unique_ptr and stop runs
  // `server down` and removes the state folder, even after a partial start.
  server->running_ = true;  // from here on the destructor tears down
  auto started = run_command(up, {}, std::chrono::seconds(60));
  if (!started) return twk::unexpected(started.error());
  if (started->status != 0) return twk::unexpected("сервер не запустился: " + started->err);

  std::ifstream init_pid(server->state_ / "init-pid");
  // The pid of the server's process 1, as seen from this namespace; both enter and NetnsRelay
  // target its namespaces.
  if (!(init_pid >> server->init_pid_)) return twk::unexpected(std::string("сервер не записал свой процесс 1"));
  // The server's sshd, on its own loopback, at the same port of ours.
  auto relay = NetnsRelay::start(server->init_pid_);
  if (!relay) return twk::unexpected("сеть сервера недоступна: " + relay.error());
  server->relay_ = std::move(*relay);
  if (auto sshd = server->relay_->forward(server->port_, server->port_); !sshd)
    return twk::unexpected("порт sshd сервера: " + sshd.error());
  server->client_key_ = server->state_ / "client_key";
  // The key sshd reads (throwaway-init copies it out once sshd listens):
  // the shared one, whose fingerprint is known.
  std::ifstream host_key(server->state_ / "host_key.pub");
  std::getline(host_key, server->host_key_);
  // If the lines differ, host_key_fingerprint would describe a key other than the one sshd
  // presents, so start fails instead.
  if (server->host_key_ != keys->host_key)
    return twk::unexpected("сервер взял не тот ключ хоста: " + server->host_key_);
  server->host_key_fingerprint_ = keys->fingerprint;

  // "user:password" lines, in the order root, rig-sudo, rig-plain.
  std::ifstream file(server->state_ / "passwords");
  // Bytes go straight into a SecretBuffer, and the name and password are taken as views of it;
  // lines without a colon and names other than the three are skipped.
  SecretBuffer line;
  for (char c; file.get(c);) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    auto text = line.view();
    auto colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    // For example, "rig-sudo:xyz" gives slot 1 and passwords_[1] = "xyz"; password() maps kinds to
    // the same slots.
    int slot = name == "root" ? 0 : name == "rig-sudo" ? 1 : name == "rig-plain" ? 2 : -1;
    if (slot >= 0 && colon != std::string_view::npos) server->passwords_[slot] = SecretBuffer(text.substr(colon + 1));
    line.clear();
  }
  return server;
}

ThrowawayServer::ThrowawayServer() = default;
// stop's error is dropped here; after an earlier stop this call does nothing.
ThrowawayServer::~ThrowawayServer() { (void)stop(); }

// Slots follow the order used in start; rig-nopass has no slot, so it gets nullptr.
const SecretBuffer* ThrowawayServer::password(UserKind kind) const {
  switch (kind) {
    case UserKind::Root: return &passwords_[0];
    case UserKind::SudoPassword: return &passwords_[1];
    case UserKind::Plain: return &passwords_[2];
    case UserKind::SudoNoPassword: return nullptr;
  }
  return nullptr;
}

// What `server exec` does, without the script's own shell and `env`: every
// command of a test (each run_as_root, read_file) starts this, so each
// process less counts. The command gets a clean environment: root's, or
// for another account only PATH, which setpriv resets to the account's.
twk::expected<CommandResult, std::string> ThrowawayServer::enter(const std::string& user,
                                                                 const std::vector<std::string>& command,
                                                                 std::string_view input,
                                                                 std::chrono::milliseconds timeout) {
  // After stop, init_pid_ and the state folder no longer name a live server.
  if (!running_) return twk::unexpected(std::string("сервер остановлен"));
  static const std::string kPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  // nsenter joins the mount, pid and network namespaces of the server's process 1; chroot then
  // makes state_/mnt/root the root, so the paths in command are read inside the server.
  std::vector<std::string> argv = {"nsenter", "-t", std::to_string(init_pid_), "-m", "-p", "-n", "--",
                                   "chroot",  (state_ / "mnt" / "root").string()};
  std::vector<std::string> environment = {kPath};
  // An empty user means root: there is no setpriv, and the command gets a root environment.
  if (user.empty()) {
    environment.insert(environment.end(), {"HOME=/root", "USER=root", "LOGNAME=root", "SHELL=/bin/bash"});
  } else {
    // setpriv sets the real and effective uid and gid to the account and loads its supplementary
    // groups, e.g. "setpriv --reuid=rig-plain --regid=rig-plain --init-groups --reset-env /bin/sh
    // -c …".
    argv.insert(argv.end(),
                {"setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups", "--reset-env"});
  }
  argv.insert(argv.end(), command.begin(), command.end());
  // The given environment replaces the test's entirely, so variables a test sets, such as
  // SSH_ASKPASS or TWK_RIG_PASSWORD, never reach the server.
  return run_with_environment(argv, &environment, input, timeout);
}

twk::expected<CommandResult, std::string> ThrowawayServer::run_as_root(std::string_view script,
                                                                       std::string_view input,
                                                                       std::chrono::milliseconds timeout) {
  return enter({}, {"/bin/sh", "-c", std::string(script)}, input, timeout);
}

twk::expected<CommandResult, std::string> ThrowawayServer::run_as(UserKind kind, std::string_view script,
                                                                  std::string_view input,
                                                                  std::chrono::milliseconds timeout) {
  // Root takes the empty-user path, so it gets root's environment rather than going through
  // setpriv.
  return enter(kind == UserKind::Root ? std::string() : user(kind), {"/bin/sh", "-c", std::string(script)}, input,
               timeout);
}

twk::expected<void, std::string> ThrowawayServer::reload_sshd(std::string_view edit,
                                                              std::chrono::milliseconds limit) {
  // The reload script gets the port, the limit in milliseconds and the edit. The outer timeout is
  // 30 s longer than the limit (a 1 s limit gives 31 s), so the script's own failure message is
  // what gets reported.
  auto reloaded = enter({}, {"rig-sshd-reload", std::to_string(port_), std::to_string(limit.count()), std::string(edit)},
                        {}, limit + std::chrono::seconds(30));
  if (!reloaded) return twk::unexpected(reloaded.error());
  // Prefers stderr and falls back to stdout when the script wrote only there.
  if (reloaded->status != 0) return twk::unexpected(reloaded->err.empty() ? reloaded->out : reloaded->err);
  return {};
}

twk::expected<std::string, std::string> ThrowawayServer::read_file(std::string_view path) {
  // "--" keeps a path that begins with '-' from being taken as an option; a missing file gives
  // cat's first stderr line as the error.
  auto read = enter({}, {"cat", "--", std::string(path)}, {}, std::chrono::seconds(30));
  if (!read) return twk::unexpected(read.error());
  if (read->status != 0) return twk::unexpected(first_line(read->err));
  return std::move(read->out);
}

twk::expected<void, std::string> ThrowawayServer::verify_units(const std::vector<std::string>& paths) {
  std::vector<std::string> command = {"systemd-analyze", "verify"};
  command.insert(command.end(), paths.begin(), paths.end());
  auto verified = enter({}, command, {}, std::chrono::seconds(60));
  if (!verified) return twk::unexpected(verified.error());
  std::string complaints;
  // Unknown key and section lines count as failure whatever the exit status, and they are gathered
  // from both stdout and stderr.
  std::istringstream lines(verified->out + verified->err);
  for (std::string l; std::getline(lines, l);)
    if (l.find("Unknown key") != std::string::npos || l.find("Unknown section") != std::string::npos)
      complaints += l + "\n";
  // A nonzero status with no such lines still fails, carrying the whole stderr.
  if (verified->status != 0 && complaints.empty()) complaints = verified->err;
  if (!complaints.empty()) return twk::unexpected(complaints);
  return {};
}

twk::expected<std::uint16_t, std::string> ThrowawayServer::forward(std::uint16_t port) {
  // Returns the local port that the system picked for the relay.
  if (!running_ || !relay_) return twk::unexpected(std::string("сервер остановлен"));
  return relay_->forward(0, port);
}

twk::expected<void, std::string> ThrowawayServer::stop() {
  if (!running_) return {};
  // Cleared first, so a second call, including the destructor's after an explicit stop, returns at
  // once.
  running_ = false;
  auto down = run_command({(kScripts / "server").string(), "down", state_.string()}, {}, std::chrono::seconds(30));
  // What was relayed ended with the server; the ports here close now.
  relay_.reset();
  // The state folder is removed even when `server down` failed; the error is still returned
  // afterwards.
  std::error_code ec;
  fs::remove_all(state_, ec);
  if (!down) return twk::unexpected(down.error());
  if (down->status != 0) return twk::unexpected("сервер не остановился: " + down->err);
  return {};
}

// Turns a start error into a gtest failure, so callers only need to check for nullptr.
std::unique_ptr<ThrowawayServer> start_throwaway_server(const ThrowawayOptions& options) {
  auto server = ThrowawayServer::start(options);
  if (!server) {
    ADD_FAILURE() << server.error();
    return nullptr;
  }
  return std::move(*server);
}

}  // namespace twk::rig
