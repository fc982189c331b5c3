// The vite build of a folder of test-only pages (never part of the shipped
// page table): the pages' own settings, the folder as root, `pages` as the
// named HTML inputs inside it.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { pageBuildOptions } from '../../tools/page-build.js';
import { paletteStyles } from '../../tools/palette-plugin.js';

const ui = resolve(import.meta.dirname, '../..');

export function testPagesConfig(folder, pages) {
  const shared = pageBuildOptions(folder);
  return defineConfig({
    ...shared,
    publicDir: resolve(ui, 'public'),
    logLevel: 'warn',
    plugins: [paletteStyles()],
    build: {
      ...shared.build,
      rolldownOptions: { input: Object.fromEntries(pages.map((name) => [name, resolve(folder, `${name}.html`)])) },
    },
  });
}
