#pragma once
// The error of an installation step (and of the agent update), with its
// codes and Russian messages.
#include <optional>
#include <string>

#include "apps/desktop/core/command_error.h"
#include "apps/desktop/ssh/error.h"

namespace twk::desktop {

struct InstallError {
  enum class Kind {
    Ssh,                   // an SshError the step gives no variant of its own
    UnsupportedArch,       // text: what the server reported
    AgentDownload,         // text: the download failure
    ChecksumMismatch,
    SudoPasswordRequired,
    SudoRefused,           // text: what sudo said (the login user has no sudo rights)
    CommandFailed,         // text: the remote error output
    HealthCheckFailed,
    Upload,                // text: the file-transfer error
    DeviceKey,             // text: the device-key error's message
    DeviceKeyRejected,
    ForwardingBlocked,
  };
  Kind kind = Kind::CommandFailed;
  std::string text;
  std::optional<SshError> ssh;  // Kind::Ssh only

  static InstallError from(SshError e) { return {Kind::Ssh, {}, std::move(e)}; }
  static InstallError of(Kind kind, std::string text = {}) { return {kind, std::move(text), std::nullopt}; }

  // "INSTALL_…", or the SshError's own "SSH_…" code.
  std::string code() const;
  // The Russian message, with the carried text where the kind carries one.
  std::string message() const;
};

CommandError to_command_error(const InstallError& error);

}  // namespace twk::desktop
