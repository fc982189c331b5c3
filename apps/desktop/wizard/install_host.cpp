/*
 * Carries out the install host's operations by handing each one to the SSH state, the server store
 * or the runtime that the constructor received.
 */
#include "apps/desktop/wizard/install_host.h"

#include "apps/desktop/servers/saved_server.h"

namespace twk::desktop {

asio::awaitable<expected<InstallSession, SshError>> AppInstallHost::get_session(std::string_view session_id) {
  auto session = co_await desktop::get_session(*ssh_, std::string(session_id));
  if (!session) co_return unexpected(std::move(session.error()));
  const auto& s = **session;
  // The session handle itself (*session) rides along with its connection, target and password. As
  // long as the InstallSession exists, the registry entry stays in use, and the idle purge leaves
  // it alone.
  co_return InstallSession{s.connection, s.connection->target(), s.password, *session};
}

asio::awaitable<std::optional<std::string>> AppInstallHost::trusted_fingerprint(const SshTarget& target) {
  // Known hosts are read under their async lock, which is the same lock ssh_trust_host takes
  // before it writes.
  auto guard = co_await ssh_->known_hosts.lock.lock();
  co_return find_known_host(ssh_->known_hosts.value.hosts, target);
}

asio::awaitable<expected<void, ServerStoreError>> AppInstallHost::save_profile(ServerProfile profile) {
  co_return co_await save_server_profile(*servers_, *runtime_, std::move(profile));
}

asio::awaitable<void> AppInstallHost::remove_session(std::string_view session_id) {
  co_await desktop::remove_session(*ssh_, std::string(session_id));
}

asio::awaitable<JobResult<void>> AppInstallHost::blocking(std::function<void()> job) {
  co_return co_await runtime_->run_blocking(std::move(job));
}

}  // namespace twk::desktop
