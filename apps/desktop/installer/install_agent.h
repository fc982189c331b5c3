#pragma once
// ssh_install_agent: turns a logged-in session into a managed server. It
// prepares the agent token and the server-password hash, runs the six steps
// over the session with progress events on the page's channel, and on
// success records the server and ends the session.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/appearance/appearance.h"
#include "apps/desktop/installer/install_error.h"
#include "apps/desktop/installer/steps.h"
#include "apps/desktop/keys/device_key.h"
#include "apps/desktop/ssh/client.h"
#include "apps/desktop/stores/server_list.h"
#include "base/async/job.h"
#include "base/result.h"
#include "base/secret_buffer.h"
#include "platform/secret_store.h"

namespace twk::desktop {

// The agent version recorded when the upload step recorded none.
inline constexpr std::string_view DEFAULT_AGENT_VERSION = "0.4.3";

// ---- Progress events ------------------------------------------------------

struct InstallEvent {
  enum class Kind { StepStarted, StepFinished, StepFailed, Log, Completed };
  Kind kind = Kind::Completed;
  std::string step_id;  // StepStarted, StepFinished, StepFailed
  std::string code;     // StepFailed
  std::string message;  // StepFailed
  InstallLogLine line;  // Log

  static InstallEvent started(std::string id) { return {Kind::StepStarted, std::move(id), {}, {}, {}}; }
  static InstallEvent finished(std::string id) { return {Kind::StepFinished, std::move(id), {}, {}, {}}; }
  static InstallEvent failed(std::string id, std::string code, std::string message) {
    return {Kind::StepFailed, std::move(id), std::move(code), std::move(message), {}};
  }
  static InstallEvent log(InstallLogLine line) { return {Kind::Log, {}, {}, {}, std::move(line)}; }
  static InstallEvent completed() { return {Kind::Completed, {}, {}, {}, {}}; }
};

// The event as one compact JSON object whose first member is "kind".
std::string install_event_json(const InstallEvent& event);

// The page's progress channel: takes one JSON message. A send that fails is
// the channel's business; nobody hears of it.
using InstallEventSink = std::function<void(std::string message)>;
void send_install_event(const InstallEventSink& sink, InstallEvent event);

// ---- What the command needs of the application's state ---------------------

// A session of the registry as the installation uses it.
struct InstallSession {
  std::shared_ptr<SshConnection> connection;
  SshTarget target;
  std::optional<SecretBuffer> login_password;  // none after a key login
  // The registry's record, held for the whole run: a session in use is never
  // closed as idle, however long the installation takes.
  std::shared_ptr<const void> hold;
};

// The command's view of SshState and ServerState, wired by the dispatcher.
class InstallHost {
 public:
  virtual ~InstallHost() = default;
  // The registry's session (SSH_SESSION_NOT_FOUND when unknown or expired).
  virtual asio::awaitable<expected<InstallSession, SshError>> get_session(std::string_view session_id) = 0;
  // The trusted fingerprint of the target, looked up under the known-hosts lock.
  virtual asio::awaitable<std::optional<std::string>> trusted_fingerprint(const SshTarget& target) = 0;
  virtual platform::SecretStore& secret_store() = 0;
  virtual std::shared_ptr<const SshClientConfig> ssh_config() = 0;
  virtual std::optional<std::filesystem::path> app_data_dir() = 0;
  // upsert_server_profile under the server-list lock.
  virtual asio::awaitable<expected<void, ServerStoreError>> save_profile(ServerProfile profile) = 0;
  // Removes the session from the registry and disconnects it.
  virtual asio::awaitable<void> remove_session(std::string_view session_id) = 0;
  // Runs blocking work (the secret store) off the runtime's workers; the
  // default runs it in place. JobDropped when the job never ran.
  virtual asio::awaitable<JobResult<void>> blocking(std::function<void()> job) {
    job();
    co_return JobResult<void>{};
  }
};

struct InstallAgentArgs {
  std::string session_id;
  StoredAppearance appearance;
  SecretBuffer server_password;
  InstallEventSink on_event;
};

// "agent-token:{host id}".
std::string agent_token_secret_name(const SshTarget& target);

// The command's work. `steps` comes from install_steps; `limits` are the
// steps' counts and deadlines. A step's failure is the InstallError the step
// gave; what fails around the steps is passed on in it (Kind::Ssh, Secrets,
// ServerList). Secret-store work that never ran because the program is
// ending is SECRET_STORE_UNAVAILABLE.
asio::awaitable<expected<ServerProfile, InstallError>> ssh_install_agent(InstallHost& host, InstallAgentArgs args,
                                                                         InstallSteps steps,
                                                                         InstallLimits limits = {});

}  // namespace twk::desktop
