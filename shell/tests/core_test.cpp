// The shell core on the headless backend: commands, permissions, events,
// channels, state, plug-ins, windows and exit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <thread>

#include "base/async/runtime.h"
#include "shell/core/app.h"
#include "shell/core/main_thread.h"
#include "shell/tests/json_print.h"
#include "shell/headless/headless_backend.h"
#include "twk_shell_test_pages.h"

namespace twk::shell {
namespace {

using namespace std::chrono_literals;

// Windows start hidden. AwaitedWindowWorkNeverStallsTheRuntime relies on "main" reporting not
// visible.
WindowSpec window_spec(std::string label, std::string url = "index.html") {
  WindowSpec s;
  s.label = std::move(label);
  s.url = std::move(url);
  s.visible = false;
  return s;
}

// Every test key is granted to "main" on own pages only; "tray-panel" may only listen to events.
// "secret" has no grant, which gives the ACL refusal case, while "nope" is granted but handled by
// nobody, which gives the not-found case.
AppConfig test_config() {
  AppConfig c;
  c.identity = {"Test", "1.2.3", "com.example.shell-test"};
  c.csp = "default-src 'self'; script-src 'self'; img-src 'self' data:";
  c.pages = &test::pages();
  c.windows = {window_spec("main"), window_spec("tray-panel")};
  for (const char* key : {"echo", "typed", "fail_obj", "fail_str", "nope", "drop", "later", "twice", "stream",
                          "plugin:menu|new", "plugin:nobody|x", "plugin:alpha|ping", "plugin:event|listen",
                          "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to", "plugin:window|close",
                          "plugin:window|is_visible", "plugin:app|version"})
    c.access.allow(key, CommandGrant::own({"main"}));
  c.access.allow("plugin:event|listen", CommandGrant::own({"tray-panel"}));
  return c;
}

// Returns true when it took the request and false to let the core report the command as not found.
// "twice" shows that only the first answer counts, "later" and "stream" answer from detached
// threads through a responder, and "drop" leaves the request unanswered so the core reports that
// it ended without one.
bool handle_test_commands(CommandRequest& req) {
  const auto& n = req.name();
  if (n == "echo") {
    auto v = req.arg<json::Value>("value");
    // The comma expression rejects with the argument error, then returns true because the request
    // was taken.
    if (!v) return req.reject(v.error()), true;
    req.resolve(std::move(*v));
  } else if (n == "typed") {
    auto v = req.arg<std::uint64_t>("n");
    if (!v) return req.reject(v.error()), true;
    req.resolve(json::Value(*v + 1));
  } else if (n == "fail_obj") {
    json::Value e = json::Value::object();
    e.set("code", json::Value("SOME_CODE"));
    e.set("message", json::Value("что-то не так"));
    req.reject(std::move(e));
  } else if (n == "fail_str") {
    req.reject(json::Value("boom"));
  } else if (n == "twice") {
    req.resolve(json::Value(1));
    req.reject(json::Value(2));
    req.resolve(json::Value(3));
  } else if (n == "later") {
    std::thread([r = req.responder()] {
      std::this_thread::sleep_for(5ms);
      r.resolve(json::Value("from a worker"));
    }).detach();
  } else if (n == "stream") {
    auto ch = req.channel("onEvent");
    auto count = req.arg<std::uint64_t>("count");
    // The channel error is reported ahead of the count error when both fail.
    if (!ch || !count) return req.reject(!ch ? ch.error() : count.error()), true;
    std::thread([ch = *ch, n = *count, r = req.responder()] {
      for (std::uint64_t i = 0; i < n; ++i) ch.send(json::Value(i));
      r.resolve(json::Value(n));
    }).detach();
  } else if (n == "drop") {
    // taken and released without an answer
  } else {
    return false;
  }
  return true;
}

// backend is a raw pointer into the HeadlessBackend that the builder hands to the app, so it lives
// only as long as app does.
struct Harness {
  HeadlessBackend* backend = nullptr;
  std::unique_ptr<App> app;

  // extra runs after the default handler is registered, so tests can add plug-ins, setup steps,
  // state or their own command handler.
  explicit Harness(AppConfig config = test_config(), std::function<void(Builder&)> extra = {}) {
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    Builder builder(std::move(config));
    builder.backend(std::move(b)).commands(handle_test_commands);
    if (extra) extra(builder);
    auto built = std::move(builder).build();
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    if (built) app = std::move(*built);
  }

  // Valid only while the window exists; windows are gone once run returns.
  HeadlessWindow& page(std::string_view label) {
    auto* w = backend->window(label);
    EXPECT_TRUE(w) << label;
    return *w;
  }

  // Runs the loop; `body` runs on the main thread once the app is ready and
  // ends the run through exit(). The run is cut short after 20 s.
  expected<int, ShellError> run(std::function<void(Harness&)> body, RunEventHandler handler = {}) {
    // The watchdog polls 2000 times at 10 ms, about 20 s, then forces exit(99) so a hung loop
    // fails the test instead of blocking it. done is set after run returns so the join ends
    // promptly.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(10ms);
      if (!done) {
        ADD_FAILURE() << "the run did not end in time";
        app->exit(99);
      }
    });
    // body runs once, on Ready; handler then sees every run event, Ready included.
    auto r = app->run([&](App& a, RunEvent& ev) {
      if (ev.kind() == RunEventKind::Ready) body(*this);
      if (handler) handler(a, ev);
    });
    done = true;
    watchdog.join();
    return r;
  }

  // Re-checks `cond` on the main thread until it holds (then runs `then`)
  // or 10 s pass (then fails the test and exits).
  void when(std::function<bool()> cond, std::function<void()> then,
            std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 10s) {
    // Polling goes through post_main and never blocks the loop, so queued main-thread work such as
    // answers and channel messages runs between checks. The deadline is fixed on the first call
    // and passed along, so reposting never extends it; on timeout the app exits with 98.
    if (cond()) return then();
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "condition not met in time";
      return app->exit(98);
    }
    std::this_thread::sleep_for(1ms);
    app->post_main([this, cond, then, deadline] { when(cond, then, deadline); });
  }
};

// Builds a JSON object from key/value pairs in the given order.
json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

TEST(Commands, AnswersAndShellErrors) {
  Harness h;
  struct Case {
    const char* label;
    const char* key;
    json::Value args;
    bool ok;
    json::Value answer;
  };
  json::Value err_obj = obj({{"code", "SOME_CODE"}, {"message", "что-то не так"}});
  // The expected texts are the exact error strings the core sends back for bad arguments, refused
  // keys, unimplemented plug-in calls and dropped requests.
  std::vector<Case> cases = {
      {"main", "echo", obj({{"value", obj({{"a", 1}})}}), true, obj({{"a", 1}})},
      {"main", "echo", obj({}), false, "invalid args `value` for command `echo`: command echo missing required key value"},
      {"main", "typed", obj({{"n", "x"}}), false,
       "invalid args `n` for command `typed`: invalid type: a string, expected an unsigned 64-bit integer"},
      {"main", "typed", obj({{"n", 41}}), true, 42},
      {"main", "fail_obj", obj({}), false, err_obj},
      {"main", "fail_str", obj({}), false, "boom"},
      {"main", "twice", obj({}), true, 1},
      {"main", "nope", obj({}), false, "Command nope not found"},
      {"main", "secret", obj({}), false, "Command secret not allowed by ACL"},
      {"tray-panel", "echo", obj({{"value", 1}}), false, "Command echo not allowed by ACL"},
      {"main", "plugin:menu|new", obj({}), false, "Command plugin:menu|new is not implemented"},
      {"main", "plugin:nobody|x", obj({}), false, "Command plugin:nobody|x not found"},
      {"main", "drop", obj({}), false, "Command drop ended without an answer"},
      {"main", "echo", json::Value(5), false, "invalid args `args` for command `echo`: expected an object"},
      {"main", "plugin:app|version", obj({}), true, "1.2.3"},
  };
  std::vector<std::pair<std::string, std::uint64_t>> calls;
  std::vector<std::optional<std::pair<bool, json::Value>>> answers;
  std::uint64_t later = 0;
  auto r = h.run([&](Harness& h) {
    // Each call is made from its case's window, so the ACL sees that window's label.
    for (auto& c : cases) calls.emplace_back(c.label, h.page(c.label).invoke(c.key, c.args));
    later = h.page("main").invoke("later");
    // Only the worker-answered "later" is awaited. Once it has arrived, all the answers are
    // collected and checked.
    h.when([&] { return h.page("main").answer(later).has_value(); }, [&] {
      for (auto& [label, id] : calls) answers.push_back(h.page(label).answer(id));
      h.app->exit(0);
    });
  });
  ASSERT_TRUE(r);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& a = answers[i];
    ASSERT_TRUE(a) << cases[i].key;
    EXPECT_EQ(a->first, cases[i].ok) << cases[i].key;
    EXPECT_EQ(a->second, cases[i].answer) << cases[i].key << ": " << json::write_compact(a->second);
  }
  // After the run, the backend no longer lists any window.
  EXPECT_EQ(h.backend->window("main"), nullptr);  // windows are gone after the run
}

// Drops a forged token, a missing token, non-JSON, another window's token, a token that is not the
// first member, and a message over 1 MiB. An empty received() means not even an error answer went
// back.
TEST(Commands, MessagesWithoutTheWindowsTokenAreDropped) {
  Harness h;
  std::atomic<int> handled{0};
  auto r = h.run([&](Harness& h) {
    auto& main = h.page("main");
    main.page_says(R"({"t":"forged","id":1,"cmd":"echo","args":{"value":1}})");
    main.page_says(R"({"id":2,"cmd":"echo","args":{"value":1}})");
    main.page_says("not json");
    // A token from another window does not pass either.
    main.page_says(R"({"t":")" + h.page("tray-panel").token() + R"(","id":3,"cmd":"echo","args":{"value":1}})");
    // The right token, but not first, or in a message over 1 MiB.
    main.page_says(R"({"id":4,"cmd":"echo","args":{"value":1},"t":")" + main.token() + R"("})");
    main.page_says(R"({"t":")" + main.token() + R"(","id":5,"cmd":"echo","args":{"value":")" +
                   std::string(1024 * 1024, 'x') + R"("}})");
    EXPECT_TRUE(main.received().empty());
    handled = static_cast<int>(main.received().size());
    h.app->exit(0);
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(handled, 0);
}

TEST(Channels, OrderedBeforeTheAnswer) {
  Harness h;
  std::vector<json::Value> received;
  auto r = h.run([&](Harness& h) {
    auto& main = h.page("main");
    // A channel argument is the object {"__TWK_CHANNEL__": id}; the page then receives ["c", 7,
    // message] items.
    auto id = main.invoke("stream", obj({{"count", 10000}, {"onEvent", obj({{"__TWK_CHANNEL__", 7}})}}));
    h.when([&, id] { return main.answer(id).has_value(); }, [&] {
      received = main.received();
      h.app->exit(0);
    });
  });
  ASSERT_TRUE(r);
  // 10000 channel items, then the answer. The id is 1 because this is the window's first invoke.
  ASSERT_EQ(received.size(), 10001u);
  for (std::uint64_t i = 0; i < 10000; ++i) ASSERT_EQ(received[i], json::Value(json::Array{"c", 7u, i})) << i;
  EXPECT_EQ(received.back(), json::Value(json::Array{"r", 1u, true, 10000u}));
}

// A Channel kept after its command answered closes when the page reloads. Later sends return false
// and never block: 100000 of them must take under 5 s, and a send after the window is destroyed
// also returns false.
TEST(Channels, SendingToAGonePageNeverBlocks) {
  std::optional<Channel> kept;
  Harness h(test_config(), [&](Builder& b) {
    b.commands([&](CommandRequest& req) {
      if (req.name() != "echo") return false;
      kept = *req.channel("value");
      req.resolve(nullptr);
      return true;
    });
  });
  bool open_before = false, open_after_reload = true, sent_after_reload = true, sent_after_close = true;
  auto r = h.run([&](Harness& h) {
    auto& main = h.page("main");
    main.invoke("echo", obj({{"value", obj({{"__TWK_CHANNEL__", 1}})}}));
    ASSERT_TRUE(kept);
    open_before = kept->is_open();
    main.commit("twk://localhost/index.html");  // reload: a new page
    open_after_reload = kept->is_open();
    sent_after_reload = kept->send(json::Value("late"));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100000; ++i) kept->send(json::Value(i));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(h.app->get_window("main")->destroy());
    sent_after_close = kept->send(json::Value("gone"));
    h.app->exit(0);
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(open_before);
  EXPECT_FALSE(open_after_reload);
  EXPECT_FALSE(sent_after_reload);
  EXPECT_FALSE(sent_after_close);
}

// Only listening windows get emits, emit_to reaches its target alone, an unknown target fails with
// WindowNotFound, an event name with a space is refused, and an event the page emits reaches the
// native listener.
TEST(Events, OnlyListenersAndOnlyTheTarget) {
  Harness h;
  std::vector<json::Value> native;
  h.app->listen("from-page", [&](const json::Value& p) { native.push_back(p); });
  std::optional<ShellError> missing;
  auto r = h.run([&](Harness& h) {
    auto& main = h.page("main");
    auto& tray = h.page("tray-panel");
    main.invoke("plugin:event|listen", obj({{"event", "tick"}, {"handler", 1}}));
    tray.invoke("plugin:event|listen", obj({{"event", "tick"}, {"handler", 4}}));
    auto bad = main.invoke("plugin:event|listen", obj({{"event", "no spaces"}, {"handler", 2}}));
    h.app->emit("tick", json::Value(1));                  // both
    ASSERT_TRUE(h.app->emit_to("main", "tick", json::Value(2)));  // main only
    h.app->emit("tock", json::Value(3));                  // nobody listens
    auto m = h.app->emit_to("missing", "tick", json::Value(4));
    if (!m) missing = m.error();
    main.invoke("plugin:event|unlisten", obj({{"event", "tick"}, {"eventId", 1}}));
    main.invoke("plugin:event|emit", obj({{"event", "from-page"}, {"payload", obj({{"x", 1}})}}));
    auto to_missing = main.invoke("plugin:event|emit_to", obj({{"target", "nobody"}, {"event", "tick"}}));
    // The answers are read in a posted task, after the main-thread work queued by the invokes
    // above.
    h.app->post_main([&, bad, to_missing] {
      auto& main = h.page("main");
      EXPECT_EQ(main.answer(bad), std::make_pair(false, json::Value("invalid args `event` for command `plugin:event|listen`: event names use letters, digits, '-', '/', ':' and '_'")));
      EXPECT_EQ(main.answer(to_missing), std::make_pair(false, json::Value("window not found: nobody")));
      h.app->exit(0);
    });
  });
  ASSERT_TRUE(r);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, ErrorKind::WindowNotFound);
  EXPECT_EQ(native, std::vector<json::Value>{obj({{"x", 1}})});
}

TEST(Events, DeliveredInOrderToThePage) {
  Harness h;
  std::vector<json::Value> main_events, tray_events;
  auto r = h.run([&](Harness& h) {
    auto& main = h.page("main");
    auto& tray = h.page("tray-panel");
    main.invoke("plugin:event|listen", obj({{"event", "tick"}, {"handler", 1}}));
    tray.invoke("plugin:event|listen", obj({{"event", "tick"}, {"handler", 1}}));
    h.app->emit("tick", json::Value(1));
    ASSERT_TRUE(h.app->emit_to("main", "tick", json::Value(2)));
    h.app->emit("tock", json::Value(3));
    main.invoke("plugin:event|unlisten", obj({{"event", "tick"}, {"eventId", 1}}));
    h.app->emit("tick", json::Value(4));
    h.app->post_main([&] {
      for (const auto& it : h.page("main").received())
        if (it.items()[0] == json::Value("e")) main_events.push_back(it);
      for (const auto& it : h.page("tray-panel").received())
        if (it.items()[0] == json::Value("e")) tray_events.push_back(it);
      h.app->exit(0);
    });
  });
  ASSERT_TRUE(r);
  // main gets 1 and 2 but not 4, because it unlistened first. tray gets 1 and 4 but not 2, which
  // went only to main.
  auto e = [](json::Value p) { return json::Value(json::Array{"e", "tick", std::move(p)}); };
  EXPECT_EQ(main_events, (std::vector<json::Value>{e(1), e(2)}));
  EXPECT_EQ(tray_events, (std::vector<json::Value>{e(1), e(4)}));
}

// A choice the user makes in the tray while the main page still starts
// (its listener not yet in place) reaches the page when it listens; an
// ordinary event for a page that does not listen is dropped, and a burst
// keeps only its last few.
TEST(Events, HeldUntilThePageListens) {
  // Held events for "main" are flushed in listen order when listening starts; "tick" 3 was sent
  // without holding and is lost.
  Harness h;
  std::vector<json::Value> main_events;
  std::optional<ShellError> missing;
  using Delivery = App::EventDelivery;
  auto r = h.run([&](Harness& h) {
    auto& main = h.page("main");
    ASSERT_TRUE(h.app->emit_to("main", "settings", json::Value(1), Delivery::HeldUntilListened));
    ASSERT_TRUE(h.app->emit_to("main", "settings", json::Value(2), Delivery::HeldUntilListened));
    ASSERT_TRUE(h.app->emit_to("main", "tick", json::Value(3)));  // dropped: nobody listens
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(h.app->emit_to("main", "burst", json::Value(i), Delivery::HeldUntilListened));
    auto m = h.app->emit_to("missing", "settings", json::Value(4), Delivery::HeldUntilListened);
    if (!m) missing = m.error();
    main.invoke("plugin:event|listen", obj({{"event", "tick"}, {"handler", 1}}));
    main.invoke("plugin:event|listen", obj({{"event", "settings"}, {"handler", 2}}));
    main.invoke("plugin:event|listen", obj({{"event", "burst"}, {"handler", 3}}));
    // A second listener of the same name gets nothing again.
    main.invoke("plugin:event|listen", obj({{"event", "settings"}, {"handler", 4}}));
    ASSERT_TRUE(h.app->emit_to("main", "settings", json::Value(5), Delivery::HeldUntilListened));
    h.app->post_main([&] {
      for (const auto& it : h.page("main").received())
        if (it.items()[0] == json::Value("e")) main_events.push_back(it);
      h.app->exit(0);
    });
  });
  ASSERT_TRUE(r);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, ErrorKind::WindowNotFound);
  auto e = [](const char* name, json::Value p) { return json::Value(json::Array{"e", name, std::move(p)}); };
  std::vector<json::Value> expected{e("settings", 1), e("settings", 2)};
  // The loop starts at 10 minus the per-name limit, so only the newest bursts are expected; a
  // limit of 3 would keep 7, 8 and 9.
  for (int i = 10 - static_cast<int>(App::kHeldEventsPerName); i < 10; ++i) expected.push_back(e("burst", i));
  expected.push_back(e("settings", 5));
  // "settings" 5 appears once even though two listeners exist: delivery is one item per window,
  // not per listener.
  EXPECT_EQ(main_events, expected);
}

struct Counter {
  int value = 0;
};
struct Missing {};

// manage returns false when the type is already managed, so Counter stays 1. A missing type gives
// nullptr from try_state and StateNotManaged from state, with the type's full name in the message.
TEST(State, FirstRegistrationWinsAndMissingStateIsAnError) {
  Harness h(test_config(), [](Builder& b) { b.manage(Counter{1}); });
  EXPECT_FALSE(h.app->manage(Counter{2}));
  EXPECT_EQ(h.app->state<Counter>().value()->value, 1);
  EXPECT_EQ(h.app->try_state<Missing>(), nullptr);
  auto missing = h.app->state<Missing>();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::StateNotManaged);
  EXPECT_NE(missing.error().message.find("twk::shell::(anonymous namespace)::Missing"), std::string::npos)
      << missing.error().message;
  // Shared across threads: the same object.
  std::shared_ptr<Counter> other;
  // A lookup from another thread returns the same shared object.
  std::thread([&] { other = h.app->try_state<Counter>(); }).join();
  EXPECT_EQ(other, h.app->try_state<Counter>());
}

// Expected order: plug-in setups, then the app setup; window events go to plug-ins in order; on
// Exit the plug-ins run first, then the run handler. A "plugin:alpha|" key reaches alpha as
// "ping", while key() keeps the full text.
TEST(Plugins, RunInRegistrationOrder) {
  std::vector<std::string> log;
  auto plugin = [&](std::string name) {
    Plugin p;
    p.name = name;
    p.setup = [&log, name](App&) -> expected<void, std::string> {
      log.push_back("setup " + name);
      return {};
    };
    p.on_run_event = [&log, name](App&, RunEvent& ev) {
      if (ev.kind() == RunEventKind::Exit) log.push_back("exit " + name);
    };
    p.on_window_event = [&log, name](App&, WindowEvent& ev) {
      if (ev.kind() == WindowEventKind::PageLoadFinished) log.push_back("loaded " + name);
    };
    p.commands = [name](CommandRequest& req) {
      if (req.name() != "ping") return false;
      req.resolve(json::Value(name + " " + req.key()));
      return true;
    };
    return p;
  };
  Harness h(test_config(), [&](Builder& b) {
    b.plugin(plugin("alpha")).plugin(plugin("beta")).setup([&](App&) -> expected<void, std::string> {
      log.push_back("app setup");
      return {};
    });
  });
  std::optional<std::pair<bool, json::Value>> ping;
  auto r = h.run([&](Harness& h) {
    h.page("main").finish_load();
    auto id = h.page("main").invoke("plugin:alpha|ping");
    h.app->post_main([&, id] {
      ping = h.page("main").answer(id);
      h.app->exit(0);
    });
  }, [&](App&, RunEvent& ev) {
    if (ev.kind() == RunEventKind::Exit) log.push_back("exit app");
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(log, (std::vector<std::string>{"setup alpha", "setup beta", "app setup", "loaded alpha", "loaded beta",
                                           "exit alpha", "exit beta", "exit app"}));
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->second, json::Value("alpha plugin:alpha|ping"));
}

// The first failing setup stops the build, so gamma never runs. The message is prefixed with the
// plug-in's name and the kind is Startup.
TEST(Plugins, FailingSetupFailsTheBuildNamingThePlugin) {
  bool later_ran = false;
  Builder b(test_config());
  b.backend(std::make_unique<HeadlessBackend>())
      .plugin({.name = "beta", .setup = [](App&) -> expected<void, std::string> { return unexpected(std::string("занято")); }})
      .plugin({.name = "gamma", .setup = [&](App&) -> expected<void, std::string> {
                 later_ran = true;
                 return {};
               }});
  auto app = std::move(b).build();
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().kind, ErrorKind::Startup);
  EXPECT_EQ(app.error().message, "плагин beta: занято");
  EXPECT_FALSE(later_ran);
}

// Each ExitRequested except code 5 is prevented, so two requests are held. Between them, window
// work still runs, and the run finally returns 5.
TEST(Exit, EndsWithTheCodeOfTheRequestThatPassed) {
  Harness h;
  std::vector<std::optional<int>> requested;
  std::optional<int> exit_code;
  int held = 0;
  bool ran_while_held = false;
  auto r = h.run(
      [&](Harness& h) {
        // The thread is joined, so its exit request is made before the posted task below is
        // queued.
        std::thread([app = h.app.get()] { app->exit(0); }).join();  // held back
        h.app->post_main([&] {
          ran_while_held = h.app->get_window("main").has_value() && h.app->get_window("main")->show().has_value();
          h.app->request_exit(std::nullopt);  // held back too
          h.app->exit(5);                     // passes
        });
      },
      [&](App&, RunEvent& ev) {
        if (ev.kind() == RunEventKind::ExitRequested) {
          requested.push_back(ev.code());
          if (ev.code() != 5) {
            ++held;
            ev.prevent_exit();
          }
        }
        if (ev.kind() == RunEventKind::Exit) exit_code = ev.code();
      });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
  EXPECT_EQ(exit_code, 5);
  EXPECT_EQ(held, 2);
  EXPECT_TRUE(ran_while_held);
  EXPECT_EQ(requested, (std::vector<std::optional<int>>{0, std::nullopt, 5}));
}

// The first tray close is prevented. Closing "main" from its page leaves "tray-panel" open, so no
// exit is requested; closing the last window then asks to exit with no code, and the run ends with
// 0.
TEST(Exit, ClosingTheLastWindowAsksToExitWithoutACode) {
  int close_requests = 0;
  Harness h(test_config(), [&](Builder& b) {
    b.on_window_event([&](App&, WindowEvent& ev) {
      if (ev.kind() == WindowEventKind::CloseRequested && ev.label() == "tray-panel" && close_requests++ == 0)
        ev.prevent_close();
    });
  });
  std::vector<std::optional<int>> requested;
  bool kept = false;
  auto r = h.run(
      [&](Harness& h) {
        h.page("tray-panel").user_close();  // prevented below
        kept = h.backend->window("tray-panel") != nullptr;
        h.page("main").invoke("plugin:window|close");
        h.app->post_main([&] {
          EXPECT_FALSE(h.app->get_window("main"));
          EXPECT_TRUE(requested.empty());
          h.page("tray-panel").user_close();
        });
      },
      [&](App&, RunEvent& ev) {
        if (ev.kind() == RunEventKind::ExitRequested) requested.push_back(ev.code());
      });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_TRUE(kept);
  EXPECT_EQ(requested, (std::vector<std::optional<int>>{std::nullopt}));
}

TEST(Exit, SetupFailureEndsTheRunAsAStartupError) {
  Harness h(test_config(), [](Builder& b) {
    b.setup([](App&) -> expected<void, std::string> { return unexpected(std::string("no icon")); });
  });
  // The build succeeded; the setup error surfaces from run as Startup, with the setup's text
  // unprefixed.
  auto r = h.app->run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Startup);
  EXPECT_EQ(r.error().message, "no icon");
}

TEST(ExitDeathTest, AnExitAfterTheLoopEndedEndsTheProcessWithZero) {
  // Threadsafe style re-runs the test in a fresh process, which matters because the harness starts
  // threads. Reaching _Exit(42) would mean exit(7) after the loop returned instead of ending the
  // process with 0.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Harness h;
        (void)h.run([](Harness& h) { h.app->exit(3); });
        h.app->exit(7);
        std::_Exit(42);
      },
      testing::ExitedWithCode(0), "");
}

// Refused: a duplicate label, https on loopback, a non-loopback host and a file address. Plain
// http on loopback opens and gets the bridge injected. Window calls from another thread are
// carried out on the main thread, and the labels come back in label order.
TEST(Windows, CreateLookUpAndRefuse) {
  Harness h;
  std::vector<std::string> labels;
  auto r = h.run([&](Harness& h) {
    auto dup = h.app->create_window(window_spec("main"));
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind, ErrorKind::DuplicateLabel);
    for (const char* bad : {"https://127.0.0.1:5/", "http://example.test/", "file:///etc/passwd"}) {
      auto w = h.app->create_window(window_spec("x", bad));
      EXPECT_FALSE(w) << bad;
    }
    auto server = h.app->create_window(window_spec("server-1", "http://127.0.0.1:4321/login"));
    ASSERT_TRUE(server);
    EXPECT_EQ(h.page("server-1").url(), "http://127.0.0.1:4321/login");
    EXPECT_TRUE(h.page("server-1").injected());
    // The default navigation policy keeps each window on its origin.
    EXPECT_FALSE(server->navigate("index.html"));
    EXPECT_TRUE(server->navigate("http://127.0.0.1:4321/other"));
    EXPECT_FALSE(h.app->get_window("main")->navigate("http://127.0.0.1:4321/"));
    EXPECT_TRUE(h.app->get_window("main")->navigate("index.html"));
    // Window operations from another thread run on the main thread.
    std::thread([&] {
      auto w = h.app->get_window("server-1");
      ASSERT_TRUE(w);
      EXPECT_TRUE(w->show());
      EXPECT_TRUE(*w->is_visible());
      for (auto& x : h.app->windows()) labels.push_back(x.label());
      h.app->exit(0);
    }).detach();
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "server-1", "tray-panel"}));
}

TEST(Windows, OperationsOnAGoneWindowFail) {
  Harness h;
  auto r = h.run([&](Harness& h) {
    // The Window handle outlives the window it names; after destroy, its operations fail with
    // WindowNotFound.
    Window w = *h.app->get_window("tray-panel");
    ASSERT_TRUE(w.destroy());
    EXPECT_EQ(w.show().error().kind, ErrorKind::WindowNotFound);
    EXPECT_FALSE(h.app->get_window("tray-panel"));
    h.app->exit(0);
  });
  ASSERT_TRUE(r);
}

// The query and fragment are ignored when serving. The only header is the CSP, with the page's two
// script digests added to script-src. "/" serves index.html and "%2E" decodes to '.', while a
// wrong host, wrong scheme, wrong case or an encoded slash gets 404.
TEST(OwnPages, ServedWithThePolicyAndTheScriptDigests) {
  Harness h;
  auto page = h.backend->fetch("twk://localhost/index.html?lang=ru#x");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime, "text/html");
  EXPECT_EQ(page.body, *test::pages().get("/index.html"));
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
  const std::string& csp = page.headers[0].second;
  auto digests = test::pages().page_digests("/index.html");
  ASSERT_EQ(digests.size(), 2u);
  EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << csp;
  EXPECT_NE(csp.find(" " + digests[0]), std::string::npos);
  EXPECT_NE(csp.find(" " + digests[1] + "; img-src 'self' data:"), std::string::npos) << csp;
  EXPECT_EQ(h.backend->fetch("twk://localhost/").body, page.body);
  EXPECT_EQ(h.backend->fetch("twk://localhost/img/a%2Epng").status, 200);
  for (const char* miss : {"twk://localhost/missing.js", "twk://evil.test/index.html", "http://localhost/index.html",
                           "twk://localhost/INDEX.HTML", "twk://localhost/..%2Findex.html"})
    EXPECT_EQ(h.backend->fetch(miss).status, 404) << miss;
}

// ---- Window work awaited from coroutines ------------------------------------

// More coroutines await window work than the runtime has workers, while the
// main loop has not taken any of it yet: the workers stay free, so a task
// that needs no window finishes meanwhile and a page's command that a
// runtime task answers is answered; then every window call gets its result.
TEST(MainThread, AwaitedWindowWorkNeverStallsTheRuntime) {
  // Eight coroutines (4 per worker) await main-thread window work before the loop runs, to show
  // that awaiting does not occupy a worker.
  constexpr unsigned kWorkers = 2;
  constexpr int kCalls = 4 * kWorkers;
  Runtime rt({.workers = kWorkers, .blocking_threads = 1});
  AppConfig config = test_config();
  config.access.allow("ping", CommandGrant::own({"main"}));
  Harness h(std::move(config), [&rt](Builder& b) {
    b.commands([&rt](CommandRequest& req) {
      if (req.name() != "ping") return handle_test_commands(req);
      rt.spawn([](Responder r) -> asio::awaitable<void> {
        r.resolve(json::Value("pong"));
        co_return;
      }(req.responder()));
      return true;
    });
  });
  ASSERT_TRUE(h.app);
  App& app = *h.app;
  std::atomic<int> answered{0}, visible{0};
  for (int i = 0; i < kCalls; ++i)
    rt.spawn([](App& app, std::atomic<int>& answered, std::atomic<int>& visible) -> asio::awaitable<void> {
      auto look = [&app] { return app.get_window("main")->is_visible(); };
      auto seen = co_await on_main(app, std::move(look));
      // Counts calls that saw "main" hidden; all kCalls should.
      if (seen && !*seen) ++visible;  // "main" starts hidden here
      ++answered;
    }(app, answered, visible));
  // This promise is set only if a worker is still free to run new tasks while the eight await.
  std::promise<void> free_worker;
  rt.spawn([](std::promise<void>& p) -> asio::awaitable<void> {
    p.set_value();
    co_return;
  }(free_worker));
  ASSERT_EQ(free_worker.get_future().wait_for(20s), std::future_status::ready) << "the workers were stalled";
  EXPECT_EQ(answered.load(), 0) << "no window work runs before the loop";

  std::optional<std::pair<bool, json::Value>> pong;
  std::uint64_t id = 0;
  auto r = h.run([&](Harness& h) {
    id = h.page("main").invoke("ping");
    h.when(
        [&] {
          if (!pong) pong = h.page("main").answer(id);
          // The run waits both for the runtime-answered "ping" and for every awaited window call
          // to finish.
          return pong && answered == kCalls;
        },
        [&] { h.app->exit(0); });
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0) << answered.load() << " window calls answered";
  ASSERT_TRUE(pong);
  EXPECT_TRUE(pong->first);
  EXPECT_EQ(pong->second, json::Value("pong"));
  EXPECT_EQ(answered.load(), kCalls);
  EXPECT_EQ(visible.load(), kCalls);
  // The runtime is stopped before App and Harness go out of scope.
  rt.stop();
}

// Window work awaited once the loop has ended answers LoopNotRunning.
TEST(MainThread, AwaitedWindowWorkAfterTheLoopFails) {
  // Once the loop has ended, on_main returns LoopNotRunning instead of waiting forever.
  Runtime rt({.workers = 1, .blocking_threads = 1});
  Harness h;
  ASSERT_TRUE(h.app);
  ASSERT_TRUE(h.run([](Harness& h) { h.app->exit(0); }));
  std::promise<std::optional<ErrorKind>> failed;
  rt.spawn([](App& app, std::promise<std::optional<ErrorKind>>& failed) -> asio::awaitable<void> {
    auto look = [&app] { return app.windows().size(); };
    auto seen = co_await on_main(app, std::move(look));
    failed.set_value(seen ? std::nullopt : std::optional<ErrorKind>(seen.error().kind));
  }(*h.app, failed));
  auto got = failed.get_future();
  ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(got.get(), ErrorKind::LoopNotRunning);
  rt.stop();
}

}  // namespace
}  // namespace twk::shell
