// The shell on real WebKitGTK (needs a display; the test suite runs under
// Xvfb): pages from the page table and from a loopback HTTP server call
// commands through the injected bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <glib.h>

#include "shell/core/app.h"
#include "shell/tests/json_print.h"
#include "shell/tests/webkit_harness.h"
#include "twk_shell_test_pages.h"

namespace twk::shell {
namespace {

using namespace std::chrono_literals;

// Serves "/login" (a page that loads "/t.js") and "/t.js".
test::HttpReply test_route(const std::string& path) {
  // starts_with lets "/login" carry a query; the script comes from the same compiled page table as
  // the own pages, so own and server windows run one script, and a default HttpReply is a 404.
  if (path.starts_with("/login")) return test::page_running("/t.js");
  if (path == "/t.js") return {200, "text/javascript", *test::pages().get("/t.js"), {}};
  return {};
}

// The default url is a name in the page table; server windows pass a full http address instead.
WindowSpec window_spec(std::string label, std::string url = "index.html") {
  WindowSpec s;
  s.label = std::move(label);
  s.url = std::move(url);
  s.inner_size = {320, 240};
  return s;
}

// One report per call of "report": the window's label, its page address at that moment, and the
// object the page sent as results.
struct Report {
  std::string label, url;
  json::Value results;
};

// What the test pages report, and the commands they call.
struct Recorder {
  // Guards every field below; handle runs on whatever thread delivers a command, and the tests'
  // main-thread checks lock it too.
  std::mutex m;
  std::vector<Report> reports;
  std::vector<std::string> probed;  // "label url" of every probe that reached its handler
  int ready = 0;
  // The channel from "hold", kept so the test can send on it after the page that made it is gone.
  std::optional<Channel> held;

  // Returns false for any name it does not know, leaving the answer to the shell; for every known
  // name it returns true, whether it answered now, answers later or never.
  bool handle(CommandRequest& req) {
    const auto& n = req.name();
    std::lock_guard l(m);
    if (n == "report") {
      reports.push_back({req.label(), req.url(), req.arg<json::Value>("results").value_or(json::Value())});
      req.resolve(nullptr);
    } else if (n == "probe") {
      probed.push_back(req.label() + " " + req.url());
      req.resolve(json::Value("probed"));
    } else if (n == "ready") {
      ++ready;
      req.resolve(nullptr);
    } else if (n == "hold") {
      auto ch = req.channel("onEvent");
      // The comma operator rejects first and then returns true, so a bad channel is answered and
      // still counts as handled.
      if (!ch) return req.reject(ch.error()), true;
      held = *ch;
      req.resolve(nullptr);
    } else if (n == "echo") {
      auto v = req.arg<json::Value>("value");
      if (!v) return req.reject(v.error()), true;
      req.resolve(std::move(*v));
    } else if (n == "fail_obj") {
      json::Value e = json::Value::object();
      e.set("code", json::Value("SOME_CODE"));
      e.set("message", json::Value("что-то не так"));
      req.reject(std::move(e));
    } else if (n == "fail_str") {
      req.reject(json::Value("boom"));
    } else if (n == "stream") {
      auto ch = req.channel("onEvent");
      auto count = req.arg<std::uint64_t>("count");
      if (!ch || !count) return req.reject(!ch ? ch.error() : count.error()), true;
      // The channel and responder are moved into a detached thread, so handle returns (and
      // releases m) while the sends go on; resolving with the count only after all sends lets the
      // page compare what arrived with what was promised, as the stream and channelCount results
      // do with 10000.
      std::thread([ch = *ch, n = *count, r = req.responder()] {
        for (std::uint64_t i = 0; i < n; ++i) ch.send(json::Value(i));
        r.resolve(json::Value(n));
      }).detach();
    } else if (n == "drop") {
    } else {
      return false;
    }
    return true;
  }

  // The first report whose label matches exactly and whose address starts with the prefix; null
  // when none has arrived yet.
  const Report* find(std::string_view label, std::string_view url_prefix) {
    std::lock_guard l(m);
    for (const auto& r : reports)
      if (r.label == label && r.url.starts_with(url_prefix)) return &r;
    return nullptr;
  }
};

// Access decides per command and per window: the own-page grants name window labels, and the
// remote grants also require the page address to match a pattern, so one window may call "report"
// from both hosts but "probe" only from 127.0.0.1.
AppConfig base_config() {
  AppConfig c;
  c.identity = {"Shell Test", "0.0.1", "com.example.shell-webkit-test"};
  c.csp = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'";
  c.pages = &test::pages();
  auto loopback = *UrlPattern::parse("http://127.0.0.1:*");
  auto localhost = *UrlPattern::parse("http://localhost:*");
  // "nope" and "plugin:menu|new" are granted to main, so its page gets past the access check and
  // sees "not found" and "not implemented" rather than an ACL refusal.
  for (const char* key : {"echo", "fail_obj", "fail_str", "nope", "drop", "stream", "plugin:menu|new"})
    c.access.allow(key, CommandGrant::own({"main"}));
  c.access.allow("report", CommandGrant::own({"*"}));
  c.access.allow("report", CommandGrant::remote_pages(loopback, {"server-*"}));
  c.access.allow("report", CommandGrant::remote_pages(localhost, {"server-*"}));
  c.access.allow("probe", CommandGrant::remote_pages(loopback, {"server-*"}));
  // Only the windows of the events test may listen; tray-panel and server-x are refused, which the
  // first test checks.
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "ready", "hold"})
    c.access.allow(key, CommandGrant::own({"a", "b", "c"}));
  return c;
}

// Mirrors what the test pages report for a settled promise, e.g. {"ok":false,"v":"boom"}, so whole
// objects can be compared.
json::Value settled(bool ok, json::Value v) {
  json::Value o = json::Value::object();
  o.set("ok", json::Value(ok));
  o.set("v", std::move(v));
  return o;
}

TEST(WebKit, CommandsPermissionsChannelsAndPolicy) {
  test::LoopbackServer server(test_route);
  ASSERT_GT(server.port(), 0);
  const std::string loopback_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/login";
  // The same server under another host name: the localhost pattern grants "report" but not
  // "probe".
  const std::string localhost_url = "http://localhost:" + std::to_string(server.port()) + "/login";
  Recorder rec;
  AppConfig cfg = base_config();
  cfg.windows = {window_spec("main"), window_spec("tray-panel")};
  cfg.windows[1].visible = false;  // a hidden window's page runs too
  // Makes the navigation to localhost happen once, though the check runs every 20 ms.
  bool navigated = false;
  auto built = Builder(std::move(cfg))
                   .commands([&](CommandRequest& req) { return rec.handle(req); })
                   .setup([&](App& app) -> expected<void, std::string> {
                     // Windows made in setup exist before the loop starts; a failure aborts build
                     // with the window's label as the message.
                     if (!app.create_window(window_spec("server-x", loopback_url))) return unexpected(std::string("server-x"));
                     WindowSpec y = window_spec("server-y", loopback_url);
                     // server-y gets a navigation rule that admits every address, so the later
                     // move to localhost is allowed.
                     y.navigation = [](const std::string&) { return true; };
                     if (!app.create_window(std::move(y))) return unexpected(std::string("server-y"));
                     return {};
                   })
                   .build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  int code = test::run_until(app, [&] {
    // Once server-y has run on its loopback page, the same page over another host.
    if (!navigated && rec.find("server-y", "http://127.0.0.1")) {
      navigated = true;
      EXPECT_TRUE(app.get_window("server-y")->navigate(localhost_url));
    }
    // Done only when all four reports are in, including the one server-y makes after its move.
    return rec.find("main", "twk://") && rec.find("tray-panel", "twk://") && rec.find("server-x", "http://127.0.0.1") &&
           rec.find("server-y", "http://localhost");
  });
  std::string got;
  // The loop has ended, so the reports are only read here, to show what did arrive if the run
  // timed out.
  for (const auto& r : rec.reports) got += r.label + " " + r.url + " " + json::write_compact(r.results) + "\n";
  ASSERT_EQ(code, 0) << "reports:\n" << got;

  json::Value echoed = json::Value::object();
  echoed.set("a", json::Value(1));
  // A closing script tag, U+2028 and both quote marks must come back through the bridge exactly as
  // sent.
  echoed.set("s", json::Value("</script>\u2028\"'"));
  json::Value err = json::Value::object();
  err.set("code", json::Value("SOME_CODE"));
  err.set("message", json::Value("что-то не так"));
  // The asserted exit code 0 means every report in the done condition arrived, so this and the
  // later finds return non-null.
  const json::Value& main = rec.find("main", "twk://localhost/index.html")->results;
  EXPECT_EQ(*main.find("resolve"), settled(true, echoed));
  EXPECT_EQ(*main.find("rejectObj"), settled(false, err));
  EXPECT_EQ(*main.find("rejectStr"), settled(false, "boom"));
  EXPECT_EQ(*main.find("argErr"),
            settled(false, "invalid args `value` for command `echo`: command echo missing required key value"));
  EXPECT_EQ(*main.find("notFound"), settled(false, "Command nope not found"));
  EXPECT_EQ(*main.find("notImpl"), settled(false, "Command plugin:menu|new is not implemented"));
  EXPECT_EQ(*main.find("dropped"), settled(false, "Command drop ended without an answer"));
  EXPECT_EQ(*main.find("inline"), json::Value(true)) << "the page's own inline script is admitted by its digest";
  EXPECT_EQ(*main.find("injected"), json::Value(false)) << "a script added at run time must be blocked by the policy";
  EXPECT_EQ(*main.find("stream"), settled(true, 10000));
  EXPECT_EQ(*main.find("channelCount"), json::Value(10000));
  EXPECT_EQ(*main.find("channelOrdered"), json::Value(true));

  const json::Value& tray = rec.find("tray-panel", "twk://")->results;
  // tray-panel is an own window, but probe is granted only to server-* remote pages and listen
  // only to a, b and c.
  EXPECT_EQ(*tray.find("probe"), settled(false, "Command probe not allowed by ACL"));
  EXPECT_EQ(*tray.find("listen"), settled(false, "Command plugin:event|listen not allowed by ACL"));

  const json::Value& sx = rec.find("server-x", "http://127.0.0.1")->results;
  EXPECT_EQ(*sx.find("probe"), settled(true, "probed"));
  EXPECT_EQ(*sx.find("listen"), settled(false, "Command plugin:event|listen not allowed by ACL"));

  const json::Value& sy = rec.find("server-y", "http://localhost")->results;
  // Report is allowed from localhost, but probe only from the loopback pattern, so the same page
  // is refused after the move.
  EXPECT_EQ(*sy.find("probe"), settled(false, "Command probe not allowed by ACL"));

  // Refused probes never reach the handler, so every recorded probe must be from a server window
  // on 127.0.0.1.
  for (const auto& p : rec.probed) EXPECT_TRUE(p.starts_with("server-") && p.find(" http://127.0.0.1:") != std::string::npos) << p;
}

TEST(WebKit, EventsTargetsClosedChannelsAndHeldExit) {
  Recorder rec;
  AppConfig cfg = base_config();
  cfg.windows = {window_spec("a"), window_spec("b"), window_spec("c")};
  auto built = Builder(std::move(cfg)).commands([&](CommandRequest& req) { return rec.handle(req); }).build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;

  enum class Step { WaitReady, WaitReports, Released } step = Step::WaitReady;
  int held = 0;
  // Start true, so the EXPECT_FALSE checks below fail if the sends never happened.
  bool sent_after_close = true, open_after_close = true, loop_alive_while_held = false;
  std::chrono::steady_clock::duration send_time{};
  int code = test::run_until(
      app,
      [&] {
        std::lock_guard l(rec.m);
        // Runs once, when two pages have signalled ready and one has handed over a channel with
        // hold; rec.m is held because handle writes these fields from other threads.
        if (step == Step::WaitReady && rec.ready == 2 && rec.held) {
          step = Step::WaitReports;
          EXPECT_TRUE(app.emit_to("a", "ping", json::Value(1)));
          EXPECT_TRUE(app.emit_to("b", "pong", json::Value(2)));
          EXPECT_TRUE(app.emit_to("a", "pong", json::Value(3)));
          // An unknown label reaches no window and emit_to reports false.
          EXPECT_FALSE(app.emit_to("nobody", "pong", json::Value(4)));
          // The page that made the channel goes away: sends drop at once.
          EXPECT_TRUE(app.get_window("c")->destroy());
          auto start = std::chrono::steady_clock::now();
          sent_after_close = rec.held->send(json::Value("late"));
          // Ten thousand sends on the dead channel are timed: each must fail at once, together
          // under two seconds.
          for (int i = 0; i < 10000; ++i) rec.held->send(json::Value(i));
          send_time = std::chrono::steady_clock::now() - start;
          open_after_close = rec.held->is_open();
        }
        // The two remaining pages report what they saw once the emits arrive.
        return step == Step::WaitReports && rec.reports.size() == 2;
      },
      [&](App& a, RunEvent& ev) {
        // Only exits with code 0 come here from run_until; exit 99 on timeout passes through
        // untouched.
        if (ev.kind() != RunEventKind::ExitRequested || ev.code() != 0) return;
        // The first request is prevented and the posted job exits again, giving a second request
        // that passes, so held ends at 2.
        if (held++ == 0) {
          // Hold the first exit back; the loop keeps serving, then exits for real.
          ev.prevent_exit();
          a.post_main([&a, &loop_alive_while_held, &step] {
            // A window still present and visible after the prevented exit shows the loop kept
            // running.
            loop_alive_while_held = a.get_window("a").has_value() && a.get_window("a")->is_visible().value_or(false);
            step = Step::Released;
            a.exit(0);
          });
        }
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(held, 2);
  EXPECT_TRUE(loop_alive_while_held);
  EXPECT_EQ(step, Step::Released);

  auto seen = [&](std::string_view label) {
    auto* r = rec.find(label, "twk://");
    return r ? json::write_compact(*r->results.find("seen")) : std::string("no report");
  };
  EXPECT_EQ(seen("a"), R"([["ping",1],["pong",3]])");
  EXPECT_EQ(seen("b"), R"([["pong",2]])");
  EXPECT_FALSE(sent_after_close);
  EXPECT_FALSE(open_after_close);
  EXPECT_LT(send_time, 2s);
}


// Work posted to the main thread runs while the loop is saturated with
// redraw-priority work, as it is when a page animates on a loaded machine:
// a source at the redraw priority that never lets the loop go idle stands
// for the frame clock.
TEST(WebKit, PostedWorkIsNotStarvedByRedraws) {
  AppConfig cfg = base_config();
  cfg.windows = {window_spec("a")};
  auto built = Builder(std::move(cfg)).build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;

  struct Busy {
    std::atomic<bool> posted_ran{false};
    std::chrono::steady_clock::time_point until;
    bool ended_by_cap = false;
  } busy;
  bool started = false;
  std::thread poster;
  int code = test::run_until(app, [&] {
    if (!started) {
      started = true;
      // A 20 s cap ends the busy source even if the posted job is starved, so such a failure shows
      // as ended_by_cap rather than a 60 s timeout.
      busy.until = std::chrono::steady_clock::now() + 20s;
      // G_PRIORITY_HIGH_IDLE + 20 is GTK's redraw priority; returning G_SOURCE_CONTINUE with a 1
      // ms sleep keeps it always ready, so the loop never goes idle at any lower priority.
      g_idle_add_full(
          G_PRIORITY_HIGH_IDLE + 20,
          [](gpointer p) -> gboolean {
            auto* b = static_cast<Busy*>(p);
            // Removes itself as soon as the posted job has run, ending the load.
            if (b->posted_ran) return G_SOURCE_REMOVE;
            if (std::chrono::steady_clock::now() >= b->until) {
              b->ended_by_cap = true;
              return G_SOURCE_REMOVE;
            }
            std::this_thread::sleep_for(1ms);
            return G_SOURCE_CONTINUE;
          },
          &busy, nullptr);
      // Posted from another thread, as work from tasks is; the thread is joined after the run
      // because it refers to app and busy.
      poster = std::thread([&] { app.post_main([&] { busy.posted_ran = true; }); });
      return false;
    }
    return busy.posted_ran.load();
  });
  poster.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(busy.posted_ran);
  EXPECT_FALSE(busy.ended_by_cap) << "the posted job waited until the busy source gave up";
}
}  // namespace
}  // namespace twk::shell

namespace twk::shell {
namespace {

TEST(WebKit, WindowOperationsAndEvents) {
  AppConfig cfg = base_config();
  WindowSpec w = window_spec("w");
  // Starting hidden lets the driver check that show and hide change is_visible.
  w.visible = false;
  w.min_inner_size = LogicalSize{200, 150};
  w.background_color = Color{0xFB, 0xF6, 0xF0, 0xFF};
  cfg.windows = {w};
  std::vector<std::string> events;
  int close_requests = 0;
  std::optional<PhysicalSize> resized;
  auto built = Builder(std::move(cfg))
                   .on_window_event([&](App&, WindowEvent& ev) {
                     switch (ev.kind()) {
                       case WindowEventKind::PageLoadFinished: events.push_back("loaded " + ev.url()); break;
                       case WindowEventKind::CloseRequested:
                         events.push_back("close requested");
                         // Only the first close request is prevented; the second lets the window
                         // go.
                         if (close_requests++ == 0) ev.prevent_close();
                         break;
                       case WindowEventKind::Resized: resized = ev.size(); break;
                       case WindowEventKind::Destroyed: events.push_back("destroyed " + ev.label()); break;
                       default: break;
                     }
                   })
                   .build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  // One entry per exit request, holding its code; a window-driven exit has none.
  std::vector<std::optional<int>> exits;
  bool checked = false;
  std::thread driver;
  auto code = app.run([&](App& a, RunEvent& ev) {
    if (ev.kind() == RunEventKind::ExitRequested) exits.push_back(ev.code());
    // The driver starts once, on Ready, when the loop is running and the window exists.
    if (ev.kind() != RunEventKind::Ready) return;
    // Drive the window from another thread, as tasks do.
    driver = std::thread([&a, &checked, &resized, &events] {
      auto win = a.get_window("w");
      ASSERT_TRUE(win);
      EXPECT_FALSE(*win->is_visible());
      EXPECT_TRUE(win->show());
      EXPECT_TRUE(*win->is_visible());
      EXPECT_TRUE(win->hide());
      EXPECT_FALSE(*win->is_visible());
      EXPECT_TRUE(win->show());
      EXPECT_TRUE(win->set_theme(Theme::Dark));
      EXPECT_EQ(*win->theme(), Theme::Dark);
      EXPECT_TRUE(win->set_theme(std::nullopt));
      EXPECT_EQ(*win->theme(), *a.system_theme());
      EXPECT_TRUE(win->set_background_color(Color{0x10, 0x20, 0x30, 0xFF}));
      // A 2x2 RGBA image needs 2·2·4 = 16 bytes; 15 is refused.
      EXPECT_FALSE(win->set_icon(RgbaImage{2, 2, std::string(15, '\xff')}));
      EXPECT_TRUE(win->set_icon(RgbaImage{2, 2, std::string(16, '\xff')}));
      EXPECT_TRUE(win->set_title("Заголовок"));
      EXPECT_TRUE(win->set_inner_size(LogicalSize{300, 200}));
      auto monitors = a.monitors();
      ASSERT_TRUE(monitors);
      ASSERT_FALSE(monitors->empty());
      auto primary = a.primary_monitor();
      ASSERT_TRUE(primary && *primary);
      EXPECT_GT((*primary)->work_area.width, 0u);
      EXPECT_GE((*primary)->scale_factor, 1.0);
      auto current = win->current_monitor();
      EXPECT_TRUE(current && *current);
      // A second window with the label "w" is refused.
      EXPECT_FALSE(a.create_window(window_spec("w")));
      // Wait (bounded) for the resize and the page to arrive, then close twice.
      auto arrived = [&] {
        return resized == PhysicalSize{300, 200} &&
               std::any_of(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("loaded"); });
      };
      // At most 500 rounds of at least 10 ms each, so a resize that never arrives still lets the
      // test go on.
      for (int i = 0; i < 500; ++i) {
        auto p = std::make_shared<std::promise<bool>>();
        auto f = p->get_future();
        if (!a.post_main([p, &arrived] { p->set_value(arrived()); })) break;
        if (f.wait_for(5s) == std::future_status::ready && f.get()) break;
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(win->close());  // prevented
      EXPECT_TRUE(a.get_window("w").has_value());
      checked = true;
      // "w" is the only window, so closing it ends the run; its exit request carries no code, as
      // exits checks.
      EXPECT_TRUE(win->close());  // the last window goes: exit without a code
    });
  });
  // Joined only if Ready came and started the driver.
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(checked);
  ASSERT_TRUE(resized);
  EXPECT_EQ(*resized, (PhysicalSize{300, 200}));
  EXPECT_EQ(exits, (std::vector<std::optional<int>>{std::nullopt}));
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "loaded twk://localhost/index.html");
  // The last three events: the prevented request, the one let through, then the window's
  // destruction.
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"close requested", "close requested", "destroyed w"}));
}

}  // namespace
}  // namespace twk::shell
