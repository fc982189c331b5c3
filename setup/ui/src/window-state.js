// The page's own window through the shell: whether it is maximized (asked
// at once, when the resize notices are subscribed and on every notice; the
// latest question's answer counts), the maximize toggle and dragging.
import { useEffect, useState } from 'preact/hooks';
import { createAsyncAction } from '@kit/async.js';
import { currentWindow } from './backend.js';

/** Whether the window is maximized; a failed question or subscription goes to `onFailure`. */
export function useMaximized(onFailure) {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const win = currentWindow();
    if (!win) return undefined;
    const question = createAsyncAction(() => win.isMaximized(), {
      onSuccess: (value) => setMaximized(Boolean(value)),
      onFailure,
    });
    // A newer question makes the one in flight stale.
    const ask = () => {
      question.cancel();
      question.run();
    };
    let unlisten = null;
    const subscription = createAsyncAction(
      async ({ current }) => {
        const stop = await win.onResized(ask);
        if (!current()) stop?.(); // the screen went while it was being set up
        return stop;
      },
      {
        onSuccess: (stop) => {
          unlisten = stop;
          ask();
        },
        onFailure,
      },
    );
    ask();
    subscription.run();
    return () => {
      question.dispose();
      subscription.dispose();
      unlisten?.();
    };
  }, []);
  return maximized;
}

/** Toggles maximized; without the shell's window nothing happens. */
export function toggleMaximize(onFailure) {
  const win = currentWindow();
  if (!win) return;
  Promise.resolve()
    .then(() => win.toggleMaximize())
    .catch(onFailure);
}

/** A primary press on the drag zone itself (not its label) moves the window. */
export function startDrag(event) {
  if (event.button !== 0 || event.target !== event.currentTarget || event.detail > 1) return;
  const win = currentWindow();
  if (!win) return;
  Promise.resolve()
    .then(() => win.startDragging())
    .catch(() => {});
}
