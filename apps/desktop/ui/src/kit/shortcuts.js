// Keyboard shortcut texts ("mod+shift+k") shown in the conventions of the
// user's platform, and their form for aria-keyshortcuts.

const MODIFIERS = ['mod', 'ctrl', 'alt', 'shift'];

const ORDER = { apple: ['ctrl', 'alt', 'shift', 'mod'], other: ['mod', 'ctrl', 'alt', 'shift'] };

const SIGNS = {
  apple: { mod: '⌘', ctrl: '⌃', alt: '⌥', shift: '⇧' },
  other: { mod: 'Ctrl', ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift' },
};

const KEYS = {
  apple: {
    Delete: '⌦', Backspace: '⌫', Enter: '↩', Escape: '⎋', Tab: '⇥',
    ArrowLeft: '←', ArrowUp: '↑', ArrowRight: '→', ArrowDown: '↓',
    PageUp: '⇞', PageDown: '⇟', Home: '↖', End: '↘', Plus: '+',
  },
  other: {
    Delete: 'Del', Escape: 'Esc',
    ArrowLeft: '←', ArrowUp: '↑', ArrowRight: '→', ArrowDown: '↓',
    PageUp: 'PgUp', PageDown: 'PgDn', Plus: '+',
  },
};

const ARIA = {
  apple: { mod: 'Meta', ctrl: 'Control', alt: 'Alt', shift: 'Shift' },
  other: { mod: 'Control', ctrl: 'Control', alt: 'Alt', shift: 'Shift' },
};

/** "apple" on macOS and iOS, "other" everywhere else. */
export function detectPlatform(doc = globalThis.document) {
  const root = doc?.documentElement;
  if (root?.hasAttribute('data-platform')) {
    return /^(macos|ios)$/i.test(root.getAttribute('data-platform')) ? 'apple' : 'other';
  }
  const nav = doc?.defaultView?.navigator ?? globalThis.navigator;
  const platform = nav?.userAgentData?.platform || nav?.platform || '';
  return /mac|iphone|ipad|ipod/i.test(platform) ? 'apple' : 'other';
}

function parse(text) {
  const parts = String(text)
    .split('+')
    .map((part) => part.trim())
    .filter(Boolean);
  const key = parts.pop() ?? '';
  const modifiers = new Set();
  for (const part of parts) {
    const lower = part.toLowerCase();
    if (MODIFIERS.includes(lower)) modifiers.add(lower);
  }
  return { key, modifiers };
}

const known = (platform) => (platform === 'apple' ? 'apple' : 'other');

/** The shortcut as shown: "Ctrl+Shift+Del" elsewhere, "⇧⌘⌦" on a Mac. */
export function shortcutLabel(text, platform) {
  const p = known(platform);
  const { key, modifiers } = parse(text);
  const signs = [];
  for (const modifier of ORDER[p]) {
    if (!modifiers.has(modifier)) continue;
    const sign = SIGNS[p][modifier];
    if (!signs.includes(sign)) signs.push(sign);
  }
  const name = Object.hasOwn(KEYS[p], key) ? KEYS[p][key] : [...key].length === 1 ? key.toLocaleUpperCase() : key;
  return [...signs, name].join(p === 'apple' ? '' : '+');
}

/** The value for aria-keyshortcuts: "Control+Shift+Delete", "Meta+s". */
export function shortcutAria(text, platform) {
  const p = known(platform);
  const { key, modifiers } = parse(text);
  const names = [];
  for (const modifier of MODIFIERS) {
    if (!modifiers.has(modifier)) continue;
    const name = ARIA[p][modifier];
    if (!names.includes(name)) names.push(name);
  }
  return [...names, key].join('+');
}
