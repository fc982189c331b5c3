#pragma once
// The tray's operations on the application: applying a menu, choosing an
// item, bringing windows forward, the panel window, the plug-in's handlers.
// All of them run on the shell's main thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/core/command_table.h"
#include "apps/desktop/tray/placement.h"
#include "apps/desktop/tray/snapshot.h"
#include "apps/desktop/tray/tray_state.h"
#include "base/result.h"
#include "platform/tray_icon.h"
#include "shell/core/app.h"

namespace twk::desktop::tray {

inline constexpr std::string_view kPanelLabel = kTrayPanelWindow;
inline constexpr std::string_view kMainLabel = kMainWindow;
inline constexpr std::string_view kMenuFile = "tray-menu.json";
inline constexpr std::string_view kNoticeMarker = "tray-notice-shown";
inline constexpr auto kReopenGuard = std::chrono::milliseconds(300);

// ---- The menu -------------------------------------------------------------

// At most 127 UTF-16 units as they are; longer: whole characters within 126
// units and "…".
std::string cut_tooltip(std::string_view tooltip);

// Tooltip, "wisp-tray-menu" to the panel, then the state.
expected<void, std::string> apply_tray_menu(shell::App& app, Snapshot snapshot, json::Value document);

// Checks `text` and writes it as tray-menu.json through tray-menu.json.tmp.
expected<void, std::string> write_tray_menu_file(const std::filesystem::path& folder, std::string_view text);

// The chosen item's action; nothing for an unknown, disabled or submenu id.
void select_tray_item(shell::App& app, std::string_view id, std::optional<bool> checked);

// Clears the start-hidden flag and brings the first server window that shows
// its server's page, or else "main", forward.
void show_app_window(shell::App& app);
// The same for "main" only.
void show_main_window(shell::App& app);

// The panel window's size limits: six numbers in 0…4096, a card of some size
// reaching at most one pixel past the page.
bool panel_layout_in_limits(const PanelLayout& layout);

// ---- The panel window -----------------------------------------------------

// Hides a visible "tray-panel" and remembers when.
expected<void, std::string> hide_tray_panel(shell::App& app);
// Places the panel beside `icon`, shows and focuses it and tells its page.
// Main thread, without the tray's lock.
expected<void, std::string> open_tray_panel(shell::App& app, const shell::Window& panel, IconRect icon,
                                            const PanelLayout& layout, bool keyboard);
// Sizes and moves the panel beside the icon (see placement.h).
expected<PanelEdge, std::string> place_tray_panel(shell::App& app, const shell::Window& panel, IconRect icon,
                                                  const PanelLayout& layout);

// ---- The commands -----------------------------------------------------------

// tray_set_menu, tray_select, tray_launch, tray_menu, tray_quit,
// tray_panel_hide, tray_panel_resize: name, callers and body.
std::span<const CommandEntry> tray_commands();

// Whether a tray icon is really shown now.
bool tray_available(shell::App& app);

// The event to "main" whenever that changes: {available, reason}, reason
// null while available, else "noHost" or "gnomeNeedsExtension".
inline constexpr std::string_view kTrayAvailabilityEvent = "wisp-tray-availability";
json::Value tray_availability(shell::App& app);

// ---- The plug-in ------------------------------------------------------------

inline constexpr std::uint32_t kTrayIconSizes[] = {16, 20, 24, 32, 40, 48};
// The size of the image for a primary monitor's scale (nothing: no monitor).
std::uint32_t pick_tray_icon(std::optional<double> scale);
// The embedded PNG of one of kTrayIconSizes.
std::string_view tray_icon_png(std::uint32_t size);

// How long a start at sign-in with "start minimised" waits for a tray host
// that has not come yet (the panel and the autostart entries start together,
// so the host often comes seconds after the program): a host within it keeps
// the window hidden, none shows it.
inline constexpr std::chrono::milliseconds kLateHostWait{20000};

struct TrayPluginOptions {
  std::function<expected<std::filesystem::path, std::string>()> data_dir;
  // Builds the icon (tests give their own; nothing: the platform's).
  std::function<expected<std::unique_ptr<platform::TrayIcon>, std::string>(std::string_view png,
                                                                           platform::TrayIconHandler)>
      make_icon{};
  // Shows the one-time notice (nothing: the desktop's notification service).
  std::function<expected<void, std::string>(std::string_view title, std::string_view body)> notify{};
  // The user's first preferred language tag (nothing: the system's locale).
  std::function<std::optional<std::string>()> language_tag{};
  // The server layer's return-to-main flag, read: a server window that
  // closes because its server was left always goes.
  std::function<bool(shell::App&)> leaving_server{};
  // True when the server window of this label shows its server's page (not
  // one still being opened, empty, nor one whose server is gone): only such
  // a window is brought forward in place of "main".
  std::function<bool(shell::App&, const std::string& label)> server_window_shows_page{};
  // How long the main page of a start at sign-in ("--minimized") that finds
  // no tray host waits for one before it shows its window.
  std::chrono::milliseconds late_host_wait = kLateHostWait;
  // The program's arguments (nothing: the process's own).
  std::function<std::vector<std::string>()> arguments{};
};

// How long a tray host may be gone before the windows hidden into it come
// back: a bar that reloads (swaymsg reload) restarts its host within it.
inline constexpr std::chrono::milliseconds kTrayHostGrace{2000};

// In a start at sign-in ("--minimized"), sets the end of the wait for a tray
// host (tray_host_wait_end) to now and the state's wait, unless it is set.
void begin_host_wait(const TrayState& state);

// "wisp-tray": setup, run-event hook and window events.
shell::Plugin tray_plugin(TrayPluginOptions options);

// The setup itself (the plug-in calls it): the tray's state, no icon yet.
expected<void, std::string> setup_tray_plugin(shell::App& app, const TrayPluginOptions& options);

// The icon and the menu of the previous run on it, once the windows exist
// and their pages load (the plug-in calls it at Ready): the main page's web
// process starts while the icon is built. A failure is reported and leaves
// the application without an icon, which the page reads as no tray.
void start_tray_icon(shell::App& app, const TrayPluginOptions& options);

// The icon's clicks; `now` is the monotonic clock's reading.
void on_tray_icon_event(shell::App& app, const platform::TrayIconEvent& event, Clock::time_point now);

// What closing "main" or a server window does.
enum class CloseAction { Exit, Hide, Ask };
struct CloseDecision {
  CloseAction action = CloseAction::Exit;
  bool notice_due = false;
  std::optional<Notice> notice;
};
// Decided under the state's lock. `tray_shown`: an icon is shown (without
// one nothing hides into the tray: hiding turns into the exit).
CloseDecision decide_close(TrayState& state, bool tray_shown);

// The window events the tray acts on: the panel's close and focus loss, the
// close requests of "main" and of server windows.
void on_tray_window_event(shell::App& app, shell::WindowEvent& event, const TrayPluginOptions& options);

// A second start of the program: brings the application forward.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// Writes the empty marker that the notice has been shown.
expected<void, std::string> mark_tray_notice_shown(const std::filesystem::path& folder);

}  // namespace twk::desktop::tray
