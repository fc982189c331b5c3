#pragma once
// The application's window-event handler.
namespace twk::shell {
class App;
class WindowEvent;
}  // namespace twk::shell

namespace twk::desktop {

// Server windows first (their page loads and their end); then, once "main"
// is gone (its close was not held back), the application asks to exit with
// code 0, through the exit gate: nothing is left to show.
void on_app_window_event(shell::App& app, shell::WindowEvent& event);

}  // namespace twk::desktop
