// The main page in a real window with the application's own configuration
// (windows, policy, grants): served from the embedded table, its script
// reaches the backend through the shell's bridge and reveals the window,
// which the shell created hidden.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "apps/desktop/app/app_context.h"
#include "shell/core/app.h"
#include "twk_desktop_ui.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;

constexpr auto kRevealTimeout = 30s;

TEST(PageWindow, MainPageRevealsItsWindowThroughTheBridge) {
  std::mutex mutex;
  std::string loaded;
  shell::Builder builder(build_app_context(page_assets()));
  builder.on_window_event([&](shell::App&, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEventKind::PageLoadFinished || event.label() != "main") return;
    std::lock_guard lock(mutex);
    loaded = event.url();
  });
  auto built = std::move(builder).build();
  ASSERT_TRUE(built.has_value()) << built.error().message;
  shell::App& app = **built;

  std::atomic<bool> shown{false};
  std::jthread watcher;
  auto code = app.run([&](shell::App& running, shell::RunEvent& event) {
    if (event.kind() != shell::RunEventKind::Ready) return;
    watcher = std::jthread([&running, &shown](std::stop_token stop) {
      for (auto deadline = std::chrono::steady_clock::now() + kRevealTimeout;
           !stop.stop_requested() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        auto window = running.get_window("main");
        if (window && window->is_visible().value_or(false)) {
          shown = true;
          break;
        }
      }
      running.exit(shown ? 0 : 1);
    });
  });
  if (watcher.joinable()) watcher.join();

  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(shown) << "the page did not show its window within " << kRevealTimeout.count() << " s";
  std::lock_guard lock(mutex);
  EXPECT_EQ(loaded, app.own_page_url("index.html"));
}

}  // namespace
}  // namespace twk::desktop
