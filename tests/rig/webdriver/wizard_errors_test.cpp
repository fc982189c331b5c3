// The add-server wizard's error roads in the real window against a
// throwaway server: every failure stays on its step with its notice, and
// nothing is sent twice or left half done.
// - a wrong password: the host-key step keeps the refusal, with exactly one
//   failed login in the server's log;
// - a key file that is not there: the sign-in says so on the host-key step,
//   and no connection but the probe's reached the server;
// - a plain account without sudo rights: the checks block on the privileges
//   row;
// - an installation cut by closing the window (confirmed): the next time the
//   server is added the checks say unfinished and offer the recovery form,
//   and the installation ends.
// Each step leaves build/screenshots/wizard-<road>-<step>.png.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/rig/webdriver/real_window.h"
#include "tests/rig/webdriver/road_servers.h"
#include "tests/rig/webdriver/webdriver_client.h"
#include "tests/rig/webdriver/wizard_road.h"

namespace twk::rig {
namespace {

using namespace std::chrono_literals;
using json::Value;

constexpr const char* kServerPassword = "a server password 29";

// How often `needle` occurs in the server's sshd log.
std::size_t log_count(ThrowawayServer& server, std::string_view needle) {
  auto log = server.read_file("/var/log/sshd.log");
  EXPECT_TRUE(log) << (log ? "" : log.error());
  if (!log) return 0;
  std::size_t count = 0;
  for (auto at = log->find(needle); at != std::string::npos; at = log->find(needle, at + needle.size())) ++count;
  return count;
}

// The program on a fresh home, up to the connect form in Russian.
struct Program {
  WebDriverSession::Options options;
  std::unique_ptr<WebDriverSession> session;
};

void start_program(const FreshHome& home, const std::string& name, Program& run) {
  run.options = options_for(TWK_DESKTOP_AUTOMATION, home, name);
  auto started = WebDriverSession::start(run.options);
  ASSERT_TRUE(started) << started.error() << log_of(run.options);
  run.session = std::move(*started);
  ASSERT_NO_FATAL_FAILURE(wait_for_main_page(*run.session, run.options));
}

void to_connect(WizardRoad& w) {
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("welcome"));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"welcome\"] [data-setting=\"language\"] [data-value=\"ru\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "Russian is chosen",
      "return document.querySelector('[data-screen=\"welcome\"] h1').textContent.includes('Добро пожаловать');",
      kPageLimit));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"welcome\"] [data-action=\"next\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("connect"));
}

void fill_address(WizardRoad& w, ThrowawayServer& server, UserKind user) {
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"connect\"] input[name=\"host\"]", server.host()));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"connect\"] input[name=\"port\"]", std::to_string(server.port())));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"connect\"] input[name=\"user\"]", ThrowawayServer::user(user)));
}

TEST(WizardErrorRoads, WrongPasswordIsSentOnceAndToldOnTheHostKeyStep) {
  auto server = start_throwaway_server();
  ASSERT_TRUE(server);
  FreshHome home("wz-pass");
  Program run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, "wizard-wrong-password", run));
  WizardRoad w("wrong-password", *run.session, run.options);
  ASSERT_NO_FATAL_FAILURE(to_connect(w));
  ASSERT_NO_FATAL_FAILURE(fill_address(w, *server, UserKind::Root));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"connect\"] input[name=\"password\"]", "not the password"));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"connect\"] [data-action=\"next\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("fingerprint"));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"fingerprint\"] [data-action=\"trust\"]"));

  // The host-key step stays, with the refusal and Trust ready to try again.
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "the refusal on the host-key step",
      "const e = document.querySelector('[data-screen=\"fingerprint\"]');"
      "return e !== null && e.getAttribute('aria-busy') !== 'true'"
      " && e.querySelector('.twk-error-notice')?.innerText.includes('Сервер не принял логин, пароль или ключ')"
      " && e.querySelector('[data-action=\"trust\"]').textContent.includes('Доверять и продолжить');",
      90s));
  w.run("document.querySelector('[data-screen=\"fingerprint\"] .twk-error-notice').scrollIntoView({block: 'center'});");
  w.shot("fingerprint");
  EXPECT_EQ(log_count(*server, "Failed password for root"), 1u);
  EXPECT_EQ(log_count(*server, "Accepted "), 0u);
  auto ended = run.session->end();
  EXPECT_TRUE(ended) << ended.error();
}

TEST(WizardErrorRoads, MissingKeyFileIsToldByTheSignIn) {
  auto server = start_throwaway_server();
  ASSERT_TRUE(server);
  const std::size_t connections = log_count(*server, "Connection from");
  FreshHome home("wz-key");
  Program run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, "wizard-missing-key", run));
  WizardRoad w("missing-key", *run.session, run.options);
  ASSERT_NO_FATAL_FAILURE(to_connect(w));
  ASSERT_NO_FATAL_FAILURE(fill_address(w, *server, UserKind::Root));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"connect\"] [data-field=\"method\"] [data-value=\"key\"]"));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"connect\"] input[name=\"keyPath\"]", "~/.ssh/no_such_key"));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"connect\"] [data-action=\"next\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("fingerprint"));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"fingerprint\"] [data-action=\"trust\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "the host-key step tells the key could not be read",
      "const e = document.querySelector('[data-screen=\"fingerprint\"]');"
      "const notice = e?.querySelector('.twk-error-notice');"
      "return notice !== null && notice !== undefined"
      " && notice.innerText.includes('Не удалось прочитать ключ. Проверьте путь и парольную фразу.')"
      " && notice.querySelector('code').textContent.startsWith('SSH_KEY_FILE: не удалось прочитать ключ: ');",
      kPageLimit));
  w.shot("fingerprint");
  // Only the probe reached the server: the key is read before the sign-in
  // connects.
  EXPECT_EQ(log_count(*server, "Connection from"), connections + 1);
  auto ended = run.session->end();
  EXPECT_TRUE(ended) << ended.error();
}

TEST(WizardErrorRoads, PlainAccountWithoutSudoIsBlockedByTheChecks) {
  auto server = start_throwaway_server();
  ASSERT_TRUE(server);
  FreshHome home("wz-sudo");
  Program run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, "wizard-no-sudo", run));
  WizardRoad w("no-sudo", *run.session, run.options);
  ASSERT_NO_FATAL_FAILURE(to_connect(w));
  ASSERT_NO_FATAL_FAILURE(fill_address(w, *server, UserKind::Plain));
  ASSERT_NO_FATAL_FAILURE(
      w.fill("[data-screen=\"connect\"] input[name=\"password\"]", std::string(server->password(UserKind::Plain)->view())));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"connect\"] [data-action=\"next\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("fingerprint"));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"fingerprint\"] [data-action=\"trust\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("preflight", 90s));
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "the privileges row blocks the installation",
      "const e = document.querySelector('[data-screen=\"preflight\"]');"
      "const row = e.querySelector('[data-check=\"privileges\"]');"
      "return e.dataset.state === 'report' && row?.dataset.status === 'fail'"
      " && row.innerText.includes('Нет прав администратора')"
      " && e.querySelector('[data-role=\"blocked\"]') !== null"
      " && e.querySelector('[data-action=\"install\"]').disabled;",
      180s));
  w.run("document.querySelector('[data-check=\"privileges\"]').scrollIntoView({block: 'center'});");
  w.shot("preflight");
  auto ended = run.session->end();
  EXPECT_TRUE(ended) << ended.error();
}

TEST(WizardErrorRoads, InstallCutByClosingIsFinishedTheNextTime) {
  auto servers = start_road_servers(kAgentVersion);
  ASSERT_TRUE(servers) << servers.error();
  ThrowawayServer& server = *servers->server;
  auto posed = pose_as_supported_server(server, "Ubuntu 24.04 LTS");
  ASSERT_TRUE(posed) << posed.error();
  // useradd waits while /run/hold-useradd exists: the installation is
  // surely still running when the window is closed.
  auto held = server.run_as_root(
      "mv /usr/sbin/useradd /usr/sbin/useradd.real && touch /run/hold-useradd && "
      "printf '#!/bin/sh\\nwhile [ -e /run/hold-useradd ]; do sleep 0.2; done\\nexec /usr/sbin/useradd.real \"$@\"\\n' "
      "> /usr/sbin/useradd && chmod 755 /usr/sbin/useradd");
  ASSERT_TRUE(held && held->status == 0) << (held ? held->err : held.error());

  FreshHome home("wz-cut");
  {
    Program run;
    ASSERT_NO_FATAL_FAILURE(start_program(home, "wizard-cut-install", run));
    WizardRoad w("cut-install", *run.session, run.options);
    ASSERT_NO_FATAL_FAILURE(to_connect(w));
    ASSERT_NO_FATAL_FAILURE(fill_address(w, server, UserKind::Root));
    ASSERT_NO_FATAL_FAILURE(
        w.fill("[data-screen=\"connect\"] input[name=\"password\"]", std::string(server.password(UserKind::Root)->view())));
    ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"connect\"] [data-action=\"next\"]"));
    ASSERT_NO_FATAL_FAILURE(w.wait_screen("fingerprint"));
    ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"fingerprint\"] [data-action=\"trust\"]"));
    ASSERT_NO_FATAL_FAILURE(w.wait_true(
        "the checks report",
        "const e = document.querySelector('[data-screen=\"preflight\"]'); return e?.dataset.state === 'report';", 180s));
    ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"preflight\"] [data-action=\"install\"]"));
    ASSERT_NO_FATAL_FAILURE(w.wait_screen("install"));
    ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"install\"] input[name=\"serverPassword\"]", kServerPassword));
    ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"install\"] input[name=\"serverPasswordRepeat\"]", kServerPassword));
    ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"install\"] [data-action=\"start\"]"));
    ASSERT_NO_FATAL_FAILURE(w.wait_true(
        "the system user step runs",
        "return document.querySelector('[data-screen=\"install\"] [data-step=\"systemUser\"]')?.dataset.status === 'running';",
        120s));

    // Closing the window asks nothing: the program ends. The click ends
    // the program, which may go before the driver answers the click: what
    // counts is that it ends.
    auto close = run.session->find_all("[data-win=\"close\"]");
    ASSERT_TRUE(close && !close->empty()) << (close ? "no close button" : close.error());
    (void)run.session->click(close->front());
    // The program ends: its window answers no more.
    bool ended = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !ended && std::chrono::steady_clock::now() < until;) {
      auto alive = run.session->execute("return 1;");
      if (!alive) ended = true;
      else std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(ended) << "the program still runs after the close" << log_of(run.options);
    (void)run.session->end();
  }
  auto released = server.run_as_root("rm -f /run/hold-useradd");
  ASSERT_TRUE(released && released->status == 0);
  // The cut installation left its files, and no agent runs.
  auto left = server.run_as_root("test -e /opt/tarnwick/tarnwick-agent && echo files");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->out, "files\n");

  // Added again: the checks warn of the agent's files left there (the
  // backend words it as an agent that is there) and offer the recovery
  // form; installing again then ends the installation.
  Program again;
  ASSERT_NO_FATAL_FAILURE(start_program(home, "wizard-cut-install-again", again));
  WizardRoad w("cut-install", *again.session, again.options);
  ASSERT_NO_FATAL_FAILURE(to_connect(w));
  ASSERT_NO_FATAL_FAILURE(fill_address(w, server, UserKind::Root));
  ASSERT_NO_FATAL_FAILURE(
      w.fill("[data-screen=\"connect\"] input[name=\"password\"]", std::string(server.password(UserKind::Root)->view())));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"connect\"] [data-action=\"next\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "the checks warn of the agent left there",
      "const e = document.querySelector('[data-screen=\"preflight\"]');"
      "return e?.dataset.state === 'report'"
      " && e.querySelector('[data-check=\"existingAgent\"]')?.dataset.status === 'warn'"
      " && e.querySelector('[data-screen=\"recovery\"] input[name=\"recoveryPassword\"]') !== null;",
      180s));
  w.run("document.querySelector('[data-screen=\"recovery\"]').scrollIntoView({block: 'center'});");
  w.shot("unfinished");
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"preflight\"] [data-action=\"install\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_screen("install"));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"install\"] input[name=\"serverPassword\"]", kServerPassword));
  ASSERT_NO_FATAL_FAILURE(w.fill("[data-screen=\"install\"] input[name=\"serverPasswordRepeat\"]", kServerPassword));
  ASSERT_NO_FATAL_FAILURE(w.press("[data-screen=\"install\"] [data-action=\"start\"]"));
  ASSERT_NO_FATAL_FAILURE(w.wait_true(
      "the installation ends",
      "const state = document.querySelector('[data-screen=\"install\"]').dataset.state;"
      "return state === 'done' || state === 'failed';",
      300s));
  const Value state = w.run("return document.querySelector('[data-screen=\"install\"]').dataset.state;");
  EXPECT_EQ(state, Value("done")) << w.page_text() << log_of(again.options);
  w.shot("finished");
  auto ended = again.session->end();
  EXPECT_TRUE(ended) << ended.error();
}

}  // namespace
}  // namespace twk::rig
