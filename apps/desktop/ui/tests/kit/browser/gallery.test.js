// The kit's gallery in chromium under the pages' policy: every component in
// every palette, theme and width, and the open dialog, menu and tooltip, as
// screenshots under $TWK_SCREENSHOTS_DIR for a person to look at. The
// behaviour of the kit is in kit.test.js.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startHarness } from '../../browser/harness.js';
import { finishMotion } from '../../support/motion.js';

const shots = resolve(process.env.TWK_SCREENSHOTS_DIR ?? resolve(import.meta.dirname, '../../../../../../build/screenshots/kit'));

let harness;
before(async () => {
  harness = await startHarness();
}, { timeout: 120_000 });
after(() => harness?.close());

// TWK_TEST_SHARD "k/n" takes every n-th palette, theme and width from the
// k-th, so that the gallery can run as n tests beside each other.
const [SHARD, SHARDS] = (process.env.TWK_TEST_SHARD ?? '1/1').split('/').map(Number);

const waitClosed = (page) => page.waitForFunction(() => !document.querySelector('dialog.wisp-dialog'));

describe('gallery', { timeout: 400_000 }, () => {
  const PALETTES = ['toffee', 'cocoa', 'forest'];
  const THEMES = ['light', 'dark'];
  const WIDTHS = [1100, 360];

  async function gallery(query, width) {
    const view = await harness.open(`/gallery.html?${query}`, { label: 'main' });
    await view.page.setViewportSize({ width, height: 860 });
    await view.page.waitForSelector('[data-gallery-ready]');
    await view.page.evaluate(() => document.fonts.ready);
    await finishMotion(view.page);
    return view;
  }

  test('every component in every palette, theme and width', async () => {
    mkdirSync(shots, { recursive: true });
    const combinations = PALETTES.flatMap((brand) => THEMES.flatMap((theme) => WIDTHS.map((width) => [brand, theme, width])));
    for (const [brand, theme, width] of combinations.filter((_, index) => index % SHARDS === SHARD - 1)) {
      const lang = width === 360 && theme === 'dark' ? 'en' : 'ru';
      const view = await gallery(`brand=${brand}&theme=${theme}&lang=${lang}&motion=reduced`, width);
      const { page } = view;
      assert.equal(await page.evaluate(() => document.querySelectorAll('img, b').length), 0, 'outside text stays text');
      assert.equal(await page.title(), 'Tarnwick');
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${brand} ${theme} ${width}: the page is ${overflow} px wider than the window`);
      await page.screenshot({ path: `${shots}/gallery-${brand}-${theme}-${width}.png`, fullPage: true });
      await view.finish();
    }
  });

  test('open dialog, menu and tooltip', async () => {
    mkdirSync(shots, { recursive: true });
    for (const [theme, width] of [
      ['light', 1100],
      ['dark', 360],
    ]) {
      const view = await gallery(`brand=toffee&theme=${theme}&motion=reduced`, width);
      const { page } = view;
      await page.locator('#g-menu .wisp-menu__trigger').scrollIntoViewIfNeeded();
      await page.click('#g-menu .wisp-menu__trigger');
      await page.keyboard.press('ArrowDown');
      await page.waitForFunction(() => document.activeElement?.closest('.wisp-menu__popover:popover-open'));
      await finishMotion(page);
      await page.screenshot({ path: `${shots}/open-menu-${theme}-${width}.png` });
      await page.keyboard.press('Escape');

      await page.locator('#g-icon-copy').scrollIntoViewIfNeeded();
      await page.focus('#g-busy');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      await page.locator('.wisp-tooltip:popover-open').waitFor();
      await finishMotion(page);
      await page.screenshot({ path: `${shots}/open-tooltip-${theme}-${width}.png` });

      await page.click('#g-open-dialog');
      await page.waitForSelector('dialog.wisp-dialog[open]');
      await finishMotion(page);
      await page.screenshot({ path: `${shots}/open-dialog-${theme}-${width}.png` });
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      await waitClosed(page);
      await view.finish();
    }
  });
});
