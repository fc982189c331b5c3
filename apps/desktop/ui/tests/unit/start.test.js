// The main page's start inside the shell, up to the failure path.
import { beforeEach, describe, expect, test } from 'vitest';
import { MISSING_ROOT, startMainPage } from '../../src/app/start.jsx';
import { answerMainPageStart } from '../support/main-page.js';
import { fakeShell } from '../support/page-shell.js';

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = '';
});

const commands = (backend) => backend.calls.map((c) => c.command);

describe('start of the main page', () => {
  test('a page without #root fails the start and still shows the window', async () => {
    const backend = answerMainPageStart(fakeShell('main'));
    await expect(startMainPage({ doc: document })).rejects.toThrow(MISSING_ROOT);
    expect(commands(backend)).toEqual(['plugin:window|show']);
  });

  test('a failing step after the appearance start shows the window in a hidden run too', async () => {
    const backend = answerMainPageStart(fakeShell('main'), { tray_launch: { minimized: true, trayAvailable: true } });
    backend.reject('app_start_hidden', 'Command app_start_hidden not found');
    document.body.innerHTML = '<div id="root"></div>';
    await expect(startMainPage({ doc: document })).rejects.toBe('Command app_start_hidden not found');
    // The start's calls run in parallel: the appearance, the launch and the
    // hidden start are asked for, and the window is shown once, after them.
    const calls = commands(backend);
    expect(calls).toEqual(expect.arrayContaining(['get_appearance', 'tray_launch', 'app_start_hidden']));
    expect(calls.indexOf('app_start_hidden')).toBeGreaterThan(calls.indexOf('tray_launch'));
    expect(calls.filter((c) => c === 'plugin:window|show')).toHaveLength(1);
    expect(document.getElementById('root').children).toHaveLength(0);
  });
});

// The first render waits only for the appearance, the texts and the launch:
// the tray's listeners and the notification store's load, held unanswered,
// keep neither the first screen nor the window's show back. The store is
// asked for only after the show, and the tray's menu only once the tray's
// listeners are in place.
test('the window is shown while the tray and the notification store are still unanswered', async () => {
  const backend = answerMainPageStart(fakeShell('main'));
  backend.hold('plugin:event|listen').hold('plugin:kvr-notifications|load');
  document.body.innerHTML = '<div id="root"></div>';
  const start = startMainPage({ doc: document });
  await backend.call('plugin:window|show');
  expect(document.querySelector('#root').textContent).not.toBe('');
  const trayListens = () => backend.calls.filter((c) => c.command === 'plugin:event|listen' && c.args.event.startsWith('wisp-tray-'));
  expect(trayListens().map((c) => c.args.event).sort()).toEqual(['wisp-tray-availability', 'wisp-tray-check-updates', 'wisp-tray-quit', 'wisp-tray-settings']);
  await backend.call('plugin:kvr-notifications|load');
  const calls = commands(backend);
  expect(calls.indexOf('plugin:kvr-notifications|load')).toBeGreaterThan(calls.indexOf('plugin:window|show'));
  expect(calls).not.toContain('tray_set_menu');
  for (const call of trayListens()) call.resolve(call.args.handler);
  await start;
  await backend.call('tray_set_menu');
});

// The show waits for the first layout's faces, but a face that never
// answers does not keep the window hidden.
test('faces that never finish loading hold the show back only briefly', async () => {
  const backend = answerMainPageStart(fakeShell('main'));
  document.body.innerHTML = '<div id="root"></div>';
  Object.defineProperty(document, 'fonts', { value: { ready: new Promise(() => {}) }, configurable: true });
  try {
    const start = startMainPage({ doc: document });
    await backend.call('plugin:window|show');
    expect(commands(backend).filter((c) => c === 'plugin:window|show')).toHaveLength(1);
    await start;
  } finally {
    delete document.fonts;
  }
});
