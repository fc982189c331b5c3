// Hover intent in a menu: the pointer must rest on an item for a moment
// before a submenu opens under it, or before a submenu of another item
// closes, so that a pointer crossing items on its way does not flicker
// levels open and shut.

export const HOVER_INTENT = 200;

export class HoverIntent {
  #timer = null;
  #delay;

  constructor(delay = HOVER_INTENT) {
    this.#delay = delay;
  }

  /**
   * The pointer is on `item`; `next` is the level open below the item's
   * level, if any. After the delay: `open()` when the item has a submenu
   * that is not open yet, `closeBelow()` when the open level below belongs
   * to another item; nothing otherwise.
   */
  rest({ item, hasSubmenu, next }, { open, closeBelow }) {
    this.cancel();
    if (hasSubmenu && !(next && next.parent === item)) this.#later(open);
    else if (next && next.parent !== item) this.#later(closeBelow);
  }

  cancel() {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #later(action) {
    this.#timer = setTimeout(() => {
      this.#timer = null;
      action();
    }, this.#delay);
  }
}
