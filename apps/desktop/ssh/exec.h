#pragma once
// Remote commands on a connection's session channels.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/ssh/connect.h"
#include "apps/desktop/ssh/error.h"
#include "base/result.h"

namespace twk::desktop {

inline constexpr std::size_t EXEC_OUTPUT_LIMIT = 1048576;
inline constexpr std::chrono::seconds EXEC_TIMEOUT{120};
inline constexpr std::size_t EXEC_INPUT_PIECE = 8192;

struct ExecOutput {
  std::string stdout;  // at most EXEC_OUTPUT_LIMIT bytes, invalid UTF-8 replaced
  std::string stderr;
  std::optional<std::uint32_t> exit_status;  // none when the server sent none (signal)
};

// Runs `command` on a new session channel without a terminal. With `input`
// the command reads it and then end-of-file; without, its input stays open.
// A command that ends before it has read all of its input gives its output
// and exit status like any other: what was not sent is dropped.
// Errors: Protocol (NUL in the command, channel or request failures) or
// Timeout (the deadline passed; partial output is dropped).
asio::awaitable<expected<ExecOutput, SshError>> ssh_exec(SshConnection& connection,
                                                         std::string_view command,
                                                         std::optional<std::string_view> input,
                                                         std::chrono::milliseconds deadline);

// ssh_exec without input under EXEC_TIMEOUT.
asio::awaitable<expected<ExecOutput, SshError>> ssh_run(SshConnection& connection,
                                                        std::string_view command);

// ---- Scripts under sh, whatever the login shell ----------------------------
//
// A server hands an exec request's command line to the account's login
// shell, which may greet first (an echo in .bashrc, fish's greeting) and may
// not read sh's syntax at all (fish, csh). Every script this program runs
// goes through sh -c and prints a start line on both outputs before its own
// work; what came before that line is the login shell's and is dropped.

// Printed on a line of its own by a marked script before anything else.
inline constexpr std::string_view SH_START_LINE = "@@tarnwick-start";

// `script` preceded by the lines that print a line feed and the start line
// on standard output and on error output (the line feed ends a greeting
// that lacks one), and that keep a bash the script starts from reading the
// account's ~/.bashrc. Run it with `sh -c`.
std::string sh_marked_script(std::string_view script);

// The folders a script that judges the server looks its programs up in:
// the system's own (sudo's secure path), never what the login account's
// start files put first.
inline constexpr std::string_view SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The command line that runs `script`, marked, under /bin/sh with an empty
// environment but SYSTEM_PATH: a PATH, a function or an `sh` of the login
// account's start files (~/.bashrc, which bash reads under sshd) has no say
// in what it runs. For scripts whose answer decides who is trusted.
std::string sh_clean_command(std::string_view script);

// What follows the first line that reads exactly the start line (after
// white space is trimmed); all of `output` when there is none (the script
// never started: everything is the shell's, or sudo's, own).
std::string_view after_start_line(std::string_view output);

// A finished marked run with the login shell's part of both outputs dropped.
ExecOutput without_login_noise(ExecOutput output);

// Runs `script` under sh as the login user: "sh -c" with the marked script,
// the outputs as the script wrote them. Same errors as ssh_exec.
asio::awaitable<expected<ExecOutput, SshError>> sh_exec(SshConnection& connection, std::string_view script,
                                                        std::optional<std::string_view> input,
                                                        std::chrono::milliseconds deadline);

// sh_exec without input under EXEC_TIMEOUT.
asio::awaitable<expected<ExecOutput, SshError>> sh_run(SshConnection& connection, std::string_view script);

// sh_run by sh_clean_command, under `deadline`.
asio::awaitable<expected<ExecOutput, SshError>> sh_run_clean(
    SshConnection& connection, std::string_view script,
    std::chrono::milliseconds deadline = std::chrono::duration_cast<std::chrono::milliseconds>(EXEC_TIMEOUT));

}  // namespace twk::desktop
