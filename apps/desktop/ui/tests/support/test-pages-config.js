// The vite build of a folder of test-only pages (never part of the shipped
// page table): the pages' own settings, the folder as root, `pages` as the
// named HTML inputs inside it.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { paletteStyles } from '../../tools/palette-plugin.js';

const ui = resolve(import.meta.dirname, '../..');

export function testPagesConfig(folder, pages) {
  return defineConfig({
    root: folder,
    base: '/',
    publicDir: resolve(ui, 'public'),
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    logLevel: 'warn',
    plugins: [paletteStyles()],
    build: {
      outDir: resolve(folder, 'dist'),
      emptyOutDir: true,
      target: 'es2022',
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      reportCompressedSize: false,
      rolldownOptions: { input: Object.fromEntries(pages.map((name) => [name, resolve(folder, `${name}.html`)])) },
    },
  });
}
