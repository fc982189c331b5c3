// The main page's notices: its one `NotificationStore`, the connection to
// the notifications plug-in, the functions other screens publish through,
// do-not-disturb, and the flush that the application's exit waits for.
//
// Window events of the page: "tarnwick-notification-open" (detail: a notice
// id; the notification centre opens at it), "tarnwick-notification-error"
// (the code is `lastNotificationError()`) and "tarnwick-notifications-ready"
// (the store holds the stored history and saves from now on: what shows the
// store draws again).
//
// The store starts after the main window's first screen: until it is ready,
// a notice or a do-not-disturb change waits for the start under way (a
// notice with no start under way is not published, as outside the shell).
import { insideShell, invoke, listen } from '../../bridge/index.js';
import { connectNativeNotifications } from '../../notifications/native.js';
import { NotificationStore } from '../../notifications/store.js';

export const OPEN_EVENT = 'tarnwick-notification-open';
export const ERROR_EVENT = 'tarnwick-notification-error';
export const READY_EVENT = 'tarnwick-notifications-ready';
export const FLUSH_EVENT = 'tarnwick-notifications-flush';
export const WARNING_EVENT = 'kvr-notification-warning';
/** How long quitting waits for the history to be written. */
export const EXIT_FLUSH_BOUND_MS = 4000;

const MOBILE = /android|iphone|ipad|ipod/i;

const randomId = () => globalThis.crypto.randomUUID();

/**
 * The main page's notifications over `bridge` ({invoke, listen, insideShell,
 * userAgent}) and the window `target` its events are dispatched on. The
 * module below makes the page's one instance; tests make their own.
 */
export function createMainNotifications({
  bridge = { invoke, listen, insideShell },
  target = globalThis,
  userAgent = () => globalThis.navigator?.userAgent ?? '',
  exitBound = EXIT_FLUSH_BOUND_MS,
  store = new NotificationStore(),
  now = () => Date.now(),
} = {}) {
  let connection = null;
  let ready = false;
  let starting = null;
  let lastError = '';

  const dispatch = (type, detail) => {
    const Event = target.CustomEvent ?? globalThis.CustomEvent;
    target.dispatchEvent(new Event(type, { detail }));
  };

  const reportNotificationError = (code) => {
    lastError = code;
    dispatch(ERROR_EVENT);
  };

  const flushNotifications = async () => {
    if (connection) await connection.flush();
  };

  // Quitting waits for the history to be written, but never for good: the
  // save (no deliveries) gets a bounded time, a failure is reported, and the
  // exit goes on either way.
  const flushForExit = async () => {
    if (connection) {
      let timer;
      const bound = new Promise((_, fail) => {
        timer = setTimeout(() => fail(new Error('notification history was not written in time')), exitBound);
      });
      try {
        await Promise.race([connection.flush({ deliver: false }), bound]);
      } catch {
        reportNotificationError('storageUnavailable');
      } finally {
        clearTimeout(timer);
      }
    }
    try {
      await bridge.invoke('notifications_exit_ready', {});
    } catch {
      reportNotificationError('storageUnavailable');
    }
  };

  const start = async () => {
    try {
      connection = await connectNativeNotifications(store, {
        invoke: bridge.invoke,
        listen: bridge.listen,
        onError: reportNotificationError,
        onOpen: (notice) => dispatch(OPEN_EVENT, notice.id),
      });
      await bridge.listen(FLUSH_EVENT, () => flushForExit());
      await bridge.listen(WARNING_EVENT, () => reportNotificationError('deliveryUnavailable'));
      await bridge.invoke('notifications_exit_arm', {});
      ready = true;
      dispatch(READY_EVENT);
    } catch {
      reportNotificationError('storageUnavailable');
    }
  };

  /** Starts the store once; a call while it starts shares that start. */
  const startNotifications = () => {
    if (starting) return starting;
    if (ready || connection || !bridge.insideShell() || MOBILE.test(userAgent())) return Promise.resolve();
    starting = start().finally(() => {
      starting = null;
    });
    return starting;
  };

  // The start under way, if any: what changes the store waits for it.
  const startedEnough = async () => {
    if (!ready && starting) await starting;
    return ready;
  };

  /**
   * Publishes a notice and flushes. `external`: true for the desktop's own
   * notification (an overlay card), false for the page's toast. A notice
   * with an `id` of its own is grouped with the earlier ones of that id (its
   * count and when it last came); one without is a notice of its own.
   */
  const notify = async (title, body, external = false, kind = 'info', id = undefined) => {
    if (!(await startedEnough())) return false;
    const input = { id: id ?? randomId(), title, body, kind, channel: external ? 'external' : 'in-app' };
    const result = id === undefined ? store.publish(input) : store.recordOccurrence(input, now());
    if (!result.ok) return false;
    await flushNotifications();
    return true;
  };

  const setNotificationsDnd = async (on) => {
    await startedEnough();
    store.setDnd(on);
    await flushNotifications();
  };

  return {
    notificationStore: store,
    startNotifications,
    notify,
    setNotificationsDnd,
    flushNotifications,
    flushForExit,
    notificationsReady: () => ready,
    lastNotificationError: () => lastError,
    /** The connection, or null before the start or when it failed. */
    connection: () => connection,
  };
}

const page = createMainNotifications();

export const notificationStore = page.notificationStore;
export const startNotifications = page.startNotifications;
export const notify = page.notify;
export const setNotificationsDnd = page.setNotificationsDnd;
export const flushNotifications = page.flushNotifications;
export const flushForExit = page.flushForExit;
export const notificationsReady = page.notificationsReady;
export const lastNotificationError = page.lastNotificationError;
export const notificationConnection = page.connection;
