// The returning user's road in the real window: the servers this computer
// set up, listed on the welcome step; opening one (the server window on the
// agent's login page, the main window hidden), leaving it (back on the
// servers screen), the restore of the last server at the next start, a
// restore that fails (a changed host key, a server that is off) saying
// nothing, the list then telling what went wrong when the server is opened
// from it, an agent update and a removal from the list, a quit during a slow
// agent download, and the update dock with a refused download.
// The backend, WebKitGTK and the pages are the program's own; the servers
// are the road's throwaway server and the update server the test build
// trusts. Screenshots: build/screenshots/servers-<step>.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "tests/rig/webdriver/real_window.h"
#include "tests/rig/webdriver/road_servers.h"
#include "tests/rig/webdriver/webdriver_client.h"

namespace twk::rig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;

// A bound for a loaded machine, not an expected time.
constexpr std::chrono::seconds kPageLimit{60};
// Opening a server logs in, opens a tunnel and asks the agent: bounded
// like the program's own time-outs plus the window's first paint.
constexpr std::chrono::seconds kOpenLimit{90};

std::string js(std::string_view text) { return json::write_compact(Value(text)); }

// One run of the program on `home`, with what the road does in its window.
class ProgramRun {
 public:
  ProgramRun(const FreshHome& home, const std::string& name) : o_(options_for(TWK_DESKTOP_AUTOMATION, home, name)) {}

  void start() {
    auto started = WebDriverSession::start(o_);
    ASSERT_TRUE(started) << started.error() << log_of(o_);
    s_ = std::move(*started);
    ASSERT_NO_FATAL_FAILURE(wait_for_main_page(*s_, o_));
    auto handle = s_->current_window();
    ASSERT_TRUE(handle) << handle.error();
    main_ = *handle;
    // The program's own windows (main, tray panel, card overlay): a server
    // window is a handle that joins later.
    auto handles = s_->window_handles();
    ASSERT_TRUE(handles) << handles.error();
    own_windows_ = *handles;
  }

  WebDriverSession& s() { return *s_; }
  const WebDriverSession::Options& options() const { return o_; }
  const std::string& main_window() const { return main_; }

  void wait_true(const std::string& what, const std::string& script, std::chrono::milliseconds limit = kPageLimit) {
    auto done = s_->wait_until(script, limit);
    ASSERT_TRUE(done) << what << ": " << done.error() << page_text() << log_of(o_);
  }

  // Clicks the first element `css` matches once it is there and usable.
  void press(const std::string& css, std::chrono::milliseconds limit = kPageLimit) {
    ASSERT_NO_FATAL_FAILURE(wait_true(css + " is never usable",
                                      "const e = document.querySelector(" + js(css) +
                                          ");"
                                          "return e !== null && !e.disabled && e.getAttribute('aria-disabled') !== 'true';",
                                      limit));
    auto found = s_->find_all(css);
    ASSERT_TRUE(found && !found->empty()) << css << (found ? "" : ": " + found.error());
    // Into the middle of the view: the welcome step's footer sticks to the
    // bottom of its scrolling area and would cover a row below it.
    (void)s_->execute("document.querySelector(" + js(css) + ")?.scrollIntoView({ block: 'center' }); return true;");
    // A notice's toast may lie over the control for its few seconds, as it
    // would for a user: the click is tried again until the limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    auto clicked = s_->click(found->front());
    while (!clicked && clicked.error().find("click intercepted") != std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      clicked = s_->click(found->front());
    }
    ASSERT_TRUE(clicked) << css << ": " << clicked.error() << page_text();
  }

  Value run(const std::string& script) {
    auto v = s_->execute(script);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : Value();
  }

  // After the page's finite animations and two frames (what was asserted has
  // been painted); past the limits the shot is taken anyway.
  void shot(const std::string& name) {
    auto settled = s_->wait_until(
        "return document.getAnimations().every((a) => a.playState !== 'running'"
        "  || a.effect?.getComputedTiming().iterations === Infinity);",
        20s);
    if (!settled) std::cerr << name << ": animations still running: " << settled.error() << "\n";
    auto painted = s_->execute_async(
        "const done = arguments[0];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
        Value::array(), 60s);
    if (!painted) std::cerr << name << ": no frame painted: " << painted.error() << "\n";
    auto taken = s_->screenshot(screenshot_path("servers-" + name + ".png"));
    EXPECT_TRUE(taken) << name << ": " << taken.error();
  }

  std::string page_text() {
    auto text = s_->execute("return document.body ? document.body.innerText : '';");
    return "\n--- page text\n" + (text && text->is_string() ? text->as_string() : std::string("(none)"));
  }

  // The server window joins the session on the agent's login page and the
  // main window hides. Leaves the session in the main window.
  void expect_server_window(const std::string& shot_name = {}) {
    auto handle = wait_for_new_window(*s_, own_windows_, kOpenLimit);
    ASSERT_TRUE(handle) << handle.error() << page_text() << log_of(o_);
    server_ = *handle;
    ASSERT_TRUE(s_->switch_to_window(server_));
    auto login = wait_for_agent_login_page(*s_, kOpenLimit);
    ASSERT_TRUE(login) << login.error() << log_of(o_);
    if (!shot_name.empty()) {
      auto taken = s_->screenshot(screenshot_path("servers-" + shot_name + ".png"));
      EXPECT_TRUE(taken) << taken.error();
    }
    ASSERT_TRUE(s_->switch_to_window(main_));
    auto hidden = wait_visible(*s_, false, 30s);
    EXPECT_TRUE(hidden) << "the main window hides while the server window is open: " << hidden.error();
  }

  // Loads the server window's page again (as its own reload would) and
  // comes back to the main window.
  void reload_server_page() {
    ASSERT_TRUE(s_->switch_to_window(server_));
    (void)s_->execute("setTimeout(() => location.reload(), 0); return true;");
    ASSERT_TRUE(s_->switch_to_window(main_));
  }

  // Whether the server window is still one of the session's windows.
  bool server_window_open() {
    auto handles = s_->window_handles();
    return handles && std::find(handles->begin(), handles->end(), server_) != handles->end();
  }

  // The agent's page leaves the server as its own leave control does: it
  // asks the program to leave, then its window closes. The main window comes
  // back. Leaves the session in the main window.
  void leave_server() {
    ASSERT_TRUE(s_->switch_to_window(server_));
    auto left = s_->execute_async(
        "const done = arguments[0];"
        "window.__TWK__.invoke('server_leave', {}).then(() => done('ok'), (e) => done(JSON.stringify(e)));",
        Value::array(), 30s);
    ASSERT_TRUE(left) << left.error();
    ASSERT_EQ(*left, Value("ok"));
    auto closed = s_->command("DELETE", "/window");
    ASSERT_TRUE(closed) << closed.error();
    ASSERT_TRUE(s_->switch_to_window(main_));
    auto shown = wait_visible(*s_, true, 30s);
    ASSERT_TRUE(shown) << "the main window comes back after leaving: " << shown.error() << log_of(o_);
  }

  // Loads the main page again, as a new start of the page does (its lists
  // and versions are asked for afresh), without a new run of the program.
  void reload_page() {
    auto reloaded = s_->execute("location.reload(); return true;");
    ASSERT_TRUE(reloaded) << reloaded.error();
    ASSERT_NO_FATAL_FAILURE(wait_true("the page is back",
                                      "return document.readyState === 'complete' && window.__TWK__ !== undefined"
                                      " && document.querySelector('[data-screen]') !== null;"));
  }

  void end() {
    auto ended = s_->end();
    EXPECT_TRUE(ended) << ended.error() << log_of(o_);
    s_.reset();
  }

 private:
  WebDriverSession::Options o_;
  std::unique_ptr<WebDriverSession> s_;
  std::string main_;
  std::vector<std::string> own_windows_;
  std::string server_;
};

// Sets the server up through the bridge of the real main page, as the
// wizard's screens do (their own road is wizard_test.cpp): the host key
// trusted, root's password, the checks, the installation. Answers the id.
std::string install_through_bridge(ProgramRun& run, ThrowawayServer& server) {
  WebDriverSession& s = run.s();
  Value target = Value::object();
  target.set("host", Value(server.host()));
  target.set("port", Value(static_cast<std::uint64_t>(server.port())));
  target.set("user", Value("root"));
  Value probe_args = Value::object();
  probe_args.set("target", target);
  auto probe = invoke(s, "ssh_probe_host", probe_args);
  EXPECT_TRUE(probe && probe->find("ok")) << (probe ? json::write_compact(*probe) : probe.error());
  if (!probe || !probe->find("ok")) return {};
  Value trust_args = probe_args;
  trust_args.set("hostKey", *probe->find("ok")->find("hostKey"));
  auto trusted = invoke(s, "ssh_trust_host", trust_args);
  EXPECT_TRUE(trusted && trusted->find("ok")) << (trusted ? json::write_compact(*trusted) : trusted.error());
  Value auth = Value::object();
  auth.set("method", Value("password"));
  auth.set("password", Value(server.password(UserKind::Root)->view()));
  Value connect_args = probe_args;
  connect_args.set("auth", auth);
  auto session = invoke(s, "ssh_connect", connect_args);
  EXPECT_TRUE(session && session->find("ok")) << (session ? json::write_compact(*session) : session.error());
  if (!session || !session->find("ok")) return {};
  Value install_args = Value::array();
  install_args.push(*session->find("ok"));
  auto installed = s.execute_async(
      "const [sessionId, done] = arguments;"
      "const onEvent = new window.__TWK__.Channel(() => {});"
      "const appearance = { style: 'glass', brand: 'toffee', theme: 'light', motion: 'full', language: 'ru' };"
      "window.__TWK__.invoke('ssh_install_agent', { sessionId, appearance, serverPassword: 'пароль сервера 7', onEvent })"
      "  .then((ok) => done({ ok }), (err) => done({ err }));",
      install_args, 250s);
  EXPECT_TRUE(installed) << installed.error() << log_of(run.options());
  const Value* profile = installed ? installed->find("ok") : nullptr;
  EXPECT_TRUE(profile && profile->is_object()) << (installed ? json::write_compact(*installed) : "") << log_of(run.options());
  if (!profile || !profile->is_object()) return {};
  return profile->find("id")->as_string();
}

std::string row_css(const std::string& id) { return "li[data-server=" + js(id) + "]"; }

void write_whole(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(ServersRoad, ListOpenLeaveAndRestoreAtStart) {
  auto road = start_road_servers(kAgentVersion);
  ASSERT_TRUE(road) << road.error();
  FreshHome home("srv-return");
  ProgramRun run(home, "servers-list");
  ASSERT_NO_FATAL_FAILURE(run.start());
  const std::string id = install_through_bridge(run, *road->server);
  ASSERT_FALSE(id.empty());

  // The page starts again: nothing was open, and a server is saved, so the
  // welcome step lists it.
  ASSERT_NO_FATAL_FAILURE(run.reload_page());
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the welcome step lists the server",
      "const row = document.querySelector('[data-screen=\"welcome\"] ' + " + js(row_css(id)) + ");"
      "return row !== null && row.innerText.includes('127.0.0.1') && row.innerText.includes('root · агент " +
          std::string(kAgentVersion) + "');"));
  ASSERT_NO_FATAL_FAILURE(run.run("document.querySelector(" + js(row_css(id)) + ").scrollIntoView({ block: 'center' });"));
  EXPECT_EQ(run.run("return document.querySelector('[data-screen=\"servers\"]') === null;"), Value(true));
  run.shot("start-list");

  // Open from the list, then leave: the servers screen with the same server.
  ASSERT_NO_FATAL_FAILURE(run.press(row_css(id) + " .wisp-row__main"));
  ASSERT_NO_FATAL_FAILURE(run.expect_server_window("server-window"));
  ASSERT_NO_FATAL_FAILURE(run.leave_server());
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the servers screen after leaving",
      "return document.querySelector('[data-screen=\"servers\"] ' + " + js(row_css(id)) + ") !== null;"));
  run.shot("after-leave");

  // Open again from the servers screen and stop the program with the server
  // open: the next start reopens it.
  ASSERT_NO_FATAL_FAILURE(run.press("[data-screen=\"servers\"] " + row_css(id) + " .wisp-row__main"));
  ASSERT_NO_FATAL_FAILURE(run.expect_server_window());
  run.end();

  ProgramRun again(home, "servers-restore");
  ASSERT_NO_FATAL_FAILURE(again.start());
  ASSERT_NO_FATAL_FAILURE(again.expect_server_window("restored"));
  again.end();
}

// Sets the server up and stops the program while the server is open, so
// that the next start reopens it. Answers the id.
std::string install_and_stop_while_open(const FreshHome& home, ThrowawayServer& server) {
  ProgramRun first(home, "servers-mark");
  first.start();
  if (::testing::Test::HasFatalFailure()) return {};
  const std::string id = install_through_bridge(first, server);
  if (id.empty()) return {};
  Value open_args = Value::object();
  open_args.set("serverId", Value(id));
  open_args.set("appearance", Value::object());
  auto opened = invoke(first.s(), "server_open", open_args);
  EXPECT_TRUE(opened && opened->find("ok")) << (opened ? json::write_compact(*opened) : opened.error());
  first.expect_server_window();
  first.end();
  return ::testing::Test::HasFailure() ? std::string() : id;
}

// Notes, from now on, whether the restoring screen has been shown: the
// welcome step is there before the restore as well as after it. Right after
// the start, before the update check has answered.
void watch_restoring(ProgramRun& run) {
  (void)run.run(
      "const seen = () => document.querySelector('[data-screen=\"restoring\"]') !== null;"
      "window.__twkRestore = { saw: seen(), since: performance.now() };"
      "new MutationObserver(() => { if (seen()) window.__twkRestore.saw = true; })"
      "  .observe(document.body, { childList: true, subtree: true });"
      "return true;");
}

// The start after a restore that failed: the welcome step with the list and
// no error; opening the server from the list then shows the error `code`.
// The restore is taken as over once its screen came and went (or, should it
// have come and gone before `watch_restoring`, after 20 s of the page).
void expect_silent_restore_then_error(ProgramRun& run, const std::string& id, const std::string& code,
                                      const std::string& shot_name) {
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the welcome step with the list, nothing said",
      "const r = window.__twkRestore;"
      "return r !== undefined && (r.saw || performance.now() - r.since > 20000)"
      " && document.querySelector('[data-screen=\"restoring\"]') === null"
      " && document.querySelector('[data-screen=\"welcome\"] ' + " + js(row_css(id)) + ") !== null"
      " && document.querySelector('[data-screen=\"servers\"]') === null"
      " && document.querySelector('.wisp-callout[role=\"alert\"]') === null;",
      kOpenLimit));
  ASSERT_NO_FATAL_FAILURE(run.press("[data-screen=\"welcome\"] " + row_css(id) + " .wisp-row__main", kOpenLimit));
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the list tells why the server does not open",
      "const alert = document.querySelector('[data-screen=\"welcome\"] .twk-servers .wisp-callout[role=\"alert\"]');"
      "return alert !== null && alert.textContent.includes(" + js(code) + ") && alert.querySelector('button') === null;",
      kOpenLimit));
  run.shot(shot_name);
}

TEST(ServersRoad, ARestoreThatMeetsAChangedHostKeySaysNothingAndTheListTellsIt) {
  auto road = start_road_servers(kAgentVersion);
  ASSERT_TRUE(road) << road.error();
  FreshHome home("srv-key");
  const std::string id = install_and_stop_while_open(home, *road->server);
  ASSERT_FALSE(id.empty());

  // The key this computer trusts for the server is not the one it shows
  // (as after a reinstall of the server): the restore fails without a word,
  // and opening the server from the list says why. No key is trusted.
  const fs::path known = home.data() / "known_hosts.json";
  std::string text = read_whole(known);
  const std::string real = road->server->host_key_fingerprint();
  const std::string stale = "SHA256:" + std::string(real.size() - 7, 'A');
  const auto at = text.find(real);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, real.size(), stale);
  write_whole(known, text);

  ProgramRun run(home, "servers-changed-key");
  ASSERT_NO_FATAL_FAILURE(run.start());
  watch_restoring(run);
  ASSERT_NO_FATAL_FAILURE(expect_silent_restore_then_error(run, id, "SSH_HOST_KEY_MISMATCH", "changed-key"));
  run.end();
  EXPECT_EQ(read_whole(known).find(real), std::string::npos) << "no new key is trusted from the list";
}

TEST(ServersRoad, ARestoreOfAServerThatIsOffSaysNothingAndTheListTellsIt) {
  auto road = start_road_servers(kAgentVersion);
  ASSERT_TRUE(road) << road.error();
  FreshHome home("srv-off");
  const std::string id = install_and_stop_while_open(home, *road->server);
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(road->server->stop());
  ProgramRun run(home, "servers-off");
  ASSERT_NO_FATAL_FAILURE(run.start());
  watch_restoring(run);
  ASSERT_NO_FATAL_FAILURE(expect_silent_restore_then_error(run, id, "SSH_UNREACHABLE", "server-off"));
  run.end();
}

// The agent stops under an open server window, and its page loads again:
// no engine error page, the window goes and the main window comes back with
// the servers screen. Then the agent refuses this computer's token (access
// recovered from another computer): opening the server shows that error.
TEST(ServersRoad, AnAgentThatStopsOrRefusesTheTokenLeadsBackToTheList) {
  auto road = start_road_servers(kAgentVersion);
  ASSERT_TRUE(road) << road.error();
  FreshHome home("srv-dead");
  ProgramRun run(home, "servers-dead");
  ASSERT_NO_FATAL_FAILURE(run.start());
  const std::string id = install_through_bridge(run, *road->server);
  ASSERT_FALSE(id.empty());
  ASSERT_NO_FATAL_FAILURE(run.reload_page());
  ASSERT_NO_FATAL_FAILURE(run.press("[data-screen=\"welcome\"] " + row_css(id) + " .wisp-row__main"));
  ASSERT_NO_FATAL_FAILURE(run.expect_server_window());

  auto stopped = road->server->run_as_root("systemctl stop tarnwick-agent");
  ASSERT_TRUE(stopped && stopped->status == 0) << (stopped ? stopped->err : stopped.error());
  ASSERT_NO_FATAL_FAILURE(run.reload_server_page());
  auto shown = wait_visible(run.s(), true, kOpenLimit);
  ASSERT_TRUE(shown) << "the main window comes back: " << shown.error() << log_of(run.options());
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the servers screen lists the server",
      "return document.querySelector('[data-screen=\"servers\"] ' + " + js(row_css(id)) + ") !== null;"));
  EXPECT_FALSE(run.server_window_open()) << "the dead window is gone";
  run.shot("connection-lost");

  auto refusing = road->server->run_as_root(
      "cat > /etc/tarnwick/fake-agent.toml && systemctl restart tarnwick-agent", "[health]\nstatus = 401\n");
  ASSERT_TRUE(refusing && refusing->status == 0) << (refusing ? refusing->err : refusing.error());
  ASSERT_NO_FATAL_FAILURE(run.press("[data-screen=\"servers\"] " + row_css(id) + " .wisp-row__main", kOpenLimit));
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the refused token told on the list in its own words, with no road of its own",
      "const alert = document.querySelector('[data-screen=\"servers\"] .wisp-callout[role=\"alert\"]');"
      "return alert !== null && alert.textContent.includes('Агент не принял доступ этого устройства')"
      " && alert.textContent.includes('SERVER_TOKEN_REJECTED') && alert.querySelector('button') === null;",
      kOpenLimit));
  run.shot("access-revoked");
  run.end();
}

TEST(ServersRoad, UpdateTheAgentAndRemoveTheServerFromTheList) {
  auto road = start_road_servers(kAgentVersion);
  ASSERT_TRUE(road) << road.error();
  // The stand-in agent takes an update and then reports the new version.
  constexpr const char* kNewer = "0.8.0";
  auto scripted = road->server->run_as_root(
      "cat >> /etc/tarnwick/fake-agent.toml", std::string("[update]\nnew_version = \"") + kNewer + "\"\n");
  ASSERT_TRUE(scripted && scripted->status == 0) << (scripted ? scripted->err : scripted.error());
  FreshHome home("srv-update");
  ProgramRun run(home, "servers-update");
  ASSERT_NO_FATAL_FAILURE(run.start());
  const std::string id = install_through_bridge(run, *road->server);
  ASSERT_FALSE(id.empty());
  // A newer agent is out; the page starts again and asks for the latest.
  road->updates->publish_agent(kNewer, read_whole(TWK_FAKE_AGENT_PATH));
  ASSERT_NO_FATAL_FAILURE(run.reload_page());
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the update offer", "return document.querySelector('[data-action=\"update\"][data-for=' + " + js(js(id)) +
                              " + ']') !== null && document.body.innerText.includes('доступна " + kNewer + "');"));
  ASSERT_NO_FATAL_FAILURE(run.press("[data-action=\"update\"]"));
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the agent is updated",
      "const row = document.querySelector(" + js(row_css(id)) + ");"
      "return row !== null && !row.dataset.wispBusy && row.innerText.includes('root · агент " + kNewer + "')"
      " && document.querySelector('[data-action=\"update\"]') === null;",
      180s));
  ASSERT_NO_FATAL_FAILURE(run.run("document.querySelector(" + js(row_css(id)) + ").scrollIntoView({ block: 'center' });"));
  run.shot("agent-updated");
  EXPECT_NE(read_whole(home.data() / "servers.json").find(std::string("\"") + kNewer + "\""), std::string::npos);

  // Remove it: the menu's last item, the dialog's confirmation; the list goes.
  ASSERT_NO_FATAL_FAILURE(run.press(row_css(id) + " .wisp-menu__trigger"));
  ASSERT_NO_FATAL_FAILURE(run.wait_true("the menu is open",
                                        "return document.querySelector('.wisp-menu__popover:popover-open [role=\"menuitem\"]') !== null;"));
  auto items = run.s().find_all(".wisp-menu__popover:popover-open [role=\"menuitem\"]");
  ASSERT_TRUE(items && !items->empty());
  ASSERT_TRUE(run.s().click(items->back()));
  ASSERT_NO_FATAL_FAILURE(run.wait_true("the removal dialog", "return document.querySelector('dialog[open]') !== null;"));
  run.shot("forget-dialog");
  ASSERT_NO_FATAL_FAILURE(run.press("dialog[open] [data-action=\"forget\"]"));
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the list is gone", "return document.querySelector('.twk-servers') === null && document.querySelector('dialog[open]') === null;"));
  EXPECT_EQ(read_whole(home.data() / "servers.json").find(id), std::string::npos);
  run.end();
}

// An agent update whose download crawls (a few bytes, then nothing for
// minutes): the window's close asks nothing and ends the program within two
// seconds though the download still hangs.
TEST(ServersRoad, QuitDuringASlowAgentDownloadEndsAtOnce) {
  auto road = start_road_servers(kAgentVersion);
  ASSERT_TRUE(road) << road.error();
  FreshHome home("srv-quit");
  ProgramRun run(home, "servers-quit");
  ASSERT_NO_FATAL_FAILURE(run.start());
  const std::string id = install_through_bridge(run, *road->server);
  ASSERT_FALSE(id.empty());

  constexpr const char* kNewer = "0.8.0";
  const std::size_t fetched_before = road->updates->count("/files/tarnwick-agent");
  road->updates->publish_agent(kNewer, read_whole(TWK_FAKE_AGENT_PATH));
  Reply crawl;
  crawl.cut_at = 4096;
  crawl.stall = 300s;
  road->updates->script("/files/tarnwick-agent", {crawl, crawl, crawl, crawl});
  ASSERT_NO_FATAL_FAILURE(run.reload_page());
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the update offer", "return document.querySelector('[data-action=\"update\"]') !== null"
                          " && document.body.innerText.includes('доступна " + std::string(kNewer) + "');"));
  ASSERT_NO_FATAL_FAILURE(run.press("[data-action=\"update\"]"));
  bool downloading = false;
  for (const auto until = std::chrono::steady_clock::now() + kPageLimit;
       !downloading && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms))
    downloading = road->updates->count("/files/tarnwick-agent") > fetched_before;
  ASSERT_TRUE(downloading) << "the agent download never started" << log_of(run.options());
  const std::string still_updating = "return document.querySelector('[data-action=\"update\"]')?.getAttribute('aria-busy') === 'true';";
  ASSERT_NO_FATAL_FAILURE(run.wait_true("the update runs", still_updating));
  const pid_t pid = program_pid(TWK_DESKTOP_AUTOMATION, home);
  ASSERT_GT(pid, 0) << "the program's process is not found";

  // The window's close (this display has no tray, so it quits) asks no
  // question; the program ends at once. The click ends the program, which
  // may go before the driver answers it.
  auto close = run.s().find_all("[data-win=\"close\"]");
  ASSERT_TRUE(close && !close->empty()) << (close ? "no close button" : close.error());
  const auto pressed = std::chrono::steady_clock::now();
  (void)run.s().click(close->front());
  bool ended = false;
  for (const auto until = pressed + 30s; !ended && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms))
    ended = !process_running(pid);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  ASSERT_TRUE(ended) << "the program still runs after the close" << log_of(run.options());
  EXPECT_LT(took, 2s) << "the quit waited for the download" << log_of(run.options());
  std::cerr << "the program ended " << took.count() << " ms after the close\n";
  (void)run.s().end();
}

TEST(ServersRoad, TheUpdateDockShowsARefusedDownload) {
  // The program's own update only: no server to install on.
  auto updates = start_update_server(kAgentVersion);
  ASSERT_TRUE(updates) << updates.error();
  // A newer version whose setup program does not match its digest.
  (*updates)->put("/files/setup-9.0.0", "not the setup program that was signed");
  Value binary = Value::object();
  binary.set("url", Value((*updates)->url("/files/setup-9.0.0")));
  binary.set("sha256", Value(sha256_hex("the setup program that was signed")));
  Value binaries = Value::object();
  binaries.set("linux-x86_64", binary);
  Value manifest = Value::object();
  manifest.set("version", Value("9.0.0"));
  manifest.set("binaries", binaries);
  (*updates)->put_signed("/updates/app.json", json::write_compact(manifest));

  FreshHome home("srv-dock");
  ProgramRun run(home, "servers-dock");
  ASSERT_NO_FATAL_FAILURE(run.start());
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the dock offers the newer version",
      "const dock = document.querySelector('[data-screen=\"update-dock\"]');"
      "return dock !== null && dock.dataset.latest === '9.0.0' && dock.innerText.includes('Вышла Tarnwick 9.0.0');"));
  run.shot("dock");
  ASSERT_NO_FATAL_FAILURE(run.press("[data-screen=\"update-dock\"] [data-action=\"install\"]"));
  ASSERT_NO_FATAL_FAILURE(run.wait_true(
      "the refusal in the dock",
      "const alert = document.querySelector('[data-screen=\"update-dock\"] [role=\"alert\"]');"
      "return alert !== null && alert.innerText.includes('не прошёл проверку подписи');",
      kOpenLimit));
  run.shot("dock-refused");
  // Both buttons work again.
  EXPECT_EQ(run.run("return [...document.querySelectorAll('[data-screen=\"update-dock\"] button')]"
                    "  .every((b) => !b.disabled && b.getAttribute('aria-disabled') !== 'true');"),
            Value(true));
  run.end();
}

}  // namespace
}  // namespace twk::rig
