#pragma once
// The failure of a server command and its command error.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/command_error.h"
#include "apps/desktop/installer/install_error.h"
#include "apps/desktop/keys/device_key.h"
#include "apps/desktop/ssh/error.h"
#include "apps/desktop/stores/server_list.h"
#include "platform/secret_store.h"

namespace twk::desktop {

struct ServerError {
  enum class Kind {
    NotFound,        // SERVER_NOT_FOUND
    TokenMissing,    // SERVER_TOKEN_MISSING
    WindowFailed,    // SERVER_WINDOW_FAILED, with the window or address error
    UpdateFailed,    // SERVER_UPDATE_FAILED, with the reason
    RecoveryFailed,  // RECOVERY_FAILED, with the reason
    AgentSilent,     // SERVER_AGENT_SILENT
    TokenRejected,   // SERVER_TOKEN_REJECTED
    AgentTooOld,     // SERVER_AGENT_TOO_OLD
    ForgetFailed,    // SERVER_FORGET_FAILED, with the file-system error
    AgentImpostor,   // SERVER_AGENT_UNTRUSTED: another account listens on the agent's port
    // Passed on with their own code and message:
    Ssh,         // an SshError
    Install,     // an InstallError of the agent binary (its architecture, download or checksum)
    Secrets,     // a DeviceKeyError: the device key, or the secret store holding the token
    ServerList,  // a ServerStoreError: the server list could not be written
  };
  Kind kind = Kind::NotFound;
  std::string text = {};                                       // fills the message of the kinds that carry one
  std::optional<SshError> ssh = std::nullopt;                  // Kind::Ssh only
  std::optional<InstallError> install = std::nullopt;          // Kind::Install only
  std::optional<DeviceKeyError> secrets = std::nullopt;        // Kind::Secrets only
  std::optional<ServerStoreError> server_list = std::nullopt;  // Kind::ServerList only

  static ServerError from(SshError e) { return {.kind = Kind::Ssh, .ssh = std::move(e)}; }
  // An installation error that passes on another area's error is that error.
  static ServerError from(InstallError e);
  static ServerError from(DeviceKeyError e) { return {.kind = Kind::Secrets, .secrets = std::move(e)}; }
  static ServerError from(const platform::SecretStoreError& e) { return from(DeviceKeyError::from(e)); }
  static ServerError from(ServerStoreError e) { return {.kind = Kind::ServerList, .server_list = std::move(e)}; }
  bool operator==(const ServerError&) const = default;

  std::string code() const;
  // The Russian message, with the carried text where the kind carries one.
  std::string message() const;
};

CommandError to_command_error(const ServerError& error);
// Debugging form: the code and the message.
std::ostream& operator<<(std::ostream& os, const ServerError& e);

}  // namespace twk::desktop
