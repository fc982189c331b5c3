// One server's whole road through the program's commands, as the pages call
// them, on twk-invoke-testtrust (the real backend with a test update trust
// compiled in), from a fresh data folder: probe and trust the host key, log
// in, run the checks, install the agent (downloaded from the signed agent
// manifest of a fake update server), list, open, leave, open again, forget.
// Runs under netns-run (the server, the update server on the trust's fixed
// port and the backend share one private loopback) and with-keyring.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/servers/window.h"
#include "tests/rig/co_run.h"
#include "apps/desktop/ssh/tunnel.h"
#include "apps/desktop/stores/server_list.h"
#include "apps/desktop/update_client/tools/release_signing.h"
#include "apps/desktop/update_client/update_trust.h"
#include "platform/keyring_store.h"
#include "tests/rig/files.h"
#include "tests/rig/invoke/invoke_client.h"
#include "tests/rig/throwaway_server.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;
using rig::call_line;
using rig::object;
using rig::read_whole;

constexpr const char* kAgentVersion = "0.7.2";  // the manifest's, and what the fake agent reports
constexpr const char* kServerPassword = "пароль сервера 7";
// The installation's last message on its channel (7, the page's).
constexpr const char* kCompleted = R"({"window":"main","channel":7,"message":{"kind":"completed"}})";

std::string text(const Value& v) { return json::write_compact(v); }

// The value of an {"ok": …} answer; a failure (and null) otherwise.
Value ok(const expected<Value, std::string>& answer) {
  if (!answer) {
    ADD_FAILURE() << answer.error();
    return Value();
  }
  const Value* v = answer->find("ok");
  if (!v) {
    ADD_FAILURE() << "not answered ok: " << text(*answer);
    return Value();
  }
  return *v;
}

struct ServerWindow {
  std::string url;
  bool visible = false;
  std::uint16_t port = 0;
  std::string code;
};

// The window `label` as the runner lists it; nothing when there is none.
std::optional<ServerWindow> find_window(rig::InvokeProcess& app, const std::string& label) {
  const Value windows = ok(app.call(object({{"windows", Value()}}), 10s));
  if (!windows.is_array()) return std::nullopt;
  for (const Value& w : windows.items()) {
    if (!(*w.find("label") == Value(label))) continue;
    ServerWindow found{w.find("url")->as_string(), w.find("visible")->as_bool(), 0, {}};
    static const std::regex kLogin(R"(http://127\.0\.0\.1:(\d+)/login\?code=([0-9A-Za-z]+)&.*)");
    std::smatch m;
    if (std::regex_match(found.url, m, kLogin)) {
      found.port = static_cast<std::uint16_t>(std::stoul(m[1]));
      found.code = m[2];
    }
    return found;
  }
  return std::nullopt;
}

// The agent's login page through the tunnel the backend opened.
expected<AgentResponse, SshError> login_page(const ServerWindow& w) {
  asio::io_context io;
  const std::string head = "GET /login?code=" + w.code + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(w.port) +
                           "\r\nConnection: close\r\n\r\n";
  return rig::co_run(io, agent_request(w.port, head, {}));
}

bool is_event(const Value& note, const char* name) {
  const Value* event = note.find("event");
  return event && *event == Value(name) && *note.find("window") == Value("main");
}

TEST(ServerRoad, TheBuildsKeepTheirOwnTrust) {
  // The runner for tests carries the test release key only; the product's
  // runner carries the product's key only.
  auto test_key = release_public_key(read_whole(TWK_TEST_TRUST_DIR "/release.pem"));
  ASSERT_TRUE(test_key) << test_key.error();
  const std::string product_key(product_update_trust().release_public_key);
  ASSERT_NE(*test_key, product_key);
  const std::string test_runner = read_whole(TWK_INVOKE_TESTTRUST);
  const std::string product_runner = read_whole(TWK_INVOKE);
  EXPECT_NE(test_runner.find(*test_key), std::string::npos);
  EXPECT_EQ(test_runner.find(product_key), std::string::npos);
  EXPECT_NE(product_runner.find(product_key), std::string::npos);
  EXPECT_EQ(product_runner.find(*test_key), std::string::npos);
}

TEST(ServerRoad, FromAFreshDataFolderToForgotten) {
  // The downloads go straight to the loopback, whatever the caller's proxy.
  rig::clear_proxy_environment();

  auto server = rig::start_throwaway_server();
  ASSERT_TRUE(server);
  // The fake agent reports the version the manifest names.
  auto scripted = server->run_as_root(
      "mkdir -p /etc/tarnwick && cat > /etc/tarnwick/fake-agent.toml && chmod 0644 /etc/tarnwick/fake-agent.toml",
      std::string("version = \"") + kAgentVersion + "\"\n");
  ASSERT_TRUE(scripted && scripted->status == 0) << (scripted ? scripted->err : scripted.error());

  rig::UpdateServer updates(rig::UpdateServer::Identity::in_folder(TWK_TEST_TRUST_DIR), TWK_TEST_UPDATE_PORT);
  const std::string agent_binary = read_whole(TWK_FAKE_AGENT_PATH);
  ASSERT_FALSE(agent_binary.empty());
  updates.publish_agent(kAgentVersion, agent_binary);

  const fs::path data = fs::temp_directory_path() / "twk-road-data";
  ASSERT_FALSE(fs::exists(data));
  const fs::path err_file = fs::temp_directory_path() / "twk-road-stderr";
  auto started = rig::InvokeProcess::start({TWK_INVOKE_TESTTRUST, "--data-dir", data.string()}, err_file);
  ASSERT_TRUE(started) << started.error();
  rig::InvokeProcess& app = **started;

  const Value target = object({{"host", Value(server->host())},
                               {"port", Value(static_cast<std::uint64_t>(server->port()))},
                               {"user", Value(rig::ThrowawayServer::user(rig::UserKind::Root))}});
  const std::string id = "127.0.0.1:" + std::to_string(server->port());
  const std::string label = server_window_label(id);
  platform::KeyringStore keyring;
  const std::string token_name = "agent-token:" + id;

  // The host key, new to this computer, trusted as presented.
  const Value probe = ok(app.call(call_line("main", "ssh_probe_host", object({{"target", target}})), 30s));
  ASSERT_TRUE(probe.is_object()) << text(probe);
  EXPECT_EQ(text(*probe.find("status")), R"({"kind":"new"})");
  const Value* host_key = probe.find("hostKey");
  ASSERT_TRUE(host_key && host_key->find("fingerprint"));
  EXPECT_EQ(*host_key->find("fingerprint"), Value(server->host_key_fingerprint()));
  EXPECT_TRUE(
      ok(app.call(call_line("main", "ssh_trust_host", object({{"target", target}, {"hostKey", *host_key}})), 30s))
          .is_null());

  // Logged in with the root password; the checks.
  const Value auth = object({{"method", "password"},
                             {"password", Value(server->password(rig::UserKind::Root)->view())}});
  const Value session =
      ok(app.call(call_line("main", "ssh_connect", object({{"target", target}, {"auth", auth}})), 60s));
  EXPECT_EQ(session, Value("ssh-1"));
  const Value report = ok(app.call(call_line("main", "ssh_run_preflight", object({{"sessionId", session}})), 120s));
  ASSERT_TRUE(report.is_object()) << text(report);
  ASSERT_TRUE(report.find("canInstall") && report.find("canInstall")->is_bool()) << text(report);
  const Value* checks = report.find("checks");
  ASSERT_TRUE(checks && checks->is_array()) << text(report);
  std::vector<std::string> ids;
  for (const Value& c : checks->items()) {
    ids.push_back(c.find("id")->as_string());
    const std::string status = c.find("status")->as_string();
    EXPECT_TRUE(status == "pass" || status == "warn" || status == "fail") << text(c);
    EXPECT_TRUE(c.find("messageKey")->is_string()) << text(c);
    EXPECT_TRUE(c.find("params")->is_object()) << text(c);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"os", "arch", "privileges", "disk", "memory", "systemd", "internet",
                                           "time", "storage", "existingAgent"}));

  // The installation: the agent comes from the signed manifest.
  const Value installed = ok(app.call(call_line("main", "ssh_install_agent",
                                                object({{"sessionId", session},
                                                        {"appearance", Value::object()},
                                                        {"serverPassword", kServerPassword},
                                                        {"onEvent", object({{"__TWK_CHANNEL__", 7}})}})),
                                      240s));
  ASSERT_TRUE(installed.is_object()) << text(installed) << "\n" << read_whole(err_file);
  EXPECT_EQ(*installed.find("id"), Value(id));
  EXPECT_EQ(*installed.find("agentVersion"), Value(kAgentVersion));
  ASSERT_TRUE(app.wait_note([](const Value& n) { return text(n) == kCompleted; }, 10s)) << "no completion";
  std::vector<std::string> started_steps, finished_steps;
  bool logged_download = false;
  for (const Value& n : app.notes()) {
    const Value* message = n.find("message");
    if (!message) continue;
    EXPECT_EQ(*n.find("channel"), Value(7)) << text(n);
    const std::string kind = message->find("kind")->as_string();
    EXPECT_NE(kind, "stepFailed") << text(n);
    if (kind == "stepStarted") started_steps.push_back(message->find("stepId")->as_string());
    if (kind == "stepFinished") finished_steps.push_back(message->find("stepId")->as_string());
    if (kind == "log" && message->find("key")->as_string() == "agent") {
      const Value* values = message->find("values");
      logged_download |= values->find("arch")->as_string() == "x86_64" &&
                         values->find("version")->as_string() == kAgentVersion;
    }
  }
  const std::vector<std::string> steps = {"upload", "systemUser", "config", "service", "health", "deviceKey"};
  EXPECT_EQ(started_steps, steps);
  EXPECT_EQ(finished_steps, steps);
  EXPECT_TRUE(logged_download) << "the upload names the manifest's agent";
  EXPECT_EQ(text(app.notes().back()), kCompleted) << "the completion comes last";
  EXPECT_GE(updates.count("/updates/agent.json"), 1u);
  EXPECT_GE(updates.count("/updates/agent.json.sig"), 1u);
  EXPECT_EQ(updates.count("/files/tarnwick-agent"), 1u);
  EXPECT_EQ(read_whole(data / "agent" / (std::string("tarnwick-agent-x86_64-") + kAgentVersion)), agent_binary)
      << "the download is cached";
  auto installed_agent = server->read_file("/opt/tarnwick/tarnwick-agent");
  ASSERT_TRUE(installed_agent) << installed_agent.error();
  EXPECT_TRUE(*installed_agent == agent_binary) << "the server runs the published binary";
  {
    auto token = keyring.secret_get(token_name);
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->has_value()) << "the installation keeps the access token";
  }

  // The list, then the server in its window.
  EXPECT_EQ(ok(app.call(call_line("main", "servers_list"), 30s)), Value(json::Array{installed}));
  ok(app.call(call_line("main", "plugin:event|listen", object({{"event", "server-left"}, {"handler", 1}})), 10s));
  const Value open_args = object({{"serverId", id}, {"appearance", Value::object()}});
  EXPECT_EQ(text(ok(app.call(call_line("main", "server_open", open_args), 90s))), R"({"url":null})");
  auto first = find_window(app, label);
  ASSERT_TRUE(first) << "no server window";
  ASSERT_NE(first->port, 0) << first->url;
  EXPECT_NE(first->port, AGENT_PORT);
  EXPECT_FALSE(first->visible) << "hidden until its page has loaded";
  auto page = login_page(*first);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->status, 200) << page->body;
  EXPECT_EQ(ok(app.call(call_line("main", "server_active"), 10s)), Value(id));

  // The agent's page leaves and closes its own window: back to main.
  EXPECT_TRUE(ok(app.call(call_line(label, "server_leave"), 30s)).is_null());
  auto closed = app.call(call_line(label, "plugin:window|close"), 30s);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(app.wait_note([](const Value& n) { return is_event(n, "server-left"); }, 30s)) << "no server-left";
  EXPECT_FALSE(find_window(app, label)) << "the server window is gone";
  auto main_window = find_window(app, "main");
  ASSERT_TRUE(main_window);
  EXPECT_TRUE(main_window->visible);
  EXPECT_TRUE(ok(app.call(call_line("main", "server_active"), 10s)).is_null());

  // Opened again: a new entry code through a new tunnel.
  EXPECT_EQ(text(ok(app.call(call_line("main", "server_open", open_args), 90s))), R"({"url":null})");
  auto second = find_window(app, label);
  ASSERT_TRUE(second) << "no server window after reopening";
  ASSERT_NE(second->port, 0) << second->url;
  EXPECT_NE(second->code, first->code);
  auto second_page = login_page(*second);
  ASSERT_TRUE(second_page) << second_page.error().message();
  EXPECT_EQ(second_page->status, 200);

  // Forgotten with its window open: the window closes as a leave, nothing
  // of the server is kept.
  EXPECT_TRUE(ok(app.call(call_line("main", "server_forget", object({{"serverId", id}})), 60s)).is_null());
  EXPECT_TRUE(app.wait_note([](const Value& n) { return is_event(n, "server-left"); }, 30s))
      << "the forget closes the window as a leave";
  EXPECT_FALSE(find_window(app, label));
  EXPECT_EQ(ok(app.call(call_line("main", "servers_list"), 30s)), Value::array());
  EXPECT_TRUE(ok(app.call(call_line("main", "server_active"), 10s)).is_null());

  auto exit_code = app.finish(30s);
  ASSERT_TRUE(exit_code) << exit_code.error();
  EXPECT_EQ(*exit_code, 0) << read_whole(err_file);
  auto token = keyring.secret_get(token_name);
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->has_value()) << "the access token is gone";
  auto list = load_server_list(data / "servers.json");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->profiles.empty());
  EXPECT_FALSE(fs::exists(data / "active-server"));
}

}  // namespace
}  // namespace twk::desktop
