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
  std::shared_ptr<platform::InstanceListener> listener;
};

// This process's arguments (without the program) and working folder.
platform::InstanceStart this_start() {
  platform::InstanceStart start;
  start.args = process_arguments();
  std::error_code ec;
  start.cwd = std::filesystem::current_path(ec).string();
  return start;
}

template <class T>
void answer(CommandRequest& r, expected<T, std::string> result) {
  if (result) r.resolve(json::Value(std::move(*result)));
  else r.reject(json::Value(std::move(result.error())));
}

void answer(CommandRequest& r, expected<void, std::string> result) {
  if (result) r.resolve(json::Value());
  else r.reject(json::Value(std::move(result.error())));
}

// Reads the dialog's `options` argument: title, defaultPath, filters
// [{name, extensions}], multiple, directory; each optional.
expected<platform::OpenDialogOptions, shell::ShellError> read_dialog_options(const CommandRequest& r) {
  platform::OpenDialogOptions options;
  auto value = r.optional_arg<json::Value>("options");
  if (!value) return unexpected(value.error());
  if (!*value) return options;
  const json::Value& o = **value;
  auto bad = [&](std::string_view what) { return unexpected(shell::invalid_args(r.key(), "options", what)); };
  if (!o.is_object()) return bad("expected an object");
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
  if (!text("title", options.title) || !text("defaultPath", options.default_path) ||
      !flag("multiple", options.multiple) || !flag("directory", options.directory))
    return bad("invalid type of a dialog option");
  if (const json::Value* filters = o.find("filters"); filters && !filters->is_null()) {
    if (!filters->is_array()) return bad("filters: expected an array");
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
            if (!socket) return unexpected(socket.error().message);
            auto claim = platform::acquire_instance(*socket, this_start(), [&app, on_second](platform::InstanceStart s) {
              app.post_main([&app, on_second, s = std::move(s)]() mutable {
                on_second(app, std::move(s.args), std::move(s.cwd));
              });
            });
            if (!claim) return unexpected(claim.error().message);
            if (claim->handed_over()) {
              // The running instance has the start now.
              std::fflush(nullptr);
              std::_Exit(0);
            }
            app.manage(InstanceGuard{claim->listener});
            return {};
          },
          .on_run_event = [](shell::App& app, shell::RunEvent& event) {
            // The socket goes with the loop, so the next start need not
            // find it stale.
            if (event.kind() != shell::RunEventKind::Exit) return;
            if (auto guard = app.try_state<InstanceGuard>()) guard->listener.reset();
          }};
}

shell::Plugin autostart_plugin(std::vector<std::string> args) {
  return {.name = "autostart", .commands = [args](CommandRequest& r) {
            const std::string& op = r.name();
            if (op != "enable" && op != "disable" && op != "is_enabled") return false;
            auto entry = platform::Autostart::for_this_program(args);
            if (!entry) return r.reject(json::Value(entry.error())), true;
            if (op == "enable") answer(r, entry->enable());
            else if (op == "disable") answer(r, entry->disable());
            else r.resolve(json::Value(entry->is_enabled()));
            return true;
          }};
}

shell::Plugin os_notification_plugin() {
  return {.name = "notification", .commands = [](CommandRequest& r) {
            const std::string& op = r.name();
            if (op == "is_permission_granted") return r.resolve(json::Value(true)), true;
            if (op == "request_permission") return r.resolve(json::Value("granted")), true;
            if (op != "notify") return false;
            auto title = r.arg<std::string>("title");
            if (!title) return r.reject(title.error()), true;
            auto body = r.optional_arg<std::string>("body");
            if (!body) return r.reject(body.error()), true;
            auto runtime = r.state<AppRuntime>();
            if (!runtime) return r.reject(runtime.error()), true;
            (*runtime)->runtime->spawn(
                [](shell::Responder responder, std::shared_ptr<Runtime> rt, std::string t,
                   std::string b) -> asio::awaitable<void> {
                  auto shown = co_await rt->run_blocking([&] { return platform::show_os_notification("Tarnwick", t, b); });
                  if (!shown) responder.reject(json::Value(shown.error().message()));
                  else if (*shown) responder.resolve(json::Value());
                  else responder.reject(json::Value(shown->error()));
                }(r.responder(), (*runtime)->runtime, *title, body->value_or("")),
                "notification");
            return true;
          }};
}

shell::Plugin os_info_plugin() {
  return {.name = "os", .commands = [](CommandRequest& r) {
            const std::string& op = r.name();
            platform::OsInfo info = platform::os_info();
            std::optional<std::string> value;
            if (op == "platform" || op == "os_type") value = info.platform;
            else if (op == "family") value = info.family;
            else if (op == "version") value = info.version;
            else if (op == "arch") value = info.arch;
            else if (op == "hostname") value = info.hostname;
            else if (op == "locale") return r.resolve(info.locale.empty() ? json::Value() : json::Value(info.locale)), true;
            if (!value) return false;
            r.resolve(json::Value(std::move(*value)));
            return true;
          }};
}

shell::Plugin dialog_plugin() {
  return {.name = "dialog", .commands = [](CommandRequest& r) {
            if (r.name() != "open") return false;
            auto options = read_dialog_options(r);
            if (!options) return r.reject(options.error()), true;
            bool multiple = options->multiple;
            platform::open_file_dialog(*options, [responder = r.responder(), multiple](auto chosen) {
              if (!chosen) return responder.reject(json::Value(chosen.error()));
              if (chosen->empty()) return responder.resolve(json::Value());
              if (!multiple) return responder.resolve(json::Value(chosen->front()));
              json::Value paths = json::Value::array();
              for (auto& p : *chosen) paths.push(json::Value(std::move(p)));
              responder.resolve(std::move(paths));
            });
            return true;
          }};
}

shell::Plugin opener_plugin() {
  return {.name = "opener", .commands = [](CommandRequest& r) {
            if (r.name() != "open_url") return false;
            auto url = r.arg<std::string>("url");
            if (!url) return r.reject(url.error()), true;
            answer(r, platform::open_url(*url));
            return true;
          }};
}

}  // namespace twk::desktop
