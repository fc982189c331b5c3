// The shell's window rules on real WebKitGTK (under Xvfb): bridge limits,
// navigation and downloads refused, website data per server window, cutting
// a page off, shared storage of own pages, theme, visibility and clipboard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include "shell/core/app.h"
#include "shell/core/load_policy.h"
#include "shell/tests/json_print.h"
#include "shell/tests/webkit_harness.h"
#include "twk_shell_window_test_pages.h"

namespace twk::shell {
namespace {

using namespace std::chrono_literals;

// "/page" is a page running "/w.js"; "/download" answers as an attachment.
test::HttpReply window_route(const std::string& path) {
  if (path.starts_with("/page")) return test::page_running("/w.js");
  if (path == "/w.js") return {200, "text/javascript", *test::window_pages().get("/w.js"), {}};
  if (path == "/download")
    return {200, "text/plain", "secret file", "Content-Disposition: attachment; filename=\"x.txt\"\r\n"};
  if (path == "/before-cut") return {200, "text/plain", "ok", {}};
  return {};
}

// Every report of every window, in order.
struct Reports {
  std::mutex m;
  std::vector<std::pair<std::string, json::Value>> all;
  int probes = 0;

  bool handle(CommandRequest& req) {
    std::lock_guard l(m);
    if (req.name() == "report") {
      all.emplace_back(req.label(), req.arg<json::Value>("results").value_or(json::Value()));
      req.resolve(nullptr);
    } else if (req.name() == "probe") {
      ++probes;
      req.resolve(nullptr);
    } else if (req.name() == "echo") {
      req.resolve(req.arg<json::Value>("value").value_or(json::Value()));
    } else {
      return false;
    }
    return true;
  }
  // The latest report of `label` that has `key`, if any (main thread or any).
  std::optional<json::Value> latest(std::string_view label, std::string_view key = {}) {
    std::lock_guard l(m);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->first == label && (key.empty() || it->second.find(key))) return it->second;
    return std::nullopt;
  }
  std::size_t count(std::string_view label) {
    std::lock_guard l(m);
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.first == label; }));
  }
  std::string dump() {
    std::lock_guard l(m);
    std::string out;
    for (const auto& [label, v] : all) out += label + " " + json::write_compact(v) + "\n";
    return out;
  }
};

AppConfig window_config() {
  AppConfig c;
  c.identity = {"Shell Window Test", "0.0.1", "com.example.shell-window-test"};
  c.csp = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; frame-src http://127.0.0.1:*";
  c.pages = &test::window_pages();
  auto loopback = *UrlPattern::parse("http://127.0.0.1:*");
  c.access.allow("report", CommandGrant::own({"*"}));
  c.access.allow("report", CommandGrant::remote_pages(loopback, {"server-*"}));
  c.access.allow("probe", CommandGrant::own({"limits"}));
  c.access.allow("echo", CommandGrant::own({"limits"}));
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten"}) {
    c.access.allow(key, CommandGrant::own({"store-writer", "look"}));
    c.access.allow(key, CommandGrant::remote_pages(loopback, {"server-cut"}));
  }
  return c;
}

WindowSpec page_window(std::string label, std::string url, bool visible = true) {
  WindowSpec s;
  s.label = std::move(label);
  s.url = std::move(url);
  s.inner_size = {360, 280};
  s.visible = visible;
  return s;
}

json::Value settled(bool ok, json::Value v) {
  json::Value o = json::Value::object();
  o.set("ok", json::Value(ok));
  o.set("v", std::move(v));
  return o;
}

std::string text_of(const std::optional<json::Value>& v, std::string_view key) {
  if (!v) return "<no report>";
  const json::Value* x = v->find(key);
  return x ? json::write_compact(*x) : "<none>";
}

// The block-all filter's arrival, seen through the shell's test hold: with
// `hold`, a compiled filter waits for let_in(); without, it goes in at once
// and `ready` tells when (main thread).
struct FilterGate {
  explicit FilterGate(bool hold) {
    ContentFilterBook::hold_filters_for_tests([this, hold](std::function<void(bool)> deliver) {
      if (hold) {
        held = std::move(deliver);
        return;
      }
      deliver(true);
      ready = true;
    });
  }
  ~FilterGate() { ContentFilterBook::hold_filters_for_tests({}); }
  FilterGate(const FilterGate&) = delete;
  FilterGate& operator=(const FilterGate&) = delete;
  void let_in(bool compiled) {
    if (auto deliver = std::exchange(held, {})) deliver(compiled);
    ready = compiled;
  }
  std::function<void(bool)> held;
  bool ready = false;
};

// A picture of the window titled `title`, for people to look at.
void save_window_picture(const char* title, const std::string& name) {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(l->data));
    if (!t || std::string_view(t) != title || !gw) continue;
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (!pb) continue;
    std::filesystem::create_directories(TWK_SCREENSHOT_DIR);
    gdk_pixbuf_save(pb, (std::string(TWK_SCREENSHOT_DIR) + "/" + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
  }
  g_list_free(all);
}

// Downloads would land here (the XDG download folder of the test process).
std::filesystem::path download_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return std::filesystem::path(config ? config : "/tmp") / "downloads";
}

// Files whose names start with `prefix` in `dir`, with their inodes.
std::map<std::string, ino_t> files_named(const std::filesystem::path& dir, std::string_view prefix) {
  std::map<std::string, ino_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st{};
    if (name.starts_with(prefix) && ::stat(it->path().c_str(), &st) == 0) out.emplace(name, st.st_ino);
  }
  return out;
}

// The block-all filter is compiled into the store by the first start only,
// and a start that quits at once leaves no compile's temporary file behind
// (the test's TMPDIR is its own); later starts load what is stored.
TEST(WebKitWindows, TheBlockAllFilterIsCompiledOnceAndLeavesNoTemporaryFile) {
  AppConfig base = window_config();
  base.identity.identifier = "com.example.shell-filter-test";
  const std::filesystem::path store =
      std::filesystem::path(g_get_user_cache_dir()) / base.identity.identifier / "webview" / "filters";
  std::filesystem::remove_all(store.parent_path().parent_path());
  const std::filesystem::path temp = g_get_tmp_dir();
  const auto temp_before = files_named(temp, "ContentRuleList-");

  std::map<std::string, ino_t> stored;
  for (const char* start : {"first start", "second start"}) {
    SCOPED_TRACE(start);
    auto built = Builder(AppConfig(base)).build();
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(test::run_until(**built, [] { return true; }), 0);  // quits at its first look
    const auto now_stored = files_named(store, "ContentRuleList-");
    ASSERT_EQ(now_stored.size(), 1u) << "the filter is in the store once the start has ended";
    if (!stored.empty()) {
      EXPECT_EQ(now_stored, stored) << "loaded as stored, not compiled again";
    }
    stored = now_stored;
    EXPECT_EQ(files_named(temp, "ContentRuleList-"), temp_before) << "nothing left in " << temp;
  }
  std::filesystem::remove_all(store.parent_path().parent_path());
}

TEST(WebKitWindows, BridgeLimitsNavigationAndDownloadsAreRefused) {
  std::filesystem::remove_all(download_dir());
  std::filesystem::create_directories(download_dir());
  test::LoopbackServer server(window_route);
  ASSERT_GT(server.port(), 0);
  const std::string port = std::to_string(server.port());
  Reports reports;
  AppConfig cfg = window_config();
  cfg.windows = {page_window("limits", "win.html"), page_window("nav", "win.html?port=" + port),
                 page_window("server-download", server.base() + "/page")};
  auto built = Builder(std::move(cfg)).commands([&](CommandRequest& r) { return reports.handle(r); }).build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  std::string download_url;
  int code = test::run_until(app, [&] {
    if (!reports.latest("limits") || !reports.latest("nav", "still") || !reports.latest("server-download", "still"))
      return false;
    download_url = app.get_window("server-download")->url().value_or("");
    return true;
  });
  ASSERT_EQ(code, 0) << reports.dump();

  auto limits = reports.latest("limits");
  EXPECT_EQ(text_of(limits, "big"), json::write_compact(settled(false, "invoke: the arguments of probe are larger than 1 MiB")));
  EXPECT_EQ(text_of(limits, "asciiUnder"), R"({"ok":true,"length":1048476})");  // 1 MiB less 100
  EXPECT_EQ(text_of(limits, "cyrillicUnder"), R"({"ok":true,"length":512000})");  // 1000 KiB of UTF-8
  EXPECT_EQ(text_of(limits, "cyrillicOver"),
            json::write_compact(settled(false, "invoke: the arguments of echo are larger than 1 MiB")));
  EXPECT_EQ(text_of(limits, "after"), json::write_compact(settled(true, "still here")))
      << "replaced built-ins must not break the bridge";
  EXPECT_EQ(reports.probes, 0) << "a dropped message must not reach its handler";

  EXPECT_EQ(text_of(reports.latest("nav"), "still"), json::write_compact(json::Value("twk://localhost/win.html?port=" + port)));
  for (const auto& p : server.paths()) EXPECT_FALSE(p.starts_with("/leak")) << "request left an own-page window: " << p;

  EXPECT_EQ(text_of(reports.latest("server-download"), "still"), "\"/page\"");
  EXPECT_EQ(download_url, server.base() + "/page");
  std::size_t files = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(download_dir());
       it != std::filesystem::recursive_directory_iterator(); ++it)
    ++files;
  EXPECT_EQ(files, 0u) << "nothing may be downloaded";
}

TEST(WebKitWindows, ServerWindowsKeepTheirDataApartAndStopAfterCutOff) {
  FilterGate filter(false);  // the page stays when the filter is in: cut it off after that
  test::LoopbackServer server(window_route);
  ASSERT_GT(server.port(), 0);
  Reports reports;
  AppConfig cfg = window_config();
  cfg.windows = {page_window("server-jar-1", server.base() + "/page"), page_window("server-cut", server.base() + "/page?cut")};
  auto built = Builder(std::move(cfg)).commands([&](CommandRequest& r) { return reports.handle(r); }).build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  bool second = false, cut = false;
  int code = test::run_until(app, [&] {
    if (!second && reports.latest("server-jar-1")) {
      second = true;
      EXPECT_TRUE(app.create_window(page_window("server-jar-2", server.base() + "/page")));
    }
    if (!cut && filter.ready && reports.latest("server-cut", "before")) {
      cut = true;
      EXPECT_TRUE(app.get_window("server-cut")->block_loads());
      EXPECT_TRUE(app.emit_to("server-cut", "cut", json::Value()));
    }
    return reports.latest("server-jar-2") && reports.latest("server-cut", "fetch");
  });
  ASSERT_EQ(code, 0) << reports.dump();

  auto first = reports.latest("server-jar-1");
  EXPECT_EQ(text_of(first, "own"), "\"k=server-jar-1\"");
  auto other = reports.latest("server-jar-2");
  EXPECT_EQ(text_of(other, "cookie"), "\"\"") << "cookies are not shared between server windows";
  EXPECT_EQ(text_of(other, "stored"), "null") << "local storage is not shared between server windows";
  EXPECT_EQ(text_of(other, "session"), "null");

  EXPECT_EQ(text_of(reports.latest("server-cut", "before"), "before"), json::write_compact(settled(true, 200)));
  auto after = reports.latest("server-cut", "fetch");
  ASSERT_TRUE(after && after->find("fetch") && after->find("fetch")->find("ok"));
  EXPECT_EQ(*after->find("fetch")->find("ok"), json::Value(false)) << text_of(after, "fetch");
  EXPECT_EQ(text_of(after, "still"), "\"/page\"");
  for (const auto& p : server.paths()) EXPECT_FALSE(p.starts_with("/after-cut")) << "request after the cut-off: " << p;
}

// WebKit compiles the block-all filter asynchronously. A server window cut
// off before it is in place must not send one more request meanwhile, by
// fetch or by XHR, nor once the filter comes or fails: its page is ended.
// A second server window, never cut off, keeps requesting all along; its
// requests measure how long the cut-off page had to try.
TEST(WebKitWindows, ACutOffWhileTheFilterIsPendingLetsNothingLeave) {
  for (bool compiles : {true, false}) {
    SCOPED_TRACE(compiles ? "the filter compiles later" : "the filter fails later");
    FilterGate filter(true);
    test::LoopbackServer server(window_route);
    ASSERT_GT(server.port(), 0);
    Reports reports;
    AppConfig cfg = window_config();
    WindowSpec cut = page_window("server-loop-1", server.base() + "/page");
    cut.title = "cut-off-pending";
    cfg.windows = {cut, page_window("server-loop-2", server.base() + "/page")};
    auto built = Builder(std::move(cfg)).commands([&](CommandRequest& r) { return reports.handle(r); }).build();
    ASSERT_TRUE(built) << built.error().message;
    App& app = **built;
    auto ticks = [&](std::string_view label) {
      std::size_t n = 0;
      for (const auto& p : server.paths()) n += p.starts_with("/tick/" + std::string(label) + "/");
      return n;
    };
    enum class Step { Running, CutOff, FilterDecided, Done } step = Step::Running;
    std::size_t at_cut = 0, control = 0;
    bool window_stays = false;
    std::string url_after;
    int code = test::run_until(app, [&] {
      switch (step) {
        case Step::Running:
          if (!filter.held || ticks("server-loop-1") < 4 || ticks("server-loop-2") < 4) break;
          EXPECT_TRUE(app.get_window("server-loop-1")->block_loads());
          at_cut = ticks("server-loop-1");
          (void)app.get_window("server-loop-2")->set_position({600, 0});  // clear of the picture of the first
          control = ticks("server-loop-2");
          step = Step::CutOff;
          break;
        case Step::CutOff:
          if (ticks("server-loop-2") < control + 20) break;
          filter.let_in(compiles);
          control = ticks("server-loop-2");
          step = Step::FilterDecided;
          break;
        case Step::FilterDecided: {
          if (ticks("server-loop-2") < control + 20) break;
          auto w = app.get_window("server-loop-1");
          window_stays = w && w->is_visible().value_or(false);
          url_after = w ? w->url().value_or("?") : "?";
          save_window_picture("cut-off-pending", compiles ? "shell-cut-off-pending.png" : "shell-cut-off-failed.png");
          step = Step::Done;
          break;
        }
        case Step::Done:
          break;
      }
      return step == Step::Done;
    });
    ASSERT_EQ(code, 0) << reports.dump();
    // A request the page had already sent when it was cut off may still
    // arrive (the rounds go one at a time, so at most one); none after.
    EXPECT_LE(ticks("server-loop-1"), at_cut + 1) << "requests after the cut-off";
    EXPECT_GE(ticks("server-loop-2"), control + 20);
    EXPECT_TRUE(window_stays) << "the cut-off window stays open, emptied";
    EXPECT_EQ(url_after, "") << "the page is ended: nothing may act with its rights";
  }
}

TEST(WebKitWindows, OwnPagesShareStorageFollowTheThemeAndUseTheClipboard) {
  Reports reports;
  AppConfig cfg = window_config();
  cfg.windows = {page_window("store-listener", "win.html"), page_window("store-writer", "win.html", false),
                 page_window("look", "win.html", false), page_window("clip", "win.html")};
  auto built = Builder(std::move(cfg)).commands([&](CommandRequest& r) { return reports.handle(r); }).build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  enum class Look { Start, Shown, Dark, System, Reduced, Done } look = Look::Start;
  bool written = false;
  auto look_is = [&](std::string_view key, const json::Value& want) {
    auto r = reports.latest("look");
    return r && r->find(key) && *r->find(key) == want;
  };
  int code = test::run_until(app, [&] {
    if (!written && reports.latest("store-listener", "listening") && reports.latest("store-writer", "ready")) {
      written = true;
      EXPECT_TRUE(app.emit_to("store-writer", "write", json::Value()));
    }
    switch (look) {
      case Look::Start:
        if (!look_is("why", json::Value("start"))) break;
        EXPECT_TRUE(look_is("visibility", json::Value("hidden"))) << reports.dump();
        EXPECT_TRUE(app.get_window("look")->show());
        look = Look::Shown;
        break;
      case Look::Shown:
        if (!look_is("visibility", json::Value("visible"))) break;
        EXPECT_TRUE(app.get_window("look")->set_theme(Theme::Dark));
        look = Look::Dark;
        break;
      case Look::Dark:
        if (!look_is("dark", json::Value(true))) break;
        EXPECT_TRUE(app.get_window("look")->set_theme(std::nullopt));
        look = Look::System;
        break;
      case Look::System:
        if (!look_is("dark", json::Value(app.system_theme().value_or(Theme::Light) == Theme::Dark))) break;
        // Animations off: a page that starts now prefers reduced motion.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        EXPECT_TRUE(app.create_window(page_window("look-2", "win.html")));
        look = Look::Reduced;
        break;
      case Look::Reduced: {
        auto r = reports.latest("look-2", "reduce");
        if (!r) break;
        EXPECT_EQ(*r->find("reduce"), json::Value(true)) << reports.dump();
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
        look = Look::Done;
        break;
      }
      case Look::Done:
        break;
    }
    return look == Look::Done && reports.latest("store-listener", "key") && reports.latest("clip");
  });
  ASSERT_EQ(code, 0) << reports.dump();
  auto seen = reports.latest("store-listener", "key");
  EXPECT_EQ(text_of(seen, "key"), "\"shared\"");
  EXPECT_TRUE(text_of(seen, "value").starts_with("\"from store-writer ")) << text_of(seen, "value");
  auto clip = reports.latest("clip");
  EXPECT_EQ(text_of(clip, "secure"), "true");
  EXPECT_EQ(text_of(clip, "write"), json::write_compact(settled(true, nullptr)));
  EXPECT_EQ(text_of(clip, "read"), json::write_compact(settled(true, "скопировано clip")));
}

// The window titled `title` as it is on the screen, or nothing.
GdkPixbuf* window_pixels(const char* title) {
  GdkPixbuf* pb = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !pb; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(l->data));
    if (t && std::string_view(t) == title && gw && gdk_window_is_viewable(gw))
      pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
  }
  g_list_free(all);
  return pb;
}

// A page drawn without WebKit's compositor, laid out off screen while its
// window is hidden: it has the window's width before the first show, and
// once shown it is painted into the window.
TEST(WebKitWindows, APageWithoutTheCompositorIsLaidOutHiddenAndPaintedWhenShown) {
  Reports reports;
  AppConfig cfg = window_config();
  WindowSpec plain = page_window("plain", "win.html", false);
  plain.title = "plain";
  plain.composited = false;
  plain.lay_out_hidden = true;
  plain.background_color = Color{0xC0, 0x20, 0x20, 255};
  cfg.windows = {plain};
  auto built = Builder(std::move(cfg)).commands([&](CommandRequest& r) { return reports.handle(r); }).build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  bool shown = false;
  std::string width_before;
  int code = test::run_until(app, [&] {
    if (!shown) {
      auto r = reports.latest("plain", "width");
      if (!r) return false;
      width_before = text_of(r, "width");
      EXPECT_TRUE(app.get_window("plain")->show());
      shown = true;
      return false;
    }
    GdkPixbuf* pb = window_pixels("plain");
    if (!pb) return false;
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    auto at = [&](int x, int y) { return px + y * stride + x * n; };
    // Its text (dark) and its field (white) over the red the window and
    // the view start with.
    bool text = false, field = false;
    for (int y = 0; y < std::min(h, 80); ++y)
      for (int x = 0; x < std::min(w, 200); ++x) {
        text = text || (at(x, y)[0] < 80 && at(x, y)[1] < 80);
        field = field || (at(x, y)[0] == 255 && at(x, y)[1] == 255 && at(x, y)[2] == 255);
      }
    g_object_unref(pb);
    if (text && field) save_window_picture("plain", "shell-window-without-compositor.png");
    return text && field;
  });
  EXPECT_EQ(code, 0) << "the page was not painted in its window; " << reports.dump();
  EXPECT_EQ(width_before, "360") << reports.dump();
}

// A transparent window laid out hidden at a size of its own (as the card
// overlay waits at one card's size): its page has that size off screen,
// and the size the window is given before its show once it is shown.
TEST(WebKitWindows, AHiddenLayoutSizeHoldsUntilTheWindowIsSizedAndShown) {
  Reports reports;
  AppConfig cfg = window_config();
  WindowSpec waiting = page_window("plain-2", "win.html", false);
  waiting.title = "waiting";
  waiting.transparent = true;
  waiting.decorations = false;
  waiting.inner_size = {360, 400};
  waiting.lay_out_hidden = true;
  waiting.hidden_layout_size = LogicalSize{300, 120};
  cfg.windows = {waiting};
  auto built = Builder(std::move(cfg)).commands([&](CommandRequest& r) { return reports.handle(r); }).build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  auto size = [&] {
    auto r = reports.latest("plain-2", "width");
    return r ? text_of(r, "width") + "x" + text_of(r, "height") : std::string();
  };
  std::string hidden;
  int code = test::run_until(app, [&] {
    if (hidden.empty()) {
      hidden = size();
      if (hidden.empty()) return false;
      auto w = app.get_window("plain-2");
      EXPECT_TRUE(w->set_inner_size({320, 200}));
      EXPECT_TRUE(w->show_without_focus());
      return false;
    }
    return size() == "320x200";
  });
  EXPECT_EQ(code, 0) << "the shown page did not take the window's size; " << reports.dump();
  EXPECT_EQ(hidden, "300x120") << reports.dump();
}

// A page held back for another window (load_after) loads when that window
// first appears, or when its own window appears, or at the latest after its
// limit when neither does; a window closed while its page waits never loads
// it. A page held until needed (load_when_needed) waits for neither another
// window nor a limit: only load_page or its own window's appearance loads
// it. Limits far beyond the run stand for "never", so that no row depends on
// how fast a loaded machine loads a page.
TEST(WebKitWindows, HeldBackPagesLoadWhenTheirWindowAppearsOrAtTheLimit) {
  using namespace std::chrono_literals;
  constexpr std::chrono::milliseconds kNever = 10min, kShort = 300ms;
  Reports reports;
  AppConfig cfg = window_config();
  auto held = [](std::string label, std::string after, std::chrono::milliseconds limit) {
    WindowSpec s = page_window(std::move(label), "win.html", false);
    s.load_after = std::move(after);
    s.load_after_limit = limit;
    return s;
  };
  auto needed = [](std::string label) {
    WindowSpec s = page_window(std::move(label), "win.html", false);
    s.load_when_needed = true;
    return s;
  };
  cfg.windows = {page_window("look", "win.html", false),
                 held("look-1", "look", kNever),      // waits for look
                 held("look-2", "absent", kShort),    // waits for a window that never comes
                 held("look-3", "look", kShort),      // closed while it waits
                 held("look-4", "absent", kNever),    // shown itself
                 needed("look-5"),                    // asked for once the others loaded
                 needed("look-6"),                    // shown itself
                 needed("look-7")};                   // never needed
  auto built = Builder(std::move(cfg)).commands([&](CommandRequest& r) { return reports.handle(r); }).build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  using Clock = std::chrono::steady_clock;
  const auto made = Clock::now();
  std::optional<Clock::time_point> limit_loaded;
  bool started = false, shown = false, held_back_loaded = false, own_loaded = false, asked = false;
  int code = test::run_until(app, [&] {
    if (!started) {
      started = true;
      EXPECT_TRUE(app.get_window("look-3")->destroy());
      EXPECT_TRUE(app.get_window("look-4")->show());
      EXPECT_TRUE(app.get_window("look-6")->show());
    }
    if (!shown && reports.latest("look")) {
      // look is not on screen yet: the page that waits for it has not loaded.
      EXPECT_EQ(reports.count("look-1"), 0u) << reports.dump();
      shown = true;
      EXPECT_TRUE(app.get_window("look")->show());
    }
    held_back_loaded = held_back_loaded || reports.latest("look-1");
    own_loaded = own_loaded || reports.latest("look-4");
    if (!limit_loaded && reports.latest("look-2")) limit_loaded = Clock::now();
    if (held_back_loaded && limit_loaded && own_loaded && !asked) {
      // Neither look's appearance nor any limit loaded the pages held until needed.
      EXPECT_EQ(reports.count("look-5"), 0u) << reports.dump();
      asked = true;
      EXPECT_TRUE(app.get_window("look-5")->load_page());
    }
    return asked && reports.latest("look-5") && reports.latest("look-6");
  });
  ASSERT_EQ(code, 0) << reports.dump();
  EXPECT_TRUE(shown);
  EXPECT_GE(*limit_loaded - made, kShort);
  EXPECT_EQ(reports.count("look-3"), 0u) << reports.dump();
  EXPECT_EQ(reports.count("look-7"), 0u) << reports.dump();
}

// Ctrl with plus, minus and 0 as the user presses them on the web view.
void press_zoom_key(const char* title, guint keyval) {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (!t || std::string_view(t) != title) continue;
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(l->data));
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    e->key.keyval = keyval;
    e->key.state = GDK_CONTROL_MASK;
    e->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(view, e);
    gdk_event_free(e);
  }
  g_list_free(all);
}

TEST(WebKitWindows, ZoomKeysOnlyWhereTheWindowAllowsThem) {
  Reports reports;
  AppConfig cfg = window_config();
  WindowSpec on = page_window("look-3", "win.html"), off = page_window("look-4", "win.html");
  on.title = "zoom-on";
  on.zoom_hotkeys = true;
  off.title = "zoom-off";
  cfg.windows = {on, off};
  auto built = Builder(std::move(cfg)).commands([&](CommandRequest& r) { return reports.handle(r); }).build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  auto width = [&](std::string_view label) {
    auto r = reports.latest(label, "width");
    return r ? r->find("width")->get_double().value_or(-1.0) : -1.0;
  };
  enum class Step { Wait, In, Reset, Done } step = Step::Wait;
  int code = test::run_until(app, [&] {
    switch (step) {
      case Step::Wait:
        if (width("look-3") != 360 || width("look-4") != 360) break;
        press_zoom_key("zoom-on", GDK_KEY_plus);
        press_zoom_key("zoom-off", GDK_KEY_plus);
        step = Step::In;
        break;
      case Step::In:
        if (width("look-3") >= 360) break;
        press_zoom_key("zoom-on", GDK_KEY_0);
        press_zoom_key("zoom-off", GDK_KEY_minus);
        step = Step::Reset;
        break;
      case Step::Reset:
        if (width("look-3") == 360) step = Step::Done;
        break;
      case Step::Done:
        break;
    }
    return step == Step::Done;
  });
  ASSERT_EQ(code, 0) << reports.dump();
  EXPECT_EQ(width("look-4"), 360) << "a window without zoom keys keeps its zoom\n" << reports.dump();
}

// A remote window built before its address is known (as a server window is
// while its server is reached) starts empty: its start brings no page and
// asks nothing of the network, its policy refuses every address until it
// allows one, and an address asked for during the start loads after it. A
// window cut off during its start loads nothing at all.
TEST(WebKitWindows, AnEmptyStartLoadsNothingUntilItsAddressIsAllowed) {
  FilterGate filter(false);
  test::LoopbackServer server([](const std::string&) { return test::HttpReply{200, "text/html", "<p>agent</p>", {}}; });
  ASSERT_GT(server.port(), 0);
  const std::string base = server.base();
  std::atomic<bool> allowed{false};
  auto empty_window = [&](std::string label) {
    WindowSpec s = page_window(std::move(label), std::string(kEmptyDocument), false);
    s.navigation = [&allowed, base](const std::string& url) { return allowed && url.starts_with(base + "/"); };
    return s;
  };
  std::vector<std::pair<std::string, std::string>> loads;  // label, url of every finished load
  auto built = Builder(window_config())
                   .on_window_event([&](App&, WindowEvent& e) {
                     if (e.kind() == WindowEventKind::PageLoadFinished) loads.emplace_back(e.label(), e.url());
                   })
                   .build();
  ASSERT_TRUE(built) << built.error().message;
  App& app = **built;
  bool started = false, late_asked = false;
  std::string early_url_before, late_url_before, cut_url;
  auto loaded = [&](std::string_view label) {
    return std::any_of(loads.begin(), loads.end(), [&](const auto& l) { return l.first == label; });
  };
  int code = test::run_until(app, [&] {
    if (!started) {
      started = true;
      for (const char* label : {"server-early", "server-late", "server-cut"})
        EXPECT_TRUE(app.create_window(empty_window(label))) << label;
      EXPECT_FALSE(app.get_window("server-late")->navigate(base + "/late")) << "no address is allowed yet";
      EXPECT_TRUE(app.get_window("server-cut")->block_loads());
      early_url_before = app.get_window("server-early")->url().value_or("?");
      allowed = true;
      // Asked for while the start is surely still under way.
      EXPECT_TRUE(app.get_window("server-early")->navigate(base + "/early"));
      EXPECT_TRUE(app.get_window("server-cut")->navigate(base + "/cut"));
    }
    if (!late_asked && loaded("server-early")) {
      late_asked = true;
      late_url_before = app.get_window("server-late")->url().value_or("?");
      EXPECT_TRUE(app.get_window("server-late")->navigate(base + "/late"));
    }
    cut_url = app.get_window("server-cut")->url().value_or("?");
    return loaded("server-early") && loaded("server-late");
  });
  ASSERT_EQ(code, 0);

  EXPECT_EQ(early_url_before, "") << "the empty start is no page";
  EXPECT_EQ(late_url_before, "") << "the empty start is no page";
  const std::vector<std::pair<std::string, std::string>> want = {{"server-early", base + "/early"},
                                                                 {"server-late", base + "/late"}};
  EXPECT_EQ(loads, want) << "one load each, its page's own";
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/early", "/late"}));
  EXPECT_EQ(cut_url, "");
}

}  // namespace
}  // namespace twk::shell
