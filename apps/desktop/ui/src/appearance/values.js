// Appearance value sets, their readers, the storage keys and the root-element
// attributes. Readers check own properties only, so stored texts such as
// "__proto__" or "constructor" never match a table entry.
import { PALETTES } from './palette.js';

const own = (table, value) => typeof value === 'string' && Object.prototype.hasOwnProperty.call(table, value);
const reader = (table, fallback) => (value) => (own(table, value) ? table[value] : fallback);

const THEMES = Object.freeze(['system', 'light', 'dark']);
const MOTIONS = Object.freeze(['system', 'full', 'reduced']);
const LANGUAGES = Object.freeze(['ru', 'en']);

const table = (values, extra = {}) =>
  Object.freeze(Object.assign(Object.create(null), Object.fromEntries(values.map((v) => [v, v])), extra));

/** Palette; the legacy "sunset" reads as toffee. */
export const readBrand = reader(table(PALETTES, { sunset: 'toffee' }), 'toffee');
export const readTheme = reader(table(THEMES), 'system');
export const readMotion = reader(table(MOTIONS), 'system');
export const readLanguage = reader(table(LANGUAGES), 'ru');
const readStyle = reader(table(['graphite', 'glass', 'terminal']), 'glass');

export const STORAGE_PREFIX = 'twk';
export const APPEARANCE_FIELDS = Object.freeze(['brand', 'theme', 'motion']);
export const storageKey = (prefix, field) => `${prefix}.${field}`;

/** A read that fails counts as absent. */
export function storageGet(storage, key) {
  try {
    const value = storage?.getItem(key);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

/** A write that fails is ignored. */
export function storageSet(storage, key, value) {
  try {
    storage?.setItem(key, value);
  } catch {
    // The page goes on with what it has in memory.
  }
}

/** The page's local storage, or null where even asking for it throws. */
export function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readAppearance(storage, prefix = STORAGE_PREFIX) {
  return {
    brand: readBrand(storageGet(storage, storageKey(prefix, 'brand'))),
    theme: readTheme(storageGet(storage, storageKey(prefix, 'theme'))),
    motion: readMotion(storageGet(storage, storageKey(prefix, 'motion'))),
  };
}

/** `light` or `dark`: the theme itself, or the system's preference for `system`. */
export function resolveTheme(theme, systemDark) {
  if (theme === 'light' || theme === 'dark') return theme;
  return systemDark ? 'dark' : 'light';
}

/** Writes data-brand, data-theme and data-reduce-motion on `root`. */
export function applyAppearance(root, { brand, theme, motion }) {
  root.setAttribute('data-brand', readBrand(brand));
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
  if (motion === 'reduced') root.setAttribute('data-reduce-motion', 'true');
  else if (motion === 'full') root.setAttribute('data-reduce-motion', 'false');
  else root.removeAttribute('data-reduce-motion');
}

/** The appearance handed to `server_open` and `ssh_install_agent`. */
export function toHostAppearance(state, language) {
  return {
    style: 'glass',
    brand: readBrand(state.brand),
    theme: readTheme(state.theme),
    motion: readMotion(state.motion),
    language: readLanguage(language),
  };
}

/** Reads a HostAppearance-like value, such as the answer of `get_appearance`. */
export function normalizeHostAppearance(value) {
  const field = (key) => (value !== null && typeof value === 'object' && Object.prototype.hasOwnProperty.call(value, key) ? value[key] : undefined);
  const brand = field('brand');
  return {
    style: readStyle(field('style')),
    brand: typeof brand === 'string' && brand !== '' ? readBrand(brand) : 'toffee',
    theme: readTheme(field('theme')),
    motion: readMotion(field('motion')),
    language: readLanguage(field('language')),
  };
}

/** The system's colour-scheme query, or null where the page has none. */
export function colorSchemeQuery(win = globalThis.window) {
  try {
    return win?.matchMedia?.('(prefers-color-scheme: dark)') ?? null;
  } catch {
    return null;
  }
}

/** Calls `onChange` whenever the query's answer changes; returns the stop function. */
export function watchMedia(query, onChange) {
  if (!query) return () => {};
  if (query.addEventListener) {
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }
  query.addListener?.(onChange);
  return () => query.removeListener?.(onChange);
}
