// The tray on the whole backend (headless shell): its plug-in's setup, the
// commands as the pages call them, the icon's clicks and the close policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "apps/desktop/app/run.h"
#include "apps/desktop/app/setup.h"
#include "apps/desktop/app/tests/desktop_app.h"
#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/tray/tray.h"
#include "base/files.h"
#include "tests/rig/temp_dir.h"

namespace twk::desktop::tray {
namespace {

using namespace std::chrono_literals;
using test::DesktopApp;
using test::object;
namespace fs = std::filesystem;

// What the icon was told, for the test to read.
struct IconRecord {
  std::mutex m;
  std::vector<std::string> tooltips;
  std::size_t menus = 0;
  // The host: whether it shows the icon, and the icon's change callback
  // (main thread only).
  bool shown = true;
  platform::NoTrayReason no_tray = platform::NoTrayReason::NoHost;  // why not, when not shown
  std::function<void()> on_change;
  // The icon's click handler, and what the test looks at when the icon is
  // made (main thread).
  platform::TrayIconHandler clicks;
  std::function<void()> on_made;
  // The images the icon showed, the one it was made with first (PNG bytes).
  std::vector<std::string> images;
  // The native menu it was last given (main thread only).
  std::vector<platform::TrayMenuEntry> menu;
};

class FakeIcon final : public platform::TrayIcon {
 public:
  FakeIcon(std::shared_ptr<IconRecord> record, bool shown) : record_(std::move(record)) { record_->shown = shown; }
  bool refuse_tooltips = false;
  platform::TrayHost host() const override { return platform::TrayHost::XEmbed; }
  bool shown() const override { return record_->shown; }
  platform::NoTrayReason no_tray_reason() const override {
    return record_->shown ? platform::NoTrayReason::None : record_->no_tray;
  }
  void set_on_change(std::function<void()> changed) override { record_->on_change = std::move(changed); }
  expected<void, std::string> set_tooltip(std::string_view text) override {
    if (refuse_tooltips) return unexpected(std::string("значок не принял подсказку"));
    std::lock_guard lock(record_->m);
    record_->tooltips.emplace_back(text);
    return {};
  }
  expected<void, std::string> set_image(std::string_view png) override {
    std::lock_guard lock(record_->m);
    record_->images.emplace_back(png);
    return {};
  }
  void set_menu(std::vector<platform::TrayMenuEntry> menu) override {
    ++record_->menus;
    record_->menu = std::move(menu);
  }
  std::optional<std::array<double, 4>> place() const override { return std::nullopt; }

 private:
  std::shared_ptr<IconRecord> record_;
};

json::Value item(std::string id, std::string kind, json::Object extra = {}) {
  json::Value v(json::Object{{"id", id}, {"kind", kind}, {"label", "Пункт " + id}});
  for (auto& [k, x] : extra) v.set(k, x);
  return v;
}

json::Value menu(std::string language = "ru", bool close_to_tray = true, bool confirm_quit = false) {
  json::Value sub = item("more", "submenu", {{"enabled", false}});
  sub.set("items", json::Value(json::Array{item("inner", "action"), item("inner-off", "action", {{"enabled", false}})}));
  return json::Value(json::Object{
      {"version", 1},
      {"language", language},
      {"product", "Tarnwick"},
      {"tooltip", "Tarnwick — 2 сервера"},
      {"items", json::Value(json::Array{item("open", "action"), json::Value(json::Object{{"kind", "separator"}}),
                                        item("settings", "check"), item("check-updates", "action"),
                                        item("autostart", "check", {{"checked", true}}),
                                        item("pause", "action", {{"enabled", false}}), sub,
                                        json::Value(json::Object{{"kind", "separator"}, {"id", "sep"}}),
                                        item("quit", "danger", {{"icon", "power"}})})},
      {"confirmQuit", confirm_quit},
      {"closeToTray", close_to_tray},
      {"notice", json::Value(json::Object{{"text", "Tarnwick работает в трее"}, {"hint", "Значок у часов"}})},
      {"quitConfirm", "Выйти?"},
  });
}

struct Notified {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> shown;
  bool fail = false;
};

struct TrayRig {
  // The data folder goes last, after everything that writes into it.
  std::unique_ptr<rig::TempDir> scratch_ = std::make_unique<rig::TempDir>("twk-desktop-tray");

  explicit TrayRig(bool icon_shown = true, std::function<void(const fs::path&)> seed = {},
                   bool icon_refuses_tooltips = false, std::function<void(TrayPluginOptions&)> tune = {})
      : data(scratch_->path()) {
    if (seed) seed(data);
    TrayPluginOptions options;
    options.data_dir = [dir = data] { return expected<fs::path, std::string>(dir); };
    options.make_icon = [record = icon, icon_shown, icon_refuses_tooltips](std::string_view png,
                                                                          platform::TrayIconHandler clicks) {
      record->clicks = std::move(clicks);
      {
        std::lock_guard lock(record->m);
        record->images.emplace_back(png);
      }
      if (record->on_made) record->on_made();
      auto fake = std::make_unique<FakeIcon>(record, icon_shown);
      fake->refuse_tooltips = icon_refuses_tooltips;
      return expected<std::unique_ptr<platform::TrayIcon>, std::string>(std::move(fake));
    };
    options.notify = [n = notified](std::string_view title, std::string_view body) -> expected<void, std::string> {
      std::lock_guard lock(n->m);
      if (n->fail) return unexpected(std::string("уведомление не показано: нет службы"));
      n->shown.emplace_back(title, body);
      return {};
    };
    options.language_tag = [] { return std::optional<std::string>("ru-RU"); };
    options.leaving_server = [flag = leaving](shell::App&) { return flag->load(); };
    options.server_window_shows_page = [live = live_servers](shell::App&, const std::string& label) {
      std::lock_guard lock(live->m);
      return live->labels.contains(label);
    };
    if (tune) tune(options);
    test::DesktopAppOptions app_options;
    app_options.quiet_pages = true;
    app_options.plugins.push_back(tray_plugin(std::move(options)));
    app = std::make_unique<DesktopApp>(std::move(app_options));
  }

  std::shared_ptr<TrayState> state() { return app->app->try_state<TrayState>(); }
  // Events of `name` the page of `label` has received (it listens to them).
  std::vector<json::Value> events(const std::string& label, std::string_view name) {
    std::vector<json::Value> out;
    app->on_main([&] {
      if (auto* w = app->headless->window(label))
        for (const auto& e : w->received())
          if (e.is_array() && e.items().size() == 3 && e.items()[0] == json::Value("e") &&
              e.items()[1] == json::Value(name))
            out.push_back(e.items()[2]);
    });
    return out;
  }
  void listen(const std::string& label, std::string event) {
    auto a = app->call(label, "plugin:event|listen", object({{"event", event}, {"handler", 1}}));
    EXPECT_TRUE(a.ok) << a.json();
  }

  fs::path data;
  std::shared_ptr<IconRecord> icon = std::make_shared<IconRecord>();
  std::shared_ptr<Notified> notified = std::make_shared<Notified>();
  // The server layer's return-to-main flag as the tray reads it.
  std::shared_ptr<std::atomic<bool>> leaving = std::make_shared<std::atomic<bool>>(false);
  // The server windows that show their server's page.
  struct LiveServers {
    std::mutex m;
    std::set<std::string> labels;
  };
  std::shared_ptr<LiveServers> live_servers = std::make_shared<LiveServers>();
  std::unique_ptr<DesktopApp> app;
};

// Events carry their payload inside {event, id, payload}.
json::Value payload_of(const json::Value& e) {
  const json::Value* p = e.is_object() ? e.find("payload") : nullptr;
  return p ? *p : e;
}

TEST(TrayCommands, SetMenuStoresWritesAndForwardsOnce) {
  TrayRig rig;
  rig.app->run([&] {
    rig.listen("tray-panel", "wisp-tray-menu");
    auto first = rig.app->call("main", "tray_set_menu", object({{"menu", menu()}}));
    ASSERT_TRUE(first.ok) << first.json();
    const fs::path file = rig.data / "tray-menu.json";
    ASSERT_TRUE(fs::exists(file));
    // The file holds the canonical text: compact, keys sorted.
    EXPECT_EQ(read_file_bytes(file, 1 << 20).value_or(""), json::write_sorted(menu()));
    EXPECT_EQ(rig.events("tray-panel", "wisp-tray-menu").size(), 1u);
    {
      std::lock_guard lock(rig.icon->m);
      EXPECT_EQ(rig.icon->tooltips, std::vector<std::string>{"Tarnwick — 2 сервера"});
    }
    // The panel reads the document with the keys only it uses.
    auto read = rig.app->call("tray-panel", "tray_menu");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(json::write_compact(read.value), json::write_sorted(menu()));

    // The same snapshot again, keys in another order: nothing written, nothing sent.
    fs::remove(file);
    json::Value reordered = menu();
    std::reverse(reordered.members().begin(), reordered.members().end());
    EXPECT_TRUE(rig.app->call("main", "tray_set_menu", object({{"menu", reordered}})).ok);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(rig.events("tray-panel", "wisp-tray-menu").size(), 1u);

    // After a check item was chosen the same snapshot is applied again, but
    // not written.
    EXPECT_TRUE(rig.app->call("tray-panel", "tray_select", object({{"id", "autostart"}})).ok);
    EXPECT_TRUE(rig.app->call("main", "tray_set_menu", object({{"menu", menu()}})).ok);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(rig.events("tray-panel", "wisp-tray-menu").size(), 2u);

    // A rule broken: the rule's message as a plain string, and nothing
    // changes.
    json::Value broken = menu();
    broken.set("version", 1.0);
    auto refused = rig.app->call("main", "tray_set_menu", object({{"menu", broken}}));
    EXPECT_FALSE(refused.ok);
    ASSERT_TRUE(refused.value.is_string()) << refused.json();
    EXPECT_EQ(refused.value.as_string().rfind("не снимок меню: ", 0), 0u) << refused.json();
    broken = menu();
    broken.set("language", "RU");
    refused = rig.app->call("main", "tray_set_menu", object({{"menu", broken}}));
    EXPECT_EQ(refused.json(), R"("язык RU — не ru и не en")");
    EXPECT_EQ(rig.events("tray-panel", "wisp-tray-menu").size(), 2u);
  });
}

TEST(TrayCommands, SelectTurnsIdsIntoEventsAndCalls) {
  TrayRig rig;
  rig.app->run([&] {
    for (const char* e : {"wisp-tray-settings", "wisp-tray-check-updates", "wisp-tray-action"}) rig.listen("main", e);
    // Before any menu: nothing.
    EXPECT_TRUE(rig.app->call("tray-panel", "tray_select", object({{"id", "settings"}})).ok);
    EXPECT_TRUE(rig.events("main", "wisp-tray-settings").empty());
    ASSERT_TRUE(rig.app->call("main", "tray_set_menu", object({{"menu", menu()}})).ok);
    rig.app->on_main([&] { (void)rig.app->app->get_window("main")->hide(); });

    struct Case {
      json::Value args;
      std::string event;  // empty: none
      std::string payload;
    } cases[] = {
        // A check item with a reserved id acts as that id, nothing of its state.
        {object({{"id", "settings"}}), "wisp-tray-settings", "null"},
        {object({{"id", "check-updates"}, {"checked", true}}), "wisp-tray-check-updates", "null"},
        // Absent: the opposite of the stored state; given: as given.
        {object({{"id", "autostart"}}), "wisp-tray-action", R"({"id":"autostart","checked":false})"},
        {object({{"id", "autostart"}, {"checked", true}}), "wisp-tray-action", R"({"id":"autostart","checked":true})"},
        {object({{"id", "autostart"}, {"checked", nullptr}}), "wisp-tray-action", R"({"id":"autostart","checked":false})"},
        // Only the item's own enabled counts.
        {object({{"id", "inner"}}), "wisp-tray-action", R"({"id":"inner","checked":null})"},
        {object({{"id", "inner-off"}}), "", ""},
        {object({{"id", "pause"}}), "", ""},
        {object({{"id", "more"}}), "", ""},
        {object({{"id", "sep"}}), "", ""},
        {object({{"id", "nothing"}}), "", ""},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(json::write_compact(c.args));
      auto a = rig.app->call("tray-panel", "tray_select", c.args);
      EXPECT_TRUE(a.ok) << a.json();
      std::size_t now = 0;
      for (const char* e : {"wisp-tray-settings", "wisp-tray-check-updates", "wisp-tray-action"})
        now += rig.events("main", e).size();
      if (c.event.empty()) {
        EXPECT_EQ(now, seen);
        continue;
      }
      EXPECT_EQ(now, seen + 1);
      seen = now;
      auto got = rig.events("main", c.event);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(json::write_compact(payload_of(got.back())), c.payload);
    }
    // Settings brought "main" forward.
    bool visible = false;
    rig.app->on_main([&] { visible = rig.app->app->get_window("main")->is_visible().value_or(false); });
    EXPECT_TRUE(visible);

    auto bad = rig.app->call("tray-panel", "tray_select", object({{"id", "autostart"}, {"checked", "yes"}}));
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(rig.app->call("tray-panel", "tray_select", object({})).ok);
  });
}

// Quit exits at once, also when the snapshot asks to confirm quitting: the
// panel asks itself before it reports the choice.
TEST(TrayCommands, QuitFromTheMenuExits) {
  TrayRig rig;
  const int code = rig.app->run([&] {
    ASSERT_TRUE(rig.app->call("main", "tray_set_menu", object({{"menu", menu("ru", true, true)}})).ok);
    rig.app->send("tray-panel", "tray_select", object({{"id", "quit"}}));
    rig.app->eventually([] { return false; }, 5s);
  });
  EXPECT_EQ(code, 0);
}

// Quitting is bounded: work still running on the runtime (a download that
// retries for minutes) does not hold the end of the program; an idle
// runtime stops at once.
TEST(TrayQuit, TheRuntimeStopIsBounded) {
  {
    auto idle = std::make_shared<Runtime>();
    EXPECT_TRUE(stop_runtime_within(idle, 5s));
  }
  auto runtime = std::make_shared<Runtime>();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  auto running = started.get_future();
  auto slow = [](std::shared_ptr<Runtime> rt, std::shared_future<void> gate, std::promise<void>& begun) -> asio::awaitable<void> {
    (void)co_await rt->run_blocking([&] {
      begun.set_value();
      gate.wait_for(60s);
      return 0;
    });
  };
  runtime->spawn(slow(runtime, released, started), "slow-download");
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(stop_runtime_within(runtime, 100ms)) << "the stop does not wait for the job";
  release.set_value();
  EXPECT_TRUE(stop_runtime_within(runtime, 10s)) << "the job over, the runtime stops";
}

TEST(TrayCommands, PanelResizeLimitsAndHide) {
  TrayRig rig;
  rig.app->run([&] {
    const auto layout = [](double card_x) {
      return object({{"width", 368}, {"height", 400},
                     {"card", object({{"x", card_x}, {"y", 16}, {"width", 320}, {"height", 352}})}});
    };
    // The layout comes as an object or as an array in the order width,
    // height, card (the card likewise); anything else is the shell's
    // argument error, and a card outside the page by more than a pixel the
    // size refusal; a refused layout leaves the stored one as it was.
    const auto array = [](std::initializer_list<json::Value> items) { return json::Value(json::Array(items)); };
    const json::Value card = object({{"x", 24}, {"y", 16}, {"width", 320}, {"height", 352}});
    const auto argument_error = [](std::string detail) {
      return json::write_compact(
          json::Value("invalid args `layout` for command `tray_panel_resize`: " + std::move(detail)));
    };
    const std::string size_refusal = R"("размер панели вне пределов")";
    struct Form {
      const char* name;
      json::Value layout;
      std::optional<PanelLayout> stored;  // none: refused with `refusal`
      std::string refusal = {};
    };
    const Form forms[] = {
        {"object", object({{"width", 368}, {"height", 400}, {"card", card}}), PanelLayout{368, 400, {24, 16, 320, 352}}},
        {"array", array({368, 401, card}), PanelLayout{368, 401, {24, 16, 320, 352}}},
        {"array, card as an array", array({300, 200, array({1, 2, 3, 4})}), PanelLayout{300, 200, {1, 2, 3, 4}}},
        {"object, card as an array", object({{"width", 310}, {"height", 210}, {"card", array({5, 6, 7, 8})}}),
         PanelLayout{310, 210, {5, 6, 7, 8}}},
        {"array too short", array({368, 400}), std::nullopt,
         argument_error("invalid length 2, expected struct PanelLayout with 3 elements")},
        {"array too long", array({368, 400, card, 1}), std::nullopt,
         argument_error("invalid length 4, expected struct PanelLayout with 3 elements")},
        {"array with a text", array({"368", 400, card}), std::nullopt,
         argument_error("invalid type of `width`, expected a number")},
        {"card array of three", array({368, 400, array({1, 2, 3})}), std::nullopt,
         argument_error("invalid length 3, expected struct CardRect with 4 elements")},
        {"card of another type", array({368, 400, 7}), std::nullopt,
         argument_error("invalid type, expected struct CardRect")},
        {"object without its card", object({{"width", 1}, {"height", 1}}), std::nullopt,
         argument_error("missing field `card`")},
        {"object with its width only", object({{"width", 1}}), std::nullopt, argument_error("missing field `card`")},
        {"a number", json::Value(5), std::nullopt, argument_error("invalid type, expected struct PanelLayout")},
        {"one pixel past the page", layout(49), PanelLayout{368, 400, {49, 16, 320, 352}}},
        {"two pixels past the page", layout(50), std::nullopt, size_refusal},
        {"left of the page", layout(-1), std::nullopt, size_refusal},
    };
    std::optional<PanelLayout> last;
    for (const auto& f : forms) {
      SCOPED_TRACE(f.name);
      auto answer = rig.app->call("tray-panel", "tray_panel_resize", object({{"layout", f.layout}}));
      EXPECT_EQ(answer.ok, f.stored.has_value()) << answer.json();
      if (f.stored) {
        last = f.stored;
      } else {
        EXPECT_EQ(answer.json(), f.refusal);
      }
      auto state = rig.state();
      std::lock_guard lock(state->lock);
      ASSERT_TRUE(state->panel_layout.has_value());
      EXPECT_EQ(state->panel_layout->width, last->width);
      EXPECT_EQ(state->panel_layout->height, last->height);
      EXPECT_EQ(state->panel_layout->card.x, last->card.x);
      EXPECT_EQ(state->panel_layout->card.y, last->card.y);
      EXPECT_EQ(state->panel_layout->card.width, last->card.width);
      EXPECT_EQ(state->panel_layout->card.height, last->card.height);
    }
    // Hidden panel: stored, nothing placed.
    {
      auto state = rig.state();
      std::lock_guard lock(state->lock);
      ASSERT_TRUE(state->panel_layout.has_value());
      EXPECT_EQ(state->panel_layout->card.x, 49);
    }
    // Hiding a hidden panel succeeds and keeps the instant unset.
    EXPECT_TRUE(rig.app->call("tray-panel", "tray_panel_hide").ok);
    {
      auto state = rig.state();
      std::lock_guard lock(state->lock);
      EXPECT_FALSE(state->panel_hidden_at.has_value());
    }
  });
}

TEST(TrayCommands, LaunchTellsWhetherATrayIconIsShown) {
  for (bool shown : {true, false}) {
    TrayRig rig(shown);
    rig.app->run([&] {
      auto a = rig.app->call("main", "tray_launch");
      EXPECT_EQ(a.json(), shown ? R"({"minimized":false,"trayAvailable":true,"trayReason":null,"hostWaitMs":0})"
                                : R"({"minimized":false,"trayAvailable":false,"trayReason":"noHost","hostWaitMs":0})");
    });
  }
}

// A start at sign-in ("--minimized"): the wait for a tray host begins when
// the icon is made, and its end is what the start-up watchdog reads (a page
// slowed down at sign-in is still deciding until then). When no host shows
// the icon yet, tray_launch tells the page what is left of the wait; a later
// ask never moves its end. GNOME waits as well: its AppIndicator extension
// brings the host and can come after the program. No wait for the page
// where a host shows the icon; none at all outside a start at sign-in.
TEST(TrayCommands, LaunchAtSignInWithNoHostYetWaitsForOne) {
  using std::chrono::milliseconds;
  constexpr milliseconds kWait{5000};
  // A member of the answer as a number; -1 when it is not one.
  const auto number = [](const json::Value& answer, std::string_view key) {
    const json::Value* v = answer.is_object() ? answer.find(key) : nullptr;
    return v ? v->get_int64().value_or(-1) : -1;
  };
  struct Row {
    const char* name;
    bool minimized, shown;
    platform::NoTrayReason reason;
    bool page_waits, wait_begun;
  };
  for (const Row& row : {Row{"at sign-in, no host yet", true, false, platform::NoTrayReason::NoHost, true, true},
                         Row{"at sign-in, a host shows the icon", true, true, platform::NoTrayReason::NoHost, false, true},
                         Row{"at sign-in on GNOME, its extension not there yet", true, false,
                             platform::NoTrayReason::GnomeNeedsExtension, true, true},
                         Row{"not at sign-in, no host", false, false, platform::NoTrayReason::NoHost, false, false}}) {
    SCOPED_TRACE(row.name);
    tray_host_wait_end().store(0);
    const auto made_after = std::chrono::steady_clock::now();
    TrayRig rig(row.shown, {}, false, [&](TrayPluginOptions& options) {
      options.late_host_wait = kWait;
      options.arguments = [minimized = row.minimized] {
        return minimized ? std::vector<std::string>{"--minimized"} : std::vector<std::string>{};
      };
    });
    rig.icon->no_tray = row.reason;
    rig.app->run([&] {
      const auto asked_at = std::chrono::steady_clock::now();
      auto first = rig.app->call("main", "tray_launch");
      ASSERT_TRUE(first.ok) << first.json();
      EXPECT_EQ(first.json().find(row.minimized ? R"("minimized":true)" : R"("minimized":false)"), 1u) << first.json();
      const std::int64_t wait_ms = number(first.value, "hostWaitMs");
      const std::int64_t end = tray_host_wait_end().load();
      if (row.wait_begun) {
        EXPECT_GE(end, (made_after + kWait).time_since_epoch().count());
        EXPECT_LE(end, (asked_at + kWait).time_since_epoch().count());
      } else {
        EXPECT_EQ(end, 0);
      }
      if (!row.page_waits) {
        EXPECT_EQ(wait_ms, 0);
        return;
      }
      EXPECT_GT(wait_ms, 0);
      EXPECT_LE(wait_ms, kWait.count());
      // Asked again (the page does, once it listens for the host): the same
      // end, and what is left of the wait.
      auto again = rig.app->call("main", "tray_launch");
      EXPECT_LE(number(again.value, "hostWaitMs"), wait_ms);
      EXPECT_EQ(tray_host_wait_end().load(), end);
      // The host comes: the page hears it, and a later ask waits no more.
      rig.listen("main", std::string(kTrayAvailabilityEvent));
      rig.app->on_main([&] {
        rig.icon->shown = true;
        rig.icon->on_change();
      });
      auto heard = rig.events("main", kTrayAvailabilityEvent);
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(json::write_sorted(payload_of(heard[0])), R"({"available":true,"reason":null})");
      EXPECT_EQ(rig.app->call("main", "tray_launch").json(),
                R"({"minimized":true,"trayAvailable":true,"trayReason":null,"hostWaitMs":0})");
    });
  }
  tray_host_wait_end().store(0);
}

// Returns once a timer of the tray's host grace started now (and a little
// more) has run out on the application's runtime, and the main thread has
// done what the runtime posted to it by then: a grace started earlier has
// been acted on.
void wait_past_host_grace(DesktopApp& app) {
  auto done = std::make_shared<std::promise<void>>();
  auto over = done->get_future();
  app.runtime->spawn(
      [](std::shared_ptr<std::promise<void>> done) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, kTrayHostGrace + 300ms);
        co_await timer.async_wait(asio::use_awaitable);
        done->set_value();
      }(done),
      "test-host-grace");
  ASSERT_EQ(over.wait_for(30s), std::future_status::ready) << "the runtime's timer never ran out";
  app.on_main([] {});
}

// A tray host that goes while "main" is hidden in it: the page hears that
// the tray is gone (and again when it returns) at once; the window comes
// back once the host has stayed away for the grace, and stays in the tray
// when the host is back within it (a bar that reloads). With the host gone
// the next close quits instead of hiding into nothing.
TEST(TrayHostChanges, ReachThePageAndNeverLeaveTheWindowHidden) {
  struct Row {
    const char* name;
    bool host_returns;  // within the grace
    bool main_back;
  };
  for (const Row& row : {Row{"the host goes for good: main comes back after the grace", false, true},
                         Row{"a bar reloads: main stays in the tray", true, false}}) {
    SCOPED_TRACE(row.name);
    TrayRig rig;
    const int code = rig.app->run([&] {
      rig.listen("main", std::string(kTrayAvailabilityEvent));
      ASSERT_TRUE(rig.app->call("main", "tray_set_menu", object({{"menu", menu()}})).ok);
      const auto main_visible = [&] {
        bool visible = false;
        rig.app->on_main([&] { visible = rig.app->app->get_window("main")->is_visible().value_or(false); });
        return visible;
      };
      const auto host = [&](bool shown) {
        rig.app->on_main([&] {
          rig.icon->shown = shown;
          ASSERT_TRUE(rig.icon->on_change);
          rig.icon->on_change();
        });
      };
      rig.app->on_main([&] { (void)rig.app->app->get_window("main")->show(); });
      rig.app->on_main([&] { rig.app->headless->window("main")->user_close(); });
      EXPECT_FALSE(main_visible());

      host(false);
      auto heard = rig.events("main", kTrayAvailabilityEvent);
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(json::write_sorted(payload_of(heard[0])), R"({"available":false,"reason":"noHost"})");
      EXPECT_EQ(rig.app->call("main", "tray_launch").json(),
                R"({"minimized":false,"trayAvailable":false,"trayReason":"noHost","hostWaitMs":0})");
      EXPECT_FALSE(main_visible()) << "main came back before the grace";
      if (row.host_returns) {
        host(true);
        heard = rig.events("main", kTrayAvailabilityEvent);
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(json::write_sorted(payload_of(heard[1])), R"({"available":true,"reason":null})");
      }
      ASSERT_NO_FATAL_FAILURE(wait_past_host_grace(*rig.app));
      EXPECT_EQ(main_visible(), row.main_back);
      if (!row.main_back) return rig.app->end_with(0);

      // Back again: the page hears it; a visible window stays where it is.
      host(true);
      heard = rig.events("main", kTrayAvailabilityEvent);
      ASSERT_EQ(heard.size(), 2u);
      EXPECT_EQ(json::write_sorted(payload_of(heard[1])), R"({"available":true,"reason":null})");
      EXPECT_TRUE(main_visible());

      host(false);
      rig.app->on_main([&] { rig.app->headless->window("main")->user_close(); });
    });
    EXPECT_EQ(code, 0);  // the close with no tray quit (or the reload's row ended itself)
  }
}

// The windows' permissions: server windows call no tray command, the panel
// only its own.
TEST(TrayCommands, Permissions) {
  TrayRig rig;
  const auto& access = rig.app->app->config().access;
  struct Case {
    std::string key, window, url;
    bool allowed;
  } cases[] = {
      {"tray_quit", "server-srv-a-22", "http://127.0.0.1:41234/", false},
      {"tray_set_menu", "server-srv-a-22", "http://127.0.0.1:41234/", false},
      {"tray_select", "server-srv-a-22", "http://127.0.0.1:41234/", false},
      {"tray_quit", "server-srv-a-22", "twk://localhost/index.html", false},
      {"tray_set_menu", "main", "twk://localhost/index.html", true},
      {"tray_set_menu", "tray-panel", "twk://localhost/tray-panel.html", false},
      {"tray_select", "tray-panel", "twk://localhost/tray-panel.html", true},
      {"tray_panel_resize", "tray-panel", "twk://localhost/tray-panel.html", true},
      {"tray_select", "main", "twk://localhost/index.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " from " + c.window);
    shell::Caller caller{c.window, c.window, c.url};
    EXPECT_EQ(access.allows(c.key, caller, rig.app->app->config().scheme), c.allowed);
  }
}

platform::TrayIconEvent right_click(double px, double py, double x, double y, double w, double h) {
  platform::TrayIconEvent e;
  e.kind = platform::TrayIconEvent::Kind::Click;
  e.button = platform::TrayIconEvent::Button::Right;
  e.released = true;
  e.pointer_x = px;
  e.pointer_y = py;
  e.icon_x = x;
  e.icon_y = y;
  e.icon_width = w;
  e.icon_height = h;
  return e;
}

TEST(TrayIconClicks, RightClickStateMachine) {
  TrayRig rig;
  rig.app->run([&] {
    rig.listen("tray-panel", "wisp-tray-panel-show");
    shell::App& app = *rig.app->app;
    const auto t0 = Clock::now();
    const auto panel_visible = [&] {
      bool v = false;
      rig.app->on_main([&] { v = app.get_window("tray-panel")->is_visible().value_or(false); });
      return v;
    };
    const auto click = [&](platform::TrayIconEvent e, Clock::time_point at) {
      rig.app->on_main([&] { on_tray_icon_event(app, e, at); });
    };
    // The first click comes before the panel's page has measured itself
    // (the page loads with it): the rectangle is stored, nothing is shown
    // yet; the page's size opens the panel for that click.
    click(right_click(1900, 1070, 1890, 1060, 20, 20), t0);
    EXPECT_FALSE(panel_visible());
    {
      auto state = rig.state();
      std::lock_guard lock(state->lock);
      EXPECT_EQ(state->icon_rect, (IconRect{1890, 1060, 20, 20}));
    }
    EXPECT_TRUE(rig.events("tray-panel", "wisp-tray-panel-show").empty());
    rig.app->on_main([&] { EXPECT_EQ(rig.app->headless->window("tray-panel")->held_loads(), 1); });
    const auto layout = object({{"width", 368}, {"height", 400},
                                {"card", object({{"x", 24}, {"y", 16}, {"width", 320}, {"height", 352}})}});
    ASSERT_TRUE(rig.app->call("tray-panel", "tray_panel_resize", object({{"layout", layout}})).ok);

    // Shown, placed above the icon inside the work area (0, 0, 1920, 1040).
    EXPECT_TRUE(panel_visible());
    shell::PhysicalPosition pos;
    shell::PhysicalSize size;
    rig.app->on_main([&] {
      auto* w = rig.app->headless->window("tray-panel");
      pos = w->outer_position();
      size = w->inner_size();
    });
    EXPECT_EQ(pos, (shell::PhysicalPosition{1920 - 12 - 320 - 24, 1040 - 12 - 352 - 16}));
    EXPECT_EQ(size, (shell::PhysicalSize{368, 400}));
    auto shows = rig.events("tray-panel", "wisp-tray-panel-show");
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(json::write_compact(payload_of(shows[0])), R"({"keyboard":false,"edge":"bottom"})");

    // Visible: the click hides it; within 300 ms a click does nothing.
    click(right_click(1900, 1070, 1890, 1060, 20, 20), t0 + 1s);
    EXPECT_FALSE(panel_visible());
    click(right_click(1900, 1070, 1890, 1060, 20, 20), t0 + 1s + 299ms);
    EXPECT_FALSE(panel_visible());
    // A clock that went backwards counts as no time passed.
    click(right_click(1900, 1070, 1890, 1060, 20, 20), t0);
    EXPECT_FALSE(panel_visible());
    // Later: shown again. A pointer outside the icon: keyboard.
    click(right_click(10, 10, 1890, 1060, 20, 20), t0 + 1s + 300ms);
    EXPECT_TRUE(panel_visible());
    shows = rig.events("tray-panel", "wisp-tray-panel-show");
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(json::write_compact(payload_of(shows[1])), R"({"keyboard":true,"edge":"bottom"})");
    click(right_click(10, 10, 1890, 1060, 20, 20), t0 + 2s);
    EXPECT_FALSE(panel_visible());

    // A rectangle of zero size: a 1×1 one at the pointer, keyboard false.
    click(right_click(960.4, 5.6, 0, 0, 0, 0), t0 + 3s);
    EXPECT_TRUE(panel_visible());
    {
      auto state = rig.state();
      std::lock_guard lock(state->lock);
      EXPECT_EQ(state->icon_rect, (IconRect{960, 6, 1, 1}));
    }
    shows = rig.events("tray-panel", "wisp-tray-panel-show");
    ASSERT_EQ(shows.size(), 3u);
    EXPECT_EQ(json::write_compact(payload_of(shows[2])), R"({"keyboard":false,"edge":"top"})");
    // The panel's own hide command.
    EXPECT_TRUE(rig.app->call("tray-panel", "tray_panel_hide").ok);
    EXPECT_FALSE(panel_visible());
    {
      auto state = rig.state();
      std::lock_guard lock(state->lock);
      EXPECT_TRUE(state->panel_hidden_at.has_value());
    }
  });
}

TEST(TrayIconClicks, LeftClickShowsTheApplication) {
  TrayRig rig;
  rig.app->run([&] {
    start_hidden().store(true);
    platform::TrayIconEvent e = right_click(0, 0, 0, 0, 0, 0);
    e.button = platform::TrayIconEvent::Button::Left;
    e.released = false;  // a press does nothing
    rig.app->on_main([&] { on_tray_icon_event(*rig.app->app, e, Clock::now()); });
    EXPECT_TRUE(start_hidden().load());
    e.released = true;
    rig.app->on_main([&] { on_tray_icon_event(*rig.app->app, e, Clock::now()); });
    EXPECT_FALSE(start_hidden().load());
    bool visible = false;
    rig.app->on_main([&] { visible = rig.app->app->get_window("main")->is_visible().value_or(false); });
    EXPECT_TRUE(visible);
  });
}

// The tray's Open and Settings never bring back a server window that shows
// no page of its server (one still being opened, empty; one whose server is
// gone): "main" comes instead. A server window that shows its page comes
// for Open; Settings always shows "main".
TEST(TrayCommands, OpenAndSettingsShowMainUnlessAServerWindowShowsItsPage) {
  TrayRig rig;
  rig.app->run([&] {
    ASSERT_TRUE(rig.app->call("main", "tray_set_menu", object({{"menu", menu()}})).ok);
    shell::WindowSpec spec;
    spec.label = "server-a";
    spec.url = "http://127.0.0.1:9/";
    spec.visible = false;
    ASSERT_TRUE(rig.app->app->create_window(spec));
    const auto visible = [&](const std::string& label) {
      bool v = false;
      rig.app->on_main([&] { v = rig.app->app->get_window(label)->is_visible().value_or(false); });
      return v;
    };
    const auto hide_both = [&] {
      rig.app->on_main([&] {
        (void)rig.app->app->get_window("main")->hide();
        (void)rig.app->app->get_window("server-a")->hide();
      });
    };
    hide_both();
    EXPECT_TRUE(rig.app->call("tray-panel", "tray_select", object({{"id", "open"}})).ok);
    EXPECT_TRUE(visible("main")) << "no page in the server window: main comes";
    EXPECT_FALSE(visible("server-a"));

    {
      std::lock_guard lock(rig.live_servers->m);
      rig.live_servers->labels.insert("server-a");
    }
    hide_both();
    EXPECT_TRUE(rig.app->call("tray-panel", "tray_select", object({{"id", "open"}})).ok);
    EXPECT_TRUE(visible("server-a")) << "its page is there: the server window comes";
    EXPECT_FALSE(visible("main"));

    hide_both();
    EXPECT_TRUE(rig.app->call("tray-panel", "tray_select", object({{"id", "settings"}})).ok);
    EXPECT_TRUE(visible("main"));
  });
}

// Closing "main" with each policy, on the real close path.
TEST(TrayClose, MainWindow) {
  struct Case {
    const char* name;
    std::optional<json::Value> snapshot;
    bool icon_shown;
    bool marker_before;
    bool fail_notice;
    int exit_code;  // test::kBodyDone: still running
    bool main_visible;
    std::size_t notices;
    bool asked;
  } cases[] = {
      {"before any snapshot: exit", std::nullopt, true, false, false, 0, true, 0, false},
      {"to tray, first time: hide and one notice", menu(), true, false, false, test::kBodyDone, false, 1, false},
      {"to tray, marker present: no notice", menu(), true, true, false, test::kBodyDone, false, 0, false},
      {"to tray, notice fails: marker still written", menu(), true, false, true, test::kBodyDone, false, 0, false},
      {"ask", menu("ru", false, true), true, false, false, test::kBodyDone, true, 0, true},
      {"quit", menu("ru", false, false), true, false, false, 0, true, 0, false},
      {"to tray without a tray host: exit", menu(), false, false, false, 0, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig(c.icon_shown, [&](const fs::path& dir) {
      if (c.marker_before) std::ofstream(dir / "tray-notice-shown");
    });
    rig.notified->fail = c.fail_notice;
    const int code = rig.app->run([&] {
      rig.listen("main", "wisp-tray-quit");
      if (c.snapshot) {
        ASSERT_TRUE(rig.app->call("main", "tray_set_menu", object({{"menu", *c.snapshot}})).ok);
      }
      rig.app->on_main([&] { (void)rig.app->app->get_window("main")->show(); });
      rig.app->on_main([&] { rig.app->headless->window("main")->user_close(); });
      bool visible = false;
      if (!rig.app->on_main([&] { visible = rig.app->app->get_window("main")->is_visible().value_or(false); }))
        return;  // the application has ended
      EXPECT_EQ(visible, c.main_visible);
      EXPECT_EQ(!rig.events("main", "wisp-tray-quit").empty(), c.asked);
      if (c.notices) {
        EXPECT_TRUE(rig.app->eventually([&] {
          std::lock_guard lock(rig.notified->m);
          return rig.notified->shown.size() == c.notices;
        }));
      }
      // A second close shows no second notice.
      rig.app->on_main([&] { (void)rig.app->app->get_window("main")->show(); });
      rig.app->on_main([&] { rig.app->headless->window("main")->user_close(); });
    });
    EXPECT_EQ(code, c.exit_code);
    std::lock_guard lock(rig.notified->m);
    EXPECT_EQ(rig.notified->shown.size(), c.notices);
    if (c.notices) {
      EXPECT_EQ(rig.notified->shown[0].first, "Tarnwick работает в трее");
    }
    const bool hidden_to_tray = c.exit_code == test::kBodyDone && !c.main_visible;
    EXPECT_EQ(fs::exists(rig.data / "tray-notice-shown"), c.marker_before || hidden_to_tray);
  }
}

// The start-up watchdog shows a main window the page never showed; one the
// user closed into the tray before it looked stays in the tray.
TEST(TrayClose, MainClosedIntoTheTrayStaysThereWhenTheWatchdogLooks) {
  main_closed_to_tray().store(false);
  TrayRig rig;
  const int code = rig.app->run([&] {
    ASSERT_TRUE(rig.app->call("main", "tray_set_menu", object({{"menu", menu()}})).ok);
    rig.app->on_main([&] { (void)rig.app->app->get_window("main")->show(); });
    rig.app->on_main([&] { rig.app->headless->window("main")->user_close(); });
    rig.app->await(startup_watchdog(*rig.app->app, std::chrono::milliseconds(1)));
    bool visible = true;
    ASSERT_TRUE(rig.app->on_main([&] { visible = rig.app->app->get_window("main")->is_visible().value_or(true); }));
    EXPECT_FALSE(visible);
  });
  EXPECT_EQ(code, test::kBodyDone);
  main_closed_to_tray().store(false);
}

// Closing a server window: hidden into the tray as chosen, else it goes (and
// the server layer ends the application once it is gone: "main" does not
// come back); a window that is being left always goes.
TEST(TrayClose, ServerWindow) {
  struct Case {
    const char* name;
    std::optional<json::Value> snapshot;
    bool icon_shown, leaving;
    bool kept;  // hidden, not destroyed
    std::size_t notices;
  } cases[] = {
      {"to tray: hidden, the server stays", menu(), true, false, true, 1},
      {"to tray while being left: goes", menu(), true, true, false, 0},
      {"quit: goes", menu("ru", false, false), true, false, false, 0},
      {"ask: goes, nothing asked", menu("ru", false, true), true, false, false, 0},
      {"before any snapshot: goes", std::nullopt, true, false, false, 0},
      {"to tray without a tray host: goes", menu(), false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig(c.icon_shown);
    rig.leaving->store(c.leaving);
    const int code = rig.app->run([&] {
      rig.listen("main", "wisp-tray-quit");
      if (c.snapshot) {
        ASSERT_TRUE(rig.app->call("main", "tray_set_menu", object({{"menu", *c.snapshot}})).ok);
      }
      rig.app->on_main([&] {
        shell::WindowSpec settings;
        settings.label = "server-srv-a-22";
        settings.url = "quiet.html";
        ASSERT_TRUE(rig.app->app->create_window(settings).has_value());
      });
      rig.app->on_main([&] { rig.app->headless->window("server-srv-a-22")->user_close(); });
      bool exists = false, visible = true;
      rig.app->on_main([&] {
        auto w = rig.app->app->get_window("server-srv-a-22");
        exists = w.has_value();
        visible = w && w->is_visible().value_or(true);
      });
      EXPECT_EQ(exists, c.kept);
      if (c.kept) {
        EXPECT_FALSE(visible);
      }
      EXPECT_TRUE(rig.events("main", "wisp-tray-quit").empty()) << "a server window's close never asks";
      if (c.notices) {
        EXPECT_TRUE(rig.app->eventually([&] {
          std::lock_guard lock(rig.notified->m);
          return rig.notified->shown.size() == c.notices;
        }));
      }
    });
    EXPECT_EQ(code, test::kBodyDone);
    std::lock_guard lock(rig.notified->m);
    EXPECT_EQ(rig.notified->shown.size(), c.notices);
  }
}

// The menu of the previous run, read at start.
TEST(TraySetup, StoredMenu) {
  const std::string valid = json::write_sorted(menu());
  std::string exact = valid;
  exact.pop_back();
  exact += ",\"pad\":\"";
  exact += std::string(kMaxSnapshotBytes - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kMaxSnapshotBytes);
  std::string over = exact;
  over.insert(over.size() - 2, "x");
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool applied;
  } cases[] = {
      {"missing", std::nullopt, false},
      {"valid", valid, true},
      {"65536 bytes", exact, true},
      {"65537 bytes", over, false},
      {"invalid", "{\"version\":1}", false},
      {"not JSON", "{", false},
      {"other language", json::write_sorted(menu("en")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig rig(true, [&](const fs::path& dir) {
      if (c.file) std::ofstream(dir / "tray-menu.json", std::ios::binary) << *c.file;
    });
    rig.app->run([&] {
      auto state = rig.state();
      ASSERT_TRUE(state);
      std::lock_guard lock(state->lock);
      EXPECT_EQ(state->snapshot.has_value(), c.applied);
      EXPECT_EQ(state->raw_snapshot.has_value(), c.applied);
      std::lock_guard icon_lock(rig.icon->m);
      EXPECT_EQ(rig.icon->tooltips.size(), c.applied ? 1u : 0u);
    });
  }
}

// A stored menu that cannot be applied is reported and never stops the start.
TEST(TraySetup, StoredMenuThatFailsToApplyLetsTheApplicationStart) {
  TrayRig rig(
      true, [](const fs::path& dir) { std::ofstream(dir / "tray-menu.json") << json::write_sorted(menu()); }, true);
  EXPECT_EQ(rig.app->run([&] {
    auto state = rig.state();
    ASSERT_TRUE(state);
    {
      std::lock_guard lock(state->lock);
      EXPECT_FALSE(state->snapshot.has_value());
    }
    EXPECT_TRUE(rig.app->call("tray-panel", "tray_menu").ok);
  }),
            test::kBodyDone);
}

// The icon's image follows the primary monitor's scale: a scale change
// alone (no window gains the focus) brings the image of the new size, once
// however many windows are told.
TEST(TraySetup, TheIconImageFollowsAScaleChange) {
  TrayRig rig;
  rig.app->run([&] {
    // The sizes of the images the icon showed, in order (0: none of ours).
    const auto sizes = [&] {
      std::lock_guard lock(rig.icon->m);
      std::vector<std::uint32_t> out;
      for (const auto& png : rig.icon->images) {
        std::uint32_t size = 0;
        for (std::uint32_t s : {16u, 20u, 24u, 32u, 40u, 48u})
          if (png == tray_icon_png(s)) size = s;
        out.push_back(size);
      }
      return out;
    };
    ASSERT_EQ(sizes(), std::vector<std::uint32_t>{16}) << "made at scale 1";
    struct Step {
      double scale;
      std::uint32_t size;
    };
    std::vector<std::uint32_t> expected = sizes();
    for (const Step step : {Step{2.0, 32}, Step{1.25, 20}, Step{1.3, 24}, Step{3.5, 48}, Step{1.0, 16}}) {
      SCOPED_TRACE(step.scale);
      rig.app->on_main([&] { rig.app->headless->set_scale(step.scale); });
      expected.push_back(step.size);
      EXPECT_EQ(sizes(), expected);
    }
  });
}

// The icon is made once the windows exist (their pages load meanwhile), not
// at the plug-in's setup; the page then reads the tray as available, and a
// click that comes as soon as the icon is there is served.
TEST(TraySetup, TheIconComesAfterTheWindowsAndServesAClickAtOnce) {
  TrayRig rig(true, [](const fs::path& dir) { std::ofstream(dir / "tray-menu.json") << json::write_sorted(menu()); });
  EXPECT_FALSE(rig.icon->clicks) << "the icon was made at setup";
  ASSERT_TRUE(rig.state());
  std::optional<bool> windows_then;
  bool main_visible = false;
  rig.icon->on_made = [&] {
    windows_then = rig.app->app->get_window("main").has_value() && rig.app->app->get_window("tray-panel").has_value();
  };
  rig.app->run([&] {
    EXPECT_EQ(windows_then, std::optional<bool>(true));
    ASSERT_TRUE(rig.icon->clicks);
    rig.app->on_main([&] {
      // A left click before anything else reached the loop.
      rig.icon->clicks(platform::TrayIconEvent{.kind = platform::TrayIconEvent::Kind::Click,
                                               .button = platform::TrayIconEvent::Button::Left,
                                               .released = true});
      main_visible = rig.app->app->get_window("main")->is_visible().value_or(false);
    });
    EXPECT_TRUE(main_visible);
    EXPECT_EQ(rig.app->call("main", "tray_launch").json(),
              R"({"minimized":false,"trayAvailable":true,"trayReason":null,"hostWaitMs":0})");
    std::lock_guard lock(rig.icon->m);
    EXPECT_EQ(rig.icon->tooltips.size(), 1u);  // the stored menu reached the icon
  });
}

// Choices from the icon's menu (the stored one) made before the main page
// listens for them, while it still starts, reach it once it does.
TEST(TraySetup, ChoicesMadeWhileTheMainPageStartsReachItWhenItListens) {
  TrayRig rig(true, [](const fs::path& dir) { std::ofstream(dir / "tray-menu.json") << json::write_sorted(menu()); });
  rig.app->run([&] {
    rig.app->on_main([&] {
      for (const char* label : {"Пункт settings", "Пункт check-updates", "Пункт autostart"})
        for (auto& entry : rig.icon->menu)
          if (entry.label == label && entry.activate) entry.activate();
    });
    const struct {
      const char* event;
      const char* payload;
    } expected[] = {{"wisp-tray-settings", "null"},
                    {"wisp-tray-check-updates", "null"},
                    {"wisp-tray-action", R"({"id":"autostart","checked":false})"}};
    for (const auto& e : expected) {
      SCOPED_TRACE(e.event);
      EXPECT_TRUE(rig.events("main", e.event).empty());
      rig.listen("main", e.event);
      auto got = rig.events("main", e.event);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(json::write_compact(payload_of(got[0])), e.payload);
    }
  });
}

TEST(TraySecondStart, BringsTheApplicationForward) {
  TrayRig rig;
  rig.app->run([&] {
    start_hidden().store(true);
    rig.app->on_main([&] { on_second_instance(*rig.app->app, {"--minimized"}, "/"); });
    EXPECT_FALSE(start_hidden().load());
    bool visible = false;
    rig.app->on_main([&] { visible = rig.app->app->get_window("main")->is_visible().value_or(false); });
    EXPECT_TRUE(visible);
  });
}

}  // namespace
}  // namespace twk::desktop::tray
