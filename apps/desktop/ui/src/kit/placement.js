// Where pop-ups go: the root level and submenus of a menu, and tooltips.
// Pure geometry over boxes ({top, bottom, left, right, width, height}) and
// the viewport size, plus `placementMetrics`, which reads the pop-up's own
// spacing (--_gap, --_edge, --_safe-*) and direction from its style.

/** A length custom property or style value in px; 0 when unset. */
export const cssPx = (style, name) => {
  const v = parseFloat(style.getPropertyValue(name));
  return Number.isFinite(v) ? v : 0;
};

/** The inputs every placement takes, read from a pop-up element's style. */
export function placementMetrics(element, view = element.ownerDocument.defaultView) {
  const style = view.getComputedStyle(element);
  return {
    gap: cssPx(style, '--_gap'),
    edge: cssPx(style, '--_edge'),
    safe: { top: cssPx(style, '--_safe-top'), right: cssPx(style, '--_safe-right'), bottom: cssPx(style, '--_safe-bottom'), left: cssPx(style, '--_safe-left') },
    rtl: style.direction === 'rtl',
    view: { width: view.innerWidth, height: view.innerHeight },
  };
}

/** The part of the window a pop-up may use: inside the edge margin and the safe insets. */
export function usableArea(view, edge, safe) {
  return {
    top: Math.max(edge, safe.top),
    right: view.width - Math.max(edge, safe.right),
    bottom: view.height - Math.max(edge, safe.bottom),
    left: Math.max(edge, safe.left),
  };
}

/** `v` held between `lo` and `hi`; `lo` wins when the range is empty. */
export const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));

/**
 * Placement of a menu's root level next to its trigger. Boxes are
 * {top, bottom, left, right}; `popover` {width, height}; `minHeight` the
 * height that still shows `MENU_MIN_VISIBLE_ITEMS` items.
 */
export function placeRootMenu({ trigger, popover, minHeight, view, gap, edge, safe, rtl = false, align = 'start' }) {
  const area = usableArea(view, edge, safe);
  const areaHeight = area.bottom - area.top;
  const below = area.bottom - trigger.bottom - gap;
  const above = trigger.top - gap - area.top;
  const h = popover.height;
  let top;
  let maxBlock;
  let placement;
  const larger = Math.max(below, above);
  if (h > larger && larger < minHeight) {
    placement = 'over';
    top = clamp(trigger.top, area.top, area.bottom - Math.min(h, areaHeight));
    maxBlock = areaHeight;
  } else if (h <= below || below >= above) {
    placement = 'below';
    top = trigger.bottom + gap;
    maxBlock = below;
  } else {
    placement = 'above';
    top = trigger.top - gap - Math.min(h, above);
    maxBlock = above;
  }
  const width = Math.min(popover.width, area.right - area.left);
  const startLeft = rtl ? trigger.right - width : trigger.left;
  const endLeft = rtl ? trigger.left : trigger.right - width;
  const fits = (left) => left >= area.left && left + width <= area.right;
  let left = align === 'end' ? endLeft : startLeft;
  const other = align === 'end' ? startLeft : endLeft;
  if (!fits(left) && fits(other)) left = other;
  left = clamp(left, area.left, area.right - width);
  return { top, left, maxBlock, placement };
}

/** Placement of a submenu beside its parent panel, level with its parent item. */
export function placeSubmenu({ panel, item, popover, padTop, view, edge, safe, rtl = false }) {
  const area = usableArea(view, edge, safe);
  const areaHeight = area.bottom - area.top;
  const width = Math.min(popover.width, area.right - area.left);
  const endLeft = rtl ? panel.left - width : panel.right;
  const startLeft = rtl ? panel.right : panel.left - width;
  const fits = (left) => left >= area.left && left + width <= area.right;
  const room = { end: rtl ? panel.left - area.left : area.right - panel.right, start: rtl ? area.right - panel.right : panel.left - area.left };
  let side = 'end';
  if (!fits(endLeft)) side = fits(startLeft) || room.start > room.end ? 'start' : 'end';
  const left = clamp(side === 'end' ? endLeft : startLeft, area.left, area.right - width);
  const top = clamp(item.top - padTop, area.top, area.bottom - Math.min(popover.height, areaHeight));
  return { top, left, maxBlock: areaHeight, placement: side };
}

/**
 * Where a tooltip goes: {top, left, side}. `trigger` and `tooltip` are boxes
 * ({top, bottom, left, right, width, height}), `view` the viewport size.
 */
export function placeTooltip({ trigger, tooltip, view, gap, edge, safe, side, align, rtl }) {
  const area = usableArea(view, edge, safe);
  const below = trigger.bottom + gap;
  const above = trigger.top - gap - tooltip.height;
  const fitsBelow = below + tooltip.height <= area.bottom;
  const fitsAbove = above >= area.top;
  let chosen = side;
  if (side === 'bottom' && !fitsBelow && fitsAbove) chosen = 'top';
  else if (side === 'top' && !fitsAbove && fitsBelow) chosen = 'bottom';
  const width = Math.min(tooltip.width, area.right - area.left);
  let left;
  if (align === 'start') left = rtl ? trigger.right - width : trigger.left;
  else left = trigger.left + trigger.width / 2 - width / 2;
  let top = chosen === 'top' ? above : below;
  left = clamp(left, area.left, area.right - width);
  top = clamp(top, area.top, area.bottom - tooltip.height);
  return { top, left, side: chosen };
}
