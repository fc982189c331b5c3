#pragma once
// A throwaway Linux server for tests that change a server as root: its own
// network, mount and process namespace with an overlay of / on a tmpfs,
// users with and without sudo, an OpenSSH server on its own 127.0.0.1 and
// systemctl/journalctl stand-ins (tests/rig/throwaway/README.md).
// Everything written inside vanishes when it stops. Each server's loopback
// is its own, so the agents of several servers each have the agent's port;
// the test reaches the server's sshd at port() of its own loopback, relayed
// into the server. A test that uses it must run under
// tests/rig/throwaway/netns-run, which gives the test a private network
// namespace with loopback only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::rig {

class NetnsRelay;

// The outcome of a finished process: its output and its exit code (128 plus
// the signal number when a signal ended it).
struct CommandResult {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs argv[0] (looked up in PATH) with `input` on its standard input and
// collects its output. When `timeout` passes, the process and its process
// group are killed and the result is an error.
twk::expected<CommandResult, std::string> run_command(const std::vector<std::string>& argv,
                                                      std::string_view input = {},
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The accounts of the server. Root, SudoPassword and Plain log in with a
// password or the client key; SudoNoPassword only with the client key.
enum class UserKind { Root, SudoPassword, SudoNoPassword, Plain };

struct ThrowawayOptions {
  // Size of the tmpfs that holds everything written inside (tmpfs size
  // syntax, such as "64m"); the server's `df /` reports it. Empty: the tmpfs
  // default (half the memory).
  std::string disk_size;
};

class ThrowawayServer {
 public:
  static twk::expected<std::unique_ptr<ThrowawayServer>, std::string> start(const ThrowawayOptions& options = {});
  ~ThrowawayServer();
  ThrowawayServer(const ThrowawayServer&) = delete;
  ThrowawayServer& operator=(const ThrowawayServer&) = delete;

  std::string host() const { return "127.0.0.1"; }
  // The sshd's port: the same number on the server's loopback and, relayed
  // there, on the test's.
  std::uint16_t port() const { return port_; }
  // A port of the test's loopback that reaches 127.0.0.1:`port` on the
  // server's (the agent's, say); each call a new one.
  twk::expected<std::uint16_t, std::string> forward(std::uint16_t port);
  static std::string user(UserKind kind);
  // The login password; nullptr for the key-only account.
  const SecretBuffer* password(UserKind kind) const;
  // Private key file (ed25519, no passphrase) that every account accepts.
  const std::filesystem::path& client_key() const { return client_key_; }
  // The sshd's host key: "ssh-ed25519 AAAA…" and its "SHA256:…" fingerprint.
  const std::string& host_key() const { return host_key_; }
  const std::string& host_key_fingerprint() const { return host_key_fingerprint_; }

  // Runs a shell script inside the server as root, or as a user (with that
  // user's groups, home and shell in the environment).
  twk::expected<CommandResult, std::string> run_as_root(std::string_view script, std::string_view input = {},
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(60));
  twk::expected<CommandResult, std::string> run_as(UserKind kind, std::string_view script,
                                                   std::string_view input = {},
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Changes sshd's configuration with `edit` (a shell script run as root
  // inside, such as a `sed -i` of /etc/ssh/sshd_config) and has sshd read
  // it again: returns once sshd listens on port() again (a new socket), an
  // error when it does not within `limit` (a setting that moves or stops
  // it, sshd gone).
  twk::expected<void, std::string> reload_sshd(std::string_view edit,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // A whole file from inside; an error when it cannot be read.
  twk::expected<std::string, std::string> read_file(std::string_view path);
  // Checks unit files inside with systemd-analyze verify. Fails on a
  // non-zero exit and on every "Unknown key"/"Unknown section" line, which
  // the tool reports with exit code 0.
  twk::expected<void, std::string> verify_units(const std::vector<std::string>& paths);

  // Stops the server; everything written inside is gone afterwards. The
  // destructor does the same.
  twk::expected<void, std::string> stop();

 private:
  ThrowawayServer();
  twk::expected<CommandResult, std::string> enter(const std::string& user, const std::vector<std::string>& command,
                                                  std::string_view input, std::chrono::milliseconds timeout);

  std::filesystem::path state_;
  std::uint16_t port_ = 0;
  std::unique_ptr<NetnsRelay> relay_;
  long init_pid_ = 0;  // the server's process 1, as this namespace sees it
  std::filesystem::path client_key_;
  std::string host_key_;
  std::string host_key_fingerprint_;
  SecretBuffer passwords_[3];  // Root, SudoPassword, Plain
  bool running_ = false;
};

// For tests: a started server, or nullptr after recording why it did not
// start as a test failure.
std::unique_ptr<ThrowawayServer> start_throwaway_server(const ThrowawayOptions& options = {});

}  // namespace twk::rig
