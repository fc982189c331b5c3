#include "setup/app/setup_config.h"

#include "setup/app/commands.h"
#include "shell/core/image.h"

namespace twk::setup {

// The program's own icon (the default window icon), a PNG compiled in.
extern const std::string_view kSetupIconPng;

namespace {

shell::WindowSpec main_window() {
  shell::WindowSpec w;
  w.label = std::string(kMainWindow);
  w.url = "index.html";
  w.title = "Setup";
  w.inner_size = {920, 640};
  w.min_inner_size = shell::LogicalSize{640, 480};
  w.center = true;
  w.visible = false;  // shown by the page's "ready"
  w.focused = true;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = false;
  w.zoom_hotkeys = false;
  return w;
}

}  // namespace

shell::AppConfig generate_context(const shell::PageAssets& pages) {
  shell::AppConfig config;
  config.identity = {"KVR Setup", "0.1.0", "com.brellan.kvr.setup"};
  config.windows = {main_window()};
  config.csp = std::string(kSetupCsp);
  config.inject_bridge = true;
  // The program's own commands go to its handler, whose dispatcher admits
  // "main" only; the shell's operations are granted as declared.
  config.access.set_check_app_commands(false);
  shell::grant_declarations(config.access, setup_declarations());
  config.pages = &pages;
  // A missing or unreadable icon leaves the windows without a default one.
  if (auto icon = shell::decode_png(kSetupIconPng)) config.default_icon = std::move(*icon);
  return config;
}

}  // namespace twk::setup
