// The notification kit's components read their appearance from the page
// body. This mirror copies the root element's appearance attributes onto the
// body in the kit's own terms and keeps them in step.
import { PALETTES } from './palette.js';
import { colorSchemeQuery, watchMedia } from './values.js';

const WATCHED = ['data-brand', 'data-palette', 'data-theme', 'data-reduce-motion'];

export function mirrorKitAppearance(root = document.documentElement, body = document.body, { schemeQuery = colorSchemeQuery() } = {}) {
  const update = () => {
    body.classList.add('kvr');
    body.setAttribute('data-kvr-style', 'wispbrand');
    const palette = root.getAttribute('data-palette') || root.getAttribute('data-brand');
    body.setAttribute('data-palette', PALETTES.includes(palette) ? palette : 'toffee');
    const theme = root.getAttribute('data-theme');
    const dark = theme === 'dark' || (theme !== 'light' && Boolean(schemeQuery?.matches));
    body.setAttribute('data-theme', dark ? 'dark' : 'light');
    const reduce = root.getAttribute('data-reduce-motion');
    body.setAttribute('data-motion', reduce === 'true' ? 'reduced' : reduce === 'false' ? 'full' : 'system');
  };

  update();
  const observer = new MutationObserver(update);
  observer.observe(root, { attributes: true, attributeFilter: WATCHED });
  const stopMedia = watchMedia(schemeQuery, update);
  return () => {
    observer.disconnect();
    stopMedia();
  };
}
