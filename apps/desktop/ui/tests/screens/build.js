// Builds the test-only pages into the folder given as the only argument
// (the build tree's copy, built once for every page test entry).
import { resolve } from 'node:path';

const outDir = process.argv[2];
if (!outDir) {
  console.error('screens: укажите папку для собранных страниц');
  process.exit(2);
}
const { build } = await import('vite');
await build({ configFile: resolve(import.meta.dirname, 'vite.config.js'), build: { outDir: resolve(outDir) }, logLevel: 'warn' });
