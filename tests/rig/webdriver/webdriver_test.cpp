// The real program under WebKitGTK's WebDriver: its test build starts with
// a fresh home, its main page comes up in the real window, the page reaches
// the real backend through the shell's bridge, and a screenshot of the
// window lands in the build tree. The road's servers (a throwaway server
// and the update server the test build trusts) answer the program from
// inside the same namespace. The program itself refuses a driver.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "tests/rig/webdriver/road_servers.h"
#include "tests/rig/webdriver/webdriver_client.h"

namespace twk::rig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A home of its own for each run of the program: data folder, web view
// data, single-instance socket.
struct FreshHome {
  fs::path root;
  explicit FreshHome(const std::string& name) {
    root = fs::temp_directory_path() / ("twk-webdriver-" + name + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "config");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~FreshHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path data() const { return root / "config" / "com.brellan.tarnwick"; }
  std::vector<std::string> env() const {
    return {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_DATA_HOME=" + (root / "share").string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string()};
  }
};

WebDriverSession::Options options_for(const char* program, const FreshHome& home, const std::string& name) {
  WebDriverSession::Options o;
  o.program = program;
  o.driver = TWK_WEBKIT_DRIVER;
  o.driver_log = fs::path(TWK_DRIVER_LOG_DIR) / (name + ".log");
  o.env = home.env();
  std::error_code ignored;
  fs::remove(o.driver_log, ignored);
  return o;
}

std::string log_of(const WebDriverSession::Options& o) { return "\n--- " + o.driver_log.string() + "\n" + read_whole(o.driver_log); }

// Runs a bridge call in the main page: {"ok": value} or {"err": error}.
expected<Value, std::string> invoke(WebDriverSession& s, const std::string& command, Value args = Value::object()) {
  Value list = Value::array();
  list.push(Value(command));
  list.push(std::move(args));
  return s.execute_async(
      "const [command, args, done] = arguments;"
      "window.__TWK__.invoke(command, args).then((ok) => done({ ok: ok === undefined ? null : ok }),"
      "  (err) => done({ err }));",
      std::move(list));
}

// The main page is loaded, its bridge is in place and it has shown its window.
void wait_for_main_page(WebDriverSession& s, const WebDriverSession::Options& o) {
  auto loaded = s.wait_until(
      "return document.readyState === 'complete' && location.href === 'twk://localhost/index.html'"
      " && typeof window.__TWK__ === 'object' && window.__TWK__.window.label === 'main';",
      30s);
  ASSERT_TRUE(loaded) << loaded.error() << log_of(o);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string last;
  for (;;) {
    auto visible = s.execute_async(
        "const done = arguments[0];"
        "window.__TWK__.window.isVisible().then(done, (e) => done(String(e)));");
    if (visible && *visible == Value(true)) return;
    last = visible ? json::write_compact(*visible) : visible.error();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the main window was never shown: " << last << log_of(o);
    std::this_thread::sleep_for(100ms);
  }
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

  // A fresh data folder: nothing saved yet, so the appearance is null.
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
  EXPECT_FALSE(fs::exists(home.data() / "appearance.json"));

  const fs::path shot = fs::path(TWK_SCREENSHOT_DIR) / "webdriver-main-page.png";
  std::error_code ignored;
  fs::remove(shot, ignored);
  auto taken = s.screenshot(shot);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(read_whole(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  auto ended = s.end();
  EXPECT_TRUE(ended) << ended.error() << log_of(o);
}

TEST(RealWindow, TheRoadServersAnswerTheProgram) {
  auto road = start_road_servers("0.7.2");
  ASSERT_TRUE(road) << road.error();
  FreshHome home("road");
  auto o = options_for(TWK_DESKTOP_AUTOMATION, home, "road-servers");
  auto started = WebDriverSession::start(o);
  ASSERT_TRUE(started) << started.error() << log_of(o);
  WebDriverSession& s = **started;
  ASSERT_NO_FATAL_FAILURE(wait_for_main_page(s, o));

  // The host key of the throwaway server, new to this fresh home.
  Value target = Value::object();
  target.set("host", Value(road->server->host()));
  target.set("port", Value(static_cast<std::uint64_t>(road->server->port())));
  target.set("user", Value("root"));
  Value args = Value::object();
  args.set("target", target);
  auto probe = invoke(s, "ssh_probe_host", args);
  ASSERT_TRUE(probe) << probe.error() << log_of(o);
  const Value* ok = probe->find("ok");
  ASSERT_TRUE(ok && ok->is_object()) << json::write_compact(*probe);
  EXPECT_EQ(json::write_compact(*ok->find("status")), R"({"kind":"new"})");
  EXPECT_EQ(*ok->find("hostKey")->find("fingerprint"), Value(road->server->host_key_fingerprint()));

  // The agent manifest comes from the update server the test build trusts.
  auto latest = invoke(s, "agent_latest_version");
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(json::write_compact(*latest), R"({"ok":"0.7.2"})") << log_of(o);
  EXPECT_GE(road->updates->count("/updates/agent.json"), 1u);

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
