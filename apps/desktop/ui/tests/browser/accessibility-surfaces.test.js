// Accessibility of the surfaces around the main page's screens: axe-core's
// WCAG 2.0 and 2.1 A and AA rules (all rules in toffee light, the colour
// rules in the other palettes and themes) over the main window's toasts, the
// notification centre with a save error, the overlay's cards page and the
// tray panel (menu, submenu, quit confirmation), each at the widths its
// window takes. Each state is reached with the system's reduced motion and
// judged at rest (tests/support/axe.js). The toasts run in the test-only
// page (tests/screens/; harness.js: screenPagesOnDemand).
// TWK_TEST_SHARD "k/n" runs every n-th state from the k-th.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { violationsEverywhere } from '../support/axe.js';
import { openMainPage } from '../support/main-page.js';
import { MemoryNotificationPlugin } from '../support/notification-plugin.js';
import { openPanel, show, WINDOW } from '../support/tray-panel.js';
import { BOUND } from '../support/wizard-fixtures.js';
import { screenPagesOnDemand, startHarness } from './harness.js';

const PLUGIN = 'plugin:kvr-notifications|';

let pages;
// The test-only pages, built when a state first needs them.
const screens = screenPagesOnDemand('twk-a11y-surfaces-');
const screenPages = screens.pages;
before(async () => {
  pages = await startHarness();
}, BOUND);
after(async () => {
  await Promise.all([pages?.close(), screens.close()]);
});

// Notices that stay until they are closed (a duration of 0), one of each
// look: the judged state does not time out while it is judged.
const NOTICES = [
  { id: 's', title: 'Сервер готов', body: 'Установка агента завершена. Можно продолжить настройку сервера.', kind: 'success', actionable: true, duration: 0 },
  { id: 'o', title: 'Обновление агента', kind: 'operation', duration: 0 },
  { id: 'w', title: 'Связь с сервером потеряна', body: 'prod-eu-1.example.net:22', kind: 'warning', duration: 0 },
  { id: 'e', title: 'Не удалось подключиться', body: 'Сервер не ответил вовремя.', kind: 'error', duration: 0 },
  { id: 'i', title: 'Проверка обновлений', body: 'Установлена последняя версия.', kind: 'info', duration: 0 },
];
const card = (notice) => ({
  status: notice.kind === 'operation' ? 'running' : notice.kind === 'error' ? 'failed' : 'completed',
  channel: 'external',
  body: null,
  progress: notice.kind === 'operation' ? 62 : null,
  cancellable: notice.kind === 'operation' ? true : null,
  actionable: null,
  read: false,
  ...notice,
});

const openToasts = async (storage) => {
  const plugin = new MemoryNotificationPlugin();
  const view = await (await screenPages()).open('/notices.html', {
    label: 'main',
    storage,
    reducedMotion: 'reduce',
    script: (backend) => {
      plugin.install(backend);
      backend.answer('notifications_exit_arm', null);
      backend.answer('plugin:window|is_maximized', false);
    },
  });
  await view.page.waitForFunction(() => window.__twkNotices);
  return view;
};

const openCards = (items, storage) =>
  pages.open('/notification-cards.html', {
    label: 'kvr-notification-cards',
    storage,
    reducedMotion: 'reduce',
    script: (backend) => {
      backend.answer(`${PLUGIN}notification_cards_snapshot`, { revision: 1, items });
      for (const command of ['present', 'dismiss', 'open']) backend.answer(`${PLUGIN}notification_cards_${command}`, null);
    },
  });

const trayPanel = async (go) => {
  const view = await openPanel(pages, { storage: { 'twk.motion': 'reduced' } });
  await show(view, { keyboard: true, edge: 'bottom' });
  await go(view.page);
  return view;
};

// Each state: its name, how to open and reach it (answers the view), the
// widths it is judged at.
const WIDE_AND_NARROW = [1100, 360];
const STATES = [
  [
    'toasts of every kind, one of them an operation under way',
    async () => {
      const view = await openToasts();
      // The window shows three at a time: the first three, then the rest.
      await view.page.evaluate((list) => list.forEach((n) => window.__twkNotices.store.publish(n)), NOTICES.slice(0, 3));
      await view.page.evaluate(() => window.__twkNotices.store.update('o', { progress: 62 }));
      await view.page.locator('.kvr-notice[data-notice-id="w"]').waitFor();
      return view;
    },
    WIDE_AND_NARROW,
  ],
  [
    'toasts: an error and an information',
    async () => {
      const view = await openToasts();
      await view.page.evaluate((list) => list.forEach((n) => window.__twkNotices.store.publish(n)), NOTICES.slice(3));
      await view.page.locator('.kvr-notice[data-notice-id="i"]').waitFor();
      return view;
    },
    WIDE_AND_NARROW,
  ],
  [
    'notification centre with a save error',
    async () => {
      const plugin = new MemoryNotificationPlugin({
        version: 1,
        dnd: false,
        history: [{ ...card(NOTICES[0]), channel: 'in-app' }, { ...card(NOTICES[3]), channel: 'in-app' }],
      });
      const view = await openMainPage(pages, {
        reducedMotion: 'reduce',
        answers: { notifications_exit_arm: null, notifications_exit_ready: null },
        script: (backend) => plugin.install(backend),
      });
      await view.backend.call('notifications_exit_arm');
      plugin.failSaves('storageUnavailable');
      await view.page.locator('.wisp-history-bell').click();
      await view.page.locator('[data-notice-id="s"] .wisp-history-mark').click();
      await view.page.locator('.wisp-history-error').waitFor();
      return view;
    },
    WIDE_AND_NARROW,
  ],
  [
    'cards page, in Russian',
    async () => {
      const view = await openCards(NOTICES.slice(0, 3).map(card), { 'twk.language': 'ru' });
      await view.page.locator('#cards .kvr-notice[data-notice-id="w"]').waitFor();
      return view;
    },
    [480, 360],
  ],
  [
    'cards page, an error and an information (Russian whatever the main window speaks)',
    async () => {
      const view = await openCards(NOTICES.slice(3).map(card), { 'twk.language': 'en' });
      await view.page.locator('#cards .kvr-notice[data-notice-id="i"]').waitFor();
      return view;
    },
    [480, 360],
  ],
  // The tray panel's window has one size.
  ['tray panel, menu with a checked item', () => trayPanel(async (page) => {
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press(' ');
  }), [WINDOW.width]],
  ['tray panel, submenu', () => trayPanel(async (page) => {
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.locator('#tray-panel[data-view="submenu"]').waitFor();
  }), [WINDOW.width]],
  ['tray panel, quit confirmation', () => trayPanel(async (page) => {
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.locator('#tray-panel[data-view="confirm"]').waitFor();
  }), [WINDOW.width]],
];

const [SHARD, SHARDS] = (process.env.TWK_TEST_SHARD ?? '1/1').split('/').map(Number);
const inShard = (_state, index) => index % SHARDS === SHARD - 1;

describe('axe-core, WCAG 2.1 A and AA, every palette and theme', BOUND, () => {
  test('toasts, centre, cards and tray panel', async () => {
    const found = [];
    for (const [state, open, widths] of STATES.filter(inShard)) {
      const view = await open();
      const height = view.page.viewportSize()?.height ?? 760;
      for (const width of widths) {
        await view.page.setViewportSize({ width, height });
        found.push(...(await violationsEverywhere(view.page, `${state} (${width} px)`)));
      }
      await view.finish();
    }
    assert.deepEqual(found, []);
  });
});
