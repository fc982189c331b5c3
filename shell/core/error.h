#pragma once
// The shell's own errors. `message` is the text a page or the diagnostic
// stream sees.
#include <string>
#include <string_view>

namespace twk::shell {

enum class ErrorKind {
  CommandNotFound,  // no handler serves the command
  NotAllowed,       // refused by the access table
  InvalidArgs,      // an argument is missing or has the wrong type
  NotImplemented,   // a granted shell operation this shell does not provide
  StateNotManaged,  // state<T>() for a type nobody registered
  Unanswered,       // a command request released without an answer
  WindowNotFound,
  DuplicateLabel,
  InvalidWindow,    // a window setting that cannot be honoured
  LoopNotRunning,   // the event loop has ended (or never ran) so the work cannot run
  Platform,         // the windowing system refused an operation
  Startup,          // a plug-in or the setup routine failed
};

struct ShellError {
  ErrorKind kind;
  std::string message;
};

ShellError command_not_found(std::string_view key);
ShellError not_allowed(std::string_view key);
ShellError invalid_args(std::string_view command, std::string_view key, std::string_view detail);
ShellError not_implemented(std::string_view key);
ShellError window_not_found(std::string_view label);

}  // namespace twk::shell
