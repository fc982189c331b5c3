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

/** The calls the page made of `command`. */
export const callsOf = (backend, command) => backend.calls.filter((c) => c.command === command);

/**
 * Opens the main page in `harness` as the "main" window, its start answered
 * as above (`options.answers` overriding) before `options.script` runs.
 */
export const openMainPage = (harness, options = {}) =>
  harness.open('/index.html', {
    label: 'main',
    ...options,
    script: (backend) => {
      answerMainPageStart(backend, options.answers);
      options.script?.(backend);
    },
  });
