// `AppearanceChannel`: how a window learns that the appearance changed. A
// change made in this window raises "wisp-appearance-change" on its window
// object; a change made by another window arrives as a storage event of the
// shared local storage and is debounced, so that one `set` (three keys) costs
// one re-read.

const APPEARANCE_EVENT = 'wisp-appearance-change';
const STORAGE_DEBOUNCE_MS = 50;

export function createAppearanceChannel(win = globalThis.window) {
  return {
    publish(prefix) {
      win?.dispatchEvent(new CustomEvent(APPEARANCE_EVENT, { detail: { prefix } }));
    },

    subscribe(prefix, callback) {
      if (!win) return () => {};
      const keys = new Set(['brand', 'theme', 'motion'].map((field) => `${prefix}.${field}`));
      let timer = null;

      const onLocal = (event) => {
        if (event.detail?.prefix === prefix) callback();
      };
      const onStorage = (event) => {
        // A null key means another window cleared the storage.
        if (event.key !== null && !keys.has(event.key)) return;
        if (timer !== null) return;
        timer = setTimeout(() => {
          timer = null;
          callback();
        }, STORAGE_DEBOUNCE_MS);
      };

      win.addEventListener(APPEARANCE_EVENT, onLocal);
      win.addEventListener('storage', onStorage);
      return () => {
        win.removeEventListener(APPEARANCE_EVENT, onLocal);
        win.removeEventListener('storage', onStorage);
        if (timer !== null) clearTimeout(timer);
        timer = null;
      };
    },
  };
}
