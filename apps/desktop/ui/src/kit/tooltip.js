// One shared tooltip for every labelled control: shown after a pause on
// hover or at once on keyboard focus, never stealing focus, hidden on Escape
// without closing anything else.
import { useEffect } from 'preact/hooks';
import { placementMetrics, placeTooltip } from './placement.js';

export { placeTooltip };

export const TOOLTIP_DELAY = 500;
export const TOOLTIP_REOPEN_WINDOW = 400;
export const TOOLTIP_HIDE_DELAY = 150;

let tooltipNumber = 0;

const collapse = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

/** The tooltip text of a trigger, or "" for none. */
function tooltipText(trigger) {
  const kind = trigger.getAttribute('data-wisp-tooltip');
  if (popupOpen(trigger)) return '';
  if (kind === 'overflow') {
    const source = trigger.querySelector('[data-wisp-tooltip-source]') ?? trigger;
    return source.scrollWidth - source.clientWidth > 1 ? collapse(source.textContent) : '';
  }
  return collapse(trigger.getAttribute('aria-label'));
}

function popupOpen(trigger) {
  const popup = trigger.getAttribute('aria-haspopup');
  return popup !== null && popup !== 'false' && trigger.getAttribute('aria-expanded') === 'true';
}

export class TooltipController {
  #root;
  #doc;
  #side;
  #element = null;
  #created = false;
  #trigger = null;
  #pending = null; // {trigger, timer}
  #hideTimer = null;
  #closedAt = -Infinity;
  #dismissed = null;
  #pressed = null;
  #frame = 0;
  #observer = null;
  #coarse = null;

  constructor(root = globalThis.document, side = 'bottom') {
    this.#root = root;
    this.#doc = root.ownerDocument ?? root;
    this.#side = side === 'top' ? 'top' : 'bottom';
    this.#coarse = this.#doc.defaultView?.matchMedia?.('(pointer: coarse)') ?? null;
    for (const name of ['onOver', 'onOut', 'onFocusIn', 'onFocusOut', 'onPress', 'onKey', 'onScroll', 'onResize']) {
      this[name] = this[name].bind(this);
    }
    root.addEventListener('pointerover', this.onOver);
    root.addEventListener('pointerout', this.onOut);
    root.addEventListener('focusin', this.onFocusIn);
    root.addEventListener('focusout', this.onFocusOut);
    root.addEventListener('pointerdown', this.onPress, true);
    root.addEventListener('keydown', this.onKey, true);
  }

  get trigger() {
    return this.#trigger;
  }

  isOpen() {
    return this.#trigger !== null;
  }

  #now() {
    return this.#doc.defaultView.performance.now();
  }

  #triggerOf(node) {
    const el = node && node.nodeType === 1 ? node : node?.parentElement;
    const trigger = el?.closest?.('[data-wisp-tooltip]');
    return trigger && (this.#root === this.#doc || this.#root.contains(trigger)) ? trigger : null;
  }

  #inTooltip(node) {
    return Boolean(node && this.#element && this.#element.contains(node));
  }

  #off(trigger) {
    const device = trigger.closest('[data-device]')?.getAttribute('data-device');
    if (device === 'tablet' || device === 'phone') return true;
    if (device === 'desktop') return false;
    return Boolean(this.#coarse?.matches);
  }

  #cancelShow() {
    if (this.#pending) clearTimeout(this.#pending.timer);
    this.#pending = null;
  }

  #cancelHide() {
    if (this.#hideTimer !== null) clearTimeout(this.#hideTimer);
    this.#hideTimer = null;
  }

  #scheduleHide() {
    if (!this.#trigger || this.#hideTimer !== null) return;
    this.#hideTimer = setTimeout(() => {
      this.#hideTimer = null;
      this.hide();
    }, TOOLTIP_HIDE_DELAY);
  }

  #scheduleShow(trigger) {
    if (this.#pending?.trigger === trigger) return;
    this.#cancelShow();
    const soon = this.#trigger !== null || this.#now() - this.#closedAt < TOOLTIP_REOPEN_WINDOW;
    if (soon) {
      this.show(trigger);
      return;
    }
    const timer = setTimeout(() => {
      this.#pending = null;
      this.show(trigger);
    }, TOOLTIP_DELAY);
    this.#pending = { trigger, timer };
  }

  #ensureElement() {
    if (this.#element) return this.#element;
    const el = this.#doc.createElement('div');
    el.className = 'wisp-tooltip';
    el.setAttribute('role', 'tooltip');
    el.setAttribute('popover', 'manual');
    el.id = `wisp-tooltip-${++tooltipNumber}`;
    el.addEventListener('pointerover', () => this.#cancelHide());
    el.addEventListener('pointerout', (event) => {
      const to = event.relatedTarget;
      if (this.#inTooltip(to)) return;
      if (this.#trigger && to && this.#trigger.contains(to)) return;
      this.#scheduleHide();
    });
    this.#element = el;
    this.#created = true;
    return el;
  }

  show(trigger) {
    this.#cancelShow();
    this.#cancelHide();
    const text = trigger && trigger.isConnected ? tooltipText(trigger) : '';
    if (!text) {
      this.hide();
      return;
    }
    const el = this.#ensureElement();
    const host = trigger.closest('dialog[open]') ?? this.#doc.body;
    if (el.parentNode !== host) {
      if (el.matches?.(':popover-open')) el.hidePopover();
      host.appendChild(el);
    }
    el.textContent = text;
    if (!el.matches(':popover-open')) el.showPopover();
    if (this.#trigger !== trigger) {
      this.#stopFollowing();
      this.#trigger = trigger;
      this.#follow(trigger);
    }
    this.#place();
  }

  hide() {
    this.#cancelShow();
    this.#cancelHide();
    if (!this.#trigger) return;
    this.#stopFollowing();
    this.#trigger = null;
    if (this.#element?.matches(':popover-open')) this.#element.hidePopover();
    this.#closedAt = this.#now();
  }

  #place() {
    const el = this.#element;
    const trigger = this.#trigger;
    if (!el || !trigger) return;
    const view = this.#doc.defaultView;
    el.style.setProperty('--_top', '0px');
    el.style.setProperty('--_left', '0px');
    const overflow = trigger.getAttribute('data-wisp-tooltip') === 'overflow';
    const anchor = overflow ? trigger.querySelector('[data-wisp-tooltip-source]') ?? trigger : trigger;
    const box = el.getBoundingClientRect();
    const result = placeTooltip({
      ...placementMetrics(el, view),
      trigger: anchor.getBoundingClientRect(),
      tooltip: { width: box.width, height: box.height },
      side: overflow ? 'top' : this.#side,
      align: overflow ? 'start' : 'center',
    });
    el.style.setProperty('--_top', `${Math.round(result.top)}px`);
    el.style.setProperty('--_left', `${Math.round(result.left)}px`);
    el.dataset.side = result.side;
  }

  #follow(trigger) {
    const view = this.#doc.defaultView;
    this.#doc.addEventListener('scroll', this.onScroll, { capture: true, passive: true });
    view.addEventListener('resize', this.onResize);
    const overflow = trigger.getAttribute('data-wisp-tooltip') === 'overflow';
    this.#observer = new view.MutationObserver(() => {
      if (this.#trigger === trigger) this.show(trigger);
    });
    this.#observer.observe(trigger, {
      attributes: true,
      attributeFilter: ['aria-label', 'data-wisp-tooltip'],
      characterData: overflow,
      childList: overflow,
      subtree: overflow,
    });
  }

  #stopFollowing() {
    this.#doc.removeEventListener('scroll', this.onScroll, { capture: true });
    this.#doc.defaultView.removeEventListener('resize', this.onResize);
    if (this.#frame) this.#doc.defaultView.cancelAnimationFrame(this.#frame);
    this.#frame = 0;
    this.#observer?.disconnect();
    this.#observer = null;
  }

  onScroll(event) {
    const trigger = this.#trigger;
    if (!trigger || this.#frame) return;
    const target = event.target;
    if (target !== this.#doc && !(target.nodeType === 1 && target.contains(trigger))) return;
    this.#frame = this.#doc.defaultView.requestAnimationFrame(() => {
      this.#frame = 0;
      if (!this.#trigger) return;
      const box = this.#trigger.getBoundingClientRect();
      if (!this.#trigger.isConnected || box.bottom < 0 || box.top > this.#doc.defaultView.innerHeight) this.hide();
      else this.#place();
    });
  }

  onResize() {
    this.hide();
  }

  onOver(event) {
    if (event.pointerType === 'touch') return;
    const target = event.target;
    if (this.#inTooltip(target)) {
      this.#cancelHide();
      return;
    }
    const trigger = this.#triggerOf(target);
    if (trigger && !this.#off(trigger) && tooltipText(trigger)) {
      if (trigger === this.#trigger) {
        this.#cancelHide();
        return;
      }
      if (trigger === this.#dismissed || trigger === this.#pressed) return;
      this.#cancelHide();
      this.#scheduleShow(trigger);
      return;
    }
    if (!trigger || trigger !== this.#trigger) this.#scheduleHide();
  }

  onOut(event) {
    if (event.pointerType === 'touch') return;
    const trigger = this.#triggerOf(event.target);
    if (!trigger) return;
    const to = event.relatedTarget;
    if ((to && trigger.contains(to)) || this.#inTooltip(to)) return;
    if (this.#dismissed === trigger) this.#dismissed = null;
    if (this.#pressed === trigger) this.#pressed = null;
    if (this.#pending?.trigger === trigger) this.#cancelShow();
    if (this.#trigger === trigger) this.#scheduleHide();
  }

  onFocusIn(event) {
    const trigger = this.#triggerOf(event.target);
    if (!trigger) {
      this.hide();
      return;
    }
    let visibleFocus = false;
    try {
      visibleFocus = event.target.matches(':focus-visible');
    } catch {}
    if (visibleFocus && !this.#off(trigger) && trigger !== this.#dismissed) this.show(trigger);
  }

  onFocusOut(event) {
    const trigger = this.#triggerOf(event.target);
    if (!trigger) return;
    if (this.#dismissed === trigger) this.#dismissed = null;
    const to = event.relatedTarget;
    if (!(to && trigger.contains(to)) && this.#trigger === trigger) this.hide();
  }

  onPress(event) {
    this.hide();
    this.#pressed = this.#triggerOf(event.target);
  }

  onKey(event) {
    if (event.key !== 'Escape') return;
    this.#cancelShow();
    if (!this.#trigger) return;
    this.#dismissed = this.#trigger;
    this.hide();
    event.preventDefault();
    event.stopPropagation();
  }

  destroy() {
    this.hide();
    const root = this.#root;
    root.removeEventListener('pointerover', this.onOver);
    root.removeEventListener('pointerout', this.onOut);
    root.removeEventListener('focusin', this.onFocusIn);
    root.removeEventListener('focusout', this.onFocusOut);
    root.removeEventListener('pointerdown', this.onPress, true);
    root.removeEventListener('keydown', this.onKey, true);
    if (this.#created) this.#element?.remove();
    this.#element = null;
  }
}

/** Mounts the page's one tooltip controller while it is mounted. */
export function TooltipLayer({ side = 'bottom' }) {
  useEffect(() => {
    const controller = new TooltipController(globalThis.document, side);
    return () => controller.destroy();
  }, [side]);
  return null;
}
