// The one module through which pages reach the backend: command calls,
// events, channels and the current window. In the desktop program the shell
// injects `window.__TWK__` before any page script runs; tests drive the same
// injected script over a fake transport, so pages never know the difference.

const shell = () => globalThis.__TWK__;

const missing = () => new Error('мост к приложению недоступен');

/** True when the page runs inside the desktop shell. */
export function insideShell() {
  return shell() !== undefined;
}

/**
 * Calls a backend command with one argument object. Resolves with the
 * command's result, rejects with its error value as the backend sent it.
 */
export function invoke(command, args = {}) {
  const twk = shell();
  return twk ? twk.invoke(command, args) : Promise.reject(missing());
}

/**
 * Listens to a backend event; `handler` gets each event's payload. Resolves
 * with the function that stops listening.
 */
export function listen(event, handler) {
  const twk = shell();
  return twk ? twk.listen(event, (message) => handler(message.payload)) : Promise.reject(missing());
}

/**
 * Like `listen`, but hands back the stop function at once. Stopping before
 * the listener is in place removes it as soon as it exists; a failed listen
 * goes to the global error reporter.
 */
export function subscribe(event, handler) {
  let stopped = false;
  let unlisten = null;
  listen(event, (payload) => {
    if (!stopped) handler(payload);
  }).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    (error) => globalThis.reportError(error),
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

/** Sends an event to the listeners of every window. */
export function emit(event, payload) {
  const twk = shell();
  return twk ? twk.emit(event, payload) : Promise.reject(missing());
}

/**
 * A channel to pass as a command argument: the backend's messages reach
 * `onMessage` one at a time, in the order they were sent.
 */
export function createChannel(onMessage) {
  const twk = shell();
  if (!twk) throw missing();
  return new twk.Channel(onMessage);
}

/**
 * The window this page runs in, or null outside the shell. Every operation
 * returns a promise; `onResized` resolves with its stop function.
 */
export function currentWindow() {
  const win = shell()?.window;
  if (!win) return null;
  return { ...win, onResized: (handler) => win.onResized(() => handler()) };
}
