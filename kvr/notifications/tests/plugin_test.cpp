// The plug-in on the shell without a display: setup, the router with its
// caller check, the commands' answers as the pages see them, the overlay
// window's settings and its placement, exit_after_flush.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/async/runtime.h"
#include "kvr/notifications/plugin.h"
#include "shell/headless/headless_backend.h"
#include "tests/rig/temp_dir.h"

namespace kvr::notifications {
namespace {

using namespace std::chrono_literals;
using twk::json::Value;
namespace shell = twk::shell;

// Builds a JSON object from name-value pairs, setting them in the order given.
Value obj(std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

// The command name the shell routes and grants: the plug-in prefix, a bar, then the operation, so
// key("load") is plugin:kvr-notifications|load.
std::string key(std::string_view op) { return "plugin:kvr-notifications|" + std::string(op); }

// Lists only main and tray-panel; kvr-notification-cards, which the tests reach later, is not
// among these windows.
shell::AppConfig config() {
  shell::AppConfig c;
  c.identity = {"Tarnwick", "0.4.3", "com.brellan.tarnwick"};
  shell::WindowSpec main;
  main.label = "main";
  shell::WindowSpec tray;
  tray.label = "tray-panel";
  tray.url = "tray-panel.html";
  c.windows = {main, tray};
  // Granted wider than the program grants them, so that the plug-in's own
  // caller check is what decides here.
  auto anywhere = *shell::UrlPattern::parse("https://example.com/*");
  for (const auto& op : operations().operations) {
    c.access.allow(key(op.name), shell::CommandGrant::own({"*"}));
    c.access.allow(key(op.name), shell::CommandGrant::remote_pages(anywhere, {"*"}));
  }
  // Listening to events is granted only to the program's own pages; the first plug-in test uses it
  // to subscribe the overlay page.
  c.access.allow("plugin:event|listen", shell::CommandGrant::own({"*"}));
  return c;
}

// One headless app with the plug-in for each test; when the build fails, app stays null and
// build_error holds the message, so tests check app before anything else.
class Plugin {
 public:
  // The builder takes ownership of the backend, so headless keeps a raw pointer for reaching
  // windows; data_dir always answers with the given folder, and accepts_notifications reads the
  // atomic.
  explicit Plugin(const std::filesystem::path& data, Options options = {}) {
    auto b = std::make_unique<shell::HeadlessBackend>();
    headless = b.get();
    shell::Builder builder(config());
    builder.backend(std::move(b));
    builder.plugin(notifications_plugin(
        options, {.runtime = runtime,
                  .data_dir = [data]() -> twk::expected<std::filesystem::path, std::string> { return data; },
                  .accepts_notifications = [this] { return accepts.load(); }}));
    builder.setup([](shell::App& app) { return start_overlay(app); });
    auto built = builder.build();
    if (!built) {
      build_error = built.error().message;
      return;
    }
    app = std::move(*built);
    // The runtime can post to the main loop only once the app exists; run and the destructor clear
    // this poster before stopping the runtime.
    runtime->set_main_poster(app->main_poster());
  }
  ~Plugin() {
    // The poster is cleared and the runtime stopped before the app is released, so no runtime work
    // is posted to an app that is gone.
    runtime->set_main_poster({});
    runtime->stop();
    app.reset();
  }

  // Runs the loop; `body` runs on a thread of its own once ready.
  int run(std::function<void()> body) {
    std::thread driver;
    // On Ready, a driver thread runs body and then posts exit(77), so the loop thread itself never
    // blocks on body and a code of 77 means body ran to its end.
    auto code = app->run([&](shell::App& a, shell::RunEvent& ev) {
      if (ev.kind() != shell::RunEventKind::Ready) return;
      driver = std::thread([&a, body] {
        body();
        a.post_main([&a] { a.exit(77); });
      });
    });
    // The driver was started inside the callback and can outlive it, so it is joined once the loop
    // returns.
    if (driver.joinable()) driver.join();
    runtime->set_main_poster({});
    runtime->stop();
    // -1 when the loop gives no code.
    return code.value_or(-1);
  }

  // Posts fn to the main loop and blocks for its result, so windows are touched only on the main
  // thread; called from the main thread itself, it would wait on its own post until the 30 s
  // abort.
  template <class F>
  auto on_main(F fn) {
    std::promise<std::invoke_result_t<F&>> p;
    auto f = p.get_future();
    bool posted = app->post_main([&] {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        fn();
        p.set_value();
      } else {
        p.set_value(fn());
      }
    });
    if (!posted) return std::invoke_result_t<F&>();  // the loop has ended
    // A main-loop step that takes over 30 s aborts the test program instead of hanging it.
    if (f.wait_for(30s) != std::future_status::ready) std::abort();
    return f.get();
  }

  // A page's call, answered within 30 s: {ok, value}.
  std::pair<bool, Value> call(const std::string& label, std::string_view op, Value args = Value::object()) {
    // invoke returns an id at once; the answer is then polled up to 6000 times with 5 ms sleeps,
    // about 30 s, with each poll on the main loop so the answer can arrive between polls.
    auto id = on_main([&] { return headless->window(label)->invoke(key(op), args); });
    for (int i = 0; i < 6000; ++i) {
      auto got = on_main([&] { return headless->window(label)->answer(id); });
      if (got) return *got;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << op << " from " << label << " got no answer";
    return {false, Value()};
  }

  // Shared with the plug-in through the context it is built with.
  std::shared_ptr<twk::Runtime> runtime = std::make_shared<twk::Runtime>();
  std::unique_ptr<shell::App> app;
  shell::HeadlessBackend* headless = nullptr;
  // Read by the plug-in through accepts_notifications; it stays true unless a test changes it.
  std::atomic<bool> accepts{true};
  std::string build_error;
};

// The refusal the pages get: the code alone, a plain JSON string, one of
// the plug-in's codes.
std::pair<bool, Value> rejected(std::string_view code) {
  // Fails the test when the code is not one of the listed NotifyError codes, so a misspelled code
  // cannot go unnoticed.
  bool known = false;
  for (auto e : {NotifyError::InvalidConfiguration, NotifyError::StorageBusy, NotifyError::StorageUnavailable,
                 NotifyError::InvalidHistory, NotifyError::StaleHistory, NotifyError::Unauthorized,
                 NotifyError::DeliveryUnavailable, NotifyError::UnknownNotice})
    known = known || code_text(e) == code;
  if (!known) ADD_FAILURE() << code << " is no code of the plug-in";
  return {false, Value(std::string(code))};
}

// A success notice on the external channel, the one deliver is called for below.
const char* kNotice =
    R"({"id":"n1","title":"Готово","kind":"success","status":"completed","channel":"external","read":false})";

// Parses text so the document reaches save as a page would send it; the parse is dereferenced
// unchecked, so notice must be valid JSON.
Value document_with(const char* notice, bool dnd = false) {
  return *twk::json::parse(std::string(R"({"version":1,"dnd":)") + (dnd ? "true" : "false") + R"(,"history":[)" +
                           notice + "]}");
}

// One path through the main page's and the overlay's commands: load from an empty folder, save
// with revision checks, deliver, then snapshot, present and dismiss on the overlay window.
TEST(Plugin, SaveLoadDeliverAndTheCardsTheOverlayGets) {
  twk::rig::TempDir data;
  Plugin p(data.path());
  ASSERT_TRUE(p.app) << p.build_error;
  int code = p.run([&] {
    auto loaded = p.call("main", "load");
    EXPECT_EQ(loaded, std::make_pair(true, *twk::json::parse(
                                               R"({"revision":0,"document":{"version":1,"dnd":false,"history":[]}})")));
    // Loading does not create the history file, which the plug-in keeps under wisp-notifications
    // in the data folder.
    EXPECT_FALSE(std::filesystem::exists(data / "wisp-notifications" / "history.json"));
    // The overlay page subscribes with handler 1 before the save, so later events for it show up
    // in received().
    p.on_main([&] { p.headless->window("kvr-notification-cards")->invoke("plugin:event|listen", obj({{"event", "kvr-notification-cards"}, {"handler", 1}})); });
    auto saved = p.call("main", "save", obj({{"revision", 0}, {"document", document_with(kNotice)}}));
    ASSERT_TRUE(saved.first) << twk::json::write_compact(saved.second);
    // A save at revision 0 moves the store to revision 1, so repeating the same save, still at
    // revision 0, is refused as staleHistory.
    EXPECT_EQ(saved.second.find("revision")->get_uint64(), 1u);
    EXPECT_EQ(p.call("main", "save", obj({{"revision", 0}, {"document", document_with(kNotice)}})),
              rejected("staleHistory"));
    // deliver answers submitted for an id in the saved history and unknownNotice for any other id.
    EXPECT_EQ(p.call("main", "deliver", obj({{"id", "n1"}})), std::make_pair(true, Value("submitted")));
    EXPECT_EQ(p.call("main", "deliver", obj({{"id", "zz"}})), rejected("unknownNotice"));
    auto snapshot = p.call("kvr-notification-cards", "notification_cards_snapshot");
    ASSERT_TRUE(snapshot.first);
    EXPECT_EQ(snapshot.second.find("items")->items().size(), 1u);
    // The snapshot's revision is passed back to present below.
    auto revision = *snapshot.second.find("revision")->get_uint64();
    // The overlay page got the snapshot as an event.
    bool got_event = p.on_main([&] {
      // An event arrives as a three-item array whose first two items are e and the event name.
      for (const auto& item : p.headless->window("kvr-notification-cards")->received())
        if (item.items().size() == 3 && item.items()[0] == Value("e") && item.items()[1] == Value("kvr-notification-cards"))
          return true;
      return false;
    });
    EXPECT_TRUE(got_event);
    // Present: placed in the bottom-right corner of the work area, shown,
    // never focused.
    EXPECT_EQ(p.call("kvr-notification-cards", "notification_cards_present",
                     obj({{"revision", revision}, {"height", 300.0}})),
              std::make_pair(true, Value()));
    p.on_main([&] {
      auto* w = p.headless->window("kvr-notification-cards");
      EXPECT_TRUE(w->is_visible());
      EXPECT_FALSE(w->is_focused());
      // The width comes from the window's logical width of 480, and the height is the 300 passed
      // to present.
      EXPECT_EQ(w->inner_size(), (shell::PhysicalSize{480, 300}));
      // 1440 + 480 = 1920 and 740 + 300 = 1040, the bottom-right corner of the headless work area.
      EXPECT_EQ(w->outer_position(), (shell::PhysicalPosition{1440, 740}));
    });
    EXPECT_EQ(p.call("kvr-notification-cards", "notification_cards_dismiss", obj({{"id", "n1"}})),
              std::make_pair(true, Value()));
    // Dismissing the only card hides the window again.
    p.on_main([&] { EXPECT_FALSE(p.headless->window("kvr-notification-cards")->is_visible()); });
  });
  // 77 is the code run's driver posts, so the body finished before the loop ended.
  EXPECT_EQ(code, 77);
}

TEST(Plugin, CallerCheck) {
  twk::rig::TempDir data;
  Plugin p(data.path());
  ASSERT_TRUE(p.app) << p.build_error;
  p.run([&] {
    // The refusal's bytes, as the pages read them.
    EXPECT_EQ(twk::json::write_compact(p.call("tray-panel", "load").second),
              R"("unauthorized")");
    // The main page may not call the overlay's commands, and the overlay page may not call load.
    EXPECT_EQ(p.call("main", "notification_cards_snapshot"), rejected("unauthorized"));
    EXPECT_EQ(p.call("kvr-notification-cards", "load"), rejected("unauthorized"));
    EXPECT_EQ(p.call("tray-panel", "exit_after_flush"), rejected("unauthorized"));
    // Arguments are read before the caller is checked.
    auto bad = p.call("tray-panel", "save", obj({{"revision", 0}, {"document", obj({{"version", 1}})}}));
    EXPECT_FALSE(bad.first);
    // The error names the argument, document, which lacks its other fields here.
    EXPECT_NE(twk::json::write_compact(bad.second).find("invalid args `document`"), std::string::npos)
        << twk::json::write_compact(bad.second);
    // Only the failure is checked here, not whether the argument or the caller check produced it.
    EXPECT_EQ(p.call("tray-panel", "notification_cards_present", obj({{"revision", "x"}})).first, false);
    // Moves main to a remote page the shell grants; the plug-in must still refuse it, since it is
    // no longer the program's own page.
    p.on_main([&] { p.headless->window("main")->commit("https://example.com/"); });
    auto moved = p.call("main", "load");
    EXPECT_EQ(moved, rejected("unauthorized")) << twk::json::write_compact(moved.second);
  });
}

TEST(Plugin, ActivationRecordCarriesTheNoticeId) {
  // Only a string kvrNoticeId under notification.extra counts; a number, a missing key or a null
  // notification give no id.
  EXPECT_EQ(activated_notice_id(*twk::json::parse(R"({"notification":{"extra":{"kvrNoticeId":"n1"}}})")), "n1");
  EXPECT_EQ(activated_notice_id(*twk::json::parse(R"({"notification":{"extra":{"kvrNoticeId":5}}})")), std::nullopt);
  EXPECT_EQ(activated_notice_id(*twk::json::parse(R"({"notification":{"extra":{}}})")), std::nullopt);
  EXPECT_EQ(activated_notice_id(*twk::json::parse(R"({"notification":null})")), std::nullopt);
}

TEST(Plugin, ExitAfterFlushAsksForExitZero) {
  twk::rig::TempDir data;
  Plugin p(data.path());
  ASSERT_TRUE(p.app) << p.build_error;
  std::thread driver;
  // The loop is run directly, not through run, whose driver would post its own exit(77); the only
  // way out here is exit_after_flush.
  auto code = p.app->run([&](shell::App&, shell::RunEvent& ev) {
    if (ev.kind() != shell::RunEventKind::Ready) return;
    // Answered null as the loop ends; the loop's code says the exit was asked for.
    driver = std::thread([&] { p.on_main([&] { p.headless->window("main")->invoke(key("exit_after_flush")); }); });
  });
  // The driver only posts the call, so it can be joined once the loop has returned.
  if (driver.joinable()) driver.join();
  // 0 is the exit code exit_after_flush asks for, and -1 means the loop gave no code.
  EXPECT_EQ(code.value_or(-1), 0);
}

TEST(Plugin, SetupRules) {
  struct Case {
    const char* name;
    // The three strings fill the Options fields in declaration order, with the page path first and
    // the name last.
    Options options;
    bool ok;
  } cases[] = {
      {"defaults", {}, true},
      {"page in a folder", {"cards/page.html", "T", "n"}, true},
      {"page beginning with a dot piece", {"./page.html", "T", "n"}, true},
      {"page beginning with a slash", {"/page.html", "T", "n"}, false},
      {"page with an empty piece", {"a//b.html", "T", "n"}, false},
      {"page with two dots", {"a/../b.html", "T", "n"}, false},
      {"page with a backslash", {"a\\b.html", "T", "n"}, false},
      {"page with a colon", {"c:page.html", "T", "n"}, false},
      {"empty page", {"", "T", "n"}, false},
      {"name with a slash", {"p.html", "T", "a/b"}, false},
      {"name with a colon", {"p.html", "T", "a:b"}, false},
      {"name with a backslash", {"p.html", "T", "a\\b"}, false},
      {"empty name", {"p.html", "T", ""}, false},
      {"name of two dots", {"p.html", "T", ".."}, false},
  };
  // Each case builds its own app in a fresh folder, and a refused case must name
  // invalidConfiguration in build_error.
  for (const auto& c : cases) {
    twk::rig::TempDir data;
    Plugin p(data.path(), c.options);
    EXPECT_EQ(bool(p.app), c.ok) << c.name << ": " << p.build_error;
    if (!c.ok) {
      // Page paths must be relative, with non-empty pieces and no .., backslash or colon, although
      // a leading ./ passes; names must be non-empty, not .., and free of slash, colon and
      // backslash.
      EXPECT_NE(p.build_error.find("invalidConfiguration"), std::string::npos) << c.name << ": " << p.build_error;
    }
  }
}

TEST(Plugin, SecondStoreInTheSameDataFolderIsBusy) {
  twk::rig::TempDir data;
  Plugin first(data.path());
  ASSERT_TRUE(first.app) << first.build_error;
  // While the first app is alive, a second build over the same data folder fails, and the message
  // names storageBusy.
  Plugin second(data.path());
  EXPECT_FALSE(second.app);
  EXPECT_NE(second.build_error.find("storageBusy"), std::string::npos) << second.build_error;
}

TEST(Plugin, TheOverlayWindowSettings) {
  twk::rig::TempDir data;
  Plugin p(data.path());
  ASSERT_TRUE(p.app) << p.build_error;
  p.run([&] {
    p.on_main([&] {
      // The overlay window exists once the app is built and stays hidden until present is called.
      auto* w = p.headless->window("kvr-notification-cards");
      ASSERT_TRUE(w);
      const auto& s = w->window_spec();
      EXPECT_EQ(s.url, "notification-cards.html");
      EXPECT_EQ(s.title, "Tarnwick");
      EXPECT_EQ(s.inner_size, (shell::LogicalSize{480, 720}));
      // Laid out and painted off screen at rest, at one card's size.
      EXPECT_TRUE(s.lay_out_hidden);
      EXPECT_EQ(s.hidden_layout_size, (shell::LogicalSize{480, 180}));
      EXPECT_FALSE(s.visible);
      EXPECT_FALSE(s.resizable);
      // Frameless, transparent, always on top, never focused or focusable and left out of the
      // taskbar, so showing a card does not pull focus from the user's window.
      EXPECT_FALSE(s.decorations);
      EXPECT_TRUE(s.transparent);
      EXPECT_TRUE(s.always_on_top);
      EXPECT_FALSE(s.focused);
      EXPECT_FALSE(s.focusable);
      EXPECT_TRUE(s.skip_taskbar);
      EXPECT_FALSE(s.shadow);
      EXPECT_TRUE(s.notification);
      EXPECT_EQ(s.load_after, "main");
      // The spec says hidden, and the window itself is still hidden when the loop is running.
      EXPECT_FALSE(w->is_visible());
    });
  });
}

}  // namespace
}  // namespace kvr::notifications
