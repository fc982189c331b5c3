// A menu on a narrow screen: its root pop-over becomes a modal sheet (a
// dialog named like the list) while the narrow-screen query matches.

import { NARROW_QUERY } from './media.js';

const SHEET_ATTRIBUTES = ['data-sheet', 'role', 'aria-modal', 'aria-labelledby', 'aria-label'];

export class MenuSheet {
  #query;

  constructor(view) {
    this.#query = view.matchMedia?.(NARROW_QUERY) ?? null;
  }

  /** The narrow-screen query matches now. */
  get narrow() {
    return Boolean(this.#query?.matches);
  }

  /** `listener` runs whenever the query starts or stops matching. */
  watch(listener) {
    this.#query?.addEventListener?.('change', listener);
  }

  unwatch(listener) {
    this.#query?.removeEventListener?.('change', listener);
  }

  /** Makes `popover` a sheet when the screen is narrow, a plain menu otherwise. */
  apply(popover, list) {
    if (!this.narrow) {
      this.leave(popover);
      return;
    }
    popover.setAttribute('data-sheet', '');
    popover.setAttribute('role', 'dialog');
    popover.setAttribute('aria-modal', 'true');
    for (const name of ['aria-labelledby', 'aria-label']) {
      if (list.hasAttribute(name)) popover.setAttribute(name, list.getAttribute(name));
    }
  }

  leave(popover) {
    if (!popover.hasAttribute('data-sheet')) return;
    for (const name of SHEET_ATTRIBUTES) popover.removeAttribute(name);
  }
}
