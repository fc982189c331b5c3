// The main page's answers to the tray's events. The tray menu snapshot that
// goes with them (`tray_set_menu`, rebuilt on every language or preference
// change) is sent by `sendTrayMenu`, which the tray's snapshot module plugs in.
import { invoke, listen } from '../bridge/index.js';
import { CHECK_UPDATES_EVENT, OPEN_SETTINGS_EVENT } from './wizard-chain.js';

/** Set by the tray's snapshot module: (language, preferences) → promise. */
let sendTrayMenu = null;
export function setTrayMenuSender(send) {
  sendTrayMenu = send;
}

export async function wireTray(language, preferences, { win = globalThis.window } = {}) {
  if (sendTrayMenu) {
    const send = () =>
      Promise.resolve()
        .then(() => sendTrayMenu(language.get(), preferences.get()))
        .catch((error) => console.error('трей: меню не обновилось', error));
    language.subscribe(send);
    preferences.subscribe(send);
    send();
  }
  await listen('wisp-tray-settings', () => win.dispatchEvent(new Event(OPEN_SETTINGS_EVENT)));
  await listen('wisp-tray-check-updates', () => win.dispatchEvent(new Event(CHECK_UPDATES_EVENT)));
  await listen('wisp-tray-quit', () => {
    invoke('tray_quit', {}).catch(() => {});
  });
}
