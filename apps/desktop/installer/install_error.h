#pragma once
// The error of the installation (its steps and what it prepares and records
// around them) and of the agent update, with its codes and Russian messages.
#include <iosfwd>
#include <optional>
#include <string>

#include "apps/desktop/core/command_error.h"
#include "apps/desktop/keys/device_key.h"
#include "apps/desktop/ssh/error.h"
#include "apps/desktop/stores/server_list.h"

namespace twk::desktop {

struct InstallError {
  enum class Kind {
    Ssh,                   // an SshError the step gives no variant of its own
    UnsupportedArch,       // text: what the server reported
    AgentDownload,         // text: the download failure
    ChecksumMismatch,
    SudoPasswordRequired,
    CommandFailed,         // text: the remote error output
    HealthCheckFailed,
    Upload,                // text: the file-transfer error
    DeviceKey,             // text: the device-key error's message
    DeviceKeyRejected,
    ForwardingBlocked,
    Secrets,     // the device key, the agent token or the password hash could not
                 // be made, or the token not stored: the DeviceKeyError's own
    ServerList,  // the server list did not take the new server: the ServerStoreError's own
  };
  Kind kind = Kind::CommandFailed;
  std::string text = {};
  std::optional<SshError> ssh = std::nullopt;                   // Kind::Ssh only
  std::optional<DeviceKeyError> secrets = std::nullopt;         // Kind::Secrets only
  std::optional<ServerStoreError> server_list = std::nullopt;  // Kind::ServerList only

  static InstallError from(SshError e) { return {.kind = Kind::Ssh, .ssh = std::move(e)}; }
  static InstallError from(DeviceKeyError e) { return {.kind = Kind::Secrets, .secrets = std::move(e)}; }
  static InstallError from(ServerStoreError e) { return {.kind = Kind::ServerList, .server_list = std::move(e)}; }
  static InstallError of(Kind kind, std::string text = {}) { return {.kind = kind, .text = std::move(text)}; }
  bool operator==(const InstallError&) const = default;

  // "INSTALL_…", or the passed-on error's own code ("SSH_…", "SECRET_STORE_…",
  // "DEVICE_KEY_…", "SERVERS_…").
  std::string code() const;
  // The Russian message, with the carried text where the kind carries one.
  std::string message() const;
};

CommandError to_command_error(const InstallError& error);
// Debugging form: the code and the message.
std::ostream& operator<<(std::ostream& os, const InstallError& e);

}  // namespace twk::desktop
