// The agent HTTP client against scripted loopback servers.
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include <gtest/gtest.h>

#include "apps/desktop/agent_client/agent_client.h"
#include "tests/rig/co_run.h"
#include "tests/rig/sshd_fixture.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
using rig::co_run;

// Each invalid UTF-8 byte of a body becomes these bytes in the parsed answer.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

// Reads the request head (and a body of `body_length` bytes), remembers it,
// sends `answer` and closes.
class ScriptedAgent {
 public:
  // The head is read one byte at a time until the blank line, so no body bytes are consumed; then
  // exactly body_length bytes are read, stored with the head, and the answer is sent.
  explicit ScriptedAgent(std::string answer, std::size_t body_length = 0)
      : server_([this, answer = std::move(answer), body_length](int fd) {
          std::string request;
          char c;
          while (!request.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) request += c;
          std::string body;
          rig::recv_all(fd, body, body_length);
          {
            // received_ is only touched under the mutex, both here and in received().
            std::lock_guard lock(mutex_);
            received_ = request + body;
          }
          rig::send_all(fd, answer);
        }) {}
  std::uint16_t port() const { return server_.port(); }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::string received_;
  // Declared last, so it is constructed after the mutex and string its callback uses and destroyed
  // before them.
  rig::LoopbackServer server_;
};

struct AnswerCase {
  const char* name;
  std::string answer;
  // An empty status means the request must fail with body_or_error as its message.
  std::optional<std::uint16_t> status;  // none: the error below
  std::string body_or_error;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AgentAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AgentAnswers, AreJudgedByHeadAndStatusLine) {
  const auto& c = GetParam();
  ScriptedAgent agent(c.answer);
  asio::io_context io;
  auto head = agent_health_request(agent.port(), "token");
  // An empty body selects the without_body time limit.
  auto r = co_run(io, agent_request(agent.port(), head.view(), {}));
  if (c.status) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, *c.status);
    EXPECT_EQ(r->body, c.body_or_error);
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.body_or_error);
  }
}

// The expected messages carry the prefix that error().message() puts before the protocol texts.
const std::string NOT_HTTP = "ошибка SSH: агент ответил не по HTTP";
const std::string NO_STATUS = "ошибка SSH: в ответе агента нет кода состояния";

// lf_only_head lacks a CRLF blank line, status_70000 overflows 16 bits and lone_plus leaves no
// digits. minus fails because no sign is parsed, while unicode_space shows non-ASCII spaces
// separating words. In invalid_utf8_body, the stray 0xFF and the cut-off 0xC3 each become one
// replacement.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentAnswers,
    ::testing::Values(
        AnswerCase{"ok_json", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"status\":\"ok\"}", 200,
                   "{\"status\":\"ok\"}"},
        AnswerCase{"lf_only_head", "HTTP/1.1 200 OK\nContent-Type: application/json\n\n{}", std::nullopt, NOT_HTTP},
        AnswerCase{"plus_404", "HTTP/1.1 +404 Not Found\r\n\r\n", 404, ""},
        AnswerCase{"status_70000", "HTTP/1.1 70000 Big\r\n\r\n", std::nullopt, NO_STATUS},
        AnswerCase{"status_word", "HTTP/1.1 OK\r\n\r\n", std::nullopt, NO_STATUS},
        AnswerCase{"lone_plus", "HTTP/1.1 + Plus\r\n\r\n", std::nullopt, NO_STATUS},
        AnswerCase{"minus", "HTTP/1.1 -1 Minus\r\n\r\n", std::nullopt, NO_STATUS},
        AnswerCase{"status_line_only", "HTTP/1.1\r\n\r\n", std::nullopt, NO_STATUS},
        AnswerCase{"unicode_space", "HTTP/1.1\u00a0\u2003201 Created\r\n\r\nmade", 201, "made"},
        AnswerCase{"closed_without_head", "", std::nullopt, NOT_HTTP},
        AnswerCase{"invalid_utf8_body", "HTTP/1.1 200 OK\r\n\r\na\xff" "b\xc3", 200, "a" + REPLACEMENT + "b" + REPLACEMENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentRequest, EndlessAnswerIsCappedAfterOneChunkPastTheLimit) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  // Sends the head, then 4096-byte blocks until a send fails once the client has stopped reading
  // and closed.
  rig::LoopbackServer endless([&](int fd) {
    std::string request;
    char c;
    while (!request.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) request += c;
    rig::send_all(fd, head);
    std::string block(4096, 'z');
    while (rig::send_all(fd, block)) {
    }
  });
  asio::io_context io;
  auto r = co_run(io, agent_request(endless.port(), "GET / HTTP/1.1\r\n\r\n", {}));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The limit covers the whole answer, so the head's 19 bytes are added back.
  std::size_t kept = head.size() + r->body.size();
  EXPECT_GT(kept, AGENT_ANSWER_LIMIT);
  // At most one 8192-byte chunk past 65535, so no more than 73727 bytes.
  EXPECT_LE(kept, AGENT_ANSWER_LIMIT + AGENT_READ_CHUNK);
  EXPECT_EQ(r->body, std::string(r->body.size(), 'z'));
}

TEST(AgentRequest, NothingListeningIsUnreachable) {
  asio::io_context io;
  // With no listener on a free port the connect fails, which is reported as Unreachable rather
  // than Protocol.
  auto r = co_run(io, agent_request(rig::free_loopback_port(), "GET / HTTP/1.1\r\n\r\n", {}));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().kind == SshError::Kind::Unreachable) << r.error();
}

TEST(AgentRequest, AnswerWithoutCloseTimesOut) {
  // The whole answer arrives, but the connection stays open.
  std::atomic<bool> release{false};
  rig::LoopbackServer lingering([&](int fd) {
    rig::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n{}");
    // The connection is held open for up to 500 × 10 ms = 5 s, or until release is set, so no end
    // of stream reaches the client.
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
  });
  asio::io_context io;
  AgentRequestLimits limits;
  // The request has no body, so this 300 ms limit is the one that applies.
  limits.without_body = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = co_run(io, agent_request(lingering.port(), "GET / HTTP/1.1\r\n\r\n", {}, limits));
  auto took = std::chrono::steady_clock::now() - start;
  // release is set after the measurement so the server's callback returns at once.
  release = true;
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().kind == SshError::Kind::Timeout) << r.error();
  // The lower bound allows 20 ms of timer slack under 300 ms, and the upper bound is far below the
  // server's 5 s hold.
  EXPECT_GE(took, 280ms);
  EXPECT_LT(took, 3s);
}

TEST(AgentRequest, HeadsAndBodyGoOutByteForByte) {
  EXPECT_EQ(agent_health_request(51234, "tok-1").view(),
            "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:51234\r\nAuthorization: Bearer tok-1\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(agent_update_request_head(7, "t", "ab12", 1048576).view(),
            "POST /api/v1/agent/update HTTP/1.1\r\nHost: 127.0.0.1:7\r\nAuthorization: Bearer t\r\n"
            "X-Tarnwick-Sha256: ab12\r\nContent-Type: application/octet-stream\r\nContent-Length: 1048576\r\n"
            "Connection: close\r\n\r\n");

  // The server reads body.size() bytes after the head, so all 300000 bytes must arrive, in order,
  // after the head.
  const std::string body(300000, '\x01');
  ScriptedAgent agent("HTTP/1.1 202 Accepted\r\n\r\n", body.size());
  auto head = agent_update_request_head(agent.port(), "secret", "00ff", body.size());
  asio::io_context io;
  auto r = co_run(io, agent_request(agent.port(), head.view(), body));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 202);
  // Using EXPECT_TRUE on == keeps a failure from printing the whole request, with its token and
  // 300000-byte body.
  EXPECT_TRUE(agent.received() == std::string(head.view()) + body);
}

TEST(AgentVersion, IsTheTextAfterTheExactMarker) {
  struct Case {
    std::string body;
    std::optional<std::string> version;
  };
  // The marker must match exactly, so a space after the colon finds nothing. A missing closing
  // quote runs the value to the end, and in "a\"b" the escaped quote ends the value at the
  // backslash.
  const Case cases[] = {
      {R"({"status":"ok","version":"0.5.1"})", "0.5.1"},
      {R"({"version":""})", std::nullopt},
      {R"({"status":"ok"})", std::nullopt},
      {R"({"version": "0.5.1"})", std::nullopt},
      {R"({"version":"0.6.0-rc1)", "0.6.0-rc1"},
      {R"({"version":"a\"b"})", "a\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_version_from_body(c.body), c.version) << c.body;
}

}  // namespace
}  // namespace twk::desktop
