// The menu controller over plain markup (".wisp-menu" with a trigger and a
// pop-over list, optional submenus): opening and closing the levels,
// keyboard, typeahead, pointer and checkable items. The markup's items are
// menu-items.js, placement menu-geometry.js, hover intent menu-hover.js and
// the sheet on narrow screens menu-sheet.js.
import { focusIsLost } from './focus.js';
import { placeRootMenu, placeSubmenu } from './placement.js';
import { keyOf, menuKey, moveIndex, typeaheadKeys, typeaheadMatch, TypeaheadBuffer } from './navigation.js';
import { detectPlatform } from './shortcuts.js';
import {
  activateItem, isDisabled, ITEM, labelOf, nextChecked, ownItems as own, prepareMenuMarkup, setChecked, submenuOf as subOf,
} from './menu-items.js';
import { MENU_MIN_VISIBLE_ITEMS, placeRootLevel, placeSubLevel } from './menu-geometry.js';
import { HOVER_INTENT, HoverIntent } from './menu-hover.js';
import { NARROW_QUERY } from './media.js';
import { MenuSheet } from './menu-sheet.js';

export { HOVER_INTENT, MENU_MIN_VISIBLE_ITEMS, NARROW_QUERY, placeRootMenu, placeSubmenu };

/** The level stack of one menu: pop-overs shown, placed and focused. */
export class MenuPopover {
  levels = [];
  constructor(menu) {
    this.menu = menu;
  }
  open(focus, keyboard) {
    return this.menu.openMenu(focus, keyboard);
  }
  close(focusBack = true) {
    this.menu.closeMenu(focusBack);
  }
  refocus() {
    this.menu.refocus();
  }
  destroy() {
    this.menu.closeMenu(false);
  }
}

export class WispMenu {
  root;
  trigger;
  popover;
  list;
  #onSelect;
  #platform;
  #stack;
  #typeahead = new TypeaheadBuffer();
  #hover = new HoverIntent();
  #frame = 0;
  #pointer = null;
  #openClicks = 0;
  #sheet;
  #watcher = null;
  #open = false;
  #closing = false;
  #swallow = null;

  constructor(root, { onSelect, platform } = {}) {
    this.root = root;
    const find = (selector, from = root) => {
      const el = from.querySelector(selector);
      if (!el) throw new Error(`WispMenu: внутри .wisp-menu нет ${selector} (разметка — docs/menu.md)`);
      return el;
    };
    this.trigger = find('.wisp-menu__trigger');
    this.popover = find('.wisp-menu__popover');
    this.list = find('[role="menu"]', this.popover);
    this.#onSelect = onSelect;
    this.#platform = platform ?? detectPlatform(root.ownerDocument);
    this.#stack = new MenuPopover(this);
    this.doc = root.ownerDocument;
    this.view = this.doc.defaultView;
    this.#sheet = new MenuSheet(this.view);
    for (const name of [
      'onTriggerClick', 'onTriggerKey', 'onKey', 'onClick', 'onMove', 'onMouseDown', 'onContext', 'onWheel',
      'onToggle', 'onFocusOut', 'onDocPress', 'onReflow', 'onScroll', 'onNarrow', 'onPressInside',
    ]) {
      this[name] = this[name].bind(this);
    }
    this.prepare();
    this.trigger.addEventListener('click', this.onTriggerClick);
    this.trigger.addEventListener('keydown', this.onTriggerKey);
    this.popover.addEventListener('keydown', this.onKey);
    this.popover.addEventListener('click', this.onClick);
    this.popover.addEventListener('pointermove', this.onMove);
    this.popover.addEventListener('mousedown', this.onMouseDown);
    this.popover.addEventListener('contextmenu', this.onContext);
    this.popover.addEventListener('wheel', this.onWheel, { passive: false });
    this.popover.addEventListener('toggle', this.onToggle);
    this.popover.addEventListener('focusout', this.onFocusOut);
    this.popover.addEventListener('pointerdown', this.onPressInside);
    this.observer = new this.view.MutationObserver((records) => this.#onRemoved(records));
    this.observer.observe(this.popover, { childList: true, subtree: true });
  }

  get levels() {
    return this.#stack.levels;
  }

  isOpen() {
    return this.#open;
  }

  prepare() {
    const { popover, list, trigger } = this;
    prepareMenuMarkup({ popover, list, trigger, platform: this.#platform, open: this.#open });
  }

  // ---- opening and closing -------------------------------------------------

  open() {
    if (this.trigger.disabled || this.trigger.getAttribute('aria-disabled') === 'true') return;
    this.openMenu('first', false);
  }

  close() {
    this.closeMenu(true);
  }

  openMenu(focus = 'first', keyboard = false) {
    if (this.#open || typeof this.popover.showPopover !== 'function') return;
    this.prepare();
    this.#open = true;
    this.popover.showPopover();
    this.levels.splice(0, this.levels.length, { popover: this.popover, list: this.list, parent: null });
    this.trigger.setAttribute('aria-expanded', 'true');
    this.popover.toggleAttribute('data-keyboard', keyboard);
    this.view.addEventListener('resize', this.onReflow);
    this.doc.addEventListener('scroll', this.onScroll, { capture: true, passive: true });
    this.doc.addEventListener('pointerdown', this.onDocPress, true);
    this.#sheet.watch(this.onNarrow);
    this.#sheet.apply(this.popover, this.list);
    if (this.popover.getAttribute('popover') === 'manual' && typeof this.view.CloseWatcher === 'function') {
      this.#watcher = new this.view.CloseWatcher();
      this.#watcher.onclose = () => this.closeMenu(true);
    }
    this.#placeRoot();
    this.#focusLevel(this.levels[0], focus);
  }

  closeMenu(focusBack = true) {
    if (!this.#open || this.#closing) return;
    this.#closing = true;
    const inside = this.popover.contains(this.doc.activeElement);
    for (let i = this.levels.length - 1; i >= 1; i--) this.#hideLevel(this.levels[i]);
    if (this.popover.matches(':popover-open')) this.popover.hidePopover();
    for (const el of this.popover.querySelectorAll('[data-active]')) el.removeAttribute('data-active');
    for (const el of this.popover.querySelectorAll('[data-drilled]')) el.removeAttribute('data-drilled');
    this.popover.removeAttribute('data-drilled');
    this.levels.splice(0);
    this.view.removeEventListener('resize', this.onReflow);
    this.doc.removeEventListener('scroll', this.onScroll, { capture: true });
    this.doc.removeEventListener('pointerdown', this.onDocPress, true);
    this.#sheet.unwatch(this.onNarrow);
    if (this.#frame) this.view.cancelAnimationFrame(this.#frame);
    this.#frame = 0;
    this.#hover.cancel();
    this.#watcher?.destroy();
    this.#watcher = null;
    this.#sheet.leave(this.popover);
    this.popover.removeAttribute('data-keyboard');
    this.#typeahead.clear();
    this.trigger.setAttribute('aria-expanded', 'false');
    this.#openClicks = 0;
    this.#open = false;
    this.#closing = false;
    if (focusBack || inside) this.trigger.focus({ preventScroll: true });
  }

  refocus() {
    const level = this.levels[this.levels.length - 1];
    if (!level) return;
    const active = level.list.querySelector(':scope [data-active]');
    const item = active && active.closest('[role="menu"]') === level.list ? active : null;
    (item ?? level.list).focus({ preventScroll: true });
  }

  #hideLevel(level) {
    if (level.parent) level.parent.setAttribute('aria-expanded', 'false');
    if (level.popover.matches(':popover-open')) level.popover.hidePopover();
    for (const el of own(level.list)) el.removeAttribute('data-active');
    level.popover.removeAttribute('data-drilled');
  }

  #closeLevelsFrom(depth, focusParent = false) {
    if (depth < 1) return;
    const focusWasInside = this.levels.slice(depth).some((l) => l.popover.contains(this.doc.activeElement));
    let parentItem = null;
    while (this.levels.length > depth) {
      const level = this.levels.pop();
      this.#hideLevel(level);
      this.levels[this.levels.length - 1]?.popover.removeAttribute('data-drilled');
      parentItem = level.parent;
    }
    this.#typeahead.clear();
    if (parentItem && (focusParent || focusWasInside)) this.#focusItem(parentItem);
  }

  #openSubmenu(item, focus = 'first') {
    if (isDisabled(item)) return;
    const subPopover = subOf(item);
    if (!subPopover) return;
    const depth = this.#levelIndexOf(item);
    const next = this.levels[depth + 1];
    const narrow = this.#sheet.narrow;
    if (next && next.parent === item) {
      if (focus !== 'stay' || narrow) this.#focusLevel(next, focus === 'stay' ? 'menu' : focus);
      return;
    }
    this.#closeLevelsFrom(depth + 1);
    const list = subPopover.querySelector('[role="menu"]');
    subPopover.showPopover();
    const level = { popover: subPopover, list, parent: item };
    this.levels.push(level);
    item.setAttribute('aria-expanded', 'true');
    this.#typeahead.clear();
    this.#placeSub(level);
    if (narrow) this.#focusLevel(level, focus === 'stay' ? 'menu' : focus);
    else if (focus !== 'stay') this.#focusLevel(level, focus);
    this.levels[depth].popover.setAttribute('data-drilled', '');
  }

  onNarrow() {
    this.#sheet.apply(this.popover, this.list);
    this.#placeAll();
  }

  // ---- placement ------------------------------------------------------------

  #placeRoot() {
    const { popover, list, trigger, view } = this;
    const align = this.root.getAttribute('data-align') === 'end' ? 'end' : 'start';
    placeRootLevel({ popover, list, trigger, align, view });
  }

  #placeSub(level) {
    const parentLevel = this.levels[this.levels.indexOf(level) - 1];
    placeSubLevel({ level, parentLevel, view: this.view });
  }

  #placeAll(from = 0) {
    if (!this.#open) return;
    if (from === 0) this.#placeRoot();
    for (let i = Math.max(1, from); i < this.levels.length; i++) this.#placeSub(this.levels[i]);
  }

  #schedulePlace(from) {
    this.pendingFrom = Math.min(this.pendingFrom ?? from, from);
    if (this.#frame) return;
    this.#frame = this.view.requestAnimationFrame(() => {
      this.#frame = 0;
      const start = this.pendingFrom ?? 0;
      this.pendingFrom = undefined;
      this.#placeAll(start);
    });
  }

  onReflow() {
    this.#schedulePlace(0);
  }

  onScroll(event) {
    const index = this.levels.findIndex((l) => l.list === event.target);
    this.#schedulePlace(index >= 0 ? index + 1 : 0);
  }

  // ---- focus ----------------------------------------------------------------

  #levelIndexOf(node) {
    for (let i = this.levels.length - 1; i >= 0; i--) {
      const list = this.levels[i].list;
      if (node === list || (list.contains(node) && node.closest?.('[role="menu"]') === list)) return i;
    }
    return -1;
  }

  #focusLevel(level, focus) {
    const items = own(level.list);
    const disabled = (i) => isDisabled(items[i]);
    if (focus === 'menu') {
      level.list.focus({ preventScroll: true });
      return;
    }
    const index = moveIndex(-1, focus === 'last' ? 'last' : 'first', items.length, disabled);
    if (index >= 0) this.#focusItem(items[index]);
    else level.list.focus({ preventScroll: true });
  }

  #focusItem(item) {
    const depth = this.#levelIndexOf(item);
    const next = this.levels[depth + 1];
    if (next && next.parent !== item) this.#closeLevelsFrom(depth + 1);
    this.#hover.cancel();
    const list = activateItem(item);
    const itemBox = item.getBoundingClientRect();
    const listBox = list.getBoundingClientRect();
    if (itemBox.top < listBox.top) list.scrollTop -= listBox.top - itemBox.top;
    else if (itemBox.bottom > listBox.bottom) list.scrollTop += itemBox.bottom - listBox.bottom;
  }

  // ---- keyboard ---------------------------------------------------------------

  onTriggerKey(event) {
    // A key something around the trigger already took (the list of rows
    // it sits in) is not the trigger's.
    if (event.ctrlKey || event.metaKey || event.defaultPrevented) return;
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    if (this.trigger.disabled) return;
    if (this.#open) this.#focusLevel(this.levels[0], event.key === 'ArrowDown' ? 'first' : 'last');
    else this.openMenu(event.key === 'ArrowDown' ? 'first' : 'last', true);
  }

  onKey(event) {
    const target = event.target;
    const depth = this.#levelIndexOf(target);
    const level = this.levels[depth];
    const onItem = level && target !== level.list && target.matches(ITEM);
    const onList = level && target === level.list;
    if (!onItem && !onList) {
      if (event.key === 'Escape') {
        const inLevel = this.levels.findIndex((l) => l.popover.contains(target));
        event.preventDefault();
        if (inLevel > 0) this.#closeLevelsFrom(inLevel, true);
        else this.closeMenu(true);
      }
      return;
    }
    if (event.ctrlKey || event.metaKey) return;
    const rtl = this.view.getComputedStyle(level.list).direction === 'rtl';
    const items = own(level.list);
    const current = items.indexOf(target);
    const disabled = (i) => isDisabled(items[i]);
    const go = (move, wrap = false) => {
      const index = moveIndex(current, move, items.length, disabled, wrap);
      if (index >= 0) this.#focusItem(items[index]);
    };
    const key = keyOf(event);
    const action = menuKey(key, rtl);
    let handled = true;
    if (action === 'tab') {
      if (event.shiftKey) event.preventDefault();
      this.closeMenu(true);
      return;
    }
    if (action === 'next') go('next', true);
    else if (action === 'previous') go('previous', true);
    else if (action === 'first') go('first');
    else if (action === 'last') go('last');
    else if (action === 'forward') {
      if (onItem && subOf(target)) this.#openSubmenu(target, 'first');
    } else if (action === 'backward') {
      if (depth > 0) this.#closeLevelsFrom(depth, true);
    } else if (action === 'enter') {
      if (onList) go('first');
      else this.activate(target, false, true);
    } else if (action === 'space') {
      if (this.#typeahead.typing()) this.#type(level, items, current, ' ');
      else if (onList) go('first');
      else this.activate(target, true, true);
    } else if (action === 'escape') {
      if (depth > 0) this.#closeLevelsFrom(depth, true);
      else this.closeMenu(true);
    } else if ([...key].length === 1 && !event.altKey) {
      this.#type(level, items, current, key);
    } else {
      handled = false;
    }
    if (handled) {
      event.preventDefault();
      if (this.#open) this.popover.setAttribute('data-keyboard', '');
    }
  }

  #type(level, items, current, char) {
    const buffer = this.#typeahead.add(char);
    const keys = typeaheadKeys(
      items.map((item) => ({ label: labelOf(item), typeahead: item.getAttribute('data-typeahead') ?? undefined })),
    );
    const index = typeaheadMatch(keys, buffer, current, (i) => isDisabled(items[i]));
    if (index >= 0) this.#focusItem(items[index]);
  }

  // ---- activation -------------------------------------------------------------

  activate(item, keepOpen = false, byKeyboard = false) {
    if (isDisabled(item)) return;
    if (subOf(item)) {
      this.#openSubmenu(item, byKeyboard ? 'first' : 'stay');
      return;
    }
    // An item without an id of its own is chosen under its label text.
    const id = item.getAttribute('data-id') ?? labelOf(item).trim();
    const role = item.getAttribute('role');
    if (role === 'menuitem') {
      this.closeMenu(true);
      this.#select({ id });
      return;
    }
    const was = item.getAttribute('aria-checked') === 'true';
    const checked = nextChecked(item);
    if (!this.#onSelect && checked !== was) setChecked(item, checked);
    if (!keepOpen) this.closeMenu(true);
    if (checked !== was) this.#select({ id, checked });
  }

  #select(detail) {
    this.#onSelect?.(detail);
    this.root.dispatchEvent(new CustomEvent('wisp-menu-select', { bubbles: true, detail }));
  }

  // ---- pointer ------------------------------------------------------------------

  onTriggerClick(event) {
    event.preventDefault();
    const clicks = event.detail;
    if (this.#open) {
      if (clicks > this.#openClicks && this.#openClicks > 0) {
        this.refocus();
        return;
      }
      this.closeMenu(true);
      return;
    }
    if (this.trigger.disabled || this.trigger.getAttribute('aria-disabled') === 'true') return;
    this.#openClicks = clicks;
    this.openMenu(clicks === 0 ? 'first' : 'menu', clicks === 0);
  }

  onPressInside(event) {
    const depth = this.levels.findIndex((l) => l.popover === event.target.closest?.('.wisp-menu__popover'));
    if (depth < 0) return;
    const next = this.levels[depth + 1];
    const item = event.target.closest?.(ITEM);
    if (next && item && next.parent === item) return;
    this.#closeLevelsFrom(depth + 1);
  }

  onDocPress(event) {
    const target = event.target;
    const inside = this.popover.contains(target) || this.trigger.contains(target);
    if (inside) return;
    this.#armSwallow();
    if (this.popover.getAttribute('popover') === 'manual') this.closeMenu(false);
    else if (event.button !== 0) this.closeMenu(false);
  }

  // The click that ends with the press that closed the menu must not also
  // activate what is under it.
  #armSwallow() {
    this.#disarmSwallow();
    const doc = this.doc;
    const onClick = (event) => {
      if (event.detail === 0) return;
      event.preventDefault();
      event.stopPropagation();
      this.#disarmSwallow();
    };
    const onEnd = () => this.#disarmSwallow();
    doc.addEventListener('click', onClick, true);
    // The guard ends at the next press (after this one) or a cancelled pointer.
    const later = setTimeout(() => {
      doc.addEventListener('pointerdown', onEnd, true);
      doc.addEventListener('pointercancel', onEnd, true);
    });
    this.#swallow = () => {
      clearTimeout(later);
      doc.removeEventListener('click', onClick, true);
      doc.removeEventListener('pointerdown', onEnd, true);
      doc.removeEventListener('pointercancel', onEnd, true);
    };
  }

  #disarmSwallow() {
    this.#swallow?.();
    this.#swallow = null;
  }

  onMouseDown(event) {
    const inList = this.levels.some((l) => l.list.contains(event.target));
    if (!inList) event.preventDefault();
  }

  onClick(event) {
    const target = event.target;
    // The next click of the multi-click that opened the menu, landing on a
    // menu that covers the trigger, is not a choice.
    if (this.#openClicks > 0 && event.detail > this.#openClicks) {
      event.preventDefault();
      this.refocus();
      return;
    }
    const level = this.levels.findIndex((l) => l.popover === target);
    if (level === 0) {
      this.closeMenu(true);
      return;
    }
    const back = target.closest('.wisp-menu__back');
    if (back) {
      const depth = this.levels.findIndex((l) => l.popover.contains(back) && l.popover === back.closest('.wisp-menu__popover'));
      if (depth > 0) this.#closeLevelsFrom(depth, true);
      return;
    }
    const item = target.closest(ITEM);
    if (item && this.#levelIndexOf(item) >= 0) this.activate(item, false, event.detail === 0);
  }

  onMove(event) {
    if (event.pointerType === 'touch') return;
    const at = { x: event.clientX, y: event.clientY };
    if (this.#pointer && this.#pointer.x === at.x && this.#pointer.y === at.y) return;
    this.#pointer = at;
    this.popover.removeAttribute('data-keyboard');
    const item = event.target.closest?.(ITEM);
    if (!item || this.#levelIndexOf(item) < 0) return;
    // Pointer focus: like keyboard focus, but a deeper level stays open
    // until hover intent decides.
    if (this.doc.activeElement !== item) activateItem(item);
    if (this.#sheet.narrow) return;
    const depth = this.#levelIndexOf(item);
    this.#hover.rest(
      { item, hasSubmenu: Boolean(subOf(item)) && !isDisabled(item), next: this.levels[depth + 1] },
      {
        open: () => this.#open && this.#openSubmenu(item, 'stay'),
        closeBelow: () => this.#open && this.#closeLevelsFrom(depth + 1),
      },
    );
  }

  onContext(event) {
    event.preventDefault();
  }

  onWheel(event) {
    if (event.ctrlKey) return;
    if (!this.levels.some((l) => l.list.contains(event.target))) event.preventDefault();
  }

  onToggle(event) {
    if (event.newState !== 'closed' || !this.#open || this.#closing) return;
    // The browser closed the menu itself (light dismiss).
    const doc = this.doc;
    const active = doc.activeElement;
    const back = focusIsLost(doc) || this.popover.contains(active);
    this.closeMenu(back);
  }

  onFocusOut() {
    if (!this.#open) return;
    queueMicrotask(() => {
      if (this.#open && !this.#closing && focusIsLost(this.doc)) this.refocus();
    });
  }

  #onRemoved(records) {
    if (!this.#open) return;
    for (const record of records) {
      for (const node of record.removedNodes) {
        const depth = this.levels.findIndex((l, i) => i > 0 && (l.popover === node || node.contains?.(l.popover)));
        if (depth > 0) this.#closeLevelsFrom(depth);
      }
    }
  }

  destroy() {
    this.closeMenu(false);
    this.#disarmSwallow();
    this.observer.disconnect();
    this.trigger.removeEventListener('click', this.onTriggerClick);
    this.trigger.removeEventListener('keydown', this.onTriggerKey);
    this.popover.removeEventListener('keydown', this.onKey);
    this.popover.removeEventListener('click', this.onClick);
    this.popover.removeEventListener('pointermove', this.onMove);
    this.popover.removeEventListener('mousedown', this.onMouseDown);
    this.popover.removeEventListener('contextmenu', this.onContext);
    this.popover.removeEventListener('wheel', this.onWheel);
    this.popover.removeEventListener('toggle', this.onToggle);
    this.popover.removeEventListener('focusout', this.onFocusOut);
    this.popover.removeEventListener('pointerdown', this.onPressInside);
  }
}
