// Build of the test-only page that mounts one wizard step. Never part of the
// shipped page table.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { paletteStyles } from '../../tools/palette-plugin.js';

const here = import.meta.dirname;
const ui = resolve(here, '../..');

export default defineConfig({
  root: here,
  base: '/',
  publicDir: resolve(ui, 'public'),
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  logLevel: 'warn',
  plugins: [paletteStyles()],
  build: {
    outDir: resolve(here, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: { input: { steps: resolve(here, 'steps.html') } },
  },
});
