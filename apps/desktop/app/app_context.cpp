#include "apps/desktop/app/app_context.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/app_version.h"
#include "apps/desktop/app/command_dispatcher.h"
#include "kvr/notifications/plugin.h"
#include "apps/desktop/app/platform_plugins.h"
#include "apps/desktop/core/process_arguments.h"
#include "apps/desktop/stores/store_files.h"
#include "platform/app_identity.h"
#include "shell/core/image.h"

namespace twk::desktop {

// The default window icon, a PNG compiled in.
extern const std::string_view kWindowIconPng;

namespace {

using shell::shell_operation;

constexpr Callers kMain = Callers::Main;
constexpr Callers kPanel = Callers::TrayPanel;
constexpr Callers kServers = Callers::ServerWindows;
constexpr Callers kCards = Callers::NotificationCards;

// The shell's own modules' operations each window's pages call; the shell
// serves them.
constexpr CommandEntry kAppModule[] = {
    shell_operation("identifier", kMain),
    shell_operation("name", kMain),
    shell_operation("version", kMain),
};
constexpr CommandEntry kEventModule[] = {
    shell_operation("emit", kMain | kPanel),
    shell_operation("emit_to", kMain | kPanel),
    shell_operation("listen", kMain | kPanel | kCards),
    shell_operation("unlisten", kMain | kPanel | kCards),
};
// Server windows: what the agent's pages call, on their own pages too.
constexpr CommandEntry kWindowModule[] = {
    shell_operation("close", kMain | kServers),
    shell_operation("inner_size", kMain),
    shell_operation("internal_toggle_maximize", kMain),
    shell_operation("is_focused", kMain),
    shell_operation("is_maximized", kMain | kServers),
    shell_operation("is_minimized", kMain),
    shell_operation("is_visible", kMain),
    shell_operation("minimize", kMain | kServers),
    shell_operation("scale_factor", kMain),
    shell_operation("set_background_color", kPanel | kCards),
    shell_operation("set_theme", kMain),
    shell_operation("show", kMain),
    shell_operation("start_dragging", kMain | kServers),
    shell_operation("theme", kMain),
    shell_operation("toggle_maximize", kMain | kServers),
};

shell::AccessTable access_table() {
  const shell::Declarations declared = app_declarations();
  if (auto checked = shell::check_declarations(declared); !checked) {
    report_line(checked.error());
    std::abort();
  }
  shell::AccessTable access;
  shell::grant_declarations(access, declared);
  return access;
}

shell::WindowSpec main_window() {
  shell::WindowSpec w;
  w.label = std::string(kMainWindow);
  w.url = "index.html";
  w.title = "Tarnwick";
  w.inner_size = {1100, 760};
  w.min_inner_size = shell::LogicalSize{360, 560};
  w.center = true;
  w.visible = false;
  w.focused = true;
  w.decorations = false;
  w.zoom_hotkeys = true;
  w.background_color = shell::Color{0xFB, 0xF6, 0xF0, 255};
  // Its page lays out and draws at the window's size off screen before the
  // window is first shown, so the first screen is on screen as soon as the
  // page shows the window (in a hidden window it lays out at zero width and
  // has to lay out, load its fonts and draw again at that moment). A start
  // into the tray leaves the page at rest until the window is first shown.
  const auto args = process_arguments();
  w.lay_out_hidden = std::ranges::find(args, "--minimized") == args.end();
  return w;
}

shell::WindowSpec tray_panel_window() {
  shell::WindowSpec w;
  w.label = std::string(kTrayPanelWindow);
  w.url = "tray-panel.html";
  w.title = "";
  w.inner_size = {368, 480};
  w.visible = false;
  w.focused = false;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = false;
  w.decorations = false;
  w.transparent = true;
  // Its page loads at the first right click on the icon (until then only
  // the main page is in the shared web process); it lays out off screen,
  // reports its size, and the panel opens.
  w.lay_out_hidden = true;
  w.load_when_needed = true;
  w.shadow = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.tray_panel = true;
  return w;
}

}  // namespace

std::vector<PluginOperations> plugin_declarations() {
  return {autostart_operations(),
          os_notification_operations(),
          kvr::notifications::operations(),
          os_info_operations(),
          dialog_operations(),
          opener_operations(),
          {"app", kAppModule},
          {"event", kEventModule},
          {"window", kWindowModule}};
}

shell::Declarations app_declarations() {
  static const std::vector<PluginOperations> plugins = plugin_declarations();
  return {kAppWindows, app_command_table(), plugins};
}

shell::AppConfig build_app_context(const shell::PageAssets& pages) {
  shell::AppConfig config;
  config.identity = {"Tarnwick", std::string(app_version()), std::string(platform::kAppIdentifier)};
  config.windows = {main_window(), tray_panel_window()};
  config.csp = std::string(APP_CSP);
  config.inject_bridge = true;
  config.access = access_table();
  config.pages = &pages;
  if (auto icon = shell::decode_png(kWindowIconPng)) config.default_icon = std::move(*icon);
  else std::fprintf(stderr, "значок окна не прочитан: %s\n", icon.error().message.c_str());
  return config;
}

}  // namespace twk::desktop
