#pragma once
// The tray menu as the main page describes it: the snapshot, its rules, and
// the size the tray panel page reports.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace twk::desktop::tray {

inline constexpr std::size_t kMaxSnapshotBytes = 65536;
inline constexpr std::size_t kMaxTextChars = 160;
inline constexpr std::size_t kMaxItems = 40;
inline constexpr std::size_t kMaxQuickActions = 5;

enum class ItemKind : std::uint8_t { Action = 0, Check = 1, Submenu = 2, Danger = 3, Separator = 4 };

struct Item {
  std::string id;
  ItemKind kind = ItemKind::Action;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<Item> items;
};

// The tray's own one-time notice: title and body of the notification.
struct Notice {
  std::string text;
  std::string hint;
};

struct Snapshot {
  std::uint32_t version = 0;
  std::string language;
  std::string product;
  std::optional<std::string> status_line;
  std::string tooltip;
  std::vector<Item> items;
  bool confirm_quit = false;
  bool close_to_tray = false;
  Notice notice;
};

struct CardRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The panel page's measurement, in CSS pixels.
struct PanelLayout {
  double width = 0, height = 0;
  CardRect card;
};

// Checks `text` (a snapshot document as UTF-8 text) against every rule and
// decodes it; the error is the first broken rule's Russian message.
expected<Snapshot, std::string> parse_tray_snapshot(std::string_view text);

// One validated text: not blank, at most 160 characters, no control characters.
expected<void, std::string> check_tray_text(std::string_view name, std::string_view text);

// One item (and its submenu's items). `ids` and `count` are shared by every
// call for one snapshot.
expected<void, std::string> check_tray_item(const Item& item, bool in_submenu, std::set<std::string>& ids,
                                            std::size_t& count);

// Top-level items that are neither separators nor one of the reserved ids.
std::size_t count_quick_actions(const std::vector<Item>& items);

// The reserved item ids.
inline constexpr std::string_view kOpenId = "open";
inline constexpr std::string_view kSettingsId = "settings";
inline constexpr std::string_view kCheckUpdatesId = "check-updates";
inline constexpr std::string_view kQuitId = "quit";

}  // namespace twk::desktop::tray
