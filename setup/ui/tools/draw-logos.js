// Draws the product logos the setup page shows (products/*.png): the kit's
// colour marks of the maker's products, as square PNG files with a
// transparent background. Run by hand when a mark changes
// (`node tools/draw-logos.js` in setup/ui, with the desktop pages' npm
// modules installed); the build only copies the files (tools/build-page.js).
// Paskett and Ravilo (Sornet is Ravilo's image) are not kit products: their
// marks are the kit's badged mark with a figure of their own on the badge.
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { Window } from 'happy-dom';
import { productMark } from '../../../apps/desktop/ui/src/kit/mark-drawing.js';

const root = resolve(import.meta.dirname, '..');
const desktopUi = resolve(root, '../../apps/desktop/ui');
const { chromium } = createRequire(resolve(desktopUi, 'package.json'))('playwright-core');

// Figures on the badge (its centre at 75, 75 in the 96 box, radius 17).
const FIGURES = {
  paskett: 'M75 65.5 84.5 82h-19Z', // a triangle
  ravilo: 'M72.5 65h5v7.5H85v5h-7.5V85h-5v-7.5H65v-5h7.5Z', // a cross
};

// File name, product, size in pixels.
export const LOGOS = [
  ['tarnwick.png', 'tarnwick', 128],
  ['orrinel.png', 'orrinel', 128],
  ['paskett.png', 'paskett', 128],
  ['quellan.png', 'quellan', 128],
  ['vendrel.png', 'vendrel', 128],
  ['ravilo.png', 'ravilo', 256],
];

function markup(doc, product, size) {
  const own = FIGURES[product];
  // The kit's diamond badge carries one path in its mask and one on top:
  // both become the product's own figure.
  const svg = productMark(doc, { product: own ? 'vendrel' : product, size, variant: 'color' });
  if (own) {
    for (const path of svg.querySelectorAll('mask[id$="-detail"] path, .wisp-product-detail path')) path.setAttribute('d', own);
    svg.querySelector('.wisp-product-item')?.setAttribute('data-product', product);
  }
  svg.setAttribute('xmlns', 'http://www.w3.org/2000/svg');
  return svg.outerHTML;
}

const window = new Window();
const outDir = resolve(root, 'products');
mkdirSync(outDir, { recursive: true });
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  timeout: 30_000,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
});
try {
  const page = await browser.newPage({ viewport: { width: 256, height: 256 }, deviceScaleFactor: 1 });
  for (const [file, product, size] of LOGOS) {
    await page.setContent(`<!doctype html><body style="margin:0;background:transparent">${markup(window.document, product, size)}</body>`);
    writeFileSync(resolve(outDir, file), await page.locator('svg').screenshot({ omitBackground: true }));
  }
} finally {
  await browser.close();
  await window.happyDOM.close();
}
