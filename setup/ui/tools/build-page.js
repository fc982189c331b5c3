// Build step of the setup page into the folder given as the only argument
// (npm ci when needed, then the Vite build), adding the product logos under
// "/products/".
import { copyFileSync, mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { buildPagePackage } from '../../../apps/desktop/ui/tools/page-build.js';

const root = resolve(import.meta.dirname, '..');
const outDir = process.argv[2];
if (!outDir) {
  console.error('build-page: укажите папку для собранной страницы');
  process.exit(2);
}

await buildPagePackage({ root, outDir, loadVite: () => import('vite') });

// The product logos, one per product id (drawn by tools/draw-logos.js);
// Sornet's logo is Ravilo's image, so both keys hold the same bytes and the
// page table stores them once.
const LOGO_FILES = {
  tarnwick: 'tarnwick.png',
  orrinel: 'orrinel.png',
  paskett: 'paskett.png',
  quellan: 'quellan.png',
  vendrel: 'vendrel.png',
  ravilo: 'ravilo.png',
  sornet: 'ravilo.png',
};
mkdirSync(resolve(outDir, 'products'), { recursive: true });
for (const [id, file] of Object.entries(LOGO_FILES)) {
  copyFileSync(resolve(root, 'products', file), resolve(outDir, 'products', `${id}.png`));
}
