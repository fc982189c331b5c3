// The notification centre while the main page's store is still starting
// (it starts after the window's first screen) or another action's save is
// in flight: what the user presses meanwhile still counts. And where the
// window's toasts go so that they cover neither the focused control nor a
// primary button.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { expect, test } from 'vitest';
import { createMainNotifications } from '../../../src/app/notifications/notifications.js';
import { NotificationCentre } from '../../../src/app/notifications/NotificationCentre.jsx';
import { toastPlace } from '../../../src/app/notifications/toast-place.js';
import { createTranslation, TranslationProvider } from '../../../src/app/texts/i18n.jsx';
import { MemoryNotificationPlugin } from '../../support/notification-plugin.js';
import { renderRoot } from '../../support/render-root.js';

const STORED = {
  version: 1,
  dnd: false,
  history: [{ id: 'done', title: 'Сервер готов', body: null, kind: 'success', status: 'completed', channel: 'external', progress: null, duration: null, cancellable: null, actionable: null, read: false }],
};

const settle = () => act(() => new Promise((done) => setTimeout(done, 0)));
const root = renderRoot();

// The page's store over the in-memory plug-in, its load held until `load()`.
async function centre() {
  const plugin = new MemoryNotificationPlugin(STORED);
  let load;
  const loaded = new Promise((done) => (load = done));
  // Each answer of the bridge comes in a later turn, as the shell's do.
  const turn = () => new Promise((done) => setTimeout(done, 0));
  const invoke = async (command, args) => {
    await turn();
    if (command === 'plugin:kvr-notifications|load') await loaded;
    if (command.startsWith('notifications_exit')) return null;
    return plugin.invoke(command, args);
  };
  const api = createMainNotifications({
    bridge: { invoke, listen: async () => (await turn(), () => {}), insideShell: () => true },
    target: globalThis,
    userAgent: () => 'Linux',
  });
  const i18n = await createTranslation('ru');
  await act(() => {
    render(
      <TranslationProvider i18n={i18n}>
        <NotificationCentre api={api} />
      </TranslationProvider>,
      root(),
    );
  });
  const starting = api.startNotifications();
  // Not inside act: the history's render must come as it does in the page,
  // before the start's last answers.
  const ready = async () => {
    load();
    await starting;
  };
  return { plugin, api, ready };
}

const testButton = () => root().querySelector('[data-action="test"]');
const bell = () => root().querySelector('.wisp-history-bell');
const entry = (id) => root().querySelector(`[data-notice-id="${id}"]`);

// Pressed before the store is ready: the panel opens, and works once it is.
const beforeReady = (arrive, highlighted) => async (view) => {
  await act(arrive);
  expect(root().querySelector('.wisp-history-panel').dataset.open).toBe('true');
  expect(testButton().disabled).toBe(true);
  await view.ready();
  await settle();
  expect(testButton().disabled).toBe(false);
  expect(entry('done')).not.toBeNull();
  expect(entry('done').getAttribute('aria-current')).toBe(highlighted ? 'true' : null);
  await act(() => testButton().click());
  await settle();
  await view.api.flushNotifications();
  expect(view.plugin.document.history).toHaveLength(2);
};

// Every press in the centre counts, whatever else is under way.
test.each([
  ['the bell clicked before the store is ready', beforeReady(() => bell().click(), null)],
  ['a card clicked before the store is ready (the centre opens at its notice)', beforeReady(() => globalThis.dispatchEvent(new CustomEvent('tarnwick-notification-open', { detail: 'done' })), 'done')],
  [
    'mark read, then remove, pressed while the test notice is being saved',
    async (view) => {
      await view.ready();
      await act(() => bell().click());
      await settle();
      view.plugin.holdSaves();
      await act(() => testButton().click());
      await settle();
      expect(testButton().getAttribute('aria-disabled')).toBe('true');
      await act(() => entry('done').querySelector('.wisp-history-mark').click());
      expect(view.api.notificationStore.get('done').read).toBe(true);
      await act(() => entry('done').querySelector('.wisp-history-remove').click());
      expect(view.api.notificationStore.get('done')).toBeNull();
      view.plugin.releaseSaves();
      await view.api.flushNotifications();
      await settle();
      expect(view.plugin.document.history.map((n) => n.title)).toEqual(['Уведомления Tarnwick']);
      expect(testButton().getAttribute('aria-disabled')).toBeNull();
      expect(root().querySelector('[role="alert"]')).toBeNull();
    },
  ],
])('%s: the press counts', async (_name, scenario) => {
  await scenario(await centre());
});

// An 800 × 600 window, the stack's column at its end edge; boxes to avoid
// → the stack's bottom offset and height limit (null: the style sheet's).
const box = (left, top, right, bottom) => ({ left, top, right, bottom });
test.each([
  ['nothing in the way: the corner', 200, [], { bottom: 16, maxHeight: null }],
  ['a control beside the column: the corner', 200, [box(40, 540, 300, 580)], { bottom: 16, maxHeight: null }],
  ['the done step’s button in the corner: above it', 200, [box(600, 540, 780, 580)], { bottom: 72, maxHeight: 512 }],
  ['a button only above: the corner', 200, [box(600, 40, 780, 80)], { bottom: 16, maxHeight: null }],
  ['a focused field and the footer button, room between them', 200, [box(380, 200, 780, 240), box(600, 540, 780, 580)], { bottom: 72, maxHeight: 276 }],
  ['no stretch holds it all: the tallest, scrolling', 300, [box(380, 200, 780, 240), box(600, 540, 780, 580)], { bottom: 72, maxHeight: 276 }],
  ['the lowest stretch that holds it, though higher', 220, [box(380, 420, 780, 460), box(600, 540, 780, 580)], { bottom: 192, maxHeight: 392 }],
  ['a control the height of the window: the corner', 200, [box(500, 0, 780, 600)], { bottom: 16, maxHeight: null }],
])('toasts: %s', (_name, content, avoid, place) => {
  expect(toastPlace({ viewport: { width: 800, height: 600 }, column: { left: 364, right: 784 }, content, avoid })).toEqual(place);
});
