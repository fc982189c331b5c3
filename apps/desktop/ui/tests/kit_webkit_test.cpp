// The page kit in a real shell window on WebKitGTK (needs a display; the test
// suite runs under Xvfb): the check page opens a dialog, a menu and a tooltip,
// probes the engine features the kit stands on and reports each check.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/core/app.h"
#include "twk_kit_test_pages.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
using shell::AppConfig;
using shell::CommandGrant;

// Upper bound on the wait for the page's report. When it passes, the watcher exits the app with 1,
// which the assertion after run() reports as a timeout.
constexpr auto kReportTimeout = 60s;

TEST(KitWebKit, DialogMenuTooltipAndEngineFeaturesWork) {
  AppConfig cfg;
  cfg.identity = {"Kit Test", "0.0.1", "com.example.kit-webkit-test"};
  // Scripts, styles, fonts and connections may come only from the app's own origin, and images
  // also from data: URLs. The check page has to pass under this policy.
  cfg.csp = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self'";
  cfg.pages = &kit_test_pages();
  shell::WindowSpec window_spec;
  window_spec.label = "main";
  window_spec.url = "webkit.html";
  window_spec.inner_size = {1000, 720};
  cfg.windows = {window_spec};
  // Only the window "main" may call report and the window operations granted in the loop below.
  cfg.access.allow("report", CommandGrant::own({"main"}));
  for (const char* op : {"start_dragging", "toggle_maximize", "minimize", "close", "is_maximized"})
    cfg.access.allow(std::string("plugin:window|") + op, CommandGrant::own({"main"}));

  std::mutex m;
  std::optional<json::Value> report;
  auto built = shell::Builder(std::move(cfg))
                   .commands([&](shell::CommandRequest& req) {
                     // Returning false leaves every other command to the shell. The report is
                     // stored under the lock because the watcher thread reads it.
                     if (req.name() != "report") return false;
                     std::lock_guard l(m);
                     // A missing or unreadable results argument still counts as a report, stored
                     // as a default value. The is_object assertion then fails, rather than the
                     // timeout.
                     report = req.arg<json::Value>("results").value_or(json::Value());
                     req.resolve(nullptr);
                     return true;
                   })
                   .build();
  ASSERT_TRUE(built) << built.error().message;
  shell::App& app = **built;

  // app.run() occupies this thread, so a second thread polls every 50 ms. It exits with 0 once a
  // report is stored, or with 1 at the deadline.
  std::thread watcher([&] {
    for (auto deadline = std::chrono::steady_clock::now() + kReportTimeout; std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(50ms);
      std::lock_guard l(m);
      if (report) {
        app.exit(0);
        return;
      }
    }
    app.exit(1);
  });
  auto code = app.run();
  watcher.join();
  ASSERT_TRUE(code.has_value()) << code.error().message;
  ASSERT_EQ(*code, 0) << "the check page did not report within " << kReportTimeout.count() << " s";

  std::lock_guard l(m);
  // Each named check must be present with ok set to true. Its detail is printed for the test log
  // whether it passed or not.
  ASSERT_TRUE(report->is_object());
  for (const char* name : {"engine", "intl", "fonts", "intersectionObserver", "webAnimations", "dialog", "menu", "tooltip",
                           "busySpinner", "windowDrag"}) {
    const json::Value* result = report->find(name);
    ASSERT_NE(result, nullptr) << name << " missing from " << json::write_compact(*report);
    const json::Value* ok = result->find("ok");
    const json::Value* detail = result->find("detail");
    EXPECT_TRUE(ok && ok->is_bool() && ok->as_bool()) << name << ": " << (detail ? json::write_compact(*detail) : "");
    if (detail) std::cerr << "webkit " << name << ": " << json::write_compact(*detail) << "\n";
  }
  // A "crashed" key anywhere at the report's top level fails the test, whatever the individual
  // checks said.
  EXPECT_EQ(report->find("crashed"), nullptr) << json::write_compact(*report);
}

}  // namespace
}  // namespace twk::desktop
