/*
 * Keeps the SSH logins in a lock-guarded map from generated ids to entries stamped with their last
 * use, and purges idle entries lazily. Registering and looking up a session both sweep the map
 * under the lock first. What the sweep took is closed only after the lock is released, so no
 * connection shutdown runs while other commands wait for the map. The time comes from the state's
 * clock, so a test that moves that clock also moves the sweep.
 */
#include "apps/desktop/ssh/sessions.h"

#include <cstdio>

namespace twk::desktop {

std::vector<std::shared_ptr<SshSession>> purge_idle_sessions(SessionMap& sessions,
                                                             std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<SshSession>> idle;
  for (auto it = sessions.begin(); it != sessions.end();) {
    const auto& entry = it->second;
    // The map's own pointer is one holder, so any count above one means some command still has the
    // session.
    const bool in_use = entry.session.use_count() > 1;
    // A last use stamped after `now` (a clock moved back) is never idle. Otherwise, with the 1800
    // s limit, an entry last used at t is taken at t + 1800 s or later.
    if (!in_use && entry.last_use <= now && now - entry.last_use >= SESSION_IDLE_LIMIT) {
      idle.push_back(std::move(it->second.session));
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
  return idle;
}

asio::awaitable<std::optional<std::string>> trusted_fingerprint(SshState& state, const SshTarget& target) {
  auto guard = co_await state.known_hosts.lock.lock();
  co_return find_known_host(state.known_hosts.value.hosts, target);
}

asio::awaitable<void> close_idle_sessions(std::vector<std::shared_ptr<SshSession>> sessions) {
  for (auto& session : sessions) {
    std::fputs("SSH-сессию давно не трогали, закрываем\n", stderr);
    co_await close_connection(*session->connection);
    session.reset();
  }
}

asio::awaitable<std::string> register_session(SshState& state, std::shared_ptr<SshConnection> connection,
                                              std::optional<SecretBuffer> password) {
  // fetch_add returns the previous count, so the first session is "ssh-1".
  const std::uint64_t n = state.session_counter.fetch_add(1) + 1;
  std::string id = "ssh-" + std::to_string(n);
  auto session = std::make_shared<SshSession>(SshSession{std::move(password), std::move(connection)});
  std::vector<std::shared_ptr<SshSession>> idle;
  {
    auto guard = co_await state.sessions.lock.lock();
    const auto now = state.now();
    state.sessions.value[id] = SessionEntry{std::move(session), now};
    // The new entry is stamped `now`, so this sweep cannot take it.
    idle = purge_idle_sessions(state.sessions.value, now);
  }
  co_await close_idle_sessions(std::move(idle));
  co_return id;
}

asio::awaitable<expected<std::shared_ptr<SshSession>, SshError>> get_session(SshState& state,
                                                                             const std::string& id) {
  std::vector<std::shared_ptr<SshSession>> idle;
  std::shared_ptr<SshSession> found;
  {
    auto guard = co_await state.sessions.lock.lock();
    const auto now = state.now();
    // Sweeping before the lookup makes an expired id answer SessionNotFound instead of having its
    // last use refreshed.
    idle = purge_idle_sessions(state.sessions.value, now);
    if (auto it = state.sessions.value.find(id); it != state.sessions.value.end()) {
      // A login whose connection has ended is still this id's session: its
      // further remote calls fail with that connection's error.
      it->second.last_use = now;
      found = it->second.session;
    }
  }
  co_await close_idle_sessions(std::move(idle));
  if (!found) co_return unexpected(SshError::of(SshError::Kind::SessionNotFound));
  co_return found;
}

asio::awaitable<void> remove_session(SshState& state, const std::string& id) {
  std::shared_ptr<SshSession> removed;
  {
    auto guard = co_await state.sessions.lock.lock();
    if (auto it = state.sessions.value.find(id); it != state.sessions.value.end()) {
      removed = std::move(it->second.session);
      state.sessions.value.erase(it);
    }
  }
  // Closed after the lock is released. The connection closes even while some command still holds
  // the session.
  if (removed) co_await close_connection(*removed->connection);
}

}  // namespace twk::desktop
