// The pages in real windows with the application's own configuration
// (windows, policy, grants), served from the embedded table: the main page's
// script reaches the backend through the shell's bridge and reveals the
// window, which the shell created hidden; the tray panel page measures itself
// while its window has never been shown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "apps/desktop/app/app_context.h"
#include "base/json.h"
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

// A menu as the main page sends it, with `extra` more items before quit.
json::Value tray_menu(int extra) {
  std::string items = R"({"id":"open","kind":"action","label":"Open Tarnwick","enabled":true,"icon":"app-window","closesPanel":true},{"kind":"separator"})";
  for (int i = 0; i < extra; ++i)
    items += R"(,{"id":"s)" + std::to_string(i) + R"(","kind":"action","label":"server )" + std::to_string(i) + R"(","enabled":true,"closesPanel":false})";
  items += R"(,{"kind":"separator"},{"id":"quit","kind":"danger","label":"Quit Tarnwick","enabled":true,"icon":"power","closesPanel":true})";
  return *json::parse(R"({"version":1,"language":"en","product":"Tarnwick","tooltip":"Tarnwick","items":[)" + items +
                      R"(],"confirmQuit":false,"closeToTray":true,"notice":{"text":"t","hint":"h"},"backLabel":"Back"})");
}

double number(const json::Value& layout, std::string_view path) {
  const json::Value* v = &layout;
  for (std::size_t at = 0; v && at != std::string_view::npos;) {
    std::size_t dot = path.find('.', at);
    v = v->find(path.substr(at, dot == std::string_view::npos ? dot : dot - at));
    at = dot == std::string_view::npos ? dot : dot + 1;
  }
  return v ? v->get_double().value_or(-1) : -1;
}

// The panel window is never shown before a right click, and the tray shows
// nothing until the page has reported its layout: the page, asked for at
// that click, must lay out in its hidden window. Once shown, the same page (no reload) goes on measuring.
TEST(PageWindow, TrayPanelMeasuresItselfBeforeItIsFirstShown) {
  std::mutex mutex;
  std::vector<json::Value> layouts;
  int panel_loads = 0;
  shell::Builder builder(build_app_context(page_assets()));
  builder.commands([&](shell::CommandRequest& req) {
    if (req.label() != "tray-panel") return false;
    if (req.name() == "tray_menu") {
      req.resolve(tray_menu(0));
    } else if (req.name() == "tray_panel_resize") {
      std::lock_guard lock(mutex);
      layouts.push_back(req.arg<json::Value>("layout").value_or(json::Value()));
      req.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  });
  builder.on_window_event([&](shell::App&, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEventKind::PageLoadFinished || event.label() != "tray-panel") return;
    std::lock_guard lock(mutex);
    ++panel_loads;
  });
  auto built = std::move(builder).build();
  ASSERT_TRUE(built.has_value()) << built.error().message;
  shell::App& app = **built;

  const auto reports = [&] {
    std::lock_guard lock(mutex);
    return layouts.size();
  };
  std::optional<bool> hidden_when_measured;
  std::jthread watcher;
  auto code = app.run([&](shell::App& running, shell::RunEvent& event) {
    if (event.kind() != shell::RunEventKind::Ready) return;
    // Its page is held until the first right click asks for it.
    auto held = running.get_window("tray-panel");
    if (!held || !held->load_page()) {
      running.exit(4);
      return;
    }
    watcher = std::jthread([&](std::stop_token stop) {
      const auto wait_for = [&](std::size_t count) {
        for (auto deadline = std::chrono::steady_clock::now() + kRevealTimeout;
             !stop.stop_requested() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms))
          if (reports() >= count) return true;
        return false;
      };
      if (!wait_for(1)) {
        running.exit(1);
        return;
      }
      auto panel = running.get_window("tray-panel");
      hidden_when_measured = panel && !panel->is_visible().value_or(true);
      if (!panel || !panel->show()) {
        running.exit(2);
        return;
      }
      (void)running.emit_to("tray-panel", "wisp-tray-menu", tray_menu(12));
      running.exit(wait_for(2) ? 0 : 3);
    });
  });
  if (watcher.joinable()) watcher.join();

  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(*code, 0) << "1: no layout from the hidden panel, 2: no panel window, 3: no layout after showing it, 4: its page could not be asked for";
  EXPECT_EQ(hidden_when_measured, std::optional<bool>(true));
  std::lock_guard lock(mutex);
  ASSERT_GE(layouts.size(), 2u);
  const json::Value& first = layouts[0];
  EXPECT_EQ(number(first, "width"), 368);
  EXPECT_EQ(number(first, "card.x"), 24);
  EXPECT_EQ(number(first, "card.y"), 16);
  EXPECT_EQ(number(first, "card.width"), 320);
  EXPECT_EQ(number(first, "height") - number(first, "card.height"), 48);
  EXPECT_GT(number(layouts.back(), "card.height"), number(first, "card.height") + 12 * 30);
  EXPECT_EQ(panel_loads, 1) << "moving the page into the shown window must not reload it";
}

}  // namespace
}  // namespace twk::desktop
