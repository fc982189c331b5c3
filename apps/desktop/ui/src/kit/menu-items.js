// The items of a menu's markup: which elements belong to which list, what
// state they are in, and the preparation of ids, roles and shortcut labels
// the controller relies on.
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
 * index) and focuses it; answers the list.
 */
export function activateItem(item) {
  const list = item.closest('[role="menu"]');
  for (const other of ownItems(list)) {
    if (other === item) continue;
    other.tabIndex = -1;
    other.removeAttribute('data-active');
  }
  item.tabIndex = 0;
  item.setAttribute('data-active', '');
  item.focus({ preventScroll: true });
  return list;
}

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
