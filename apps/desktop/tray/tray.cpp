/*
 * Carries out the tray's menu and window actions on a shell::App. A parsed menu snapshot is pushed
 * to the icon as a tooltip and native menu, sent to an open panel page as "wisp-tray-menu", and
 * stored in TrayState under its mutex. select_tray_item later looks items up by id in that stored
 * snapshot to pick an action: bring a window forward, emit an event to "main" that is held until
 * its page listens, or exit. The panel window is placed beside the icon on the icon's monitor,
 * falling back to the primary one, and hiding it records the time under the same lock.
 */
#include "apps/desktop/tray/tray.h"

#include <cmath>
#include <utility>

#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/stores/store_files.h"
#include "base/files.h"
#include "base/text.h"

namespace twk::desktop::tray {
namespace {

// Limits in UTF-16 units: a cut tooltip keeps at most 126 units, and the appended "…" is one more
// unit, bringing it to 127.
constexpr std::size_t kTooltipUnits = 127;
constexpr std::size_t kTooltipCutUnits = 126;

void report(std::string_view text) { report_line("трей: " + std::string(text)); }

template <class T>
void report_failure(const expected<T, shell::ShellError>& result) {
  if (!result) report(result.error().message);
}

// Null when the plug-in's setup has not created the state; every caller below checks for that
// before using it.
std::shared_ptr<TrayState> tray_state(shell::App& app) { return app.try_state<TrayState>(); }

// Un-minimise, show and focus; each failure is printed and the next is tried.
void bring_forward(const shell::Window& window) {
  report_failure(window.unminimize());
  report_failure(window.show());
  report_failure(window.focus());
}

// The item with this id: a top-level item that is not a separator, else one
// inside that item's own list, in order.
const Item* find_item(const std::vector<Item>& items, std::string_view id) {
  // Searches one level deep, item by item: a matching child of an earlier item is found before a
  // later top-level item with the same id.
  for (const Item& item : items) {
    if (item.id == id && item.kind != ItemKind::Separator) return &item;
    for (const Item& child : item.items)
      if (child.id == id && child.kind != ItemKind::Separator) return &child;
  }
  return nullptr;
}

// The snapshot as a native menu, for hosts that show one.
std::vector<platform::TrayMenuEntry> native_menu(shell::App& app, const std::vector<Item>& items) {
  std::vector<platform::TrayMenuEntry> entries;
  for (const Item& item : items) {
    platform::TrayMenuEntry e;
    e.label = item.label;
    e.enabled = item.enabled;
    e.checked = item.checked;
    switch (item.kind) {
      case ItemKind::Separator:
        e.kind = platform::TrayMenuEntry::Kind::Separator;
        break;
      case ItemKind::Check:
        e.kind = platform::TrayMenuEntry::Kind::Check;
        break;
      case ItemKind::Submenu:
        e.kind = platform::TrayMenuEntry::Kind::Submenu;
        e.children = native_menu(app, item.items);
        break;
      default:
        e.kind = platform::TrayMenuEntry::Kind::Action;
    }
    // Separators and submenus get no callback. The callback copies the id and goes back through
    // select_tray_item, which checks the snapshot current at click time.
    if (item.kind != ItemKind::Separator && item.kind != ItemKind::Submenu)
      e.activate = [&app, id = item.id] { select_tray_item(app, id, std::nullopt); };
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

std::string cut_tooltip(std::string_view tooltip) {
  // Text of 127 units or fewer comes back unchanged; 200 ASCII characters come back as the first
  // 126 followed by "…".
  if (utf16_length(tooltip) <= kTooltipUnits) return std::string(tooltip);
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < tooltip.size();) {
    const auto lead = static_cast<unsigned char>(tooltip[i]);
    // The byte length comes from the UTF-8 lead byte; a 4-byte character counts as two UTF-16
    // units. With 125 units kept, such a character would reach 127 > 126, so it is dropped whole,
    // never split.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t char_units = length == 4 ? 2 : 1;
    if (units + char_units > kTooltipCutUnits) break;
    units += char_units;
    out.append(tooltip.substr(i, length));
    i += length;
  }
  return out + "…";
}

expected<void, std::string> apply_tray_menu(shell::App& app, Snapshot snapshot, json::Value document) {
  // A tooltip failure returns here, before the menu, the panel or the stored state change, so the
  // previous snapshot stays in place.
  if (auto slot = app.try_state<TrayIconSlot>(); slot && slot->icon) {
    if (auto set = slot->icon->set_tooltip(cut_tooltip(snapshot.tooltip)); !set) return unexpected(set.error());
    // Kept by the icon whatever its road now: a StatusNotifier host may come later.
    slot->icon->set_menu(native_menu(app, snapshot.items));
  }
  // The panel page is told only if its window exists.
  if (app.get_window(kPanelLabel)) {
    if (auto sent = app.emit_to(kPanelLabel, "wisp-tray-menu", document); !sent) return unexpected(sent.error().message);
  }
  auto state = tray_state(app);
  if (!state) return unexpected(std::string("состояние трея не создано"));
  std::lock_guard lock(state->lock);
  state->snapshot = std::move(snapshot);
  state->raw_snapshot = std::move(document);
  return {};
}

expected<void, std::string> write_tray_menu_file(const std::filesystem::path& folder, std::string_view text) {
  // The text is parsed only to reject invalid input; the exact text is what gets written, through
  // the .tmp sibling.
  if (auto checked = parse_tray_snapshot(text); !checked) return unexpected(checked.error());
  auto written = write_file_through(folder / kMenuFile, folder / (std::string(kMenuFile) + ".tmp"), text);
  if (!written) return unexpected(written.error().message());
  return {};
}

void select_tray_item(shell::App& app, std::string_view id, std::optional<bool> checked) {
  auto state = tray_state(app);
  if (!state) return;
  // The action is chosen under the lock and carried out after the lock's scope ends, so the
  // window, event and exit calls run without it.
  enum class Action { Open, Settings, CheckUpdates, Quit, Custom } action;
  json::Value reported;
  {
    std::lock_guard lock(state->lock);
    if (!state->snapshot) return;
    const Item* item = find_item(state->snapshot->items, id);
    // Unknown, disabled or submenu ids end the call with no effect.
    if (item == nullptr || !item->enabled || item->kind == ItemKind::Submenu) return;
    if (id == kOpenId) action = Action::Open;
    else if (id == kSettingsId) action = Action::Settings;
    else if (id == kCheckUpdatesId) action = Action::CheckUpdates;
    else if (id == kQuitId) action = Action::Quit;
    else {
      action = Action::Custom;
      if (item->kind == ItemKind::Check) {
        // A check item reports the caller's value, or else the opposite of the stored one: stored
        // true with no argument reports false. The stored flag is not changed here, only dirty is
        // set; other custom items report a default-constructed value.
        reported = checked.value_or(!item->checked);
        state->dirty = true;
      }
    }
  }
  // A choice made while "main"'s page still starts is held until the page
  // listens for it, not lost.
  const auto send = [&](std::string_view event, const json::Value& payload) {
    report_failure(app.emit_to(kMainLabel, event, payload, shell::App::EventDelivery::HeldUntilListened));
  };
  switch (action) {
    case Action::Open:
      show_app_window(app);
      break;
    case Action::Settings:
      show_main_window(app);
      send("wisp-tray-settings", json::Value());
      break;
    case Action::CheckUpdates:
      show_main_window(app);
      send("wisp-tray-check-updates", json::Value());
      break;
    case Action::Quit:
      // At once, whatever the snapshot's confirmQuit: the panel asks itself.
      app.exit(0);
      break;
    case Action::Custom:
      send("wisp-tray-action", json::Value(json::Object{{"id", std::string(id)}, {"checked", reported}}));
      break;
  }
}

void show_app_window(shell::App& app) {
  // The start-hidden flag is cleared first, as in show_main_window.
  start_hidden().store(false, std::memory_order_relaxed);
  auto state = tray_state(app);
  const auto shows_page = [&](const shell::Window& window) {
    // Without the state or without the callback, every server window counts as showing its page.
    return !state || !state->server_window_shows_page || state->server_window_shows_page(app, window.label());
  };
  std::optional<shell::Window> target;
  // The first matching window in app.windows() order wins; "main" is used only when none matches.
  for (auto& window : app.windows())
    if (!target && window.label().starts_with(kServerWindowPrefix) && shows_page(window)) target = window;
  if (!target) target = app.get_window(kMainLabel);
  if (target) bring_forward(*target);
}

void show_main_window(shell::App& app) {
  start_hidden().store(false, std::memory_order_relaxed);
  if (auto main = app.get_window(kMainLabel)) bring_forward(*main);
}

bool panel_layout_in_limits(const PanelLayout& l) {
  // The negated comparison also rejects NaN. The layout {368, 400, {24, 16, 320, 352}} passes:
  // 24+320=344 ≤ 369 and 16+352=368 ≤ 401.
  for (double v : {l.width, l.height, l.card.x, l.card.y, l.card.width, l.card.height})
    if (!(v >= 0 && v <= 4096)) return false;
  return l.card.width > 0 && l.card.height > 0 && l.card.x + l.card.width <= l.width + 1 &&
         l.card.y + l.card.height <= l.height + 1;
}

expected<void, std::string> hide_tray_panel(shell::App& app) {
  auto panel = app.get_window(kPanelLabel);
  if (!panel) return {};
  auto state = tray_state(app);
  std::unique_lock<std::mutex> lock;
  // The lock is taken only when the state exists, and it is held across the visibility check, the
  // hide and the timestamp.
  if (state) lock = std::unique_lock(state->lock);
  auto visible = panel->is_visible();
  if (!visible) return unexpected(visible.error().message);
  if (!*visible) return {};
  if (auto hidden = panel->hide(); !hidden) return unexpected(hidden.error().message);
  if (state) state->panel_hidden_at = Clock::now();
  return {};
}

expected<PanelEdge, std::string> place_tray_panel(shell::App& app, const shell::Window& panel, IconRect icon,
                                                  const PanelLayout& layout) {
  // The monitor is chosen by the icon's centre. If no monitor holds that point the primary one is
  // used; with neither, the panel is not moved and Bottom is returned.
  const double px = icon.x + 0.5 * icon.width;
  const double py = icon.y + 0.5 * icon.height;
  auto monitor = app.monitor_from_point(px, py);
  if (!monitor) return unexpected(monitor.error().message);
  if (!*monitor) {
    monitor = app.primary_monitor();
    if (!monitor) return unexpected(monitor.error().message);
    if (!*monitor) return PanelEdge::Bottom;
  }
  const shell::Monitor& m = **monitor;
  const WorkArea work{m.work_area.x, m.work_area.y, m.work_area.width, m.work_area.height};
  const PanelPlacement p = compute_panel_placement(icon, layout, work, m.scale_factor);
  // Moved, then sized, then moved again, so the last request the window receives is the target
  // position at its new size.
  if (auto moved = panel.set_position({p.x, p.y}); !moved) return unexpected(moved.error().message);
  if (auto sized = panel.set_size({p.width, p.height}); !sized) return unexpected(sized.error().message);
  if (auto moved = panel.set_position({p.x, p.y}); !moved) return unexpected(moved.error().message);
  return p.edge;
}

}  // namespace twk::desktop::tray
