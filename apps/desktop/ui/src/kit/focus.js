// Focus helpers shared by the dialog, the callout dismissal and the menus.
import { useEffect } from 'preact/hooks';
import { keyOf } from './navigation.js';

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable]';

/** Rendered: the element has at least one layout box. */
function rendered(element) {
  return element.getClientRects().length > 0;
}

function hiddenOrInert(element, stop = null) {
  for (let node = element; node && node !== stop; node = node.parentElement) {
    if (node.hidden || node.inert || node.hasAttribute('inert')) return true;
  }
  return false;
}

/** An element a user could focus: links, enabled controls, tab indexes, editables. */
export function focusable(element) {
  const tag = element.localName;
  if (tag === 'a') return element.hasAttribute('href') || hasTabIndex(element);
  if (tag === 'button' || tag === 'select' || tag === 'textarea') return !element.disabled;
  if (tag === 'input') return !element.disabled && element.type !== 'hidden';
  if (tag === 'summary') return true;
  if (element.hasAttribute('contenteditable') && element.getAttribute('contenteditable') !== 'false') return true;
  return hasTabIndex(element);
}

function hasTabIndex(element) {
  return element.hasAttribute('tabindex') && element.getAttribute('tabindex') !== '-1';
}

/** Visible: not hidden, not leaving, not inside an inert element, rendered. */
export function visible(element) {
  for (let node = element; node; node = node.parentElement) {
    if (node.hidden || node.inert || node.hasAttribute('data-leaving')) return false;
  }
  return rendered(element);
}

/**
 * Visible and seen: not cut down to a pixel (or clipped away) for assistive
 * technology only, where a focus ring could not show.
 */
function seen(element) {
  if (!visible(element)) return false;
  const { width, height } = element.getBoundingClientRect();
  if (width > 1 || height > 1) return true;
  const style = element.ownerDocument.defaultView.getComputedStyle(element);
  const clipped = /inset\(50%\)/.test(style.clipPath ?? '') || /rect\(0(px)?,? 0(px)?,? 0(px)?,? 0(px)?\)/.test(style.clip ?? '');
  return !(clipped || width > 0 || height > 0);
}

/** The first element of `root` matching `selector` that a landing can be seen on. */
function seenIn(root, selector) {
  return [...root.querySelectorAll(selector)].find(seen) ?? null;
}

/** The focusable, visible elements of a root in document order. */
function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => focusable(el) && visible(el));
}

/** Focuses an element that may not take focus by giving it a passing tab index. */
export function focusElement(element) {
  if (!element) return;
  const before = element.ownerDocument.activeElement;
  element.focus({ preventScroll: true });
  if (element.ownerDocument.activeElement === element || element === before) return;
  element.setAttribute('tabindex', '-1');
  element.addEventListener('blur', () => element.removeAttribute('tabindex'), { once: true });
  element.focus({ preventScroll: true });
}

const TRAP_CANDIDATES = 'button, input, select, textarea, a[href], [tabindex]';

/** The dialog's focus trap: Tab wraps within `container`. */
export function trapTab(event, container = event.currentTarget) {
  if (keyOf(event) !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const view = container.ownerDocument.defaultView;
  const candidates = [...container.querySelectorAll(TRAP_CANDIDATES)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !el.disabled &&
      !hiddenOrInert(el, container.parentElement) &&
      rendered(el) &&
      view.getComputedStyle(el).visibility !== 'hidden',
  );
  const active = container.ownerDocument.activeElement;
  if (candidates.length === 0) {
    event.preventDefault();
    container.focus({ preventScroll: true });
    return;
  }
  const first = candidates[0];
  const last = candidates[candidates.length - 1];
  if (event.shiftKey && (active === first || active === container)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

/** True when focus is on nothing or on the body. */
export function focusIsLost(doc) {
  const active = doc.activeElement;
  return !active || active === doc.body || active === doc.documentElement;
}

// The items of a list the focus return knows: list items, rows, entries.
const ITEM = 'li, [role="listitem"], [role="row"], [data-focus-item]';
const REGION = 'section, [role="region"], [role="dialog"], [data-screen], [popover], dialog';

// The control in `item` that stands where `element` stood in its own item:
// the one with the same action or class; else the item itself when it is
// marked as a place for the focus (`data-focus-item`); else its first control.
function counterpart(item, element) {
  const controls = focusables(item);
  const action = element.getAttribute('data-action');
  const same = controls.find((el) =>
    action ? el.getAttribute('data-action') === action : el.localName === element.localName && el.className === element.className,
  );
  return same ?? (item.hasAttribute('data-focus-item') ? item : controls[0]) ?? null;
}

// The heading that names `list`: its aria-labelledby, else the first heading
// of the region around it. A heading there only for assistive technology
// shows no ring: it is passed over.
function headingOf(list) {
  const named = list.getAttribute('aria-labelledby')?.split(/\s+/)[0];
  const byId = named ? list.ownerDocument.getElementById(named) : null;
  if (byId && seen(byId)) return byId;
  for (let node = list.parentElement; node; node = node.parentElement) {
    const heading = seenIn(node, 'h1, h2, h3, [data-focus-landing]');
    if (heading) return heading;
    if (node.matches(REGION)) break;
  }
  return null;
}

/**
 * Where the focus goes back to for `element` when it may have gone away
 * since: a function that answers, at the time of asking, the element itself
 * while it is there and usable; else the same control in the item that took
 * its item's place, the next item or the previous one; else the heading of
 * its list; else the landing (`[data-focus-landing]` or `h1`) of the nearest
 * region that is still there. The one rule for the dialog, the menus and the
 * lists: a control that goes away never leaves the focus on the page body.
 */
export function focusReturn(element) {
  if (!element || element === element.ownerDocument?.body) return () => null;
  const item = element.closest(ITEM);
  const list = item?.parentElement ?? null;
  const index = list ? [...list.children].indexOf(item) : -1;
  const neighbours = item ? [item.nextElementSibling, item.previousElementSibling] : [];
  const ancestors = [];
  for (let node = element.parentElement; node; node = node.parentElement) ancestors.push(node);
  const usable = (el) => el?.isConnected && (focusable(el) || el.hasAttribute('data-focus-item')) && visible(el);
  return () => {
    if (usable(element)) return element;
    if (list?.isConnected) {
      const items = [...list.children].filter((child) => child.matches(ITEM) && visible(child));
      const inPlace = items.find((child) => [...list.children].indexOf(child) >= index && child !== item);
      for (const candidate of [item?.isConnected ? item : null, inPlace, ...neighbours, items.at(-1)]) {
        if (candidate?.isConnected && candidate.parentElement === list) {
          const control = counterpart(candidate, element);
          if (usable(control)) return control;
        }
      }
      const heading = headingOf(list);
      if (heading) return heading;
    }
    for (const node of ancestors) {
      if (!node.isConnected) continue;
      const landing = seenIn(node, '[data-focus-landing], h1') ?? (node.matches(REGION) ? seenIn(node, 'h2, h3') : null);
      if (landing) return landing;
    }
    return null;
  };
}

/** Puts the focus on what `place` (from `focusReturn`) answers; true when it did. */
export function returnFocus(place) {
  const target = place?.();
  if (!target) return false;
  focusElement(target);
  return target.ownerDocument.activeElement === target;
}

/**
 * Keeps the focus off the page body for a region whose content changes under
 * the user: when the focused element inside `root` is removed, hidden or
 * disabled, the focus goes to the nearest sensible place (`focusReturn`: the
 * same control in the next item of its list, the list's heading), else to
 * `landing()` (by default the region's first `[data-focus-landing]` or `h1`,
 * made focusable by script only). A focus the
 * user moved out of the region, or dropped on purpose by clicking outside any
 * control, is left alone. Answers the function that stops it.
 */
export function keepFocusIn(root, landing = () => seenIn(root, '[data-focus-landing], h1') ?? root.querySelector('[data-focus-landing], h1')) {
  const doc = root.ownerDocument;
  let inside = root.contains(doc.activeElement) && doc.activeElement !== root;
  // Where the focus goes when the focused control goes away (focusReturn).
  let place = inside ? focusReturn(doc.activeElement) : null;
  // The control the focus is on its way to (Tab, a click): between the blur
  // of one control and the focus of the next the page body has it, and a
  // blur that changes the page (a field showing its error) must not pull
  // it back.
  let moving = null;
  let stopped = false;
  const dropped = () => {
    const active = doc.activeElement;
    return !active || active === doc.body || !active.isConnected;
  };
  const rescue = () => {
    if (!inside || !dropped()) return;
    if (moving?.isConnected && focusable(moving)) return;
    const near = place?.();
    const target = near && root.contains(near) ? near : landing();
    if (!target) return;
    if (!target.hasAttribute('tabindex') && !focusable(target)) target.setAttribute('tabindex', '-1');
    target.focus({ preventScroll: true });
  };
  const onFocusIn = (event) => {
    moving = null;
    inside = root.contains(event.target);
    if (inside) place = focusReturn(event.target);
  };
  // Seen before the control's own blur handlers run (capture), so the page
  // changes they make already know where the focus is going. A focus that
  // never arrives is looked after once the change is over.
  const onBlur = (event) => {
    const to = event.relatedTarget;
    if (!to?.isConnected) return;
    moving = to;
    setTimeout(() => {
      if (moving !== to || stopped) return;
      moving = null;
      rescue();
    }, 0);
  };
  const onFocusOut = (event) => {
    if (event.relatedTarget) return;
    const left = event.target;
    // Blurred by the user while it is still a usable control: not ours to undo.
    if (left.isConnected && focusable(left) && !hiddenOrInert(left, null) && !left.closest('[data-leaving]')) {
      queueMicrotask(() => {
        if (dropped() && left.isConnected && focusable(left)) inside = false;
      });
    } else {
      queueMicrotask(rescue);
    }
  };
  const observer = new MutationObserver(rescue);
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'inert'] });
  doc.addEventListener('focusin', onFocusIn);
  root.addEventListener('blur', onBlur, true);
  root.addEventListener('focusout', onFocusOut);
  return () => {
    stopped = true;
    observer.disconnect();
    doc.removeEventListener('focusin', onFocusIn);
    root.removeEventListener('blur', onBlur, true);
    root.removeEventListener('focusout', onFocusOut);
  };
}

/** `keepFocusIn` for the element behind `ref` while the component is mounted. */
export function useKeepFocus(ref) {
  useEffect(() => (ref.current ? keepFocusIn(ref.current) : undefined), []);
}
