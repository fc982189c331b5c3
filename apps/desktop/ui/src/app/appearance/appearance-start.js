// Start of appearance and language on the main page: seed an empty storage
// from the backend's appearance.json, reset motion to follow the system,
// create the stores, and with a bridge keep appearance.json and the native
// window theme in step.
import { normalizeHostAppearance, STORAGE_PREFIX, storageGet, storageKey, storageSet } from '../../appearance/values.js';
import { createAppearanceStore } from './appearance-store.js';
import { chosenFields, withChosen } from './appearance-snapshot.js';
import { startAppearanceSync } from './appearance-sync.js';
import { createLanguageStore } from './language-store.js';

const SEED_KEYS = ['style', 'brand', 'theme', 'motion'];
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

/** Fills an empty storage with what the user had chosen, as the backend kept it. */
export async function seedAppearance(storage, read, prefix = STORAGE_PREFIX) {
  const key = (field) => storageKey(prefix, field);
  if (storageGet(storage, key('brand')) !== null) return;
  let answer = null;
  try {
    answer = await read();
  } catch {
    answer = null;
  }
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) return;
  const value = normalizeHostAppearance(answer);
  if (SEED_KEYS.some((k) => has(answer, k))) {
    for (const field of ['brand', 'theme', 'motion']) storageSet(storage, key(field), value[field]);
  }
  if ((answer.language === 'ru' || answer.language === 'en') && storageGet(storage, key('language')) === null) {
    storageSet(storage, key('language'), answer.language);
  }
}

/**
 * Sets the window's native theme once now and whenever the store's theme
 * differs from the one last handed over. Failures are ignored.
 */
function followNativeTheme(store, win) {
  let last;
  const hand = () => {
    const { theme } = store.get();
    if (theme === last) return;
    last = theme;
    try {
      Promise.resolve(win.setTheme(theme === 'light' || theme === 'dark' ? theme : null)).catch(() => {});
    } catch {
      // The window keeps its theme.
    }
  };
  hand();
  return store.subscribe(hand);
}

/**
 * `bridge` is {read, write, window} or null outside the shell. Resolves with
 * {store, language}.
 */
export async function startAppearance(storage, bridge, { prefix = STORAGE_PREFIX, root, schemeQuery, channel, onError } = {}) {
  if (bridge) await seedAppearance(storage, bridge.read, prefix);

  // The desktop offers no motion setting: motion always follows the system.
  if (storageGet(storage, storageKey(prefix, 'motion')) !== null) storageSet(storage, storageKey(prefix, 'motion'), 'system');

  const store = createAppearanceStore({ prefix, storage, root, schemeQuery, channel });
  const language = createLanguageStore({ storage, prefix });

  if (bridge) {
    const write = (text) => bridge.write(withChosen(text, chosenFields(storage, prefix)));
    const sync = startAppearanceSync(store, write, language.get(), onError ? { onError } : undefined);
    language.subscribe((next) => sync.setLanguage(next));
    if (bridge.window) followNativeTheme(store, bridge.window);
  }
  return { store, language };
}
