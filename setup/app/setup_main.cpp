#include "setup/app/setup_main.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "platform/user_folders.h"
#include "setup/app/catalog.h"
#include "setup/app/command_line.h"
#include "setup/app/commands.h"
#include "setup/app/setup_config.h"
#include "setup/app/setup_run.h"
#include "setup/app/web_data.h"
#include "setup/engine/paths.h"
#include "shell/core/image.h"

namespace twk::setup {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

struct ContextJob {
  const shell::PageAssets* pages;
  std::optional<shell::AppConfig> config;
};

// Builds the context on a thread with an 8 MiB stack and waits for it.
shell::AppConfig context_on_own_thread(const shell::PageAssets& pages) {
  ContextJob job{&pages, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(
          &thread, &attr,
          [](void* p) -> void* {
            auto* j = static_cast<ContextJob*>(p);
            try {
              j->config.emplace(generate_context(*j->pages));
            } catch (...) {
              j->config.reset();
            }
            return nullptr;
          },
          &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  if (pthread_join(thread, nullptr) != 0 || !job.config) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    end_process(kExitContextFailed);
  }
  return std::move(*job.config);
}

// The start-up hook: the window "main" takes the product's icon. An empty
// icon means none; bytes that are no PNG fail the start.
expected<void, std::string> set_window_icon(shell::App& app) {
  auto state = app.try_state<State>();
  if (!state) return unexpected<std::string>("setup state missing");
  auto window = app.get_window(kMainWindow);
  if (!window || state->product.icon.empty()) return {};
  const auto& bytes = state->product.icon;
  auto image = shell::decode_png({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!image) return unexpected<std::string>(image.error().message);
  if (auto set = window->set_icon(std::move(*image)); !set) return unexpected<std::string>(set.error().message);
  return {};
}

}  // namespace

void run_window_app(Product product, bool remove, bool passive, bool restart, const shell::PageAssets& pages) {
  shell::AppConfig config = context_on_own_thread(pages);
  config.windows.front().title = product.name + " Setup";
  // The window's web data serves this run and the setup windows open beside
  // it: what a killed run left goes now, this run's when it ends (unless
  // another window still uses it).
  WebDataClaim web_data = WebDataClaim::for_identifier(config.identity.identifier);

  auto runtime = std::make_shared<Runtime>();
  shell::Builder builder(std::move(config));
  builder.manage(State(std::move(product), remove, passive, restart));
  builder.manage(real_setup_services(runtime));
  builder.setup(set_window_icon);
  builder.commands(invoke_handler);
  builder.on_window_event(on_close_requested);
  auto app = builder.build();
  if (!app) end_process(kExitFailed);
  runtime->set_main_poster((*app)->main_poster());
  auto code = (*app)->run();
  runtime->set_main_poster({});
  runtime->stop();
  web_data.release();
  // A failed start (the window's icon refused) ends like a failed build.
  end_process(code ? *code : kExitFailed);
}

int setup_main(const std::vector<std::string>& args, std::string_view catalog, const shell::PageAssets& pages) {
  const CommandLine cl = read_command_line(args);
  auto product = find_product(catalog, cl.product_id);
  if (!product) return kExitFailed;
  if (cl.silent) {
    if (!run_setup(*product, cl.remove, std::nullopt)) return kExitFailed;
    if (cl.restart && !launch_app(*product)) return kExitFailed;
    return kExitOk;
  }
  run_window_app(std::move(*product), cl.remove, cl.passive, cl.restart, pages);
}

}  // namespace twk::setup
