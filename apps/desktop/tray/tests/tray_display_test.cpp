// The tray on a real desktop: its own X server (Xvfb) with an XEmbed tray
// host (trayer) and a window manager (openbox), the GTK shell, real clicks
// (xdotool) on the tray icon, and a second start of the real program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/desktop/app/platform_plugins.h"
#include "apps/desktop/app/tests/desktop_app.h"
#include "apps/desktop/tray/tray.h"
#include "base/files.h"
#include "tests/rig/processes.h"
#include "tests/rig/temp_dir.h"
#include "shell/core/backend.h"

namespace twk::desktop::tray {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using rig::spawn;
using rig::wait_for;

void stop(pid_t& pid) {
  if (!rig::stop(pid)) ADD_FAILURE() << "a helper process did not stop";
}

bool run_tool(std::vector<std::string> argv) {
  const pid_t pid = spawn(std::move(argv));
  auto status = wait_for(pid, 10s);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Xvfb, then trayer at the top right and openbox; a home of the test's own
// and no notification service.
class TrayDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    home_dir_ = std::make_unique<rig::TempDir>("twk-tray-home");
    home_ = home_dir_->path();
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);

    xvfb_ = rig::start_private_x("1920x1080x24");
    ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
    openbox_ = spawn({"openbox", "--sm-disable"});
    trayer_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                     "--SetDockType", "true", "--SetPartialStrut", "true"});
    ASSERT_GT(openbox_, 0);
    ASSERT_GT(trayer_, 0);
  }
  void TearDown() override {
    stop(trayer_);
    stop(openbox_);
    stop(xvfb_);
    fs::remove_all(home_);
  }
  // The tray host goes away.
  void stop_tray_host() { stop(trayer_); }
  const fs::path& home() const { return home_; }

 private:
  std::unique_ptr<rig::TempDir> home_dir_;
  fs::path home_;
  pid_t xvfb_ = -1, openbox_ = -1, trayer_ = -1;
};

auto* const kDesktop = static_cast<TrayDesktop*>(::testing::AddGlobalTestEnvironment(new TrayDesktop));

// Standard error of this process into a file while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(fs::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  std::string text() const {
    std::fflush(stderr);
    return read_file_bytes(file_, 1 << 20).value_or("");
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

json::Value menu() {
  const auto item = [](std::string id, std::string kind) {
    return json::Value(json::Object{{"id", id}, {"kind", kind}, {"label", "Пункт " + id}});
  };
  return json::Value(json::Object{
      {"version", 1},
      {"language", "ru"},
      {"product", "Tarnwick"},
      {"tooltip", "Tarnwick"},
      {"items", json::Value(json::Array{item("open", "action"), item("quit", "danger")})},
      {"confirmQuit", false},
      {"closeToTray", true},
      {"notice", json::Value(json::Object{{"text", "Tarnwick работает в трее"}, {"hint", "Значок у часов"}})},
  });
}

TEST(TrayOnDesktop, IconPanelCloseToTraySecondStartAndNoHost) {
  const fs::path data = kDesktop->home() / "app-data";
  StderrCapture err(kDesktop->home() / "stderr.txt");
  test::DesktopAppOptions options;
  options.backend = shell::make_gtk_backend();
  options.quiet_pages = true;
  options.plugins.push_back(single_instance_plugin(on_second_instance));
  TrayPluginOptions tray;
  tray.data_dir = [data] { return expected<fs::path, std::string>(data); };
  tray.language_tag = [] { return std::optional<std::string>("ru"); };
  options.plugins.push_back(tray_plugin(std::move(tray)));
  test::DesktopApp desktop(std::move(options));
  shell::App& app = *desktop.app;

  const int code = desktop.run([&] {
    // The icon embeds in the tray host and learns its place. The host may
    // still move it after the first place (trayer lays out again once the
    // icon has embedded; on a busy machine that comes late), so the click
    // waits until the place has held for half a second: a click aimed at the
    // first place could land beside the icon.
    std::optional<std::array<double, 4>> place;
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(desktop.eventually([&] {
      auto slot = app.try_state<TrayIconSlot>();
      if (!tray_available(app) || !slot || !slot->icon) return false;
      const auto now = slot->icon->place();
      if (!now) return false;
      if (!place || *place != *now) {
        place = now;
        since = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - since >= 500ms;
    }, 20s)) << "the tray icon did not embed or did not hold its place";

    // A menu and a measured panel page, as the pages would give them.
    const PanelLayout layout{368, 400, {24, 16, 320, 352}};
    desktop.on_main([&] {
      const std::string text = json::write_sorted(menu());
      auto snapshot = parse_tray_snapshot(text);
      ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
      ASSERT_TRUE(apply_tray_menu(app, std::move(*snapshot), *json::parse(text)).has_value());
      auto state = app.try_state<TrayState>();
      std::lock_guard lock(state->lock);
      state->panel_layout = layout;
    });

    // A real right click on the icon maps the panel beside it.
    const int cx = static_cast<int>((*place)[0] + (*place)[2] / 2);
    const int cy = static_cast<int>((*place)[1] + (*place)[3] / 2);
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy)}));
    // The pointer's arrival reaches the icon's window before the click.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run_tool({"xdotool", "click", "3"}));
    ASSERT_TRUE(desktop.eventually([&] {
      auto panel = app.get_window("tray-panel");
      return panel && panel->is_visible().value_or(false);
    }, 10s)) << "the panel did not open";

    PanelPlacement expected;
    WorkArea work;
    desktop.on_main([&] {
      auto state = app.try_state<TrayState>();
      std::optional<IconRect> icon;
      {
        std::lock_guard lock(state->lock);
        icon = state->icon_rect;
      }
      ASSERT_TRUE(icon.has_value());
      auto monitor = app.monitor_from_point(icon->x + icon->width / 2.0, icon->y + icon->height / 2.0);
      ASSERT_TRUE(monitor && *monitor);
      const auto& w = (*monitor)->work_area;
      work = {w.x, w.y, w.width, w.height};
      EXPECT_EQ((*monitor)->scale_factor, 1.0);
      expected = compute_panel_placement(*icon, layout, work, (*monitor)->scale_factor);
    });
    // The tray sits at the top: the card opens below it, inside the work
    // area that the tray host's strut leaves.
    EXPECT_EQ(edge_name(expected.edge), "top");
    EXPECT_EQ(work.y, 32);
    shell::PhysicalPosition position;
    shell::PhysicalSize size;
    EXPECT_TRUE(desktop.eventually([&] {
      auto panel = app.get_window("tray-panel");
      position = panel->outer_position().value_or(shell::PhysicalPosition{});
      size = panel->inner_size().value_or(shell::PhysicalSize{});
      // The size and the move may reach the X server in separate turns.
      return size == shell::PhysicalSize{expected.width, expected.height} &&
             std::abs(position.x - expected.x) <= 24 && std::abs(position.y - expected.y) <= 16;
    }, 5s)) << size.width << "x" << size.height << " at " << position.x << "," << position.y;
    // The window manager keeps a window off the strut and on the screen, so
    // it may shift the panel by at most its transparent margins: the card
    // stays inside the work area, below the icon.
    EXPECT_LE(std::abs(position.x - expected.x), 24) << position.x << " for " << expected.x;
    EXPECT_LE(std::abs(position.y - expected.y), 16) << position.y << " for " << expected.y;
    const int card_left = position.x + 24, card_top = position.y + 16;
    EXPECT_GE(card_left, work.x);
    EXPECT_LE(card_left + 320, work.x + static_cast<int>(work.width));
    EXPECT_GE(card_top, work.y);

    // A left click brings the main window forward.
    ASSERT_TRUE(run_tool({"xdotool", "click", "1"}));
    EXPECT_TRUE(desktop.eventually([&] { return app.get_window("main")->is_visible().value_or(false); }, 10s));

    // Closing "main" hides it into the tray; with no notification service
    // the line is written and the notice counts as shown.
    desktop.on_main([&] { (void)app.get_window("main")->close(); });
    EXPECT_TRUE(desktop.eventually([&] { return !app.get_window("main")->is_visible().value_or(true); }, 10s));
    EXPECT_TRUE(desktop.eventually([&] {
      return err.text().find("трей: уведомление не показано: ") != std::string::npos;
    }, 30s)) << err.text();
    EXPECT_TRUE(fs::exists(data / "tray-notice-shown"));

    // A second start hands over to this one, which shows "main", and exits 0.
    const pid_t second = spawn({TWK_DESKTOP, "--minimized"});
    auto status = wait_for(second, 60s);
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(desktop.eventually([&] { return app.get_window("main")->is_visible().value_or(false); }, 10s));

    // The tray host goes: no tray to hide in, so closing "main" quits.
    kDesktop->stop_tray_host();
    EXPECT_TRUE(desktop.eventually([&] { return !tray_available(app); }, 10s));
    desktop.on_main([&] { (void)app.get_window("main")->close(); });
    desktop.eventually([] { return false; }, 10s);  // the loop ends with the exit
  });
  EXPECT_EQ(code, 0) << err.text();
}

}  // namespace
}  // namespace twk::desktop::tray
