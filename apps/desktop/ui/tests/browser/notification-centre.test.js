// The main window's notification centre in chromium over the fake backend
// and an in-memory plug-in, and its toasts in a test-only page. Screenshots
// go under build/screenshots/notifications.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { recordLiveRegions } from '../support/live-regions.js';
import { callsOf, openMainPage } from '../support/main-page.js';
import { finishMotion } from '../support/motion.js';
import { MemoryNotificationPlugin } from '../support/notification-plugin.js';
import { screenPagesOnDemand, startHarness } from './harness.js';

const BOUND = { timeout: 240_000 };
const ui = resolve(import.meta.dirname, '../..');
const shots = resolve(process.env.TWK_SCREENSHOTS_DIR ?? resolve(ui, '../../../build/screenshots/notifications'));
const PLUGIN = 'plugin:kvr-notifications|';

let harness;
// The toasts' test-only page, built and served when a test first opens it:
// the centre's entry needs neither.
const testPages = screenPagesOnDemand('twk-notices-');
const toastPages = testPages.pages;
before(async () => {
  mkdirSync(shots, { recursive: true });
  harness = await startHarness();
}, BOUND);
after(async () => {
  await harness?.close();
  await testPages.close();
});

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


// ---- the notification centre of the main window ---------------------------

const stored = (id, extra = {}) => ({ ...item(id, { channel: 'in-app' }), ...extra });

async function openCentre({ history = [], plugin, viewport, storage } = {}) {
  const memory = plugin ?? new MemoryNotificationPlugin({ version: 1, dnd: false, history });
  const view = await openMainPage(harness, {
    viewport,
    storage,
    answers: { notifications_exit_arm: null, notifications_exit_ready: null },
    script: (backend) => memory.install(backend),
  });
  await view.backend.call('notifications_exit_arm');
  return { ...view, plugin: memory };
}

// Brings the page's motion to its end before a screenshot (loops run on).
const settled = finishMotion;

const bell = (page) => page.locator('.wisp-history-bell');
const panel = (page) => page.locator('.wisp-history-panel');

describe('notification centre', BOUND, () => {
  test('three unread: the dot and the count in the bell’s name; the panel lists the history newest first', async () => {
    const view = await openCentre({
      history: [
        stored('c', { title: 'Третье' }),
        stored('b', { kind: 'error', status: 'failed', title: 'Второе' }),
        stored('a', { kind: 'operation', status: 'interrupted', progress: 40, title: 'Первое' }),
        stored('old', { read: true, title: 'Прочитанное' }),
      ],
    });
    const { page } = view;
    await page.waitForFunction(() => document.querySelector('.wisp-history-bell')?.getAttribute('aria-label') === 'Уведомления: 3 непрочитанных');
    assert.equal(await bell(page).locator('.kvr-window-unread').count(), 1);
    await bell(page).click();
    await panel(page).waitFor();
    assert.deepEqual(await page.locator('.wisp-history-entry').evaluateAll((li) => li.map((e) => e.dataset.noticeId)), ['c', 'b', 'a', 'old']);
    assert.match(await page.locator('[data-notice-id="b"] strong').textContent(), /^Ошибка · Второе$/);
    assert.match(await page.locator('[data-notice-id="a"] strong').textContent(), /^Предупреждение · Первое$/);
    assert.equal(await page.locator('[data-notice-id="a"] .wisp-history-kind[data-kind="warning"]').count(), 1);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('wisp-history-panel')), true);
    // The panel as drawn: the toggle is its text alone, the bell and the
    // remove buttons carry no tooltip of their own, an entry is padded
    // 12 px with room for the remove button at its end.
    assert.deepEqual(
      await page.evaluate(() => {
        const entry = getComputedStyle(document.querySelector('.wisp-history-entry'));
        return {
          toggle: document.querySelector('[data-action="dnd"]').querySelectorAll('svg').length,
          tooltips: document.querySelectorAll('.wisp-history-bell[data-wisp-tooltip], .wisp-history-remove[data-wisp-tooltip]').length,
          padding: [entry.paddingTop, entry.paddingRight, entry.paddingBottom, entry.paddingLeft],
        };
      }),
      { toggle: 0, tooltips: 0, padding: ['12px', '38.4px', '12px', '12px'] },
    );
    await page.screenshot({ path: join(shots, 'centre-toffee-light.png') });

    // The bell closes it again, and so does a click elsewhere.
    const closed = () => page.waitForFunction(() => !document.querySelector('.wisp-history-panel:popover-open'));
    await bell(page).click();
    await closed();
    await bell(page).click();
    await panel(page).waitFor();
    await page.mouse.click(20, 400);
    await closed();
    await view.finish();
  });

  // A grouped entry that came more than once says how often and when it
  // last came; one that came once, and one of its own, say neither.
  test('a repeated entry shows its count and last time; a single one shows none', async () => {
    const at = Date.UTC(2026, 11, 14, 9, 30);
    const view = await openCentre({
      history: [
        stored('install/a:22', { kind: 'success', title: 'Сервер готов', body: 'Установка агента завершена. Можно продолжить настройку сервера.', repeat: { count: 1, lastAt: at } }),
        stored('install/b:22', { kind: 'success', title: 'Сервер готов', body: 'Установка агента завершена. Можно продолжить настройку сервера.', repeat: { count: 2, lastAt: at + 60_000 } }),
        stored('single', { title: 'Без повторов' }),
      ],
    });
    const { page, plugin } = view;
    await bell(page).click();
    await panel(page).waitFor();
    const entry = (id) => page.locator(`.wisp-history-entry[data-notice-id="${id}"]`);
    const expected = (ms) => page.evaluate((t) => new Intl.DateTimeFormat('ru', { dateStyle: 'short', timeStyle: 'short' }).format(new Date(t)), ms);
    assert.equal(await entry('install/b:22').locator('time').getAttribute('datetime'), new Date(at + 60_000).toISOString());
    assert.equal((await entry('install/b:22').locator('.wisp-history-repeat').innerText()).trim(), `×2 · ${await expected(at + 60_000)}`);
    for (const id of ['install/a:22', 'single']) assert.equal(await entry(id).locator('.wisp-history-repeat, time').count(), 0, id);

    // The test notice, posted once, is stored without a repeat and shows no time.
    await page.locator('.wisp-history-panel [data-action="test"]').click();
    await page.waitForFunction(() => document.querySelectorAll('.wisp-history-entry').length === 4);
    await view.backend.until(() => plugin.document.history.length === 4, 'the test notice saved');
    assert.equal('repeat' in plugin.document.history[0], false);
    assert.equal(await page.locator('.wisp-history-entry').first().locator('time').count(), 0);
    await page.screenshot({ path: join(shots, 'centre-times.png') });
    await view.finish();
  });

  // Each entry's buttons are named with its notice (a list of buttons that
  // all read "Mark as read" does not say which entry each one marks); the
  // test presses them by those names.
  test('mark read and remove are saved; the plug-in gets the whole history with the next revision', async () => {
    const view = await openCentre({ history: [stored('b'), stored('a')] });
    const { page, plugin } = view;
    await bell(page).click();
    const named = (name) => panel(page).getByRole('button', { name, exact: true });
    assert.equal(await page.locator('[data-notice-id="a"] .wisp-history-mark').innerText(), 'Отметить прочитанным');
    await named('Отметить прочитанным: Карточка a').click();
    await view.backend.until(() => plugin.document.history.find((n) => n.id === 'a')?.read === true, 'the read mark saved');
    assert.equal(await named('Отметить прочитанным: Карточка b').count(), 1);
    await named('Удалить из истории: Карточка b').click();
    await view.backend.until(() => plugin.document.history.length === 1, 'the removal saved');
    assert.equal(plugin.revision, 2);
    assert.equal(await page.locator('.wisp-history-entry').count(), 1);
    assert.equal(await bell(page).getAttribute('aria-label'), 'Уведомления: 0 непрочитанных');
    await view.finish();
  });

  test('in English the entry\'s buttons are named with its notice too', async () => {
    const view = await openCentre({ history: [stored('b', { title: 'Server ready' }), stored('a', { title: 'Agent updated' })], storage: { 'twk.language': 'en' } });
    const { page } = view;
    await bell(page).click();
    const names = (selector) => page.locator(selector).evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')));
    assert.deepEqual(await names('.wisp-history-mark'), ['Mark as read: Server ready', 'Mark as read: Agent updated']);
    assert.deepEqual(await names('.wisp-history-remove'), ['Remove from history: Server ready', 'Remove from history: Agent updated']);
    assert.equal(await page.locator('[data-notice-id="a"] .wisp-history-mark').innerText(), 'Mark as read');
    await view.finish();
  });

  test('the test notice becomes a card; do-not-disturb withdraws the cards and keeps the next notice quiet', async () => {
    const view = await openCentre();
    const { page, plugin } = view;
    await bell(page).click();
    assert.equal(await page.locator('.wisp-history-empty').textContent(), 'Здесь появятся события приложения.');
    await page.locator('[data-action="test"]').click();
    await view.backend.until(() => plugin.cards.length === 1, 'the card');
    assert.equal(plugin.cards[0].title, 'Уведомления Tarnwick');
    await page.locator('[data-action="dnd"]').click();
    await view.backend.until(() => plugin.document.dnd === true, 'do-not-disturb saved');
    assert.deepEqual(plugin.cards, []);
    assert.equal(await page.locator('[data-action="dnd"]').getAttribute('aria-pressed'), 'true');
    await page.screenshot({ path: join(shots, 'centre-dnd-on.png') });
    await page.locator('[data-action="test"]').click();
    await view.backend.until(() => plugin.document.history.length === 2, 'the quiet notice');
    assert.equal(plugin.document.history[0].channel, 'none');
    assert.deepEqual(plugin.delivers.length, 1);
    await view.finish();
  });

  test('a card opened in the overlay: the panel opens at that notice and it becomes read', async () => {
    const view = await openCentre({ history: [stored('x', { channel: 'external', title: 'Из карточки' }), stored('y')] });
    const { page, backend, plugin } = view;
    await backend.listening('kvr-notification-open');
    await bell(page).waitFor();
    await backend.emit('kvr-notification-open', 'x');
    await page.locator('[data-notice-id="x"][aria-current="true"]').waitFor();
    assert.equal(await panel(page).evaluate((p) => p.matches(':popover-open')), true);
    await backend.until(() => plugin.document.history.find((n) => n.id === 'x')?.read === true, 'the read mark saved');
    await view.finish();
  });

  test('a failed save shows the centre’s error; not connected, do-not-disturb and the test are disabled', async () => {
    const plugin = new MemoryNotificationPlugin({ version: 1, dnd: false, history: [stored('a')] });
    const view = await openCentre({ plugin });
    const { page } = view;
    plugin.failSaves('storageUnavailable');
    await bell(page).click();
    await page.locator('[data-notice-id="a"] .wisp-history-mark').click();
    await page.locator('.wisp-history-error').waitFor();
    assert.equal(await page.locator('.wisp-history-error').textContent(), 'Не удалось сохранить или доставить уведомление. Повторите действие.');
    await page.screenshot({ path: join(shots, 'centre-error.png') });
    await view.finish();

    const offline = await openMainPage(harness, {});
    await bell(offline.page).click();
    assert.equal(await offline.page.locator('[data-action="dnd"]').isDisabled(), true);
    assert.equal(await offline.page.locator('[data-action="test"]').isDisabled(), true);
    await offline.finish();
  });

  test('quitting: the held exit is answered after the history is written, also when writing fails', async () => {
    for (const broken of [false, true]) {
      const view = await openCentre({ history: [stored('a')] });
      const { page, backend, plugin } = view;
      if (broken) plugin.failSaves('storageUnavailable');
      await bell(page).click();
      await page.locator('[data-notice-id="a"] .wisp-history-mark').click();
      await backend.listening('tarnwick-notifications-flush');
      await backend.emit('tarnwick-notifications-flush', null);
      await backend.call('notifications_exit_ready');
      assert.equal(plugin.document.history[0].read, !broken);
      await view.finish();
    }
  });
});

describe('notification centre screenshots', BOUND, () => {
  for (const [palette, theme, width] of [
    ['cocoa', 'dark', 1100],
    ['forest', 'light', 360],
    ['toffee', 'dark', 800],
  ]) {
    test(`screenshot: the centre in ${palette} ${theme} at ${width} px`, async () => {
      const view = await openCentre({
        viewport: { width, height: 720 },
        storage: { 'twk.brand': palette, 'twk.theme': theme },
        history: [
          stored('install/host:22', { kind: 'success', title: 'Сервер готов', body: 'Установка агента завершена. Можно продолжить настройку сервера.', repeat: { count: 3, lastAt: Date.UTC(2026, 11, 14, 9, 30) } }),
          stored('fail', { kind: 'error', status: 'failed', title: 'Не удалось подключиться', body: 'Сервер не ответил вовремя.' }),
          stored('op', { kind: 'operation', status: 'interrupted', progress: 40, title: 'Обновление агента прервано', read: true }),
        ],
      });
      await bell(view.page).click();
      await panel(view.page).waitFor();
      await settled(view.page);
      await view.page.screenshot({ path: join(shots, `centre-${palette}-${theme}-${width}.png`) });
      await view.finish();
    });
  }
});

// ---- the main window's toasts (test-only page) ----------------------------

async function openToasts({ viewport, storage } = {}) {
  const plugin = new MemoryNotificationPlugin();
  const view = await (await toastPages()).open('/notices.html', {
    label: 'main',
    viewport,
    storage,
    script: (backend) => {
      plugin.install(backend);
      backend.answer('notifications_exit_arm', null);
      backend.answer('plugin:window|is_maximized', false);
    },
  });
  await view.page.waitForFunction(() => window.__twkNotices);
  return { ...view, plugin };
}

const publish = (page, notices) =>
  page.evaluate((list) => list.map((n) => window.__twkNotices.store.publish(n).ok), notices);
const toastIds = (page) => page.locator('body > .kvr-notices .kvr-notice').evaluateAll((cards) => cards.map((c) => c.dataset.noticeId));

describe('toasts of the main window', BOUND, () => {
  test('closing the focused close button of the middle toast moves the focus to the next one', async () => {
    const view = await openToasts();
    const { page } = view;
    await publish(page, ['a', 'b', 'c'].map((id) => ({ id, title: `Тост ${id}`, kind: 'warning' })));
    await page.locator('[data-action="outside"]').focus();
    await page.locator('.kvr-notice[data-notice-id="b"] .kvr-notice-close').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('.kvr-notice[data-notice-id="b"]'));
    assert.equal(await page.evaluate(() => document.activeElement?.closest('.kvr-notice')?.dataset.noticeId), 'c');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.closest('.kvr-notice')?.dataset.noticeId), 'a');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.action), 'outside');
    await view.finish();
  });

  test('toasts that come under an open dialog are read out once it has closed, in the order they came', async () => {
    const view = await openToasts();
    const { page } = view;
    await page.locator('[data-action="dialog"]').click();
    await page.locator('dialog[open] [data-action="dialog-close"]').waitFor();
    const recorder = await recordLiveRegions(page);
    await publish(page, [{ id: 's', title: 'Сервер готов', body: 'Установка завершена', kind: 'success' }]);
    await publish(page, [{ id: 'e', title: 'Связь потеряна', kind: 'error' }]);
    await page.locator('.kvr-notice[data-notice-id="e"]').waitFor();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 200))));
    assert.deepEqual(await recorder.heard(), []);
    await page.locator('dialog[open] [data-action="dialog-close"]').click();
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await page.waitForFunction(() => window.__twkHeard.length >= 2, null, { timeout: 3000 }).catch(() => {});
    assert.deepEqual(await recorder.underModal(), []);
    assert.deepEqual(await recorder.heard(), ['status: Сервер готов Установка завершена', 'alert: Связь потеряна']);
    await view.finish();
  });

  test('each toast is read out once by its own text: a status, an error as an alert, an operation again when it ends', async () => {
    const view = await openToasts();
    const { page } = view;
    const recorder = await recordLiveRegions(page);
    const heard = (n) => page.waitForFunction((count) => window.__twkHeard.length >= count, n);
    await publish(page, [{ id: 's', title: 'Сервер готов', body: 'Установка завершена', kind: 'success' }]);
    await heard(1);
    await publish(page, [{ id: 'e', title: 'Связь потеряна', kind: 'error' }]);
    await heard(2);
    await publish(page, [{ id: 'o', title: 'Обновление агента', kind: 'operation' }]);
    await heard(3);
    await page.evaluate(() => window.__twkNotices.store.update('o', { progress: 60 }));
    await page.evaluate(() => window.__twkNotices.store.update('o', { status: 'completed', progress: 100 }));
    await heard(4);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 100))));
    assert.deepEqual(await recorder.heard(), [
      'status: Сервер готов Установка завершена',
      'alert: Связь потеряна',
      'status: Обновление агента',
      'status: Обновление агента Завершено',
    ]);
    assert.deepEqual(await recorder.silent(), []);
    assert.deepEqual(
      await page.locator('body > .kvr-notices .kvr-notice-text').evaluateAll((blocks) => blocks.map((b) => `${b.closest('.kvr-notice').dataset.noticeId}:${b.getAttribute('role')}`)),
      ['s:status', 'e:alert', 'o:status'],
    );
    await view.finish();
  });

  test('the region is the notification history; every close button is «Закрыть»; Escape leaves a toast in place', async () => {
    const view = await openToasts();
    const { page } = view;
    await publish(page, ['a', 'b'].map((id) => ({ id, title: `Тост ${id}`, kind: 'warning' })));
    assert.equal(await page.locator('body > .kvr-notices').getAttribute('aria-label'), 'История уведомлений');
    assert.deepEqual(await page.locator('.kvr-notice .kvr-notice-close').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label'))), ['Закрыть', 'Закрыть']);
    await page.locator('.kvr-notice[data-notice-id="a"] .kvr-notice-close').focus();
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    assert.deepEqual(await toastIds(page), ['a', 'b']);
    await view.finish();
  });

  // The done step's button, the update dock's, or the field being typed in
  // sit where the toasts would: the toasts move clear of them, and come back
  // to their corner when nothing is in the way.
  test('the toasts never cover the focused control or a primary button', async () => {
    const view = await openToasts({ viewport: { width: 800, height: 600 } });
    const { page } = view;
    await page.evaluate(() => {
      const primary = document.createElement('button');
      primary.type = 'button';
      primary.className = 'wisp-btn wisp-btn--primary';
      primary.dataset.role = 'primary';
      primary.textContent = 'Открыть настройку сервера';
      primary.style.cssText = 'position: fixed; right: 24px; bottom: 24px;';
      const field = document.createElement('input');
      field.dataset.role = 'field';
      field.setAttribute('aria-label', 'Поле');
      field.style.cssText = 'position: fixed; right: 40px; top: 300px; width: 300px;';
      document.body.append(primary, field);
    });
    const box = (selector) => page.locator(selector).boundingBox();
    const clear = async (selector) => {
      const [stack, other] = [await box('body > .kvr-notices'), await box(selector)];
      return stack.y + stack.height <= other.y || other.y + other.height <= stack.y || stack.x + stack.width <= other.x || other.x + other.width <= stack.x;
    };
    const settle = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await publish(page, [{ id: 'done', title: 'Сервер готов', body: 'Установка агента завершена. Можно продолжить настройку сервера.', kind: 'success', duration: 0 }]);
    await page.locator('.kvr-notice[data-notice-id="done"]').waitFor();
    await settle();
    assert.ok(await clear('[data-role="primary"]'), 'the primary button stays uncovered');
    await page.locator('[data-role="field"]').focus();
    await publish(page, [{ id: 'w', title: 'Связь с сервером потеряна', body: 'prod-eu-1.example.net:22', kind: 'warning' }]);
    await page.locator('.kvr-notice[data-notice-id="w"]').waitFor();
    await settle();
    assert.ok(await clear('[data-role="primary"]'), 'the primary button stays uncovered');
    assert.ok(await clear('[data-role="field"]'), 'the focused field stays uncovered');
    await page.screenshot({ path: join(shots, 'toasts-clear-of-controls.png') });

    await page.evaluate(() => document.querySelectorAll('[data-role="primary"], [data-role="field"]').forEach((el) => el.remove()));
    await settle();
    const home = await box('body > .kvr-notices');
    assert.ok(Math.abs(home.y + home.height - (600 - 16)) <= 1, `back in the corner: ${JSON.stringify(home)}`);
    await view.finish();
  });

  test('"Details" opens the panel at the notice, marks it read and closes the toast', async () => {
    const view = await openToasts();
    const { page, plugin } = view;
    await publish(page, [{ id: 'n', title: 'Готово', body: 'Что-то случилось', kind: 'success', actionable: true }]);
    await page.locator('.kvr-notice[data-notice-id="n"] .kvr-notice-open').click();
    await page.locator('.wisp-history-entry[data-notice-id="n"][aria-current="true"]').waitFor();
    assert.deepEqual(await toastIds(page), []);
    await view.backend.until(() => plugin.document.history[0]?.read === true, 'the read mark saved');
    assert.equal(callsOf(view.backend, `${PLUGIN}notification_cards_open`).length, 0);
    await view.finish();
  });

  for (const [palette, theme, width] of [
    ['toffee', 'light', 1100],
    ['cocoa', 'dark', 360],
    ['forest', 'dark', 800],
  ]) {
    test(`screenshot: toasts in ${palette} ${theme} at ${width} px`, async () => {
      const view = await openToasts({ viewport: { width, height: 720 }, storage: { 'twk.brand': palette, 'twk.theme': theme } });
      const { page } = view;
      await publish(page, [
        { id: 's', title: 'Сервер готов', body: 'Установка агента завершена. Можно продолжить настройку сервера.', kind: 'success', actionable: true },
        { id: 'o', title: 'Обновление агента', kind: 'operation' },
        { id: 'w', title: 'Связь с сервером потеряна', body: 'prod-eu-1.example.net:22', kind: 'warning' },
      ]);
      await page.evaluate(() => window.__twkNotices.store.update('o', { progress: 62 }));
      // The toasts come in and the bar moves to 62 %; their countdowns run on.
      await finishMotion(page, { leave: '.kvr-notice-countdown > span' });
      await page.screenshot({ path: join(shots, `toasts-${palette}-${theme}-${width}.png`) });
      await view.finish();
    });
  }
});
