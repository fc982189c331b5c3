// The title bar's window commands. A failed command only reaches the
// console. Closing first writes the notification history; a write that
// fails, or does not end within its bound, leaves the window open: the
// console gets the failure and the close answers false, so the title bar can
// say in the window why it is still there.
import { useEffect, useState } from 'preact/hooks';
import { createAsyncAction } from '../../kit/async.js';
import { EXIT_FLUSH_BOUND_MS, notificationConnection } from '../notifications/notifications.js';

export const WINDOW_COMMAND_FAILED = 'команда окна не выполнилась';

// `promise`, or a failure once `bound` ms have passed.
function within(promise, bound) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`не завершилось за ${bound} мс`)), bound);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/**
 * The commands of `win`. `close()` answers true when the window was asked to
 * close, false when the notification history could not be written first
 * (the window stays open), and null when the close request itself failed.
 */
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
  const closing = createAsyncAction(async () => {
    const notifications = store();
    if (notifications) {
      try {
        await within(Promise.resolve().then(() => notifications.flush()), flushBound);
      } catch (error) {
        log.error(WINDOW_COMMAND_FAILED, error);
        return false;
      }
    }
    try {
      await win.close();
    } catch (error) {
      log.error(WINDOW_COMMAND_FAILED, error);
      return null;
    }
    return true;
  });
  return {
    minimize: run(() => win.minimize()),
    toggleMaximize: run(() => win.toggleMaximize()),
    startDragging: run(() => win.startDragging()),
    close: async () => {
      const result = await closing.run();
      return result.ok ? result.value : null;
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
