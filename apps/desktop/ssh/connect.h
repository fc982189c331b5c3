#pragma once
// SSH connections: target validation, the shared client configuration,
// connecting with the host-key check, logging in and closing.
//
// Every connection has one owner thread that makes all SSH library calls for
// it (the library's sessions are not thread-safe): the session is
// non-blocking and polled there, and the exec channels, SFTP and forwarded
// channels of the connection are multiplexed on it. The operations here and
// in exec.h, sftp.h and tunnel.h are coroutines that hand their work to that
// thread and await the result; they may be called from any executor.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "apps/desktop/keys/openssh_key.h"
#include "apps/desktop/ssh/error.h"
#include "apps/desktop/stores/known_hosts.h"
#include "apps/desktop/stores/ssh_target.h"
#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

// Checks host, port and user in that order; reports the first field that
// fails. Changes nothing.
expected<void, SshError> validate_target(const SshTarget& target);

// ---- Configuration --------------------------------------------------------

// The limit from the start of name resolution to the encrypted transport.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{15};
inline constexpr std::chrono::seconds LOGIN_TIMEOUT{30};

// The one client configuration the program shares, read-only. The algorithm
// lists are in preference order; names the SSH library does not implement
// are left out of the offer, the rest keep their order.
struct SshClientConfig {
  std::string key_exchange =
      "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,"
      "diffie-hellman-group-exchange-sha256,diffie-hellman-group18-sha512,"
      "diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
      "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256";
  std::string host_key_algorithms =
      "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
      "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
  std::string ciphers =
      "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
  std::string macs =
      "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
  std::string compression = "none,zlib,zlib@openssh.com";
  std::uint64_t rekey_bytes = 1073741824;
  std::chrono::seconds rekey_time{3600};
  // A connection without any traffic and without open channels or tunnels
  // for this long is closed. No keepalives are sent: a silent server is
  // judged by each command's own deadline and by this limit.
  std::chrono::milliseconds inactivity_timeout{std::chrono::seconds(300)};
  std::chrono::milliseconds connect_timeout{CONNECT_TIMEOUT};
  // The limit for the login once the transport is up, so a server that
  // stalls while authenticating cannot hold a command for good.
  std::chrono::milliseconds login_timeout{LOGIN_TIMEOUT};
};

// ---- Connections ----------------------------------------------------------

class SshConnectionOwner;  // the thread that drives one session

// An authenticated connection. Holders share it (std::shared_ptr); dropping
// the last reference ends the connection and every channel on it.
class SshConnection {
 public:
  SshConnection(std::shared_ptr<SshConnectionOwner> owner, SshTarget target);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  const SshTarget& target() const { return target_; }
  // False once the connection was closed by either side or broke.
  bool is_alive() const;
  // Once it is not alive: its end as an operation on it fails with it
  // (Protocol saying how it ended).
  SshError lost_error() const;
  SshConnectionOwner& owner() const { return *owner_; }
  const std::shared_ptr<SshConnectionOwner>& owner_ptr() const { return owner_; }

  // The channels made on the connection so far: sessions (a command, SFTP,
  // a tunnel's proof command) and forwards. Any thread.
  unsigned sessions_opened() const;
  unsigned forwards_opened() const;

  // An account of the server looked up over this connection and accepted:
  // its uid, kept in memory for the connection's life (a server's accounts
  // do not change under a login), so it is looked up once. Any thread.
  std::optional<std::uint32_t> known_account(std::string_view name) const;
  void remember_account(std::string name, std::uint32_t uid);

 private:
  std::shared_ptr<SshConnectionOwner> owner_;
  SshTarget target_;
  mutable std::mutex accounts_mutex_;
  std::map<std::string, std::uint32_t, std::less<>> accounts_;
};

// A decoded private key as the login uses it.
using SshPrivateKey = std::shared_ptr<const OpenSshKey>;

// What a login uses: a password (zeroed when dropped) or a private key.
using SshCredential = std::variant<SecretBuffer, SshPrivateKey>;

// The credentials the connect form gives.
struct SshAuth {
  struct Password { SecretBuffer password; };
  struct KeyFile {
    std::string path;
    std::optional<SecretBuffer> passphrase;  // none: the key must be unencrypted
  };
  std::variant<Password, KeyFile> method;
};

// The server's host key without logging in; any key is accepted.
asio::awaitable<expected<HostKey, SshError>> probe_host_key(const SshClientConfig& config,
                                                            const SshTarget& target);

// Validates the target, connects, insists on `expected_fingerprint` before
// anything else is sent, and makes one login attempt as the target's user.
asio::awaitable<expected<std::shared_ptr<SshConnection>, SshError>> connect_and_authenticate(
    const SshClientConfig& config, const SshTarget& target, std::string expected_fingerprint,
    SshCredential credential);

asio::awaitable<expected<std::shared_ptr<SshConnection>, SshError>> connect_with_key(
    const SshClientConfig& config, const SshTarget& target, std::string expected_fingerprint,
    SshPrivateKey key);

// A key file that cannot be read or decoded is SshError::Kind::KeyFile; the file
// is read before the target is looked at.
asio::awaitable<expected<std::shared_ptr<SshConnection>, SshError>> connect_with_auth(
    const SshClientConfig& config, const SshTarget& target, std::string expected_fingerprint,
    SshAuth auth);

// Sends the disconnect message (reason 11, by application) and ends every
// channel. Failures (a connection already gone) are ignored.
asio::awaitable<void> close_connection(SshConnection& connection);

}  // namespace twk::desktop
