// Where menus and tooltips go: flips at the window's edges, clamps to the
// usable area (edge margin and safe insets) and mirrors for right-to-left.
import { describe, expect, test } from 'vitest';
import { clamp, placeRootMenu, placeSubmenu, placeTooltip, usableArea } from '../../../src/kit/placement.js';

const view = { width: 1000, height: 600 };
const noSafe = { top: 0, right: 0, bottom: 0, left: 0 };
const base = { gap: 4, edge: 8, safe: noSafe, view };
const box = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height, width, height });

describe('usable area and clamp', () => {
  test('the larger of the edge margin and a safe inset wins on each side', () => {
    expect(usableArea(view, 8, { top: 20, right: 0, bottom: 4, left: 30 })).toEqual({ top: 20, right: 992, bottom: 592, left: 30 });
  });

  test.each([
    [5, 0, 10, 5],
    [-1, 0, 10, 0],
    [11, 0, 10, 10],
    [5, 8, 4, 8], // an empty range keeps the low end
  ])('clamp(%d, %d, %d) → %d', (v, lo, hi, out) => {
    expect(clamp(v, lo, hi)).toBe(out);
  });
});

describe('placeTooltip', () => {
  const tip = { width: 80, height: 24 };
  test.each([
    ['fits below: stays below, centred', { trigger: box(500, 100, 30, 20), side: 'bottom', align: 'center' }, { side: 'bottom', top: 124, left: 475 }],
    ['no room below: flips above', { trigger: box(500, 570, 30, 20), side: 'bottom', align: 'center' }, { side: 'top', top: 542, left: 475 }],
    ['no room above: flips below', { trigger: box(500, 10, 30, 20), side: 'top', align: 'center' }, { side: 'bottom', top: 34, left: 475 }],
    ['room on neither side: keeps its side, held inside the window', { trigger: box(500, 20, 30, 20), side: 'bottom', align: 'center', view: { width: 1000, height: 60 } }, { side: 'bottom', top: 28, left: 475 }],
    ['at the left edge: held at the edge margin', { trigger: box(0, 100, 20, 20), side: 'bottom', align: 'center' }, { side: 'bottom', top: 124, left: 8 }],
    ['at the right edge: held at the edge margin', { trigger: box(980, 100, 20, 20), side: 'bottom', align: 'center' }, { side: 'bottom', top: 124, left: 912 }],
    ['a safe inset wider than the margin pushes it in', { trigger: box(940, 100, 20, 20), side: 'bottom', align: 'center', safe: { ...noSafe, right: 40 } }, { side: 'bottom', top: 124, left: 880 }],
    ['start-aligned, left to right: on the trigger left edge', { trigger: box(500, 100, 30, 20), side: 'bottom', align: 'start' }, { side: 'bottom', top: 124, left: 500 }],
    ['start-aligned, right to left: on the trigger right edge', { trigger: box(500, 100, 30, 20), side: 'bottom', align: 'start', rtl: true }, { side: 'bottom', top: 124, left: 450 }],
    ['wider than the window: starts at the margin', { trigger: box(40, 100, 20, 20), side: 'bottom', align: 'center', view: { width: 100, height: 600 }, tooltip: { width: 200, height: 24 } }, { side: 'bottom', top: 124, left: 8 }],
  ])('%s', (_, args, expected) => {
    expect(placeTooltip({ ...base, tooltip: tip, ...args })).toEqual(expected);
  });
});

describe('placeRootMenu', () => {
  const popover = { width: 220, height: 200 };
  test.each([
    ['room below: below, left edges level', { trigger: box(100, 40, 36, 36) }, { placement: 'below', top: 80, left: 100, maxBlock: 512 }],
    ['no room below: flips above', { trigger: box(100, 520, 36, 36) }, { placement: 'above', top: 316, left: 100, maxBlock: 508 }],
    ['room for fewer than the minimum items on either side: over the trigger', { trigger: box(100, 80, 36, 36), view: { width: 1000, height: 200 }, popover: { width: 220, height: 400 }, minHeight: 130 }, { placement: 'over', top: 8, left: 100, maxBlock: 184 }],
    ['no room after the start edge: aligns to the trigger end', { trigger: box(900, 40, 36, 36) }, { placement: 'below', left: 716 }],
    ['right to left: right edges level', { trigger: box(500, 40, 36, 36), rtl: true }, { placement: 'below', left: 316 }],
    ['right to left, no room: flips to the trigger left edge', { trigger: box(100, 40, 36, 36), rtl: true }, { placement: 'below', left: 100 }],
    ['end-aligned: right edges level', { trigger: box(500, 40, 36, 36), align: 'end' }, { placement: 'below', left: 316 }],
    ['fits neither alignment: held inside the window', { trigger: box(100, 40, 36, 36), view: { width: 300, height: 600 } }, { placement: 'below', left: 72 }],
  ])('%s', (_, args, expected) => {
    expect(placeRootMenu({ ...base, popover, minHeight: 120, ...args })).toMatchObject(expected);
  });
});

describe('placeSubmenu', () => {
  const popover = { width: 220, height: 100 };
  test.each([
    ['room at the end: beside the panel, level with its item', { panel: box(100, 100, 220, 300), item: box(106, 150, 208, 34) }, { placement: 'end', left: 320, top: 143 }],
    ['no room at the end: the start side', { panel: box(700, 100, 220, 300), item: box(706, 150, 208, 34) }, { placement: 'start', left: 480, top: 143 }],
    ['right to left: opens to the left', { panel: box(500, 100, 220, 300), item: box(506, 150, 208, 34), rtl: true }, { placement: 'end', left: 280 }],
    ['right to left, no room on the left: opens to the right', { panel: box(100, 100, 220, 300), item: box(106, 150, 208, 34), rtl: true }, { placement: 'start', left: 320 }],
    ['room on neither side, more at the end: end, held inside', { panel: box(140, 100, 200, 300), item: box(146, 150, 188, 34), view: { width: 500, height: 600 } }, { placement: 'end', left: 272 }],
    ['room on neither side, more at the start: start, held inside', { panel: box(160, 100, 200, 300), item: box(166, 150, 188, 34), view: { width: 500, height: 600 } }, { placement: 'start', left: 8 }],
    ['item near the bottom: lifted to stay inside', { panel: box(100, 300, 220, 300), item: box(106, 560, 208, 34) }, { placement: 'end', top: 492 }],
  ])('%s', (_, args, expected) => {
    expect(placeSubmenu({ ...base, popover, padTop: 7, ...args })).toMatchObject(expected);
  });
});
