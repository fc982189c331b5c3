// The add-server wizard in the real window, driven by its own controls the
// way a new user drives it: welcome, connect, the host key, the server
// checks, the installation with its server password, and the server window
// that opens on the agent's login page while the main window hides. The
// backend, WebKitGTK and the pages are the program's own; the server is a
// throwaway server posing as a supported Ubuntu, the agent comes from the
// update server the program's test build trusts. Each step leaves a
// screenshot, build/screenshots/wizard-<road>-<step>.png.
//
// Two roads: root with its password, and a key-only sudo user whose private
// key file (made here, its public half put into that user's authorized keys)
// is typed into the key path field: the file chooser behind Browse is a
// native dialog out of the driver's reach.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/rig/webdriver/real_window.h"
#include "tests/rig/webdriver/road_servers.h"
#include "tests/rig/webdriver/webdriver_client.h"
#include "tests/rig/webdriver/wizard_road.h"

namespace twk::rig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;

// What a server says about itself reaches the page as text, never as markup.
constexpr const char* kHostileOsName = "Ubuntu 24.04 LTS <img src=x onerror=\"window.__twkInjected=1\">";
constexpr const char* kServerPassword = " пароль сервера 7 ";  // spaces at both ends are part of it

struct Login {
  std::string road;
  UserKind user;
  bool key_file;
  std::string privileges;  // the privileges check's message, in Russian
};

void PrintTo(const Login& login, std::ostream* out) { *out << login.road; }

class Wizard : public ::testing::TestWithParam<Login> {};

TEST_P(Wizard, FromWelcomeToTheServerWindow) {
  const Login& login = GetParam();
  auto servers = start_road_servers(kAgentVersion);
  ASSERT_TRUE(servers) << servers.error();
  ThrowawayServer& server = *servers->server;
  auto posed = pose_as_supported_server(server, kHostileOsName);
  ASSERT_TRUE(posed) << posed.error();

  FreshHome home("wizard-" + login.road);
  // A key pair of its own; the server's login user accepts its public half.
  const fs::path key = home.root / "login_ed25519";
  if (login.key_file) {
    auto made = run_command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "wizard-road", "-f", key.string()});
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : made.error());
    const std::string user = ThrowawayServer::user(login.user);
    auto added = server.run_as_root(
        "home=$(getent passwd " + user + " | cut -d: -f6) && cat >> \"$home/.ssh/authorized_keys\"",
        read_whole(key.string() + ".pub"));
    ASSERT_TRUE(added && added->status == 0) << (added ? added->err : added.error());
  }

  auto o = options_for(TWK_DESKTOP_AUTOMATION, home, "wizard-" + login.road);
  auto started = WebDriverSession::start(o);
  ASSERT_TRUE(started) << started.error() << log_of(o);
  WebDriverSession& s = **started;
  ASSERT_NO_FATAL_FAILURE(wait_for_main_page(s, o));
  auto main_handle = s.current_window();
  ASSERT_TRUE(main_handle) << main_handle.error();
  auto main_handles = s.window_handles();
  ASSERT_TRUE(main_handles) << main_handles.error();
  WizardRoad w(login.road, s, o);

  // Welcome: Russian (whatever the machine's language), then Add server.
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("welcome"));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"welcome\"] [data-setting=\"language\"] [data-value=\"ru\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "Russian is chosen",
      "return document.querySelector('[data-setting=\"language\"] [data-value=\"ru\"]').getAttribute('aria-pressed') === 'true'"
      " && document.querySelector('[data-screen=\"welcome\"] h1').textContent.includes('Добро пожаловать');",
      kPageLimit));
  w.shot("welcome");
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"welcome\"] [data-action=\"next\"]"));

  // Connect: the address, the port (the field starts with 22), the user and
  // the credentials.
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("connect"));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"connect\"] input[name=\"host\"]", server.host()));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"connect\"] input[name=\"port\"]", std::to_string(server.port())));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"connect\"] input[name=\"user\"]", ThrowawayServer::user(login.user)));
  if (login.key_file) {
    ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"connect\"] [data-field=\"method\"] [data-value=\"key\"]"));
    ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"connect\"] input[name=\"keyPath\"]", key.string()));
  } else {
    ASSERT_NO_FATAL_FAILURE(
        w.fill("[data-screen=\"connect\"] input[name=\"password\"]", std::string(server.password(login.user)->view())));
  }
  w.shot("connect");
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"connect\"] [data-action=\"next\"]"));

  // The host key, new to this home: its algorithm and fingerprint shown.
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("fingerprint"));
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "the fingerprint is shown",
      "const e = document.querySelector('[data-screen=\"fingerprint\"]');"
      "const field = (name) => e.querySelector(`[data-field=\"${name}\"]`)?.textContent.trim();"
      "return e.dataset.status === 'new' && field('fingerprint') === " + js(server.host_key_fingerprint()) +
      " && field('command') === 'ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub'"
      " && e.innerText.includes('ssh-ed25519') && e.querySelector('[data-field=\"previous\"]') === null;",
      kPageLimit));
  w.shot("fingerprint");
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"fingerprint\"] [data-action=\"trust\"]"));

  // The checks: ten rows; the server's hostile name shown as text; no
  // failure, so Install is enabled.
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("preflight", 90s));
  ASSERT_NO_FATAL_FAILURE(w.wait_true("the checks report",
                                      "const e = document.querySelector('[data-screen=\"preflight\"]');"
                                      "return e.dataset.state === 'report' && e.querySelectorAll('[data-check]').length === 10;",
                                      180s));
  const Value rows = w.run(
      "return [...document.querySelectorAll('[data-screen=\"preflight\"] [data-check]')]"
      "  .map((row) => [row.dataset.check, row.dataset.status, row.innerText]);");
  ASSERT_TRUE(rows.is_array()) << json::write_compact(rows);
  std::vector<std::string> ids, statuses;
  for (const Value& row : rows.items()) {
    ids.push_back(row.items()[0].as_string());
    statuses.push_back(row.items()[1].as_string());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"os", "arch", "privileges", "disk", "memory", "systemd", "internet", "time",
                                           "storage", "existingAgent"}));
  // No way out of the namespace, and no time service to ask.
  EXPECT_EQ(statuses, (std::vector<std::string>{"pass", "pass", "pass", "pass", "pass", "pass", "warn", "warn", "pass",
                                                "pass"}));
  EXPECT_NE(rows.items()[0].items()[2].as_string().find(kHostileOsName), std::string::npos)
      << json::write_compact(rows.items()[0]);
  EXPECT_NE(rows.items()[2].items()[2].as_string().find(login.privileges), std::string::npos)
      << json::write_compact(rows.items()[2]);
  EXPECT_EQ(w.run("return document.querySelectorAll('[data-screen=\"preflight\"] img').length === 0"
                  " && window.__twkInjected === undefined;"),
            Value(true));
  const Value chips = w.run(
      "return [...document.querySelectorAll('[data-screen=\"preflight\"] [data-chip]')]"
      "  .map((chip) => chip.dataset.chip + ':' + chip.textContent.replace(/\\D/g, ''));");
  EXPECT_EQ(json::write_compact(chips), R"(["pass:8","warn:2"])");
  EXPECT_EQ(w.run("return document.querySelector('[data-screen=\"preflight\"] [data-role=\"blocked\"]') === null;"),
            Value(true));
  w.shot("preflight");
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"preflight\"] [data-action=\"install\"]"));

  // The installation: the server password twice, then its six steps to the end.
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("install"));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"install\"] input[name=\"serverPassword\"]", kServerPassword));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"install\"] input[name=\"serverPasswordRepeat\"]", kServerPassword));
  w.shot("install-password");
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"install\"] [data-action=\"start\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_true("the installation runs",
                                      "const rows = [...document.querySelectorAll('[data-screen=\"install\"] [data-step]')];"
                                      "return rows.length === 6 && rows.some((row) => row.dataset.status !== 'pending');",
                                      60s));
  w.shot("install-running");
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "the installation ends",
      "const state = document.querySelector('[data-screen=\"install\"]').dataset.state;"
      "return state === 'done' || state === 'failed';",
      300s));
  const Value install = w.run(
      "const e = document.querySelector('[data-screen=\"install\"]');"
      "return { state: e.dataset.state, percent: e.querySelector('[data-role=\"percent\"]').textContent.trim(),"
      "  steps: [...e.querySelectorAll('[data-step]')].map((row) => row.dataset.step + ':' + row.dataset.status),"
      "  text: e.innerText };");
  ASSERT_EQ(*install.find("state"), Value("done")) << install.find("text")->as_string() << log_of(o);
  EXPECT_EQ(*install.find("percent"), Value("100%"));
  EXPECT_EQ(json::write_compact(*install.find("steps")),
            R"(["upload:pass","systemUser:pass","config:pass","service:pass","health:pass","deviceKey:pass"])");
  w.shot("install-done");

  // The installation's notice "install/<server>" ("Сервер готов") is in the
  // notification centre's history, unread; the page was shown, so it came
  // as a toast, not a card.
  ASSERT_NO_FATAL_FAILURE(w.press(".wisp-history-bell"));
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "the install notice is in the history",
      "return [...document.querySelectorAll('.wisp-history-panel [data-notice-id^=\"install/\"]')]"
      "  .some((e) => e.textContent.includes('Сервер готов') && e.getAttribute('data-unread') === 'true');",
      30s));
  ASSERT_NO_FATAL_FAILURE(w.press(".wisp-history-bell"));

  // Open server setup: the server window joins the session on the agent's
  // login page, and the main window hides.
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"install\"] [data-action=\"open\"]"));
  auto server_handle = wait_for_new_window(s, *main_handles, 90s);
  ASSERT_TRUE(server_handle) << server_handle.error() << w.page_text() << log_of(o);
  ASSERT_TRUE(s.switch_to_window(*server_handle));
  auto agent_page = wait_for_agent_login_page(s, 60s);
  ASSERT_TRUE(agent_page) << agent_page.error() << log_of(o);
  auto taken = s.screenshot(screenshot_path("wizard-" + login.road + "-server-window.png"));
  EXPECT_TRUE(taken) << taken.error();
  ASSERT_TRUE(s.switch_to_window(*main_handle));
  auto hidden = wait_visible(s, false, 30s);
  EXPECT_TRUE(hidden) << "the main window hides while the server window is open: " << hidden.error();

  // The server is saved with its login user and the agent's version.
  const std::string servers_json = read_whole(home.data() / "servers.json");
  EXPECT_NE(servers_json.find("\"127.0.0.1:" + std::to_string(server.port()) + "\""), std::string::npos) << servers_json;
  EXPECT_NE(servers_json.find(std::string("\"") + kAgentVersion + "\""), std::string::npos) << servers_json;
  EXPECT_NE(servers_json.find("\"" + ThrowawayServer::user(login.user) + "\""), std::string::npos) << servers_json;

  auto ended = s.end();
  EXPECT_TRUE(ended) << ended.error() << log_of(o);
}

INSTANTIATE_TEST_SUITE_P(Road, Wizard,
                         ::testing::Values(Login{"password", UserKind::Root, false, "Вход под root"},
                                           Login{"key", UserKind::SudoNoPassword, true, "sudo без пароля"}),
                         [](const ::testing::TestParamInfo<Login>& info) { return info.param.road; });

}  // namespace
}  // namespace twk::rig
