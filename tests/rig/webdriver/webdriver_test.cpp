// The real program under WebKitGTK's WebDriver: its test build starts with
// a fresh home, its main page comes up in the real window, the page reaches
// the real backend through the shell's bridge, and a screenshot of the
// window lands in the build tree. The road's servers (a throwaway server
// and the update server the test build trusts) answer the program from
// inside the same namespace. The program itself refuses a driver. What the
// page's live regions say reaches the accessibility bus as a screen reader
// hears it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "tests/rig/webdriver/a11y_events.h"
#include "tests/rig/webdriver/real_window.h"
#include "tests/rig/webdriver/road_servers.h"
#include "tests/rig/webdriver/webdriver_client.h"

namespace twk::rig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;

// The value of an {"ok": …} answer; a test failure and null otherwise.
Value ok_of(const expected<Value, std::string>& answer, const WebDriverSession::Options& o) {
  if (!answer) {
    ADD_FAILURE() << answer.error() << log_of(o);
    return Value();
  }
  const Value* v = answer->find("ok");
  if (!v) {
    ADD_FAILURE() << "not answered ok: " << json::write_compact(*answer) << log_of(o);
    return Value();
  }
  return *v;
}

TEST(RealWindow, TheMainPageReachesTheBackend) {
  FreshHome home("main");
  auto o = options_for(TWK_DESKTOP_AUTOMATION, home, "main-page");
  auto started = WebDriverSession::start(o);
  ASSERT_TRUE(started) << started.error() << log_of(o);
  WebDriverSession& s = **started;
  ASSERT_NO_FATAL_FAILURE(wait_for_main_page(s, o));

  auto handles = s.window_handles();
  ASSERT_TRUE(handles) << handles.error();
  EXPECT_FALSE(handles->empty());

  // A fresh data folder: the main page's first start saves the appearance it
  // seeded with nothing marked as chosen, so the backend still answers null.
  for (int i = 0; i < 150 && !fs::exists(home.data() / "appearance.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(home.data() / "appearance.json")) << log_of(o);
  auto appearance = invoke(s, "get_appearance");
  ASSERT_TRUE(appearance) << appearance.error() << log_of(o);
  EXPECT_EQ(json::write_compact(*appearance), R"({"ok":null})");
  Value unknown_session = Value::object();
  unknown_session.set("sessionId", Value("ssh-9"));
  auto disconnected = invoke(s, "ssh_disconnect", unknown_session);
  ASSERT_TRUE(disconnected) << disconnected.error();
  EXPECT_EQ(json::write_compact(*disconnected), R"({"ok":null})");
  // A refusal travels back as a rejection.
  auto refused = invoke(s, "no_such_command");
  ASSERT_TRUE(refused) << refused.error();
  ASSERT_TRUE(refused->find("err")) << json::write_compact(*refused);
  EXPECT_NE(json::write_compact(*refused).find("no_such_command"), std::string::npos) << json::write_compact(*refused);
  const std::string saved = read_whole(home.data() / "appearance.json");
  EXPECT_NE(saved.find(R"("chosen":[])"), std::string::npos) << saved;

  // The driver's input reaches the real window: typing into a field and
  // clicking a button (what the wizard's run does with the real controls).
  auto placed = s.execute(
      "const form = document.createElement('form');"
      "form.id = 'twk-driver-probe';"
      "const field = document.createElement('input');"
      "const button = document.createElement('button');"
      "button.type = 'button';"
      "button.textContent = 'press';"
      "button.addEventListener('click', () => { button.dataset.pressed = String(Number(button.dataset.pressed || 0) + 1); });"
      "form.append(field, button);"
      "document.body.prepend(form);"
      "return true;");
  ASSERT_TRUE(placed) << placed.error();
  auto field = s.wait_for("#twk-driver-probe input", 10s);
  ASSERT_TRUE(field) << field.error();
  auto buttons = s.find_all("#twk-driver-probe button");
  ASSERT_TRUE(buttons && buttons->size() == 1) << (buttons ? "not one button" : buttons.error());
  auto typed = s.type(*field, " 22 пароль ");
  ASSERT_TRUE(typed) << typed.error();
  auto clicked = s.click(buttons->front());
  ASSERT_TRUE(clicked) << clicked.error();
  auto seen = s.execute(
      "const form = document.getElementById('twk-driver-probe');"
      "const seen = [form.querySelector('input').value, form.querySelector('button').dataset.pressed];"
      "form.remove();"
      "return seen;");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(json::write_compact(*seen), R"([" 22 пароль ","1"])");

  const fs::path shot = screenshot_path("webdriver-main-page.png");
  auto taken = s.screenshot(shot);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(read_whole(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  auto ended = s.end();
  EXPECT_TRUE(ended) << ended.error() << log_of(o);
}

TEST(RealWindow, TheRoadThroughTheBridgeOpensTheServerWindow) {
  // What the wizard's screens will do, called from the real main page: the
  // road's servers answer the program, the installation's channel reaches
  // the page, and the server window joins the session.
  auto road = start_road_servers(kAgentVersion);
  ASSERT_TRUE(road) << road.error();
  FreshHome home("road");
  auto o = options_for(TWK_DESKTOP_AUTOMATION, home, "road");
  auto started = WebDriverSession::start(o);
  ASSERT_TRUE(started) << started.error() << log_of(o);
  WebDriverSession& s = **started;
  ASSERT_NO_FATAL_FAILURE(wait_for_main_page(s, o));
  auto main_handles = s.window_handles();
  ASSERT_TRUE(main_handles) << main_handles.error();
  auto main_handle = s.current_window();
  ASSERT_TRUE(main_handle) << main_handle.error();

  // The agent manifest comes from the update server the test build trusts.
  auto latest = invoke(s, "agent_latest_version");
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(json::write_compact(*latest), std::string(R"({"ok":")") + kAgentVersion + "\"}") << log_of(o);

  // The host key of the throwaway server, new to this fresh home, trusted.
  Value target = Value::object();
  target.set("host", Value(road->server->host()));
  target.set("port", Value(static_cast<std::uint64_t>(road->server->port())));
  target.set("user", Value("root"));
  Value probe_args = Value::object();
  probe_args.set("target", target);
  const Value probe = ok_of(invoke(s, "ssh_probe_host", probe_args), o);
  ASSERT_TRUE(probe.is_object());
  EXPECT_EQ(json::write_compact(*probe.find("status")), R"({"kind":"new"})");
  EXPECT_EQ(*probe.find("hostKey")->find("fingerprint"), Value(road->server->host_key_fingerprint()));
  Value trust_args = probe_args;
  trust_args.set("hostKey", *probe.find("hostKey"));
  EXPECT_TRUE(ok_of(invoke(s, "ssh_trust_host", trust_args), o).is_null());

  // Logged in with the root password; the checks.
  Value auth = Value::object();
  auth.set("method", Value("password"));
  auth.set("password", Value(road->server->password(UserKind::Root)->view()));
  Value connect_args = probe_args;
  connect_args.set("auth", auth);
  const Value session = ok_of(invoke(s, "ssh_connect", connect_args), o);
  ASSERT_TRUE(session.is_string());
  Value session_args = Value::object();
  session_args.set("sessionId", session);
  const Value report = ok_of(invoke(s, "ssh_run_preflight", session_args), o);
  ASSERT_TRUE(report.is_object() && report.find("checks") && report.find("checks")->is_array());
  EXPECT_EQ(report.find("checks")->items().size(), 10u);

  // The installation with its channel in the real page.
  Value install_args = Value::array();
  install_args.push(session);
  install_args.push(Value("пароль сервера 7"));
  auto installed = s.execute_async(
      "const [sessionId, serverPassword, done] = arguments;"
      "const events = [];"
      "const onEvent = new window.__TWK__.Channel((message) => events.push(message));"
      "const appearance = { style: 'glass', brand: 'toffee', theme: 'light', motion: 'full', language: 'ru' };"
      "window.__TWK__.invoke('ssh_install_agent', { sessionId, appearance, serverPassword, onEvent })"
      "  .then((ok) => done({ ok, events }), (err) => done({ err, events }));",
      install_args, 250s);
  ASSERT_TRUE(installed) << installed.error() << log_of(o);
  const Value* profile = installed->find("ok");
  ASSERT_TRUE(profile && profile->is_object()) << json::write_compact(*installed) << log_of(o);
  const std::string id = "127.0.0.1:" + std::to_string(road->server->port());
  EXPECT_EQ(*profile->find("id"), Value(id));
  EXPECT_EQ(*profile->find("agentVersion"), Value(kAgentVersion));
  std::vector<std::string> finished;
  for (const Value& e : installed->find("events")->items())
    if (*e.find("kind") == Value("stepFinished")) finished.push_back(e.find("stepId")->as_string());
  EXPECT_EQ(finished, (std::vector<std::string>{"upload", "systemUser", "config", "service", "health", "deviceKey"}));
  EXPECT_EQ(json::write_compact(installed->find("events")->items().back()), R"({"kind":"completed"})");

  // Opened: the server window joins the session with the agent's login page
  // and the main window hides.
  Value open_args = Value::object();
  open_args.set("serverId", Value(id));
  open_args.set("appearance", Value::object());
  EXPECT_EQ(json::write_compact(ok_of(invoke(s, "server_open", open_args), o)), R"({"url":null})");
  auto server_handle = wait_for_new_window(s, *main_handles, 60s);
  ASSERT_TRUE(server_handle) << server_handle.error() << log_of(o);
  ASSERT_TRUE(s.switch_to_window(*server_handle));
  auto login = wait_for_agent_login_page(s, 60s);
  EXPECT_TRUE(login) << login.error() << log_of(o);
  auto shot = s.screenshot(screenshot_path("webdriver-server-window.png"));
  EXPECT_TRUE(shot) << shot.error();
  ASSERT_TRUE(s.switch_to_window(*main_handle));
  auto main_hidden = wait_visible(s, false, 30s);
  EXPECT_TRUE(main_hidden) << "the main window hides while the server window is open: " << main_hidden.error();

  auto ended = s.end();
  EXPECT_TRUE(ended) << ended.error() << log_of(o);
}

// What the main window and the notice cards say to a screen reader, read
// from the accessibility bus (a listener registered with the registry as
// one). A screen reader reads out an element added to a live region (a
// child added whose source carries the region's "live" attribute); it is
// told nothing when text changes inside an element already there, or stops
// being hidden, so the page's regions put each phrase in as a new element.
// Rows: the engine itself (a region of the test's own: text changed in
// place and text shown again are not told, an element put in is; nothing
// put in under an open modal dialog is told, then or after it closes), the
// autostart refusal twice (the same words said again), and the centre's
// test notice twice as cards; each press is read out once.
TEST(RealWindow, LiveRegionsReachTheAccessibilityBus) {
  auto listener = A11yListener::start({"object:children-changed", "object:text-changed", "object:state-changed"});
  ASSERT_TRUE(listener) << listener.error();
  A11yListener& bus = **listener;
  FreshHome home("live");
  // Launch at sign-in cannot be switched: where its entry goes is a file.
  fs::create_directories(home.root / "config");
  { std::ofstream(home.root / "config" / "autostart") << "not a folder\n"; }
  auto o = options_for(TWK_DESKTOP_AUTOMATION, home, "live-regions");
  auto started = WebDriverSession::start(o);
  ASSERT_TRUE(started) << started.error() << log_of(o);
  WebDriverSession& s = **started;
  ASSERT_NO_FATAL_FAILURE(wait_for_main_page(s, o));

  // What one press made heard: the phrase is read out, once, by the time
  // the page's next words (a mark of the test's own, put in a second
  // later) have reached the reader.
  const auto once_since = [&](std::size_t from, const std::string& words, const std::string& what) {
    EXPECT_TRUE(bus.wait([&](const auto& events) { return read_out(events, words, from) >= 1; }, 60s))
        << what << " read out" << describe(bus.events()) << log_of(o);
    EXPECT_TRUE(bus.caught_up([&](const std::string& mark) { return put_mark(s, mark).has_value(); }, 60s))
        << describe(bus.events()) << log_of(o);
    EXPECT_EQ(read_out(bus.events(), words, from), 1) << what << " read out once" << describe(bus.events());
  };

  // The engine, in a region of the test's own: text changed in place and
  // a hidden part shown again are not told, an element put in after them
  // is; an element put in while a modal dialog is open is never told, not
  // even after the dialog has closed, one put in two frames after the close
  // is. What is not told is judged only when the region that read them out
  // is the object the reader's walk read: a loaded engine has re-created
  // the page's objects after the walk (the old ones defunct, the new ones
  // at new paths), and the reader, meeting them anew, was told what they
  // held. Then the probe starts again in a region of its own, three times
  // at most; after a third such try the row passes with what is not told
  // unjudged, and says so on standard output. What is told is judged on
  // every try.
  for (int attempt = 1;; ++attempt) {
    Value id = Value::array();
    id.push(Value("twk-live-probe-" + std::to_string(attempt)));
    auto placed = s.execute_async(
        "const [id, done] = arguments;"
        "const region = document.createElement('div');"
        "region.id = id;"
        "region.setAttribute('role', 'status');"
        "region.className = 'wisp-visually-hidden';"
        "region.innerHTML = '<p>проба один</p><p aria-hidden=\"true\">проба скрытая</p>';"
        "document.body.append(region);"
        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 300)));",
        id, 10s);
    ASSERT_TRUE(placed) << placed.error();
    // A screen reader coming to the window reads its objects.
    const std::size_t walked = bus.events().size();
    EXPECT_GT(bus.walk(20000, 60s), 10);
    auto changed = s.execute_async(
        "const [id, done] = arguments;"
        "const region = document.getElementById(id);"
        "region.firstChild.textContent = 'проба два';"
        "region.lastChild.removeAttribute('aria-hidden');"
        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {"
        "  const p = document.createElement('p');"
        "  p.textContent = 'проба три';"
        "  region.append(p);"
        "  done(true);"
        "}, 300)));",
        id, 10s);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(bus.wait([&](const auto& events) { return read_out(events, "проба три", walked) >= 1; }, 60s))
        << "an element put into a region is read out" << describe(bus.events());
    auto modal = s.execute_async(
        "const [id, done] = arguments;"
        "const dialog = document.createElement('dialog');"
        "dialog.innerHTML = '<button>ok</button>';"
        "document.body.append(dialog);"
        "dialog.showModal();"
        "requestAnimationFrame(() => requestAnimationFrame(() => {"
        "  const p = document.createElement('p');"
        "  p.textContent = 'проба под окном';"
        "  document.getElementById(id).append(p);"
        "  setTimeout(() => { dialog.close(); dialog.remove();"
        "    requestAnimationFrame(() => requestAnimationFrame(() => {"
        "      const after = document.createElement('p');"
        "      after.textContent = 'проба после окна';"
        "      document.getElementById(id).append(after);"
        "      done(true);"
        "    }));"
        "  }, 300);"
        "}));",
        id, 10s);
    ASSERT_TRUE(modal) << modal.error();
    EXPECT_TRUE(bus.wait([&](const auto& events) { return read_out(events, "проба после окна", walked) >= 1; }, 60s))
        << "an element put in after the dialog closed is read out" << describe(bus.events());
    const auto events = bus.events();
    const auto heard = [&](const char* words) {
      return std::find_if(events.begin() + static_cast<long>(walked), events.end(),
                          [&](const A11yEvent& e) { return reads_out(e, words); });
    };
    const auto three = heard("проба три"), last = heard("проба после окна");
    if (three == events.end() || last == events.end()) break;  // not read out: failed above
    if (!bus.walked(three->source) || !bus.walked(last->source)) {
      if (attempt < 3) continue;
      std::cout << "the engine re-created the page's objects after each of three walks: what is not told is not "
                   "judged"
                << describe(events) << std::endl;
      break;
    }
    for (const char* words : {"проба два", "проба скрытая", "проба под окном"})
      EXPECT_EQ(std::count_if(events.begin() + static_cast<long>(walked), last,
                              [&](const A11yEvent& e) { return e.text.find(words) != std::string::npos; }),
                0)
          << words << describe(events);
    break;
  }

  // The autostart refusal, twice: the same words each time.
  const std::string refused = "Не удалось изменить запуск при входе в систему";
  for (int press = 1; press <= 2; ++press) {
    auto enabled = s.wait_until("return document.querySelector('[data-setting=\"autostart\"]')?.disabled === false"
                                "  && document.querySelector('[data-setting=\"autostart\"]').getAttribute('aria-busy') !== 'true';",
                                30s);
    ASSERT_TRUE(enabled) << "the autostart switch: " << enabled.error() << log_of(o);
    auto toggle = s.wait_for("[data-setting=\"autostart\"]", 5s);
    ASSERT_TRUE(toggle) << toggle.error();
    const std::size_t from = bus.events().size();
    ASSERT_TRUE(s.click(*toggle));
    once_since(from, refused, "refusal " + std::to_string(press));
  }

  // The centre's test notice, twice: each card is read out.
  const std::string notice = "Уведомления Tarnwick";
  auto bell = s.wait_for(".wisp-history-bell", 20s);
  ASSERT_TRUE(bell) << bell.error();
  ASSERT_TRUE(s.click(*bell));
  for (int press = 1; press <= 2; ++press) {
    auto ready = s.wait_until(
        "const test = document.querySelector('.wisp-history-panel [data-action=\"test\"]');"
        "return test !== null && !test.disabled && test.getAttribute('aria-disabled') !== 'true';",
        30s);
    ASSERT_TRUE(ready) << "the centre's test button: " << ready.error() << log_of(o);
    EXPECT_GT(bus.walk(20000, 60s), 10);
    auto test = s.wait_for(".wisp-history-panel [data-action=\"test\"]", 5s);
    ASSERT_TRUE(test) << test.error();
    const std::size_t from = bus.events().size();
    ASSERT_TRUE(s.click(*test));
    once_since(from, notice, "card " + std::to_string(press));
  }

  auto ended = s.end();
  EXPECT_TRUE(ended) << ended.error() << log_of(o);
}

// The servers list's removals, confirmed in its dialog: the outcome is said
// as the dialog closes, while it is still modal (its exit plays), so the
// words wait for it to have closed. Two servers on the same host (other
// ports): the same words twice, the list's region not emptied between;
// each removal is read out once, with the row's "removing" before it while
// another row is left.
TEST(RealWindow, LiveRegionsSayTheRemovalsOnceTheDialogHasClosed) {
  auto listener = A11yListener::start({"object:children-changed", "object:text-changed", "object:state-changed"});
  ASSERT_TRUE(listener) << listener.error();
  A11yListener& bus = **listener;
  FreshHome home("live-removal");
  fs::create_directories(home.data());
  {
    std::ofstream(home.data() / "servers.json")
        << R"([{"id":"127.0.0.1:2201","target":{"host":"127.0.0.1","port":2201,"user":"root"},"installedAt":1700000000,"agentVersion":"0.7.2"},)"
        << R"({"id":"127.0.0.1:2202","target":{"host":"127.0.0.1","port":2202,"user":"root"},"installedAt":1700000000,"agentVersion":"0.7.2"}])";
  }
  auto o = options_for(TWK_DESKTOP_AUTOMATION, home, "live-regions-removal");
  auto started = WebDriverSession::start(o);
  ASSERT_TRUE(started) << started.error() << log_of(o);
  WebDriverSession& s = **started;
  ASSERT_NO_FATAL_FAILURE(wait_for_main_page(s, o));
  auto listed = s.wait_until("return document.querySelectorAll('li[data-server]').length === 2;", 30s);
  ASSERT_TRUE(listed) << "the two servers listed: " << listed.error() << log_of(o);

  const std::string removed = "«127.0.0.1» убран из списка";
  const std::string removing = "127.0.0.1: Убираем…";
  for (const char* port : {"2201", "2202"}) {
    SCOPED_TRACE(port);
    EXPECT_GT(bus.walk(20000, 60s), 10);
    const std::string row = std::string("li[data-server=\"127.0.0.1:") + port + "\"]";
    auto trigger = s.wait_for(row + " .wisp-menu__trigger", 20s);
    ASSERT_TRUE(trigger) << trigger.error() << log_of(o);
    ASSERT_TRUE(s.click(*trigger));
    auto menu = s.wait_until("return document.querySelector('.wisp-menu__popover:popover-open [role=\"menuitem\"]') !== null;", 10s);
    ASSERT_TRUE(menu) << "the row's menu: " << menu.error();
    auto items = s.find_all(".wisp-menu__popover:popover-open [role=\"menuitem\"]");
    ASSERT_TRUE(items && !items->empty());
    ASSERT_TRUE(s.click(items->back()));
    auto confirm = s.wait_for("dialog[open] [data-action=\"forget\"]", 10s);
    ASSERT_TRUE(confirm) << "the removal dialog: " << confirm.error();
    const std::size_t from = bus.events().size();
    ASSERT_TRUE(s.click(*confirm));
    auto gone = s.wait_until(std::string("return document.querySelector('") + row + "') === null && document.querySelector('dialog[open]') === null;", 30s);
    ASSERT_TRUE(gone) << "the row and the dialog gone: " << gone.error() << log_of(o);
    EXPECT_TRUE(bus.wait([&](const auto& events) { return read_out(events, removed, from) >= 1; }, 60s))
        << "the removal read out" << describe(bus.events()) << log_of(o);
    EXPECT_TRUE(bus.caught_up([&](const std::string& mark) { return put_mark(s, mark).has_value(); }, 60s))
        << describe(bus.events()) << log_of(o);
    const auto events = bus.events();
    EXPECT_EQ(read_out(events, removed, from), 1) << describe(events);
    // The last row goes with the list, and its "removing" with it.
    if (std::string(port) == "2201") {
      EXPECT_EQ(read_out(events, removing, from), 1) << describe(events);
    }
  }
  auto ended = s.end();
  EXPECT_TRUE(ended) << ended.error() << log_of(o);
}

TEST(RealWindow, TheProgramItselfRefusesADriver) {
  FreshHome home("program");
  auto o = options_for(TWK_DESKTOP, home, "program-refuses");
  o.start_limit = 12s;
  auto started = WebDriverSession::start(o);
  EXPECT_FALSE(started) << "a WebDriver session opened on tarnwick-desktop";
}

}  // namespace
}  // namespace twk::rig
