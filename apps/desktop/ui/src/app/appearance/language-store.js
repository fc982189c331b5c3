// `LanguageStore`: the interface language of the main window, `ru` or `en`,
// kept in local storage. Only the main window reads it, so there is no
// cross-window synchronisation.
import { readLanguage, storageGet, storageKey, storageSet } from '../../appearance/values.js';
import { createListeners } from '../listeners.js';

export function createLanguageStore({ storage, prefix = 'twk' } = {}) {
  const key = storageKey(prefix, 'language');
  const listeners = createListeners();
  // Held in memory too, so a language chosen without working storage still
  // holds for the page's lifetime.
  let current = readLanguage(storageGet(storage, key));

  return {
    get() {
      const stored = storageGet(storage, key);
      if (stored !== null) current = readLanguage(stored);
      return current;
    },
    set(language) {
      const next = readLanguage(language);
      if (next === this.get()) return;
      storageSet(storage, key, next);
      current = next;
      listeners.emit(next);
    },
    subscribe: (listener) => listeners.add(listener),
  };
}
