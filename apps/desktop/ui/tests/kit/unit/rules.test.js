// Pure rules of the kit: durations, roving index, typeahead, shortcut labels,
// platform detection, placement.
import { afterEach, describe, expect, test } from 'vitest';
import { placeRootMenu, placeSubmenu } from '../../../src/kit/menu.js';
import { parseDuration, presetKeyframes } from '../../../src/kit/motion.js';
import { moveIndex, typeaheadKeys, typeaheadMatch } from '../../../src/kit/navigation.js';
import { detectPlatform, shortcutAria, shortcutLabel } from '../../../src/kit/shortcuts.js';
import { placeTooltip } from '../../../src/kit/tooltip.js';

describe('parseDuration', () => {
  test.each([
    ['0.2s', 200],
    ['180ms', 180],
    ['.5s', 500],
    [' 120ms ', 120],
    ['3s', 2000],
    ['0', 0],
    ['1.', 1],
    ['fast', 240],
    ['', 240],
    ['-1s', 240],
    ['1e3ms', 240],
    ['12px', 240],
    [undefined, 240],
  ])('%j → %d', (text, ms) => {
    expect(parseDuration(text, 240)).toBe(ms);
  });
});

describe('preset keyframes', () => {
  test('a distance option replaces the preset distance; exit runs towards hidden', () => {
    expect(presetKeyframes('enter', 20)[0]).toEqual({ opacity: 0, transform: 'translateY(20px) scale(1)' });
    expect(presetKeyframes('list-remove')).toEqual([
      { opacity: 1, transform: 'none' },
      { opacity: 0, transform: 'translateX(8px) scale(0.98)' },
    ]);
    expect(presetKeyframes('validation-error').map((k) => k.transform)).toEqual(['none', 'translateX(-4px)', 'translateX(2.6px)', 'none']);
  });
});

describe('moveIndex', () => {
  const off = (set) => (i) => set.includes(i);
  test.each([
    // current, move, count, disabled, wrap, result
    [-1, 'first', 5, [0], false, 1],
    [-1, 'last', 5, [4], false, 3],
    [1, 'next', 5, [2], false, 3],
    [3, 'next', 5, [4], false, 3],
    [3, 'next', 5, [4, 0], true, 1],
    [-1, 'next', 5, [], false, 0],
    [-1, 'previous', 5, [], false, 4],
    [0, 'previous', 5, [], true, 4],
    [0, 'previous', 5, [], false, 0],
    [2, 'next', 3, [0, 1, 2], true, 2],
    [-1, 'first', 3, [0, 1, 2], false, -1],
    [7, 'next', 3, [0, 1, 2], true, -1],
    [0, 'next', 0, [], true, -1],
  ])('%i %s of %i (off %j, wrap %s) → %i', (current, move, count, disabled, wrap, result) => {
    expect(moveIndex(current, move, count, off(disabled), wrap)).toBe(result);
  });
});

describe('typeahead', () => {
  const labels = (list) => list.map((label) => ({ label }));

  test('common leading words are dropped from the keys', () => {
    expect(typeaheadKeys(labels(['Open file', 'Open  folder']))).toEqual([
      ['file', 'open file'],
      ['folder', 'open folder'],
    ]);
    expect(typeaheadKeys(labels(['Open file', 'Open folder', 'Close']))).toEqual([['open file'], ['open folder'], ['close']]);
    expect(typeaheadKeys([{ label: 'Delete', typeahead: ' Remove ' }])).toEqual([['remove']]);
  });

  test.each([
    ['f', -1, 0],
    ['fo', -1, 1],
    ['o', -1, 0],
    ['open f', -1, 0],
    ['x', 0, -1],
  ])('%j from %i finds %i', (buffer, current, found) => {
    const keys = typeaheadKeys(labels(['Open file', 'Open folder']));
    expect(typeaheadMatch(keys, buffer, current)).toBe(found);
  });

  test('repeating one letter cycles through the items starting with it', () => {
    const keys = typeaheadKeys(labels(['Save', 'Settings', 'Quit', 'Share']));
    let current = -1;
    const seen = [];
    for (const buffer of ['s', 'ss', 'sss', 'ssss']) {
      current = typeaheadMatch(keys, buffer, current);
      seen.push(current);
    }
    expect(seen).toEqual([0, 1, 3, 0]);
  });

  test('disabled items are skipped; a longer buffer searches from the focused item itself', () => {
    const keys = typeaheadKeys(labels(['Sa', 'Sb', 'Sc']));
    expect(typeaheadMatch(keys, 's', -1, (i) => i === 0)).toBe(1);
    expect(typeaheadMatch(keys, 'sb', 1)).toBe(1);
  });
});

describe('shortcut labels', () => {
  test.each([
    ['mod+s', 'other', 'Ctrl+S', 'Control+s'],
    ['mod+s', 'apple', '⌘S', 'Meta+s'],
    ['shift+mod+Delete', 'apple', '⇧⌘⌦', 'Meta+Shift+Delete'],
    ['shift+mod+Delete', 'other', 'Ctrl+Shift+Del', 'Control+Shift+Delete'],
    ['mod+ctrl+k', 'other', 'Ctrl+K', 'Control+k'],
    ['mod+ctrl+k', 'apple', '⌃⌘K', 'Meta+Control+k'],
    ['hyper+x', 'other', 'X', 'x'],
    ['alt+ArrowUp', 'apple', '⌥↑', 'Alt+ArrowUp'],
    ['ctrl + PageDown', 'other', 'Ctrl+PgDn', 'Control+PageDown'],
    ['Escape', 'apple', '⎋', 'Escape'],
    ['shift+Enter', 'other', 'Shift+Enter', 'Shift+Enter'],
    ['mod+Plus', 'other', 'Ctrl++', 'Control+Plus'],
    ['mod+F5', 'other', 'Ctrl+F5', 'Control+F5'],
    ['mod+ё', 'other', 'Ctrl+Ё', 'Control+ё'],
  ])('%s on %s', (text, platform, label, aria) => {
    expect(shortcutLabel(text, platform)).toBe(label);
    expect(shortcutAria(text, platform)).toBe(aria);
  });
});

describe('detectPlatform', () => {
  const fakeDoc = (attr, nav) => ({
    documentElement: { hasAttribute: () => attr !== undefined, getAttribute: () => attr },
    defaultView: { navigator: nav },
  });
  afterEach(() => document.documentElement.removeAttribute('data-platform'));

  test.each([
    ['macos', {}, 'apple'],
    ['IOS', {}, 'apple'],
    ['windows', { platform: 'MacIntel' }, 'other'],
    [undefined, { userAgentData: { platform: 'macOS' }, platform: 'Linux x86_64' }, 'apple'],
    [undefined, { platform: 'iPhone' }, 'apple'],
    [undefined, { platform: 'Win32' }, 'other'],
    [undefined, { platform: 'Linux x86_64' }, 'other'],
    [undefined, {}, 'other'],
  ])('data-platform %s, navigator %j → %s', (attr, nav, platform) => {
    expect(detectPlatform(fakeDoc(attr, nav))).toBe(platform);
  });

  test('reads the real document', () => {
    document.documentElement.setAttribute('data-platform', 'MacOS');
    expect(detectPlatform(document)).toBe('apple');
  });
});

describe('placement', () => {
  const view = { width: 1000, height: 600 };
  const base = { gap: 4, edge: 8, safe: { top: 0, right: 0, bottom: 0, left: 0 } };
  const box = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height, width, height });

  test('a menu near the bottom edge opens above its trigger', () => {
    const r = placeRootMenu({ ...base, view, trigger: box(100, 520, 36, 36), popover: { width: 220, height: 200 }, minHeight: 120 });
    expect(r.placement).toBe('above');
    expect(r.top).toBe(520 - 4 - 200);
    expect(r.maxBlock).toBe(520 - 4 - 8);
  });

  test('a menu that fits neither side nor 3 items overlaps the trigger, limited by the window', () => {
    const small = { width: 1000, height: 200 };
    const r = placeRootMenu({ ...base, view: small, trigger: box(100, 80, 36, 36), popover: { width: 220, height: 400 }, minHeight: 130 });
    expect(r.placement).toBe('over');
    expect(r.maxBlock).toBe(184);
    expect(r.top).toBe(8);
  });

  test('below when it fits; end alignment flips to start when it does not fit', () => {
    const r = placeRootMenu({ ...base, view, trigger: box(20, 40, 36, 36), popover: { width: 220, height: 200 }, minHeight: 120, align: 'end' });
    expect(r).toMatchObject({ placement: 'below', top: 80, left: 20 });
  });

  test('a submenu goes to the start side when the end side has no room', () => {
    const r = placeSubmenu({ ...base, view, panel: box(700, 100, 220, 300), item: box(706, 150, 208, 34), popover: { width: 220, height: 100 }, padTop: 7 });
    expect(r).toMatchObject({ placement: 'start', left: 480, top: 143 });
  });

  test('a tooltip flips above when it does not fit below', () => {
    const r = placeTooltip({ ...base, view, trigger: box(500, 570, 30, 20), tooltip: { width: 80, height: 24 }, side: 'bottom', align: 'center' });
    expect(r).toEqual({ side: 'top', top: 570 - 4 - 24, left: 475 });
  });
});
