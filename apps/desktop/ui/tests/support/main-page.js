// Answers for the commands the main page makes while it starts, as a desktop
// backend with an empty profile gives them. Tests override what they need.
import { HIDDEN_UNTIL_SHOWN, showWindow } from './window-visibility.js';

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
 * `options.hiddenWindow`: the window is hidden, as the program creates it,
 * until the page shows it (`plugin:window|show`) or the test does
 * (`showWindow`).
 */
export const openMainPage = (harness, { hiddenWindow = false, ...options } = {}) => {
  let page = null;
  return harness.open('/index.html', {
    label: 'main',
    ...options,
    ...(hiddenWindow && {
      beforeLoad: async (opened) => {
        page = opened;
        await opened.addInitScript(HIDDEN_UNTIL_SHOWN);
        await options.beforeLoad?.(opened);
      },
    }),
    script: (backend) => {
      answerMainPageStart(backend, options.answers);
      if (hiddenWindow) backend.answer('plugin:window|show', () => showWindow(page).then(() => null));
      options.script?.(backend);
    },
  });
};
