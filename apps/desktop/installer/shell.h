#pragma once
// The privileged remote shell: runs one script as root over the session's
// connection, directly when the login user is root and through sudo
// otherwise, and the helpers that build the scripts.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/installer/install_error.h"
#include "apps/desktop/ssh/client.h"
#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

inline constexpr std::chrono::seconds PRIVILEGED_TIMEOUT{600};
// Characters (not bytes) of error output a failure keeps.
inline constexpr std::size_t COMMAND_ERROR_TAIL = 400;

struct PrivilegedShell {
  std::optional<SecretBuffer> login_password;  // none after a key login
  std::shared_ptr<SshConnection> connection;
  bool is_root = false;                        // the login user is exactly "root"
  std::chrono::milliseconds timeout{PRIVILEGED_TIMEOUT};
};

// The command line and its input for one script, marked (sh_marked_script)
// so that the login shell's greeting is told from its output. As root:
// "sh -c {script}" without input. Otherwise "sudo -S -p '' -- sh -c
// {script}" (the script first closes its input) with the login password and
// a line feed, or, without a password, an empty input: sudo then meets the
// end of its input at once and fails instead of waiting.
struct PrivilegedCommand {
  std::string command;
  std::optional<SecretBuffer> input;
};
PrivilegedCommand privileged_command(const PrivilegedShell& shell, std::string_view script);

// Judges a finished run: SudoPasswordRequired (not root, no login password,
// and sudo's error output says "password is required", whatever the
// status), the output (status 0), or CommandFailed with the last
// COMMAND_ERROR_TAIL characters of the trimmed error output (sudo's own
// words when sudo refused).
expected<ExecOutput, InstallError> judge_privileged(const PrivilegedShell& shell,
                                                    expected<ExecOutput, SshError> run);

// Runs the script as root; its outputs come without what the login shell
// printed before it started.
asio::awaitable<expected<ExecOutput, InstallError>> run_privileged(const PrivilegedShell& shell,
                                                                   std::string_view script);

// The last `n` characters of `text` after trimming Unicode white space.
std::string error_tail(std::string_view text, std::size_t n = COMMAND_ERROR_TAIL);

// A script that writes `content` to `path` through mktemp and install(1),
// with `owner` as user and group and `mode` (octal digits, e.g. 0640).
std::string write_file_script(std::string_view path, std::string_view content, std::string_view owner,
                              std::string_view mode);

}  // namespace twk::desktop
