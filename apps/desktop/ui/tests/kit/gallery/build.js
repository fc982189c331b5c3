// Builds the test-only kit pages into the folder given as the only argument.
import { resolve } from 'node:path';

const outDir = process.argv[2];
if (!outDir) {
  console.error('kit-gallery: укажите папку для собранных страниц');
  process.exit(2);
}
const { build } = await import('vite');
await build({ configFile: resolve(import.meta.dirname, 'vite.config.js'), build: { outDir: resolve(outDir) } });
