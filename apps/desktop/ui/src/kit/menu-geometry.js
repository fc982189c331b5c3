// Where a menu's levels go on the page: measures the shown pop-overs and
// applies the placement rules of placement.js as the pop-over's --_top,
// --_left and --_max-block and its data-placement.
import { cssPx, placementMetrics, placeRootMenu, placeSubmenu } from './placement.js';
import { ownItems } from './menu-items.js';

export const MENU_MIN_VISIBLE_ITEMS = 3;

function apply(popover, result) {
  popover.style.setProperty('--_top', `${Math.round(result.top)}px`);
  popover.style.setProperty('--_left', `${Math.round(result.left)}px`);
  popover.style.setProperty('--_max-block', `${Math.max(0, Math.floor(result.maxBlock))}px`);
  popover.setAttribute('data-placement', result.placement);
}

function reset(popover) {
  popover.style.removeProperty('--_top');
  popover.style.removeProperty('--_left');
  popover.style.removeProperty('--_max-block');
}

const panelOf = (popover) => popover.querySelector('.wisp-menu__panel') ?? popover;

/**
 * Places the root level by its trigger, keeping the list's scroll. It may
 * shrink to no less than the height of its first few items; `align` "end"
 * lines its end edge up with the trigger's.
 */
export function placeRootLevel({ popover, list, trigger, align, view }) {
  const scroll = list.scrollTop;
  reset(popover);
  const metrics = placementMetrics(popover, view);
  const box = popover.getBoundingClientRect();
  const listBox = list.getBoundingClientRect();
  const firstItems = ownItems(list).slice(0, MENU_MIN_VISIBLE_ITEMS);
  const itemsHeight = firstItems.length
    ? firstItems[firstItems.length - 1].getBoundingClientRect().bottom - firstItems[0].getBoundingClientRect().top
    : 0;
  const minHeight = box.height - listBox.height + Math.min(listBox.height, itemsHeight);
  const result = placeRootMenu({
    trigger: trigger.getBoundingClientRect(),
    popover: { width: box.width, height: box.height },
    minHeight,
    align,
    ...metrics,
  });
  apply(popover, result);
  list.scrollTop = scroll;
}

/** Places a submenu level beside its parent item, in the parent level's panel. */
export function placeSubLevel({ level, parentLevel, view }) {
  const popover = level.popover;
  reset(popover);
  const metrics = placementMetrics(popover, view);
  const style = view.getComputedStyle(panelOf(popover));
  const padTop = cssPx(style, 'padding-top') + cssPx(style, 'border-top-width');
  const box = popover.getBoundingClientRect();
  const result = placeSubmenu({
    panel: panelOf(parentLevel.popover).getBoundingClientRect(),
    item: level.parent.getBoundingClientRect(),
    popover: { width: box.width, height: box.height },
    padTop,
    ...metrics,
  });
  apply(popover, result);
}
