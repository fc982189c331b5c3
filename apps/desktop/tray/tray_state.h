#pragma once
// The tray's shared state: one per process, created by the tray plug-in's
// setup and kept as the shell's managed state. One lock guards every field
// but the data folder; it is never held across a window operation that can
// re-enter the tray's handlers, a file write or an event.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/desktop/tray/snapshot.h"
#include "base/json.h"

namespace twk::platform {
class TrayIcon;
}
namespace twk::shell {
class App;
}

namespace twk::desktop::tray {

// Where the tray icon is, in physical pixels of the desktop.
struct IconRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const IconRect&) const = default;
};

using Clock = std::chrono::steady_clock;

struct TrayState {
  TrayState(std::filesystem::path folder, bool notice_was_shown)
      : data_folder(std::move(folder)), notice_shown(notice_was_shown) {}

  const std::filesystem::path data_folder;  // read without the lock

  std::mutex lock;
  std::optional<PanelLayout> panel_layout;
  std::optional<Snapshot> snapshot;      // the decoded form of raw_snapshot
  std::optional<json::Value> raw_snapshot;  // the page's document as last applied
  std::optional<Clock::time_point> panel_hidden_at;
  std::optional<IconRect> icon_rect;
  // A right click came before the panel's page had measured itself (its
  // page loads at the first click): the panel opens once it has, from the
  // keyboard or not.
  std::optional<bool> open_when_measured;
  bool notice_shown = false;
  bool dirty = false;  // a check item was chosen since the last tray_set_menu
  // Whether a server window shows its server's page (TrayPluginOptions).
  // Set once at setup, read without the lock.
  std::function<bool(shell::App&, const std::string& label)> server_window_shows_page;
  // Whether the program was started at sign-in ("--minimized"), and how long
  // such a start that finds no tray host waits for one (TrayPluginOptions).
  // Set once at setup, read without the lock.
  bool launched_minimized = false;
  std::chrono::milliseconds late_host_wait{0};
};

// The tray icon "main" (managed state of its own; the icon is absent when it
// could not be built). Main thread only.
struct TrayIconSlot {
  std::shared_ptr<platform::TrayIcon> icon;
  std::uint32_t current_size = 0;  // the size of the image it shows
  bool was_shown = false;           // what the last change reported
};

}  // namespace twk::desktop::tray
