// Build step of the desktop pages: brings node_modules in line with the
// committed lock file when it is missing or older (npm ci), then runs the
// Vite build into the folder given as the only argument.
import { spawnSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const outDir = process.argv[2];
if (!outDir) {
  console.error('build-pages: укажите папку для собранных страниц');
  process.exit(2);
}

const mtime = (path) => {
  try {
    return statSync(path).mtimeMs;
  } catch {
    return -1;
  }
};

if (mtime(resolve(root, 'node_modules/.package-lock.json')) < mtime(resolve(root, 'package-lock.json'))) {
  const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: root, stdio: 'inherit' });
  if (npm.status !== 0) process.exit(npm.status ?? 1);
}

const { build } = await import('vite');
await build({ root, logLevel: 'warn', build: { outDir: resolve(outDir) } });
