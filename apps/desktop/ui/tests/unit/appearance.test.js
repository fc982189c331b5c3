import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createAppearanceChannel } from '../../src/appearance/channel.js';
import { buildAppearanceSnapshot, chosenFields, snapshotLanguage, withChosen } from '../../src/app/appearance/appearance-snapshot.js';
import { seedAppearance, startAppearance } from '../../src/app/appearance/appearance-start.js';
import { createAppearanceStore } from '../../src/app/appearance/appearance-store.js';
import { startAppearanceSync } from '../../src/app/appearance/appearance-sync.js';
import {
  applyAppearance,
  normalizeHostAppearance,
  readAppearance,
  readBrand,
  readLanguage,
  readMotion,
  readTheme,
  toHostAppearance,
} from '../../src/appearance/values.js';
import { createLanguageStore } from '../../src/app/appearance/language-store.js';
import { mirrorKitAppearance } from '../../src/appearance/kit-mirror.js';
import { customProperty, PALETTE_TABLE, paletteCss, TOKENS, windowBackground } from '../../src/appearance/palette.js';

/** A colour-scheme query the test flips. */
function fakeScheme(dark = false) {
  const listeners = new Set();
  return {
    get matches() {
      return dark;
    },
    addEventListener: (_type, fn) => listeners.add(fn),
    removeEventListener: (_type, fn) => listeners.delete(fn),
    flip(next) {
      dark = next;
      for (const fn of [...listeners]) fn();
    },
    listeners,
  };
}

const root = () => document.documentElement;
const attributes = () => ['data-brand', 'data-theme', 'data-reduce-motion'].map((name) => root().getAttribute(name));

beforeEach(() => {
  localStorage.clear();
  for (const name of ['data-brand', 'data-theme', 'data-reduce-motion', 'data-palette']) root().removeAttribute(name);
});
afterEach(() => vi.useRealTimers());

describe('value readers', () => {
  test.each([
    [readBrand, 'cocoa', 'cocoa'],
    [readBrand, 'sunset', 'toffee'],
    [readBrand, 'Forest', 'toffee'],
    [readBrand, '__proto__', 'toffee'],
    [readBrand, 'constructor', 'toffee'],
    [readBrand, null, 'toffee'],
    [readTheme, 'dark', 'dark'],
    [readTheme, 'toString', 'system'],
    [readTheme, 'hasOwnProperty', 'system'],
    [readTheme, undefined, 'system'],
    [readMotion, 'reduced', 'reduced'],
    [readMotion, '__proto__', 'system'],
    [readMotion, 'valueOf', 'system'],
    [readLanguage, 'en', 'en'],
    [readLanguage, 'en-US', 'ru'],
    [readLanguage, '__proto__', 'ru'],
    [readLanguage, 42, 'ru'],
  ])('%o(%j) = %j', (reader, value, expected) => {
    expect(reader(value)).toBe(expected);
  });

  test.each([
    [{}, { brand: 'toffee', theme: 'system', motion: 'system' }],
    [{ 'twk.brand': 'forest', 'twk.theme': 'dark', 'twk.motion': 'full' }, { brand: 'forest', theme: 'dark', motion: 'full' }],
    [{ 'twk.brand': '__proto__', 'twk.theme': 'constructor', 'twk.motion': '__defineGetter__' }, { brand: 'toffee', theme: 'system', motion: 'system' }],
  ])('readAppearance(%j)', (stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(readAppearance(localStorage, 'twk')).toEqual(expected);
  });

  test('storage that throws gives the defaults', () => {
    const broken = { getItem: () => { throw new Error('denied'); } };
    expect(readAppearance(broken, 'twk')).toEqual({ brand: 'toffee', theme: 'system', motion: 'system' });
  });

  test.each([
    [{ brand: 'cocoa', theme: 'dark', motion: 'reduced' }, ['cocoa', 'dark', 'true']],
    [{ brand: 'forest', theme: 'light', motion: 'full' }, ['forest', 'light', 'false']],
    [{ brand: 'toffee', theme: 'system', motion: 'system' }, ['toffee', null, null]],
  ])('applyAppearance(%j)', (state, expected) => {
    root().setAttribute('data-theme', 'dark');
    root().setAttribute('data-reduce-motion', 'true');
    applyAppearance(root(), state);
    expect(attributes()).toEqual(expected);
  });

  test.each([
    [{ style: 'terminal', brand: 'cocoa', theme: 'dark', motion: 'full', language: 'en' }, { style: 'terminal', brand: 'cocoa', theme: 'dark', motion: 'full', language: 'en' }],
    [{ brand: 'sunset' }, { style: 'glass', brand: 'toffee', theme: 'system', motion: 'system', language: 'ru' }],
    [{ brand: '', theme: '__proto__', language: 'de' }, { style: 'glass', brand: 'toffee', theme: 'system', motion: 'system', language: 'ru' }],
    [JSON.parse('{"__proto__": {"brand": "forest"}}'), { style: 'glass', brand: 'toffee', theme: 'system', motion: 'system', language: 'ru' }],
  ])('normalizeHostAppearance(%j)', (value, expected) => {
    expect(normalizeHostAppearance(value)).toEqual(expected);
  });

  test('toHostAppearance has style glass and the language', () => {
    expect(toHostAppearance({ brand: 'forest', theme: 'dark', motion: 'system', resolvedTheme: 'dark' }, 'en')).toEqual({
      style: 'glass',
      brand: 'forest',
      theme: 'dark',
      motion: 'system',
      language: 'en',
    });
  });
});

describe('palette', () => {
  test('every block has the tokens in order', () => {
    for (const palette of ['toffee', 'cocoa', 'forest']) {
      for (const theme of ['light', 'dark']) expect(Object.keys(PALETTE_TABLE[palette][theme])).toEqual(TOKENS);
    }
  });

  test.each([
    ['surface2', '--color-surface-2'],
    ['accentFill', '--color-accent-fill'],
    ['consoleDangerFillHover', '--color-console-danger-fill-hover'],
    ['shadowCard', '--shadow-card'],
    ['shadowOverlay', '--shadow-overlay'],
  ])('%s is %s', (token, property) => expect(customProperty(token)).toBe(property));

  test.each([
    ['toffee', 'light', '#FBF6F0'],
    ['toffee', 'dark', '#17100B'],
    ['cocoa', 'light', '#F6F1EC'],
    ['cocoa', 'dark', '#161210'],
    ['forest', 'light', '#F7F7F2'],
    ['forest', 'dark', '#10130E'],
    ['sunset', 'dark', '#17100B'],
  ])('window background of %s %s', (brand, theme, colour) => expect(windowBackground(brand, theme)).toBe(colour));

  test.each([
    ['cocoa', 'light', 'consoleBg', '#120E0C'],
    ['forest', 'light', 'consoleFg', '#EAF0E4'],
    ['toffee', 'light', 'primaryFill', '#C94B00'],
    ['toffee', 'dark', 'primaryFill', '#3A241A'],
    ['cocoa', 'dark', 'onDangerFill', '#F7707C'],
    ['forest', 'light', 'primaryBorder', 'transparent'],
    ['forest', 'dark', 'windowClose', '#C22D3A'],
    ['toffee', 'dark', 'scrim', 'rgba(0, 0, 0, 0.6)'],
  ])('%s %s %s = %s', (palette, theme, token, value) => expect(PALETTE_TABLE[palette][theme][token]).toBe(value));

  test('the style sheet carries every token of every block, dark blocks with a dark colour scheme', () => {
    const css = paletteCss();
    expect(css.match(/--color-bg:/g)).toHaveLength(9);
    expect(css).toContain(':root[data-brand="forest"][data-theme="dark"]');
    expect(css).toContain('@media (prefers-color-scheme: dark)');
    expect(css.match(/color-scheme: dark;/g)).toHaveLength(6);
    expect(css.match(/color-scheme: light;/g)).toHaveLength(3);
  });
});

describe('AppearanceSnapshot', () => {
  test('keys in order, chosen last', () => {
    const snapshot = buildAppearanceSnapshot({ brand: 'cocoa', theme: 'system', motion: 'system', resolvedTheme: 'dark' }, 'en');
    expect(Object.keys(snapshot)).toEqual(['version', 'brand', 'theme', 'resolvedTheme', 'motion', 'language', 'windowBackground']);
    expect(snapshot).toEqual({
      version: 1,
      brand: 'cocoa',
      theme: 'system',
      resolvedTheme: 'dark',
      motion: 'system',
      language: 'en',
      windowBackground: '#161210',
    });
    const text = withChosen(JSON.stringify(snapshot), ['brand', 'language']);
    expect(text).toBe(
      '{"version":1,"brand":"cocoa","theme":"system","resolvedTheme":"dark","motion":"system","language":"en","windowBackground":"#161210","chosen":["brand","language"]}',
    );
  });

  test('a fixed theme is its own resolved theme', () => {
    expect(buildAppearanceSnapshot({ brand: 'sunset', theme: 'light', motion: 'full', resolvedTheme: 'dark' }, 'ru')).toMatchObject({
      brand: 'toffee',
      resolvedTheme: 'light',
      windowBackground: '#FBF6F0',
    });
  });

  test.each([
    ['ru', 'ru'],
    ['EN-gb', 'en'],
    ['en_US', 'en'],
    ['ru.UTF-8', 'ru'],
    ['system', 'system'],
    ['de', 'system'],
    ['', 'system'],
  ])('language %j is %j', (language, expected) => expect(snapshotLanguage(language)).toBe(expected));

  test.each([
    [{}, []],
    [{ 'twk.language': 'en' }, ['language']],
    [{ 'twk.motion': 'x', 'twk.brand': 'y' }, ['brand', 'motion']],
    [{ 'twk.theme': 'dark', 'twk.language': 'ru', 'twk.brand': 'cocoa', 'twk.motion': 'system' }, ['brand', 'theme', 'motion', 'language']],
  ])('chosen for %j', (stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(chosenFields(localStorage, 'twk')).toEqual(expected);
  });
});

describe('AppearanceStore', () => {
  test('set writes all three keys, applies and notifies; the same choice does nothing', () => {
    const scheme = fakeScheme(true);
    const store = createAppearanceStore({ storage: localStorage, schemeQuery: scheme });
    const seen = [];
    store.subscribe((state) => seen.push(state));
    store.set({ brand: 'forest' });
    expect([localStorage.getItem('twk.brand'), localStorage.getItem('twk.theme'), localStorage.getItem('twk.motion')]).toEqual([
      'forest',
      'system',
      'system',
    ]);
    expect(attributes()).toEqual(['forest', null, null]);
    store.set({ brand: 'forest' });
    expect(seen).toEqual([{ brand: 'forest', theme: 'system', motion: 'system', resolvedTheme: 'dark' }]);
  });

  test('a system theme change only recomputes resolvedTheme and keeps the attributes', () => {
    const scheme = fakeScheme(false);
    const store = createAppearanceStore({ storage: localStorage, schemeQuery: scheme });
    const seen = [];
    store.subscribe((state) => seen.push(state.resolvedTheme));
    scheme.flip(true);
    expect(seen).toEqual(['dark']);
    expect(attributes()).toEqual(['toffee', null, null]);
  });

  test('without subscribers get re-reads the storage', () => {
    const store = createAppearanceStore({ storage: localStorage, schemeQuery: fakeScheme() });
    localStorage.setItem('twk.theme', 'dark');
    expect(store.get().theme).toBe('dark');
    expect(attributes()[1]).toBe('dark');
  });

  test('the last stop function ends watching', () => {
    const scheme = fakeScheme();
    const store = createAppearanceStore({ storage: localStorage, schemeQuery: scheme });
    const a = store.subscribe(() => {});
    const b = store.subscribe(() => {});
    a();
    expect(scheme.listeners.size).toBe(1);
    b();
    expect(scheme.listeners.size).toBe(0);
  });

  test('a legacy palette stays stored until the next set', () => {
    localStorage.setItem('twk.brand', 'sunset');
    const store = createAppearanceStore({ storage: localStorage, schemeQuery: fakeScheme() });
    expect(store.get().brand).toBe('toffee');
    expect(localStorage.getItem('twk.brand')).toBe('sunset');
    store.set({ theme: 'dark' });
    expect(localStorage.getItem('twk.brand')).toBe('toffee');
  });

  test('works in memory when storage refuses writes', () => {
    const broken = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
    const store = createAppearanceStore({ storage: broken, schemeQuery: fakeScheme() });
    store.subscribe(() => {});
    store.set({ brand: 'cocoa', theme: 'dark' });
    expect(store.get()).toMatchObject({ brand: 'cocoa', theme: 'dark' });
  });
});

describe('AppearanceChannel', () => {
  const storageEvent = (key) => window.dispatchEvent(new StorageEvent('storage', { key }));

  test('storage events of other windows are debounced to one call per 50 ms', () => {
    vi.useFakeTimers();
    const channel = createAppearanceChannel(window);
    const callback = vi.fn();
    const stop = channel.subscribe('twk', callback);
    storageEvent('twk.brand');
    storageEvent('twk.theme');
    storageEvent('twk.motion');
    vi.advanceTimersByTime(49);
    expect(callback).not.toHaveBeenCalled();
    storageEvent('twk.brand');
    vi.advanceTimersByTime(1);
    expect(callback).toHaveBeenCalledTimes(1);
    storageEvent(null);
    vi.advanceTimersByTime(50);
    expect(callback).toHaveBeenCalledTimes(2);
    stop();
  });

  test.each([['twk.language'], ['twk.onClose'], ['wisp.brand'], ['twk.brandx']])('ignores %s', (key) => {
    vi.useFakeTimers();
    const callback = vi.fn();
    const stop = createAppearanceChannel(window).subscribe('twk', callback);
    storageEvent(key);
    vi.advanceTimersByTime(100);
    expect(callback).not.toHaveBeenCalled();
    stop();
  });

  test('own-window changes arrive at once, only for the prefix; stop cancels a pending timer', () => {
    vi.useFakeTimers();
    const channel = createAppearanceChannel(window);
    const callback = vi.fn();
    const stop = channel.subscribe('twk', callback);
    channel.publish('twk');
    channel.publish('wisp');
    expect(callback).toHaveBeenCalledTimes(1);
    storageEvent('twk.theme');
    stop();
    vi.advanceTimersByTime(100);
    expect(callback).toHaveBeenCalledTimes(1);
  });
});

describe('save loop', () => {
  const flush = () => new Promise((done) => setTimeout(done, 0));

  function heldWrites() {
    const writes = [];
    const write = (text) =>
      new Promise((resolve, reject) => {
        writes.push({ text, resolve, reject });
      });
    return { writes, write };
  }

  test('every start sends one snapshot', async () => {
    const store = createAppearanceStore({ storage: localStorage, schemeQuery: fakeScheme() });
    const { writes, write } = heldWrites();
    startAppearanceSync(store, write, 'ru');
    await flush();
    expect(writes.map((w) => JSON.parse(w.text))).toEqual([
      { version: 1, brand: 'toffee', theme: 'system', resolvedTheme: 'light', motion: 'system', language: 'ru', windowBackground: '#FBF6F0' },
    ]);
  });

  test('two changes during a save give two requests in all, the second with the last state', async () => {
    const store = createAppearanceStore({ storage: localStorage, schemeQuery: fakeScheme() });
    const { writes, write } = heldWrites();
    startAppearanceSync(store, write, 'ru');
    await flush();
    store.set({ brand: 'cocoa' });
    store.set({ brand: 'forest' });
    await flush();
    expect(writes).toHaveLength(1);
    writes[0].resolve();
    await flush();
    expect(writes).toHaveLength(2);
    expect(JSON.parse(writes[1].text).brand).toBe('forest');
    writes[1].resolve();
    await flush();
    expect(writes).toHaveLength(2);
  });

  test('one text is sent once; a failed write is not retried until the next change', async () => {
    const store = createAppearanceStore({ storage: localStorage, schemeQuery: fakeScheme() });
    const { writes, write } = heldWrites();
    const errors = [];
    const sync = startAppearanceSync(store, write, 'ru', { onError: (e) => errors.push(e) });
    await flush();
    writes[0].resolve();
    store.set({ theme: 'dark' });
    store.set({ theme: 'system' });
    sync.setLanguage('ru');
    await flush();
    expect(writes).toHaveLength(1);

    sync.setLanguage('en');
    await flush();
    expect(writes).toHaveLength(2);
    writes[1].reject({ code: 'APPEARANCE_IO', message: 'диск' });
    await flush();
    expect(errors).toEqual([{ code: 'APPEARANCE_IO', message: 'диск' }]);
    sync.setLanguage('en');
    await flush();
    expect(writes).toHaveLength(2);
    store.set({ theme: 'light' });
    await flush();
    expect(writes).toHaveLength(3);
    expect(JSON.parse(writes[2].text)).toMatchObject({ theme: 'light', language: 'en' });
  });

  test('stop ends the loop', async () => {
    const store = createAppearanceStore({ storage: localStorage, schemeQuery: fakeScheme() });
    const { writes, write } = heldWrites();
    const sync = startAppearanceSync(store, write, 'ru');
    sync.stop();
    store.set({ brand: 'cocoa' });
    await flush();
    expect(writes).toHaveLength(0);
  });
});

describe('start of appearance', () => {
  const keys = () => Object.fromEntries(['brand', 'theme', 'motion', 'language'].map((f) => [f, localStorage.getItem(`twk.${f}`)]));

  test.each([
    ['no answer', null, {}, { brand: null, theme: null, motion: null, language: null }],
    ['a failed read', new Error('no file'), {}, { brand: null, theme: null, motion: null, language: null }],
    ['a text answer', 'cocoa', {}, { brand: null, theme: null, motion: null, language: null }],
    ['chosen brand and theme', { brand: 'cocoa', theme: 'dark' }, {}, { brand: 'cocoa', theme: 'dark', motion: 'system', language: null }],
    ['language only', { language: 'en' }, {}, { brand: null, theme: null, motion: null, language: 'en' }],
    ['an older record with style', { style: 'graphite' }, {}, { brand: 'toffee', theme: 'system', motion: 'system', language: null }],
    ['a stored language stays', { theme: 'light', language: 'en' }, { 'twk.language': 'ru' }, { brand: 'toffee', theme: 'light', motion: 'system', language: 'ru' }],
    ['a stored brand skips seeding', { brand: 'forest', language: 'en' }, { 'twk.brand': 'sunset' }, { brand: 'sunset', theme: null, motion: null, language: null }],
  ])('seeding: %s', async (_name, answer, stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    const read = vi.fn(() => (answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer)));
    await seedAppearance(localStorage, read);
    expect(keys()).toEqual(expected);
    expect(read).toHaveBeenCalledTimes('twk.brand' in stored ? 0 : 1);
  });

  test('a stored reduced motion is reset to system', async () => {
    localStorage.setItem('twk.brand', 'cocoa');
    localStorage.setItem('twk.motion', 'reduced');
    const { store } = await startAppearance(localStorage, null, { schemeQuery: fakeScheme() });
    expect(localStorage.getItem('twk.motion')).toBe('system');
    expect(store.get().motion).toBe('system');
  });

  test('with a bridge: one snapshot at start with chosen, language changes resave, native theme follows', async () => {
    const writes = [];
    const themes = [];
    const bridge = {
      read: () => Promise.resolve(null),
      write: (text) => (writes.push(JSON.parse(text)), Promise.resolve(null)),
      window: { setTheme: (theme) => (themes.push(theme), Promise.reject(new Error('ignored'))) },
    };
    const { store, language } = await startAppearance(localStorage, bridge, { schemeQuery: fakeScheme(true) });
    await new Promise((done) => setTimeout(done, 0));
    expect(writes).toEqual([
      { version: 1, brand: 'toffee', theme: 'system', resolvedTheme: 'dark', motion: 'system', language: 'ru', windowBackground: '#17100B', chosen: [] },
    ]);
    language.set('en');
    store.set({ theme: 'light' });
    store.set({ brand: 'forest' });
    await new Promise((done) => setTimeout(done, 0));
    expect(writes.at(-1)).toEqual({
      version: 1,
      brand: 'forest',
      theme: 'light',
      resolvedTheme: 'light',
      motion: 'system',
      language: 'en',
      windowBackground: '#F7F7F2',
      chosen: ['brand', 'theme', 'motion', 'language'],
    });
    expect(themes).toEqual([null, 'light']);
  });
});

describe('LanguageStore', () => {
  test.each([
    [null, 'ru'],
    ['en', 'en'],
    ['EN', 'ru'],
    ['__proto__', 'ru'],
  ])('stored %j reads %j', (stored, expected) => {
    if (stored !== null) localStorage.setItem('twk.language', stored);
    expect(createLanguageStore({ storage: localStorage }).get()).toBe(expected);
  });

  test('set writes and notifies only on a real change', () => {
    const store = createLanguageStore({ storage: localStorage });
    const seen = [];
    store.subscribe((language) => seen.push(language));
    store.set('ru');
    expect(localStorage.getItem('twk.language')).toBeNull();
    store.set('en');
    store.set('en');
    expect(seen).toEqual(['en']);
    expect(localStorage.getItem('twk.language')).toBe('en');
  });
});

describe('kit mirror', () => {
  test.each([
    [{ 'data-brand': 'cocoa', 'data-theme': 'dark', 'data-reduce-motion': 'true' }, false, ['cocoa', 'dark', 'reduced']],
    [{ 'data-brand': 'forest', 'data-palette': 'cocoa', 'data-theme': 'light', 'data-reduce-motion': 'false' }, true, ['cocoa', 'light', 'full']],
    [{ 'data-brand': 'sunset' }, true, ['toffee', 'dark', 'system']],
    [{ 'data-brand': 'toffee' }, false, ['toffee', 'light', 'system']],
  ])('root %j (system dark %s)', (attrs, dark, expected) => {
    for (const [name, value] of Object.entries(attrs)) root().setAttribute(name, value);
    const stop = mirrorKitAppearance(root(), document.body, { schemeQuery: fakeScheme(dark) });
    const body = document.body;
    expect(body.classList.contains('kvr')).toBe(true);
    expect(body.getAttribute('data-kvr-style')).toBe('wispbrand');
    expect(['data-palette', 'data-theme', 'data-motion'].map((n) => body.getAttribute(n))).toEqual(expected);
    stop();
  });

  test('follows root changes and the system scheme', async () => {
    root().setAttribute('data-brand', 'toffee');
    const scheme = fakeScheme(false);
    const stop = mirrorKitAppearance(root(), document.body, { schemeQuery: scheme });
    root().setAttribute('data-brand', 'forest');
    await new Promise((done) => setTimeout(done, 0));
    expect(document.body.getAttribute('data-palette')).toBe('forest');
    scheme.flip(true);
    expect(document.body.getAttribute('data-theme')).toBe('dark');
    stop();
    expect(scheme.listeners.size).toBe(0);
  });
});

describe('boot script and store agree', () => {
  const boot = readFileSync(resolve(import.meta.dirname, '../../public/wisp-boot.js'), 'utf8');

  test.each([
    [{}],
    [{ 'twk.brand': 'sunset', 'twk.theme': 'dark', 'twk.motion': 'full' }],
    [{ 'twk.brand': 'forest', 'twk.theme': 'light', 'twk.motion': 'reduced' }],
    [{ 'twk.brand': '__proto__', 'twk.theme': 'constructor', 'twk.motion': 'toString' }],
    [{ 'twk.brand': 'cocoa', 'twk.theme': 'system', 'twk.motion': 'bogus' }],
  ])('for %j', (stored) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    const script = document.createElement('script');
    script.setAttribute('data-storage-prefix', 'twk');
    vi.spyOn(document, 'currentScript', 'get').mockReturnValue(script);
    window.eval(boot);
    vi.restoreAllMocks();
    const fromBoot = attributes();
    for (const name of ['data-brand', 'data-theme', 'data-reduce-motion']) root().removeAttribute(name);
    createAppearanceStore({ storage: localStorage, schemeQuery: fakeScheme() });
    expect(attributes()).toEqual(fromBoot);
  });
});
