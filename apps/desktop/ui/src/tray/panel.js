// `TrayPanel`: the tray menu drawn as a small card from the main page's
// snapshot, with one level of submenus and an optional quit confirmation. Its
// lists are the kit's menu drawn in place (items, marks, roving tab stop,
// menu keys); a submenu takes the list's place. It works by keyboard and
// pointer, reports the item chosen, that it closed and its measured size as
// DOM events on its root; the page turns those into the tray commands.
import { iconElement } from '../kit/icon-paths.js';
import { KIT_PRODUCTS, PRODUCT_NAMES, productMark } from '../kit/mark-drawing.js';
import { ITEM, markActive, menuItemElement, menuSeparatorElement, nextChecked, ownItems, setChecked } from '../kit/menu-items.js';
import { keyOf, menuKey, moveIndex } from '../kit/navigation.js';
import { closesPanelOnSelect, groupPanelRows, isSeparator, TRAY_IDS } from './snapshot.js';
import { sanitizeSvg } from './svg.js';

const TABBABLE = 'button:not([disabled]), a[href], input:not([disabled]), select, textarea, [tabindex="0"]';

let panelCounter = 0;

function html(doc, tag, attributes = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'text') node.textContent = value;
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children) if (child) node.appendChild(child);
  return node;
}

function findItem(items, id) {
  for (const item of items ?? []) {
    if (isSeparator(item)) continue;
    if (item.id === id) return item;
    const inner = findItem(item.items, id);
    if (inner) return inner;
  }
  return null;
}

export class TrayPanel {
  #root;
  #doc;
  #win;
  #card;
  #header;
  #menu;
  #submenuView;
  #submenuList = null;
  #backButton = null;
  #confirm;
  #created = [];
  #id;
  #view = 'menu';
  #open = false;
  #snapshot = null;
  #submenuId = null;
  #product;
  #invoker;
  #icons;
  #iconCache = new Map();
  #lastLayout = null;
  #observer = null;
  #cleanups = [];

  constructor(root, { icons = {}, product, invoker = null } = {}) {
    if (product !== undefined && product !== null && !KIT_PRODUCTS.includes(product)) {
      throw new Error(`tray: нет продукта «${product}» в logo/products/products.json`);
    }
    this.#root = root;
    this.#doc = root.ownerDocument;
    this.#win = this.#doc.defaultView;
    this.#icons = icons;
    this.#product = product ?? null;
    this.#invoker = invoker;
    this.#id = root.id || `wisp-tray-${++panelCounter}`;

    const extra = root.querySelector(':scope .wisp-tray-panel__extra');
    const make = (tag, attributes) => {
      const node = html(this.#doc, tag, attributes);
      this.#created.push(node);
      return node;
    };
    this.#card = make('div', { class: 'wisp-tray-panel__card' });
    this.#header = html(this.#doc, 'div', { class: 'wisp-tray-panel__header' });
    this.#menu = html(this.#doc, 'div', {
      class: 'wisp-tray-panel__list wisp-scrollbars',
      role: 'menu',
      id: `${this.#id}-menu`,
      'aria-labelledby': `${this.#id}-product`,
    });
    this.#submenuView = html(this.#doc, 'div', { class: 'wisp-tray-panel__submenu', hidden: true });
    this.#confirm = html(this.#doc, 'div', { class: 'wisp-tray-panel__confirm', hidden: true });
    this.#card.append(this.#header);
    if (extra) this.#card.append(extra);
    this.#card.append(this.#menu, this.#submenuView, this.#confirm);
    root.append(this.#card);
    root.classList.add('wisp-menu-inline');
    root.dataset.view = 'menu';
    this.#renderHeader();
    this.#listen();
  }

  get isOpen() {
    return this.#open;
  }
  get view() {
    return this.#view;
  }
  get snapshot() {
    return this.#snapshot;
  }
  get product() {
    if (this.#product) return this.#product;
    const name = this.#snapshot?.product;
    return KIT_PRODUCTS.find((p) => PRODUCT_NAMES[p] === name) ?? null;
  }
  set product(value) {
    if (value !== undefined && value !== null && !KIT_PRODUCTS.includes(value)) {
      throw new Error(`tray: нет продукта «${value}» в logo/products/products.json`);
    }
    this.#product = value ?? null;
    this.#renderHeader();
  }

  // ---- rendering -------------------------------------------------------

  render(snapshot) {
    const focus = this.#focusDescriptor();
    this.#snapshot = snapshot;
    if (snapshot?.language) this.#root.lang = snapshot.language;
    this.#renderHeader();
    this.#buildList(this.#menu, snapshot?.items ?? []);
    if (snapshot?.status) this.#menu.setAttribute('aria-describedby', `${this.#id}-status`);
    else this.#menu.removeAttribute('aria-describedby');

    if (this.#view === 'submenu') {
      const item = findItem(snapshot?.items, this.#submenuId);
      if (item && item.kind === 'submenu') this.#buildSubmenu(item);
      else this.#toMenuView();
    }
    this.#buildConfirm();
    if (this.#view === 'confirm' && !snapshot?.confirmQuit) this.#toMenuView();
    this.#syncExpanded();
    if (this.#open) this.#restoreFocus(focus);
    // Measured at once, not at the resize observer's next frame: the first
    // snapshot's size is what a right click waiting for this page needs to
    // open the panel.
    this.measure();
  }

  #renderHeader() {
    const doc = this.#doc;
    this.#header.replaceChildren();
    const product = this.#product ?? this.product;
    const mark = html(doc, 'span', { class: 'wisp-tray-panel__mark' }, [productMark(doc, { product: product ?? undefined, variant: 'small', size: 20 })]);
    const heading = html(doc, 'div', { class: 'wisp-tray-panel__heading' }, [
      html(doc, 'div', { class: 'wisp-tray-panel__product', id: `${this.#id}-product`, text: this.#snapshot?.product ?? PRODUCT_NAMES[product] ?? '' }),
    ]);
    const status = this.#snapshot?.status;
    if (status) {
      heading.append(
        html(doc, 'div', { class: 'wisp-tray-panel__status', id: `${this.#id}-status`, 'data-tone': status.tone ?? 'neutral' }, [
          html(doc, 'span', { class: 'wisp-tray-panel__dot', 'aria-hidden': 'true' }),
          html(doc, 'span', { text: status.text ?? '' }),
        ]),
      );
    }
    this.#header.append(mark, heading);
  }

  #icon(source) {
    if (typeof source !== 'string' || source === '') return null;
    const text = /^\s*</.test(source) ? source : Object.hasOwn(this.#icons, source) ? this.#icons[source] : null;
    if (text === null) return null;
    if (!this.#iconCache.has(text)) this.#iconCache.set(text, sanitizeSvg(text, this.#doc));
    const parsed = this.#iconCache.get(text);
    return parsed ? parsed.cloneNode(true) : null;
  }

  #buildList(list, items) {
    const doc = this.#doc;
    const before = ownItems(list).find((node) => node.tabIndex === 0)?.dataset.id;
    const withIcons = items.some((item) => !isSeparator(item) && !item.button && this.#icon(item.icon));
    list.classList.toggle('wisp-tray-panel__list--icons', withIcons);
    const nodes = [];
    for (const row of groupPanelRows(items)) {
      if (row.type === 'separator') nodes.push(menuSeparatorElement(doc));
      else if (row.type === 'item') nodes.push(this.#itemElement(row.item, withIcons));
      else nodes.push(html(doc, 'div', { class: 'wisp-tray-panel__buttons', role: 'group' }, row.items.map((item) => this.#buttonElement(item))));
    }
    list.replaceChildren(...nodes);
    const entries = ownItems(list);
    const keep = entries.find((e) => e.dataset.id === before) ?? entries[0];
    if (keep) keep.tabIndex = 0;
  }

  #itemElement(item, withIcons) {
    const kind = item.kind ?? 'action';
    return menuItemElement(this.#doc, {
      role: kind === 'check' ? 'menuitemcheckbox' : 'menuitem',
      label: item.label ?? '',
      icon: withIcons ? this.#icon(item.icon) : null,
      iconCell: withIcons,
      checkAt: 'end',
      submenu: kind === 'submenu',
      danger: kind === 'danger',
      disabled: item.enabled === false,
      checked: item.checked === true,
      attributes: {
        'data-tray-item': true,
        'data-id': item.id,
        'data-kind': kind,
        'aria-controls': kind === 'submenu' ? `${this.#id}-submenu` : undefined,
      },
    });
  }

  #buttonElement(item) {
    const doc = this.#doc;
    const kind = item.kind ?? 'action';
    const primary = item.button === 'primary';
    return html(
      doc,
      'button',
      {
        type: 'button',
        class: `wisp-tray-panel__button${primary ? ' wisp-tray-panel__button--primary' : ''}${kind === 'danger' ? ' wisp-tray-panel__button--danger' : ''}`,
        role: kind === 'check' ? 'menuitemcheckbox' : 'menuitem',
        tabindex: '-1',
        'data-tray-item': true,
        'data-tray-button': true,
        'data-id': item.id,
        'data-kind': kind,
        'aria-label': item.label ?? '',
        'data-wisp-tooltip': true,
        'aria-checked': kind === 'check' ? String(item.checked === true) : undefined,
        'aria-disabled': item.enabled === false ? 'true' : undefined,
      },
      [this.#icon(item.icon)],
    );
  }

  #buildSubmenu(item) {
    const doc = this.#doc;
    if (!this.#submenuList) {
      this.#backButton = html(doc, 'button', {
        type: 'button',
        class: 'wisp-tray-panel__back',
        'data-tray-back': true,
        'data-wisp-tooltip': true,
      }, [iconElement(doc, 'chevron-left', { size: 18, className: 'wisp-tray-panel__back-glyph' })]);
      this.#submenuList = html(doc, 'div', {
        class: 'wisp-tray-panel__list wisp-scrollbars',
        role: 'menu',
        id: `${this.#id}-submenu`,
        'aria-labelledby': `${this.#id}-subtitle`,
      });
      const subheader = html(doc, 'div', { class: 'wisp-tray-panel__subheader' }, [
        this.#backButton,
        html(doc, 'div', { class: 'wisp-tray-panel__subtitle', id: `${this.#id}-subtitle` }),
      ]);
      this.#submenuView.replaceChildren(subheader, this.#submenuList);
    }
    this.#backButton.setAttribute('aria-label', this.#snapshot?.backLabel ?? '');
    this.#submenuView.querySelector('.wisp-tray-panel__subtitle').textContent = item.label ?? '';
    this.#buildList(this.#submenuList, item.items ?? []);
  }

  #buildConfirm() {
    const doc = this.#doc;
    const confirm = this.#snapshot?.confirmQuit ? this.#snapshot.quitConfirm : null;
    if (!confirm) {
      this.#confirm.replaceChildren();
      for (const name of ['role', 'aria-labelledby', 'aria-describedby']) this.#confirm.removeAttribute(name);
      return;
    }
    this.#confirm.setAttribute('role', 'alertdialog');
    this.#confirm.setAttribute('aria-labelledby', `${this.#id}-confirm-title`);
    this.#confirm.setAttribute('aria-describedby', `${this.#id}-confirm-text`);
    this.#confirm.replaceChildren(
      html(doc, 'div', { class: 'wisp-tray-panel__confirm-title', id: `${this.#id}-confirm-title`, text: confirm.title ?? '' }),
      html(doc, 'p', { class: 'wisp-tray-panel__confirm-text', id: `${this.#id}-confirm-text`, text: confirm.text ?? '' }),
      html(doc, 'div', { class: 'wisp-tray-panel__confirm-actions' }, [
        html(doc, 'button', { type: 'button', class: 'wisp-tray-panel__action', 'data-action': 'cancel', text: confirm.cancel ?? '' }),
        html(doc, 'button', { type: 'button', class: 'wisp-tray-panel__action wisp-tray-panel__action--danger', 'data-action': 'confirm', text: confirm.confirm ?? '' }),
      ]),
    );
  }

  #syncExpanded() {
    for (const node of ownItems(this.#menu).filter((entry) => entry.dataset.kind === 'submenu')) {
      node.setAttribute('aria-expanded', String(this.#view === 'submenu' && node.dataset.id === this.#submenuId));
    }
  }

  // ---- views -------------------------------------------------------------

  #setView(view) {
    this.#view = view;
    this.#root.dataset.view = view;
    this.#menu.hidden = view !== 'menu';
    this.#submenuView.hidden = view !== 'submenu';
    this.#confirm.hidden = view !== 'confirm';
  }

  #toMenuView() {
    this.#submenuView.style.minBlockSize = '';
    this.#submenuView.replaceChildren();
    this.#submenuList = null;
    this.#backButton = null;
    this.#submenuId = null;
    this.#setView('menu');
    this.#syncExpanded();
  }

  #currentList() {
    if (this.#view === 'menu') return this.#menu;
    if (this.#view === 'submenu') return this.#submenuList;
    return null;
  }

  #openSubmenu(node, keyboard) {
    const item = findItem(this.#snapshot?.items, node.dataset.id);
    if (!item) return;
    const height = this.#menu.getBoundingClientRect().height;
    this.#submenuId = item.id;
    this.#buildSubmenu(item);
    this.#setView('submenu');
    this.#submenuView.style.minBlockSize = `${height}px`;
    this.#syncExpanded();
    this.#marker(keyboard);
    this.#focus(this.#submenuList.querySelector(ITEM));
  }

  #openConfirm(keyboard) {
    this.#setView('confirm');
    this.#marker(keyboard);
    this.#confirm.querySelector('[data-action="cancel"]')?.focus({ preventScroll: true });
  }

  #back(keyboard) {
    const from = this.#view;
    const submenuId = this.#submenuId;
    this.#toMenuView();
    const target =
      from === 'confirm'
        ? this.#menuItem(TRAY_IDS.quit)
        : from === 'submenu'
          ? this.#menuItem(submenuId)
          : null;
    this.#marker(keyboard);
    this.#focus(target ?? this.#menu.querySelector(ITEM));
  }

  #menuItem(id) {
    return ownItems(this.#menu).find((node) => node.dataset.id === id) ?? null;
  }

  // ---- open and close -----------------------------------------------------

  show({ keyboard = false, edge } = {}) {
    if (this.#view !== 'menu') this.#toMenuView();
    if (keyboard) this.#root.dataset.keyboard = '';
    else delete this.#root.dataset.keyboard;
    if (edge) this.#root.dataset.edge = edge;
    else delete this.#root.dataset.edge;
    this.#root.dataset.open = '';
    this.#open = true;
    const first = this.#menu.querySelector(ITEM);
    this.#focus(first);
    // Closing took every entry's mark, and the first entry may still hold
    // the document's focus from the last opening: then no focusin comes to
    // mark it again, and the first key would show no ring on it.
    if (first) this.#rove(first);
    this.measure();
  }

  close(reason = 'escape') {
    if (!this.#open) return;
    const active = this.#doc.activeElement;
    const inside = Boolean(active) && this.#root.contains(active);
    this.#open = false;
    delete this.#root.dataset.open;
    delete this.#root.dataset.keyboard;
    for (const node of this.#root.querySelectorAll('[data-active]')) delete node.dataset.active;
    if (inside && this.#invoker && reason !== 'blur') this.#invoker.focus({ preventScroll: true });
    this.#root.dispatchEvent(new this.#win.CustomEvent('wisp-tray-close', { bubbles: true, detail: { reason } }));
  }

  setOpen(open, options) {
    if (open) this.show(options);
    else this.close('select');
  }

  // ---- choosing -------------------------------------------------------------

  #select(detail) {
    this.#root.dispatchEvent(new this.#win.CustomEvent('wisp-tray-select', { bubbles: true, detail }));
  }

  #activate(node, { keepOpen = false, keyboard = false } = {}) {
    if (node.getAttribute('aria-disabled') === 'true') return;
    const id = node.dataset.id;
    if (node.dataset.kind === 'submenu') {
      this.#openSubmenu(node, keyboard);
      return;
    }
    if (id === TRAY_IDS.quit && this.#snapshot?.confirmQuit) {
      this.#openConfirm(keyboard);
      return;
    }
    const item = findItem(this.#snapshot?.items, id);
    const closes = !item || closesPanelOnSelect(item);
    if (node.dataset.kind === 'check') {
      const checked = nextChecked(node);
      setChecked(node, checked);
      if (closes && !keepOpen) this.close('select');
      this.#select({ id, checked });
    } else {
      if (closes) this.close('select');
      this.#select({ id });
    }
  }

  // ---- focus ------------------------------------------------------------------

  #marker(keyboard) {
    if (keyboard) this.#root.dataset.keyboard = '';
  }

  #focus(node) {
    if (node) node.focus({ preventScroll: false });
  }

  #rove(node) {
    if (node.closest('[role="menu"]')) markActive(node);
  }

  #focusDescriptor() {
    const active = this.#doc.activeElement;
    if (!active || active === this.#doc.body) return { kind: 'first' };
    const inViews = this.#menu.contains(active) || this.#submenuView.contains(active) || this.#confirm.contains(active);
    if (!inViews) return { kind: 'keep' };
    if (active.dataset.action && this.#confirm.contains(active)) return { kind: 'action', action: active.dataset.action };
    if (active === this.#backButton) return { kind: 'back' };
    if (active.matches(ITEM)) {
      const list = active.closest('[role="menu"]');
      return { kind: 'item', id: active.dataset.id, index: ownItems(list).indexOf(active) };
    }
    return { kind: 'first' };
  }

  #restoreFocus(focus) {
    if (focus.kind === 'keep') return;
    if (this.#view === 'confirm') {
      const action = focus.kind === 'action' ? focus.action : 'cancel';
      (this.#confirm.querySelector(`[data-action="${action}"]`) ?? this.#confirm.querySelector('[data-action="cancel"]'))?.focus();
      return;
    }
    if (this.#view === 'submenu' && focus.kind === 'back') {
      this.#backButton?.focus();
      return;
    }
    const entries = ownItems(this.#currentList());
    if (entries.length === 0) return;
    const id = focus.kind === 'action' ? TRAY_IDS.quit : focus.id;
    const target =
      (id !== undefined && entries.find((node) => node.dataset.id === id)) ||
      (focus.kind === 'item' ? entries[Math.min(focus.index, entries.length - 1)] : null) ||
      entries[0];
    target.focus({ preventScroll: true });
  }

  // ---- measuring ----------------------------------------------------------------

  /** Reports the page's and the card's size once a snapshot is drawn and whenever it changed since. */
  measure() {
    if (!this.#snapshot) return;
    const root = this.#root.getBoundingClientRect();
    const card = this.#card.getBoundingClientRect();
    const list = this.#currentList();
    const overflow = list ? Math.max(0, list.scrollHeight - list.clientHeight) : 0;
    const layout = {
      width: Math.ceil(root.width),
      height: Math.ceil(root.height + overflow),
      card: {
        // the card's layout position, untouched by its opening slide
        x: Math.round(this.#card.offsetLeft),
        y: Math.round(this.#card.offsetTop),
        width: Math.ceil(card.width),
        height: Math.ceil(card.height + overflow),
      },
    };
    const text = JSON.stringify(layout);
    if (text === this.#lastLayout || layout.width === 0) return;
    this.#lastLayout = text;
    this.#root.dispatchEvent(new this.#win.CustomEvent('wisp-tray-resize', { bubbles: true, detail: layout }));
  }

  // ---- events -----------------------------------------------------------------

  #on(target, type, handler, options) {
    target.addEventListener(type, handler, options);
    this.#cleanups.push(() => target.removeEventListener(type, handler, options));
  }

  #listen() {
    const root = this.#root;
    const inViews = (node) => this.#menu.contains(node) || this.#submenuView.contains(node) || this.#confirm.contains(node);

    this.#on(root, 'click', (event) => {
      if (!inViews(event.target)) return;
      const keyboard = event.detail === 0;
      const target = event.target.closest('[data-tray-back], [data-action], ' + ITEM);
      if (!target) return;
      if (target.hasAttribute('data-tray-back')) this.#back(keyboard);
      else if (target.dataset.action === 'cancel') this.#back(keyboard);
      else if (target.dataset.action === 'confirm') {
        this.close('select');
        this.#select({ id: TRAY_IDS.quit });
      } else this.#activate(target, { keepOpen: false, keyboard });
    });

    this.#on(root, 'pointermove', (event) => {
      if (!this.#open || event.pointerType === 'touch') return;
      const item = event.target.closest?.(ITEM);
      if (!item || !root.contains(item)) return;
      delete root.dataset.keyboard;
      if (this.#doc.activeElement !== item) item.focus({ preventScroll: true });
    });

    this.#on(root, 'focusin', (event) => {
      if (event.target.matches?.(ITEM)) this.#rove(event.target);
    });

    this.#on(root, 'focusout', (event) => {
      const next = event.relatedTarget;
      if (!this.#open || !next) return;
      if (root.contains(next) || (this.#invoker && this.#invoker.contains(next))) return;
      this.close('blur');
    });

    this.#on(this.#doc, 'pointerdown', (event) => {
      if (!this.#open) return;
      const target = event.target;
      if (target && (this.#card.contains(target) || (this.#invoker && this.#invoker.contains(target)))) return;
      this.close('blur');
    }, true);

    this.#on(this.#win, 'blur', () => this.close('blur'));
    this.#on(root, 'contextmenu', (event) => event.preventDefault());
    this.#on(root, 'keydown', (event) => this.#onKey(event));

    const Observer = this.#win.ResizeObserver;
    if (Observer) {
      this.#observer = new Observer(() => this.measure());
      this.#observer.observe(root);
      this.#observer.observe(this.#card);
    }
  }

  #onKey(event) {
    if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target;
    const inViews = this.#menu.contains(target) || this.#submenuView.contains(target) || this.#confirm.contains(target);
    const key = keyOf(event);
    if (!inViews && key !== 'Tab' && key !== 'Escape') return;
    const handled = this.#handleKey(key, event.shiftKey, target);
    if (!handled) return;
    event.preventDefault();
    this.#root.dataset.keyboard = '';
  }

  #handleKey(key, shift, target) {
    const view = this.#view;
    const action = menuKey(key, this.#win.getComputedStyle(this.#root).direction === 'rtl');
    if (action === 'tab') {
      this.#tab(shift ? -1 : 1);
      return true;
    }
    if (action === 'escape') {
      if (view === 'menu') this.close('escape');
      else this.#back(true);
      return true;
    }
    if (view === 'confirm' || !action) return false;

    // Every entry takes the focus, disabled ones too (they say why they are
    // off); the arrows wrap around.
    const item = target.matches?.(ITEM) ? target : null;
    const button = item?.hasAttribute('data-tray-button') ? item : null;
    const entries = ownItems(this.#currentList());
    const current = entries.indexOf(item);
    const moveTo = (move) => {
      const index = current >= 0 ? moveIndex(current, move, entries.length, () => false, true) : moveIndex(-1, move === 'previous' ? 'last' : move === 'next' ? 'first' : move, entries.length);
      if (index >= 0) entries[index].focus();
      return true;
    };

    switch (action) {
      case 'next':
      case 'previous':
      case 'first':
      case 'last':
        return moveTo(action);
      case 'enter':
      case 'space':
        if (!item) return false;
        if (item.dataset.kind === 'submenu') this.#activate(item, { keyboard: true });
        else this.#activate(item, { keepOpen: action === 'space', keyboard: true });
        return true;
      case 'forward':
        if (item?.dataset.kind === 'submenu' && !button) {
          this.#activate(item, { keyboard: true });
          return true;
        }
        if (button) {
          button.nextElementSibling?.focus();
          return true;
        }
        return false;
      case 'backward':
        if (button) {
          button.previousElementSibling?.focus();
          return true;
        }
        if (view === 'submenu') {
          this.#back(true);
          return true;
        }
        return false;
    }
    return false;
  }

  #tab(step) {
    const candidates = [...this.#root.querySelectorAll(TABBABLE)].filter((node) => {
      for (let n = node; n && n !== this.#root; n = n.parentElement) if (n.hidden) return false;
      return node.getClientRects().length > 0;
    });
    if (candidates.length === 0) return;
    const index = candidates.indexOf(this.#doc.activeElement);
    const next = index < 0 ? (step > 0 ? 0 : candidates.length - 1) : (index + step + candidates.length) % candidates.length;
    candidates[next].focus();
  }

  destroy() {
    while (this.#cleanups.length) this.#cleanups.pop()();
    this.#observer?.disconnect();
    const extra = this.#card.querySelector(':scope > .wisp-tray-panel__extra');
    if (extra) this.#card.before(extra);
    for (const node of this.#created) node.remove();
    delete this.#root.dataset.open;
    delete this.#root.dataset.keyboard;
    this.#root.classList.remove('wisp-menu-inline');
    this.#open = false;
  }
}

