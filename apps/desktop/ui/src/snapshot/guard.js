// Keeps the web view's browser behaviour out of the application: its context
// menu (except in editable fields, on a text selection and where an element
// asks for it) and the reload, print, find, save, view-source and caret
// browsing shortcuts.

const NOT_EDITABLE_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

// name, key, primary, shift ('any', true, false), further condition
const SHORTCUTS = [
  ['reload', 'F5', 'any', 'any'],
  ['reload', 'r', true, 'any'],
  ['print', 'p', true, 'any'],
  ['find', 'f', true, false],
  ['find', 'F3', false, 'any'],
  ['find', 'g', true, 'any'],
  ['save', 's', true, false],
  ['view-source', 'u', true, false, ({ apple, richText }) => !apple && !richText],
  ['caret-browsing', 'F7', false, false],
];

const matches = (rule, pressed) => rule === 'any' || rule === pressed;

/** Whether the browser reports an Apple platform. */
export function isApplePlatform(nav = globalThis.navigator) {
  const platform = nav?.userAgentData?.platform || nav?.platform || '';
  return /^(mac|iphone|ipad|ipod)/i.test(platform);
}

/** The element a context-menu or key event is about: its composed path's first entry, else its target. */
function eventElement(event) {
  const first = typeof event.composedPath === 'function' ? event.composedPath()[0] : undefined;
  const target = first ?? event.target;
  return target && target.nodeType === 1 ? target : null;
}

function isRichText(element) {
  return Boolean(element?.isContentEditable);
}

function isEditable(element) {
  if (!element) return false;
  if (element.isContentEditable) return true;
  if (element.closest('textarea')) return true;
  const input = element.closest('input');
  return Boolean(input) && !NOT_EDITABLE_INPUTS.has((input.getAttribute('type') || 'text').toLowerCase());
}

/** The blocked shortcut a key event stands for, or null. */
export function classifyShortcut(event, apple, richText) {
  if (event.isComposing || event.keyCode === 229 || event.key === 'Process') return null;
  const primary = apple ? event.metaKey : event.ctrlKey;
  const other = apple ? event.ctrlKey : event.metaKey;
  if (other || event.altKey) return null;

  // Control with the physical R key is r under any keyboard layout.
  let key = event.key;
  const lower = typeof key === 'string' && [...key].length === 1 ? key.toLowerCase() : null;
  if (lower !== null && /^[a-z]$/.test(lower)) key = lower;
  else if (/^Key[A-Z]$/.test(event.code ?? '')) key = event.code.slice(3).toLowerCase();

  for (const [name, wanted, needsPrimary, needsShift, further] of SHORTCUTS) {
    if (key !== wanted) continue;
    if (!matches(needsPrimary, Boolean(primary)) || !matches(needsShift, Boolean(event.shiftKey))) continue;
    if (further && !further({ apple, richText })) continue;
    return name;
  }
  return null;
}

function selectionCovers(event, doc) {
  const selection = doc.getSelection?.();
  const target = event.target;
  if (!selection || selection.isCollapsed || selection.toString() === '' || !target || typeof target.nodeType !== 'number') return false;
  const ranges = [];
  for (let i = 0; i < selection.rangeCount; i++) {
    const range = selection.getRangeAt(i);
    if (range.intersectsNode(target)) ranges.push(range);
  }
  if (ranges.length === 0) return false;
  if (event.button === -1) return true;
  let node = null;
  let offset = 0;
  if (typeof doc.caretPositionFromPoint === 'function') {
    const position = doc.caretPositionFromPoint(event.clientX, event.clientY);
    if (position) ({ offsetNode: node, offset } = position);
  } else if (typeof doc.caretRangeFromPoint === 'function') {
    const range = doc.caretRangeFromPoint(event.clientX, event.clientY);
    if (range) ({ startContainer: node, startOffset: offset } = range);
  }
  if (!node) return false;
  return ranges.some((range) => {
    try {
      return range.isPointInRange(node, offset);
    } catch {
      return false;
    }
  });
}

function contextMenuAllowed(event, allow, doc) {
  if (allow === true || (typeof allow === 'function' && allow(event) === true)) return true;
  const element = eventElement(event);
  if (isEditable(element)) return true;
  if (element?.closest('[data-native-context-menu]')) return true;
  return selectionCovers(event, doc);
}

/** Installs the guard on a page; returns the function that removes it. */
export function installContextMenuGuard({ document: doc = globalThis.document, dev = false, allowContextMenu = false } = {}) {
  const win = doc?.defaultView;
  if (!win) return () => {};
  const apple = isApplePlatform(win.navigator);

  const onContextMenu = (event) => {
    if (event.cancelable && !contextMenuAllowed(event, allowContextMenu, doc)) event.preventDefault();
  };
  const classify = (event) => classifyShortcut(event, apple, isRichText(eventElement(event)));
  // Reload is refused in the capture phase, so page code cannot keep it from
  // being blocked; other keys may be handled by a component first.
  const onKeyCapture = (event) => {
    if (classify(event) === 'reload') event.preventDefault();
  };
  const onKeyBubble = (event) => {
    const name = classify(event);
    if (name && name !== 'reload') event.preventDefault();
  };

  win.addEventListener('contextmenu', onContextMenu);
  if (!dev) {
    win.addEventListener('keydown', onKeyCapture, true);
    win.addEventListener('keydown', onKeyBubble);
  }
  return () => {
    win.removeEventListener('contextmenu', onContextMenu);
    win.removeEventListener('keydown', onKeyCapture, true);
    win.removeEventListener('keydown', onKeyBubble);
  };
}
