// Build step of the desktop pages into the folder given as the only
// argument (npm ci when needed, then the Vite build).
import { resolve } from 'node:path';
import { buildPagePackage } from './page-build.js';

const outDir = process.argv[2];
if (!outDir) {
  console.error('build-pages: укажите папку для собранных страниц');
  process.exit(2);
}

await buildPagePackage({ root: resolve(import.meta.dirname, '..'), outDir, loadVite: () => import('vite') });
