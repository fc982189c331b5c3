// The main page's side of the tray: whether a launch at sign-in stays in the
// tray, the menu snapshot kept in step with the language and the tray
// preferences, and the answers to the tray's events.
import { invoke, listen } from '../../bridge/index.js';
import { CHECK_UPDATES_EVENT, OPEN_SETTINGS_EVENT } from '../flow/wizard-chain.js';
import { buildTraySnapshot } from '../../tray/snapshot.js';

export const TRAY_PRODUCT = 'Tarnwick';

/** What the desktop puts in its tray menu: the standard items only. */
export function traySnapshotInput(language, preferences) {
  return {
    product: TRAY_PRODUCT,
    lang: language,
    actions: [],
    checkUpdates: true,
    confirmQuit: false,
    closeToTray: preferences.onClose === 'tray',
  };
}

/**
 * Whether this run stays in the tray: only a launch at sign-in
 * ("--minimized"), with a tray to live in, and with start minimized on.
 * The launch's tray state also goes to `availability` when given.
 */
export async function decideStartHidden(preferences, call = invoke, availability = null) {
  const launch = await call('tray_launch', {});
  availability?.set({ available: launch?.trayAvailable === true, reason: launch?.trayReason });
  const hidden = launch?.minimized === true && launch?.trayAvailable === true && preferences.get().autostartMinimized === true;
  if (hidden) await call('app_start_hidden', {});
  return hidden;
}

/**
 * Sends the tray menu now and on every change of the language or the tray
 * preferences, and answers the tray's settings, update-check and quit
 * events. Completes when the three listeners are registered; lives as long
 * as the page.
 */
export async function wireTray(language, preferences, { win = globalThis.window, call = invoke, on = listen } = {}) {
  const send = () => {
    const menu = buildTraySnapshot(traySnapshotInput(language.get(), preferences.get()));
    call('tray_set_menu', { menu }).catch((error) => console.error('трей: меню не обновилось', error));
  };
  language.subscribe(send);
  preferences.subscribe(send);
  send();
  await on('wisp-tray-settings', () => win.dispatchEvent(new Event(OPEN_SETTINGS_EVENT)));
  await on('wisp-tray-check-updates', () => win.dispatchEvent(new Event(CHECK_UPDATES_EVENT)));
  await on('wisp-tray-quit', () => {
    call('tray_quit', {}).catch(() => {});
  });
}
