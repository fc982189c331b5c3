// The title bar's window commands. A failed command only reaches the
// console; closing first writes the notification history, as quitting does:
// for a bounded time, and a write that fails or does not end in time is
// noted, then the window closes all the same (a full disk or a read-only
// folder must not leave the user with a close button that does nothing).
import { useEffect, useState } from 'preact/hooks';
import { createAsyncAction } from '../../kit/async.js';
import { EXIT_FLUSH_BOUND_MS, notificationConnection } from '../notifications/notifications.js';

export const WINDOW_COMMAND_FAILED = 'команда окна не выполнилась';
export const HISTORY_NOT_SAVED = 'история уведомлений не сохранена перед закрытием окна';

// `promise`, or a failure once `bound` ms have passed.
function within(promise, bound) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`не завершилось за ${bound} мс`)), bound);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export function windowCommands(win, { store = notificationConnection, log = console, flushBound = EXIT_FLUSH_BOUND_MS } = {}) {
  const run = (operation) => async () => {
    try {
      await operation();
    } catch (error) {
      log.error(WINDOW_COMMAND_FAILED, error);
    }
  };
  // One close at a time: a second press while the history is written waits
  // for the same close.
  const closing = createAsyncAction(
    async () => {
      const notifications = store();
      if (notifications) {
        try {
          await within(Promise.resolve().then(() => notifications.flush()), flushBound);
        } catch (error) {
          log.error(HISTORY_NOT_SAVED, error);
        }
      }
      await win.close();
    },
    { onFailure: (error) => log.error(WINDOW_COMMAND_FAILED, error) },
  );
  return {
    minimize: run(() => win.minimize()),
    toggleMaximize: run(() => win.toggleMaximize()),
    startDragging: run(() => win.startDragging()),
    close: async () => {
      await closing.run();
    },
  };
}

/** Whether `win` is maximized, re-read on every resize; false without a window. */
export function useMaximized(win) {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!win) return undefined;
    let mounted = true;
    const read = () =>
      Promise.resolve()
        .then(() => win.isMaximized())
        .then((value) => mounted && setMaximized(value === true))
        .catch(() => {});
    read();
    let stop = null;
    Promise.resolve()
      .then(() => win.onResized(read))
      .then((unlisten) => (mounted ? (stop = unlisten) : unlisten?.()))
      .catch(() => {});
    return () => {
      mounted = false;
      stop?.();
    };
  }, [win]);
  return maximized;
}
