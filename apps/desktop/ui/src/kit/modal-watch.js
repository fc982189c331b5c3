// The modal dialogs open now, and a hook for what speaks outside them.
// WebKitGTK tells a screen reader nothing that is added to the page outside
// an open modal dialog, neither then nor after the dialog has closed. A
// dialog stays modal until its exit animation has played, so a phrase said
// as a dialog closes (a removal confirmed) would never be heard. What
// speaks outside a dialog therefore waits for it to close, and for two
// frames more (a phrase put in two frames after the close is heard).
import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';

const modals = new Set();
const listeners = new Set();

const tell = () => {
  for (const listener of [...listeners]) listener();
};

/** The kit's dialog reports each native modal it shows and closes. */
export function noteModal(dialog, open) {
  if (open === modals.has(dialog)) return;
  if (open) modals.add(dialog);
  else modals.delete(dialog);
  tell();
}

/** True while a modal dialog that does not hold `element` is open. */
export function outsideOpenModal(element) {
  if (!element) return false;
  for (const dialog of modals) {
    if (!dialog.isConnected || !dialog.open) continue;
    if (!dialog.contains(element)) return true;
  }
  return false;
}

/** Calls `listener` whenever a modal dialog opens or closes; answers the unsubscribe. */
export function onModalChange(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const nextFrame = (callback) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(callback) : setTimeout(callback, 16);
const cancelFrame = (handle) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(handle) : clearTimeout(handle));

// The holders waiting for the dialogs to close. They are let go two frames
// after the last one closed, one after the other in the order their words
// were said (each in an update of its own, so the page takes them in that
// order too).
const holders = new Set();
let ticket = 0;
let releasing = null;

/** A number that orders the words said under a dialog. */
export function nextTicket() {
  ticket += 1;
  return ticket;
}

function releaseInOrder() {
  releasing = null;
  const queue = [...holders].filter((holder) => holder.held && !outsideOpenModal(holder.element())).sort((a, b) => a.order() - b.order());
  const step = () => {
    const holder = queue.shift();
    if (!holder) return;
    if (holders.has(holder) && !outsideOpenModal(holder.element())) holder.release();
    if (queue.length > 0) setTimeout(step, 0);
  };
  step();
}

function scheduleRelease() {
  if (releasing !== null) return;
  releasing = nextFrame(() => {
    releasing = nextFrame(releaseInOrder);
  });
}

function stopRelease() {
  if (releasing !== null) cancelFrame(releasing);
  releasing = null;
}

onModalChange(() => {
  if ([...modals].some((dialog) => dialog.isConnected && dialog.open)) stopRelease();
  else if ([...holders].some((holder) => holder.held)) scheduleRelease();
});

/**
 * Runs `callback` once no modal dialog is open, two frames after the last
 * one closed (its exit played), after the words held meanwhile have been
 * let go: what the page puts in then is heard, after them. Work that a
 * dialog's answer starts (and that says its start and its end) waits for
 * this, so each phrase is said while it is true rather than held until the
 * work is over. Answers a cancel.
 */
export function afterModals(callback) {
  const waiter = {
    held: true,
    element: () => null,
    // After every holder that is let go with it.
    order: () => Number.MAX_VALUE,
    release() {
      holders.delete(waiter);
      waiter.held = false;
      callback();
    },
  };
  holders.add(waiter);
  if (![...modals].some((dialog) => dialog.isConnected && dialog.open)) scheduleRelease();
  return () => {
    holders.delete(waiter);
  };
}

/**
 * True while what the element behind `ref` says would not be heard: a
 * modal dialog that does not hold it is open, or closed less than two
 * frames ago. The caller keeps its words back meanwhile and puts them in as
 * new elements once this turns false. `since` (a ref): the ticket
 * (`nextTicket`) of the first words it kept back, which orders the release;
 * without it, the moment it was held.
 */
export function useModalHold(ref, since = null) {
  const [, rerender] = useReducer((n) => n + 1, 0);
  const holder = useRef(null);
  if (holder.current === null) {
    let heldAt = Infinity;
    holder.current = {
      held: false,
      element: () => ref.current,
      order: () => since?.current ?? heldAt,
      hold() {
        if (this.held) return;
        this.held = true;
        heldAt = nextTicket();
        rerender();
      },
      release() {
        this.held = false;
        heldAt = Infinity;
        if (since) since.current = null;
        rerender();
      },
    };
  }
  useLayoutEffect(() => {
    const own = holder.current;
    holders.add(own);
    const check = () => {
      if (outsideOpenModal(ref.current)) own.hold();
    };
    check();
    const stop = onModalChange(check);
    return () => {
      stop();
      holders.delete(own);
    };
  }, []);
  return holder.current.held || outsideOpenModal(ref.current);
}
