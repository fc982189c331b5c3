#pragma once
// The program's own minimal HTTP/1.1 client for the agent, reached through a
// loopback tunnel: one request per connection, the head sent as one
// prepared text, the answer read until the agent closes the connection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/ssh/client.h"
#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

struct AgentResponse {
  std::uint16_t status = 0;
  std::string body;  // everything after the blank line, invalid UTF-8 replaced
};

// The limit of one request, fixed when it starts.
struct AgentRequestLimits {
  std::chrono::milliseconds without_body{std::chrono::seconds(60)};
  std::chrono::milliseconds with_body{std::chrono::seconds(600)};
};

// At most one read chunk past this many answer bytes is kept.
inline constexpr std::size_t AGENT_ANSWER_LIMIT = 65535;
inline constexpr std::size_t AGENT_READ_CHUNK = 8192;

// Connects to 127.0.0.1:`port`, writes `head` and then `body`, reads the
// answer. Errors: Unreachable (the port cannot be reached), Protocol (a
// write or read fails, the answer is not HTTP or has no status), Timeout.
asio::awaitable<expected<AgentResponse, SshError>> agent_request(std::uint16_t port, std::string_view head,
                                                                 std::string_view body,
                                                                 AgentRequestLimits limits = {});

// The status and body of a whole answer, as agent_request judges it.
expected<AgentResponse, SshError> parse_agent_answer(std::string_view raw);

// Request heads; they carry the access token, so they are SecretBuffers.
SecretBuffer agent_health_request(std::uint16_t port, std::string_view token);
SecretBuffer agent_update_request_head(std::uint16_t port, std::string_view token, std::string_view sha256,
                                       std::size_t length);

// The text after the first `"version":"` up to the next double quote (or the
// end); nothing when absent or empty. Not a JSON parse.
std::optional<std::string> agent_version_from_body(std::string_view body);

}  // namespace twk::desktop
