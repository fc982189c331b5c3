// The documents the main page builds for the tray must pass the backend's
// snapshot rules unchanged: every document is written the way the bridge
// sends it, run through the backend's own check (twk_tray_snapshot_check,
// path in $TWK_TRAY_SNAPSHOT_CHECK), and its canonical text must equal the
// page's document with sorted keys, byte for byte.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { buildTraySnapshot } from '../../src/tray/snapshot.js';
import { TRAY_ICONS } from '../../src/tray/icons.js';
import { traySnapshotInput } from '../../src/app/tray/wiring.js';

const tool = process.env.TWK_TRAY_SNAPSHOT_CHECK;
const dir = mkdtempSync(join(tmpdir(), 'twk-tray-contract-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** The document as compact JSON with the keys of every object sorted. */
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value);
}

function check(documents) {
  const files = Object.entries(documents).map(([name, doc]) => {
    const file = join(dir, `${name}.json`);
    writeFileSync(file, JSON.stringify(doc));
    return file;
  });
  let out;
  try {
    out = execFileSync(tool, files, { encoding: 'utf8', timeout: 30_000 });
  } catch (error) {
    out = error.stdout ?? '';
  }
  return Object.fromEntries(Object.keys(documents).map((name, i) => [name, out.split('\n')[i]]));
}

const maximal = () =>
  buildTraySnapshot({
    product: 'Tarnwick\tDesktop',
    lang: 'en',
    status: { text: 'syncing 3 servers — «alpha», “beta” & <gamma>', tone: 'warning' },
    confirmQuit: { text: 'Active tunnels to 2 servers\nwill close.' },
    closeToTray: true,
    checkUpdates: true,
    icons: { open: TRAY_ICONS['app-window'] },
    actions: [
      { id: 'pause', label: 'Pause notifications', kind: 'check', checked: true, button: 'primary', icon: 'bell' },
      { id: 'mute', label: 'Mute', kind: 'check', button: true },
      { id: 'servers', label: 'Servers', kind: 'submenu', items: [
        { id: 'server-a', label: 'alpha.example:22', opensWindow: true },
        { id: 'server-b', label: `beta ${'😀'.repeat(200)}`, enabled: false },
        { id: 'server-c', label: 'gamma', kind: 'check', checked: false, closesPanel: true },
      ] },
      { id: 'reconnect', label: 'Reconnect all', kind: 'danger' },
      { id: 'logs', labelKey: 'tray.checkUpdates', opensWindow: true, icon: '<svg viewBox="0 0 24 24"><path d="M4 4h16"/></svg>' },
    ],
  });

test.skipIf(!tool)('documents built by the page pass the backend rules byte for byte', () => {
  const documents = { maximal: maximal() };
  for (const lang of ['ru', 'en']) {
    for (const onClose of ['tray', 'quit']) {
      documents[`${lang}-${onClose}`] = buildTraySnapshot(traySnapshotInput(lang, { onClose, autostartMinimized: true }));
    }
  }
  const results = check(documents);
  for (const [name, doc] of Object.entries(documents)) {
    expect(results[name], name).toBe(`ok ${canonical(doc)}`);
  }
  expect(documents.maximal.items.filter((i) => i.kind !== 'separator')).toHaveLength(9);
  expect(documents.maximal.statusLine).toContain('\u2014');
});

test.skipIf(!tool)('the check reports what the backend refuses', () => {
  const wrongVersion = { ...buildTraySnapshot(traySnapshotInput('en', { onClose: 'tray' })), version: 2 };
  const lastNotQuit = buildTraySnapshot(traySnapshotInput('ru', { onClose: 'tray' }));
  lastNotQuit.items = lastNotQuit.items.slice(0, -2);
  expect(check({ wrongVersion, lastNotQuit })).toEqual({
    wrongVersion: 'error версия снимка 2, а нужна 1',
    lastNotQuit: 'error последним должен быть «quit»',
  });
});
