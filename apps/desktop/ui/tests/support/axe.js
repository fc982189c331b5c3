// axe-core in a page under test: the WCAG 2.0 and 2.1 A and AA rules over the
// page in each palette and theme. The script goes in through the driver, not
// as a page script, so the pages' policy stays as it is.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export const WCAG_TAGS = Object.freeze(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']);
export const PALETTES = Object.freeze(['toffee', 'cocoa', 'forest']);
export const THEMES = Object.freeze(['light', 'dark']);

/** Sets the page's palette and theme as the appearance store does. */
export async function setAppearance(page, brand, theme) {
  await page.evaluate(
    ([b, t]) =>
      new Promise((done) => {
        document.documentElement.setAttribute('data-brand', b);
        document.documentElement.setAttribute('data-theme', t);
        // Colours change smoothly: wait until every colour transition ended.
        requestAnimationFrame(() =>
          requestAnimationFrame(() =>
            Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))).then(() => done()),
          ),
        );
      }),
    [brand, theme],
  );
}

// The kit's transition durations.
const DURATION_TOKENS = Object.freeze(['--duration-xs', '--duration-sm', '--duration-md']);

// What a palette or theme can change: the colour rules.
const COLOUR_RULES = Object.freeze(['color-contrast', 'link-in-text-block']);

/**
 * The WCAG A/AA violations of the page now, as short lines; `coloursOnly`
 * runs the colour rules alone.
 */
export async function violations(page, { coloursOnly = false } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const runOnly = coloursOnly ? { type: 'rule', values: COLOUR_RULES } : { type: 'tag', values: WCAG_TAGS };
  const found = await page.evaluate(
    (only) =>
      window.axe.run(document, { runOnly: only, resultTypes: ['violations'] }).then((r) =>
        r.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary?.split('\n').slice(1).join(' ')}`) })),
      ),
    runOnly,
  );
  return found.flatMap((v) => v.nodes.map((n) => `${v.id} ${n}`));
}

/**
 * The violations of the page in every palette and theme, each line prefixed
 * with `state palette/theme`: all rules in the first, the colour rules in the
 * others (nothing else depends on the colours). The page is left in toffee
 * light.
 */
export async function violationsEverywhere(page, state) {
  const lines = [];
  let first = true;
  // The colours are what is checked, not how they change: while the page
  // goes through the palettes, the kit's transitions take no time (set
  // through the CSS object model, which the pages' policy allows), so that
  // each change ends within a frame instead of a fifth of a second.
  await page.evaluate((tokens) => {
    for (const token of tokens) document.documentElement.style.setProperty(token, '0s');
  }, DURATION_TOKENS);
  for (const brand of PALETTES) {
    for (const theme of THEMES) {
      await setAppearance(page, brand, theme);
      for (const line of await violations(page, { coloursOnly: !first })) lines.push(`${state} ${brand}/${theme}: ${line}`);
      first = false;
    }
  }
  await setAppearance(page, 'toffee', 'light');
  await page.evaluate((tokens) => {
    for (const token of tokens) document.documentElement.style.removeProperty(token);
  }, DURATION_TOKENS);
  return lines;
}
