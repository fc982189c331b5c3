// Screenshots of the tray panel page in every palette and theme, light and
// dark, in its menu, submenu and confirmation views, under
// $TWK_SCREENSHOTS_DIR.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPanel, show } from '../support/tray-panel.js';
import { startHarness } from './harness.js';

const BOUND = { timeout: 90_000 };

let harness;
before(async () => {
  harness = await startHarness();
}, BOUND);
after(() => harness?.close());

describe('tray panel screenshots', () => {
  const dir = process.env.TWK_SCREENSHOTS_DIR;
  for (const brand of ['toffee', 'cocoa', 'forest']) {
    for (const theme of ['light', 'dark']) {
      test(`${brand} ${theme}`, { ...BOUND, skip: !dir }, async () => {
        mkdirSync(dir, { recursive: true });
        const view = await openPanel(harness, { storage: { 'twk.brand': brand, 'twk.theme': theme, 'twk.motion': 'reduced' } });
        const { page } = view;
        await show(view, { keyboard: true, edge: 'bottom' });
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press(' ');
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(dir, `tray-panel-${brand}-${theme}.png`), omitBackground: true });
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await page.screenshot({ path: join(dir, `tray-panel-submenu-${brand}-${theme}.png`), omitBackground: true });
        await page.keyboard.press('Escape');
        await page.keyboard.press('End');
        await page.keyboard.press('Enter');
        await page.screenshot({ path: join(dir, `tray-panel-confirm-${brand}-${theme}.png`), omitBackground: true });
        await view.finish();
      });
    }
  }
});
