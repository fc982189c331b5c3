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
// Errors: Protocol (NUL in the command, channel or request failures) or
// Timeout (the deadline passed; partial output is dropped).
asio::awaitable<expected<ExecOutput, SshError>> ssh_exec(SshConnection& connection,
                                                         std::string_view command,
                                                         std::optional<std::string_view> input,
                                                         std::chrono::milliseconds deadline);

// ssh_exec without input under EXEC_TIMEOUT.
asio::awaitable<expected<ExecOutput, SshError>> ssh_run(SshConnection& connection,
                                                        std::string_view command);

}  // namespace twk::desktop
