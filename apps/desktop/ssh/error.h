#pragma once
// The SSH area's one error type: what connecting, logging in, remote
// commands, SFTP and tunnels fail with.
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "apps/desktop/core/command_error.h"

namespace twk::desktop {

struct SshError {
  struct InvalidTarget { const char* field; };  // "host", "port" or "user"
  struct Unreachable { std::string text; };
  struct Timeout {};
  struct HostNotTrusted {};
  struct HostKeyMismatch { std::string expected, presented; };
  struct AuthFailed {};
  struct KeyFile { std::string text; };
  struct SessionNotFound {};
  struct Protocol { std::string text; };
  struct HostNotFound { std::string text; };  // the name does not resolve
  struct NotSsh { std::string text; };        // the port answered, then closed without an SSH banner
  using Variant = std::variant<InvalidTarget, Unreachable, Timeout, HostNotTrusted, HostKeyMismatch,
                               AuthFailed, KeyFile, SessionNotFound, Protocol, HostNotFound, NotSsh>;
  Variant v;

  template <class T>
  bool is() const { return std::holds_alternative<T>(v); }

  // "SSH_TIMEOUT", ... — one fixed code per variant.
  std::string_view code() const;
  // The Russian message for the user, the carried texts in place of "{}".
  std::string message() const;
};

CommandError to_command_error(const SshError& error);
// Debugging form: the variant's name and its fields.
std::ostream& operator<<(std::ostream& os, const SshError& e);

}  // namespace twk::desktop
