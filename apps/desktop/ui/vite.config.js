// Multi-page build of the desktop pages. The output folder is compiled into
// the program as the embedded page table, so everything a page needs must be
// a file of its own: no inline scripts (the pages' policy is script-src
// 'self'), no data: fonts (font-src 'self'), no module-preload polyfill.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { paletteStyles } from './tools/palette-plugin.js';

const root = import.meta.dirname;

const pages = {
  main: resolve(root, 'index.html'),
  'tray-panel': resolve(root, 'tray-panel.html'),
  'notification-cards': resolve(root, 'notification-cards.html'),
};

// Shared chunks, one per group of pages that loads them.
const sharedChunks = [
  // kit, component and text libraries, the bridge and the shared appearance
  // values and palette styles, and the kit's appearance mirror: every page
  { name: 'event', test: /node_modules[\\/](preact|i18next)[\\/]|[\\/]src[\\/](kit|bridge|appearance)[\\/]/ },
  // page-side notification store and notice stack: main page and cards page
  { name: 'client', test: /[\\/]src[\\/]notifications[\\/]/ },
  // tray menu snapshot and the context-menu guard: main page and tray panel
  { name: 'snapshot', test: /[\\/]src[\\/](snapshot[\\/]|tray[\\/]snapshot\.js)/ },
  // appearance follower of the tray panel and cards page
  { name: 'secondaryWindowAppearance', test: /[\\/]src[\\/]secondary[\\/]/ },
];

const INLINE_SCRIPT = /<script\b(?![^>]*\ssrc=)[^>]*>|<[^>]*\son[a-z]+\s*=|javascript:/i;

// Fails the build when a page would carry script the policy refuses.
function noInlineScript() {
  return {
    name: 'twk-no-inline-script',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'asset' || !file.fileName.endsWith('.html')) continue;
        const match = String(file.source).match(INLINE_SCRIPT);
        if (match) this.error(`${file.fileName}: inline script is not allowed: ${match[0]}`);
      }
    },
  };
}

export default defineConfig({
  root,
  base: '/',
  publicDir: resolve(root, 'public'),
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  plugins: [paletteStyles(), noInlineScript()],
  build: {
    outDir: resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      input: pages,
      output: { codeSplitting: { groups: sharedChunks } },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.{js,jsx}', 'tests/kit/unit/**/*.test.{js,jsx}'],
  },
});
