// The boot script as a page runs it: a plain script whose element carries the
// storage prefix, over whatever local storage holds.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';

const source = readFileSync(resolve(import.meta.dirname, '../../public/wisp-boot.js'), 'utf8');

function boot({ storage = {}, attributes = { 'data-storage-prefix': 'twk' }, url = 'http://localhost/index.html' } = {}) {
  window.happyDOM.setURL(url);
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  const script = document.createElement('script');
  for (const [name, value] of Object.entries(attributes)) script.setAttribute(name, value);
  vi.spyOn(document, 'currentScript', 'get').mockReturnValue(script);
  window.eval(source);
  const root = document.documentElement;
  return {
    brand: root.getAttribute('data-brand'),
    theme: root.getAttribute('data-theme'),
    motion: root.getAttribute('data-reduce-motion'),
    lang: root.getAttribute('lang'),
  };
}

beforeEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  for (const name of ['data-brand', 'data-theme', 'data-reduce-motion']) document.documentElement.removeAttribute(name);
  document.documentElement.setAttribute('lang', 'ru');
});

describe('stored appearance', () => {
  test.each([
    ['empty storage gives the defaults', {}, { brand: 'toffee', theme: null, motion: null }],
    ['stored values apply', { 'twk.brand': 'forest', 'twk.theme': 'dark', 'twk.motion': 'reduced' }, { brand: 'forest', theme: 'dark', motion: 'true' }],
    ['light theme and full motion', { 'twk.brand': 'cocoa', 'twk.theme': 'light', 'twk.motion': 'full' }, { brand: 'cocoa', theme: 'light', motion: 'false' }],
    ['system values leave the attributes off', { 'twk.theme': 'system', 'twk.motion': 'system' }, { brand: 'toffee', theme: null, motion: null }],
    ['the legacy palette reads as toffee', { 'twk.brand': 'sunset' }, { brand: 'toffee', theme: null, motion: null }],
    ['inherited names never match', { 'twk.brand': '__proto__', 'twk.theme': 'constructor', 'twk.motion': 'toString' }, { brand: 'toffee', theme: null, motion: null }],
    ['unknown and wrongly cased values read as defaults', { 'twk.brand': 'Cocoa', 'twk.theme': 'DARK', 'twk.motion': 'none' }, { brand: 'toffee', theme: null, motion: null }],
    ['keys of another prefix are not read', { 'wisp.brand': 'forest', 'twk-brand': 'cocoa' }, { brand: 'toffee', theme: null, motion: null }],
  ])('%s', (_name, storage, expected) => {
    expect(boot({ storage })).toEqual({ ...expected, lang: 'ru' });
  });

  test.each([
    ['a stored language leaves the page’s own', { 'twk.language': 'en' }, 'ru'],
    ['an unknown stored language leaves the page’s own', { 'twk.language': 'de' }, 'ru'],
  ])('%s', (_name, storage, lang) => {
    expect(boot({ storage }).lang).toBe(lang);
  });

  test('without the prefix attribute the prefix is "wisp"', () => {
    expect(boot({ storage: { 'wisp.brand': 'forest', 'twk.brand': 'cocoa' }, attributes: {} }).brand).toBe('forest');
  });

  test('storage that cannot be read gives the defaults', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    expect(boot({ storage: {} })).toEqual({ brand: 'toffee', theme: null, motion: null, lang: 'ru' });
  });

  test('clears attributes an earlier state left', () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    document.documentElement.setAttribute('data-reduce-motion', 'true');
    expect(boot()).toMatchObject({ theme: null, motion: null });
  });
});

describe('host choice from the page address', () => {
  const host = { 'data-storage-prefix': 'twk', 'data-url-appearance': '' };
  const stored = { 'twk.brand': 'cocoa', 'twk.theme': 'light', 'twk.motion': 'full' };

  test.each([
    ['query values win over storage', '?brand=forest&theme=dark&motion=reduced&lang=en', { brand: 'forest', theme: 'dark', motion: 'true', lang: 'en' }],
    ['a fragment value wins over the query', '?brand=forest&theme=dark#brand=toffee&lang=en', { brand: 'toffee', theme: 'dark', motion: 'false', lang: 'en' }],
    ['fragment parameters follow its first "?"', '#/login?theme=dark&motion=full', { brand: 'cocoa', theme: 'dark', motion: 'false', lang: 'ru' }],
    ['the legacy palette maps', '?brand=sunset', { brand: 'toffee', theme: 'light', motion: 'false', lang: 'ru' }],
    ['a host "system" overrides a stored choice', '?theme=system&motion=system', { brand: 'cocoa', theme: null, motion: null, lang: 'ru' }],
    ['invalid values count as absent', '?brand=__proto__&theme=blue&lang=de#motion=constructor', { brand: 'cocoa', theme: 'light', motion: 'false', lang: 'ru' }],
    ['an invalid fragment value leaves a valid query value', '?theme=dark#theme=nope', { brand: 'cocoa', theme: 'dark', motion: 'false', lang: 'ru' }],
  ])('%s', (_name, address, expected) => {
    expect(boot({ storage: stored, attributes: host, url: `http://127.0.0.1:7447/login${address}` })).toEqual(expected);
  });

  test('is ignored without data-url-appearance, and never stored', () => {
    expect(boot({ storage: stored, url: 'http://localhost/index.html?brand=forest&lang=en#theme=dark' })).toEqual({
      brand: 'cocoa',
      theme: 'light',
      motion: 'false',
      lang: 'ru',
    });
    boot({ attributes: host, url: 'http://localhost/?brand=forest' });
    expect(localStorage.getItem('twk.brand')).toBe('cocoa');
  });
});
