#include "apps/desktop/app/app_context.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/app_version.h"
#include "apps/desktop/app/command_dispatcher.h"
#include "kvr/notifications/plugin.h"
#include "apps/desktop/app/platform_plugins.h"
#include "platform/app_identity.h"
#include "shell/core/image.h"

namespace twk::desktop {

// The default window icon, a PNG compiled in.
extern const std::string_view kWindowIconPng;

namespace {

using shell::CommandGrant;

// The shell's built-in modules' operations each window takes, as
// "{module}|{op}". The application's commands are granted from the command
// table and the plug-ins' operations from their declarations.
constexpr std::string_view kMainOperations[] = {
    // app
    "app|bundle_type", "app|identifier", "app|name", "app|register_listener", "app|remove_listener",
    "app|supports_multiple_windows", "app|version", "app|shell_version",
    // event
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    // image
    "image|from_bytes", "image|from_path", "image|new", "image|rgba", "image|size",
    // menu
    "menu|append", "menu|create_default", "menu|get", "menu|insert", "menu|is_checked", "menu|is_enabled",
    "menu|items", "menu|new", "menu|popup", "menu|prepend", "menu|remove", "menu|remove_at",
    "menu|set_accelerator", "menu|set_as_app_menu", "menu|set_as_help_menu_for_nsapp", "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp", "menu|set_checked", "menu|set_enabled", "menu|set_icon",
    "menu|set_text", "menu|text",
    // path
    "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join", "path|normalize",
    "path|resolve", "path|resolve_directory",
    // resources
    "resources|close",
    // tray
    "tray|get_by_id", "tray|new", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template",
    "tray|set_icon_with_as_template", "tray|set_menu", "tray|set_show_menu_on_left_click",
    "tray|set_temp_dir_path", "tray|set_title", "tray|set_tooltip", "tray|set_visible",
    // webview
    "webview|get_all_webviews", "webview|internal_toggle_devtools", "webview|webview_position",
    "webview|webview_size",
    // window
    "window|activity_name", "window|available_monitors", "window|close", "window|current_monitor",
    "window|cursor_position", "window|get_all_windows", "window|inner_position", "window|inner_size",
    "window|internal_toggle_maximize", "window|is_always_on_top", "window|is_closable", "window|is_decorated",
    "window|is_enabled", "window|is_focused", "window|is_fullscreen", "window|is_maximizable",
    "window|is_maximized", "window|is_minimizable", "window|is_minimized", "window|is_resizable",
    "window|is_visible", "window|minimize", "window|monitor_from_point", "window|outer_position",
    "window|outer_size", "window|primary_monitor", "window|scale_factor", "window|scene_identifier",
    "window|set_theme", "window|show", "window|start_dragging", "window|theme", "window|title",
    "window|toggle_maximize",
};

constexpr std::string_view kTrayPanelOperations[] = {"event|emit", "event|emit_to", "event|listen",
                                                     "event|unlisten", "window|set_background_color"};

constexpr std::string_view kCardOperations[] = {"event|listen", "event|unlisten", "window|set_background_color"};

// What the agent pages of server windows may call, for own and remote pages.
constexpr std::string_view kServerWindowOperations[] = {"window|close", "window|is_maximized", "window|minimize",
                                                        "window|start_dragging", "window|toggle_maximize"};

// The notifications plug-in serves its operations through its own router (it
// knows nothing of this program's command table); its declaration here
// mirrors the plug-in's own table, so that its grants come from the same
// place as every other plug-in's.
std::span<const CommandEntry> notifications_operations() {
  static const std::vector<CommandEntry> declared = [] {
    std::vector<CommandEntry> entries;
    for (const auto& op : kvr::notifications::operations()) {
      Callers callers = Callers::None;
      if (op.granted)
        callers = op.caller == kNotificationCardsWindow ? Callers::NotificationCards : Callers::Main;
      entries.push_back(unbuilt_command(op.name, RunMode::Task, callers));
    }
    return entries;
  }();
  return declared;
}

constexpr std::string_view kAgentPages = "http://127.0.0.1:*";

std::string plugin_key(std::string_view plugin, std::string_view operation) {
  return "plugin:" + std::string(plugin) + "|" + std::string(operation);
}
std::string plugin_key(std::string_view operation) { return "plugin:" + std::string(operation); }

shell::AccessTable access_table() {
  shell::AccessTable access;
  auto agent_pages = *shell::UrlPattern::parse(kAgentPages);
  const std::string server_windows = std::string(kServerWindowPrefix) + "*";
  auto grant_server_windows = [&](std::string key) {
    access.allow(key, CommandGrant::own({server_windows}));
    access.allow(std::move(key), CommandGrant::remote_pages(agent_pages, {server_windows}));
  };
  // Grants `key` to each of `callers`.
  auto grant = [&](const std::string& key, Callers callers) {
    if (includes(callers, Callers::Main)) access.allow(key, CommandGrant::own({std::string(kMainWindow)}));
    if (includes(callers, Callers::TrayPanel)) access.allow(key, CommandGrant::own({std::string(kTrayPanelWindow)}));
    if (includes(callers, Callers::ServerWindows)) grant_server_windows(key);
    if (includes(callers, Callers::NotificationCards))
      access.allow(key, CommandGrant::own({std::string(kNotificationCardsWindow)}));
  };
  for (const CommandEntry& command : app_command_table()) grant(std::string(command.name), command.callers);
  for (const PluginOperations& plugin : plugin_declarations())
    for (const CommandEntry& op : plugin.operations) grant(plugin_key(plugin.plugin, op.name), op.callers);
  for (auto op : kMainOperations) access.allow(plugin_key(op), CommandGrant::own({std::string(kMainWindow)}));
  for (auto op : kTrayPanelOperations) access.allow(plugin_key(op), CommandGrant::own({std::string(kTrayPanelWindow)}));
  for (auto op : kCardOperations) access.allow(plugin_key(op), CommandGrant::own({std::string(kNotificationCardsWindow)}));
  for (auto op : kServerWindowOperations) grant_server_windows(plugin_key(op));
  return access;
}

shell::WindowSpec main_window() {
  shell::WindowSpec w;
  w.label = "main";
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
  return w;
}

shell::WindowSpec tray_panel_window() {
  shell::WindowSpec w;
  w.label = "tray-panel";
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
          {kvr::notifications::kPluginName, notifications_operations()},
          os_info_operations(),
          dialog_operations(),
          opener_operations()};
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
