// The palette blocks of the pages' style sheets ("virtual:twk-palette.css"),
// generated at build time from the palette table in src/appearance/palette.js
// so that the style sheets, the kit and the window background the backend
// keeps never disagree. Used by the page build and the kit's test pages.
import { paletteCss } from '../src/appearance/palette.js';

export const PALETTE_ID = 'virtual:twk-palette.css';

export function paletteStyles() {
  return {
    name: 'twk-palette',
    resolveId: (id) => (id === PALETTE_ID ? PALETTE_ID : null),
    load: (id) => (id === PALETTE_ID ? paletteCss() : null),
  };
}
