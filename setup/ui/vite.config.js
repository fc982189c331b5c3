// Build of the setup page. It borrows the desktop pages' kit (components,
// style sheets, fonts, palette table) from apps/desktop/ui; Preact and the
// fonts always resolve from this package, so the kit and the page share
// one copy. Everything is a file of its own: the page's policy allows no
// inline script, no data: fonts and no module-preload polyfill.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { paletteStyles } from '../../apps/desktop/ui/tools/palette-plugin.js';

const root = import.meta.dirname;
const desktopUi = resolve(root, '../../apps/desktop/ui');

export default defineConfig({
  root,
  base: '/',
  publicDir: false,
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  plugins: [paletteStyles()],
  resolve: {
    dedupe: ['preact', '@fontsource/nunito', '@fontsource/ibm-plex-mono'],
    alias: { '@kit': resolve(desktopUi, 'src/kit') },
  },
  server: { fs: { allow: [root, desktopUi] } },
  build: {
    outDir: resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.{js,jsx}'],
  },
});
