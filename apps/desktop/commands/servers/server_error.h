#pragma once
// The failure of a server command and its command error.
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/command_error.h"
#include "apps/desktop/ssh/error.h"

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
    Ssh,             // the SshError's own code and message
  };
  Kind kind = Kind::NotFound;
  std::string text = {};                      // fills the message of the kinds that carry one
  std::optional<SshError> ssh = std::nullopt;  // Kind::Ssh only

  static ServerError from(SshError e) { return {Kind::Ssh, {}, std::move(e)}; }

  std::string_view code() const;
  // The Russian message, with the carried text where the kind carries one.
  std::string message() const;
};

CommandError to_command_error(const ServerError& error);

}  // namespace twk::desktop
