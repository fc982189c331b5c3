// Answers for the commands the main page makes while it starts, as a desktop
// backend with an empty profile gives them. Tests override what they need.
export const MAIN_PAGE_START = Object.freeze({
  get_appearance: null,
  save_appearance: null,
  tray_launch: { minimized: false, trayAvailable: true },
  app_start_hidden: null,
  tray_set_menu: null,
  tray_quit: null,
  app_update_check: null,
  server_active: null,
  servers_list: [],
  agent_latest_version: null,
  'plugin:autostart|is_enabled': false,
  'plugin:window|set_theme': null,
  'plugin:window|is_maximized': false,
});

export function answerMainPageStart(backend, overrides = {}) {
  for (const [command, answer] of Object.entries({ ...MAIN_PAGE_START, ...overrides })) backend.answer(command, answer);
  return backend;
}
