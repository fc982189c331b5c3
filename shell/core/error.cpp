/*
 * Builds the shell's ShellError values for common failures, pairing each ErrorKind with its
 * message text and copying the given key, command or label into that text unchanged.
 */
#include "shell/core/error.h"


namespace twk::shell {

ShellError command_not_found(std::string_view key) {
  return {ErrorKind::CommandNotFound, "Command " + std::string(key) + " not found"};
}

ShellError not_allowed(std::string_view key) {
  return {ErrorKind::NotAllowed, "Command " + std::string(key) + " not allowed by ACL"};
}

// For example, invalid_args("open", "path", "expected a string") gives "invalid args `path` for
// command `open`: expected a string".
ShellError invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return {ErrorKind::InvalidArgs, "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail)};
}

ShellError not_implemented(std::string_view key) {
  return {ErrorKind::NotImplemented, "Command " + std::string(key) + " is not implemented"};
}

ShellError window_not_found(std::string_view label) {
  return {ErrorKind::WindowNotFound, "window not found: " + std::string(label)};
}

}  // namespace twk::shell
