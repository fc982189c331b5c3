// Multi-page build of the desktop pages, on the options both programs' page
// builds share (tools/page-build.js).
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { noInlineScript, pageBuildOptions } from './tools/page-build.js';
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

const shared = pageBuildOptions(root);

export default defineConfig({
  ...shared,
  publicDir: resolve(root, 'public'),
  plugins: [paletteStyles(), noInlineScript()],
  build: {
    ...shared.build,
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
