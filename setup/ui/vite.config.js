// Build of the setup page. It borrows the desktop pages' kit (components,
// style sheets, palette table) from apps/desktop/ui, but not its typefaces:
// the page ships its own (src/typefaces.css), Nunito regular and bold with
// a WOFF fallback, in place of the kit's weights and its monospace face.
// Preact and the fonts always resolve from this package, so the kit and the
// page share one copy. The options both programs' page builds share are in
// the desktop pages' tools/page-build.js.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { noInlineScript, pageBuildOptions } from '../../apps/desktop/ui/tools/page-build.js';
import { paletteStyles } from '../../apps/desktop/ui/tools/palette-plugin.js';

const root = import.meta.dirname;
const desktopUi = resolve(root, '../../apps/desktop/ui');

// The kit's base sheet imports the kit's typefaces; here it imports the
// page's own instead. A base sheet without that import fails the build
// rather than shipping the kit's faces unnoticed.
function ownTypefaces() {
  const kitBase = resolve(desktopUi, 'src/kit/base.css');
  const kitImport = "@import './fonts.css';";
  return {
    name: 'setup-typefaces',
    enforce: 'pre',
    transform(code, id) {
      if (id.split('?')[0] !== kitBase) return null;
      if (!code.includes(kitImport)) this.error(`kit/base.css: no ${kitImport}`);
      return { code: code.replace(kitImport, `@import '${resolve(root, 'src/typefaces.css')}';`), map: null };
    },
  };
}

export default defineConfig({
  ...pageBuildOptions(root),
  publicDir: false,
  plugins: [ownTypefaces(), paletteStyles(), noInlineScript()],
  resolve: {
    dedupe: ['preact', '@fontsource/nunito'],
    alias: { '@kit': resolve(desktopUi, 'src/kit') },
  },
  server: { fs: { allow: [root, desktopUi] } },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.{js,jsx}'],
  },
});
