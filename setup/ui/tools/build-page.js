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

// The product logos: the one product of the catalog, drawn for the desktop
// program's icon.
mkdirSync(resolve(outDir, 'products'), { recursive: true });
copyFileSync(resolve(root, '../../apps/desktop/icons/tarnwick-256.png'), resolve(outDir, 'products/tarnwick.png'));
