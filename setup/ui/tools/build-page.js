// Build step of the setup page: brings node_modules in line with the
// committed lock file when it is missing or older (npm ci), runs the Vite
// build into the folder given as the only argument, and adds the product
// logos under "/products/".
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, statSync } from 'node:fs';
import { resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const outDir = process.argv[2];
if (!outDir) {
  console.error('build-page: укажите папку для собранной страницы');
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

// The product logos: the one product of the catalog, drawn for the desktop
// program's icon.
mkdirSync(resolve(outDir, 'products'), { recursive: true });
copyFileSync(resolve(root, '../../apps/desktop/icons/tarnwick-256.png'), resolve(outDir, 'products/tarnwick.png'));
