// The "wisp-tray" plug-in: its setup, the icon's clicks, the window events
// it acts on (the panel's, and the close requests of "main" and of server
// windows) and the one-time notice that the application lives on in the tray.
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "apps/desktop/appearance/appearance.h"
#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/core/process_arguments.h"
#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/stores/store_files.h"
#include "apps/desktop/tray/tray.h"
#include "base/files.h"
#include "platform/os_info.h"
#include "platform/os_notifications.h"
#include "shell/core/image.h"

namespace twk::desktop::tray {

extern const std::string_view kTrayIcon16Png, kTrayIcon20Png, kTrayIcon24Png, kTrayIcon32Png, kTrayIcon40Png,
    kTrayIcon48Png;

namespace {

void report(std::string_view text) { report_line("трей: " + std::string(text)); }

template <class T>
void report_failure(const expected<T, shell::ShellError>& result) {
  if (!result) report(result.error().message);
}

template <class T>
void report_failure(const expected<T, std::string>& result) {
  if (!result) report(result.error());
}

// The scale of the primary monitor; nothing when there is none.
expected<std::optional<double>, std::string> primary_scale(shell::App& app) {
  auto monitor = app.primary_monitor();
  if (!monitor) return unexpected(monitor.error().message);
  if (!*monitor) return std::optional<double>();
  return std::optional<double>((*monitor)->scale_factor);
}

// The menu of the previous run, when it is usable; every problem skips it.
struct StoredMenu {
  Snapshot snapshot;
  json::Value document;
};
std::optional<StoredMenu> stored_menu(const std::filesystem::path& folder, std::string_view language) {
  auto text = read_file_bounded(folder / kMenuFile, kMaxSnapshotBytes + 1);
  if (!text || text->size() > kMaxSnapshotBytes) return std::nullopt;
  auto snapshot = parse_tray_snapshot(*text);
  if (!snapshot || snapshot->language != language) return std::nullopt;
  auto document = json::parse(*text);
  if (!document) return std::nullopt;
  return StoredMenu{std::move(*snapshot), std::move(*document)};
}

void refresh_icon_image(shell::App& app) {
  auto slot = app.try_state<TrayIconSlot>();
  if (!slot || !slot->icon) return;
  auto scale = primary_scale(app);
  if (!scale) return report(scale.error());
  const std::uint32_t size = pick_tray_icon(*scale);
  if (size == slot->current_size) return;
  if (auto set = slot->icon->set_image(tray_icon_png(size)); !set) return report(set.error());
  slot->current_size = size;
}

using Notify = std::function<expected<void, std::string>(std::string_view, std::string_view)>;

// The platform's notification failures already say "уведомление не показано".
void report_notice_failure(const std::string& error) {
  constexpr std::string_view kPrefix = "уведомление не показано: ";
  report(error.starts_with(kPrefix) ? error : std::string(kPrefix) + error);
}

// A notification service that owns its bus name but never answers holds
// the caller for its whole time-out: shown from the blocking pool.
asio::awaitable<void> show_notice_off_main(std::shared_ptr<Runtime> runtime, Notify notify, Notice notice) {
  auto shown = co_await runtime->run_blocking([&] { return notify(notice.text, notice.hint); });
  if (shown && !*shown) report_notice_failure(shown->error());
}

// Shows the notice when it is due, then counts it as shown for good,
// whether the notification could be shown or not.
void notice_step(shell::App& app, const CloseDecision& decision, const TrayPluginOptions& options) {
  if (!decision.notice_due || !decision.notice) return;
  Notify notify = options.notify ? options.notify : [](std::string_view title, std::string_view body) {
    return platform::show_os_notification("Tarnwick", title, body);
  };
  if (auto runtime = app.try_state<AppRuntime>(); runtime && runtime->runtime) {
    runtime->runtime->spawn(show_notice_off_main(runtime->runtime, std::move(notify), *decision.notice), "tray-notice");
  } else if (auto shown = notify(decision.notice->text, decision.notice->hint); !shown) {
    report_notice_failure(shown.error());
  }
  auto state = app.try_state<TrayState>();
  if (!state) return;
  {
    std::lock_guard lock(state->lock);
    state->notice_shown = true;
  }
  report_failure(mark_tray_notice_shown(state->data_folder));
}

// Whether "main" or a server window is on screen.
bool app_window_visible(shell::App& app) {
  for (auto& window : app.windows()) {
    if (window.label() != kMainLabel && !window.label().starts_with(kServerWindowPrefix)) continue;
    auto visible = window.is_visible();
    if (!visible || *visible) return true;  // unknown counts as visible: nothing is forced forward
  }
  return false;
}

// Windows hidden into a tray that is gone come back, unless a host shows
// the icon again (main thread).
void bring_back_unless_hosted(shell::App& app) {
  auto slot = app.try_state<TrayIconSlot>();
  if (slot && slot->icon && slot->icon->shown()) return;
  if (!app_window_visible(app)) show_app_window(app);
}

asio::awaitable<void> bring_back_after_grace(shell::App& app) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kTrayHostGrace);
  co_await timer.async_wait(asio::use_awaitable);
  app.post_main([&app] { bring_back_unless_hosted(app); });
}

// The tray host came, went or restarted: the main page hears the new state,
// and windows hidden into a tray that is gone come back once the host has
// stayed away for the grace (a bar that reloads is back within it).
void on_tray_changed(shell::App& app) {
  auto slot = app.try_state<TrayIconSlot>();
  if (!slot || !slot->icon) return;
  const bool shown = slot->icon->shown();
  const bool lost = slot->was_shown && !shown;
  slot->was_shown = shown;
  if (lost && !app_window_visible(app)) {
    if (auto runtime = app.try_state<AppRuntime>(); runtime && runtime->runtime)
      runtime->runtime->spawn(bring_back_after_grace(app), "tray-host-grace");
    else
      bring_back_unless_hosted(app);
  }
  if (app.get_window(kMainLabel)) report_failure(app.emit_to(kMainLabel, kTrayAvailabilityEvent, tray_availability(app)));
}

// Where the compositor places the panel and lists it among the windows
// (XWayland, Wayland without the layer shell), it carries the program's
// name there, not an empty title.
void title_listed_panel(shell::App& app) {
  if (platform::choose_desktop_roads(platform::read_display_facts()).panel != platform::PanelRoad::Listed) return;
  if (auto panel = app.get_window(kPanelLabel)) report_failure(panel->set_title(app.config().identity.product_name));
}

void hide_window(shell::App& app, std::string_view label) {
  if (auto window = app.get_window(label)) report_failure(window->hide());
}

void on_close_requested(shell::App& app, shell::WindowEvent& event, const TrayPluginOptions& options) {
  const bool is_main = event.label() == kMainLabel;
  if (!is_main && !event.label().starts_with(kServerWindowPrefix)) return;
  if (!is_main && options.leaving_server && options.leaving_server(app)) return;
  auto state = app.try_state<TrayState>();
  CloseDecision decision;
  if (state) decision = decide_close(*state, tray_available(app));
  if (is_main) {
    event.prevent_close();
    switch (decision.action) {
      case CloseAction::Exit:
        app.exit(0);
        return;
      case CloseAction::Ask:
        report_failure(app.emit_to(kMainLabel, "wisp-tray-quit", json::Value()));
        return;
      case CloseAction::Hide:
        main_closed_to_tray().store(true, std::memory_order_relaxed);
        hide_window(app, kMainLabel);
        notice_step(app, decision, options);
        return;
    }
  }
  // Quit or ask: the window goes, and the server layer ends the application
  // once it is gone.
  if (decision.action == CloseAction::Hide) {
    event.prevent_close();
    hide_window(app, event.label());
    notice_step(app, decision, options);
  }
}

}  // namespace

std::uint32_t pick_tray_icon(std::optional<double> scale) {
  const double target = std::round(scale.value_or(1.0) * 16);
  for (std::uint32_t size : kTrayIconSizes)
    if (!(target > size)) return size;
  return kTrayIconSizes[std::size(kTrayIconSizes) - 1];
}

std::string_view tray_icon_png(std::uint32_t size) {
  switch (size) {
    case 16:
      return kTrayIcon16Png;
    case 20:
      return kTrayIcon20Png;
    case 24:
      return kTrayIcon24Png;
    case 32:
      return kTrayIcon32Png;
    case 40:
      return kTrayIcon40Png;
    default:
      return kTrayIcon48Png;
  }
}

bool tray_available(shell::App& app) {
  auto slot = app.try_state<TrayIconSlot>();
  return slot && slot->icon && slot->icon->shown();
}

json::Value tray_availability(shell::App& app) {
  auto slot = app.try_state<TrayIconSlot>();
  const bool available = slot && slot->icon && slot->icon->shown();
  const platform::NoTrayReason reason =
      available ? platform::NoTrayReason::None
                : slot && slot->icon ? slot->icon->no_tray_reason() : platform::NoTrayReason::NoHost;
  return json::Value(json::Object{{"available", available},
                                  {"reason", available ? json::Value() : json::Value(std::string(
                                                                             platform::no_tray_reason_name(reason)))}});
}

void begin_host_wait(const TrayState& state) {
  if (!state.launched_minimized || state.late_host_wait <= std::chrono::milliseconds::zero()) return;
  std::int64_t none = 0;
  tray_host_wait_end().compare_exchange_strong(
      none, (std::chrono::steady_clock::now() + state.late_host_wait).time_since_epoch().count(),
      std::memory_order_relaxed);
}

expected<void, std::string> mark_tray_notice_shown(const std::filesystem::path& folder) {
  if (auto created = create_private_folders(folder); !created) return unexpected(created.error().message());
  auto written = write_file_atomically(folder / kNoticeMarker, "");
  if (!written) return unexpected(written.error().message());
  return {};
}

CloseDecision decide_close(TrayState& state, bool tray_shown) {
  CloseDecision d;
  std::lock_guard lock(state.lock);
  if (!state.snapshot) return d;
  if (state.snapshot->close_to_tray && tray_shown) {
    d.action = CloseAction::Hide;
    d.notice_due = !state.notice_shown;
  } else if (state.snapshot->confirm_quit) {
    d.action = CloseAction::Ask;
  }
  d.notice = state.snapshot->notice;
  return d;
}

expected<void, std::string> setup_tray_plugin(shell::App& app, const TrayPluginOptions& options) {
  auto folder = options.data_dir();
  if (!folder) return unexpected(folder.error());
  std::error_code ec;
  const bool notice_shown = std::filesystem::symlink_status(*folder / kNoticeMarker, ec).type() !=
                            std::filesystem::file_type::not_found && !ec;
  app.emplace<TrayState>(*folder, notice_shown);
  if (auto state = app.try_state<TrayState>()) {
    state->server_window_shows_page = options.server_window_shows_page;
    const auto args = options.arguments ? options.arguments() : process_arguments();
    state->launched_minimized = std::ranges::find(args, "--minimized") != args.end();
    state->late_host_wait = options.late_host_wait;
  }
  return {};
}

void start_tray_icon(shell::App& app, const TrayPluginOptions& options) {
  auto state = app.try_state<TrayState>();
  if (!state || app.try_state<TrayIconSlot>()) return;
  const std::filesystem::path& folder = state->data_folder;
  const std::optional<std::string> tag =
      options.language_tag ? options.language_tag() : [] {
        auto locale = platform::os_info().locale;
        return locale.empty() ? std::optional<std::string>() : std::optional<std::string>(locale);
      }();
  const NativeAppearance appearance = load_appearance(folder, AppearanceHint{tag, std::nullopt});
  const std::string language(appearance_enum_text(appearance.language));

  auto scale = primary_scale(app);
  if (!scale) return report(scale.error());
  const std::uint32_t size = pick_tray_icon(*scale);
  const std::string_view png = tray_icon_png(size);
  if (auto decoded = shell::decode_png(png); !decoded) return report(decoded.error().message);
  auto handler = [&app](const platform::TrayIconEvent& event) { on_tray_icon_event(app, event, Clock::now()); };
  auto icon = options.make_icon ? options.make_icon(png, handler) : platform::create_tray_icon("main", png, handler);
  if (!icon) return report(icon.error());
  std::shared_ptr<platform::TrayIcon> shared_icon(std::move(*icon));
  // A backend without a notification area (the headless one) has no icon.
  app.manage(TrayIconSlot{shared_icon, size, shared_icon && shared_icon->shown()});
  // A start at sign-in waits from now for a host that has not come yet, and
  // its page, slowed down by everything else that starts then, has as long
  // to decide.
  if (shared_icon) begin_host_wait(*state);
  if (shared_icon) shared_icon->set_on_change([&app] { on_tray_changed(app); });

  if (auto menu = stored_menu(folder, language)) {
    // A menu that cannot be applied never keeps the application from starting.
    report_failure(apply_tray_menu(app, std::move(menu->snapshot), std::move(menu->document)));
  }
}

void on_tray_icon_event(shell::App& app, const platform::TrayIconEvent& event, Clock::time_point now) {
  using Kind = platform::TrayIconEvent::Kind;
  using Button = platform::TrayIconEvent::Button;
  if (event.kind == Kind::Enter) return refresh_icon_image(app);
  if (event.kind != Kind::Click || !event.released) return;
  if (event.button == Button::Left) return show_app_window(app);
  if (event.button != Button::Right) return;

  auto panel = app.get_window(kPanelLabel);
  auto state = app.try_state<TrayState>();
  if (!panel || !state) return;
  const IconRect given{saturate_i32(event.icon_x), saturate_i32(event.icon_y), saturate_u32(event.icon_width),
                       saturate_u32(event.icon_height)};
  IconRect rect = given;
  if (rect.width == 0 || rect.height == 0)
    rect = IconRect{saturate_i32(event.pointer_x), saturate_i32(event.pointer_y), 1, 1};
  const auto inside = [](double p, std::int32_t start, std::uint32_t length) {
    const double end = std::min<double>(static_cast<double>(start) + length, std::numeric_limits<std::int32_t>::max());
    return p >= start && p < end;
  };
  const bool keyboard = given.width != 0 && given.height != 0 &&
                        !(inside(event.pointer_x, given.x, given.width) && inside(event.pointer_y, given.y, given.height));
  std::optional<PanelLayout> layout;
  {
    std::unique_lock lock(state->lock);
    auto visible = panel->is_visible();
    if (!visible) return report(visible.error().message);
    if (*visible) {
      // The locked form of hide_tray_panel.
      if (auto hidden = panel->hide(); !hidden) return report(hidden.error().message);
      state->panel_hidden_at = now;
      return;
    }
    // A click on the icon first takes the focus from an open panel, which
    // hides it: the same click must not open it again. A clock that went
    // backwards counts as no time passed.
    if (state->panel_hidden_at && (now < *state->panel_hidden_at || now - *state->panel_hidden_at < kReopenGuard))
      return;
    state->icon_rect = rect;
    layout = state->panel_layout;
    if (!layout) {
      // The panel's page loads at its first use; tray_panel_resize opens
      // the panel once the page has drawn and measured itself.
      state->open_when_measured = keyboard;
    }
  }
  if (!layout) return report_failure(panel->load_page());
  report_failure(open_tray_panel(app, *panel, rect, *layout, keyboard));
}

expected<void, std::string> open_tray_panel(shell::App& app, const shell::Window& panel, IconRect icon,
                                            const PanelLayout& layout, bool keyboard) {
  auto edge = place_tray_panel(app, panel, icon, layout);
  if (!edge) return unexpected(edge.error());
  if (auto shown = panel.show(); !shown) return unexpected(shown.error().message);
  if (auto focused = panel.focus(); !focused) return unexpected(focused.error().message);
  if (auto told = app.emit_to(kPanelLabel, "wisp-tray-panel-show",
                              json::Value(json::Object{{"keyboard", keyboard}, {"edge", edge_name(*edge)}}));
      !told)
    return unexpected(told.error().message);
  return {};
}

void on_tray_window_event(shell::App& app, shell::WindowEvent& event, const TrayPluginOptions& options) {
  using Kind = shell::WindowEventKind;
  // The icon's image follows the primary monitor's scale: looked at again
  // whenever a window gains the focus or its scale changes.
  if (event.kind() == Kind::Focused || event.kind() == Kind::ScaleChanged) refresh_icon_image(app);
  if (event.label() == kPanelLabel) {
    if (event.kind() == Kind::CloseRequested) {
      event.prevent_close();
      report_failure(hide_tray_panel(app));
    } else if (event.kind() == Kind::Unfocused) {
      // Later, on the loop: the focus moves inside window operations that
      // may hold the tray's lock.
      app.post_main([&app] { report_failure(hide_tray_panel(app)); });
    }
    return;
  }
  if (event.kind() == Kind::CloseRequested) on_close_requested(app, event, options);
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) { show_app_window(app); }

shell::Plugin tray_plugin(TrayPluginOptions options) {
  auto shared = std::make_shared<TrayPluginOptions>(std::move(options));
  return {.name = "wisp-tray",
          .setup = [shared](shell::App& app) { return setup_tray_plugin(app, *shared); },
          // The icon once the windows exist: the main page's web process
          // starts meanwhile, and the page asks for the tray only after.
          .on_run_event =
              [shared](shell::App& app, shell::RunEvent& event) {
                if (event.kind() != shell::RunEventKind::Ready) return;
                title_listed_panel(app);
                start_tray_icon(app, *shared);
              },
          .on_window_event = [shared](shell::App& app, shell::WindowEvent& event) {
            on_tray_window_event(app, event, *shared);
          }};
}

}  // namespace twk::desktop::tray
