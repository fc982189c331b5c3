/*
 * Sends one HTTP/1.1 request to the agent over a loopback TCP port and turns the reply into a
 * status and a body. agent_request wraps exchange in a time limit chosen by whether a body is
 * sent. exchange connects, writes the head and then the body, and reads until the agent closes the
 * connection. parse_agent_answer repairs the text's UTF-8, finds where the head ends and reads the
 * status from the second word of the status line. Both the raw and the repaired answer are wiped
 * once parsed, and the request heads are built as SecretBuffers because they carry the bearer
 * token.
 */
#include "apps/desktop/agent_client/agent_client.h"

#include <fcntl.h>

#include <charconv>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "base/async.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

using asio::experimental::as_tuple;

// Failed writes, failed reads and answers that are not HTTP or lack a status are all reported with
// this Protocol kind.
SshError protocol(std::string text) { return SshError::of(SshError::Kind::Protocol, std::move(text)); }

// Length of the UTF-8 character that starts with `lead` (the text is valid).
std::size_t char_length(unsigned char lead) {
  // Only the lead byte decides: below 0x80 is ASCII, then below 0xE0 two bytes, below 0xF0 three,
  // and anything else four.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool is_space_at(std::string_view s, std::size_t at, std::size_t& len) {
  // The length is clamped to the bytes left, so a character cut off at the end is never read past;
  // the character counts as space when trimming leaves nothing.
  len = std::min(char_length(static_cast<unsigned char>(s[at])), s.size() - at);
  return trim_unicode(s.substr(at, len)).empty();
}

// The second word of `line`, words being separated by runs of Unicode white
// space.
std::optional<std::string_view> second_word(std::string_view line) {
  std::size_t at = 0, len = 0;
  // Each pass skips space and then takes one word; the first word, the version, is passed over.
  // For "HTTP/1.1", a no-break space, an em space and then "201 Created", both spaces are skipped
  // and "201" is returned.
  for (int word = 0; word < 2; ++word) {
    while (at < line.size() && is_space_at(line, at, len)) at += len;
    if (at == line.size()) return std::nullopt;
    std::size_t start = at;
    while (at < line.size() && !is_space_at(line, at, len)) at += len;
    if (word == 1) return line.substr(start, at - start);
  }
  return std::nullopt;
}

// Decimal unsigned 16-bit with an optional leading "+", digits only.
std::optional<std::uint16_t> parse_status(std::string_view word) {
  // Only one "+" is dropped, so "+404" gives 404, while a lone "+" leaves nothing and fails.
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint16_t value = 0;
  // from_chars takes no sign for an unsigned type, so "-1" fails. 70000 overflows 16 bits and
  // fails. The whole word must be digits.
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

asio::awaitable<expected<std::string, SshError>> exchange(std::uint16_t port, std::string_view head,
                                                          std::string_view body) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  // A failed connect, such as nothing listening, is the only failure reported as Unreachable.
  auto [cerr] = co_await socket.async_connect(endpoint, as_tuple(asio::use_awaitable));
  if (cerr) co_return unexpected(SshError::of(SshError::Kind::Unreachable, cerr.message()));
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // asio opens sockets without close-on-exec
  for (auto part : {head, body}) {
    if (part.empty()) continue;
    auto [werr, n] = co_await asio::async_write(socket, asio::buffer(part), as_tuple(asio::use_awaitable));
    if (werr) co_return unexpected(protocol(werr.message()));
  }
  // Answers can carry secrets (a recovered token): the buffer is sized for
  // the largest answer kept, so it never grows and leaves no copy behind,
  // and the chunk is wiped after use.
  std::string answer;
  answer.reserve(AGENT_ANSWER_LIMIT + 1 + AGENT_READ_CHUNK);
  char chunk[AGENT_READ_CHUNK];
  for (;;) {
    auto [rerr, n] = co_await socket.async_read_some(asio::buffer(chunk), as_tuple(asio::use_awaitable));
    // The agent ends its answer by closing the connection, so end of stream is the normal way out.
    if (rerr == asio::error::eof) break;
    if (rerr) {
      secure_zero(chunk, sizeof chunk);
      secure_zero(answer.data(), answer.size());
      co_return unexpected(protocol(rerr.message()));
    }
    // The size is checked before appending, so at most one chunk past the limit is kept: 65535 +
    // 8192 bytes, within the reserved capacity.
    if (answer.size() > AGENT_ANSWER_LIMIT) break;
    answer.append(chunk, n);
  }
  secure_zero(chunk, sizeof chunk);
  co_return answer;
}

SecretBuffer head_with(std::initializer_list<std::string_view> parts) {
  SecretBuffer head;
  for (auto p : parts) head.append(p);
  return head;
}

}  // namespace

expected<AgentResponse, SshError> parse_agent_answer(std::string_view raw) {
  // The repaired copy is wiped before it is released (the body may hold a
  // secret; the caller wipes its own copy).
  std::string text;
  // Three bytes per raw byte leaves room for every byte to become a three-byte replacement
  // character.
  text.reserve(raw.size() * 3);
  append_repaired_utf8(text, raw);
  // Wipes the whole capacity on every return path, after substr has copied the body into the
  // result.
  struct Wipe {
    std::string& text;
    ~Wipe() { secure_zero(text.data(), text.capacity()); }
  } wipe{text};
  // Only a CRLF blank line ends the head. Bare LF line ends, or an empty answer, are rejected as
  // not HTTP.
  auto end_of_head = text.find("\r\n\r\n");
  if (end_of_head == std::string::npos) return unexpected(protocol("агент ответил не по HTTP"));
  std::string_view head = std::string_view(text).substr(0, end_of_head);
  // The status line runs up to the first LF, and its CR is dropped only when an LF was found.
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.size() < head.size() && line.ends_with('\r')) line.remove_suffix(1);
  auto word = second_word(line);
  auto status = word ? parse_status(*word) : std::nullopt;
  if (!status) return unexpected(protocol("в ответе агента нет кода состояния"));
  // The body starts after the four bytes of the blank line.
  return AgentResponse{*status, text.substr(end_of_head + 4)};
}

asio::awaitable<expected<AgentResponse, SshError>> agent_request(std::uint16_t port, std::string_view head,
                                                                 std::string_view body, AgentRequestLimits limits) {
  // The limit is chosen once for the whole request: by default 60 s without a body and 600 s with
  // one.
  auto limit = body.empty() ? limits.without_body : limits.with_body;
  // An empty result from with_timeout means the limit ran out, even if the whole answer had
  // already arrived without a close.
  auto answer = co_await with_timeout(exchange(port, head, body), limit);
  if (!answer) co_return unexpected(SshError::of(SshError::Kind::Timeout));
  if (!*answer) co_return unexpected(std::move(answer->error()));
  auto parsed = parse_agent_answer(**answer);
  // The raw answer's whole capacity is wiped once the parse has copied what it needs.
  secure_zero((*answer)->data(), (*answer)->capacity());
  co_return parsed;
}

SecretBuffer agent_health_request(std::uint16_t port, std::string_view token) {
  return head_with({"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:", std::to_string(port),
                    "\r\nAuthorization: Bearer ", token, "\r\nConnection: close\r\n\r\n"});
}

SecretBuffer agent_update_request_head(std::uint16_t port, std::string_view token, std::string_view sha256,
                                       std::size_t length) {
  return head_with({"POST /api/v1/agent/update HTTP/1.1\r\nHost: 127.0.0.1:", std::to_string(port),
                    "\r\nAuthorization: Bearer ", token, "\r\nX-Tarnwick-Sha256: ", sha256,
                    "\r\nContent-Type: application/octet-stream\r\nContent-Length: ", std::to_string(length),
                    "\r\nConnection: close\r\n\r\n"});
}

std::optional<std::string> agent_version_from_body(std::string_view body) {
  static constexpr std::string_view marker = "\"version\":\"";
  auto at = body.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = body.substr(at + marker.size());
  // This is not a JSON parse. The exact marker (no space after the colon) starts the value, which
  // runs to the next double quote or to the end, so an escaped quote ends it early.
  auto value = rest.substr(0, rest.find('"'));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace twk::desktop
