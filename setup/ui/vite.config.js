// Build of the setup page. It borrows the desktop pages' kit (components,
// style sheets, fonts, palette table) from apps/desktop/ui; Preact and the
// fonts always resolve from this package, so the kit and the page share
// one copy. The options both programs' page builds share are in the
// desktop pages' tools/page-build.js.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { noInlineScript, pageBuildOptions } from '../../apps/desktop/ui/tools/page-build.js';
import { paletteStyles } from '../../apps/desktop/ui/tools/palette-plugin.js';

const root = import.meta.dirname;
const desktopUi = resolve(root, '../../apps/desktop/ui');

export default defineConfig({
  ...pageBuildOptions(root),
  publicDir: false,
  plugins: [paletteStyles(), noInlineScript()],
  resolve: {
    dedupe: ['preact', '@fontsource/nunito', '@fontsource/ibm-plex-mono'],
    alias: { '@kit': resolve(desktopUi, 'src/kit') },
  },
  server: { fs: { allow: [root, desktopUi] } },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.{js,jsx}'],
  },
});
