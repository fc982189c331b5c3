import { afterEach, describe, expect, test, vi } from 'vitest';
import { fakeShell } from '../support/page-shell.js';

// Imported fresh for the test that runs without a shell.
const bridge = () => import('../../src/bridge/index.js');

afterEach(() => vi.unstubAllGlobals());

describe('outside the shell', () => {
  test('calls fail as promises and there is no window', async () => {
    const { insideShell, invoke, listen, currentWindow, createChannel } = await bridge();
    expect(insideShell()).toBe(false);
    await expect(invoke('servers_list')).rejects.toThrow('мост к приложению недоступен');
    await expect(listen('server-left', () => {})).rejects.toThrow();
    expect(currentWindow()).toBeNull();
    expect(() => createChannel(() => {})).toThrow();
  });
});

describe('through the shell bridge', () => {
  test('commands resolve and reject with the backend values, logged with the caller label', async () => {
    const backend = fakeShell('main')
      .answer('servers_list', [{ id: 'a:22' }])
      .reject('server_open', { code: 'SERVER_NOT_FOUND', message: 'нет' })
      .answer('ssh_connect', ({ target }) => `ssh-${target.port}`);
    const { invoke } = await bridge();

    await expect(invoke('servers_list')).resolves.toEqual([{ id: 'a:22' }]);
    await expect(invoke('server_open', { serverId: 'a:22' })).rejects.toEqual({ code: 'SERVER_NOT_FOUND', message: 'нет' });
    await expect(invoke('ssh_connect', { target: { port: 2222 } })).resolves.toBe('ssh-2222');
    await expect(invoke('tray_quit')).rejects.toBe('Command tray_quit not found');
    expect(backend.calls.map(({ command, args, label }) => [command, args, label])).toEqual([
      ['servers_list', {}, 'main'],
      ['server_open', { serverId: 'a:22' }, 'main'],
      ['ssh_connect', { target: { port: 2222 } }, 'main'],
      ['tray_quit', {}, 'main'],
    ]);
  });

  test('held answers settle when the test says, in any order', async () => {
    const backend = fakeShell().hold('app_update_check');
    const { invoke } = await bridge();
    const first = invoke('app_update_check', { startup: true });
    const second = invoke('app_update_check', { startup: false });
    (await backend.call('app_update_check', { nth: 2 })).resolve({ latest: '0.5.0' });
    await expect(second).resolves.toEqual({ latest: '0.5.0' });
    (await backend.call('app_update_check')).reject({ code: 'APP_UPDATE_NETWORK', message: '' });
    await expect(first).rejects.toMatchObject({ code: 'APP_UPDATE_NETWORK' });
  });

  test('events reach listeners with their payload until stopped', async () => {
    const backend = fakeShell();
    const { listen } = await bridge();
    const seen = [];
    const stop = await listen('wisp-tray-menu', (payload) => seen.push(payload));
    await backend.emit('wisp-tray-menu', { open: true });
    await backend.emit('other-event', 1);
    await stop();
    await backend.emit('wisp-tray-menu', { open: false });
    expect(seen).toEqual([{ open: true }]);
  });

  test('a subscription stopped before its listener exists never calls back', async () => {
    const backend = fakeShell().hold('plugin:event|listen');
    const { subscribe } = await bridge();
    const handler = vi.fn();
    const stop = subscribe('server-left', handler);
    const listenCall = await backend.call('plugin:event|listen');
    stop();
    listenCall.resolve(listenCall.args.handler);
    await backend.call('plugin:event|unlisten');
    await backend.emit('server-left');
    expect(handler).not.toHaveBeenCalled();
  });

  test('channel messages arrive in the order sent', async () => {
    const backend = fakeShell().hold('ssh_install_agent');
    const { invoke, createChannel } = await bridge();
    const got = [];
    const done = invoke('ssh_install_agent', { sessionId: 'ssh-1', onEvent: createChannel((m) => got.push(m)) });
    const call = await backend.call('ssh_install_agent');
    for (let step = 1; step <= 50; step++) await call.channel('onEvent').send({ step });
    call.resolve({ id: 'h:22' });
    await expect(done).resolves.toEqual({ id: 'h:22' });
    expect(got.map((m) => m.step)).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));
  });

  test('window operations are commands of the window plug-in', async () => {
    const backend = fakeShell('main').answer('plugin:window|is_maximized', true);
    const { currentWindow } = await bridge();
    const win = currentWindow();
    expect(win.label).toBe('main');
    await win.show();
    await expect(win.isMaximized()).resolves.toBe(true);
    const resized = vi.fn();
    await win.onResized(resized);
    await backend.emit('twk://resize', { width: 800, height: 600 });
    expect(resized).toHaveBeenCalledWith();
    expect(backend.calls.map((c) => c.command)).toEqual([
      'plugin:window|show',
      'plugin:window|is_maximized',
      'plugin:event|listen',
    ]);
  });
});
