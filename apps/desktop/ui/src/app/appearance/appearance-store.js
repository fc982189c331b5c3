// `AppearanceStore`: the appearance state of a page over local storage. It
// hands out {brand, theme, motion, resolvedTheme}, writes the choice back and
// keeps the root element's attributes in step with it.
import {
  APPEARANCE_FIELDS,
  applyAppearance,
  colorSchemeQuery,
  readAppearance,
  readBrand,
  readMotion,
  readTheme,
  resolveTheme,
  storageKey,
  storageSet,
  watchMedia,
} from '../../appearance/values.js';
import { createAppearanceChannel } from '../../appearance/channel.js';
import { createListeners } from '../listeners.js';

const READERS = { brand: readBrand, theme: readTheme, motion: readMotion };
const sameTriple = (a, b) => a.brand === b.brand && a.theme === b.theme && a.motion === b.motion;

export function createAppearanceStore({
  prefix = 'twk',
  storage,
  root = globalThis.document?.documentElement,
  schemeQuery = colorSchemeQuery(),
  channel = createAppearanceChannel(),
} = {}) {
  const systemDark = () => Boolean(schemeQuery?.matches);
  const withResolved = (triple) => ({ ...triple, resolvedTheme: resolveTheme(triple.theme, systemDark()) });

  let lastRead = readAppearance(storage, prefix);
  let state = Object.freeze(withResolved(lastRead));
  const listeners = createListeners();
  let unwatch = null;

  if (root) applyAppearance(root, state);

  function apply(next) {
    const tripleChanged = !sameTriple(next, state);
    if (!tripleChanged && next.resolvedTheme === state.resolvedTheme) return;
    state = Object.freeze(next);
    // The style sheets follow the system theme themselves: a change of only
    // resolvedTheme leaves the attributes as they are.
    if (tripleChanged && root) applyAppearance(root, state);
    listeners.emit(state);
  }

  function reread() {
    const stored = readAppearance(storage, prefix);
    const triple = sameTriple(stored, lastRead) ? state : stored;
    lastRead = stored;
    apply(withResolved({ brand: triple.brand, theme: triple.theme, motion: triple.motion }));
  }

  function watch() {
    reread();
    const stopMedia = watchMedia(schemeQuery, reread);
    const stopChannel = channel.subscribe(prefix, reread);
    return () => {
      stopMedia();
      stopChannel();
    };
  }

  return {
    get() {
      if (listeners.size === 0) reread();
      return state;
    },

    set(partial = {}) {
      const next = { brand: state.brand, theme: state.theme, motion: state.motion };
      for (const field of APPEARANCE_FIELDS) {
        if (Object.prototype.hasOwnProperty.call(partial, field)) next[field] = READERS[field](partial[field]);
      }
      if (!sameTriple(next, lastRead)) {
        for (const field of APPEARANCE_FIELDS) storageSet(storage, storageKey(prefix, field), next[field]);
        lastRead = readAppearance(storage, prefix);
        channel.publish(prefix);
      }
      apply(withResolved(next));
    },

    subscribe(listener) {
      const remove = listeners.add(listener);
      if (listeners.size === 1 && !unwatch) unwatch = watch();
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        remove();
        if (listeners.size === 0 && unwatch) {
          unwatch();
          unwatch = null;
        }
      };
    },
  };
}
