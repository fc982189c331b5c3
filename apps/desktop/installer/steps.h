#pragma once
// The installation's steps: the interface they share, the per-run context,
// and the steps that prepare the account, write the configuration and the
// units, start the services, wait for the agent and set up the device key.
// The upload step comes from the agent download code and is handed to
// install_steps.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "apps/desktop/appearance/appearance.h"
#include "apps/desktop/installer/install_error.h"
#include "apps/desktop/installer/shell.h"
#include "apps/desktop/keys/device_key.h"
#include "apps/desktop/ssh/client.h"
#include "apps/desktop/stores/ssh_target.h"
#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

inline constexpr std::string_view AGENT_USER = "tarnwick";
inline constexpr std::string_view AGENT_BINARY_PATH = "/opt/tarnwick/tarnwick-agent";
inline constexpr std::string_view AGENT_CONFIG_PATH = "/etc/tarnwick/agent.toml";
inline constexpr std::string_view AGENT_UNIT = "tarnwick-agent";
inline constexpr std::string_view HELPER_UNIT = "tarnwick-helper";
inline constexpr std::string_view AGENT_UNIT_PATH = "/etc/systemd/system/tarnwick-agent.service";
inline constexpr std::string_view HELPER_UNIT_PATH = "/etc/systemd/system/tarnwick-helper.service";
inline constexpr std::string_view INSTALL_MARKER_PATH = "/var/lib/tarnwick/install";
// What the system user script says on its error output (and so the
// CommandFailed detail) when an account of the agent user's name exists and
// belongs to a person.
inline constexpr std::string_view AGENT_ACCOUNT_TAKEN_TEXT =
    "на сервере уже есть учётная запись tarnwick, и она не принадлежит агенту";
// A sh fragment that sets `person` non-empty when the agent user's account
// (or the account `user`) exists and is not a system account (a uid from
// the range of people or 0, a login shell, a home under /home or /root),
// `exists` when it exists, and `uid` to its uid. The account is looked up
// by absolute path, and only `getent` is started for it.
std::string person_account_test(std::string_view user = AGENT_USER);
// The file in the login user's home through which agent.toml travels.
inline constexpr std::string_view AGENT_CONFIG_UPLOAD_NAME = ".tarnwick-agent.toml.upload";
// What root's install of agent.toml says on its error output (and so the
// CommandFailed detail) when the file it found in the login user's home is
// not the text that was sent.
inline constexpr std::string_view AGENT_CONFIG_CHANGED_TEXT =
    "файл настроек агента изменился на сервере после передачи";
// Said instead when another regular file has taken the upload's place since
// it was made (another install into the same login at the same time).
inline constexpr std::string_view AGENT_CONFIG_REPLACED_TEXT =
    "файл настроек агента заменили на сервере после передачи (ещё одна установка в эту учётную запись?); "
    "повторите";

// Counts and deadlines of the steps; tests shorten them.
struct InstallLimits {
  int health_attempts = 15;  // on-server tries, one second apart
  std::chrono::milliseconds privileged_timeout{std::chrono::seconds(600)};
  std::chrono::milliseconds probe_timeout{std::chrono::seconds(20)};  // the device-key step's probe
};

// Built once per run and shared by every step.
struct AgentInstallContext {
  SshTarget target;                  // the session's login target
  std::string expected_fingerprint;  // the trusted host-key fingerprint
  std::string token_sha256;          // SHA-256 hex of the agent token
  SecretBuffer password_hash;        // PHC string of the server password
  PrivilegedShell shell;
  std::shared_ptr<SshConnection> connection;
  std::optional<std::filesystem::path> app_data_dir;
  DeviceKey device_key;
  std::shared_ptr<const SshClientConfig> ssh_config;
  StoredAppearance appearance;
  InstallLimits limits;

  // Set by the upload step: the version of the agent it installed.
  void set_agent_version(std::string version);
  std::optional<std::string> agent_version() const;
  // Set by the config step once agent.toml with the new token hash is in
  // place: from then on the server accepts only the new token.
  bool agent_config_replaced = false;

 private:
  mutable std::mutex version_mutex_;
  std::optional<std::string> agent_version_;
};

// One line of the installation's log: what happened, as a key, and its
// values (names, paths, versions, numbers, the server's own words), in their
// order. The "log" event carries the line's text (install_log_text) and,
// after it, the key and the values, with which the page can word the line in
// the interface language.
struct InstallLogLine {
  std::string key;
  std::vector<std::pair<std::string, std::string>> values{};
  bool operator==(const InstallLogLine&) const = default;
};

// The text of a log line, e.g. "отправлено 40% файла агента" for
// {"uploaded", {{"percent", "40"}}}. A key without a text of its own gives
// the key and the values, separated by blanks.
std::string install_log_text(const InstallLogLine& line);

// Sends one log line as a "log" event.
using InstallLog = std::function<void(InstallLogLine line)>;

class InstallStep {
 public:
  virtual ~InstallStep() = default;
  virtual std::string_view id() const = 0;
  virtual asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context,
                                                            const InstallLog& log) const = 0;
};

using InstallSteps = std::vector<std::unique_ptr<const InstallStep>>;

class SystemUserStep final : public InstallStep {
 public:
  std::string_view id() const override { return "systemUser"; }
  asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context,
                                                    const InstallLog& log) const override;
};

class ConfigStep final : public InstallStep {
 public:
  std::string_view id() const override { return "config"; }
  asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context,
                                                    const InstallLog& log) const override;
};

class ServiceStep final : public InstallStep {
 public:
  std::string_view id() const override { return "service"; }
  asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context,
                                                    const InstallLog& log) const override;
};

class HealthStep final : public InstallStep {
 public:
  std::string_view id() const override { return "health"; }
  asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context,
                                                    const InstallLog& log) const override;
};

class DeviceKeyStep final : public InstallStep {
 public:
  std::string_view id() const override { return "deviceKey"; }
  asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context,
                                                    const InstallLog& log) const override;
};

// The six steps in order: `upload` first, then systemUser, config, service,
// health and deviceKey.
InstallSteps install_steps(std::unique_ptr<const InstallStep> upload);

// ---- Texts the steps send or write ----------------------------------------

std::string system_user_script();
std::string service_script();
// agent.toml for the context: token hash, password hash, login port and
// user, appearance.
SecretBuffer agent_config_text(const AgentInstallContext& context);
std::string agent_unit_text();
std::string helper_unit_text();
std::string health_loop_script(int attempts);
std::string journal_script();

// ---- The device-key step's probe ------------------------------------------

// The 48-byte health request the probe sends through the tunnel.
inline constexpr std::string_view DEVICE_KEY_PROBE_REQUEST = "GET /api/v1/health HTTP/1.0\r\nHost: localhost\r\n\r\n";
// The probe keeps at most this much of the answer.
inline constexpr std::size_t DEVICE_KEY_PROBE_ANSWER_LIMIT = 65536;

// Sends the probe to 127.0.0.1:`port` and reads the answer until the peer
// closes it (or the limit is reached), all within `timeout`. Success when the
// answer holds "status":"ok"; HealthCheckFailed when it does not;
// ForwardingBlocked when nothing could be sent or read, the answer was empty
// or not UTF-8, or the time ran out.
asio::awaitable<expected<void, InstallError>> probe_agent_health(std::uint16_t port,
                                                                 std::chrono::milliseconds timeout);
// The verdict over the bytes the probe collected.
expected<void, InstallError> judge_probe_answer(std::string_view answer, bool capped);

}  // namespace twk::desktop
