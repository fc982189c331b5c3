// The narrow-screen breakpoint has one definition: the style sheets name it
// `(--narrow)` and the build writes out the query the scripts match.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { NARROW_QUERY } from '../../../src/kit/media.js';
import { expandNarrowMedia } from '../../../tools/palette-plugin.js';

const ui = resolve(import.meta.dirname, '../../..');

function styleSheets(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'node_modules' || entry.name === 'dist' ? [] : styleSheets(path);
    return entry.name.endsWith('.css') ? [path] : [];
  });
}

describe('narrow media', () => {
  test.each([
    ['alone', '@media (--narrow) {\n  .a { gap: 0; }\n}', `@media ${NARROW_QUERY} {\n  .a { gap: 0; }\n}`],
    ['with another feature', '@media screen and (--narrow) and (hover: none) {', `@media screen and ${NARROW_QUERY} and (hover: none) {`],
    ['twice in a sheet', '@media (--narrow) {}\n@media (--narrow) {}', `@media ${NARROW_QUERY} {}\n@media ${NARROW_QUERY} {}`],
    ['a custom property of that name stays', '.a { --narrow: 1; width: var(--narrow); }', '.a { --narrow: 1; width: var(--narrow); }'],
  ])('%s', (_name, css, expanded) => {
    expect(expandNarrowMedia(css)).toBe(expanded);
  });

  test('no style sheet writes the breakpoint itself', () => {
    const sheets = [...styleSheets(join(ui, 'src')), ...styleSheets(join(ui, 'tests/kit/gallery'))];
    expect(sheets.length).toBeGreaterThan(10);
    const written = sheets.filter((path) => /max-width:\s*599/.test(readFileSync(path, 'utf8')));
    expect(written).toEqual([]);
  });
});
