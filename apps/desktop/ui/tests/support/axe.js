// axe-core in a page under test: the WCAG 2.0 and 2.1 A and AA rules over the
// page in each palette and theme. The script goes in through the driver, not
// as a page script, so the pages' policy stays as it is.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

import { awaitMotion } from './motion.js';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export const WCAG_TAGS = Object.freeze(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']);
export const PALETTES = Object.freeze(['toffee', 'cocoa', 'forest']);
export const THEMES = Object.freeze(['light', 'dark']);

/**
 * Waits until the page is at rest: its fonts loaded and every animation and
 * transition that ends has ended, through the page's own animation clock
 * (support/motion.js).
 */
export const atRest = awaitMotion;

/**
 * Sets the page's palette and theme as the appearance store does and waits
 * until the page shows them at rest. Fails when the page has put another
 * appearance in their place meanwhile.
 */
export async function setAppearance(page, brand, theme) {
  const applied = () =>
    page.evaluate(() => {
      const root = document.documentElement;
      const body = document.body;
      // The notification kit's styles follow a mirror on the body.
      const mirrored = body.hasAttribute('data-palette') ? `${body.dataset.palette}/${body.dataset.theme}` : null;
      return { root: `${root.dataset.brand}/${root.dataset.theme}`, mirrored };
    });
  // Nothing of a change of palette waits on a frame: the kit's mirror
  // follows through its mutation observer before the evaluation returns, and
  // `getAnimations` brings the styles up to date, which starts whatever the
  // change starts. Only when something is then moving (or a font is still
  // loading) is the page awaited through its frames.
  const still = await page.evaluate(async ([b, t]) => {
    document.documentElement.setAttribute('data-brand', b);
    document.documentElement.setAttribute('data-theme', t);
    await Promise.resolve();
    const ends = (a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity;
    return document.fonts.status === 'loaded' && !document.getAnimations().some(ends);
  }, [brand, theme]);
  if (!still) await atRest(page);
  const wanted = `${brand}/${theme}`;
  const now = await applied();
  if (now.root !== wanted || (now.mirrored !== null && now.mirrored !== wanted)) {
    throw new Error(`asked for ${wanted}, the page shows ${now.root} (notices ${now.mirrored})`);
  }
}

/**
 * The colours of every element that is shown, with the page at rest, one
 * line each in document order. An element that carries a loop is left out:
 * a loop has no rest.
 */
export async function restingColours(page) {
  await atRest(page);
  return page.evaluate(() => {
    const lines = [];
    for (const el of document.body.querySelectorAll('*')) {
      if (!el.checkVisibility({ visibilityProperty: true })) continue;
      if (el.getAnimations().some((a) => a.effect?.getComputedTiming().endTime === Infinity)) continue;
      const s = getComputedStyle(el);
      const name = [el.localName, ...el.classList].join('.');
      lines.push(`${name}: ${s.color} on ${s.backgroundColor}, border ${s.borderTopColor}, opacity ${s.opacity}`);
    }
    return lines;
  });
}

// The transition durations: the kit's and the notification kit's.
const DURATION_TOKENS = Object.freeze(['--duration-xs', '--duration-sm', '--duration-md', '--kvr-fast']);
// The elements that declare them: the root, and again for their subtrees the
// motion preference's hosts and the notification kit's root (the body among
// them).
const DURATION_HOSTS = ':root, [data-motion], .kvr';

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
  // each change is at rest at once instead of a fifth of a second later.
  // The tokens go on every element that declares them (DURATION_HOSTS).
  // The state itself is judged at rest: what it started (an
  // entrance, a colour change) has ended before the first palette is set.
  await atRest(page);
  await page.evaluate(([tokens, hosts]) => {
    window.__twkInstantHosts = [...document.querySelectorAll(hosts)].map((host) => [host, host.hasAttribute('style')]);
    for (const [host] of window.__twkInstantHosts) for (const token of tokens) host.style.setProperty(token, '0s');
  }, [DURATION_TOKENS, DURATION_HOSTS]);
  for (const brand of PALETTES) {
    for (const theme of THEMES) {
      await setAppearance(page, brand, theme);
      for (const line of await violations(page, { coloursOnly: !first })) lines.push(`${state} ${brand}/${theme}: ${line}`);
      first = false;
    }
  }
  await setAppearance(page, 'toffee', 'light');
  await page.evaluate((tokens) => {
    for (const [host, styled] of window.__twkInstantHosts) {
      for (const token of tokens) host.style.removeProperty(token);
      if (!styled && host.getAttribute('style') === '') host.removeAttribute('style');
    }
    delete window.__twkInstantHosts;
  }, DURATION_TOKENS);
  return lines;
}
