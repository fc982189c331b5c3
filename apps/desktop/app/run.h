#pragma once
// The process start of tarnwick-desktop: plug-ins in their order, the
// configuration built on its own thread, the dispatcher, setup and the run
// events.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/app/setup.h"
#include "base/async.h"
#include "shell/core/app.h"
#include "shell/core/backend.h"
#include "shell/core/page_assets.h"

namespace twk::desktop {

struct DesktopLaunch {
  const shell::PageAssets* pages = nullptr;
  std::unique_ptr<shell::Backend> backend;  // nothing: the GTK one
  std::shared_ptr<Runtime> runtime;
  SetupOptions setup;
  // Off for the headless command runner, which must not take over (or hand
  // over to) a running application.
  bool single_instance = true;
};

// The start up to the event loop: registers the plug-ins, builds the
// configuration on a thread with an 8 MiB stack (a failure there ends the
// process abnormally), installs the dispatcher and the setup routine, and
// builds the application (every plug-in's setup runs now).
expected<std::unique_ptr<shell::App>, shell::ShellError> build_desktop(DesktopLaunch launch);

// How long the end of the program waits for the runtime's work in flight.
inline constexpr std::chrono::milliseconds kRuntimeStopLimit{1500};

// Stops the runtime and waits at most `limit` for it: true when it has
// stopped (its threads joined), false when work in flight (a download
// retrying, a blocking call that hangs) still runs. The stop then goes on
// by itself; the caller ends the process anyway, and the work ends with it.
bool stop_runtime_within(std::shared_ptr<Runtime> runtime, std::chrono::milliseconds limit = kRuntimeStopLimit);

// Builds and runs the application, then ends the process: with the event
// loop's code, with 1 and "Tarnwick не удалось запустить: {}" when the build
// fails, abnormally when setup fails. `started` runs on the main thread just
// before the loop starts.
[[noreturn]] void run_desktop(DesktopLaunch launch, std::function<void(shell::App&)> started = {});

// The process entry's only call. Never returns: exits with the event loop's
// code, with 1 and "Tarnwick не удалось запустить: {}" when the build
// fails, and abnormally when setup fails.
[[noreturn]] void run();
[[noreturn]] void run_with_pages(const shell::PageAssets& pages);

}  // namespace twk::desktop
