// The overlay's cards page in chromium over the fake backend, with the page
// clock. Screenshots go under build/screenshots/notifications.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callsOf } from '../support/main-page.js';
import { startHarness } from './harness.js';

const BOUND = { timeout: 240_000 };
const ui = resolve(import.meta.dirname, '../..');
const shots = resolve(process.env.TWK_SCREENSHOTS_DIR ?? resolve(ui, '../../../build/screenshots/notifications'));
const PLUGIN = 'plugin:kvr-notifications|';
const HOSTILE = '<img src=x onerror="window.__twkPwned=1">';

let harness;
before(async () => {
  mkdirSync(shots, { recursive: true });
  harness = await startHarness();
}, BOUND);
after(() => harness?.close());

const item = (id, extra = {}) => ({
  id,
  title: `Карточка ${id}`,
  body: 'Текст карточки, который объясняет, что случилось.',
  kind: 'info',
  status: 'completed',
  channel: 'external',
  progress: null,
  duration: null,
  cancellable: null,
  actionable: null,
  read: false,
  ...extra,
});

/** Takes the expected problems out, so that finish() checks only the rest. */
function expectProblems(view, pattern) {
  const before = view.problems.length;
  view.problems.splice(0, view.problems.length, ...view.problems.filter((p) => !pattern.test(p)));
  assert.ok(view.problems.length < before, `expected a problem matching ${pattern}`);
}

// ---- the cards page --------------------------------------------------------

// A case on the page clock (`clock`) gets a page of its own; the others share
// one (the harness).
async function openCards({ snapshot = { revision: 1, items: [] }, script, viewport = { width: 480, height: 720 }, storage, clock = false, beforeLoad } = {}) {
  const view = await harness.open('/notification-cards.html', {
    label: 'kvr-notification-cards',
    viewport,
    storage,
    beforeLoad: clock ? (page) => page.clock.install() : beforeLoad,
    script: (backend) => {
      backend.answer(`${PLUGIN}notification_cards_snapshot`, snapshot);
      backend.answer(`${PLUGIN}notification_cards_present`, null);
      backend.answer(`${PLUGIN}notification_cards_dismiss`, null);
      backend.answer(`${PLUGIN}notification_cards_open`, null);
      script?.(backend);
    },
  });
  await view.backend.listening('kvr-notification-cards');
  return view;
}

const shownIds = (page) => page.locator('#cards .kvr-notice').evaluateAll((cards) => cards.map((c) => c.dataset.noticeId));
async function shows(page, ids) {
  await page.waitForFunction((expected) => {
    const now = [...document.querySelectorAll('#cards .kvr-notice')].map((c) => c.dataset.noticeId);
    return JSON.stringify(now) === JSON.stringify(expected);
  }, ids);
}
const argsOf = (backend, command) => callsOf(backend, `${PLUGIN}${command}`).map((c) => c.args);

describe('cards page', BOUND, () => {
  test('listens before it asks for the queue, shows three of four and presents what it rendered', async () => {
    const view = await openCards({
      snapshot: { revision: 4, items: ['a', 'b', 'c', 'd'].map((id) => item(id)) },
      script: (backend) => backend.hold(`${PLUGIN}notification_cards_present`),
    });
    const { page, backend } = view;
    await backend.call(`${PLUGIN}notification_cards_snapshot`);
    const commands = backend.calls.map((c) => c.command);
    assert.ok(commands.indexOf('plugin:event|listen') < commands.indexOf(`${PLUGIN}notification_cards_snapshot`));
    const present = await backend.call(`${PLUGIN}notification_cards_present`);
    // The cards are on the page when the window is asked to show them.
    assert.deepEqual(await shownIds(page), ['a', 'b', 'c']);
    // The stack's whole content and its margins, not the box the window caps,
    // measured with the cards' entrance motion ended. The page asked while the
    // motion ran, when an entering card still sat up to 10 px lower: the size
    // it asked for is the cards' own all the same (a taller window shrank
    // once the motion ended, under the pointer).
    const height = await page.evaluate(() => {
      for (const a of document.getAnimations()) if (a.animationName === 'kvr-notice-appear') a.finish();
      return Math.ceil(document.querySelector('#cards .kvr-notices').scrollHeight + 32);
    });
    assert.equal(present.args.revision, 4);
    const over = present.args.height - height;
    assert.ok(Math.abs(over) <= 1, `asked for ${present.args.height}, content ${height}`);
    present.resolve(null);
    await page.screenshot({ path: join(shots, 'cards-three.png') });

    await page.locator('[data-notice-id="b"] .kvr-notice-close').click();
    await shows(page, ['a', 'c', 'd']);
    assert.deepEqual(argsOf(backend, 'notification_cards_dismiss'), [{ id: 'b' }]);
    await view.finish();
  });

  // The page loads with the first card, in a window not on screen yet: no
  // animation frame comes, so the stack's own effects run late (after the
  // 100 ms its renderer waits for a frame). The first present must still
  // measure the cards as rendered, and a card that comes meanwhile too.
  test('in a window not yet on screen the first present measures the cards, and a card that comes before the stack follows', async () => {
    const view = await openCards({
      snapshot: { revision: 1, items: [item('a')] },
      beforeLoad: (page) =>
        page.addInitScript(() => {
          globalThis.requestAnimationFrame = () => 0;
          globalThis.cancelAnimationFrame = () => {};
        }),
    });
    const { page, backend } = view;
    await backend.emit('kvr-notification-cards', { revision: 2, items: [item('a'), item('b')] });
    await backend.until(() => argsOf(backend, 'notification_cards_present').some((a) => a.revision === 2), 'a present of both cards');
    await shows(page, ['a', 'b']);
    const content = await page.evaluate(() => {
      for (const a of document.getAnimations()) a.finish();
      return Math.ceil(document.querySelector('#cards .kvr-notices').scrollHeight + 32);
    });
    // Each render asks again, the late ones of the stack too: the last
    // present comes to the cards' height, which an earlier one of the same
    // revision (its cards laid out, their fonts not yet) may not have had.
    const lastHeight = () => argsOf(backend, 'notification_cards_present').at(-1).height;
    await backend
      .until(() => Math.abs(lastHeight() - content) <= 1, `a present of the content's ${content} px`)
      .catch(() => {});
    const presents = argsOf(backend, 'notification_cards_present');
    // Every present measured the cards of its revision: one card is over
    // 100 px, two over 200 (a stack not yet rendered measures 32).
    for (const p of presents) assert.ok(p.height > (p.revision === 1 ? 100 : 200), `asked for ${JSON.stringify(presents)}`);
    const last = presents.at(-1);
    assert.equal(last.revision, 2);
    assert.ok(Math.abs(last.height - content) <= 1, `asked for ${last.height}, content ${content}`);
    await view.finish();
  });

  test('a lower revision changes nothing; a card the plug-in withdraws leaves without a call back', async () => {
    const view = await openCards({ snapshot: { revision: 5, items: [item('a'), item('b')] } });
    const { page, backend } = view;
    await shows(page, ['a', 'b']);
    await backend.emit('kvr-notification-cards', { revision: 4, items: [item('z')] });
    await backend.emit('kvr-notification-cards', { revision: 6, items: [item('b')] });
    await shows(page, ['b']);
    assert.deepEqual(argsOf(backend, 'notification_cards_dismiss'), []);
    await view.finish();
  });

  test('lifetimes on the page clock: 9 s for a card, errors and warnings stay', async () => {
    const view = await openCards({
      clock: true,
      snapshot: { revision: 1, items: [item('info'), item('err', { kind: 'error', status: 'failed' }), item('warn', { kind: 'warning' })] },
    });
    const { page, backend } = view;
    await shows(page, ['info', 'err', 'warn']);
    // The page clock runs with real time until it is paused: stop it now, so
    // only the time the test moves it counts. The cards' countdowns started
    // a moment earlier (at most a few seconds on a loaded machine), hence the
    // margin before the 9 s. The pause lands a second ahead of the page's
    // time as read (it cannot go back, and on a loaded machine the read and
    // the pause are far apart), and that second counts towards the 6 s.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.clock.fastForward(5000);
    assert.deepEqual(await shownIds(page), ['info', 'err', 'warn']);
    await page.clock.fastForward(3100);
    await page.clock.resume();
    await shows(page, ['err', 'warn']);
    await page.clock.fastForward(600_000);
    assert.deepEqual(await shownIds(page), ['err', 'warn']);
    assert.deepEqual(argsOf(backend, 'notification_cards_dismiss'), [{ id: 'info' }]);
    assert.equal(await page.locator('[data-notice-id="err"] [role="alert"] h3').textContent(), 'Карточка err');
    assert.equal(await page.locator('[data-notice-id="warn"] [role="status"] h3').textContent(), 'Карточка warn');
    await view.finish();
  });

  test('the cards speak Russian, whatever language the main window was given', async () => {
    const view = await openCards({ snapshot: { revision: 1, items: [item('a', { actionable: true })] }, storage: { 'twk.language': 'en' } });
    const { page } = view;
    await shows(page, ['a']);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    assert.equal(await page.locator('[data-notice-id="a"] .kvr-notice-open').textContent(), 'Подробнее');
    assert.equal(await page.locator('[data-notice-id="a"] .kvr-notice-close').getAttribute('aria-label'), 'Закрыть');
    assert.equal(await page.locator('#cards .kvr-notices').getAttribute('aria-label'), 'История уведомлений');
    await view.finish();
  });

  test('open: a success marks the card read and lets it go; a failure shows the action error and keeps it', async () => {
    let fail = true;
    const view = await openCards({
      snapshot: { revision: 1, items: [item('a')] },
      script: (backend) =>
        backend.answer(`${PLUGIN}notification_cards_open`, () => {
          if (fail) throw 'deliveryUnavailable';
          return null;
        }),
    });
    const { page, backend } = view;
    const open = page.locator('[data-notice-id="a"] .kvr-notice-open');
    assert.equal(await open.textContent(), 'Подробнее');
    await open.click();
    await page.locator('[data-notice-id="a"] .kvr-notice-error').waitFor();
    assert.equal(await page.locator('[data-notice-id="a"] .kvr-notice-error').textContent(), 'Не удалось выполнить действие. Повторите попытку.');
    await page.screenshot({ path: join(shots, 'cards-action-failed.png') });
    fail = false;
    await open.click();
    await shows(page, []);
    assert.deepEqual(argsOf(backend, 'notification_cards_open'), [{ id: 'a' }, { id: 'a' }]);
    await view.finish();
  });

  test('content taller than 2000 px asks for 2000 and scrolls inside', async () => {
    const long = 'Очень длинный текст уведомления. '.repeat(200);
    const view = await openCards({ snapshot: { revision: 2, items: ['a', 'b', 'c'].map((id) => item(id, { body: long })) } });
    const { backend } = view;
    await backend.until(() => argsOf(backend, 'notification_cards_present').length > 0, 'a present');
    assert.equal(argsOf(backend, 'notification_cards_present').at(-1).height, 2000);
    assert.equal(await view.page.locator('#cards .kvr-notices').evaluate((s) => s.scrollHeight > s.clientHeight), true);
    await view.finish();
  });

  test('cards taller than the window as it is now ask for their whole height', async () => {
    const view = await openCards({
      viewport: { width: 480, height: 200 },
      snapshot: { revision: 2, items: ['a', 'b', 'c'].map((id) => item(id)) },
    });
    const { backend } = view;
    await backend.until(() => argsOf(backend, 'notification_cards_present').length > 0, 'a present');
    const height = argsOf(backend, 'notification_cards_present').at(-1).height;
    assert.ok(height > 300 && height < 2000, `height ${height}`);
    await view.finish();
  });

  test('an id withdrawn and queued again is shown, and the cards after it too', async () => {
    const view = await openCards({ snapshot: { revision: 1, items: [item('a')] } });
    const { page, backend } = view;
    await shows(page, ['a']);
    await backend.emit('kvr-notification-cards', { revision: 2, items: [] });
    await shows(page, []);
    await backend.emit('kvr-notification-cards', { revision: 3, items: [item('a', { title: 'Снова' }), item('b')] });
    await shows(page, ['a', 'b']);
    assert.equal(await page.locator('[data-notice-id="a"] h3').textContent(), 'Снова');
    await view.finish();
  });

  test('operation cards keep the status and progress they came with; grouped cards follow their count', async () => {
    const view = await openCards({
      snapshot: { revision: 1, items: [item('op', { kind: 'operation', status: 'running', progress: 20 }), item('g', { repeat: { count: 1, lastAt: 0 } })] },
    });
    const { page, backend } = view;
    await shows(page, ['op', 'g']);
    const operation = () => page.evaluate(() => {
      const card = document.querySelector('[data-notice-id="op"]');
      return { status: card.dataset.status, progress: card.querySelector('progress').value };
    });
    await backend.emit('kvr-notification-cards', {
      revision: 2,
      items: [item('op', { kind: 'operation', status: 'running', progress: 70 }), item('g', { title: 'Ещё раз', repeat: { count: 3, lastAt: 0 } })],
    });
    await page.waitForFunction(() => /^×3/.test(document.querySelector('[data-notice-id="g"] .kvr-notice-repeat')?.textContent ?? ''));
    assert.match(await page.locator('[data-notice-id="g"] .kvr-notice-repeat').textContent(), /^×3 · \d\d:\d\d$/);
    assert.deepEqual(await operation(), { status: 'running', progress: 20 });
    await backend.emit('kvr-notification-cards', {
      revision: 3,
      items: [item('op', { kind: 'operation', status: 'completed', progress: 100 }), item('g'), item('h')],
    });
    await shows(page, ['op', 'g', 'h']);
    assert.deepEqual(await operation(), { status: 'running', progress: 20 });
    await view.finish();
  });

  test('outside texts are text, never markup', async () => {
    const view = await openCards({ snapshot: { revision: 1, items: [item('x', { title: HOSTILE, body: HOSTILE })] } });
    const { page } = view;
    await shows(page, ['x']);
    assert.equal(await page.locator('[data-notice-id="x"] h3').textContent(), HOSTILE);
    assert.equal(await page.evaluate(() => window.__twkPwned ?? null), null);
    await view.finish();
  });

  test('a failed present reaches the console as a card failure', async () => {
    const view = await openCards({
      snapshot: { revision: 1, items: [item('a')] },
      script: (backend) => backend.reject(`${PLUGIN}notification_cards_present`, 'deliveryUnavailable'),
    });
    await view.backend.call(`${PLUGIN}notification_cards_present`);
    await view.page.waitForFunction(() => true);
    await view.backend.until(() => view.problems.some((p) => /notification card/.test(p)), 'the console line');
    expectProblems(view, /notification card deliveryUnavailable/);
    await view.finish();
  });

  // A card as drawn, measured once: 20 px inside on every side, the close
  // button 6 px from the top and end edges (32 px square, a 14 px glyph), the
  // heading clear of it, the body's margins 8 px above and 16 px below (the
  // open button's line then starts 16 px under it), the countdown 2 px high;
  // no coloured edge of its kind, a repeat count in plain small text.
  test('a card as drawn', async () => {
    const view = await openCards({
      snapshot: {
        revision: 1,
        items: [item('ok', { kind: 'success', title: 'Сервер готов', body: 'Установка агента завершена. Можно продолжить настройку сервера.', repeat: { count: 2, lastAt: Date.UTC(2026, 11, 14, 9, 30) } })],
      },
    });
    const { page } = view;
    await shows(page, ['ok']);
    await page.evaluate(() => {
      for (const a of document.getAnimations()) if (a.animationName === 'kvr-notice-appear') a.finish();
    });
    assert.deepEqual(
      await page.evaluate(() => {
        const card = document.querySelector('#cards .kvr-notice');
        const box = (el) => el.getBoundingClientRect();
        const style = getComputedStyle(card);
        const close = card.querySelector('.kvr-notice-close');
        const body = card.querySelector('.kvr-notice-text p');
        const open = card.querySelector('.kvr-notice-open');
        const countdown = card.querySelector('.kvr-notice-countdown');
        return {
          padding: [style.paddingTop, style.paddingRight, style.paddingBottom, style.paddingLeft].join(' '),
          close: {
            top: box(close).top - box(card).top - card.clientTop,
            end: box(card).right - box(close).right - card.clientLeft,
            size: [box(close).width, box(close).height],
            glyph: box(close.querySelector('svg')).width,
          },
          heading: getComputedStyle(card.querySelector('h3')).paddingInlineEnd,
          body: {
            margins: [getComputedStyle(body).marginTop, getComputedStyle(body).marginBottom],
            below: box(open).top - parseFloat(getComputedStyle(open).marginTop) - box(body).bottom,
          },
          countdown: box(countdown).height,
          edge: getComputedStyle(card, '::before').content,
          repeat: getComputedStyle(card.querySelector('.kvr-notice-repeat')).backgroundColor,
        };
      }),
      {
        padding: '20px 20px 20px 20px',
        close: { top: 6, end: 6, size: [32, 32], glyph: 14 },
        heading: '28px',
        body: { margins: ['8px', '16px'], below: 16 },
        countdown: 2,
        edge: 'none',
        repeat: 'rgba(0, 0, 0, 0)',
      },
    );
    await view.finish();
  });

  for (const [palette, theme] of [
    ['toffee', 'light'],
    ['cocoa', 'dark'],
    ['forest', 'dark'],
  ]) {
    test(`screenshot: cards in ${palette} ${theme}`, async () => {
      const view = await openCards({
        storage: { 'twk.brand': palette, 'twk.theme': theme },
        snapshot: {
          revision: 1,
          items: [
            item('ok', { kind: 'success', title: 'Сервер готов', body: 'Установка агента завершена. Можно продолжить настройку сервера.', repeat: { count: 2, lastAt: Date.UTC(2026, 11, 14, 9, 30) } }),
            item('op', { kind: 'operation', status: 'running', progress: 45, title: 'Обновление агента', body: 'prod-eu-1.example.net' }),
            item('err', { kind: 'error', status: 'failed', title: 'Не удалось подключиться', body: 'Сервер не ответил вовремя.' }),
          ],
        },
      });
      await shows(view.page, ['ok', 'op', 'err']);
      await view.page.screenshot({ path: join(shots, `cards-${palette}-${theme}.png`) });
      await view.finish();
    });
  }
});

