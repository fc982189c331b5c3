// The server commands through the dispatcher against a throwaway server
// whose fake agent the installer put in place: open, the server window and
// its navigation, leave, reopen, forget; the agent's failing answers; access
// recovery with the server password.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "apps/desktop/servers/active.h"
#include "apps/desktop/servers/agent_listener.h"
#include "apps/desktop/servers/open_server.h"
#include "apps/desktop/servers/saved_server.h"
#include "apps/desktop/servers/tests/impostor.h"
#include "apps/desktop/servers/tests/live_server.h"
#include "apps/desktop/servers/tests/server_app.h"
#include "apps/desktop/servers/tests/socket_play.h"
#include "tests/rig/sshd_fixture.h"

namespace twk::desktop {
namespace {

using namespace test;

class ServersLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installed = install_agent_on_throwaway_server().release(); }
  static void TearDownTestSuite() {
    delete installed;
    installed = nullptr;
  }
  // Every test starts from the installation's secrets (an earlier test may
  // have forgotten the server).
  void SetUp() override {
    ASSERT_TRUE(installed) << "no installed server";
    ASSERT_TRUE(installed->secrets->secret_set(agent_token_secret(id()), installed->token));
  }

  ServerSeed seed() const {
    ServerSeed s;
    s.secrets = installed->secrets;
    s.profiles = {installed->profile};
    s.known_hosts = installed->known_hosts();
    return s;
  }
  const std::string& id() const { return installed->profile.id; }
  json::Value open_args() const { return object({{"serverId", id()}, {"appearance", json::Value::object()}}); }
  // Opens the server's window with "main" listening for "server-cut-off"
  // and checks that the window's tunnel works.
  void open_watched_window(ServerApp& s, struct OpenedWindow& w) const;

  static InstalledServer* installed;
};
InstalledServer* ServersLive::installed = nullptr;

// An HTTP request straight to a loopback port.
expected<AgentResponse, SshError> http_get(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  const std::string head =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  return rig::co_run(io, agent_request(port, head, {}));
}

struct OpenedWindow {
  std::string label, url, code;
  std::uint16_t port = 0;
};

OpenedWindow opened_window(ServerApp& s, const std::string& id) {
  OpenedWindow w{server_window_label(id), {}, {}, 0};
  s.on_main([&] {
    if (auto* win = s.headless->window(w.label)) w.url = win->url();
  });
  std::smatch m;
  static const std::regex kUrl(
      R"(http://127\.0\.0\.1:(\d+)/login\?code=([0-9a-f]+)&style=glass&brand=toffee&theme=system&motion=system&lang=ru)");
  if (std::regex_match(w.url, m, kUrl)) {
    w.port = static_cast<std::uint16_t>(std::stoul(m[1]));
    w.code = m[2];
  }
  return w;
}

void ServersLive::open_watched_window(ServerApp& s, OpenedWindow& w) const {
  auto listening = s.call("main", "plugin:event|listen", object({{"event", "server-cut-off"}, {"handler", 1}}));
  ASSERT_TRUE(listening.ok) << json::write_compact(listening.value);
  auto opened = s.call("main", "server_open", open_args());
  ASSERT_TRUE(opened.ok) << error_message(opened);
  w = opened_window(s, id());
  ASSERT_NE(w.port, 0) << w.url;
  ASSERT_TRUE(http_get(w.port, "/api/v1/health")) << "the window's tunnel works";
}

bool visible(ServerApp& s, const std::string& label) {
  bool v = false;
  s.on_main([&] {
    if (auto* w = s.headless->window(label)) v = w->is_visible();
  });
  return v;
}

// Main thread: the payload of the last event `name` the page of `label`
// received, or nothing.
std::optional<json::Value> event_payload(ServerApp& s, const std::string& label, std::string_view name) {
  std::optional<json::Value> payload;
  if (auto* w = s.headless->window(label))
    for (const auto& item : w->received())
      if (item.is_array() && item.items().size() == 3 && item.items()[0] == json::Value("e") &&
          item.items()[1] == json::Value(name))
        payload = item.items()[2];
  return payload;
}

// The server's entry in open_servers, or nullptr.
std::shared_ptr<OpenServer> open_entry(ServerApp& s, const std::string& id) {
  return s.await([](ServerState& servers, std::string id) -> asio::awaitable<std::shared_ptr<OpenServer>> {
    auto guard = co_await servers.open_servers.lock.lock();
    auto it = servers.open_servers.value.find(id);
    co_return it == servers.open_servers.value.end() ? nullptr : it->second;
  }(*s.servers, id));
}

// The window's server is still open with no refusal recorded by its tunnel,
// the window stays, and "main" was told of no cut-off.
void expect_window_untouched(ServerApp& s, const OpenedWindow& w, const std::string& id) {
  auto entry = open_entry(s, id);
  ASSERT_TRUE(entry) << "the window's server is still open";
  EXPECT_FALSE(entry->tunnel.refused());
  entry.reset();
  s.on_main([&] {
    EXPECT_NE(s.headless->window(w.label), nullptr) << "the window stays";
    EXPECT_FALSE(event_payload(s, "main", "server-cut-off")) << "main was told nothing";
  });
}

TEST_F(ServersLive, OpenLeaveReopenForget) {
  ServerApp s(seed());
  const auto& server = *installed->server;
  const auto ports_before = listening_ports();
  EXPECT_EQ(s.run([&] {
    auto list = s.call("main", "servers_list");
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.value, json::Value(json::Array{server_profile_value(installed->profile)}));
    ASSERT_TRUE(s.app->get_window("main")->show());
    s.call("main", "plugin:event|listen", object({{"event", "server-left"}, {"handler", 1}}));

    auto opened = s.call("main", "server_open", open_args());
    ASSERT_TRUE(opened.ok) << error_message(opened);
    EXPECT_EQ(opened.value, object({{"url", json::Value()}}));

    // The hidden, undecorated window on the agent's login page, through a
    // tunnel of its own.
    OpenedWindow w = opened_window(s, id());
    ASSERT_NE(w.port, 0) << w.url;
    EXPECT_NE(w.port, AGENT_PORT);
    shell::WindowSpec window_spec;
    s.on_main([&] { window_spec = s.headless->window(w.label)->window_spec(); });
    EXPECT_FALSE(window_spec.visible);
    EXPECT_FALSE(window_spec.decorations);
    EXPECT_EQ(window_spec.title, "Tarnwick");
    EXPECT_EQ(window_spec.inner_size, (shell::LogicalSize{1100, 760}));
    EXPECT_EQ(window_spec.min_inner_size, (shell::LogicalSize{360, 560}));
    EXPECT_TRUE(window_spec.zoom_hotkeys);
    ASSERT_TRUE(window_spec.background_color);
    EXPECT_EQ(window_spec.background_color->a, 255);
    EXPECT_FALSE(visible(s, w.label));
    EXPECT_EQ(read_active_server(s.data / "active-server"), id());
    EXPECT_EQ(s.call("main", "server_active").value, json::Value(id()));
    EXPECT_EQ(s.open_server_count(), 1u);
    EXPECT_EQ(ssh_connections(server), 1);

    // The page the window loads is the agent's, with a code it issued.
    auto page = http_get(w.port, "/login?code=" + w.code);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Агент на связи"), std::string::npos) << page->body;

    // Loaded: the server window takes the main window's place.
    s.on_main([&] { s.headless->window(w.label)->finish_load(); });
    EXPECT_TRUE(visible(s, w.label));
    EXPECT_FALSE(visible(s, "main"));

    // Navigation stays on the tunnel.
    auto window = *s.app->get_window(w.label);
    const std::string p = std::to_string(w.port);
    for (const std::string& refused : {"http://127.0.0.1:" + p + "@evil.example/", "http://localhost:" + p + "/",
                                       "http://127.0.0.1:" + std::to_string(w.port + 1) + "/",
                                       "https://127.0.0.1:" + p + "/"})
      EXPECT_FALSE(window.navigate(refused)) << refused;
    EXPECT_TRUE(window.navigate("http://127.0.0.1:" + p + "/login?code=" + w.code));

    // Opening it again only brings it to the front: no new login.
    ASSERT_TRUE(s.app->get_window("main")->show());
    auto again = s.call("main", "server_open", open_args());
    EXPECT_TRUE(again.ok) << error_message(again);
    EXPECT_FALSE(visible(s, "main"));
    EXPECT_EQ(ssh_connections(server), 1);
    EXPECT_EQ(s.open_server_count(), 1u);

    // The agent's page leaves and closes its window.
    auto left = s.call(w.label, "server_leave");
    ASSERT_TRUE(left.ok) << json::write_compact(left.value);
    EXPECT_FALSE(std::filesystem::exists(s.data / "active-server"));
    EXPECT_EQ(s.open_server_count(), 0u);
    EXPECT_FALSE(http_get(w.port, "/login")) << "the tunnel port is closed";
    EXPECT_TRUE(s.eventually([&] { return ssh_connections(server) == 0; }));
    s.on_main([&] { s.headless->window(w.label)->invoke("plugin:window|close"); });
    EXPECT_TRUE(s.eventually([&] { return !s.headless->window(w.label); }));
    EXPECT_TRUE(s.eventually([&] { return s.received_event("main", "server-left"); }));
    EXPECT_TRUE(visible(s, "main"));
    EXPECT_FALSE(s.app->get_window(w.label));

    // Reopened: a new login and a new tunnel.
    auto reopened = s.call("main", "server_open", open_args());
    ASSERT_TRUE(reopened.ok) << error_message(reopened);
    OpenedWindow w2 = opened_window(s, id());
    ASSERT_NE(w2.port, 0) << w2.url;
    EXPECT_EQ(ssh_connections(server), 1);

    // Forgotten with its window open: back to main, nothing kept.
    auto forgot = s.call("main", "server_forget", object({{"serverId", id()}}));
    ASSERT_TRUE(forgot.ok) << error_message(forgot);
    EXPECT_TRUE(s.eventually([&] { return !s.headless->window(w2.label); }));
    EXPECT_TRUE(visible(s, "main"));
    EXPECT_EQ(s.call("main", "servers_list").value, json::Value::array());
    EXPECT_FALSE(std::filesystem::exists(s.data / "active-server"));
    auto token = installed->secrets->secret_get(agent_token_secret(id()));
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->has_value());
    EXPECT_TRUE(s.eventually([&] { return ssh_connections(server) == 0; }));
    EXPECT_TRUE(s.eventually([&] { return listening_ports() == ports_before; }));
  }), kBodyDone) << "the application keeps running";
  auto saved = load_server_list(s.data / "servers.json");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->profiles.empty());
}

TEST_F(ServersLive, AgentAnswersThatFailTheOpening) {
  struct Case {
    const char* name;
    const char* script;
    const char* code;
    const char* stored_version = nullptr;  // the profile's agentVersion afterwards, when checked
  };
  const std::vector<Case> cases = {
      {"health 503", "[health]\nstatus = 503\n", "SERVER_AGENT_SILENT"},
      {"health 401: the token was replaced", "[health]\nstatus = 401\n", "SERVER_TOKEN_REJECTED"},
      {"health 403", "[health]\nstatus = 403\n", "SERVER_TOKEN_REJECTED"},
      {"entry code not a text", "version = \"0.5.0\"\n[entry_code]\nstatus = 200\nbody = '{\"code\":17}'\n",
       "SERVER_AGENT_SILENT", "0.5.0"},
      // The reported text is kept as the agent gives it, version rule or not.
      {"entry code 500 after a version that is no version number",
       "version = \"latest\"\n[entry_code]\nstatus = 500\n", "SERVER_AGENT_SILENT", "latest"},
      {"entry code 401", "[entry_code]\nstatus = 401\n", "SERVER_TOKEN_REJECTED"},
      {"entry code 404", "[entry_code]\nstatus = 404\n", "SERVER_AGENT_TOO_OLD"},
      {"entry code 500", "[entry_code]\nstatus = 500\n", "SERVER_AGENT_SILENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(installed->script_agent(c.script));
    ServerApp s(seed());
    const auto ports_before = listening_ports();
    // The window built at the start goes again unseen: "main" stays, and
    // the program runs on.
    EXPECT_EQ(s.run([&] {
      ASSERT_TRUE(s.app->get_window("main")->show());
      auto got = s.call("main", "server_open", open_args());
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(error_code(got), c.code) << error_message(got);
      EXPECT_FALSE(s.app->get_window(server_window_label(id())));
      EXPECT_TRUE(visible(s, "main"));
      EXPECT_EQ(s.open_server_count(), 0u);
      EXPECT_EQ(listening_ports(), ports_before) << "the tunnel port refuses connections";
      EXPECT_TRUE(s.eventually([&] { return ssh_connections(*installed->server) == 0; }));
    }), kBodyDone);
    EXPECT_FALSE(std::filesystem::exists(s.data / "active-server"));
    if (c.stored_version) {
      auto saved = load_server_list(s.data / "servers.json");
      ASSERT_TRUE(saved);
      ASSERT_EQ(saved->profiles.size(), 1u);
      EXPECT_EQ(saved->profiles[0].agent_version, c.stored_version) << "the reported version is kept";
    }
  }
  ASSERT_TRUE(installed->script_agent(""));
}

// While the server is reached its window stands already, hidden and empty
// (its web process starts meanwhile): nothing is loaded into it before the
// agent's page is known. A second opening of the server meanwhile does as it
// always did: its own login, then the window step, which the first one's
// window refuses; it leaves the first one's entry and window alone.
TEST_F(ServersLive, TheWindowStandsEmptyWhileTheServerIsReached) {
  ServerApp s(seed());
  EXPECT_EQ(s.run([&] {
    ASSERT_TRUE(s.app->get_window("main")->show());
    const std::string label = server_window_label(id());
    std::future<PageAnswer> first, second;
    {
      // Held, the lock of open_servers stops both openings once they have
      // reached the agent, before either registers its entry.
      std::optional<AsyncMutex::Guard> guard;
      ASSERT_TRUE(s.eventually([&] { return (guard = s.servers->open_servers.lock.try_lock()).has_value(); }));
      first = std::async(std::launch::async, [&] { return s.call("main", "server_open", open_args()); });
      ASSERT_TRUE(s.eventually([&] { return s.headless->window(label) != nullptr; }));
      second = std::async(std::launch::async, [&] { return s.call("main", "server_open", open_args()); });
      EXPECT_TRUE(s.eventually([&] { return ssh_connections(*installed->server) == 2; })) << "both log in";
      s.on_main([&] {
        auto* window = s.headless->window(label);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->url(), shell::kEmptyDocument);
        EXPECT_TRUE(window->received().empty());
        EXPECT_FALSE(window->is_visible());
        EXPECT_EQ(s.app->get_window(label)->url().value_or("?"), "") << "no page yet";
        EXPECT_TRUE(s.headless->window("main")->is_visible());
      });
    }
    const PageAnswer one = first.get(), two = second.get();
    ASSERT_TRUE(one.ok) << error_message(one);
    EXPECT_FALSE(two.ok);
    EXPECT_EQ(error_code(two), "SERVER_WINDOW_FAILED") << error_message(two);
    const OpenedWindow w = opened_window(s, id());
    ASSERT_NE(w.port, 0) << w.url;
    EXPECT_EQ(s.open_server_count(), 1u);
    EXPECT_TRUE(s.eventually([&] { return ssh_connections(*installed->server) == 1; }));
    s.on_main([&] { EXPECT_FALSE(s.headless->window(w.label)->loads_blocked()); });
    auto page = http_get(w.port, "/login?code=" + w.code);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->status, 200);

    // Loaded: the window takes the main window's place; the leave ends all.
    s.on_main([&] { s.headless->window(w.label)->finish_load(); });
    EXPECT_TRUE(visible(s, w.label));
    EXPECT_FALSE(visible(s, "main"));
    EXPECT_TRUE(s.call(w.label, "server_leave").ok);
    s.on_main([&] { s.headless->window(w.label)->invoke("plugin:window|close"); });
    EXPECT_TRUE(s.eventually([&] { return !s.headless->window(w.label); }));
    EXPECT_TRUE(visible(s, "main"));
    EXPECT_TRUE(s.eventually([&] { return ssh_connections(*installed->server) == 0; }));
  }), kBodyDone) << "the application keeps running";
}

TEST_F(ServersLive, EntryCodeIsEncodedIntoTheAddress) {
  ASSERT_TRUE(installed->script_agent("[entry_code]\nstatus = 200\nbody = '{\"code\":\"a b&c=d/é#\"}'\n"));
  ServerApp s(seed());
  s.run([&] {
    auto opened = s.call("main", "server_open", open_args());
    ASSERT_TRUE(opened.ok) << error_message(opened);
    std::string url;
    s.on_main([&] { url = s.headless->window(server_window_label(id()))->url(); });
    static const std::regex kUrl(
        R"(http://127\.0\.0\.1:\d+/login\?code=a%20b%26c%3Dd%2F%C3%A9%23&style=glass&brand=toffee&theme=system&motion=system&lang=ru)");
    EXPECT_TRUE(std::regex_match(url, kUrl)) << url;
    EXPECT_TRUE(s.call(server_window_label(id()), "server_leave").ok);
  });
  ASSERT_TRUE(installed->script_agent(""));
}

TEST_F(ServersLive, RecoveryFromAnotherComputer) {
  auto& server = *installed->server;
  ASSERT_TRUE(installed->script_agent("version = \"0.9.1\"\n"));
  // Another computer: no device key, no token, no profile; the wizard has
  // trusted the host key and logged in with the root password.
  ServerSeed fresh;
  fresh.known_hosts = installed->known_hosts();
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  fresh.secrets = secrets;
  ServerApp s(std::move(fresh));
  s.run([&] {
    SshTarget target{server.host(), server.port(), rig::ThrowawayServer::user(rig::UserKind::Root)};
    SshAuth auth{SshAuth::Password{*server.password(rig::UserKind::Root)}};
    auto connection =
        s.await(connect_with_auth(*s.ssh->client_config, target, server.host_key_fingerprint(), std::move(auth)));
    ASSERT_TRUE(connection);
    const std::string session = s.await(register_session(*s.ssh, *connection, std::nullopt));
    auto recover = [&](const char* password, const std::string& in = {}) {
      return s.call("main", "server_recover_access",
                    object({{"sessionId", in.empty() ? session : in}, {"password", password}}));
    };

    // A login whose ~/.ssh cannot take the key: the script's own error,
    // before the password is sent.
    ASSERT_TRUE(server.run_as_root("rm -rf /home/rig-plain/.ssh && touch /home/rig-plain/.ssh"));
    SshTarget plain_target{server.host(), server.port(), rig::ThrowawayServer::user(rig::UserKind::Plain)};
    SshAuth plain_auth{SshAuth::Password{*server.password(rig::UserKind::Plain)}};
    auto plain = s.await(
        connect_with_auth(*s.ssh->client_config, plain_target, server.host_key_fingerprint(), std::move(plain_auth)));
    ASSERT_TRUE(plain);
    const std::string plain_session = s.await(register_session(*s.ssh, *plain, std::nullopt));
    auto refused = recover(kServerPassword, plain_session);
    EXPECT_EQ(error_code(refused), "RECOVERY_FAILED");
    const std::string prefix = "пароль сервера не подошёл: ";
    EXPECT_TRUE(error_message(refused).starts_with(prefix) && error_message(refused).size() > prefix.size() &&
                !error_message(refused).ends_with("\n"))
        << error_message(refused);
    EXPECT_EQ(error_message(refused).find("SERVER_PASSWORD_WRONG"), std::string::npos);

    auto wrong = recover("не тот пароль");
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(error_code(wrong), "RECOVERY_FAILED");
    EXPECT_EQ(error_message(wrong), "пароль сервера не подошёл: SERVER_PASSWORD_WRONG");
    auto none = secrets->secret_get(agent_token_secret(id()));
    EXPECT_TRUE(none && !none->has_value());

    auto right = recover(kServerPassword);
    ASSERT_TRUE(right.ok) << error_message(right);
    const json::Value* version = right.value.find("agentVersion");
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, json::Value("0.4.3")) << "the installation's default version";
    EXPECT_EQ(*right.value.find("id"), json::Value(id()));
    auto token = secrets->secret_get(agent_token_secret(id()));
    ASSERT_TRUE(token && token->has_value());
    EXPECT_EQ((*token)->size(), 64u);
    EXPECT_EQ(s.call("main", "servers_list").value.items().size(), 1u);

    // This computer's own key now opens the server with the new token.
    auto opened = s.call("main", "server_open", open_args());
    ASSERT_TRUE(opened.ok) << error_message(opened);
    ASSERT_TRUE(s.call(server_window_label(id()), "server_leave").ok);
    // The open stored the version the agent reports.
    auto listed = s.call("main", "servers_list").value;
    ASSERT_EQ(listed.items().size(), 1u);
    EXPECT_EQ(*listed.items()[0].find("agentVersion"), json::Value("0.9.1"));

    // A token that would not fit in a header is refused, and the stored
    // one stays.
    ASSERT_TRUE(installed->script_agent("[recover]\nstatus = 200\nbody = '{\"token\":\"abc\\r\\nX-Other: 1\"}'\n"));
    auto unsafe = recover(kServerPassword);
    EXPECT_EQ(error_code(unsafe), "RECOVERY_FAILED") << error_message(unsafe);
    auto kept = secrets->secret_get(agent_token_secret(id()));
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_EQ((*kept)->view(), (*token)->view());

    auto still = s.await(get_session(*s.ssh, session));
    EXPECT_TRUE(still) << "the wizard's session stays";
  });
  ASSERT_TRUE(installed->script_agent(""));
}

// Whoever holds the agent's port, unless it is the agent's own system
// account, gets neither the token (an opening) nor the server password (a
// recovery), and a recovery adds no key for the login: the agent is judged
// before either. The account is looked up as the server has it, whatever the
// login's start files put first in PATH.
TEST_F(ServersLive, AListenerOfAnotherAccountGetsNeitherTokenNorPassword) {
  auto& server = *installed->server;
  // Stand-ins for `id`, `getent` and `awk` first in PATH from root's
  // ~/.bashrc (which bash reads under sshd): they call the agent's name the
  // system account of the uid that $u holds, and show rig-plain's sockets as
  // the agent account's.
  const std::string stand_ins =
      "mkdir -p /tmp/fakebin && p=$(/usr/bin/id -u rig-plain) && a=$(/usr/bin/id -u tarnwick) && "
      "printf '#!/bin/sh\\n/usr/bin/awk \"$@\" | /usr/bin/sed \"s/ \\\\([0-9A-F][0-9A-F]\\\\) %s / \\\\1 %s /\"\\n' "
      "\"$p\" \"$a\" > /tmp/fakebin/awk && chmod 755 /tmp/fakebin/awk && "
      "printf '#!/bin/sh\\nif [ \"$1\" = -u ] && [ \"$2\" = tarnwick ]; then echo %s; else exec /usr/bin/id \"$@\"; "
      "fi\\n' \"$u\" > /tmp/fakebin/id && "
      "printf '#!/bin/sh\\nif [ \"$1\" = passwd ] && [ \"$2\" = tarnwick ]; then "
      "echo tarnwick:x:%s:%s::/var/lib/tarnwick:/usr/sbin/nologin; else exec /usr/bin/getent \"$@\"; fi\\n' "
      "\"$u\" \"$u\" > /tmp/fakebin/getent && chmod 755 /tmp/fakebin/id /tmp/fakebin/getent && "
      "{ [ ! -e /root/.bashrc ] || cp /root/.bashrc /root/.bashrc.kept; } && "
      "{ echo 'PATH=/tmp/fakebin:$PATH; export PATH'; cat /root/.bashrc.kept 2>/dev/null; } > /root/.bashrc.new && "
      "mv /root/.bashrc.new /root/.bashrc";
  const std::string no_stand_ins =
      "rm -rf /tmp/fakebin; if [ -e /root/.bashrc.kept ]; then mv /root/.bashrc.kept /root/.bashrc; "
      "else rm -f /root/.bashrc; fi";
  // A person's own account of the agent's name (the preflight's accountTaken):
  // a login shell. The agent keeps running as it.
  const std::string person = "usermod -s /bin/bash tarnwick";
  const std::string system = "usermod -s /usr/sbin/nologin tarnwick";
  struct Case {
    const char* name;
    bool impostor;  // the agent program started as rig-plain in the agent's place
    std::string setup, undo;  // root scripts on the server
  } cases[] = {
      {"another account's program", true, "", ""},
      {"another account's program, stand-ins first in the login's PATH naming its uid", true,
       "u=$(/usr/bin/id -u rig-plain) && " + stand_ins, no_stand_ins},
      {"a person's own account of the agent's name", false, person, system},
      {"a person's own account, stand-ins first in the login's PATH calling it the system account", false,
       person + " && u=$(/usr/bin/id -u tarnwick) && " + stand_ins, no_stand_ins + "; " + system},
  };
  auto root_out = [&](const std::string& script) {
    auto done = server.run_as_root(script);
    return done ? done->out : "(" + done.error() + ")";
  };
  const std::string keys = "cat /root/.ssh/authorized_keys 2>/dev/null | sha256sum";
  const std::string agent_requests = "grep -c '/api/' /run/rig-systemd/units/tarnwick-agent.service.err || true";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::optional<Impostor> impostor;
      if (c.impostor) {
        impostor.emplace(server);
        ASSERT_TRUE(impostor->running());
      }
      if (!c.setup.empty()) {
        auto set = server.run_as_root(c.setup);
        ASSERT_TRUE(set && set->status == 0) << (set ? set->err : set.error());
      }
      const std::string keys_before = root_out(keys), requests_before = root_out(agent_requests);
      ServerApp s(seed());
      s.run([&] {
        auto opened = s.call("main", "server_open", open_args());
        EXPECT_EQ(error_code(opened), "SERVER_AGENT_UNTRUSTED") << error_message(opened);
        EXPECT_EQ(error_message(opened),
                  "порт агента на сервере занят программой другого пользователя: токен и пароль ей не отправлены");
        EXPECT_FALSE(s.app->get_window(server_window_label(id())));
      });
      // The recovery from another computer: a device key of its own, which
      // the login's authorized_keys does not hold yet.
      ServerSeed fresh;
      fresh.known_hosts = installed->known_hosts();
      fresh.secrets = std::make_shared<platform::MemorySecretStore>();
      ServerApp r(std::move(fresh));
      r.run([&] {
        SshTarget target{server.host(), server.port(), rig::ThrowawayServer::user(rig::UserKind::Root)};
        SshAuth auth{SshAuth::Password{*server.password(rig::UserKind::Root)}};
        auto connection =
            r.await(connect_with_auth(*r.ssh->client_config, target, server.host_key_fingerprint(), std::move(auth)));
        ASSERT_TRUE(connection);
        const std::string session = r.await(register_session(*r.ssh, *connection, std::nullopt));
        auto recovered = r.call("main", "server_recover_access",
                                object({{"sessionId", session}, {"password", kServerPassword}}));
        EXPECT_EQ(error_code(recovered), "SERVER_AGENT_UNTRUSTED") << error_message(recovered);
        EXPECT_EQ(r.call("main", "servers_list").value.items().size(), 0u) << "nothing listed as restored";
      });
      EXPECT_EQ(root_out(keys), keys_before) << "no key added for the login";
      EXPECT_EQ(root_out(agent_requests), requests_before) << "nothing reached the agent's program";
      if (impostor) {
        EXPECT_EQ(impostor->requests(), "") << "nothing reached the other account's listener";
      }
      if (!c.undo.empty()) {
        auto undone = server.run_as_root(c.undo);
        EXPECT_TRUE(undone && undone->status == 0) << (undone ? undone->err : undone.error());
      }
    }
    ASSERT_TRUE(installed->script_agent(""));
  }
  // With the agent back as its own account, the same opening works.
  ServerApp s(seed());
  s.run([&] {
    auto opened = s.call("main", "server_open", open_args());
    ASSERT_TRUE(opened.ok) << error_message(opened);
    EXPECT_TRUE(s.call(server_window_label(id()), "server_leave").ok);
  });
}

// The check and the connection that carries the secret are apart: a
// stranger that takes the port right after the check passed still gets
// nothing, because every connection is proven after it has connected.
TEST_F(ServersLive, AStrangerThatTakesThePortRightAfterTheCheckGetsNothing) {
  auto& server = *installed->server;
  for (const char* row : {"server_open", "server_recover_access"}) {
    SCOPED_TRACE(row);
    {
      Impostor impostor(server, Impostor::AfterListing{1});
      ServerApp s(seed());
      s.run([&] {
        PageAnswer answer;
        if (std::string_view(row) == "server_open") {
          answer = s.call("main", "server_open", open_args());
          EXPECT_FALSE(s.app->get_window(server_window_label(id())));
        } else {
          SshTarget target{server.host(), server.port(), rig::ThrowawayServer::user(rig::UserKind::Root)};
          SshAuth auth{SshAuth::Password{*server.password(rig::UserKind::Root)}};
          auto connection =
              s.await(connect_with_auth(*s.ssh->client_config, target, server.host_key_fingerprint(), std::move(auth)));
          ASSERT_TRUE(connection);
          const std::string session = s.await(register_session(*s.ssh, *connection, std::nullopt));
          answer = s.call("main", "server_recover_access",
                          object({{"sessionId", session}, {"password", kServerPassword}}));
        }
        EXPECT_EQ(error_code(answer), "SERVER_AGENT_UNTRUSTED") << error_message(answer);
      });
      EXPECT_TRUE(impostor.swapped()) << "the swap came right after the check";
      EXPECT_EQ(impostor.requests(), "") << "nothing reached the other account's listener\n" << impostor.log();
    }
    ASSERT_TRUE(installed->script_agent(""));
  }
}

// A window stays open while its agent restarts: the stranger that takes the
// port meanwhile gets none of the window's requests, and the window is cut
// off as when its tunnel closes.
TEST_F(ServersLive, AWindowWhoseAgentRestartsAsAStrangerIsCutOff) {
  auto& server = *installed->server;
  ServerApp s(seed());
  s.run([&] {
    OpenedWindow w;
    ASSERT_NO_FATAL_FAILURE(open_watched_window(s, w));
    {
      Impostor impostor(server);
      ASSERT_TRUE(impostor.running());
      auto later = http_get(w.port, "/api/v1/health");
      EXPECT_TRUE(!later || later->status == 0) << "no answer through a refused connection";
      EXPECT_EQ(impostor.requests(), "") << "nothing reached the other account's listener";
      // The dead window goes at once, as a leave: "main" comes back.
      EXPECT_TRUE(s.eventually([&] { return s.headless->window(w.label) == nullptr; })) << "the window goes";
      EXPECT_TRUE(s.eventually([&] { return s.headless->window("main")->is_visible(); })) << "main comes back";
      // The main page is told why, once.
      std::optional<json::Value> told;
      EXPECT_TRUE(s.eventually([&] { return (told = event_payload(s, "main", "server-cut-off")).has_value(); }));
      EXPECT_EQ(told, object({{"serverId", id()},
                              {"code", "SERVER_AGENT_UNTRUSTED"},
                              {"message", "порт агента на сервере занят программой другого пользователя: токен и "
                                          "пароль ей не отправлены"}}));
      (void)http_get(w.port, "/api/v1/health");
      std::size_t times = 0;
      s.on_main([&] {
        for (const auto& item : s.headless->window("main")->received())
          times += item.is_array() && item.items().size() == 3 && item.items()[1] == json::Value("server-cut-off");
      });
      EXPECT_EQ(times, 1u);
    }
    ASSERT_TRUE(installed->script_agent(""));
    // The window went as a leave: its connection goes with it.
    EXPECT_TRUE(rig::eventually([&] { return s.open_server_count() == 0; }, 30s, 50ms));
  });
}

// The agent stops gracefully (its listener closed, an unfinished request
// still served) and a stranger takes the port, takes the window's next
// connection, half-closes it and reads: the proof finds the stranger's
// socket behind our connection whatever its state, not one byte reaches it,
// and the window is cut off: it goes as a leave, the main page told why.
TEST_F(ServersLive, AStrangerThatHalfClosesTheWindowsConnectionBesideADrainingAgentGetsNothing) {
  auto& server = *installed->server;
  ServerApp s(seed());
  s.run([&] {
    OpenedWindow w;
    ASSERT_NO_FATAL_FAILURE(open_watched_window(s, w));
    {
      ASSERT_TRUE(server.run_as_root("systemctl stop tarnwick-agent"));
      SocketPlay draining(server, "drain", "tarnwick");
      ASSERT_TRUE(draining.ready());
      SocketPlay stranger(server, "half-close", rig::ThrowawayServer::user(rig::UserKind::Plain));
      ASSERT_TRUE(stranger.ready());
      auto later = http_get(w.port, "/api/v1/health");
      EXPECT_TRUE(!later || later->status == 0) << "no answer through a refused connection";
      EXPECT_TRUE(s.eventually([&] { return s.headless->window(w.label) == nullptr; })) << "the window goes";
      std::optional<json::Value> told;
      EXPECT_TRUE(s.eventually([&] { return (told = event_payload(s, "main", "server-cut-off")).has_value(); }));
      ASSERT_TRUE(told && told->find("code"));
      EXPECT_EQ(*told->find("code"), json::Value("SERVER_AGENT_UNTRUSTED")) << json::write_compact(*told);
      std::string log;
      EXPECT_TRUE(s.eventually([&] { return (log = stranger.log()).find("read ") != std::string::npos; }));
      EXPECT_NE(log.find("taken\n"), std::string::npos) << "the stranger took the connection\n" << log;
      EXPECT_NE(log.find("read 0\n"), std::string::npos) << "not one byte reached it\n" << log;
    }
    ASSERT_TRUE(installed->script_agent(""));
    // The window went as a leave: its connection goes with it.
    EXPECT_TRUE(rig::eventually([&] { return s.open_server_count() == 0; }, 30s, 50ms));
  });
}

// The server ends the window's SSH connection (its session process is
// killed): the window goes as a leave and "main" is told the connection's
// own SSH_ code, the one its end left on it.
TEST_F(ServersLive, AWindowWhoseConnectionEndsGoesWithTheConnectionsOwnError) {
  auto& server = *installed->server;
  ServerApp s(seed());
  s.run([&] {
    OpenedWindow w;
    ASSERT_NO_FATAL_FAILURE(open_watched_window(s, w));
    auto entry = open_entry(s, id());
    ASSERT_TRUE(entry);
    const std::shared_ptr<SshConnection> connection = entry->connection;
    entry.reset();
    // The window's connection is the server's only session (earlier ones
    // may still be closing): its processes are those holding an
    // established socket on the server's port.
    ASSERT_TRUE(s.eventually([&] { return ssh_connections(server) == 1; }));
    auto killed = server.run_as_root(
        "pids=$(ss -Htnp | awk -v local=127.0.0.1:" + std::to_string(server.port()) +
        " '$4 == local' | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u); [ -n \"$pids\" ] && kill -9 $pids");
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_EQ(killed->status, 0) << "the session's processes were found and killed\n" << killed->out << killed->err;
    EXPECT_TRUE(s.eventually([&] { return s.headless->window(w.label) == nullptr; })) << "the window goes";
    EXPECT_TRUE(s.eventually([&] { return s.headless->window("main")->is_visible(); })) << "main comes back";
    std::optional<json::Value> told;
    EXPECT_TRUE(s.eventually([&] { return (told = event_payload(s, "main", "server-cut-off")).has_value(); }));
    ASSERT_FALSE(connection->is_alive());
    const CommandError lost = to_command_error(connection->lost_error());
    EXPECT_TRUE(lost.code.starts_with("SSH_")) << lost.code;
    EXPECT_EQ(told, object({{"serverId", id()}, {"code", lost.code}, {"message", lost.message}}));
    EXPECT_FALSE(std::filesystem::exists(s.data / "active-server")) << "a leave: the next start does not reopen it";
    EXPECT_TRUE(rig::eventually([&] { return s.open_server_count() == 0; }, 30s, 50ms));
  });
}

// After a restart of the agent, a stranger's socket bound to the port beside
// it and connected to itself stays in the tables: it can never take our
// connection, so opening and the window work.
TEST_F(ServersLive, AStrangersSocketConnectedToItselfBesideTheAgentBlocksNothing) {
  auto& server = *installed->server;
  ASSERT_TRUE(server.run_as_root("systemctl stop tarnwick-agent"));
  {
    SocketPlay held(server, "self-connect", rig::ThrowawayServer::user(rig::UserKind::Plain));
    ASSERT_TRUE(held.ready());
    ASSERT_TRUE(installed->script_agent("")) << "the agent listens beside it";
    auto rows = server.run_as_root("awk '$2 == \"0100007F:1D17\" && $3 == \"0100007F:1D17\"' /proc/net/tcp");
    ASSERT_TRUE(rows && !rows->out.empty()) << "the stranger's row is there";
    ServerApp s(seed());
    s.run([&] {
      auto opened = s.call("main", "server_open", open_args());
      ASSERT_TRUE(opened.ok) << error_message(opened);
      const OpenedWindow w = opened_window(s, id());
      ASSERT_NE(w.port, 0) << w.url;
      for (int i = 0; i < 3; ++i) {
        auto answer = http_get(w.port, "/api/v1/health");
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(answer->status, 200);
      }
      s.on_main([&] { EXPECT_FALSE(s.headless->window(w.label)->loads_blocked()); });
      EXPECT_TRUE(s.call(w.label, "server_leave").ok);
    });
  }
  ASSERT_TRUE(installed->script_agent(""));
}

// Idle loopback connections held open, both ends, so that the kernel's
// socket tables are as long as a busy server's: reading them then takes
// many reads, a few KiB each.
class IdleConnections {
 public:
  explicit IdleConnections(int pairs) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    for (int i = 0; i < pairs; ++i) {
      const int client = rig::connect_loopback(ntohs(a.sin_port));
      if (client < 0) return;
      fds_.push_back(client);
      const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) return;
      fds_.push_back(accepted);
    }
  }
  ~IdleConnections() {
    for (int fd : fds_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;
  std::size_t sockets() const { return fds_.size(); }

 private:
  int listener_ = -1;
  std::vector<int> fds_;
};

// An agent's page loads several resources at once: bursts of six requests
// 2 ms apart through the window's tunnel are all answered, and the window
// stays, on a server whose socket tables are long. Each new connection is
// proven while its neighbours open and close (the proof reads the tables as
// they change); none of them is refused for a neighbour shown without its
// peer.
TEST_F(ServersLive, BurstsOfRequestsThroughTheWindowAreAllAnswered) {
  // The server shares this test's network namespace, and so its tables.
  IdleConnections busy(1000);
  ASSERT_EQ(busy.sockets(), 2000u);
  ServerApp s(seed());
  s.run([&] {
    OpenedWindow w;
    ASSERT_NO_FATAL_FAILURE(open_watched_window(s, w));
    constexpr int kBursts = 50, kRequests = 6;
    std::atomic<int> answered{0};
    for (int burst = 0; burst < kBursts; ++burst) {
      std::vector<std::thread> requests;
      for (int i = 0; i < kRequests; ++i) {
        requests.emplace_back([&] {
          auto answer = http_get(w.port, "/api/v1/health");
          if (answer && answer->status == 200) ++answered;
        });
        std::this_thread::sleep_for(2ms);
      }
      for (auto& r : requests) r.join();
    }
    EXPECT_EQ(answered.load(), kBursts * kRequests);
    ASSERT_NO_FATAL_FAILURE(expect_window_untouched(s, w, id()));
    EXPECT_TRUE(s.call(w.label, "server_leave").ok);
  });
}

// The proof's command stops mid-question (its process is stopped past the
// proof's 15 s): the window's new connection closes with no byte through
// it, and nothing takes that for a stranger on the agent's port: the tunnel
// records no refusal, "main" hears of no untrusted agent, the window stays.
// The next connection starts a new proof command and is answered.
TEST_F(ServersLive, AProofThatAnswersLateRefusesNothing) {
  auto& server = *installed->server;
  ServerApp s(seed());
  s.run([&] {
    OpenedWindow w;
    ASSERT_NO_FATAL_FAILURE(open_watched_window(s, w));
    // The proof command's processes (the pattern does not match this
    // script's own command line).
    auto stopped = server.run_as_root("pids=$(pgrep -f -- '@@tarnwick-proof-en[d]') && kill -STOP $pids && echo $pids");
    ASSERT_TRUE(stopped && stopped->status == 0) << (stopped ? stopped->out + stopped->err : stopped.error());
    const auto start = std::chrono::steady_clock::now();
    auto late = http_get(w.port, "/api/v1/health");
    const auto waited = std::chrono::steady_clock::now() - start;
    (void)server.run_as_root("kill -CONT " + stopped->out);
    EXPECT_TRUE(!late || late->status == 0) << "no answer through a connection whose proof came late";
    EXPECT_GE(waited, 14s);
    EXPECT_LT(waited, 40s);
    ASSERT_NO_FATAL_FAILURE(expect_window_untouched(s, w, id()));
    auto again = http_get(w.port, "/api/v1/health");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->status, 200) << "a new proof command answers";
    EXPECT_TRUE(s.call(w.label, "server_leave").ok);
  });
}

// Two server windows: the leave from one closes that one's server only; the
// other stays open and working. A leave from "main" still leaves them all.
TEST_F(ServersLive, ALeaveFromOneOfTwoServerWindowsKeepsTheOtherOpenAndWorking) {
  ServerSeed sd = seed();
  ServerProfile second = installed->profile;
  second.id = installed->profile.id + "-second";
  sd.profiles.push_back(second);
  sd.known_hosts[second.id] = sd.known_hosts[id()];
  ASSERT_TRUE(installed->secrets->secret_set(agent_token_secret(second.id), installed->token));
  ServerApp s(std::move(sd));
  EXPECT_EQ(s.run([&] {
    auto open = [&](const std::string& server) {
      auto opened = s.call("main", "server_open", object({{"serverId", server}, {"appearance", json::Value::object()}}));
      EXPECT_TRUE(opened.ok) << error_message(opened);
      return opened_window(s, server);
    };
    auto works = [&](std::uint16_t port) {
      auto answer = http_get(port, "/api/v1/health");
      return answer && answer->status == 200;
    };
    const OpenedWindow first = open(id()), other = open(second.id);
    ASSERT_NE(first.port, 0) << first.url;
    ASSERT_NE(other.port, 0) << other.url;
    ASSERT_TRUE(works(first.port) && works(other.port));
    EXPECT_EQ(read_active_server(s.data / "active-server"), second.id);

    ASSERT_TRUE(s.call(first.label, "server_leave").ok);
    EXPECT_FALSE(open_entry(s, id())) << "the window's own server is left";
    EXPECT_FALSE(works(first.port));
    EXPECT_TRUE(open_entry(s, second.id)) << "the other server stays open";
    EXPECT_TRUE(works(other.port)) << "and works";
    EXPECT_EQ(read_active_server(s.data / "active-server"), second.id) << "and stays the active one";
    s.on_main([&] { ASSERT_TRUE(s.app->get_window(first.label)->destroy()); });
    EXPECT_TRUE(s.eventually([&] { return !s.headless->window(first.label); }));
    EXPECT_TRUE(s.app->get_window(other.label)) << "the other window stays";
    EXPECT_TRUE(works(other.port));

    // From "main": every server is left.
    ASSERT_TRUE(s.call("main", "server_leave").ok);
    EXPECT_FALSE(open_entry(s, second.id));
    EXPECT_FALSE(read_active_server(s.data / "active-server"));
    s.on_main([&] { ASSERT_TRUE(s.app->get_window(other.label)->destroy()); });
  }), kBodyDone) << "the application keeps running";
}

// The close task of a destroyed server window closes that window's entry
// only: never the entry of a window that a quicker reopening put in its
// place.
TEST_F(ServersLive, TheCloseTaskOfAWindowClosesOnlyItsOwnEntry) {
  ServerApp s(seed());
  EXPECT_EQ(s.run([&] {
    ASSERT_TRUE(s.call("main", "plugin:event|listen", object({{"event", "server-left"}, {"handler", 1}})).ok);
    auto open = [&]() -> OpenedWindow {
      auto opened = s.call("main", "server_open", open_args());
      EXPECT_TRUE(opened.ok) << error_message(opened);
      return opened_window(s, id());
    };
    auto works = [&](std::uint16_t port) {
      auto answer = http_get(port, "/api/v1/health");
      return answer && answer->status == 200;
    };
    const auto ports_before = listening_ports();
    auto destroy = [&](const std::string& label) {
      // As after server_leave (whose own closing is not what is tested
      // here): the window's end brings "main" back, the application stays.
      s.servers->return_to_main.store(true);
      s.on_main([&] { ASSERT_TRUE(s.app->get_window(label)->destroy()); });
    };

    // Closed, not opened again: the close task takes the entry and its tunnel.
    {
      const OpenedWindow w = open();
      ASSERT_NE(w.port, 0) << w.url;
      ASSERT_TRUE(works(w.port));
      destroy(w.label);
      EXPECT_TRUE(s.eventually([&] { return s.open_server_count() == 0; }));
      EXPECT_TRUE(s.eventually([&] { return listening_ports() == ports_before; })) << "the tunnel port is closed";
    }

    // Closed, and opened again before the close task ran: the close task is
    // held behind the lock of open_servers while the reopening's entry takes
    // the place of the old one (as server_open's own would).
    {
      const OpenedWindow w = open();
      ASSERT_NE(w.port, 0) << w.url;
      const std::shared_ptr<OpenServer> old_entry = open_entry(s, id());
      ASSERT_TRUE(old_entry);
      auto fingerprint = installed->server->host_key_fingerprint();
      ServerContext ctx = s.context();
      auto login = s.await(log_in_to_saved_server(ctx, installed->profile, fingerprint));
      ASSERT_TRUE(login) << login.error().message();
      auto make_entry = [](std::shared_ptr<SshConnection> connection,
                           std::uint32_t uid) -> asio::awaitable<std::shared_ptr<OpenServer>> {
        auto tunnel = co_await open_agent_tunnel(connection, uid);
        if (!tunnel) co_return nullptr;
        co_return std::make_shared<OpenServer>(OpenServer{std::move(*tunnel), connection});
      };
      auto named = installed->server->run_as_root("id -u tarnwick");
      ASSERT_TRUE(named && named->status == 0);
      const auto new_entry = s.await(make_entry(login->connection, static_cast<std::uint32_t>(std::stoul(named->out))));
      ASSERT_TRUE(new_entry);
      // The close task holds the server state for as long as it runs.
      const long idle = s.servers.use_count();
      {
        std::optional<AsyncMutex::Guard> guard;
        ASSERT_TRUE(s.eventually([&] { return (guard = s.servers->open_servers.lock.try_lock()).has_value(); }));
        destroy(w.label);
        EXPECT_TRUE(s.eventually([&] { return s.servers.use_count() > idle; })) << "the close task is under way";
        s.servers->open_servers.value[id()] = new_entry;
      }
      EXPECT_TRUE(s.eventually([&] { return s.servers.use_count() == idle; })) << "the close task has ended";
      EXPECT_EQ(open_entry(s, id()), new_entry) << "the new entry stays";
      EXPECT_TRUE(new_entry->connection->is_alive());
      EXPECT_TRUE(works(new_entry->tunnel.port())) << "and its tunnel works";
      s.await(close_server_connection(*s.app, *s.servers, id()));
      EXPECT_EQ(s.open_server_count(), 0u);
    }

    // Cut off, then closed and opened again: the new window is not cut off.
    {
      const OpenedWindow w = open();
      ASSERT_NE(w.port, 0) << w.url;
      s.await(cut_off_server_window(*s.app, open_entry(s, id())));
      s.on_main([&] { EXPECT_TRUE(s.headless->window(w.label)->loads_blocked()); });
      destroy(w.label);
      EXPECT_TRUE(s.eventually([&] { return s.open_server_count() == 0 && !s.headless->window(w.label); }));
      const OpenedWindow again = open();
      ASSERT_NE(again.port, 0) << again.url;
      s.on_main([&] { EXPECT_FALSE(s.headless->window(again.label)->loads_blocked()); });
      EXPECT_TRUE(works(again.port));
      EXPECT_EQ(s.open_server_count(), 1u);
      EXPECT_TRUE(s.call(again.label, "server_leave").ok);
    }
  }), kBodyDone) << "the application keeps running";
}

}  // namespace
}  // namespace twk::desktop
