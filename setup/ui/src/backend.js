// The page's only way to the program: the shell's injected bridge. Calls
// reject at once when the bridge is missing.

const shell = () => globalThis.__TWK__;

export function invoke(command, args = {}) {
  const twk = shell();
  if (!twk || typeof twk.invoke !== 'function') return Promise.reject(new Error('bridge missing'));
  return twk.invoke(command, args);
}

/** The shell's handle of this page's window, or null outside the shell. */
export function currentWindow() {
  return shell()?.window ?? null;
}

export const loadInfo = () => invoke('setup_info');
export const action = (name) => invoke('setup_action', { action: name });
export const apply = (options) =>
  invoke('setup_apply', {
    options: { desktop: Boolean(options.desktop), startMenu: Boolean(options.startMenu), removeData: Boolean(options.removeData) },
  });
