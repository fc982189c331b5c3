// The built setup page in chromium with the shell's real bridge over a fake
// program (the desktop pages' harness): every phase, the confirmation
// dialog, the maximise control, the narrow and low layouts, and the look in
// the light and dark theme. Saves a screenshot of each phase under
// KVR_SCREENSHOTS_DIR.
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
    // The notice's words come into its standing region once the window is
    // on screen.
    await page.locator('[role="alert"]', { hasText: 'installed in a different folder' }).waitFor();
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
    // The removal started once the confirmation had gone: its start is said
    // while it runs.
    await page.waitForFunction(() => window.__twkHeard.length >= 1);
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

  test('uninstall with data that ends at once: it starts once the confirmation has gone; its start and its end are read out apart', BOUND, async () => {
    const view = await open({ ...INFO, removing: true });
    const { page, backend } = view;
    await page.locator('.setup-screen[data-phase="ready"]').waitFor();
    await page.locator('[data-value="remove"]').click();
    const recorder = await recordLiveRegions(page);
    await page.locator('[data-action="apply"]').click();
    await page.locator('dialog.confirmation [data-action="confirm"]').click();
    // The program answers at once; it is asked once the dialog has closed.
    await backend.call('setup_apply');
    await page.locator('.setup-screen[data-phase="done"]').waitFor();
    assert.equal(await page.evaluate(() => document.querySelector('dialog.confirmation')?.open ?? false), false);
    await page.waitForFunction(() => window.__twkHeard.length >= 2, null, { timeout: 3000 }).catch(() => {});
    assert.deepEqual(await recorder.underModal(), []);
    assert.deepEqual(await recorder.heard(), [
      'status: Preparing files and keeping a recovery copy. Please keep your computer on.',
      'status: The app has been uninstalled. The selected local data was sent to the Trash.',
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

  // The look in each theme: the page's borders, the marks' glyphs, the
  // typeface, and the kit's buttons, progress bar, dialog and window
  // controls as this page sets them. Colours are toffee's; sizes and motion
  // are checked once.
  const LOOK = {
    light: {
      border: 'rgb(150, 136, 123)',
      accent: 'rgb(174, 65, 6)',
      raised: 'rgb(251, 242, 234)',
      surface: 'rgb(255, 255, 255)',
      text: 'rgb(36, 22, 17)',
      muted: 'rgb(127, 101, 84)',
      primary: 'rgb(201, 75, 0)',
      onPrimary: 'rgb(255, 255, 255)',
      primaryBorder: 'rgba(0, 0, 0, 0)',
      danger: 'rgb(194, 45, 58)',
      dangerBg: 'rgb(251, 228, 230)',
    },
    dark: {
      border: 'rgb(124, 105, 91)',
      accent: 'rgb(245, 129, 63)',
      raised: 'rgb(43, 30, 21)',
      surface: 'rgb(34, 24, 16)',
      text: 'rgb(247, 236, 226)',
      muted: 'rgb(182, 154, 134)',
      primary: 'rgb(58, 36, 26)',
      onPrimary: 'rgb(245, 129, 63)',
      primaryBorder: 'rgb(245, 129, 63)',
      danger: 'rgb(247, 112, 124)',
      dangerBg: 'rgb(53, 26, 30)',
    },
  };
  // A button's face once its colours have settled (its transitions have
  // ended): background, text, border colour and style.
  const face = (button) =>
    button.evaluate(async (e) => {
      await Promise.all(e.getAnimations().map((a) => a.finished));
      const style = getComputedStyle(e);
      return [style.backgroundColor, style.color, style.borderTopColor, style.borderTopStyle].join(' ');
    });
  for (const [theme, colour] of Object.entries(LOOK)) {
    const once = theme === 'light';
    test(`look, ${theme}: borders, marks, type, buttons, progress bar, dialog, window controls`, BOUND, async () => {
      const view = await open({ ...INFO, theme }, { hold: ['setup_apply'] });
      const { page, backend } = view;
      await page.locator('.setup-screen[data-phase="ready"]').waitFor();
      const borders = await page.evaluate(() =>
        [
          ['.titlebar', 'Bottom'],
          ['.identity', 'Right'],
          ['.shield', 'Top'],
          ['.location', 'Top'],
          ['footer', 'Top'],
        ].map(([selector, side]) => {
          const style = getComputedStyle(document.querySelector(selector));
          return [selector, style[`border${side}Width`], style[`border${side}Color`]];
        }),
      );
      assert.deepEqual(
        borders,
        ['.titlebar', '.identity', '.shield', '.location', 'footer'].map((s) => [s, '1px', colour.border]),
      );

      // The main button in the primary colours; the quiet one without a
      // face of its own.
      const main = page.locator('[data-action="apply"]');
      assert.equal(await face(main), `${colour.primary} ${colour.onPrimary} ${colour.primaryBorder} solid`);
      // A ticked check box in the same primary colours.
      const ticked = await page.locator('.kvr-check input:checked').first().evaluate(async (e) => {
        await Promise.all(e.getAnimations().map((a) => a.finished));
        return `${getComputedStyle(e).backgroundColor} ${getComputedStyle(e).borderTopColor}`;
      });
      assert.equal(ticked, `${colour.primary} ${colour.primaryBorder}`);
      if (once) {
        const quiet = await face(page.locator('[data-action="close"]'));
        assert.equal(quiet, `rgba(0, 0, 0, 0) ${colour.text} rgba(0, 0, 0, 0) solid`);
        const box = await main.evaluate((e) => {
          const style = getComputedStyle(e);
          return [
            e.getBoundingClientRect().height,
            style.padding,
            style.borderTopLeftRadius,
            style.borderTopWidth,
            style.fontSize,
          ].join(' ');
        });
        assert.equal(box, '44 9px 14px 14px 1px 16px');
        // The quiet button keeps no face under the pointer.
        const close = page.locator('[data-action="close"]');
        await close.hover();
        await page.waitForTimeout(300);
        assert.equal(await face(close), `rgba(0, 0, 0, 0) ${colour.text} rgba(0, 0, 0, 0) solid`);
        await page.mouse.move(0, 0);
        // Under the pointer it keeps its colours, brightens by 5 % and lifts
        // by 1.
        await main.hover();
        await page.waitForFunction(
          () => getComputedStyle(document.querySelector('[data-action="apply"]')).translate !== 'none',
          null,
          { timeout: 5_000 },
        );
        const hovered = await main.evaluate((e) => {
          const style = getComputedStyle(e);
          return [style.backgroundColor, style.filter, style.translate].join(' ');
        });
        assert.equal(hovered, `${colour.primary} brightness(1.05) 0px -1px`);
      }

      // The close control under the pointer.
      await page.locator('[data-window-control="close"]').hover();
      await page.waitForFunction(
        ([bg, fg]) => {
          const style = getComputedStyle(document.querySelector('[data-window-control="close"]'));
          return style.backgroundColor === bg && style.color === fg;
        },
        [colour.dangerBg, colour.danger],
        { timeout: 5_000 },
      );
      if (once) {
        const controls = await page.locator('.kvr-window-control').evaluateAll((all) =>
          all.map((e) => `${e.getBoundingClientRect().width}x${e.getBoundingClientRect().height}`),
        );
        assert.deepEqual(controls, ['44x36', '44x36', '44x36']);
        // Paths are set in the page's typeface, as all its text.
        assert.match(await page.locator('.location .path').evaluate((e) => getComputedStyle(e).fontFamily), /^Nunito,/);
        // Nunito regular and bold, Latin and Cyrillic, each WOFF2 then WOFF,
        // all loaded from the page's own files.
        const faces = await page.evaluate(async () => {
          await document.fonts.load('400 16px Nunito', 'Aя');
          await document.fonts.load('700 16px Nunito', 'Aя');
          const rules = [...document.styleSheets]
            .flatMap((sheet) => [...sheet.cssRules])
            .filter((r) => r instanceof CSSFontFaceRule);
          const loaded = [...document.fonts].filter((f) => f.status === 'loaded').length;
          return {
            loaded,
            rules: rules.map((r) => {
              const src = r.style.getPropertyValue('src');
              const subset = /cyrillic|latin/.exec(src)?.[0];
              const formats = [...src.matchAll(/format\("?([a-z0-9]+)"?\)/g)].map((m) => m[1]).join(' ');
              return `${r.style.getPropertyValue('font-family')} ${r.style.getPropertyValue('font-weight')} ${subset} ${formats}`;
            }),
          };
        });
        assert.deepEqual(faces.rules.toSorted(), [
          'Nunito 400 cyrillic woff2 woff',
          'Nunito 400 latin woff2 woff',
          'Nunito 700 cyrillic woff2 woff',
          'Nunito 700 latin woff2 woff',
        ]);
        assert.equal(faces.loaded, 4);
      }
      await shot(page, `look-${theme}-ready`);

      if (once) {
        // Pressed, it sinks by 1 from where it rests and shrinks by 2 %.
        await page.locator('[data-action="apply"]').hover();
        await page.mouse.down();
        await page.waitForFunction(
          () => getComputedStyle(document.querySelector('[data-action="apply"]')).transform === 'matrix(0.98, 0, 0, 0.98, 0, 1)',
          null,
          { timeout: 5_000 },
        );
        assert.equal(await page.locator('[data-action="apply"]').evaluate((e) => getComputedStyle(e).translate), 'none');
        await page.mouse.up();
      } else {
        await page.locator('[data-action="apply"]').click();
      }
      const apply = await backend.call('setup_apply');
      await page.locator('.setup-screen[data-phase="busy"]').waitFor();
      // The quiet button, disabled while busy: muted on the raised colour
      // with a dashed border.
      const cancel = page.locator('[data-action="close"]');
      assert.equal(await face(cancel), `${colour.raised} ${colour.muted} ${colour.border} dashed`);
      if (once) {
        const rest = await cancel.evaluate((e) => `${getComputedStyle(e).cursor} ${getComputedStyle(e).opacity}`);
        assert.equal(rest, 'not-allowed 1');
      }
      const progress = await page.evaluate(() => {
        const track = document.querySelector('.wisp-progress');
        const fill = track.querySelector('.wisp-progress__bar');
        const sweep = fill.getAnimations().find((a) => a.animationName === 'kvr-progress-sweep');
        const style = getComputedStyle(track);
        const width = track.getBoundingClientRect().width;
        const seen = {
          track: style.backgroundColor,
          fill: getComputedStyle(fill).backgroundImage,
          shape: {
            height: style.height,
            round: Number.parseFloat(style.borderTopLeftRadius) >= 4,
            span: Math.round((fill.getBoundingClientRect().width / width) * 100),
            loop:
              sweep &&
              [sweep.effect.getTiming().duration, sweep.effect.getKeyframes()[0].easing, sweep.effect.getTiming().direction].join(' '),
          },
        };
        return seen;
      });
      assert.deepEqual(
        { ...progress, shape: once ? progress.shape : null },
        {
          track: colour.raised,
          fill: `repeating-linear-gradient(135deg, ${colour.raised} 0px, ${colour.raised} 8px, ${colour.accent} 8px, ${colour.accent} 12px)`,
          shape: once ? { height: '8px', round: true, span: 35, loop: '1400 ease-in-out alternate' } : null,
        },
      );
      if (once) {
        // Its loop stops while the bar is scrolled out of sight.
        const loop = (state) =>
          document.querySelector('.wisp-progress__bar').getAnimations().find((a) => a.animationName === 'kvr-progress-sweep')
            ?.playState === state;
        await page.evaluate(() => {
          const spacer = document.createElement('div');
          spacer.id = 'spacer';
          spacer.style.height = '3000px';
          document.querySelector('.content-body').append(spacer);
          document.querySelector('.content-body').scrollTop = 3000;
        });
        await page.waitForFunction(loop, 'paused', { timeout: 5_000 });
        await page.evaluate(() => {
          document.querySelector('.content-body').scrollTop = 0;
          document.getElementById('spacer').remove();
        });
        await page.waitForFunction(loop, 'running', { timeout: 5_000 });
        // Under reduced motion the same striped fill holds still at the
        // track's start.
        await page.emulateMedia({ reducedMotion: 'reduce' });
        const still = await page.evaluate(async () => {
          const track = document.querySelector('.wisp-progress');
          const fill = track.querySelector('.wisp-progress__bar');
          const ending = fill.getAnimations().filter((a) => Number.isFinite(a.effect.getComputedTiming().endTime));
          await Promise.all(ending.map((a) => a.finished));
          const { left, width } = track.getBoundingClientRect();
          const box = fill.getBoundingClientRect();
          return {
            sweeping: fill.getAnimations().some((a) => a.animationName === 'kvr-progress-sweep'),
            at: Math.round(box.left - left),
            span: Math.round((box.width / width) * 100),
            opacity: getComputedStyle(fill).opacity,
            striped: getComputedStyle(fill).backgroundImage.startsWith('repeating-linear-gradient(135deg'),
          };
        });
        assert.deepEqual(still, { sweeping: false, at: 0, span: 35, opacity: '1', striped: true });
        await page.emulateMedia({ reducedMotion: 'no-preference' });
        await page.waitForFunction(loop, 'running', { timeout: 5_000 });
        // Where the fill has gone at the end of one slide (seeking takes the
        // loop out of the style's hands, so this comes last).
        const reach = await page.evaluate(() => {
          const track = document.querySelector('.wisp-progress');
          const fill = track.querySelector('.wisp-progress__bar');
          const sweep = fill.getAnimations().find((a) => a.animationName === 'kvr-progress-sweep');
          sweep.pause();
          sweep.currentTime = 1400;
          const at = (fill.getBoundingClientRect().left - track.getBoundingClientRect().left) / track.getBoundingClientRect().width;
          sweep.play();
          return Math.round(at * 100);
        });
        assert.equal(reach, 65);
      }
      await shot(page, `look-${theme}-busy`);
      await apply.resolve(null);
      await page.locator('.setup-screen[data-phase="done"]').waitFor();
      assert.equal(await page.locator('.success-mark').evaluate((e) => getComputedStyle(e).color), colour.accent);
      await shot(page, `look-${theme}-done`);
      await view.finish();

      const removal = await open({ ...INFO, theme, removing: true });
      await removal.page.locator('.setup-screen[data-phase="ready"]').waitFor();
      await removal.page.locator('[data-value="remove"]').click();
      // The entrance is kept as it starts, to be looked at from its start
      // however long the page takes to be asked.
      await removal.page.evaluate(() => {
        document.addEventListener('animationstart', (event) => {
          if (event.animationName === 'wisp-dialog-in') {
            window.__entrance = event.target.getAnimations().find((a) => a.animationName === 'wisp-dialog-in');
          }
        });
      });
      await removal.page.locator('[data-action="apply"]').click();
      await removal.page.locator('dialog.confirmation').waitFor();
      // The danger button pale with red text and border; the close button
      // plain, in the page's border colour.
      const actions = removal.page.locator('dialog.confirmation .wisp-dialog__actions button');
      assert.deepEqual(await Promise.all([face(actions.nth(0)), face(actions.nth(1))]), [
        `${colour.dangerBg} ${colour.danger} ${colour.danger} solid`,
        `${colour.surface} ${colour.text} ${colour.border} solid`,
      ]);
      await removal.page.waitForFunction(() => window.__entrance, null, { timeout: 5_000 });
      const dialog = await removal.page.evaluate(() => {
        const box = document.querySelector('dialog.confirmation');
        const style = getComputedStyle(box);
        const entrance = window.__entrance;
        entrance.pause();
        entrance.currentTime = 0;
        const start = `${getComputedStyle(box).transform} over ${entrance.effect.getTiming().duration}`;
        entrance.finish();
        // The buttons' places in the panel's content box: 8 apart, 8 below
        // the content, the last one 8 in from the right edge.
        const rect = box.getBoundingClientRect();
        const right = rect.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
        const buttons = [...box.querySelectorAll('.wisp-dialog__actions button')].map((b) => b.getBoundingClientRect());
        const content = box.querySelector('.wisp-dialog__body').getBoundingClientRect();
        return {
          border: `${style.borderTopWidth} ${style.borderTopColor}`,
          background: style.backgroundColor,
          backdrop: getComputedStyle(box, '::backdrop').backgroundColor,
          frame: {
            width: box.getBoundingClientRect().width,
            maxHeight: style.maxHeight,
            padding: style.padding,
            radius: style.borderTopLeftRadius,
            titleMargin: getComputedStyle(box.querySelector('h2')).marginTop,
            start,
            buttons: {
              right: Math.round(right - buttons[buttons.length - 1].right),
              between: Math.round(buttons[1].left - buttons[0].right),
              above: Math.round(buttons[0].top - content.bottom),
              oneRow: Math.round(buttons[0].top) === Math.round(buttons[1].top),
            },
          },
        };
      });
      assert.deepEqual(
        { ...dialog, frame: once ? dialog.frame : null },
        {
          border: `1px ${colour.border}`,
          background: colour.surface,
          backdrop: 'rgba(0, 0, 0, 0.533)',
          frame: once
            ? {
                width: 560,
                maxHeight: '608px',
                padding: '24px',
                radius: '22px',
                titleMargin: '0px',
                start: 'matrix(0.97, 0, 0, 0.97, 0, 10) over 260',
                buttons: { right: 8, between: 8, above: 8, oneRow: true },
              }
            : null,
        },
      );
      await shot(removal.page, `look-${theme}-confirm`);
      await removal.page.keyboard.press('Escape');
      await removal.page.locator('dialog.confirmation').waitFor({ state: 'hidden' });
      await removal.finish();

      // A failed apply: the error keeps the program's look.
      const failing = await open({ ...INFO, theme });
      failing.backend.reject('setup_apply', 'filesUnavailable');
      await failing.page.locator('.setup-screen[data-phase="ready"]').waitFor();
      await failing.page.locator('[data-action="apply"]').click();
      await failing.page.locator('.setup-screen[data-phase="error"]').waitFor();
      const notice = await failing.page.locator('.notice.error').evaluate((e) => {
        const style = getComputedStyle(e);
        return [style.borderTopColor, `${style.borderLeftWidth} ${style.borderLeftColor}`];
      });
      assert.deepEqual(notice, [colour.border, `3px ${colour.danger}`]);
      await shot(failing.page, `look-${theme}-error`);
      await failing.finish();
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
