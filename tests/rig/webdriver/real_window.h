#pragma once
// What the end-to-end tests of the real window share: a fresh home for each
// run of the program, the session options (driver, log file), waits for the
// main page and for windows, bridge calls from the page, and screenshots
// under the build tree. Failures that end a test are GoogleTest assertions
// (call these under ASSERT_NO_FATAL_FAILURE); the rest answer `expected`.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "tests/rig/files.h"
#include "tests/rig/webdriver/webdriver_client.h"

namespace twk::rig {

// A home of its own for one run of the program: data folder, web view data,
// single-instance socket. Removed with everything in it at the end.
struct FreshHome {
  std::filesystem::path root;
  explicit FreshHome(const std::string& name);
  ~FreshHome();
  FreshHome(const FreshHome&) = delete;
  FreshHome& operator=(const FreshHome&) = delete;
  std::filesystem::path data() const { return root / "config" / "com.brellan.tarnwick"; }
  std::vector<std::string> env() const;
};

// A session on `program` with the home's environment; the driver's (and
// the program's) output goes to logs/`name`.log in the build tree.
WebDriverSession::Options options_for(const std::filesystem::path& program, const FreshHome& home,
                                      const std::string& name);
// The log of that run, to add to a failure message.
std::string log_of(const WebDriverSession::Options& o);

// build/screenshots/`name`, an older file of that name removed first.
std::filesystem::path screenshot_path(const std::string& name);

// The version the road's manifest publishes and its stand-in agent reports.
inline constexpr const char* kAgentVersion = "0.7.2";

// The running process of `program` started with this home (its HOME), or
// -1; and whether a process is still running (not gone, not a zombie).
pid_t program_pid(const std::filesystem::path& program, const FreshHome& home);
bool process_running(pid_t pid);

// Runs a bridge call in the current page: {"ok": value} or {"err": error}.
expected<json::Value, std::string> invoke(WebDriverSession& s, const std::string& command,
                                          json::Value args = json::Value::object());

// Puts `words` into a status region of the test's own in the current page
// (made, out of sight, when missing), as a new element two frames and a
// second after the call, a second of the page's own time; answers once
// they are in.
expected<void, std::string> put_mark(WebDriverSession& s, const std::string& words);

// Waits until the current window's visibility is `visible`.
expected<void, std::string> wait_visible(WebDriverSession& s, bool visible, std::chrono::milliseconds limit);

// The main page is loaded, its bridge is in place and it has shown its window.
void wait_for_main_page(WebDriverSession& s, const WebDriverSession::Options& o);

// A window handle that is not among `known` and holds no page of the
// program's own (a server window), once one joins the session; the session
// is left on it.
expected<std::string, std::string> wait_for_new_window(WebDriverSession& s, const std::vector<std::string>& known,
                                                       std::chrono::milliseconds limit);

// In the server window (current): the agent's login page on the tunnel.
expected<void, std::string> wait_for_agent_login_page(WebDriverSession& s, std::chrono::milliseconds limit);

}  // namespace twk::rig
