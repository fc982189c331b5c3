#pragma once
// A small WebDriver client for end-to-end tests of the real program:
// starts WebKitWebDriver on a loopback port, opens a session that launches
// the program's test build (which allows automation only when started with
// "--automation"), and drives its windows over the W3C protocol. Every call
// has a time limit; nothing here waits without one.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace twk::rig {

struct HttpReply {
  int status = 0;
  std::string body;
};

// One HTTP/1.1 request to 127.0.0.1:`port` with a JSON body (or none),
// answered within `limit`.
expected<HttpReply, std::string> http_request(std::uint16_t port, std::string_view method, std::string_view path,
                                              std::string_view body, std::chrono::milliseconds limit);

class WebDriverSession {
 public:
  struct Options {
    std::filesystem::path program;           // the test build, absolute
    std::vector<std::string> args{"--automation"};
    std::filesystem::path driver_log;         // the driver's (and the program's) standard streams
    std::string driver = "WebKitWebDriver";   // found on PATH unless a path
    std::vector<std::string> env;              // "NAME=value" over the caller's, for the driver and the program
    std::chrono::milliseconds start_limit{60000};
  };

  // Starts the driver, waits until it answers, opens the session (which
  // starts the program) and sets the script time-out.
  static expected<std::unique_ptr<WebDriverSession>, std::string> start(const Options& options);
  ~WebDriverSession();  // ends the session when still open and stops the driver
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // A command of the session ("/session/{id}" + `path`): its "value", or the
  // driver's error ("{error}: {message}") or a transport error.
  expected<json::Value, std::string> command(std::string_view method, std::string_view path,
                                             const json::Value& body = json::Value::object(),
                                             std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Runs `script` (a function body; `arguments` holds `args`) in the current
  // window and gives its return value.
  expected<json::Value, std::string> execute(std::string_view script, json::Value args = json::Value::array());
  // The same for a script that ends by calling `arguments[arguments.length - 1]`
  // with its result, within `limit` (the session's script time-out is 300 s).
  expected<json::Value, std::string> execute_async(std::string_view script, json::Value args = json::Value::array(),
                                                   std::chrono::milliseconds limit = std::chrono::seconds(70));
  // Runs `script` until it returns true (a failing run counts as false) or
  // `limit` ends; the last value or error when it never did.
  expected<void, std::string> wait_until(std::string_view script, std::chrono::milliseconds limit);

  // Elements by CSS selector (element references), in document order.
  expected<std::vector<std::string>, std::string> find_all(std::string_view css);
  // The first element that matches once one does, within `limit`.
  expected<std::string, std::string> wait_for(std::string_view css, std::chrono::milliseconds limit);
  expected<void, std::string> click(const std::string& element);
  expected<void, std::string> type(const std::string& element, std::string_view text);

  expected<std::vector<std::string>, std::string> window_handles();
  // The handle of the window commands go to now.
  expected<std::string, std::string> current_window();
  expected<void, std::string> switch_to_window(const std::string& handle);

  // A PNG of the current window's web content, written to `path` (folders
  // made as needed).
  expected<void, std::string> screenshot(const std::filesystem::path& path);

  // Ends the session (the driver closes the program's windows) and stops the
  // driver; the program's exit is then up to the driver.
  expected<void, std::string> end(std::chrono::milliseconds limit = std::chrono::seconds(20));

  const std::string& id() const { return id_; }
  std::uint16_t port() const { return port_; }

 private:
  WebDriverSession() = default;
  void stop_driver(std::chrono::milliseconds limit);

  pid_t driver_ = -1;
  std::uint16_t port_ = 0;
  std::string id_;
};

// The element reference key of the W3C protocol.
inline constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace twk::rig
