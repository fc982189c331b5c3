// What the host-key screen derives from a probe: the command that prints the
// matching key's fingerprint on the server, the trust button, and the
// "copied" mark with its timers.

const KEY_KINDS = ['ed25519', 'rsa', 'ecdsa', 'dsa'];

/**
 * The host key file on the server for an SSH algorithm name: the first of
 * ed25519, rsa, ecdsa, dsa that the lower-cased name contains (ecdsa before
 * dsa, as every ECDSA name also contains "dsa"); the wildcard file otherwise
 * (ssh-dss contains none of them).
 */
export function hostKeyFile(algorithm) {
  const name = String(algorithm ?? '').toLowerCase();
  const kind = KEY_KINDS.find((k) => name.includes(k));
  return `ssh_host_${kind ?? '*'}_key.pub`;
}

/** The command the user runs in the server's console to compare fingerprints. */
export function compareCommand(algorithm) {
  return `ssh-keygen -lf /etc/ssh/${hostKeyFile(algorithm)}`;
}

/**
 * The trust button for a probe status and the busy flag: its style, its text
 * key in the `fingerprint` namespace and whether it carries the check mark.
 */
export function trustButton(kind, busy) {
  const changed = kind === 'changed';
  return {
    variant: changed ? 'danger' : 'primary',
    labelKey: busy ? 'connecting' : changed ? 'trustChanged' : 'trust',
    icon: busy ? null : 'check',
    disabled: Boolean(busy),
  };
}

/** How long the copy button shows its check mark. */
export const COPIED_MS = 1500;

/**
 * The "copied" mark. Every copy turns it on and starts its own timer; the
 * first timer to end turns it off, even when a later copy happened meanwhile.
 * `onChange` gets each new value; `dispose` stops the timers (screen gone).
 */
export function createCopiedMark(onChange, timers = globalThis) {
  const pending = new Set();
  let on = false;
  const set = (value) => {
    if (on === value) return;
    on = value;
    onChange(value);
  };
  return {
    copied() {
      set(true);
      const id = timers.setTimeout(() => {
        pending.delete(id);
        set(false);
      }, COPIED_MS);
      pending.add(id);
    },
    get on() {
      return on;
    },
    dispose() {
      for (const id of pending) timers.clearTimeout(id);
      pending.clear();
    },
  };
}
