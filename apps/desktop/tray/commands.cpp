// The seven tray commands. Their own failures are a TrayError, which reaches
// the page as its message alone, a plain JSON string.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/core/process_arguments.h"
#include "apps/desktop/stores/store_files.h"
#include "apps/desktop/tray/tray.h"
#include "apps/desktop/tray/tray_error.h"
#include "base/json.h"

namespace twk::desktop::tray {

namespace {

using shell::CommandRequest;

using Kind = TrayError::Kind;

Answer refuse(const TrayError& error) { return unexpected(json::Value(error.message())); }

Answer missing_state(CommandRequest& r) {
  auto state = r.state<TrayState>();
  return unexpected(shell_error_value(state.error()));
}

Answer run_tray_set_menu(CommandRequest& r) {
  auto menu = r.arg<json::Value>("menu");
  if (!menu) return unexpected(shell_error_value(menu.error()));
  auto state = r.app().try_state<TrayState>();
  if (!state) return missing_state(r);
  const std::string text = json::write_sorted(*menu);
  auto snapshot = parse_tray_snapshot(text);
  if (!snapshot) return refuse(TrayError::of(Kind::MenuInvalid, snapshot.error()));
  // The stored document is the canonical one: what the file holds.
  auto document = json::parse(text);
  if (!document) return refuse(TrayError::of(Kind::MenuInvalid, document.error().text()));
  bool equal = false, was_dirty = false;
  {
    std::lock_guard lock(state->lock);
    if (state->raw_snapshot) {
      equal = *state->raw_snapshot == *document;
      was_dirty = state->dirty;
    }
    state->dirty = false;
  }
  if (equal && !was_dirty) return json::Value();
  if (!equal)
    if (auto written = write_tray_menu_file(state->data_folder, text); !written)
      report_line("трей: снимок меню не сохранён: " + written.error());
  if (auto applied = apply_tray_menu(r.app(), std::move(*snapshot), std::move(*document)); !applied)
    return refuse(TrayError::of(Kind::MenuFailed, applied.error()));
  return json::Value();
}

Answer run_tray_select(CommandRequest& r) {
  auto id = r.arg<std::string>("id");
  if (!id) return unexpected(shell_error_value(id.error()));
  auto checked_arg = r.optional_arg<json::Value>("checked");
  if (!checked_arg) return unexpected(shell_error_value(checked_arg.error()));
  std::optional<bool> checked;
  if (*checked_arg && !(*checked_arg)->is_null()) {
    if (!(*checked_arg)->is_bool())
      return unexpected(shell_error_value(shell::invalid_args(r.key(), "checked", "expected a boolean or null")));
    checked = (*checked_arg)->as_bool();
  }
  select_tray_item(r.app(), *id, checked);
  return json::Value();
}

// How long the page is to wait for a tray host: in a start at sign-in that
// finds none yet, what is left of the wait begun when the icon was made;
// else 0. GNOME too: its AppIndicator extension, which brings the host,
// can come after the program, and whether it will cannot be seen before.
std::chrono::milliseconds host_wait(shell::App& app, const TrayState* state, bool minimized, bool available) {
  using namespace std::chrono;
  if (!state || !minimized || available) return milliseconds::zero();
  auto slot = app.try_state<TrayIconSlot>();
  if (!slot || !slot->icon) return milliseconds::zero();
  begin_host_wait(*state);
  if (tray_host_wait_end().load(std::memory_order_relaxed) == 0) return milliseconds::zero();
  const auto left = duration_cast<milliseconds>(tray_host_wait_end_point() - steady_clock::now());
  return std::max(left, milliseconds::zero());
}

Answer run_tray_launch(CommandRequest& r) {
  auto state = r.app().try_state<TrayState>();
  bool minimized = false;
  if (state) {
    minimized = state->launched_minimized;
  } else {
    const auto args = process_arguments();
    minimized = std::ranges::find(args, "--minimized") != args.end();
  }
  const bool available = tray_available(r.app());
  const json::Value tray = tray_availability(r.app());
  const auto wait = host_wait(r.app(), state.get(), minimized, available);
  return json::Value(json::Object{{"minimized", minimized},
                                  {"trayAvailable", available},
                                  {"trayReason", *tray.find("reason")},
                                  {"hostWaitMs", static_cast<std::int64_t>(wait.count())}});
}

Answer run_tray_menu(CommandRequest& r) {
  auto state = r.app().try_state<TrayState>();
  if (!state) return missing_state(r);
  std::lock_guard lock(state->lock);
  return state->raw_snapshot ? *state->raw_snapshot : json::Value();
}

Answer run_tray_quit(CommandRequest& r) {
  // Answer before the exit request: once the loop ends nothing is delivered.
  r.resolve(json::Value());
  r.app().exit(0);
  return json::Value();
}

Answer run_tray_panel_hide(CommandRequest& r) {
  if (auto hidden = hide_tray_panel(r.app()); !hidden) return refuse(TrayError::of(Kind::PanelFailed, hidden.error()));
  return json::Value();
}

// One number of a layout: an object's member or an array's element.
expected<double, std::string> layout_number(const json::Value* n, std::string_view name) {
  if (n == nullptr) return unexpected("missing field `" + std::string(name) + "`");
  if (auto d = n->get_double()) return *d;
  return unexpected("invalid type of `" + std::string(name) + "`, expected a number");
}

// The members of a record in order, from an object with these keys or from
// an array of exactly that many elements.
expected<std::vector<const json::Value*>, std::string> layout_fields(const json::Value& v, std::string_view type,
                                                                    std::initializer_list<std::string_view> keys) {
  std::vector<const json::Value*> fields;
  if (v.is_object()) {
    for (auto key : keys) fields.push_back(v.find(key));
    return fields;
  }
  if (v.is_array()) {
    const auto& items = v.items();
    if (items.size() != keys.size())
      return unexpected("invalid length " + std::to_string(items.size()) + ", expected " + std::string(type) +
                        " with " + std::to_string(keys.size()) + " elements");
    for (const auto& item : items) fields.push_back(&item);
    return fields;
  }
  return unexpected("invalid type, expected " + std::string(type));
}

// The six numbers of a layout, all required: {width, height, card} or
// [width, height, card], the card {x, y, width, height} or [x, y, width, height].
expected<PanelLayout, std::string> read_layout(const json::Value& v) {
  auto outer = layout_fields(v, "struct PanelLayout", {"width", "height", "card"});
  if (!outer) return unexpected(outer.error());
  const json::Value* card = (*outer)[2];
  if (card == nullptr) return unexpected(std::string("missing field `card`"));
  auto inner = layout_fields(*card, "struct CardRect", {"x", "y", "width", "height"});
  if (!inner) return unexpected(inner.error());
  PanelLayout layout;
  for (auto [field, value, name] :
       {std::tuple{&layout.width, (*outer)[0], "width"}, std::tuple{&layout.height, (*outer)[1], "height"},
        std::tuple{&layout.card.x, (*inner)[0], "x"}, std::tuple{&layout.card.y, (*inner)[1], "y"},
        std::tuple{&layout.card.width, (*inner)[2], "width"}, std::tuple{&layout.card.height, (*inner)[3], "height"}}) {
    auto read = layout_number(value, name);
    if (!read) return unexpected(read.error());
    *field = *read;
  }
  return layout;
}

Answer run_tray_panel_resize(CommandRequest& r) {
  auto value = r.arg<json::Value>("layout");
  if (!value) return unexpected(shell_error_value(value.error()));
  auto layout = read_layout(*value);
  if (!layout) return unexpected(shell_error_value(shell::invalid_args(r.key(), "layout", layout.error())));
  if (!panel_layout_in_limits(*layout)) return refuse(TrayError::of(Kind::PanelSize));
  auto state = r.app().try_state<TrayState>();
  if (!state) return missing_state(r);
  std::optional<IconRect> icon;
  std::optional<bool> open_now;
  {
    std::lock_guard lock(state->lock);
    state->panel_layout = *layout;
    icon = state->icon_rect;
    open_now = std::exchange(state->open_when_measured, std::nullopt);
  }
  auto panel = r.app().get_window(kPanelLabel);
  if (!panel || !icon) return json::Value();
  auto visible = panel->is_visible();
  if (!visible) return refuse(TrayError::of(Kind::PanelFailed, visible.error().message));
  // The right click that loaded the page.
  if (!*visible && open_now) {
    if (auto opened = open_tray_panel(r.app(), *panel, *icon, *layout, *open_now); !opened)
      return refuse(TrayError::of(Kind::PanelFailed, opened.error()));
    return json::Value();
  }
  if (!*visible) return json::Value();
  if (auto placed = place_tray_panel(r.app(), *panel, *icon, *layout); !placed)
    return refuse(TrayError::of(Kind::PanelFailed, placed.error()));
  return json::Value();
}

// The tray's bodies read their arguments as they run: none has a caller
// check of its own beyond the window grants, so nothing lies between reading
// and running.
template <Answer (*Run)(CommandRequest&)>
DirectOperation at_once(CommandRequest& r) {
  return DirectRun([&r]() -> Answer { return Run(r); });
}

constexpr Callers kMain = Callers::Main;
constexpr Callers kPanel = Callers::TrayPanel;
constexpr CallerCheck kGrantsOnly = CallerCheck::GrantsOnly;

// Server windows call none of them.
constexpr CommandEntry kTrayCommands[] = {
    direct_command("tray_set_menu", kMain, at_once<run_tray_set_menu>, kGrantsOnly),
    direct_command("tray_launch", kMain, at_once<run_tray_launch>, kGrantsOnly),
    direct_command("tray_quit", kMain, at_once<run_tray_quit>, kGrantsOnly),
    direct_command("tray_select", kPanel, at_once<run_tray_select>, kGrantsOnly),
    direct_command("tray_menu", kPanel, at_once<run_tray_menu>, kGrantsOnly),
    direct_command("tray_panel_hide", kPanel, at_once<run_tray_panel_hide>, kGrantsOnly),
    direct_command("tray_panel_resize", kPanel, at_once<run_tray_panel_resize>, kGrantsOnly),
};

}  // namespace

std::span<const CommandEntry> tray_commands() { return kTrayCommands; }

}  // namespace twk::desktop::tray
