/*
 * Gives the real-window tests a private home per run, session options, /proc lookups and page
 * waits. FreshHome's XDG variables feed options_for, which also clears the run's driver log so
 * log_of shows only this run. program_pid and process_running read /proc to find and watch the
 * program's process. The other functions run scripts in the session's current page and poll until
 * a condition holds or a deadline passes; they answer expected errors, except wait_for_main_page,
 * which fails GoogleTest assertions.
 */
#include "tests/rig/webdriver/real_window.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <thread>

namespace twk::rig {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;

FreshHome::FreshHome(const std::string& name) {
  // The random number keeps two runs with the same name, or the leftovers of an earlier run, from
  // sharing one directory.
  root = fs::temp_directory_path() / ("twk-webdriver-" + name + "-" + std::to_string(std::random_device{}()));
  fs::create_directories(root / "config");
  fs::create_directories(root / "runtime");
  // replace sets exactly owner read, write and search (0700), as the XDG base directory rules
  // require of the runtime directory.
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

FreshHome::~FreshHome() {
  // Removal errors are dropped so the destructor never throws.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

std::vector<std::string> FreshHome::env() const {
  // Points every XDG lookup into root; only config and runtime are made beforehand.
  return {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
          "XDG_DATA_HOME=" + (root / "share").string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
          "XDG_RUNTIME_DIR=" + (root / "runtime").string()};
}

WebDriverSession::Options options_for(const fs::path& program, const FreshHome& home, const std::string& name) {
  WebDriverSession::Options o;
  o.program = program;
  o.driver = TWK_WEBKIT_DRIVER;
  o.driver_log = fs::path(TWK_DRIVER_LOG_DIR) / (name + ".log");
  o.env = home.env();
  std::error_code ignored;
  // A log of the same name from an earlier run is removed so log_of reads only this run; a missing
  // file is no error.
  fs::remove(o.driver_log, ignored);
  return o;
}

std::string log_of(const WebDriverSession::Options& o) {
  return "\n--- " + o.driver_log.string() + "\n" + read_whole(o.driver_log);
}

fs::path screenshot_path(const std::string& name) {
  const fs::path path = fs::path(TWK_SCREENSHOT_DIR) / name;
  std::error_code ignored;
  fs::remove(path, ignored);
  return path;
}

namespace {

// A process's state letter from its stat line ('\0' when unreadable).
char process_state(const fs::path& proc) {
  const std::string stat = read_whole(proc / "stat");
  // The name in parentheses may itself hold ')', so the last one is taken and the state sits one
  // space after it: "42 (a)b) S 1" gives 'S'. A line too short for that answers '\0'.
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '\0' : stat[paren + 2];
}

}  // namespace

pid_t program_pid(const fs::path& program, const FreshHome& home) {
  const std::string home_entry = "HOME=" + home.root.string();
  std::error_code ec;
  const fs::path exe = fs::canonical(program, ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code gone;
    // gone is set when the process has ended or its link cannot be read; such entries are skipped.
    if (fs::read_symlink(entry.path() / "exe", gone) != exe || gone) continue;
    const char state = process_state(entry.path());
    // Zombies keep their entry until reaped, so they do not count.
    if (state == '\0' || state == 'Z') continue;
    // environ holds NUL-separated NAME=value entries; an exact HOME match tells this run's process
    // from another run of the same binary.
    std::stringstream environ(read_whole(entry.path() / "environ"));
    for (std::string var; std::getline(environ, var, '\0');)
      if (var == home_entry) return std::stoi(name);
  }
  return -1;
}

bool process_running(pid_t pid) {
  // Signal 0 only checks that the process exists; a zombie still passes, hence the state check.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const char state = process_state(fs::path("/proc") / std::to_string(pid));
  return state != '\0' && state != 'Z';
}

expected<Value, std::string> invoke(WebDriverSession& s, const std::string& command, Value args) {
  Value list = Value::array();
  list.push(Value(command));
  list.push(std::move(args));
  // The driver appends its callback as the last argument. undefined becomes null because
  // JSON.stringify drops a key whose value is undefined, which would leave an empty object.
  return s.execute_async(
      "const [command, args, done] = arguments;"
      "window.__TWK__.invoke(command, args).then((ok) => done({ ok: ok === undefined ? null : ok }),"
      "  (err) => done({ err }));",
      std::move(list));
}

expected<void, std::string> wait_visible(WebDriverSession& s, bool visible, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto now = s.execute_async(
        "const done = arguments[0];"
        "window.__TWK__.window.isVisible().then(done, (e) => done(String(e)));");
    // A rejected check answers a string, which never equals a boolean, so polling goes on until
    // the deadline.
    if (now && *now == Value(visible)) return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return unexpected(now ? "visible is " + json::write_compact(*now) : now.error());
    std::this_thread::sleep_for(100ms);
  }
}

expected<void, std::string> put_mark(WebDriverSession& s, const std::string& words) {
  Value args = Value::array();
  args.push(Value(words));
  // The region is made once and reused; each call replaces its content after two frames and a
  // one-second timer, which the 60 s limit covers.
  auto put = s.execute_async(
      "const [words, done] = arguments;"
      "let region = document.getElementById('twk-heard-mark');"
      "if (!region) {"
      "  region = document.createElement('div');"
      "  region.id = 'twk-heard-mark';"
      "  region.setAttribute('role', 'status');"
      "  region.style.cssText = 'position: fixed; top: 0; left: 0; width: 1px; height: 1px; overflow: hidden;"
      " clip-path: inset(50%);';"
      "  document.body.append(region);"
      "}"
      "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {"
      "  const p = document.createElement('p');"
      "  p.textContent = words;"
      "  region.replaceChildren(p);"
      "  done(true);"
      "}, 1000)));",
      args, 60s);
  if (!put) return unexpected("the mark " + words + ": " + put.error());
  return {};
}

void wait_for_main_page(WebDriverSession& s, const WebDriverSession::Options& o) {
  auto loaded = s.wait_until(
      "return document.readyState === 'complete' && location.href === 'twk://localhost/index.html'"
      " && typeof window.__TWK__ === 'object' && window.__TWK__.window.label === 'main';",
      30s);
  // An ASSERT returns only from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  // Visibility is asked only after the bridge exists, since wait_visible calls it.
  ASSERT_TRUE(loaded) << loaded.error() << log_of(o);
  auto shown = wait_visible(s, true, 30s);
  ASSERT_TRUE(shown) << "the main window was never shown: " << shown.error() << log_of(o);
}

expected<std::string, std::string> wait_for_new_window(WebDriverSession& s, const std::vector<std::string>& known,
                                                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto handles = s.window_handles();
    // Only a failure to list handles ends the wait; a failed switch or script just skips that
    // handle until the next poll.
    if (!handles) return unexpected(handles.error());
    // A window of the program's own that joins meanwhile (the card overlay
    // showing a notice while the main window hides) is not the one waited
    // for: a server window holds a page from the loopback tunnel.
    for (const auto& h : *handles) {
      if (std::find(known.begin(), known.end(), h) != known.end()) continue;
      if (!s.switch_to_window(h)) continue;
      auto where = s.execute("return location.protocol;");
      if (where && where->is_string() && where->as_string() != "twk:") return h;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return unexpected("no new window joined the session within " + std::to_string(limit.count()) + " ms");
    std::this_thread::sleep_for(200ms);
  }
}

expected<void, std::string> wait_for_agent_login_page(WebDriverSession& s, std::chrono::milliseconds limit) {
  return s.wait_until(
      "return document.readyState === 'complete' && location.hostname === '127.0.0.1'"
      " && location.pathname === '/login';",
      limit);
}

}  // namespace twk::rig
