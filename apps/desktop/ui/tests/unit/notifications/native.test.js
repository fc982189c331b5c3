// The store's connection to the notifications plug-in, against an in-memory
// plug-in that checks revisions and history rules, and the main page's
// functions over it (notify, do-not-disturb, the exit flush).
import { describe, expect, test } from 'vitest';
import { createMainNotifications } from '../../../src/app/notifications/notifications.js';
import { connectNativeNotifications } from '../../../src/notifications/native.js';
import { NotificationStore } from '../../../src/notifications/store.js';
import { MemoryNotificationPlugin } from '../../support/notification-plugin.js';

const turn = () => new Promise((done) => setTimeout(done, 0));
async function until(predicate, turns = 200) {
  for (let i = 0; i < turns && !predicate(); i += 1) await turn();
  return predicate();
}

async function connect(plugin = new MemoryNotificationPlugin(), extra = {}) {
  const store = new NotificationStore();
  const errors = [];
  const log = [];
  const invoke = (command, args) => {
    log.push(command.replace('plugin:kvr-notifications|', ''));
    return plugin.invoke(command, args);
  };
  const connection = await connectNativeNotifications(store, { invoke, onError: (code) => errors.push(code), ...extra });
  return { store, plugin, errors, log, connection };
}

const external = (id) => ({ id, title: `Card ${id}`, kind: 'info', channel: 'external' });

describe('connectNativeNotifications', () => {
  test('the loaded history is restored as stored and never delivered again', async () => {
    const running = { id: 'op', title: 'Install', body: null, kind: 'operation', status: 'running', channel: 'external', progress: 10, duration: null, cancellable: null, actionable: null, read: false };
    const view = await connect(new MemoryNotificationPlugin({ version: 1, dnd: false, history: [running] }));
    expect(view.store.get('op').status).toBe('running');
    view.store.publish({ id: 'new', title: 'New', kind: 'info' });
    await until(() => view.plugin.saves.length === 1);
    await view.connection.flush();
    expect(view.plugin.delivers).toEqual([]);
  });

  test('two notices in one turn: one save carries both, then both are delivered oldest first', async () => {
    const view = await connect();
    view.store.publish(external('a'));
    view.store.publish(external('b'));
    await until(() => view.plugin.delivers.length === 2);
    expect(view.plugin.saves).toHaveLength(1);
    expect(view.plugin.saves[0].document.history.map((n) => n.id)).toEqual(['b', 'a']);
    expect(view.log).toEqual(['load', 'save', 'deliver', 'deliver']);
    expect(view.plugin.delivers).toEqual(['a', 'b']);
    expect(view.plugin.cards.map((c) => c.id)).toEqual(['a', 'b']);
  });

  test('a notice whose save failed is delivered after the next successful save', async () => {
    const view = await connect();
    view.plugin.failSaves('storageUnavailable');
    view.store.publish(external('a'));
    await until(() => view.errors.length === 1);
    expect(view.errors).toEqual(['storageUnavailable']);
    expect(view.plugin.delivers).toEqual([]);
    view.plugin.failSaves(null);
    view.store.publish({ id: 'b', title: 'In the window', kind: 'info' });
    await until(() => view.plugin.delivers.length === 1);
    expect(view.log.filter((c) => c !== 'load')).toEqual(['save', 'save', 'deliver']);
    expect(view.plugin.delivers).toEqual(['a']);
  });

  test('do-not-disturb: stored with the channel none, no deliver', async () => {
    const view = await connect();
    view.store.setDnd(true);
    view.store.publish(external('a'));
    await until(() => view.plugin.document.history.length === 1);
    await view.connection.flush();
    expect(view.plugin.document.history[0].channel).toBe('none');
    expect(view.plugin.delivers).toEqual([]);
  });

  test('another writer came first: the revision is loaded again and the page’s document saved over it', async () => {
    const view = await connect();
    view.plugin.bumpRevision();
    view.store.publish(external('a'));
    await until(() => view.plugin.delivers.length === 1);
    expect(view.errors).toEqual([]);
    expect(view.log).toEqual(['load', 'save', 'load', 'save', 'deliver']);
    expect(view.plugin.document.history.map((n) => n.id)).toEqual(['a']);
  });

  test('a document the plug-in refuses is reported, not repeated without a change', async () => {
    const view = await connect();
    view.plugin.failSaves('invalidHistory');
    view.store.publish(external('a'));
    await until(() => view.errors.length === 1);
    await turn();
    expect(view.errors).toEqual(['invalidHistory']);
    expect(view.plugin.saves).toHaveLength(1);
  });

  test('an answer that skips a revision fails the flush', async () => {
    const view = await connect({
      invoke: async (command) => (command.endsWith('|load') ? { revision: 0, document: { version: 1, dnd: false, history: [] } } : { revision: 5 }),
    });
    view.store.publish(external('a'));
    await expect(view.connection.flush()).rejects.toThrow('Invalid revision');
  });

  test('a revision that is not a safe integer fails the connection, and the store may connect again', async () => {
    const store = new NotificationStore();
    const bad = { invoke: async () => ({ revision: -1, document: { version: 1, dnd: false, history: [] } }), onError: () => {} };
    await expect(connectNativeNotifications(store, bad)).rejects.toThrow('Invalid revision');
    const plugin = new MemoryNotificationPlugin();
    await expect(connectNativeNotifications(store, { invoke: (c, a) => plugin.invoke(c, a), onError: () => {} })).resolves.toBeTruthy();
    await expect(connectNativeNotifications(store, { invoke: (c, a) => plugin.invoke(c, a), onError: () => {} })).rejects.toThrow(
      'Native notifications already connected',
    );
  });

  test('the open event: onOpen with the notice, then it is read; unknown ids are ignored', async () => {
    let handler;
    const opened = [];
    const view = await connect(new MemoryNotificationPlugin(), {
      listen: async (_event, h) => ((handler = h), () => {}),
      onOpen: async (notice) => opened.push(notice.id),
    });
    view.store.publish(external('a'));
    handler('a');
    handler('nobody');
    await until(() => view.store.get('a').read);
    expect(opened).toEqual(['a']);
  });

  test('retryDelivery asks again for a known external notice only', async () => {
    const view = await connect();
    view.store.publish(external('a'));
    await until(() => view.plugin.delivers.length === 1);
    await view.connection.retryDelivery('a');
    expect(view.plugin.delivers).toEqual(['a', 'a']);
    await expect(view.connection.retryDelivery('b')).rejects.toThrow('Unknown external notice');
  });

  // close: what happens before it → what close answers (null: it resolves),
  // and whether the connection is let go.
  test.each([
    ['after a flush that works: closed', () => {}, null, true],
    ['when the save fails: the failure, the connection kept', (view) => view.plugin.failSaves('storageUnavailable'), 'storageUnavailable', false],
    ['when the store was destroyed: let go, then the failure passed on', (view) => view.store.destroy(), 'NotificationStore is destroyed', true],
  ])('close %s', async (_name, before, failure, letGo) => {
    const view = await connect();
    view.store.publish({ id: 'a', title: 'A', kind: 'info' });
    before(view);
    const answer = await view.connection.close().then(
      () => null,
      (error) => (typeof error === 'string' ? error : error.message),
    );
    expect(answer).toBe(failure);
    if (letGo) await expect(view.connection.flush()).rejects.toThrow('Native notifications closed');
    else {
      view.plugin.failSaves(null);
      await view.connection.flush();
    }
    if (!view.store.isDestroyed) expect(view.plugin.document.history).toHaveLength(1);
  });
});

// The main page over the in-memory plug-in, as the shell would run it.
function mainPage({ plugin = new MemoryNotificationPlugin(), exitBound = 200, failing = {}, now, loaded = undefined } = {}) {
  const listeners = new Map();
  const calls = [];
  const target = new EventTarget();
  const events = [];
  target.addEventListener('tarnwick-notification-error', () => events.push(page.lastNotificationError()));
  target.addEventListener('tarnwick-notifications-ready', () => events.push(`ready ${page.notificationsReady()}`));
  const invoke = async (command, args) => {
    calls.push(command);
    if (failing[command]) throw failing[command];
    if (command === 'plugin:kvr-notifications|load' && loaded) await loaded;
    if (command === 'notifications_exit_arm' || command === 'notifications_exit_ready') return null;
    return plugin.invoke(command, args);
  };
  const listen = async (event, handler) => (listeners.set(event, handler), () => listeners.delete(event));
  const page = createMainNotifications({ bridge: { invoke, listen, insideShell: () => true }, target, exitBound, userAgent: () => 'Linux', now });
  return { page, plugin, calls, listeners, events, target };
}

describe('the main page', () => {
  test('start: load, listeners, the exit gate armed, then ready', async () => {
    const view = mainPage();
    expect(await view.page.notify('Early', 'b')).toBe(false);
    await view.page.startNotifications();
    expect(view.page.notificationsReady()).toBe(true);
    expect(view.calls).toEqual(['plugin:kvr-notifications|load', 'notifications_exit_arm']);
    expect([...view.listeners.keys()]).toEqual(['kvr-notification-open', 'tarnwick-notifications-flush', 'kvr-notification-warning']);
    view.listeners.get('kvr-notification-warning')('deliveryUnavailable');
    expect(view.events).toEqual(['ready true', 'deliveryUnavailable']);
  });

  // The store starts after the first screen: what the page does meanwhile
  // waits for the start under way instead of being dropped, and lands on
  // top of the stored history rather than under its load.
  test('a notice and do-not-disturb while the store starts wait for it, and the start is asked for once', async () => {
    let load;
    const stored = { version: 1, dnd: false, history: [{ id: 'old', title: 'Old', body: null, kind: 'info', status: 'completed', channel: 'in-app', progress: null, duration: null, cancellable: null, actionable: null, read: true }] };
    const view = mainPage({ plugin: new MemoryNotificationPlugin(stored), loaded: new Promise((done) => (load = done)) });
    const first = view.page.startNotifications();
    const again = view.page.startNotifications();
    const posted = view.page.notify('Early', 'b', true);
    const quiet = view.page.setNotificationsDnd(false);
    await turn();
    expect(view.page.notificationStore.getDocument().history).toEqual([]);
    load();
    await Promise.all([first, again]);
    expect(await posted).toBe(true);
    await quiet;
    expect(view.calls.filter((c) => c.endsWith('|load'))).toHaveLength(1);
    expect(view.plugin.document.history.map((n) => n.title)).toEqual(['Early', 'Old']);
    expect(view.plugin.delivers).toHaveLength(1);
    expect(view.events).toEqual(['ready true']);
  });

  test('a start that cannot load reports storageUnavailable and stays not ready', async () => {
    const view = mainPage({ failing: { 'plugin:kvr-notifications|load': 'storageBusy' } });
    await view.page.startNotifications();
    expect(view.page.notificationsReady()).toBe(false);
    expect(view.events).toEqual(['storageUnavailable']);
    expect(await view.page.notify('t', 'b')).toBe(false);
  });

  test('the install completion recorded twice: one entry with count 2, delivered once', async () => {
    const view = mainPage();
    await view.page.startNotifications();
    for (let i = 0; i < 2; i += 1) expect(await view.page.notify('Сервер готов', 'body', true, 'success', 'install/h:22')).toBe(true);
    expect(view.plugin.document.history).toHaveLength(1);
    expect(view.plugin.document.history[0].repeat.count).toBe(2);
    expect(view.plugin.delivers).toEqual(['install/h:22']);
  });

  test('a notice posted once without an id is stored without a repeat; one with an id is grouped from its first time', async () => {
    let clock = Date.UTC(2026, 11, 14, 9, 30);
    const view = mainPage({ now: () => clock });
    await view.page.startNotifications();
    expect(await view.page.notify('Проверка', 'b', true)).toBe(true);
    clock += 60_000;
    expect(await view.page.notify('Сервер готов', 'body', false, 'success', 'install/h:22')).toBe(true);
    const [ready, checked] = view.plugin.document.history;
    expect(ready).toMatchObject({ id: 'install/h:22', title: 'Сервер готов', channel: 'in-app', repeat: { count: 1, lastAt: Date.UTC(2026, 11, 14, 9, 31) } });
    expect(checked).toMatchObject({ title: 'Проверка', channel: 'external' });
    expect(checked).not.toHaveProperty('repeat');
    // The same notice without an id twice: two entries of their own.
    expect(await view.page.notify('Проверка', 'b')).toBe(true);
    expect(view.plugin.document.history.filter((n) => n.title === 'Проверка')).toHaveLength(2);
  });

  test('do-not-disturb withdraws the cards through the save', async () => {
    const view = mainPage();
    await view.page.startNotifications();
    await view.page.notify('Card', 'b', true);
    expect(view.plugin.cards).toHaveLength(1);
    await view.page.setNotificationsDnd(true);
    expect(view.plugin.cards).toEqual([]);
    await view.page.notify('Quiet', 'b', true);
    expect(view.plugin.delivers).toHaveLength(1);
  });

  test('exit: the history is saved without deliveries, then the exit is let through', async () => {
    const view = mainPage();
    await view.page.startNotifications();
    view.plugin.failSaves('storageUnavailable');
    view.page.notificationStore.publish({ id: 'late', title: 'Late', kind: 'info', channel: 'external' });
    await until(() => view.events.includes('storageUnavailable'));
    view.plugin.failSaves(null);
    await view.listeners.get('tarnwick-notifications-flush')();
    expect(view.plugin.document.history.map((n) => n.id)).toEqual(['late']);
    expect(view.plugin.delivers).toEqual([]);
    expect(view.calls.at(-1)).toBe('notifications_exit_ready');
  });

  test.each([
    ['the save fails', (plugin) => plugin.failSaves('storageUnavailable')],
    ['the save never answers', (plugin) => plugin.holdSaves()],
  ])('exit when %s: reported, and the exit is let through within the bound', async (_name, breakIt) => {
    const view = mainPage({ exitBound: 100 });
    await view.page.startNotifications();
    breakIt(view.plugin);
    view.page.notificationStore.publish({ id: 'a', title: 'A', kind: 'info' });
    const started = Date.now();
    await view.listeners.get('tarnwick-notifications-flush')();
    expect(Date.now() - started).toBeLessThan(2000);
    expect(view.events).toContain('storageUnavailable');
    expect(view.calls.at(-1)).toBe('notifications_exit_ready');
    view.plugin.releaseSaves();
  });
});
