// Keyboard navigation shared by menus, row lists and the tray panel: the
// roving index, typeahead, and one-tab-stop row lists.

/**
 * The next index for a move ("first", "last", "next", "previous") over
 * `count` entries, skipping those `disabled(index)` reports. With `wrap` a
 * search that runs off one end continues at the other. When nothing is
 * found the current index stays if valid, else -1.
 */
export function moveIndex(current, move, count, disabled = () => false, wrap = false) {
  const ok = (i) => i >= 0 && i < count && !disabled(i);
  const valid = Number.isInteger(current) && current >= 0 && current < count;
  const scan = (from, step, limit) => {
    for (let i = from, n = 0; n < limit; i += step, n++) {
      const index = ((i % count) + count) % count;
      if (ok(index)) return index;
    }
    return -1;
  };
  let found = -1;
  if (count > 0) {
    if (move === 'first') found = scan(0, 1, count);
    else if (move === 'last') found = scan(count - 1, -1, count);
    else if (move === 'next') {
      const start = valid ? current + 1 : 0;
      found = wrap ? scan(start, 1, count) : forward(start);
    } else if (move === 'previous') {
      const start = valid ? current - 1 : count - 1;
      found = wrap ? scan(start, -1, count) : backward(start);
    }
  }
  function forward(start) {
    for (let i = start; i < count; i++) if (ok(i)) return i;
    return -1;
  }
  function backward(start) {
    for (let i = start; i >= 0; i--) if (ok(i)) return i;
    return -1;
  }
  if (found >= 0) return found;
  return valid ? current : -1;
}

/**
 * The key a keyboard event stands for: its `key`, except that WebKitGTK
 * gives Shift+Tab (GTK's ISO_Left_Tab) as "Unidentified", with only its
 * `code` naming the Tab key: that is "Tab" too.
 */
export function keyOf(event) {
  return event.key === 'Unidentified' && event.code === 'Tab' ? 'Tab' : event.key;
}

/**
 * What `key` does in a menu list: "next", "previous", "first", "last",
 * "forward" (into a submenu), "backward" (out of one), "enter", "space",
 * "escape", "tab"; null for any other key. In a right-to-left list the left
 * and right arrows trade places.
 */
export function menuKey(key, rtl = false) {
  switch (key) {
    case 'ArrowDown':
      return 'next';
    case 'ArrowUp':
      return 'previous';
    case 'Home':
    case 'PageUp':
      return 'first';
    case 'End':
    case 'PageDown':
      return 'last';
    case 'Enter':
      return 'enter';
    case ' ':
      return 'space';
    case 'Escape':
      return 'escape';
    case 'Tab':
      return 'tab';
  }
  if (key === (rtl ? 'ArrowLeft' : 'ArrowRight')) return 'forward';
  if (key === (rtl ? 'ArrowRight' : 'ArrowLeft')) return 'backward';
  return null;
}

export const TYPEAHEAD_WINDOW = 500;

/** Trimmed, white space collapsed, locale lower case. */
export function normalizeTypeahead(text) {
  return String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim()
    .toLocaleLowerCase();
}

/**
 * Typeahead keys of each item: its own `typeahead` text, else its label
 * without the leading words all labels share, plus the full label.
 */
export function typeaheadKeys(items) {
  const labels = items.map((item) => normalizeTypeahead(item.label));
  let prefix = labels.length > 1 ? labels[0] : '';
  for (const label of labels.slice(1)) {
    let i = 0;
    while (i < prefix.length && i < label.length && prefix[i] === label[i]) i++;
    prefix = prefix.slice(0, i);
  }
  const cut = prefix.lastIndexOf(' ');
  const common = cut >= 0 ? prefix.slice(0, cut + 1) : '';
  return items.map((item, i) => {
    if (item.typeahead !== undefined && item.typeahead !== null) return [normalizeTypeahead(item.typeahead)];
    const label = labels[i];
    const short = common && label.startsWith(common) ? label.slice(common.length) : label;
    return short === label ? [label] : [short, label];
  });
}

/**
 * The item a typeahead buffer finds, or -1. A buffer of one repeated
 * character cycles from the item after `current`; any other buffer searches
 * from `current` itself. The search wraps.
 */
export function typeaheadMatch(keys, buffer, current, disabled = () => false) {
  const text = String(buffer).replace(/\s+/g, ' ').replace(/^ /, '').toLocaleLowerCase();
  if (!text || keys.length === 0) return -1;
  const chars = [...text];
  const repeated = chars.every((c) => c === chars[0]);
  const search = repeated ? chars[0] : text;
  const start = repeated ? current + 1 : Math.max(current, 0);
  for (let n = 0; n < keys.length; n++) {
    const i = (((start + n) % keys.length) + keys.length) % keys.length;
    if (disabled(i)) continue;
    if (keys[i].some((key) => key.startsWith(search))) return i;
  }
  return -1;
}

/** A typeahead buffer: characters typed within `TYPEAHEAD_WINDOW` of each other. */
export class TypeaheadBuffer {
  text = '';
  #last = -Infinity;
  constructor(now = () => performance.now()) {
    this.now = now;
  }
  add(char) {
    const t = this.now();
    this.text = t - this.#last <= TYPEAHEAD_WINDOW ? this.text + char : char;
    this.#last = t;
    return this.text;
  }
  typing() {
    return this.text !== '' && this.now() - this.#last <= TYPEAHEAD_WINDOW;
  }
  clear() {
    this.text = '';
    this.#last = -Infinity;
  }
}

function insideHidden(element, stop) {
  for (let node = element; node && node !== stop; node = node.parentElement) {
    if (node.hidden) return true;
  }
  return false;
}

/** One tab stop per row list; arrows move between rows and across a row's actions. */
export class RowListNavigator {
  #list;
  #active = null;
  #observer = null;

  constructor(list) {
    this.#list = list;
    this.onKey = this.onKey.bind(this);
    this.onFocusIn = this.onFocusIn.bind(this);
    // Captured: the list's keys come before those of the controls in its
    // rows (a row's menu button opens its menu with Enter or Space only).
    list.addEventListener('keydown', this.onKey, true);
    list.addEventListener('focusin', this.onFocusIn);
    if (typeof MutationObserver === 'function') {
      this.#observer = new MutationObserver(() => this.refresh());
      this.#observer.observe(list, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-selected', 'data-current', 'hidden', 'disabled'] });
    }
    this.refresh();
  }

  rows() {
    const list = this.#list;
    return [...list.querySelectorAll('.wisp-row')].filter(
      (row) =>
        !row.classList.contains('wisp-row--skeleton') &&
        !insideHidden(row, list) &&
        !row.parentElement.closest('.wisp-row'),
    );
  }

  stops(row) {
    const main = row.querySelector('.wisp-row__main');
    const actions = row.querySelector('.wisp-row__actions');
    const extra = actions
      ? [...actions.querySelectorAll('button, a[href]')].filter((el) => !el.closest('[popover]'))
      : [];
    return [main, ...extra].filter(Boolean);
  }

  refresh() {
    const rows = this.rows();
    if (!rows.includes(this.#active)) {
      this.#active =
        rows.find((r) => r.hasAttribute('data-selected')) ?? rows.find((r) => r.hasAttribute('data-current')) ?? rows[0] ?? null;
    }
    for (const row of rows) {
      const index = row === this.#active ? '0' : '-1';
      for (const stop of this.stops(row)) if (stop.getAttribute('tabindex') !== index) stop.setAttribute('tabindex', index);
    }
  }

  onFocusIn(event) {
    const row = this.rows().find((r) => r.contains(event.target));
    if (row && row !== this.#active) {
      this.#active = row;
      this.refresh();
    }
  }

  onKey(event) {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (event.defaultPrevented) return;
    const rows = this.rows();
    const row = rows.find((r) => r.contains(event.target));
    if (!row) return;
    const stops = this.stops(row);
    const at = stops.indexOf(event.target);
    if (at < 0 || event.target.disabled || !event.target.getClientRects().length) return;
    const rtl = getComputedStyle(this.#list).direction === 'rtl';
    const index = rows.indexOf(row);
    const focusRow = (r) => {
      const main = r && this.stops(r)[0];
      if (main) {
        event.preventDefault();
        main.focus();
      }
    };
    switch (event.key) {
      case 'ArrowDown':
        if (index < rows.length - 1) focusRow(rows[index + 1]);
        else event.preventDefault();
        break;
      case 'ArrowUp':
        if (index > 0) focusRow(rows[index - 1]);
        else event.preventDefault();
        break;
      case 'Home':
        if (at === 0) focusRow(rows[0]);
        break;
      case 'End':
        if (at === 0) focusRow(rows[rows.length - 1]);
        break;
      case 'ArrowRight':
      case 'ArrowLeft': {
        const forward = (event.key === 'ArrowRight') !== rtl;
        const next = stops[at + (forward ? 1 : -1)];
        event.preventDefault();
        if (next) next.focus();
        break;
      }
      default:
    }
  }

  destroy() {
    this.#list.removeEventListener('keydown', this.onKey, true);
    this.#list.removeEventListener('focusin', this.onFocusIn);
    this.#observer?.disconnect();
  }
}
