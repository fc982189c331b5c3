// The build-time pieces of the pages' style sheets, used by the page build,
// the setup page and the kit's test pages:
// - the palette blocks ("virtual:twk-palette.css"), generated from the
//   palette table in src/appearance/palette.js so that the style sheets, the
//   kit and the window background the backend keeps never disagree;
// - the narrow-screen query: style sheets write `@media (--narrow)`, turned
//   into `NARROW_QUERY` of src/kit/media.js, the one definition that the
//   scripts match too.
import { paletteCss } from '../src/appearance/palette.js';
import { NARROW_MEDIA, NARROW_QUERY } from '../src/kit/media.js';

export const PALETTE_ID = 'virtual:twk-palette.css';

const STYLE_SHEET = /\.css(?:$|\?)/;
const NARROW = new RegExp(`(@media\\b[^{;]*?)\\(${NARROW_MEDIA}\\)`, 'g');

/** `css` with every `(--narrow)` of its media queries written out. */
export function expandNarrowMedia(css) {
  return css.replace(NARROW, (_all, prelude) => `${prelude}${NARROW_QUERY}`);
}

export function paletteStyles() {
  return [
    {
      name: 'twk-palette',
      resolveId: (id) => (id === PALETTE_ID ? PALETTE_ID : null),
      load: (id) => (id === PALETTE_ID ? paletteCss() : null),
    },
    {
      name: 'twk-narrow-media',
      enforce: 'pre',
      transform(code, id) {
        if (!STYLE_SHEET.test(id) || !code.includes(`(${NARROW_MEDIA})`)) return null;
        return { code: expandNarrowMedia(code), map: null };
      },
    },
  ];
}
