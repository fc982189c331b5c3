// The setup window's commands against the shell core without a display:
// the caller check, one run at a time, closing during a run, the exits, and
// the SetupInfo answer for a real probe in a private home.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvr_setup_pages.h"
#include "setup/app/catalog.h"
#include "setup/app/command_line.h"
#include "setup/app/commands.h"
#include "setup/app/setup_config.h"
#include "setup/app/setup_main.h"
#include "setup/engine/records.h"
#include "setup/engine/tests/test_env.h"
#include "shell/headless/headless_backend.h"

namespace twk::setup {
namespace {

using namespace std::chrono_literals;
using shell::HeadlessBackend;
using shell::HeadlessWindow;

// --- command line --------------------------------------------------------

TEST(SetupCommandLine, Switches) {
  // Each case pairs a raw argument list with the CommandLine that read_command_line must return.
  // The four flags are compared by position. As the cases show, "--remove" sets the first flag,
  // "--passive" or "/P" the second, "--restart" or "/R" the third, and "--silent" the fourth.
  struct Case {
    std::vector<std::string> args;
    CommandLine want;
  };
  // The cases pin several rules. A trailing "--product" with no value keeps the default.
  // "--product" takes the next argument as it stands, even "--remove". The first "--product" wins.
  // "--remove" clears passive and restart. Switches match only whole and exactly, so case, "=1"
  // and trailing spaces all miss. "/UPDATER" sets nothing by itself. Bytes in an argument pass
  // through unchanged as the product value.
  const Case cases[] = {
      {{}, {"tarnwick", false, false, false, false}},
      {{"--product"}, {"tarnwick", false, false, false, false}},
      {{"--silent", "--product"}, {"tarnwick", false, false, false, true}},
      {{"--product", "orrinel"}, {"orrinel", false, false, false, false}},
      {{"--product", "--remove"}, {"--remove", true, false, false, false}},
      {{"--product", "a", "--product", "b"}, {"a", false, false, false, false}},
      {{"--remove", "--passive", "--restart"}, {"tarnwick", true, false, false, false}},
      {{"--passive", "--restart", "--silent"}, {"tarnwick", false, true, true, true}},
      {{"--PASSIVE", "--restart=1", "/silent", "-remove", "--passive "}, {"tarnwick", false, false, false, false}},
      {{"stray", "--restart"}, {"tarnwick", false, false, true, false}},
      // The self-update's hand-over, and its switches in other forms.
      {{"/P", "/UPDATER", "/R"}, {"tarnwick", false, true, true, false}},
      {{"/P"}, {"tarnwick", false, true, false, false}},
      {{"/UPDATER", "/R"}, {"tarnwick", false, false, true, false}},
      {{"--remove", "/P", "/R"}, {"tarnwick", true, false, false, false}},
      {{"/p", "/r", "/P ", "-P", "/UPDATER"}, {"tarnwick", false, false, false, false}},
      {{std::string("--product\0x", 10), "x"}, {"tarnwick", false, false, false, false}},
      {{"\xff\xfe", "--product", "\xff"}, {"\xff", false, false, false, false}},
  };
  // Each argument is wrapped in brackets in the failure message, so its exact bounds show,
  // including trailing spaces and embedded NULs.
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(read_command_line(c.args), c.want) << shown;
  }
}

// --- catalog --------------------------------------------------------------

constexpr std::string_view kRecord =
    R"({"id":"tarnwick","name":"Tarnwick","version":"1","exe":"t.exe","folder":"Tarnwick","appId":"a",)"
    R"("palette":"toffee","theme":"system","payloadSha256":"p","uninstallerSha256":"u","files":[]})";

// Joins records into a JSON array. The comma goes in only once `out` holds more than "[", which
// means before every record but the first. For example, {A, B} gives "[A,B]" and {} gives "[]".
std::string catalog(std::initializer_list<std::string_view> records) {
  std::string out = "[";
  for (auto r : records) out += std::string(out.size() > 1 ? "," : "") + std::string(r);
  return out + "]";
}

TEST(SetupCatalog, FindProduct) {
  auto found = find_product(catalog({kRecord}), "tarnwick");
  ASSERT_TRUE(found);
  // A record without "style" or "icon" gets "wispbrand" as its style and an empty icon.
  EXPECT_EQ(found->style, "wispbrand");
  EXPECT_TRUE(found->icon.empty());
  // Ids match case-sensitively, so "Tarnwick" is not found even though it is the record's display
  // name.
  EXPECT_EQ(find_product(catalog({kRecord}), "Tarnwick").error(), SetupError::unknownProduct);
  EXPECT_EQ(find_product("[]", "tarnwick").error(), SetupError::unknownProduct);
  // One malformed record anywhere fails the whole catalog as payloadInvalid, even when the wanted
  // record is valid.
  EXPECT_EQ(find_product(catalog({kRecord, R"({"id":"x"})"}), "tarnwick").error(), SetupError::payloadInvalid);
  // Trailing text after the array also makes the catalog unreadable.
  EXPECT_EQ(find_product(std::string(catalog({kRecord})) + " x", "tarnwick").error(), SetupError::payloadInvalid);
  // An explicit null for "style" is rejected rather than treated as a missing field.
  std::string with_null(kRecord);
  with_null.insert(1, R"("style":null,)");
  EXPECT_EQ(find_product(catalog({with_null}), "tarnwick").error(), SetupError::payloadInvalid);
  // A second record with the same id, an unknown "extra" field and version "2". The catalog is
  // still accepted, and the earlier record is the one returned.
  std::string second(kRecord);
  second.insert(1, R"("extra":{"any":[1,2]},)");
  // The replaced text `"version":"1"` is 13 characters long, so this swaps exactly that pair.
  second.replace(second.find("\"version\":\"1\""), 13, "\"version\":\"2\"");
  auto first = find_product(catalog({kRecord, second}), "tarnwick");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->version, "1");
}

// Catalog and product errors end with kExitFailed before any window is built.
TEST(SetupMain, UnreadableCatalogAndUnknownProductEndWithTwo) {
  const shell::PageAssets& pages = page_assets();
  EXPECT_EQ(setup_main({"--silent"}, "[{", pages), kExitFailed);
  EXPECT_EQ(setup_main({"--silent", "--product", "quellan"}, catalog({kRecord}), pages), kExitFailed);
  // Before any other switch counts: no window, whatever the switches.
  EXPECT_EQ(setup_main({}, "not json", pages), kExitFailed);
  // The product id is checked case-sensitively here too, without --silent.
  EXPECT_EQ(setup_main({"--product", "Tarnwick"}, catalog({kRecord}), pages), kExitFailed);
}

// --- configuration --------------------------------------------------------

TEST(SetupConfig, WindowPolicyAndGrants) {
  // The configuration is built only from the page assets, and the assertions pin its values.
  shell::AppConfig c = generate_context(page_assets());
  EXPECT_EQ(c.identity.product_name, "KVR Setup");
  EXPECT_EQ(c.identity.version, "0.1.0");
  EXPECT_EQ(c.identity.identifier, "com.brellan.kvr.setup");
  // Exactly one window is declared. The harness below adds a second one itself.
  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowSpec& w = c.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.inner_size, (shell::LogicalSize{920, 640}));
  EXPECT_EQ(w.min_inner_size, (shell::LogicalSize{640, 480}));
  EXPECT_TRUE(w.center);
  // The window starts hidden and has no native frame.
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(c.csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "img-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'");
  // Exactly five grants. The loops below check which keys and callers each one covers.
  EXPECT_EQ(c.access.size(), 5u);
  const shell::Caller main{"main", "main", "twk://localhost/index.html"};
  const shell::Caller other{"other", "other", "twk://localhost/index.html"};
  // These keys are allowed only for the window labelled "main", from the twk origin.
  for (std::string_view key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|is_maximized",
                               "plugin:window|toggle_maximize", "plugin:window|start_dragging"}) {
    EXPECT_TRUE(c.access.allows(key, main, "twk")) << key;
    EXPECT_FALSE(c.access.allows(key, other, "twk")) << key;
  }
  // Closing, minimizing and the internal toggle are not granted even to the main window. In the
  // tests, closing goes through setup_action instead.
  for (std::string_view key : {"plugin:window|close", "plugin:window|minimize", "plugin:window|internal_toggle_maximize"})
    EXPECT_FALSE(c.access.allows(key, main, "twk")) << key;
  EXPECT_TRUE(c.access.allows("setup_info", other, "twk"));  // the handler decides
  ASSERT_TRUE(c.pages->contains("/index.html"));
  EXPECT_TRUE(c.pages->contains("/products/tarnwick.png"));
  // Exactly one digest is expected for the page.
  EXPECT_EQ(c.pages->page_digests("/index.html").size(), 1u);
}

// The page's files: the seven product logos at their sizes (Sornet's is
// Ravilo's image, stored once) and the typeface, Nunito regular and bold in
// its Latin and Cyrillic subsets as WOFF2 and WOFF, and no other font file.
TEST(SetupPages, LogosAndTypefaces) {
  const shell::PageAssets& pages = page_assets();
  // A PNG's width and height, from its header chunk; 0 by 0 for anything else.
  auto png_size = [](const std::string& png) -> std::pair<unsigned, unsigned> {
    // A PNG starts with an 8-byte signature, then the IHDR chunk's length and type. Width and
    // height follow at bytes 16 and 20, which is why at least 24 bytes are required.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
      unsigned v = 0;
      // Reads four bytes as a big-endian number. For example, 00 00 00 80 gives 128.
      for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
      return v;
    };
    return {be32(16), be32(20)};
  };
  // Ravilo and Sornet are 256 pixels square, and the other five are 128.
  const std::pair<std::string_view, unsigned> logos[] = {{"tarnwick", 128u}, {"orrinel", 128u}, {"paskett", 128u},
                                                         {"quellan", 128u},  {"vendrel", 128u}, {"ravilo", 256u},
                                                         {"sornet", 256u}};
  for (const auto& [id, side] : logos) {
    const std::string key = "/products/" + std::string(id) + ".png";
    auto png = pages.get(key);
    ASSERT_TRUE(png) << key;
    EXPECT_EQ(png_size(*png), std::make_pair(side, side)) << key;
  }
  // Returns the address of an entry's stored data, or null if the key is absent. Equal addresses
  // therefore mean two keys share one stored image.
  auto blob_of = [&](std::string_view key) {
    for (const auto& e : pages.entries())
      if (e.key == key) return e.blob.data();
    return static_cast<const char*>(nullptr);
  };
  // Both keys are known to exist from the loop above, so the match cannot be two nulls.
  EXPECT_EQ(blob_of("/products/ravilo.png"), blob_of("/products/sornet.png"));
  EXPECT_NE(blob_of("/products/ravilo.png"), blob_of("/products/tarnwick.png"));

  std::vector<std::string> fonts;
  for (const auto& e : pages.entries()) {
    const std::string key(e.key);
    // .ttf and .otf files are collected too, so any such file makes the final list differ.
    if (key.ends_with(".woff2") || key.ends_with(".woff") || key.ends_with(".ttf") || key.ends_with(".otf")) {
      // "/assets/nunito-latin-400-normal-<hash>.woff2" without the build's hash.
      static const std::regex hashed(R"(^(.*)-[A-Za-z0-9_-]{8}(\.[a-z0-9]+)$)");
      // For example, "/assets/nunito-latin-400-normal-Ab12_-xY.woff2" becomes
      // "/assets/nunito-latin-400-normal.woff2". A name without an 8-character tag before its
      // extension is kept as it is.
      fonts.push_back(std::regex_replace(key, hashed, "$1$2"));
    }
  }
  // Sorting makes the comparison independent of the order of the page's entries.
  std::sort(fonts.begin(), fonts.end());
  EXPECT_EQ(fonts, (std::vector<std::string>{
                       "/assets/nunito-cyrillic-400-normal.woff", "/assets/nunito-cyrillic-400-normal.woff2",
                       "/assets/nunito-cyrillic-700-normal.woff", "/assets/nunito-cyrillic-700-normal.woff2",
                       "/assets/nunito-latin-400-normal.woff", "/assets/nunito-latin-400-normal.woff2",
                       "/assets/nunito-latin-700-normal.woff", "/assets/nunito-latin-700-normal.woff2"}));
}

// --- commands ---------------------------------------------------------------

// A run that waits until the test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Counts calls to run_setup. A rejected apply never reaches it.
  std::atomic<int> runs{0};
  std::atomic<int> launches{0};
  // Every run returns this once it is released. Tests set it before releasing.
  Result<void> result{};
  // Sets `open` under the mutex, so a run between checking the predicate and waiting cannot miss
  // the wake-up.
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

struct CommandHarness {
  // Points into the backend that the app owns after builder.backend takes it, so it lives only as
  // long as `app`.
  HeadlessBackend* backend = nullptr;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  // Shared with the service lambdas, so it stays alive on run threads even past the harness.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  explicit CommandHarness(State state) {
    shell::AppConfig config = generate_context(page_assets());
    // A copy of the main window's spec under another label. It lets the tests call commands from a
    // window that is not "main".
    shell::WindowSpec other = config.windows.front();
    other.label = "other";
    config.windows.push_back(other);
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    SetupServices services;
    services.runtime = runtime;
    // Blocks the run until the test releases the gate, then returns the gate's result. The wait
    // gives up after 20 seconds and returns the result anyway.
    services.run_setup = [gate = gate](const Product&, bool, std::optional<Options>) -> Result<void> {
      ++gate->runs;
      std::unique_lock lock(gate->m);
      // Thanks to the predicate, a release that came before this wait returns at once.
      gate->cv.wait_for(lock, 20s, [&] { return gate->open; });
      return gate->result;
    };
    services.launch_app = [gate = gate](const Product&) -> Result<void> {
      ++gate->launches;
      return {};
    };
    shell::Builder builder(std::move(config));
    builder.backend(std::move(b));
    builder.manage(std::move(state));
    builder.manage(std::move(services));
    builder.commands(invoke_handler);
    builder.on_window_event(on_close_requested);
    auto built = builder.build();
    EXPECT_TRUE(built);
    if (built) app = std::move(*built);
    runtime->set_main_poster(app->main_poster());
  }
  // Releases the gate first, so any run still blocked returns. It then detaches the main poster
  // and stops the runtime.
  ~CommandHarness() {
    gate->release();
    runtime->set_main_poster({});
    runtime->stop();
  }

  // The label must name an existing window, because the pointer is dereferenced without a check.
  HeadlessWindow& page(std::string_view label = "main") { return *backend->window(label); }

  // Runs the loop; `body` runs once it is ready. Returns the exit code.
  int run(std::function<void(CommandHarness&)> body) {
    // The watchdog polls `done` every 10 ms, up to 3000 times, which is about 30 seconds. It then
    // records a failure and ends the loop with code 99.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(10ms);
      if (!done) {
        ADD_FAILURE() << "the run did not end in time";
        app->exit(99);
      }
    });
    // `body` runs once, on the Ready event, on the main thread.
    auto code = app->run([&](shell::App&, shell::RunEvent& ev) {
      if (ev.kind() == shell::RunEventKind::Ready) body(*this);
    });
    done = true;
    watchdog.join();
    // Gives -1 when the run yields no exit code.
    return code.value_or(-1);
  }

  // Checks `cond` on the main thread until it holds, then runs `then`.
  void when(std::function<bool()> cond, std::function<void()> then, int tries = 10000) {
    if (cond()) return then();
    if (tries == 0) {
      ADD_FAILURE() << "condition not met in time";
      return app->exit(98);
    }
    std::this_thread::sleep_for(1ms);
    // `cond` and `then` are copied into each posted task, so they travel with the retries.
    app->post_main([this, cond, then, tries] { when(cond, then, tries - 1); });
  }
};

// Dereferences without a check. FindProduct shows that this record parses.
Product test_product() { return *find_product(catalog({kRecord}), "tarnwick"); }

// Builds {"options":{"desktop":…,"startMenu":…}}, the argument shape setup_apply accepts.
json::Value apply_args(bool desktop, bool start_menu) {
  json::Value options = json::Value::object();
  options.set("desktop", desktop);
  options.set("startMenu", start_menu);
  json::Value args = json::Value::object();
  args.set("options", std::move(options));
  return args;
}

json::Value action_args(std::string_view a) {
  json::Value args = json::Value::object();
  args.set("action", a);
  return args;
}

// Gives "(no answer)" while the call is pending and "(resolved)" if it succeeded. Otherwise it
// gives the rejection as a string, or as compact JSON when it is not a string.
std::string rejection(HeadlessWindow& page, std::uint64_t id) {
  auto a = page.answer(id);
  if (!a) return "(no answer)";
  if (a->first) return "(resolved)";
  return a->second.is_string() ? a->second.as_string() : json::write_compact(a->second);
}

TEST(SetupCommands, OneRunAtATimeAndNoCloseDuringIt) {
  CommandHarness h(State(test_product(), false, false, false));
  std::uint64_t first = 0;
  const int code = h.run([&](CommandHarness& h) {
    // This apply starts a run that blocks on the closed gate.
    first = h.page().invoke("setup_apply", apply_args(true, false));
    // Waits until run_setup has actually been entered, so the next calls meet a run in progress.
    h.when([&] { return h.gate->runs.load() == 1; }, [&] {
      HeadlessWindow& page = h.page();
      const auto second = page.invoke("setup_apply", apply_args(true, true));
      const auto close = page.invoke("setup_action", action_args("close"));
      const auto launch = page.invoke("setup_action", action_args("launch"));
      page.user_close();  // ignored during the run
      h.when([&, second, close, launch] { return page.answer(second) && page.answer(close) && page.answer(launch); },
             [&, second, close, launch] {
               // A second apply during the run is refused as "anotherInstaller". Close and launch
               // are refused as "busy".
               EXPECT_EQ(rejection(page, second), "anotherInstaller");
               EXPECT_EQ(rejection(page, close), "busy");
               EXPECT_EQ(rejection(page, launch), "busy");
               // The ignored close request left the main window in place.
               EXPECT_NE(h.backend->window("main"), nullptr);
               // The first apply is still unanswered, because its run is held by the gate.
               EXPECT_FALSE(page.answer(first));
               h.gate->release();
               h.when([&] { return page.answer(first).has_value(); }, [&] {
                 EXPECT_TRUE(page.answer(first)->first);
                 // Still one run: the refused apply never reached run_setup.
                 EXPECT_EQ(h.gate->runs.load(), 1);
                 // After the run a close request ends the program.
                 page.user_close();
               });
             });
    });
  });
  EXPECT_EQ(code, 0);
  // This is not a passive run, so finishing it did not launch the product.
  EXPECT_EQ(h.gate->launches.load(), 0);
}

TEST(SetupCommands, RacingThreadsStartOneRun) {
  CommandHarness h(State(test_product(), false, false, false));
  std::vector<std::uint64_t> ids;
  const int code = h.run([&](CommandHarness& h) {
    // Calls that arrive while the loop is busy are handled back to back.
    std::thread a([&] { h.app->post_main([&] { ids.push_back(h.page().invoke("setup_apply", apply_args(true, true))); }); });
    std::thread b([&] { h.app->post_main([&] { ids.push_back(h.page().invoke("setup_apply", apply_args(false, false))); }); });
    a.join();
    b.join();
    // Waits until both calls are made and either one is answered. The refused call answers at
    // once, while the accepted one stays blocked on the gate. The ternary works as an "or".
    h.when([&] { return ids.size() == 2 && h.page().answer(ids[0]) ? true : ids.size() == 2 && h.page().answer(ids[1]); },
           [&] {
             h.gate->release();
             h.when([&] { return h.page().answer(ids[0]) && h.page().answer(ids[1]); }, [&] {
               const bool first_ok = h.page().answer(ids[0])->first;
               const bool second_ok = h.page().answer(ids[1])->first;
               // Exactly one of the two applies succeeds, whichever the loop handled first.
               EXPECT_NE(first_ok, second_ok);
               EXPECT_EQ(rejection(h.page(), first_ok ? ids[1] : ids[0]), "anotherInstaller");
               h.app->exit(0);
             });
           });
  });
  EXPECT_EQ(code, 0);
  // Both calls were handled back to back, yet run_setup ran only once.
  EXPECT_EQ(h.gate->runs.load(), 1);
}

TEST(SetupCommands, OnlyTheMainWindowMayCall) {
  CommandHarness h(State(test_product(), false, false, false));
  const int code = h.run([](CommandHarness& h) {
    HeadlessWindow* other = &h.page("other");
    HeadlessWindow* main = &h.page();
    // setup_info is granted to any window in the configuration, but the handler still refuses this
    // caller.
    const auto info = other->invoke("setup_info");
    const auto act = other->invoke("setup_action", action_args("close"));
    const auto apply = other->invoke("setup_apply", apply_args(true, true));
    // An action name that doesn't match exactly, here by case, is answered "busy".
    const auto unknown = main->invoke("setup_action", action_args("Close"));
    // Without "options" the argument error names the field. Without "startMenu" it names the
    // missing inner field.
    const auto missing = main->invoke("setup_apply", json::Value::object());
    json::Value desktop_only = json::Value::object();
    desktop_only.set("desktop", true);
    json::Value partial = json::Value::object();
    partial.set("options", std::move(desktop_only));
    const auto without_start_menu = main->invoke("setup_apply", std::move(partial));
    h.when(
        [=] {
          return other->answer(info) && other->answer(act) && other->answer(apply) && main->answer(unknown) &&
                 main->answer(missing) && main->answer(without_start_menu);
        },
        [=, &h] {
          EXPECT_EQ(rejection(*other, info), "invalidAction");
          EXPECT_EQ(rejection(*other, act), "invalidAction");
          EXPECT_EQ(rejection(*other, apply), "invalidAction");
          EXPECT_EQ(rejection(*main, unknown), "busy");
          EXPECT_NE(rejection(*main, missing).find("invalid args `options`"), std::string::npos);
          EXPECT_NE(rejection(*main, without_start_menu).find("missing field `startMenu`"), std::string::npos);
          // None of these calls reached run_setup.
          EXPECT_EQ(h.gate->runs.load(), 0);
          h.app->exit(0);
        });
  });
  EXPECT_EQ(code, 0);
}

TEST(SetupCommands, PassiveRunStartsTheProductAndEnds) {
  CommandHarness h(State(test_product(), false, true, true));
  // The gate is released before the loop starts, so the run returns success at once.
  h.gate->release();
  // The body never exits the loop. The passive run ends the program with 0 on its own, after
  // launching the product once.
  const int code = h.run([&](CommandHarness& h) { h.page().invoke("setup_apply", apply_args(true, true)); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(h.gate->launches.load(), 1);
}

TEST(SetupCommands, FailedRunKeepsTheProgramOpen) {
  CommandHarness h(State(test_product(), false, true, true));
  // The run fails. Its error name is expected back as the rejection text.
  h.gate->result = fail(SetupError::closeApplication);
  h.gate->release();
  const int code = h.run([&](CommandHarness& h) {
    const auto id = h.page().invoke("setup_apply", apply_args(true, true));
    h.when([&, id] { return h.page().answer(id).has_value(); }, [&, id] {
      EXPECT_EQ(rejection(h.page(), id), "closeApplication");
      EXPECT_EQ(h.gate->launches.load(), 0);
      // After the failure the program stays open. A "ready" action leaves the window visible.
      const auto ready = h.page().invoke("setup_action", action_args("ready"));
      h.when([&, ready] { return h.page().answer(ready).has_value(); }, [&] {
        EXPECT_TRUE(h.page().is_visible());
        // The "close" action is what ends the loop here, with exit code 0.
        h.page().invoke("setup_action", action_args("close"));
      });
    });
  });
  EXPECT_EQ(code, 0);
}

TEST(SetupCommands, LaunchIsRefusedWhileRemoving) {
  // A removing state refuses "launch" as "busy" even with no run in progress.
  CommandHarness h(State(test_product(), true, false, false));
  const int code = h.run([&](CommandHarness& h) {
    const auto id = h.page().invoke("setup_action", action_args("launch"));
    h.when([&, id] { return h.page().answer(id).has_value(); }, [&, id] {
      EXPECT_EQ(rejection(h.page(), id), "busy");
      h.app->exit(0);
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(h.gate->launches.load(), 0);
}

// --- SetupInfo ---------------------------------------------------------------

TEST(SetupInfoAnswer, GoldenForAFreshHomeAndAfterAnInterruptedChange) {
  // Resets the test home, so no earlier install or transaction folder affects the answer.
  testing::fresh_home();
  namespace fs = std::filesystem;
  const fs::path home = testing::test_root() / "home";
  const fs::path data = home / ".local/share";
  fs::create_directories(home / ".config/a");
  // The desktop program's own appearance document: its theme is taken
  // over, its palette (kept as "brand") and its language are not.
  std::ofstream(home / ".config/a/appearance.json")
      << R"({"version":1,"brand":"forest","theme":"dark","resolvedTheme":"dark","language":"ru"})";
  // The state is removing, not passive, which the golden text reflects.
  State state(test_product(), true, false, false);
  auto info = setup_info(state);
  ASSERT_TRUE(info);
  // The golden text pins the whole answer. "palette" stays "toffee" from the catalog rather than
  // "forest". "theme" is "dark" from the appearance document. "path" is the data folder plus the
  // product folder. Keys appear in sorted order.
  EXPECT_EQ(json::write_compact(*info),
            R"({"dataPaths":[")" + (home / ".config/a").string() + R"("],"id":"tarnwick","installed":false,)"
            R"("name":"Tarnwick","options":{"desktop":false,"removeData":false,"startMenu":false},)"
            R"("palette":"toffee","passive":false,"path":")" + (data / "Tarnwick").string() +
            R"(","recovery":false,"removing":true,"style":"wispbrand","theme":"dark","version":"1"})");
  // Adding a transaction folder with an owner file, and nothing else, turns "recovery" to true.
  fs::create_directories(data / "Tarnwick/.kvr-transaction");
  std::ofstream(data / "Tarnwick/.kvr-transaction/owner") << "tarnwick";
  auto again = setup_info(state);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find("recovery")->as_bool(), true);
}

// Only a folder in the transaction folder's place is a change the next run
// recovers; a file or a link there (wherever it leads) the run only sets
// aside, so the page announces no restore for it.
TEST(SetupInfoAnswer, RecoveryOnlyForATransactionFolder) {
  namespace fs = std::filesystem;
  // A location outside the install folder, used as a link target.
  const fs::path elsewhere = testing::test_root() / "work/elsewhere";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> put;
    bool recovery;
  };
  const Case cases[] = {
      {"a folder",
       [](const fs::path& t) {
         fs::create_directories(t);
         std::ofstream(t / "owner") << "tarnwick";
       },
       true},
      {"a file", [](const fs::path& t) { std::ofstream(t) << "tarnwick"; }, false},
      {"a link to a transaction folder elsewhere",
       [&](const fs::path& t) {
         fs::create_directories(elsewhere);
         std::ofstream(elsewhere / "owner") << "tarnwick";
         fs::create_directory_symlink(elsewhere, t);
       },
       false},
      {"a link to nothing", [&](const fs::path& t) { fs::create_symlink(elsewhere / "gone", t); }, false},
  };
  // Each case starts from a fresh home and an emptied target, so one case's folder or link cannot
  // affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::fresh_home();
    fs::remove_all(elsewhere);
    // The program installed there, its change interrupted.
    const Product product = test_product();
    const fs::path install = testing::test_root() / "home/.local/share/Tarnwick";
    // Sets up the program file and an install marker, so the product looks installed before the
    // transaction entry is placed.
    fs::create_directories(install / ".kvr");
    std::ofstream(install / product.exe) << "program";
    std::ofstream(install / ".kvr/install.json")
        << write_marker_json(Marker{product.id, product.version, 1, true, {product.exe, ".kvr/install.json"}, {}});
    // Puts the case's folder, file or link at the transaction folder's path.
    c.put(install / ".kvr-transaction");
    State state(product, false, false, false);
    auto info = setup_info(state);
    // On failure, the message shows the error text.
    ASSERT_TRUE(info) << error_text(info.error());
    EXPECT_EQ(info->find("recovery")->as_bool(), c.recovery);
  }
}

}  // namespace
}  // namespace twk::setup
