/*
 * Builds the desktop program's operating-system plug-ins: single instance, start at sign-in, OS
 * notifications, system information, the file-open dialog and the URL opener. Each command plug-in
 * serves a constant table of entries whose start function reads and checks the request's arguments
 * and managed state, returning the shell error at once, and otherwise returns the operation that
 * answers later: direct, as a task on the runtime, or through a responder. The single-instance
 * plug-in claims the instance socket in its setup and keeps the listener in managed state until
 * the Exit run event drops it. The autostart plug-in stores its arguments in state at setup for
 * its operations to read.
 */
#include "apps/desktop/app/platform_plugins.h"


#include <cstdio>
#include <cstdlib>
#include <memory>

#include "apps/desktop/core/app_runtime.h"
#include "base/files.h"
#include "platform/autostart.h"
#include "platform/file_dialog.h"
#include "platform/opener.h"
#include "platform/os_info.h"
#include "platform/os_notifications.h"
#include "platform/single_instance.h"

namespace twk::desktop {
namespace {

using shell::CommandRequest;

// The listener lives as long as the application's state.
struct InstanceGuard {
  // Shared so that managed state keeps the listener alive; resetting it at the Exit run event ends
  // it before the state does.
  std::shared_ptr<platform::InstanceListener> listener;
};

// This process's arguments (without the program) and working folder.
platform::InstanceStart this_start() {
  platform::InstanceStart start;
  start.args = process_arguments();
  std::error_code ec;
  // With the error_code form a failing lookup yields an empty folder instead of throwing.
  start.cwd = std::filesystem::current_path(ec).string();
  return start;
}

// A plug-in's answer: the value (null for none), or its error's text.
Answer plain_answer(expected<void, std::string> result) {
  // Success becomes a JSON null; a failure's text becomes the rejection value.
  if (result) return json::Value();
  return unexpected(json::Value(std::move(result.error())));
}

// The arguments the sign-in entry starts the program with.
struct AutostartArgs {
  std::vector<std::string> args;
};

// The sign-in entry's operations.
template <expected<void, std::string> (platform::Autostart::*change)() const>
DirectOperation start_autostart_change(CommandRequest& r) {
  // Looked up when the request starts, so a missing AutostartArgs state fails the call before
  // anything runs.
  auto args = r.state<AutostartArgs>();
  if (!args) return unexpected(args.error());
  return [args = std::move(*args)]() -> Answer {
    // The entry is built afresh on every call from the stored arguments.
    auto entry = platform::Autostart::for_this_program(args->args);
    if (!entry) return unexpected(json::Value(entry.error()));
    // `change` is a member-function pointer, so this one start function serves both enable and
    // disable.
    return plain_answer(((*entry).*change)());
  };
}

DirectOperation start_autostart_is_enabled(CommandRequest& r) {
  auto args = r.state<AutostartArgs>();
  if (!args) return unexpected(args.error());
  return [args = std::move(*args)]() -> Answer {
    auto entry = platform::Autostart::for_this_program(args->args);
    if (!entry) return unexpected(json::Value(entry.error()));
    // is_enabled answers a bool itself rather than going through plain_answer.
    return json::Value(entry->is_enabled());
  };
}

// Granted to no window: the shell registers it, no page calls it.
constexpr Callers kNoWindow = Callers::None;
constexpr CallerCheck kGrantsOnly = CallerCheck::GrantsOnly;

// Callable by the main window only, unlike the other tables, which list no window.
constexpr CommandEntry kAutostartOperations[] = {
    direct_command("disable", Callers::Main, start_autostart_change<&platform::Autostart::disable>, kGrantsOnly),
    direct_command("enable", Callers::Main, start_autostart_change<&platform::Autostart::enable>, kGrantsOnly),
    direct_command("is_enabled", Callers::Main, start_autostart_is_enabled, kGrantsOnly),
};

// Reads the dialog's `options` argument: title, defaultPath, filters
// [{name, extensions}], multiple, directory; each optional.
expected<platform::OpenDialogOptions, shell::ShellError> read_dialog_options(const CommandRequest& r) {
  platform::OpenDialogOptions options;
  auto value = r.optional_arg<json::Value>("options");
  if (!value) return unexpected(value.error());
  // No `options` argument: every field keeps its default.
  if (!*value) return options;
  const json::Value& o = **value;
  // Each rejection names the request's key and the `options` argument.
  auto bad = [&](std::string_view what) { return unexpected(shell::invalid_args(r.key(), "options", what)); };
  if (!o.is_object()) return bad("expected an object");
  // Shared rule for both helpers: a missing or null key keeps the default, a wrong type returns
  // false, and the call then fails with one message.
  auto text = [&](std::string_view key, auto& out) -> bool {
    const json::Value* v = o.find(key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->as_string();
    return true;
  };
  auto flag = [&](std::string_view key, bool& out) -> bool {
    const json::Value* v = o.find(key);
    if (!v || v->is_null()) return true;
    if (!v->is_bool()) return false;
    out = v->as_bool();
    return true;
  };
  // Evaluation stops at the first bad field; fields read before it are discarded with `options`.
  if (!text("title", options.title) || !text("defaultPath", options.default_path) ||
      !flag("multiple", options.multiple) || !flag("directory", options.directory))
    return bad("invalid type of a dialog option");
  if (const json::Value* filters = o.find("filters"); filters && !filters->is_null()) {
    if (!filters->is_array()) return bad("filters: expected an array");
    // Each filter must be an object with a text `name` and an array of texts, e.g. {"name":
    // "Logs", "extensions": ["log", "txt"]} gives one filter with two extensions; one non-text
    // extension fails the whole read.
    for (const auto& f : filters->items()) {
      const json::Value* name = f.is_object() ? f.find("name") : nullptr;
      const json::Value* exts = f.is_object() ? f.find("extensions") : nullptr;
      if (!name || !name->is_string() || !exts || !exts->is_array()) return bad("filters: expected {name, extensions}");
      platform::FileFilter filter{name->as_string(), {}};
      for (const auto& e : exts->items()) {
        if (!e.is_string()) return bad("filters: extensions are texts");
        filter.extensions.push_back(e.as_string());
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

}  // namespace

shell::Plugin single_instance_plugin(SecondStartHandler on_second) {
  return {.name = "single-instance", .setup = [on_second](shell::App& app) -> expected<void, std::string> {
            auto socket = platform::instance_socket_path();
            // Without a socket path the plug-in's setup, and so the build, fails with its message.
            if (!socket) return unexpected(socket.error().message);
            auto claim = platform::acquire_instance(*socket, this_start(), [&app, on_second](platform::InstanceStart s) {
              // The handler is posted to the main thread, so `on_second` always runs there; it
              // holds `app` by reference.
              app.post_main([&app, on_second, s = std::move(s)]() mutable {
                on_second(app, std::move(s.args), std::move(s.cwd));
              });
            });
            if (!claim) return unexpected(claim.error().message);
            if (claim->handed_over()) {
              // The running instance has the start now.
              std::fflush(nullptr);
              // _Exit runs no destructors or exit handlers, so buffered output is flushed first.
              std::_Exit(0);
            }
            app.manage(InstanceGuard{claim->listener});
            return {};
          },
          .on_run_event = [](shell::App& app, shell::RunEvent& event) {
            // The socket goes with the loop, so the next start need not
            // find it stale.
            if (event.kind() != shell::RunEventKind::Exit) return;
            // try_state, since the guard is absent when setup did not get this far.
            if (auto guard = app.try_state<InstanceGuard>()) guard->listener.reset();
          }};
}

shell::Plugin autostart_plugin(std::vector<std::string> args) {
  return {.name = "autostart",
          .setup = [args](shell::App& app) -> expected<void, std::string> {
            // The arguments are copied into state; each autostart operation reads them through
            // `r.state`.
            app.manage(AutostartArgs{args});
            return {};
          },
          .commands = plugin_operations(autostart_operations())};
}

PluginOperations autostart_operations() { return {"autostart", kAutostartOperations}; }

namespace {

TaskOperation start_notify(CommandRequest& r) {
  auto title = r.arg<std::string>("title");
  // Title is required; body is optional and becomes empty when absent.
  if (!title) return unexpected(title.error());
  auto body = r.optional_arg<std::string>("body");
  if (!body) return unexpected(body.error());
  auto runtime = r.state<AppRuntime>();
  if (!runtime) return unexpected(runtime.error());
  // A lambda with no captures, invoked at once, taking its inputs by value: the coroutine frame
  // owns the runtime and both texts, which a capture of the temporary lambda would not outlive.
  return [](std::shared_ptr<Runtime> rt, std::string t, std::string b) -> asio::awaitable<Answer> {
    // The blocking call runs through the runtime; `[&]` refers to the frame's own texts, alive
    // until this await returns.
    auto shown = co_await rt->run_blocking([&] { return platform::show_os_notification("Tarnwick", t, b); });
    if (!shown) co_return unexpected(json::Value(shown.error().message()));
    // Two failure layers: the outer one from running the blocking call, the inner one from showing
    // the notification.
    if (!*shown) co_return unexpected(json::Value(shown->error()));
    co_return json::Value();
  }((*runtime)->runtime, std::move(*title), body->value_or(""));
}

// Permission needs no asking here: the check always answers true and the request always "granted".
constexpr CommandEntry kOsNotificationOperations[] = {
    direct_command(
        "is_permission_granted", kNoWindow,
        [](CommandRequest&) -> DirectOperation { return []() -> Answer { return json::Value(true); }; }, kGrantsOnly),
    direct_command(
        "request_permission", kNoWindow,
        [](CommandRequest&) -> DirectOperation { return []() -> Answer { return json::Value("granted"); }; },
        kGrantsOnly),
    task_command("notify", kNoWindow, start_notify, kGrantsOnly),
};

// One field of the system's information, as a text.
template <std::string platform::OsInfo::*field>
DirectOperation start_os_field(CommandRequest&) {
  // The member pointer picks the field; the system's information is read again at each call.
  return []() -> Answer { return json::Value(platform::os_info().*field); };
}

DirectOperation start_os_locale(CommandRequest&) {
  return []() -> Answer {
    platform::OsInfo info = platform::os_info();
    // An unknown (empty) locale answers null, not an empty text.
    return info.locale.empty() ? json::Value() : json::Value(info.locale);
  };
}

constexpr CommandEntry kOsInfoOperations[] = {
    direct_command("platform", kNoWindow, start_os_field<&platform::OsInfo::platform>, kGrantsOnly),
    direct_command("os_type", kNoWindow, start_os_field<&platform::OsInfo::platform>, kGrantsOnly),
    direct_command("family", kNoWindow, start_os_field<&platform::OsInfo::family>, kGrantsOnly),
    direct_command("version", kNoWindow, start_os_field<&platform::OsInfo::version>, kGrantsOnly),
    direct_command("arch", kNoWindow, start_os_field<&platform::OsInfo::arch>, kGrantsOnly),
    direct_command("hostname", kNoWindow, start_os_field<&platform::OsInfo::hostname>, kGrantsOnly),
    direct_command("locale", kNoWindow, start_os_locale, kGrantsOnly),
};

// The dialog answers when the user has chosen: the path, the paths (with
// `multiple`) or null.
ResponderOperation start_dialog_open(CommandRequest& r) {
  auto options = read_dialog_options(r);
  if (!options) return unexpected(options.error());
  // `multiple` is copied into the callback, since `options` is passed to the dialog call.
  return [options = std::move(*options)](shell::Responder responder) {
    platform::open_file_dialog(options, [responder, multiple = options.multiple](auto chosen) {
      if (!chosen) return responder.reject(json::Value(chosen.error()));
      // No choice (the dialog was closed) answers null; a single choice is its first path; with
      // `multiple` every path goes into an array.
      if (chosen->empty()) return responder.resolve(json::Value());
      if (!multiple) return responder.resolve(json::Value(chosen->front()));
      json::Value paths = json::Value::array();
      for (auto& p : *chosen) paths.push(json::Value(std::move(p)));
      responder.resolve(std::move(paths));
    });
  };
}

constexpr CommandEntry kDialogOperations[] = {
    responder_command("open", Callers::Main, start_dialog_open, kGrantsOnly),
};

DirectOperation start_open_url(CommandRequest& r) {
  auto url = r.arg<std::string>("url");
  if (!url) return unexpected(url.error());
  // The URL is checked only for being a text; the opener's failure text becomes the rejection.
  return [url = std::move(*url)]() -> Answer { return plain_answer(platform::open_url(url)); };
}

constexpr CommandEntry kOpenerOperations[] = {
    direct_command("open_url", kNoWindow, start_open_url, kGrantsOnly),
};

}  // namespace

// Each plug-in and its `…_operations` share one name and one table, so the commands served and the
// grants made from the declarations match.
shell::Plugin os_notification_plugin() {
  return {.name = "notification", .commands = plugin_operations(os_notification_operations())};
}
PluginOperations os_notification_operations() { return {"notification", kOsNotificationOperations}; }

shell::Plugin os_info_plugin() { return {.name = "os", .commands = plugin_operations(os_info_operations())}; }
PluginOperations os_info_operations() { return {"os", kOsInfoOperations}; }

shell::Plugin dialog_plugin() { return {.name = "dialog", .commands = plugin_operations(dialog_operations())}; }
PluginOperations dialog_operations() { return {"dialog", kDialogOperations}; }

shell::Plugin opener_plugin() { return {.name = "opener", .commands = plugin_operations(opener_operations())}; }
PluginOperations opener_operations() { return {"opener", kOpenerOperations}; }

}  // namespace twk::desktop
