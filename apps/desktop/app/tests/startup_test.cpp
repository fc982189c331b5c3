// Setup, the start-up watchdog and the exit gate on the headless shell.
#include <cmath>
#include <fstream>
#include <thread>

#include "apps/desktop/app/tests/harness.h"
#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/core/app_runtime.h"

namespace twk::desktop::test {
namespace {

void write(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The files the stores wrote. The notification plug-in's lock file is made
// at every start (it holds the store for this process): left out.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const auto rel = e.path().lexically_relative(dir);
    if (rel == "wisp-notifications" || rel == std::filesystem::path("wisp-notifications") / "history.lock") continue;
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Setup, FirstRunWritesNothing) {
  testing::internal::CaptureStderr();
  Desktop d;
  auto r = d.run_to_end([&] {
    d.on_main([&] {
      EXPECT_TRUE(d.app->try_state<SshState>()->known_hosts.value.hosts.empty());
      EXPECT_TRUE(d.app->try_state<ServerState>()->server_list.value.profiles.empty());
      for (auto* state : {static_cast<const void*>(d.app->try_state<ExitGate>().get()),
                          static_cast<const void*>(d.app->try_state<AppearanceFile>().get()),
                          static_cast<const void*>(d.app->try_state<AppUpdateState>().get())})
        EXPECT_NE(state, nullptr);
    });
    d.end_with(0);
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.value_or(-1), 0);
  EXPECT_TRUE(files_in(d.data).empty());
}

TEST(Setup, UnparsableStoresAreSetAsideAndTheStartGoesOn) {
  Desktop d;
  write(d.data / "known_hosts.json", R"({"other":1})");
  write(d.data / "servers.json", "[{");
  testing::internal::CaptureStderr();
  auto r = d.run_to_end([&] { d.end_with(0); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.value_or(-1), 0);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("known_hosts.json"), std::string::npos) << err;
  EXPECT_NE(err.find("servers.json"), std::string::npos) << err;
  auto files = files_in(d.data);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].starts_with("known_hosts.json.broken.")) << files[0];
  EXPECT_TRUE(files[1].starts_with("servers.json.broken.")) << files[1];
}

TEST(Setup, UnreadableStoresStopTheStart) {
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"servers.json", "не удалось прочитать или записать список серверов: "},
      {"known_hosts.json", "ошибка SSH: known_hosts: "},
  };
  for (const auto& c : cases) {
    Desktop d;
    // A link to itself: opening it fails (ELOOP), so the store cannot be
    // read, and setting it aside would lose nothing the user could mend.
    std::filesystem::create_symlink(c.file, d.data / c.file);
    bool ran = false;
    auto r = d.run_to_end([&] { ran = true; });
    EXPECT_FALSE(ran) << c.file;
    ASSERT_FALSE(r) << c.file;
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
  }
}

TEST(Setup, SavedAppearanceIsAppliedToMain) {
  Desktop d;
  write(d.data / "appearance.json",
        R"({"version":1,"brand":"cocoa","theme":"dark","resolvedTheme":"dark","motion":"system","language":"ru","windowBackground":"#161210"})");
  auto r = d.run_to_end([&] {
    d.on_main([&] {
      const auto& window_spec = d.page("main").window_spec();
      EXPECT_EQ(window_spec.theme, shell::Theme::Dark);
      ASSERT_TRUE(window_spec.background_color);
      EXPECT_EQ(window_spec.background_color->a, 255);
      EXPECT_NE(*window_spec.background_color, (shell::Color{0xFB, 0xF6, 0xF0, 255}));
    });
    d.end_with(0);
  });
  EXPECT_EQ(r.value_or(-1), 0);
}

// The time the watchdog's line gives, in milliseconds ("250ms", "5s",
// "25.3s"); -1 when the line is not the watchdog's.
std::int64_t watchdog_waited_ms(std::string_view line) {
  constexpr std::string_view kHead = "интерфейс не показал окно за ", kTail = ": показываем сами\n";
  if (!line.starts_with(kHead) || !line.ends_with(kTail)) return -1;
  std::string figure(line.substr(kHead.size(), line.size() - kHead.size() - kTail.size()));
  try {
    if (figure.ends_with("ms")) return std::stoll(figure);
    if (figure.ends_with("s")) return std::llround(std::stod(figure) * 1000);
  } catch (const std::exception&) {
  }
  return -1;
}

// The line gives the time the watchdog really waited: with the main thread
// busy past its delay (a start at sign-in under load), the time until it
// could look, not its delay.
TEST(Watchdog, ShowsMainOnlyWhenNothingElseDid) {
  enum class Before { Nothing, MainThreadBusy, StartHidden, ServerWindow, MainVisible };
  constexpr auto kDelay = 100ms, kBusy = 700ms;
  struct Case {
    Before before;
    bool line;
  } cases[] = {{Before::Nothing, true},
               {Before::MainThreadBusy, true},
               {Before::StartHidden, false},
               {Before::ServerWindow, false},
               {Before::MainVisible, false}};
  for (const auto& c : cases) {
    const auto began = std::chrono::steady_clock::now();
    Desktop d({.watchdog_delay = kDelay});
    testing::internal::CaptureStderr();
    bool visible = false, focused = true;
    auto r = d.run_to_end([&] {
      d.on_main([&] {
        if (c.before == Before::MainThreadBusy) std::this_thread::sleep_for(kBusy);
        if (c.before == Before::StartHidden) d.page("main").invoke("app_start_hidden");
        if (c.before == Before::MainVisible) (void)d.app->get_window("main")->show();
        if (c.before == Before::ServerWindow) {
          shell::WindowSpec s;
          s.label = "server-srv-a-22";
          s.url = "http://127.0.0.1:9/login";
          s.visible = false;
          EXPECT_TRUE(d.app->create_window(s));
        }
      });
      // Where the watchdog shows main, that is the sign it has acted; where
      // it must not, four times its delay has passed when main is looked at.
      if (c.line) EXPECT_TRUE(d.eventually([&] { return d.page("main").is_visible(); }));
      else std::this_thread::sleep_for(400ms);
      d.on_main([&] {
        visible = d.page("main").is_visible();
        focused = d.page("main").is_focused();
      });
      d.end_with(0);
    });
    std::string err = testing::internal::GetCapturedStderr();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_EQ(r.value_or(-1), 0);
    int before = static_cast<int>(c.before);
    if (c.line) {
      const std::int64_t waited = watchdog_waited_ms(err);
      const auto least = c.before == Before::MainThreadBusy ? kBusy : kDelay;
      EXPECT_GE(waited, least.count()) << before << ": " << err;
      EXPECT_LE(waited, elapsed.count()) << before << ": " << err;
      EXPECT_TRUE(visible);
      EXPECT_FALSE(focused);
    } else {
      EXPECT_EQ(err, "") << before;
      EXPECT_EQ(visible, c.before == Before::MainVisible) << before;
    }
  }
}

// A start at sign-in whose page waits for a tray host (tray_launch set the
// wait's end): the watchdog does not take the waiting page for a failed
// one. A host that comes within the wait keeps "main" hidden for good; a
// page that never decides is rescued the watchdog's delay after the wait.
TEST(Watchdog, GivesAPageWaitingForATrayHostItsWait) {
  struct Case {
    const char* name;
    bool host_comes;  // the page records the hidden start midway through the wait
  } cases[] = {{"a host comes within the wait", true}, {"the page never decides", false}};
  constexpr auto kDelay = 300ms, kWait = 2000ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_hidden().store(false);
    main_closed_to_tray().store(false);
    const auto wait_end = std::chrono::steady_clock::now() + kWait;
    tray_host_wait_end().store(wait_end.time_since_epoch().count());
    Desktop d({.watchdog_delay = kDelay});
    testing::internal::CaptureStderr();
    bool hidden_midway = false, visible_after = false;
    std::chrono::steady_clock::time_point body_at;
    auto r = d.run_to_end([&] {
      body_at = std::chrono::steady_clock::now();
      // Well past the watchdog's own delay, well before the wait's end.
      std::this_thread::sleep_until(wait_end - kWait / 2);
      d.on_main([&] { hidden_midway = !d.page("main").is_visible(); });
      if (c.host_comes) d.on_main([&] { d.page("main").invoke("app_start_hidden"); });
      if (c.host_comes) {
        std::this_thread::sleep_until(wait_end + kDelay + 1s);
      } else {
        EXPECT_TRUE(d.eventually([&] { return d.page("main").is_visible(); }));
        EXPECT_GE(std::chrono::steady_clock::now(), wait_end + kDelay) << "shown before the wait was over";
      }
      d.on_main([&] { visible_after = d.page("main").is_visible(); });
      d.end_with(0);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    tray_host_wait_end().store(0);
    start_hidden().store(false);
    EXPECT_EQ(r.value_or(-1), 0);
    EXPECT_TRUE(hidden_midway) << "the watchdog showed main while the page waited for a tray host";
    EXPECT_EQ(visible_after, !c.host_comes);
    if (c.host_comes) {
      EXPECT_EQ(err, "");
    } else {
      // It began before the body ran and looked at the wait's end plus its
      // delay at the earliest (the figure is cut to the tenth of a second).
      const auto least = std::chrono::duration_cast<std::chrono::milliseconds>(wait_end + kDelay - body_at);
      EXPECT_GE(watchdog_waited_ms(err), least.count() - 100) << err;
    }
  }
}

// The page records a hidden start once it has decided, which may take its
// whole wait for a tray host; a main window that came on screen meanwhile (a
// second start, the watchdog) is not taken back into hiding: a server opened
// from it must still show its window. (A hidden main window records it: the
// watchdog's cases above.)
TEST(StartHidden, IsNotRecordedOnceMainIsOnScreen) {
  start_hidden().store(false);
  Desktop d;
  bool recorded = true;
  std::uint64_t call = 0;
  auto r = d.run_to_end([&] {
    d.on_main([&] {
      (void)d.app->get_window("main")->show();
      call = d.page("main").invoke("app_start_hidden");
    });
    EXPECT_TRUE(d.eventually([&] { return d.page("main").answer(call).has_value(); }));
    recorded = start_hidden().load();
    d.end_with(0);
  });
  start_hidden().store(false);
  EXPECT_EQ(r.value_or(-1), 0);
  EXPECT_FALSE(recorded);
}

constexpr std::string_view kFlush = "tarnwick-notifications-flush";

int flush_events(shell::HeadlessWindow& main) {
  int n = 0;
  for (const auto& item : main.received()) {
    const auto& a = item.items();
    if (a.size() == 3 && a[0] == json::Value("e") && a[1] == json::Value(kFlush) && a[2].is_null()) ++n;
  }
  return n;
}

TEST(ExitGate, HoldsExitsWithCodeZeroUntilTheMainPageIsReady) {
  // PageHangs: the page hears the flush and never answers (its web process
  // stopped): the exit goes on after the backend's bound.
  enum class Then { Nothing, PageGone, MainGone, PageHangs };
  struct Case {
    const char* name;
    const char* arm_from;  // nullptr: not armed
    std::optional<int> code;
    Then then;
    bool held;
    const char* line;
  } cases[] = {
      {"open gate", nullptr, 0, Then::Nothing, false, ""},
      {"armed", "main", 0, Then::Nothing, true, ""},
      {"armed, code 1", "main", 1, Then::Nothing, false, ""},
      {"armed, no code", "main", std::nullopt, Then::Nothing, false, ""},
      {"armed from the tray panel", "tray-panel", 0, Then::Nothing, false, ""},
      {"armed, page gone", "main", 0, Then::PageGone, false,
       "notification exit: страница окна «main» недоступна\n"},
      {"armed, main gone", "main", 0, Then::MainGone, false, "notification exit: window not found: main\n"},
      {"armed, page hangs", "main", 0, Then::PageHangs, true,
       "notification exit: страница окна «main» не ответила\n"},
  };
  for (const auto& c : cases) {
    // Only the hanging page meets the bound; every other case answers or
    // passes long before it.
    Desktop d({.check_app_commands = false,
               .exit_flush_bound = c.then == Then::PageHangs ? std::chrono::milliseconds(2000) : 1h});
    testing::internal::CaptureStderr();
    int events_while_held = -1, panel_events = -1;
    auto r = d.run_to_end([&] {
      // Every window hears it, not only the main page.
      for (const char* label : {"main", "tray-panel"})
        d.call(label, "plugin:event|listen", object({{"event", std::string(kFlush)}, {"handler", 1}}));
      if (c.arm_from) d.call(c.arm_from, "notifications_exit_arm");
      d.on_main([&] {
        if (c.then == Then::PageGone) d.page("main").commit("");
        if (c.then == Then::MainGone) (void)d.app->get_window("main")->destroy();
        // Asked twice: each held request sends the event again.
        d.app->request_exit(c.code);
        d.app->request_exit(c.code);
      });
      // Held, the page gets the event once per request; else the first
      // request has ended the run and nothing below reaches the loop.
      d.eventually([&] {
        auto* main = d.headless->window("main");
        return main && flush_events(*main) >= 2;
      });
      d.on_main([&] {
        auto& main = d.page("main");
        events_while_held = flush_events(main);
        panel_events = flush_events(d.page("tray-panel"));
        // Answers null and exits with 0.
        if (c.then != Then::PageHangs) main.invoke("notifications_exit_ready");
      });
      EXPECT_TRUE(d.ended()) << c.name;
    });
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << c.name;
    if (c.held) {
      EXPECT_EQ(*r, 0) << c.name;
      EXPECT_EQ(events_while_held, 2) << c.name;
      EXPECT_EQ(panel_events, 2) << c.name;
    } else {
      EXPECT_EQ(*r, c.code.value_or(0)) << c.name;
      EXPECT_EQ(events_while_held, -1) << c.name;  // the first request ended the run
      EXPECT_EQ(panel_events, -1) << c.name;
    }
    // The line comes once per request that could not reach the page; the
    // first one already passes.
    EXPECT_EQ(err, c.line) << c.name;
    EXPECT_EQ(d.app->try_state<ExitGate>()->armed.load(), c.arm_from && std::string_view(c.arm_from) == "main")
        << c.name;
  }
}

TEST(ExitGate, ClosingMainEndsTheApplicationThroughTheGate) {
  for (bool armed : {false, true}) {
    Desktop d;
    testing::internal::CaptureStderr();
    auto r = d.run_to_end([&] {
      if (armed) d.call("main", "notifications_exit_arm");
      d.on_main([&] { d.page("main").user_close(); });
      EXPECT_TRUE(d.ended()) << armed;
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.value_or(-1), 0) << armed;
    // Armed, the page that could flush is gone with its window: the exit passes.
    EXPECT_EQ(err, armed ? "notification exit: window not found: main\n" : "") << armed;
  }
}

// A main page reloaded after it armed the gate listens only a moment after
// it starts: an exit asked in between still reaches the new page once it
// listens, and the page's ready ends the run.
TEST(ExitGate, AReloadedMainPageGetsTheFlushWhenItListens) {
  Desktop d({.check_app_commands = false});
  int before_listening = -1, after_listening = -1;
  auto r = d.run_to_end([&] {
    d.call("main", "plugin:event|listen", object({{"event", std::string(kFlush)}, {"handler", 1}}));
    d.call("main", "notifications_exit_arm");
    d.on_main([&] {
      auto& main = d.page("main");
      main.commit(main.url());
      d.app->request_exit(0);
    });
    d.on_main([&] { before_listening = flush_events(d.page("main")); });
    d.call("main", "plugin:event|listen", object({{"event", std::string(kFlush)}, {"handler", 2}}));
    d.eventually([&] { return flush_events(d.page("main")) >= 1; });
    d.on_main([&] {
      after_listening = flush_events(d.page("main"));
      d.page("main").invoke("notifications_exit_ready");
    });
    EXPECT_TRUE(d.ended());
  });
  EXPECT_EQ(r.value_or(-1), 0);
  EXPECT_EQ(before_listening, 0);
  EXPECT_EQ(after_listening, 1);
}

TEST(ExitGate, ReadyWithoutArmExitsAtOnce) {
  Desktop d;
  auto r = d.run_to_end([&] {
    d.on_main([&] { d.page("main").invoke("notifications_exit_ready"); });
    EXPECT_TRUE(d.ended());
  });
  EXPECT_EQ(r.value_or(-1), 0);
  auto gate = d.app->try_state<ExitGate>();
  EXPECT_FALSE(gate->armed.load());
  EXPECT_TRUE(gate->ready.load());
}

}  // namespace
}  // namespace twk::desktop::test
