// The palette table and the style sheet generated from it stay in step.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test } from 'vitest';
import { palettesCss } from '../../../tools/gen-palettes.js';
import { PALETTES, TOKEN_NAMES, tokenProperty } from '../../../src/kit/palettes.js';

test('palettes.css is the generated sheet', () => {
  const file = readFileSync(resolve(import.meta.dirname, '../../../src/kit/palettes.css'), 'utf8');
  expect(file).toBe(palettesCss());
});

test('every palette and theme has all 86 tokens; rules hold', () => {
  expect(TOKEN_NAMES).toHaveLength(86);
  for (const palette of Object.values(PALETTES)) {
    for (const theme of ['light', 'dark']) {
      expect(Object.keys(palette[theme]).sort()).toEqual([...TOKEN_NAMES].sort());
      expect(palette[theme].consoleBg).toBe(palette.dark.sidebar);
      expect(palette[theme].windowClose).toBe('#C22D3A');
    }
    expect(palette.light.primaryFill).toBe(palette.light.accentFill);
    expect(palette.dark.primaryFill).toBe(palette.dark.accentSoft);
    expect(palette.light.primaryBorder).toBe('transparent');
  }
  expect(['toffee', 'cocoa', 'forest'].map((p) => [PALETTES[p].light.bg, PALETTES[p].dark.bg])).toEqual([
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
  expect(tokenProperty(token)).toBe(property);
});
