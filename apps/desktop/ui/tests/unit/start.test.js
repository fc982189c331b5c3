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
