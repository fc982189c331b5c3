// The kit is styled from the appearance palette table: the style sheet the
// build generates from it carries exactly the table's values, and the table
// keeps the rules the kit's components rely on.
import { expect, test } from 'vitest';
import { PALETTE_TABLE, PALETTES, TOKENS, customProperty, paletteCss } from '../../../src/appearance/palette.js';

// Custom properties of every rule block of the generated sheet, by selector.
function blocks(css) {
  const out = new Map();
  for (const [, selector, body] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const props = {};
    for (const [, name, value] of body.matchAll(/\s*([-\w]+):\s*([^;]+);/g)) props[name] = value;
    out.set(selector.replace(/@media[^{]*$/, '').trim(), props);
  }
  return out;
}

const expected = (palette, theme) => ({
  'color-scheme': theme,
  ...Object.fromEntries(TOKENS.map((t) => [customProperty(t), PALETTE_TABLE[palette][theme][t]])),
});

test.each(PALETTES.flatMap((p) => [
  [p, 'light', p === 'toffee' ? ':root,\n:root[data-brand="toffee"]' : `:root[data-brand="${p}"]`],
  [p, 'dark', `:root[data-brand="${p}"][data-theme="dark"]`],
  [p, 'dark', `:root[data-brand="${p}"]:not([data-theme])`],
]))('%s %s: the generated block %j carries the table', (palette, theme, selector) => {
  const sheet = blocks(paletteCss());
  const key = [...sheet.keys()].find((s) => s.split(',\n').map((x) => x.trim()).includes(selector.split(',\n').at(-1)));
  expect(key, selector).toBeDefined();
  expect(sheet.get(key)).toEqual(expected(palette, theme));
});

test('every palette and theme has all the tokens; rules hold', () => {
  for (const palette of Object.values(PALETTE_TABLE)) {
    for (const theme of ['light', 'dark']) {
      expect(Object.keys(palette[theme]).sort()).toEqual([...TOKENS].sort());
      expect(palette[theme].consoleBg).toBe(palette.dark.sidebar);
      expect(palette[theme].windowClose).toBe('#C22D3A');
    }
    expect(palette.light.primaryFill).toBe(palette.light.accentFill);
    expect(palette.dark.primaryFill).toBe(palette.dark.accentSoft);
    expect(palette.light.primaryBorder).toBe('transparent');
  }
  expect(['toffee', 'cocoa', 'forest'].map((p) => [PALETTE_TABLE[p].light.bg, PALETTE_TABLE[p].dark.bg])).toEqual([
    ['#FBF6F0', '#17100B'],
    ['#F6F1EC', '#161210'],
    ['#F7F7F2', '#10130E'],
  ]);
});

test.each([
  ['surface2', '--color-surface-2'],
  ['accentFill', '--color-accent-fill'],
  ['consoleDangerFillHover', '--color-console-danger-fill-hover'],
  ['shadowCard', '--shadow-card'],
])('%s → %s', (token, property) => {
  expect(customProperty(token)).toBe(property);
});
