// The built setup page in chromium with the shell's real bridge over a fake
// program (the desktop pages' harness): every phase, the confirmation
// dialog, the maximise control and the narrow and low layouts. Saves a
// screenshot of each phase under KVR_SCREENSHOTS_DIR.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startHarness } from '../../../../apps/desktop/ui/tests/browser/harness.js';
import { recordLiveRegions } from '../../../../apps/desktop/ui/tests/support/live-regions.js';

const BOUND = { timeout: 120_000 };
const pagesDir = resolve(process.env.KVR_SETUP_PAGES_DIR ?? resolve(import.meta.dirname, '../../dist'));
const shots = resolve(process.env.KVR_SCREENSHOTS_DIR ?? resolve(import.meta.dirname, '../../../../build/screenshots/setup-page'));

const INFO = {
  dataPaths: ['/home/anna/.config/com.brellan.tarnwick', '/home/anna/.local/share/com.brellan.tarnwick'],
  id: 'tarnwick',
  installed: false,
  name: 'Tarnwick',
  options: { desktop: true, removeData: false, startMenu: true },
  palette: 'toffee',
  passive: false,
  path: '/home/anna/.local/share/Tarnwick',
  recovery: false,
  removing: false,
  style: 'wispbrand',
  theme: 'light',
  version: '0.4.3',
};

let harness;
before(async () => {
  mkdirSync(shots, { recursive: true });
  harness = await startHarness({ dir: pagesDir });
}, BOUND);
after(() => harness?.close());

async function open(info, { viewport = { width: 920, height: 640 }, hold = [], colorScheme } = {}) {
  const view = await harness.open('/index.html', {
    label: 'main',
    colorScheme,
    script: (backend) => {
      backend.answer('setup_info', info);
      backend.answer('setup_action', null);
      backend.answer('setup_apply', null);
      backend.answer('plugin:window|is_maximized', false);
      backend.answer('plugin:window|toggle_maximize', null);
      for (const command of hold) backend.hold(command);
    },
  });
  await view.page.setViewportSize(viewport);
  return view;
}

// Lets entrances end before a screenshot.
async function shot(page, name) {
  await page.evaluate(
    () => new Promise((done) => requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(done), 350))),
  );
  await page.screenshot({ path: resolve(shots, `${name}.png`) });
}

const phase = (page) => page.locator('.setup-screen').getAttribute('data-phase');

describe('setup page', () => {
  test('install: ready, busy, done', BOUND, async () => {
    const view = await open(INFO, { hold: ['setup_apply'] });
    const { page, backend } = view;
    await page.locator('.setup-screen[data-phase="ready"]').waitFor();
    assert.equal(await page.locator('html').getAttribute('data-palette'), 'toffee');
    assert.equal(await page.locator('h1').textContent(), 'Ready to make yourself at home');
    await shot(page, 'ready-install');
    await page.locator('[data-action="apply"]').click();
    const apply = await backend.call('setup_apply');
    assert.deepEqual(apply.args, { options: { desktop: true, startMenu: true, removeData: false } });
    await page.locator('.setup-screen[data-phase="busy"]').waitFor();
    assert.equal(await page.locator('[data-action="close"]').isDisabled(), true);
    await shot(page, 'busy');
    await apply.resolve(null);
    await page.locator('.setup-screen[data-phase="done"]').waitFor();
    await shot(page, 'done');
    await page.locator('[data-action="open"]').click();
    const launch = await backend.call('setup_action', { nth: 2 });
    assert.deepEqual(launch.args, { action: 'launch' });
    await view.finish();
  });

  test('error and Try again', BOUND, async () => {
    const view = await open(INFO);
    const { page, backend } = view;
    backend.reject('setup_info', 'customLocation');
    await page.reload();
    await page.locator('.setup-screen[data-phase="error"]').waitFor();
    assert.match(await page.locator('[role="alert"]').textContent(), /installed in a different folder/);
    await shot(page, 'error');
    backend.answer('setup_info', { ...INFO, installed: true });
    await page.locator('[data-action="retry"]').click();
    await page.locator('.setup-screen[data-phase="ready"]').waitFor();
    assert.equal(await page.locator('h1').textContent(), 'A smooth update');
    await view.finish();
  });

  test('uninstall with data removal asks in a dialog; Escape keeps everything', BOUND, async () => {
    const view = await open({ ...INFO, removing: true, theme: 'dark', palette: 'cocoa' });
    const { page, backend } = view;
    await page.locator('.setup-screen[data-phase="ready"]').waitFor();
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
    await page.locator('[data-value="remove"]').click();
    await shot(page, 'ready-remove-dark');
    await page.locator('[data-action="apply"]').click();
    const dialog = page.locator('dialog.confirmation');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.confirmation-paths li').count(), 2);
    // The danger action, then the close button "Cancel", which has the focus.
    assert.deepEqual(await dialog.locator('.wisp-dialog__actions button').allTextContents(), ['Remove app and data', 'Cancel']);
    await page.waitForFunction(() => document.activeElement?.matches('dialog.confirmation [data-kvr-dialog-close]'));
    await shot(page, 'confirm-dark');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(backend.calls.filter((c) => c.command === 'setup_apply').length, 0);
    await page.locator('[data-action="apply"]').click();
    await dialog.locator('[data-action="confirm"]').click();
    const apply = await backend.call('setup_apply');
    assert.deepEqual(apply.args, { options: { desktop: true, startMenu: true, removeData: true } });
    await page.locator('.setup-screen[data-phase="done"]').waitFor();
    await shot(page, 'done-remove-dark');
    await view.finish();
  });

  test('uninstall with data from the keyboard: the heading takes the focus once the confirmation closes; start and end are read out', BOUND, async () => {
    const view = await open({ ...INFO, removing: true }, { hold: ['setup_apply'] });
    const { page, backend } = view;
    await page.locator('.setup-screen[data-phase="ready"]').waitFor();
    await page.locator('[data-value="remove"]').click();
    const recorder = await recordLiveRegions(page);
    await page.locator('[data-action="apply"]').focus();
    await page.keyboard.press('Enter');
    await page.locator('dialog.confirmation [data-action="confirm"]').focus();
    await page.keyboard.press('Enter');
    const apply = await backend.call('setup_apply');
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await page.waitForFunction(() => document.activeElement?.localName === 'h1');
    await apply.resolve(null);
    await page.locator('.setup-screen[data-phase="done"]').waitFor();
    await page.waitForFunction(() => window.__twkHeard.length >= 2);
    assert.equal(await page.evaluate(() => document.activeElement?.localName), 'h1');
    assert.deepEqual(await recorder.heard(), [
      'status: Preparing files and keeping a recovery copy. Please keep your computer on.',
      'status: The app has been uninstalled. The selected local data was sent to the Trash.',
    ]);
    assert.deepEqual(await recorder.silent(), []);
    await view.finish();
  });

  test('uninstall with data that ends while the confirmation leaves: both phrases are read out once it has closed', BOUND, async () => {
    const view = await open({ ...INFO, removing: true });
    const { page, backend } = view;
    await page.locator('.setup-screen[data-phase="ready"]').waitFor();
    await page.locator('[data-value="remove"]').click();
    const recorder = await recordLiveRegions(page);
    await page.locator('[data-action="apply"]').click();
    await page.locator('dialog.confirmation [data-action="confirm"]').click();
    await backend.call('setup_apply');
    // The apply answers at once: the done phase comes while the dialog's
    // exit is still playing.
    await page.locator('.setup-screen[data-phase="done"]').waitFor();
    assert.equal(await page.evaluate(() => document.querySelector('dialog.confirmation')?.matches(':modal') ?? false), true);
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await page.waitForFunction(() => window.__twkHeard.length >= 1, null, { timeout: 3000 }).catch(() => {});
    assert.deepEqual(await recorder.underModal(), []);
    assert.deepEqual(await recorder.heard(), [
      'status: Preparing files and keeping a recovery copy. Please keep your computer on. The app has been uninstalled. The selected local data was sent to the Trash.',
    ]);
    await page.waitForFunction(() => document.activeElement?.localName === 'h1');
    assert.equal(await page.locator('h1').textContent(), 'App uninstalled');
    await view.finish();
  });

  test('the confirmation is answered by its controls: a press beside it keeps it open', BOUND, async () => {
    const view = await open({ ...INFO, removing: true });
    const { page, backend } = view;
    await page.locator('.setup-screen[data-phase="ready"]').waitFor();
    await page.locator('[data-value="remove"]').click();
    await page.locator('[data-action="apply"]').click();
    const dialog = page.locator('dialog.confirmation');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.wisp-dialog__handle').count(), 0);
    // A real press and release on the backdrop, beside the dialog's box.
    const box = await dialog.boundingBox();
    await page.mouse.click(Math.max(2, box.x / 2), Math.max(2, box.y / 2));
    await page.waitForTimeout(400);
    assert.equal(await page.evaluate(() => document.querySelector('dialog.confirmation')?.open === true), true);
    assert.equal(await page.locator('.setup-screen[data-phase="ready"]').count(), 1);
    await dialog.locator('[data-kvr-dialog-close]').click();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(backend.calls.filter((c) => c.command === 'setup_apply').length, 0);
    await view.finish();
  });

  test('maximise control follows the window', BOUND, async () => {
    const view = await open(INFO);
    const { page, backend } = view;
    await page.locator('.setup-screen[data-phase="ready"]').waitFor();
    backend.answer('plugin:window|is_maximized', true);
    await page.locator('[data-window-control="maximize"]').click();
    await backend.call('plugin:window|toggle_maximize');
    await backend.listening('twk://resize');
    await backend.emit('twk://resize', { width: 1920, height: 1080 });
    await page.locator('[data-window-control="restore"][aria-label="Restore"]').waitFor();
    await view.finish();
  });

  for (const [name, viewport, panel] of [
    ['wide', { width: 920, height: 640 }, '260px'],
    ['narrow', { width: 720, height: 640 }, '190px'],
    ['minimum', { width: 640, height: 480 }, 'none'],
  ]) {
    test(`layout ${name}`, BOUND, async () => {
      const view = await open(INFO, { viewport });
      const { page } = view;
      await page.locator('.setup-screen[data-phase="ready"]').waitFor();
      const seen = await page.evaluate(() => {
        const aside = document.querySelector('.identity');
        const style = getComputedStyle(aside);
        return style.display === 'none' ? 'none' : `${Math.round(aside.getBoundingClientRect().width)}px`;
      });
      assert.equal(seen, panel);
      const scrolls = await page.evaluate(() => document.documentElement.scrollHeight > innerHeight);
      assert.equal(scrolls, false);
      await shot(page, `layout-${name}`);
      await view.finish();
    });
  }

  test('Russian texts for a Russian web view', BOUND, async () => {
    const view = await open(INFO);
    const { page } = view;
    await page.locator('.setup-screen[data-phase="ready"]').waitFor();
    await page.locator('[data-value="ru"]').click();
    assert.equal(await page.locator('html').getAttribute('lang'), 'ru');
    assert.equal(await page.locator('h1').textContent(), 'Всё готово к установке');
    await shot(page, 'ready-install-ru');
    assert.equal(await phase(page), 'ready');
    await view.finish();
  });
});
