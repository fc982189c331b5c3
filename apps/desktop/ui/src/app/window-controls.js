// The title bar's window commands. A failed command only reaches the
// console; closing first writes the notification history, and a failed
// write leaves the window open.
import { useEffect, useState } from 'preact/hooks';
import { notificationConnection } from './notifications.js';

export const WINDOW_COMMAND_FAILED = 'команда окна не выполнилась';

export function windowCommands(win, { store = notificationConnection, log = console } = {}) {
  const run = (operation) => async () => {
    try {
      await operation();
    } catch (error) {
      log.error(WINDOW_COMMAND_FAILED, error);
    }
  };
  return {
    minimize: run(() => win.minimize()),
    toggleMaximize: run(() => win.toggleMaximize()),
    startDragging: run(() => win.startDragging()),
    close: run(async () => {
      const notifications = store();
      if (notifications) await notifications.flush();
      await win.close();
    }),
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
