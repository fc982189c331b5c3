// The items of a menu's markup: which elements belong to which list, what
// state they are in, the preparation of ids, roles and shortcut labels the
// controller relies on, and the items as plain elements for menus drawn
// without components (the tray panel).
import { iconElement } from './icon-paths.js';
import { shortcutAria, shortcutLabel } from './shortcuts.js';

export const ITEM = '[role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"]';

let menuNumber = 0;
let submenuNumber = 0;
let listNumber = 0;

/** The items of `list` itself (not those of its submenus). */
export function ownItems(list) {
  return [...list.querySelectorAll(ITEM)].filter((el) => el.closest('[role="menu"]') === list);
}

export const isDisabled = (item) => item.getAttribute('aria-disabled') === 'true';

/** The text typeahead and the default id are made from. */
export const labelOf = (item) => (item.querySelector('.wisp-menu__label') ?? item).textContent;

/** The pop-over of the submenu `item` opens, or null. */
export const submenuOf = (item) => {
  const sub = item.parentElement?.classList.contains('wisp-menu__sub') ? item.parentElement : null;
  return sub ? sub.querySelector(':scope > .wisp-menu__popover') : null;
};

/**
 * Makes `item` the one active and tabbable item of its list (roving tab
 * index); answers the list.
 */
export function markActive(item) {
  const list = item.closest('[role="menu"]');
  for (const other of ownItems(list)) {
    if (other === item) continue;
    other.tabIndex = -1;
    other.removeAttribute('data-active');
  }
  item.tabIndex = 0;
  item.setAttribute('data-active', '');
  return list;
}

/** `markActive`, and focuses the item; answers the list. */
export function activateItem(item) {
  const list = markActive(item);
  item.focus({ preventScroll: true });
  return list;
}

/** The state a checkable item takes when chosen: a radio item is checked, a check item flips. */
export const nextChecked = (item) =>
  item.getAttribute('role') === 'menuitemradio' ? true : item.getAttribute('aria-checked') !== 'true';

/**
 * Shows `checked` on `item`; a radio item that becomes checked takes the
 * check from the other radio items of its group (or list).
 */
export function setChecked(item, checked) {
  if (checked && item.getAttribute('role') === 'menuitemradio') {
    const list = item.closest('[role="menu"]');
    const scope = item.closest('[role="group"]') ?? list;
    for (const other of scope.querySelectorAll('[role="menuitemradio"]')) {
      if (other.closest('[role="menu"]') === list) other.setAttribute('aria-checked', 'false');
    }
  }
  item.setAttribute('aria-checked', String(checked));
}

function element(doc, tag, attributes, children = []) {
  const node = doc.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value !== undefined && value !== null && value !== false) node.setAttribute(key, value === true ? '' : String(value));
  }
  node.append(...children.filter(Boolean));
  return node;
}

/**
 * A menu item as a plain element, with the classes and ARIA of the markup
 * `Menu` renders. `role`: menuitem, menuitemcheckbox or menuitemradio;
 * `icon`: an element for the icon cell, or null; `iconCell`: keep an empty
 * cell where there is no icon (so the labels of a list line up); `checkAt`:
 * "start" puts a checkable item's mark in the icon's place, as `Menu` does,
 * "end" after the label; `submenu`: the item opens one (a chevron, and its
 * expanded state); `attributes`: the page's own, added as they are.
 */
export function menuItemElement(
  doc,
  { role = 'menuitem', label = '', icon = null, iconCell = false, checkAt = 'start', submenu = false, danger = false, disabled = false, checked = false, attributes = {} },
) {
  const checkable = role !== 'menuitem';
  const mark = checkable
    ? element(doc, 'span', { class: 'wisp-menu__check', 'aria-hidden': 'true' }, [iconElement(doc, 'check', { size: 16 })])
    : null;
  const iconSpan = icon || iconCell ? element(doc, 'span', { class: 'wisp-menu__icon', 'aria-hidden': 'true' }, [icon]) : null;
  const start = checkable && checkAt === 'start' ? mark : iconSpan;
  return element(
    doc,
    'div',
    {
      ...attributes,
      role,
      class: danger ? 'wisp-menu__item wisp-menu__item--danger' : 'wisp-menu__item',
      tabindex: '-1',
      'aria-disabled': disabled ? 'true' : undefined,
      'aria-checked': checkable ? String(Boolean(checked)) : undefined,
      'aria-haspopup': submenu ? 'menu' : undefined,
      'aria-expanded': submenu ? 'false' : undefined,
    },
    [
      start,
      element(doc, 'span', { class: 'wisp-menu__label' }, [doc.createTextNode(label)]),
      checkable && checkAt === 'end' ? mark : null,
      submenu ? element(doc, 'span', { class: 'wisp-menu__chevron', 'aria-hidden': 'true' }, [iconElement(doc, 'chevron-right', { size: 16 })]) : null,
    ],
  );
}

/** A separator between a menu's items, as a plain element. */
export const menuSeparatorElement = (doc) => element(doc, 'div', { class: 'wisp-menu__separator', role: 'separator' });

/**
 * Ids, pop-over kinds, ARIA attributes and shortcut labels of a menu's
 * markup; safe to run again after the markup changed. `open`: the menu is
 * shown now (its trigger's aria-expanded is then left alone).
 */
export function prepareMenuMarkup({ popover, list, trigger, platform, open }) {
  if (!popover.id) popover.id = `wisp-menu-${++menuNumber}`;
  if (!popover.hasAttribute('popover')) popover.setAttribute('popover', 'auto');
  if (!list.id) list.id = `${popover.id}-list`;
  if (!trigger.hasAttribute('type')) trigger.setAttribute('type', 'button');
  trigger.setAttribute('aria-haspopup', 'menu');
  if (!open) trigger.setAttribute('aria-expanded', 'false');
  trigger.setAttribute('aria-controls', list.id);
  if ('popoverTargetElement' in trigger) trigger.popoverTargetElement = popover;
  list.tabIndex = -1;
  for (const sub of popover.querySelectorAll('.wisp-menu__sub')) {
    const subPopover = sub.querySelector(':scope > .wisp-menu__popover');
    const item = sub.querySelector(`:scope > ${ITEM.split(', ').join(', :scope > ')}`);
    if (!subPopover || !item) continue;
    if (!subPopover.id) subPopover.id = `wisp-submenu-${++submenuNumber}`;
    subPopover.setAttribute('popover', 'manual');
    const subList = subPopover.querySelector('[role="menu"]');
    if (subList) {
      if (!subList.id) subList.id = `${subPopover.id}-list-${++listNumber}`;
      subList.tabIndex = -1;
      item.setAttribute('aria-controls', subList.id);
    }
    item.setAttribute('aria-haspopup', 'menu');
    if (!item.hasAttribute('aria-expanded')) item.setAttribute('aria-expanded', 'false');
  }
  for (const item of popover.querySelectorAll(ITEM)) {
    item.tabIndex = -1;
    const role = item.getAttribute('role');
    if (role !== 'menuitem' && !item.hasAttribute('aria-checked')) item.setAttribute('aria-checked', 'false');
    const shortcut = item.querySelector('.wisp-menu__shortcut[data-shortcut]');
    if (shortcut) {
      const text = shortcut.getAttribute('data-shortcut');
      shortcut.textContent = shortcutLabel(text, platform);
      shortcut.setAttribute('aria-hidden', 'true');
      item.setAttribute('aria-keyshortcuts', shortcutAria(text, platform));
    }
  }
}
