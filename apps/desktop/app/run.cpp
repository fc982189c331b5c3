#include "apps/desktop/app/run.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <optional>

#include "apps/desktop/app/app_context.h"
#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/app/command_dispatcher.h"
#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app/own_folders.h"
#include "apps/desktop/app/platform_plugins.h"
#include "apps/desktop/app/window_events.h"
#include "apps/desktop/servers/server_state.h"
#include "apps/desktop/servers/window.h"
#include "apps/desktop/tray/tray.h"
#include "apps/desktop/update_client/https_get.h"
#include "apps/desktop/stores/store_files.h"
#include "kvr/notifications/plugin.h"
#include "twk_desktop_ui.h"

namespace twk::desktop {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const shell::PageAssets* pages;
  std::optional<shell::AppConfig> config;
};

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it. Any failure ends the process abnormally.
shell::AppConfig build_context_on_own_thread(const shell::PageAssets& pages) {
  ContextJob job{&pages, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0) std::abort();
  auto body = [](void* p) -> void* {
    auto* j = static_cast<ContextJob*>(p);
    pthread_setname_np(pthread_self(), "app-context");
    j->config.emplace(build_app_context(*j->pages));
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) std::abort();
  pthread_attr_destroy(&attr);
  if (pthread_join(thread, nullptr) != 0 || !job.config) std::abort();
  return std::move(*job.config);
}

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The tray on the application's data folder and the server layer's
// return-to-main flag (read only). A backend of the caller's own (the headless one) has
// no notification area: no icon.
tray::TrayPluginOptions tray_options(const DesktopLaunch& launch) {
  tray::TrayPluginOptions options;
  options.data_dir = launch.setup.data_dir ? launch.setup.data_dir : default_data_dir;
  if (launch.backend)
    options.make_icon = [](std::string_view, platform::TrayIconHandler) {
      return expected<std::unique_ptr<platform::TrayIcon>, std::string>(nullptr);
    };
  options.leaving_server = [](shell::App& app) {
    auto servers = app.try_state<ServerState>();
    return servers && servers->return_to_main.load();
  };
  options.server_window_shows_page = [](shell::App& app, const std::string& label) {
    return server_window_shows_page(app, label);
  };
  return options;
}

}  // namespace

expected<std::unique_ptr<shell::App>, shell::ShellError> build_desktop(DesktopLaunch launch) {
  // The plug-ins, in their order (the shell sets them up and calls their
  // run-event hooks in this order):
  //   single instance, start at sign-in, OS notifications, kvr-notifications,
  //   wisp-tray, OS information, native dialogs, URL opener.
  std::vector<shell::Plugin> plugins;
  if (launch.single_instance) plugins.push_back(single_instance_plugin(tray::on_second_instance));
  plugins.push_back(autostart_plugin({"--minimized"}));
  plugins.push_back(os_notification_plugin());
  plugins.push_back(kvr::notifications::notifications_plugin(
      kvr::notifications::Options{}, {.runtime = launch.runtime, .data_dir = launch.setup.data_dir}));
  plugins.push_back(tray::tray_plugin(tray_options(launch)));
  plugins.push_back(os_info_plugin());
  plugins.push_back(dialog_plugin());
  plugins.push_back(opener_plugin());

  shell::AppConfig config = build_context_on_own_thread(*launch.pages);
  // The pages' own website data (local storage shared by every window of
  // the program) lives in the data folder beside the program's files.
  if (launch.setup.data_dir)
    if (auto dir = launch.setup.data_dir()) config.web_data_dir = (*dir / "webview").string();
  shell::Builder builder(std::move(config));
  for (auto& plugin : plugins) builder.plugin(std::move(plugin));
  builder.manage(AppRuntime{launch.runtime});
  builder.commands(command_dispatcher);
  builder.on_window_event(on_app_window_event);
  builder.setup([options = std::move(launch.setup)](shell::App& app) { return setup_app(app, options); });
  if (launch.backend) builder.backend(std::move(launch.backend));
  return builder.build();
}

bool stop_runtime_within(std::shared_ptr<Runtime> runtime, std::chrono::milliseconds limit) {
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  std::thread([runtime = std::move(runtime), stopped] {
    runtime->stop();
    stopped->set_value();
  }).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

void run_desktop(DesktopLaunch launch, std::function<void(shell::App&)> started) {
  // Everything this program keeps (its settings, server list, notification
  // history, the web view's data and cache, downloaded updates) is the
  // user's alone, whatever umask the session set: folders 0700, files 0600.
  ::umask(077);
  {
    // Folders an earlier version made under the session's umask.
    const DataDirResolver resolve = launch.setup.data_dir ? launch.setup.data_dir : DataDirResolver(default_data_dir);
    const auto data = resolve();
    tighten_own_folders(own_folders(data ? &*data : nullptr));
  }
  if (!launch.runtime) launch.runtime = std::make_shared<Runtime>();
  auto runtime = launch.runtime;
  auto app = build_desktop(std::move(launch));
  if (!app) {
    report_line("Tarnwick не удалось запустить: " + app.error().message);
    end_process(1);
  }
  runtime->set_main_poster((*app)->main_poster());
  if (started) started(**app);
  auto code = (*app)->run(on_run_event);
  if (!code) {
    // The setup routine failed: nothing was shown, and the start ends
    // without an exit code of the program's own.
    report_line("Tarnwick: " + code.error().message);
    std::abort();
  }
  runtime->set_main_poster({});
  // A quit is never held up by work still running (a slow download and its
  // retries once kept the process, and its dead window, for two minutes):
  // downloads in flight end at once, and the rest gets a bounded wait.
  stop_all_downloads();
  if (!stop_runtime_within(runtime)) report_line("Tarnwick: незавершённая фоновая работа прервана выходом");
  end_process(*code);
}

void run_with_pages(const shell::PageAssets& pages) {
  DesktopLaunch launch;
  launch.pages = &pages;
  run_desktop(std::move(launch));
}

namespace {

// A GPU the web processes can draw with shows as a DRM render node.
bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void run() {
  // Without a GPU (no render node: a virtual machine, a remote display) GL is
  // Mesa's software llvmpipe, and Skia's GL drawing compiles a shader program
  // per effect through LLVM at start and keeps GL buffers beside the web
  // process's own: it doubled the web process's memory (about 290 MB against
  // 145 MB for the main page) and took half of the start's processor time.
  // There the pages are drawn by the CPU; the transparent windows keep
  // WebKit's compositor and the main window goes without it (main_window()
  // reads this variable). Set before any web process starts, which inherits
  // it; a value the user set is kept.
  //
  // There, too, scrollbars are the classic thin ones the pages style, not
  // overlay scrollbars: an overlay scrollbar fades out about a second after
  // it appears (after the first screen, and after every scroll), and the
  // fade redraws the whole window for two to three seconds, which software
  // compositing pays with one to two processor cores each time.
  if (!has_render_node()) {
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    ::setenv("GTK_OVERLAY_SCROLLING", "0", 0);
  }
  run_with_pages(page_assets());
}

}  // namespace twk::desktop
