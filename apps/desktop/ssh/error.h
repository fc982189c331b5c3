#pragma once
// The SSH area's one error type: what connecting, logging in, remote
// commands, SFTP and tunnels fail with.
#include <iosfwd>
#include <string>
#include <string_view>

#include "apps/desktop/core/command_error.h"

namespace twk::desktop {

struct SshError {
  enum class Kind {
    InvalidTarget,    // text: the field, "host", "port" or "user"
    Unreachable,      // text: the connection failure
    Timeout,
    HostNotTrusted,
    HostKeyMismatch,  // text: the trusted fingerprint; presented: the server's
    AuthFailed,
    KeyFile,          // text: why the key cannot be read or used
    SessionNotFound,
    Protocol,         // text: the library's or the peer's failure
  };
  Kind kind = Kind::Protocol;
  std::string text = {};       // fills the message of the kinds that carry one
  std::string presented = {};  // Kind::HostKeyMismatch only

  static SshError of(Kind kind, std::string text = {}) { return {kind, std::move(text), {}}; }
  static SshError host_key_mismatch(std::string expected, std::string presented) {
    return {Kind::HostKeyMismatch, std::move(expected), std::move(presented)};
  }
  bool operator==(const SshError&) const = default;

  // "SSH_TIMEOUT", ... — one fixed code per kind.
  std::string_view code() const;
  // The Russian message for the user, the carried texts in place of "{}".
  std::string message() const;
};

CommandError to_command_error(const SshError& error);

// Debugging form: the kind's name and its texts.
std::ostream& operator<<(std::ostream& os, const SshError& e);

}  // namespace twk::desktop
