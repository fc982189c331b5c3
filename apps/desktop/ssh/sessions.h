#pragma once
// The SSH layer's managed state and the session registry: logins kept
// between the wizard's commands under ids "ssh-1", "ssh-2", …, closed after
// half an hour without use.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "apps/desktop/ssh/connect.h"
#include "apps/desktop/stores/known_hosts.h"
#include "base/async.h"
#include "base/locked.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

inline constexpr std::chrono::seconds SESSION_IDLE_LIMIT{1800};

// One registered login, shared by the registry and the commands using it.
// The password (kept for sudo) is zeroed when the last holder lets go.
struct SshSession {
  std::optional<SecretBuffer> password;
  std::shared_ptr<SshConnection> connection;
};

struct SessionEntry {
  std::shared_ptr<SshSession> session;
  std::chrono::steady_clock::time_point last_use;
};

using SessionMap = std::unordered_map<std::string, SessionEntry>;

struct SshState {
  std::shared_ptr<const SshClientConfig> client_config;
  Locked<KnownHostsRecord> known_hosts;
  Locked<SessionMap> sessions;
  std::atomic<std::uint64_t> session_counter{0};
  // The monotonic clock; tests move it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

  SshState(std::shared_ptr<const SshClientConfig> config, KnownHostsRecord hosts)
      : client_config(std::move(config)), known_hosts{{}, std::move(hosts)}, sessions{{}, {}} {}
};

// The fingerprint trusted for the target's host id, copied out under the
// known-hosts lock (never held across network work).
asio::awaitable<std::optional<std::string>> trusted_fingerprint(SshState& state, const SshTarget& target);

// Registers a new login and returns its id; closes sessions that went idle.
asio::awaitable<std::string> register_session(SshState& state, std::shared_ptr<SshConnection> connection,
                                              std::optional<SecretBuffer> password);

// The session under `id`, its last use refreshed. An unknown or idle
// session is SessionNotFound.
asio::awaitable<expected<std::shared_ptr<SshSession>, SshError>> get_session(SshState& state,
                                                                             const std::string& id);

// Removes and closes the session; an unknown id does nothing.
asio::awaitable<void> remove_session(SshState& state, const std::string& id);

// With the lock held: takes out every entry idle for SESSION_IDLE_LIMIT or
// more. A session some command still holds is left alone however old: an
// installation may legitimately run longer than the limit.
std::vector<std::shared_ptr<SshSession>> purge_idle_sessions(SessionMap& sessions,
                                                             std::chrono::steady_clock::time_point now);

// Without the lock: one line on stderr per session, then closes it.
asio::awaitable<void> close_idle_sessions(std::vector<std::shared_ptr<SshSession>> sessions);

}  // namespace twk::desktop
