/*
 * Adapts the application's shared states to the InstallHost interface that the installation
 * command drives. The host holds shared pointers to the SSH state, the server state and the
 * runtime, so these stay alive for as long as the host does. Each method forwards to one of these
 * states, and blocking jobs go to the runtime's pool.
 */
#pragma once
// The installation command's view of the application: the SSH layer's
// sessions and trusted keys, the server list and the secret store, with
// blocking work on the runtime's pool.
#include <filesystem>
#include <memory>
#include <optional>

#include "apps/desktop/installer/install_agent.h"
#include "apps/desktop/servers/server_state.h"
#include "apps/desktop/ssh/sessions.h"
#include "base/async.h"

namespace twk::desktop {

class AppInstallHost final : public InstallHost {
 public:
  AppInstallHost(std::shared_ptr<SshState> ssh, std::shared_ptr<ServerState> servers, std::shared_ptr<Runtime> runtime,
                 std::optional<std::filesystem::path> data_dir)
      : ssh_(std::move(ssh)), servers_(std::move(servers)), runtime_(std::move(runtime)), data_dir_(std::move(data_dir)) {}

  asio::awaitable<expected<InstallSession, SshError>> get_session(std::string_view session_id) override;
  asio::awaitable<std::optional<std::string>> trusted_fingerprint(const SshTarget& target) override;
  // servers_ is dereferenced with no check. A host built with a null server state may use
  // get_session and trusted_fingerprint, but not this method or save_profile, and a null runtime
  // rules out blocking.
  platform::SecretStore& secret_store() override { return *servers_->secrets; }
  std::shared_ptr<const SshClientConfig> ssh_config() override { return ssh_->client_config; }
  // The data directory may be absent; it is handed back as given.
  std::optional<std::filesystem::path> app_data_dir() override { return data_dir_; }
  asio::awaitable<expected<void, ServerStoreError>> save_profile(ServerProfile profile) override;
  asio::awaitable<void> remove_session(std::string_view session_id) override;
  asio::awaitable<JobResult<void>> blocking(std::function<void()> job) override;

 private:
  std::shared_ptr<SshState> ssh_;
  std::shared_ptr<ServerState> servers_;
  std::shared_ptr<Runtime> runtime_;
  std::optional<std::filesystem::path> data_dir_;
};

}  // namespace twk::desktop
