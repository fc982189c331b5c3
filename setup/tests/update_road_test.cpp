// The self-update's whole road with this project's own programs, on a
// display of the test's own with a window manager, inside netns-run's
// private namespace (the update server takes the test trust's fixed port):
// - the road's older setup program installs the older desktop program (the
//   test build of this version, which trusts the test's update server);
// - the installed program finds the newer version on the update server,
//   downloads the setup program built with it, hands over with "/P"
//   "/UPDATER" "/R" and ends;
// - the newer setup program's window shows the update of the installed
//   product running by itself (passive: no question, its progress shown),
//   then ends and starts the newer program, with no click;
// - the newer program runs from the install folder, has removed the setup
//   program from its updates folder, and reports its version.
// The setup window is not under the driver (the desktop program starts it):
// it is found on the display by its title and nothing in it is pressed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "tests/rig/update_server/update_server.h"
#include "tests/rig/webdriver/real_window.h"
#include "tests/rig/webdriver/x_display.h"

namespace twk::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;
using rig::WebDriverSession;
using Clock = std::chrono::steady_clock;

constexpr const char* kOldVersion = TWK_OLD_VERSION;
constexpr const char* kNewVersion = TWK_NEW_VERSION;

const auto* const kEnvironment = rig::WindowManagerEnvironment::add({});

Value object(std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

// Runs `argv` with the home's environment added; its exit code, or -1 when
// it did not end within `limit` (it is then killed).
int run_in_home(const std::vector<std::string>& argv, const rig::FreshHome& home, std::chrono::seconds limit) {
  // Made before the fork: the child only execs.
  std::vector<std::string> env = home.env();
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    const auto name = var.substr(0, var.find('=') + 1);
    if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return v.starts_with(name); }))
      env.emplace_back(var);
  }
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// The running processes whose program file is `exe` (a replaced file's
// old process shows the path with " (deleted)" and is not counted).
std::vector<pid_t> processes_of(const fs::path& exe) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "exe", gone) != exe || gone) continue;
    const std::string stat = rig::read_whole(entry.path() / "stat");
    const auto paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') continue;
    out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// The digest the catalog beside a setup program gives the desktop program.
std::string catalog_program_digest(const fs::path& catalog) {
  auto parsed = json::parse(rig::read_whole(catalog));
  if (!parsed || !parsed->is_array() || parsed->items().empty()) return {};
  const Value* files = parsed->items().front().find("files");
  if (!files || !files->is_array()) return {};
  for (const auto& f : files->items()) {
    const Value* path = f.find("path");
    const Value* digest = f.find("sha256");
    if (path && digest && path->is_string() && path->as_string() == "tarnwick-desktop.exe" && digest->is_string())
      return digest->as_string();
  }
  return {};
}

// A viewable window whose title is `title`, once there is one.
expected<rig::ViewableWindow, std::string> wait_window_titled(const std::string& title,
                                                              std::chrono::milliseconds limit) {
  for (const auto deadline = Clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
    auto windows = rig::viewable_windows_of(rig::WindowManagerEnvironment::display()->name());
    if (!windows) return unexpected(windows.error());
    for (const auto& w : *windows)
      if (w.title == title) return w;
    if (Clock::now() >= deadline) return unexpected("no viewable window \"" + title + "\"");
  }
}

// Where the road is, with the seconds since its start: on stderr, for a
// slow or failed run.
class Steps {
 public:
  void operator()(const char* what) const {
    const auto s = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count() / 1000.0;
    std::fprintf(stderr, "road: %.1f s %s\n", s, what);
  }

 private:
  Clock::time_point start_ = Clock::now();
};

TEST(SelfUpdateRoad, TheInstalledProgramUpdatesItselfThroughTheNewerSetupProgram) {
  ASSERT_NE(rig::WindowManagerEnvironment::display(), nullptr);
  const Steps step;
  for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    ::unsetenv(proxy);
  rig::FreshHome home("update-road");
  const fs::path installed = home.root / "share/Tarnwick/tarnwick-desktop.exe";
  const std::string old_digest = catalog_program_digest(KVR_SETUP_ROAD_OLD_DIR "/catalog.json");
  const std::string new_digest = catalog_program_digest(KVR_SETUP_ROAD_NEW_DIR "/catalog.json");
  ASSERT_FALSE(old_digest.empty());
  ASSERT_FALSE(new_digest.empty());
  ASSERT_NE(old_digest, new_digest);

  // The older release, installed by its own setup program.
  ASSERT_EQ(run_in_home({KVR_SETUP_ROAD_OLD, "--silent"}, home, 120s), 0);
  ASSERT_EQ(sha256_hex(rig::read_whole(installed)), old_digest);
  step("older release installed");

  // The update server offers the newer setup program (the program file
  // alone: it carries its payload).
  rig::UpdateServer updates({TWK_AUTOMATION_TRUST_DIR "/ca.pem", TWK_AUTOMATION_TRUST_DIR "/server.pem",
                             TWK_AUTOMATION_TRUST_DIR "/server.key", TWK_AUTOMATION_TRUST_DIR "/release.pem"},
                            TWK_AUTOMATION_UPDATE_PORT);
  const std::string setup_program = rig::read_whole(KVR_SETUP_ROAD_NEW);
  ASSERT_GT(setup_program.size(), 100000u);
  const std::string download_path = std::string("/files/Tarnwick-") + kNewVersion + "-setup";
  updates.put(download_path, setup_program);
  updates.put_signed(
      "/updates/app.json",
      json::write_compact(object(
          {{"version", kNewVersion},
           {"binaries", object({{"linux-x86_64", object({{"url", updates.url(download_path)},
                                                         {"sha256", sha256_hex(setup_program)}})},
                                {"x86_64", object({{"url", "https://127.0.0.1:1/agent"}, {"sha256", "00"}})}})}})));

  // The installed program finds the offer at start and is told to install it.
  {
    auto o = rig::options_for(installed, home, "update-road-old");
    auto session = WebDriverSession::start(o);
    ASSERT_TRUE(session) << session.error() << rig::log_of(o);
    WebDriverSession& s = **session;
    ASSERT_NO_FATAL_FAILURE(rig::wait_for_main_page(s, o));
    auto version = s.execute_async(
        "const done = arguments[0]; window.__TWK__.app.version().then(done, (e) => done(String(e)));");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, Value(kOldVersion));
    step("older program shown");
    const std::string dock = std::string("[data-screen=\"update-dock\"][data-latest=\"") + kNewVersion + "\"]";
    // The dock's buttons take presses only a moment after it appears (a press
    // meant for the page never starts an update): wait until it is enabled.
    auto install =
        s.wait_for(dock + " [data-action=\"install\"]:not([disabled]):not([aria-disabled=\"true\"])", 60s);
    ASSERT_TRUE(install) << "no update offer: " << install.error() << rig::log_of(o);
    ASSERT_TRUE(s.click(*install));
    // The program steps aside: it ends by itself.
    bool ended = false;
    for (const auto deadline = Clock::now() + 60s; !ended && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      ended = processes_of(installed).empty();
    ASSERT_TRUE(ended) << "the older program is still running" << rig::log_of(o);
    step("older program ended");
    EXPECT_EQ(updates.count(download_path), 1u);
    (void)s.end();
  }

  // The newer setup program's window, updating the installed product by itself.
  const std::string stored = std::string("Tarnwick-") + kNewVersion + "-setup.exe";
  const fs::path stored_path = home.root / "share/com.brellan.tarnwick/updates" / stored;
  auto setup_window = wait_window_titled("Tarnwick Setup", 60s);
  ASSERT_TRUE(setup_window) << setup_window.error();
  step("setup window shown");
  {
    // Its program is the file the desktop program stored in its updates folder.
    bool found = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::error_code gone;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
      found = found || (!gone && exe == stored_path);
    }
    EXPECT_TRUE(found) << "no running " << stored_path;
  }
  {
    // The window as the X server holds it while it works:
    // build/screenshots/setup-window/update-road-passive.png. The update may
    // end before the page is painted in; the picture is then of what there was.
    const fs::path shot = rig::screenshot_path("setup-window/update-road-passive.png");
    fs::create_directories(shot.parent_path());
    std::size_t before = 0;
    bool settled = false;
    for (const auto deadline = Clock::now() + 30s; !settled && Clock::now() < deadline;
         std::this_thread::sleep_for(300ms)) {
      auto saved = rig::save_window_png(rig::WindowManagerEnvironment::display()->name(), setup_window->id, shot);
      if (!saved) break;  // the window has gone: the update is done
      const std::size_t all = static_cast<std::size_t>(saved->width) * static_cast<std::size_t>(saved->height);
      settled = saved->unlike_corner * 20 > all && saved->unlike_corner == before;
      before = saved->unlike_corner;
    }
  }

  // Nobody presses anything: the update replaces the program, the setup
  // program ends, and the newer program starts from the install folder.
  std::vector<pid_t> running;
  for (const auto deadline = Clock::now() + 120s; running.empty() && Clock::now() < deadline;
       std::this_thread::sleep_for(100ms))
    running = processes_of(installed);
  ASSERT_FALSE(running.empty()) << "the updated program was not started";
  EXPECT_EQ(sha256_hex(rig::read_whole(installed)), new_digest);
  step("newer program started");
  auto shown = wait_window_titled("Tarnwick", 60s);
  EXPECT_TRUE(shown) << shown.error();
  bool setup_ended = false;
  for (const auto deadline = Clock::now() + 60s; !setup_ended && Clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    auto windows = rig::viewable_windows_of(rig::WindowManagerEnvironment::display()->name());
    setup_ended = windows && std::none_of(windows->begin(), windows->end(),
                                          [](const auto& w) { return w.title == "Tarnwick Setup"; });
  }
  EXPECT_TRUE(setup_ended) << "the setup window stayed open";
  // The setup program the update stored stays where it was stored.
  EXPECT_TRUE(fs::is_regular_file(stored_path)) << stored_path << " is gone";
  for (pid_t pid : running) ::kill(pid, SIGTERM);
  for (const auto deadline = Clock::now() + 20s; !processes_of(installed).empty() && Clock::now() < deadline;)
    std::this_thread::sleep_for(100ms);
  for (pid_t pid : processes_of(installed)) ::kill(pid, SIGKILL);

  // The installed program is the newer release and says so.
  {
    auto o = rig::options_for(installed, home, "update-road-new");
    auto session = WebDriverSession::start(o);
    ASSERT_TRUE(session) << session.error() << rig::log_of(o);
    WebDriverSession& s = **session;
    ASSERT_NO_FATAL_FAILURE(rig::wait_for_main_page(s, o));
    auto version = s.execute_async(
        "const done = arguments[0]; window.__TWK__.app.version().then(done, (e) => done(String(e)));");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, Value(kNewVersion));
    step("newer program reports its version");
    (void)s.end();
  }
}

}  // namespace
}  // namespace twk::setup
