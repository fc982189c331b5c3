// `AppearanceSnapshot`: the appearance document the main page saves into the
// backend's appearance.json. Key order matters: the text is compared to find
// out whether anything changed, and it is stored as sent.
import { readBrand, readMotion, readTheme, storageGet, storageKey } from '../../appearance/values.js';
import { windowBackground } from '../../appearance/palette.js';

const SNAPSHOT_LANGUAGES = new Set(['system', 'ru', 'en']);

/** The first subtag of a language tag, when it is system, ru or en; else system. */
export function snapshotLanguage(language) {
  const first = String(language ?? '').split(/[-_.]/)[0].toLowerCase();
  return SNAPSHOT_LANGUAGES.has(first) ? first : 'system';
}

/** The snapshot without `chosen`. */
export function buildAppearanceSnapshot(state, language) {
  const theme = readTheme(state.theme);
  const resolvedTheme = theme === 'system' ? (state.resolvedTheme === 'dark' ? 'dark' : 'light') : theme;
  const brand = readBrand(state.brand);
  return {
    version: 1,
    brand,
    theme,
    resolvedTheme,
    motion: readMotion(state.motion),
    language: snapshotLanguage(language),
    windowBackground: windowBackground(brand, resolvedTheme),
  };
}

const CHOSEN_FIELDS = ['brand', 'theme', 'motion', 'language'];

/** The fields whose key is present in local storage now, in their order. */
export function chosenFields(storage, prefix = 'twk') {
  return CHOSEN_FIELDS.filter((field) => storageGet(storage, storageKey(prefix, field)) !== null);
}

/** The snapshot text with `chosen` appended as its last key. */
export function withChosen(text, chosen) {
  return JSON.stringify({ ...JSON.parse(text), chosen });
}
