/*
 * Passes each window event to the server-window handler first, then exits with code 0 once the
 * main window is destroyed.
 */
#include "apps/desktop/app/window_events.h"

#include "apps/desktop/servers/window.h"
#include "shell/core/app.h"

// The windows' labels.
#include "apps/desktop/core/command_table.h"

namespace twk::desktop {

void on_app_window_event(shell::App& app, shell::WindowEvent& event) {
  on_server_window_event(app, event);
  if (event.kind() == shell::WindowEventKind::Destroyed && event.label() == kMainWindow) app.exit(0);
}

}  // namespace twk::desktop
