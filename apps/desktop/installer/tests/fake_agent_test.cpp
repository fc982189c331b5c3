// The fake agent on its own: it reads an agent.toml as the installation
// writes it and answers the application's agent client.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/installer/agent_secrets.h"
#include "apps/desktop/installer/steps.h"
#include "tests/rig/co_run.h"
#include "base/json.h"
#include "base/sha256.h"

// posix_spawn receives this process's environment, so the agent runs with the test's environment.
extern char** environ;

namespace twk::desktop {
namespace {

namespace fs = std::filesystem;
using rig::co_run;

// This password is hashed into agent.toml, and the recovery check sends it again in plain text.
constexpr const char* kPassword = "the server password";

// One fake agent process on a free port, with agent.toml (and the script,
// when given) in a folder of its own.
class FakeAgent {
 public:
  // The constructor writes agent.toml through agent_config_text, as the installation does, plus
  // the script file if one is given. It then spawns the agent and waits for the port the agent
  // writes.
  explicit FakeAgent(const std::string& script = {}) {
    // count_ gives each agent in this process a folder of its own, even within one test.
    dir_ = fs::temp_directory_path() / ("twk-fake-agent-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    fs::create_directories(dir_);
    token_ = std::string(generate_agent_token()->view());
    AgentInstallContext context;
    context.target = {"srv", 22, "admin"};
    // The config holds only the token's hash; the plain token stays here so requests can
    // authenticate.
    context.token_sha256 = sha256_hex(token_);
    context.password_hash = std::move(*hash_server_password(SecretBuffer(kPassword)));
    std::ofstream(dir_ / "agent.toml") << agent_config_text(context).view();
    // The agent reads fake-agent.toml beside agent.toml. The Scripted and NeverClosing tests use
    // it to change the agent's answers.
    if (!script.empty()) std::ofstream(dir_ / "fake-agent.toml") << script;
    const std::string config = (dir_ / "agent.toml").string(), port_file = (dir_ / "port").string();
    // "--port 0" lets the agent choose a free port, which it writes to port_file.
    std::vector<std::string> args = {TWK_FAKE_AGENT_PATH, "--config", config, "--port", "0", "--port-file", port_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // If the spawn fails, pid_ is 0, so the destructor signals nothing. port_ also stays 0, and
    // each test's ASSERT_NE on the port stops it.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    // The port file is polled up to 100 times, 50 ms apart (about 5 s), until it holds a number.
    for (int i = 0; i < 100 && port_ == 0; ++i) {
      std::ifstream in(port_file);
      if (!(in >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // waitpid reaps the killed child before its folder is removed.
  ~FakeAgent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  static inline int count_ = 0;
  fs::path dir_;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
  std::string token_;
};

// Builds a raw HTTP/1.1 request head. Authorization is left out when the token is empty, and
// `extra` must be whole header lines ending in "\r\n". "Connection: close" makes the agent end its
// reply by closing the connection.
std::string head(std::string_view method, std::string_view path, std::uint16_t port, std::string_view token,
                 std::size_t length = 0, std::string_view extra = {}) {
  std::string h = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!token.empty()) h += "Authorization: Bearer " + std::string(token) + "\r\n";
  h += extra;
  h += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  return h;
}

// Each request gets its own io_context and is run to completion. The one limit fills both places
// of agent_request's pair.
expected<AgentResponse, SshError> request(std::uint16_t port, std::string_view h, std::string_view body = {},
                                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  asio::io_context io;
  return co_run(io, agent_request(port, h, body, {limit, limit}));
}

// Returns the string member `name` of a JSON object body. It returns empty when the body is not
// JSON or not an object, when the member is missing, or when the member is not a string.
std::string field(const std::string& body, std::string_view name) {
  auto v = json::parse(body);
  if (!v || !v->is_object() || !v->find(name) || !v->find(name)->get_string()) return {};
  return *v->find(name)->get_string();
}

TEST(FakeAgent, TokensPasswordsEntryCodesAndUpdates) {
  FakeAgent agent;
  ASSERT_NE(agent.port(), 0);
  const auto port = agent.port();

  // The fixed probe request gets 200 and the agent's default version, 0.4.3.
  auto health = request(port, std::string(DEVICE_KEY_PROBE_REQUEST));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"status":"ok","version":"0.4.3"})");
  auto with_token = request(port, agent_health_request(port, agent.token()).view());
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->status, 200);

  auto code = request(port, head("POST", "/api/v1/entry-code", port, agent.token()));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->status, 200);
  const std::string entry_code = field(code->body, "code");
  EXPECT_FALSE(entry_code.empty());
  // Sixty-four zeros make a well-formed but wrong token, and it gets 401 just as a missing token
  // does.
  EXPECT_EQ(request(port, head("POST", "/api/v1/entry-code", port, std::string(64, '0')))->status, 401);
  EXPECT_EQ(request(port, head("POST", "/api/v1/entry-code", port, ""))->status, 401);

  // An entry code works once: the first login gives 200 even with an extra query parameter, and
  // the same code then gives 403.
  EXPECT_EQ(request(port, head("GET", "/login?code=" + entry_code + "&style=glass", port, ""))->status, 200);
  EXPECT_EQ(request(port, head("GET", "/login?code=" + entry_code, port, ""))->status, 403);  // used up

  const std::string binary = "new agent binary";
  const std::string wrong_sum = "X-Tarnwick-Sha256: " + std::string(64, '0') + "\r\n";
  // A digest header that does not match the body is refused with 400. The head from
  // agent_update_request_head with the right digest gets 202, and health then reports 0.5.0.
  EXPECT_EQ(request(port, head("POST", "/api/v1/agent/update", port, agent.token(), binary.size(), wrong_sum), binary)->status, 400);
  auto update = request(port, agent_update_request_head(port, agent.token(), sha256_hex(binary), binary.size()).view(), binary);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->status, 202);
  EXPECT_EQ(agent_version_from_body(request(port, agent_health_request(port, agent.token()).view())->body), "0.5.0");

  // Recovery: the wrong password is refused with a code, the right one
  // gives a new token and the old one stops working.
  const std::string wrong = R"({"password":"nope"})";
  auto refused = request(port, head("POST", "/api/v1/recover", port, "", wrong.size()), wrong);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(field(refused->body, "code"), "SERVER_PASSWORD_WRONG");
  // Concatenating is enough here because kPassword has no quote or backslash to escape.
  const std::string right = std::string(R"({"password":")") + kPassword + "\"}";
  auto recovered = request(port, head("POST", "/api/v1/recover", port, "", right.size()), right);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, 200);
  const std::string new_token = field(recovered->body, "token");
  // The new token has the same 64-character form as a generated one. The old token is refused from
  // now on.
  EXPECT_EQ(new_token.size(), 64u);
  EXPECT_EQ(request(port, head("POST", "/api/v1/entry-code", port, new_token))->status, 200);
  EXPECT_EQ(request(port, head("POST", "/api/v1/entry-code", port, agent.token()))->status, 401);
}

TEST(FakeAgent, Scripted) {
  // The script gives version 0.4.9 and health answers only from the third connection. The entry
  // code returns 404, and an update switches to 0.6.0 once two more probes have passed.
  FakeAgent agent(
      "version = \"0.4.9\"\n[health]\nanswer_from = 3\n[entry_code]\nstatus = 404\n"
      "[update]\nnew_version = \"0.6.0\"\nafter_probes = 2\n");
  ASSERT_NE(agent.port(), 0);
  const auto port = agent.port();
  const std::string probe(DEVICE_KEY_PROBE_REQUEST);
  // The first two probes have the connection closed without an HTTP answer, which the client
  // reports as a Protocol error.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto closed = request(port, probe);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), SshError::of(SshError::Kind::Protocol, "агент ответил не по HTTP").message());
  }
  // The third probe is the first one answered, with the scripted version.
  EXPECT_EQ(agent_version_from_body(request(port, probe)->body), "0.4.9");
  EXPECT_EQ(request(port, head("POST", "/api/v1/entry-code", port, agent.token()))->status, 404);

  const std::string binary = "x";
  // The update is accepted with 202, but the version stays 0.4.9 for the next two probes
  // (after_probes = 2) and turns 0.6.0 on the third.
  EXPECT_EQ(request(port, agent_update_request_head(port, agent.token(), sha256_hex(binary), 1).view(), binary)->status, 202);
  EXPECT_EQ(agent_version_from_body(request(port, probe)->body), "0.4.9");
  EXPECT_EQ(agent_version_from_body(request(port, probe)->body), "0.4.9");
  EXPECT_EQ(agent_version_from_body(request(port, probe)->body), "0.6.0");
}

TEST(FakeAgent, NeverClosing) {
  FakeAgent agent("never_close = true\n");
  ASSERT_NE(agent.port(), 0);
  // With never_close the agent holds the connection open, so the 500 ms limit ends the request as
  // a Timeout instead of waiting the default 10 s.
  auto held = request(agent.port(), std::string(DEVICE_KEY_PROBE_REQUEST), {}, std::chrono::milliseconds(500));
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().kind == SshError::Kind::Timeout);
}

}  // namespace
}  // namespace twk::desktop
