import { beforeEach, describe, expect, test, vi } from 'vitest';
import { autostartSwitchesEnabled, createAutostartSwitch } from '../../src/app/settings/autostart.js';
import { createTrayPreferences, readTrayPreferences } from '../../src/app/settings/preferences.js';

beforeEach(() => localStorage.clear());

describe('TrayPreferences', () => {
  test.each([
    [{}, { onClose: 'tray', autostartMinimized: true }],
    [{ 'twk.onClose': 'quit', 'twk.autostartMinimized': 'false' }, { onClose: 'quit', autostartMinimized: false }],
    [{ 'twk.onClose': 'tray', 'twk.autostartMinimized': 'true' }, { onClose: 'tray', autostartMinimized: true }],
    [{ 'twk.onClose': 'minimize', 'twk.autostartMinimized': 'TRUE' }, { onClose: 'tray', autostartMinimized: false }],
    [{ 'twk.onClose': '__proto__', 'twk.autostartMinimized': '' }, { onClose: 'tray', autostartMinimized: false }],
    [{ 'twk.autostartMinimized': '1' }, { onClose: 'tray', autostartMinimized: false }],
  ])('stored %j reads %j', (stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(readTrayPreferences(localStorage)).toEqual(expected);
    expect(createTrayPreferences(localStorage).get()).toEqual(expected);
  });

  test('storage that cannot be read gives the defaults, and changes hold in memory', () => {
    const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    const preferences = createTrayPreferences(broken);
    expect(preferences.get()).toEqual({ onClose: 'tray', autostartMinimized: true });
    preferences.set({ onClose: 'quit' });
    expect(preferences.get()).toEqual({ onClose: 'quit', autostartMinimized: true });
  });

  test('a real change writes both keys and notifies; the same value writes nothing', () => {
    const preferences = createTrayPreferences(localStorage);
    const listener = vi.fn();
    preferences.subscribe(listener);
    const before = preferences.get();
    preferences.set({ onClose: 'tray' });
    expect(listener).not.toHaveBeenCalled();
    expect(localStorage.length).toBe(0);
    expect(preferences.get()).toBe(before);
    preferences.set({ autostartMinimized: false });
    expect(listener).toHaveBeenCalledTimes(1);
    expect([localStorage.getItem('twk.onClose'), localStorage.getItem('twk.autostartMinimized')]).toEqual(['tray', 'false']);
  });
});

describe('start at sign-in switch', () => {
  const settle = () => new Promise((done) => setTimeout(done, 0));

  test.each([
    ['enabled', () => Promise.resolve(true), 'on'],
    ['disabled', () => Promise.resolve(false), 'off'],
    ['a failed query', () => Promise.reject(new Error('no plug-in')), 'off'],
  ])('%s reads as %s', async (_name, isEnabled, expected) => {
    const states = [];
    const control = createAutostartSwitch((s) => states.push(s.state), { plugin: { isEnabled } });
    expect(control.get().state).toBe('unknown');
    await settle();
    expect(states).toEqual([expected]);
  });

  test('a failed toggle keeps the old state, reaches the console and is flagged until the next toggle', async () => {
    const log = { error: vi.fn() };
    const plugin = { isEnabled: () => Promise.resolve(false), enable: () => Promise.reject('denied'), disable: vi.fn() };
    const states = [];
    const control = createAutostartSwitch((s) => states.push({ ...s }), { plugin, log });
    await settle();
    await control.toggle(true);
    expect(states).toEqual([
      { state: 'off', pending: false, refused: false },
      { state: 'off', pending: true, refused: false },
      { state: 'off', pending: false, refused: true },
    ]);
    expect(log.error).toHaveBeenCalledWith('автозапуск не переключился', 'denied');
    plugin.enable = () => Promise.resolve();
    await control.toggle(true);
    expect(states.slice(3)).toEqual([
      { state: 'off', pending: true, refused: false },
      { state: 'on', pending: false, refused: false },
    ]);
  });

  test('answers after dispose are dropped', async () => {
    const onChange = vi.fn();
    const control = createAutostartSwitch(onChange, { plugin: { isEnabled: () => Promise.resolve(true) } });
    control.dispose();
    await settle();
    expect(onChange).not.toHaveBeenCalled();
  });

  test.each([
    [{ state: 'unknown', pending: false }, { autostart: false, minimized: false }],
    [{ state: 'off', pending: false }, { autostart: true, minimized: false }],
    [{ state: 'on', pending: false }, { autostart: true, minimized: true }],
    [{ state: 'on', pending: true }, { autostart: true, minimized: false }],
  ])('switches usable for %j', (state, expected) => {
    expect(autostartSwitchesEnabled(state)).toEqual(expected);
  });
});
