#pragma once
// Ends a test's application and the runtime its commands run on, in the one
// order that is safe: nothing more is posted to the main thread, the
// runtime's workers stop (and with them every task that still holds the
// application's state), then the application goes. Both may be called
// again; a fixture with members the application uses (a data folder) calls
// tear_down_app from its own destructor, before those members go.
#include <memory>

#include "base/async/runtime.h"

namespace twk::rig {

// Once the loop has ended: no work reaches the application any more.
inline void stop_runtime(Runtime& runtime) {
  runtime.set_main_poster({});
  runtime.stop();
}

template <class App>
void tear_down_app(Runtime& runtime, std::unique_ptr<App>& app) {
  stop_runtime(runtime);
  app.reset();
}

}  // namespace twk::rig
