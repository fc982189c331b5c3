// `TrayPreferences`: what closing the main window does and whether a start at
// sign-in stays in the tray. Read once per page load; only the main window
// uses them.
import { storageGet, storageSet } from '../../appearance/values.js';
import { createListeners } from '../listeners.js';

const ON_CLOSE_KEY = 'twk.onClose';
const AUTOSTART_MINIMIZED_KEY = 'twk.autostartMinimized';

/** The stored preferences; unknown values give the defaults. */
export function readTrayPreferences(storage) {
  const onClose = storageGet(storage, ON_CLOSE_KEY);
  const minimized = storageGet(storage, AUTOSTART_MINIMIZED_KEY);
  return {
    onClose: onClose === 'tray' || onClose === 'quit' ? onClose : 'tray',
    autostartMinimized: minimized === null || minimized === 'true',
  };
}

export function createTrayPreferences(storage) {
  let current = Object.freeze(readTrayPreferences(storage));
  const listeners = createListeners();

  return {
    get: () => current,
    set(partial = {}) {
      const next = { ...current };
      if (Object.prototype.hasOwnProperty.call(partial, 'onClose')) {
        if (partial.onClose !== 'tray' && partial.onClose !== 'quit') throw new RangeError(`onClose: ${partial.onClose}`);
        next.onClose = partial.onClose;
      }
      if (Object.prototype.hasOwnProperty.call(partial, 'autostartMinimized')) next.autostartMinimized = partial.autostartMinimized === true;
      if (next.onClose === current.onClose && next.autostartMinimized === current.autostartMinimized) return;
      storageSet(storage, ON_CLOSE_KEY, next.onClose);
      storageSet(storage, AUTOSTART_MINIMIZED_KEY, next.autostartMinimized ? 'true' : 'false');
      current = Object.freeze(next);
      listeners.emit(current);
    },
    subscribe: (listener) => listeners.add(listener),
  };
}
