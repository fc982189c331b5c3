// What the page builds of both programs share: the desktop pages here and
// the setup page (setup/ui), each its own npm package. Their Vite configs
// start from `pageBuildOptions`, and their build steps are `buildPagePackage`.
// The output folder is compiled into the program as its embedded page
// table, so everything a page needs must be a file of its own: no inline
// scripts (the pages' policy is script-src 'self'), no data: fonts
// (font-src 'self'), no module-preload polyfill.
import { spawnSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { resolve } from 'node:path';

/** The Vite options every page build shares, for the package at `root`. */
export function pageBuildOptions(root) {
  return {
    root,
    base: '/',
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    build: {
      outDir: resolve(root, 'dist'),
      emptyOutDir: true,
      target: 'es2022',
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      reportCompressedSize: false,
    },
  };
}

const INLINE_SCRIPT = /<script\b(?![^>]*\ssrc=)[^>]*>|<[^>]*\son[a-z]+\s*=|javascript:/i;

/** Fails the build when a page would carry script the policy refuses. */
export function noInlineScript() {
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

const mtime = (path) => {
  try {
    return statSync(path).mtimeMs;
  } catch {
    return -1;
  }
};

/**
 * The build step of the package at `root`: brings its node_modules in line
 * with the committed lock file when they are missing or older (npm ci),
 * then runs the Vite build into `outDir`. `loadVite` imports the package's
 * own Vite (an import written in the caller resolves from its package).
 * Exits the process when npm ci fails.
 */
export async function buildPagePackage({ root, outDir, loadVite }) {
  if (mtime(resolve(root, 'node_modules/.package-lock.json')) < mtime(resolve(root, 'package-lock.json'))) {
    const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: root, stdio: 'inherit' });
    if (npm.status !== 0) process.exit(npm.status ?? 1);
  }
  const { build } = await loadVite();
  await build({ root, logLevel: 'warn', build: { outDir: resolve(outDir) } });
}
