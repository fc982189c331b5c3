// The modal dialog on the native <dialog> element: focus goes back to what
// had it, Tab stays inside, Escape, the backdrop and the drag handle ask to
// close, and the exit animation plays with the content the user last saw.
import { createContext } from 'preact';
import { createPortal } from 'preact/compat';
import { useContext, useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button } from './buttons.jsx';
import { focusIsLost, focusReturn, returnFocus, trapTab } from './focus.js';
import { Icon } from './icons.jsx';
import { noteModal } from './modal-watch.js';
import { keyOf } from './navigation.js';

export const DRAG_DISMISS_RATIO = 0.25;

// The exit animations are a few hundred milliseconds; a document that does
// not run animations (hidden, throttled) must not keep a dialog open.
const EXIT_WAIT_LIMIT = 1000;

/** Resolves when every animation on `element` has ended, or after the limit. */
export function animationsSettled(element, limit = EXIT_WAIT_LIMIT) {
  const animations = typeof element.getAnimations === 'function' ? element.getAnimations() : [];
  if (animations.length === 0) return Promise.resolve();
  return Promise.race([
    Promise.allSettled(animations.map((animation) => animation.finished)),
    new Promise((done) => setTimeout(done, limit)),
  ]);
}

const DialogContext = createContext({ open: false, dismiss: undefined });

/** The dialog's root: `open`, and `onOpenChange(false)` when the user asks to close. */
export function Dialog({ open, onOpenChange, children }) {
  const dismiss = onOpenChange ? () => onOpenChange(false) : undefined;
  return <DialogContext.Provider value={{ open: Boolean(open), dismiss }}>{children}</DialogContext.Provider>;
}

function outsideBox(dialog, event) {
  const box = dialog.getBoundingClientRect();
  return event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom;
}

/**
 * The dialog's content. `dismissOutside`: whether a press on the backdrop or
 * a drag of the handle asks to close (true by default); a dialog that must
 * be answered by its own controls (a confirmation whose answer matters)
 * sets it false and closes only by its buttons and Escape.
 */
export function DialogContent({ title, description, children, actions, closeLabel, className, dismissOutside = true }) {
  const { open, dismiss } = useContext(DialogContext);
  const ref = useRef(null);
  const [leaving, setLeaving] = useState(false);
  const captured = useRef(null);
  const remembered = useRef(null);
  const generation = useRef(0);
  const unmounting = useRef(false);
  const openRef = useRef(open);
  const dismissRef = useRef(dismiss);
  const pressOutside = useRef(false);
  const drag = useRef(null);
  const id = useId().replace(/[^A-Za-z0-9_-]/g, '');
  openRef.current = open;
  dismissRef.current = dismiss;

  // Rendered from opening until the exit animation has finished.
  const rendered = useRef(false);
  if (open) rendered.current = true;
  if (open) captured.current = { title, description, children, actions };
  const content = open ? { title, description, children, actions } : captured.current;

  const setDrag = (dialog, px) => {
    if (px > 0) dialog.style.setProperty('--_drag', `${px}px`);
    else dialog.style.removeProperty('--_drag');
    dialog.toggleAttribute('data-dragging', px > 0);
  };

  // Closes the native dialog and gives focus back to what had it before, or,
  // when that went away meanwhile (the row the dialog removed), to the
  // nearest place left (focusReturn), unless focus has meanwhile gone
  // somewhere else on purpose.
  const closeAndRestore = (dialog) => {
    const doc = dialog.ownerDocument;
    const place = remembered.current;
    remembered.current = null;
    const before = doc.activeElement;
    const restore = place && (focusIsLost(doc) || dialog.contains(before));
    if (dialog.open) dialog.close();
    noteModal(dialog, false);
    if (restore) returnFocus(place);
    else if (before && before.isConnected && !dialog.contains(before) && doc.activeElement !== before) before.focus({ preventScroll: true });
  };

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (open) {
      generation.current++;
      setLeaving(false);
      if (!dialog) return;
      dialog.removeAttribute('data-leaving');
      dialog.inert = false;
      setDrag(dialog, 0);
      if (!dialog.open) {
        remembered.current = focusReturn(dialog.ownerDocument.activeElement);
        dialog.showModal();
        noteModal(dialog, true);
      }
      return;
    }
    if (!dialog || !dialog.open) {
      rendered.current = false;
      return;
    }
    if (dialog.hasAttribute('data-leaving')) return;
    const mine = ++generation.current;
    setLeaving(true);
    // A leaving dialog takes no more input: inert while its exit plays; the
    // focus goes back once it has closed.
    dialog.inert = true;
    dialog.setAttribute('data-leaving', '');
    animationsSettled(dialog).then(() => {
      if (unmounting.current || mine !== generation.current) return;
      dialog.removeAttribute('data-leaving');
      setDrag(dialog, 0);
      closeAndRestore(dialog);
      dialog.inert = false;
      rendered.current = false;
      setLeaving(false);
    });
  }, [open]);

  useEffect(
    () => () => {
      unmounting.current = true;
      const dialog = ref.current;
      if (dialog) {
        closeAndRestore(dialog);
        dialog.inert = false;
      }
    },
    [],
  );

  if (!(open || leaving || rendered.current) || !content) return null;

  const ask = () => dismissRef.current?.();
  const onKeyDown = (event) => {
    const key = keyOf(event);
    if (key === 'Tab') {
      if (!event.defaultPrevented) trapTab(event, ref.current);
    } else if (key === 'Escape') {
      if (event.defaultPrevented || event.isComposing) return;
      event.preventDefault();
      ask();
    }
  };
  const onCancel = (event) => {
    event.preventDefault();
    ask();
  };
  const onClose = () => {
    const dialog = ref.current;
    if (!dialog) return;
    if (!dialog.open) noteModal(dialog, false);
    if (!openRef.current || unmounting.current) return;
    if (dismissRef.current) dismissRef.current();
    else if (!dialog.open && dialog.isConnected) {
      dialog.showModal();
      noteModal(dialog, true);
    }
  };
  const onPointerDown = (event) => {
    pressOutside.current = event.target === ref.current && outsideBox(ref.current, event);
  };
  const onClick = (event) => {
    const outside = event.target === ref.current && event.detail > 0 && outsideBox(ref.current, event);
    if (outside && pressOutside.current && dismissOutside) ask();
    pressOutside.current = false;
  };
  const handle = {
    onPointerDown(event) {
      if (event.button !== 0) return;
      drag.current = { start: event.clientY, moved: 0 };
      event.currentTarget.setPointerCapture?.(event.pointerId);
      event.preventDefault();
    },
    onPointerMove(event) {
      if (!drag.current) return;
      drag.current.moved = Math.max(0, event.clientY - drag.current.start);
      setDrag(ref.current, drag.current.moved);
    },
    onPointerUp(event) {
      const state = drag.current;
      drag.current = null;
      if (!state) return;
      // The release position counts even when its last move was coalesced away.
      state.moved = Math.max(state.moved, event.clientY - state.start, 0);
      const dialog = ref.current;
      if (state.moved > DRAG_DISMISS_RATIO * dialog.getBoundingClientRect().height) {
        // The exit starts from where the drag left the dialog.
        dialog.removeAttribute('data-dragging');
        ask();
      } else {
        setDrag(dialog, 0);
      }
    },
    onPointerCancel() {
      drag.current = null;
      setDrag(ref.current, 0);
    },
  };

  const dismissible = Boolean(dismiss);
  const titleId = `wisp-dialog-${id}-title`;
  const descriptionId = `wisp-dialog-${id}-description`;
  const hasDescription = content.description !== undefined && content.description !== null && content.description !== '';

  return createPortal(
    <dialog
      ref={ref}
      class={['wisp-dialog', className].filter(Boolean).join(' ')}
      aria-labelledby={titleId}
      aria-describedby={hasDescription ? descriptionId : undefined}
      onKeyDown={onKeyDown}
      onCancel={onCancel}
      onClose={onClose}
      onPointerDown={onPointerDown}
      onClick={onClick}
    >
      {dismissible && dismissOutside && <div class="wisp-dialog__handle" aria-hidden="true" {...handle} />}
      <header class="wisp-dialog__header">
        <h2 class="wisp-dialog__title" id={titleId}>
          {content.title}
        </h2>
        {closeLabel && dismissible && (
          <Button variant="ghost" icon size="sm" aria-label={closeLabel} className="wisp-dialog__close" onClick={ask}>
            <Icon name="x" />
          </Button>
        )}
      </header>
      <div class="wisp-dialog__body">
        {hasDescription && (
          <p class="wisp-dialog__description" id={descriptionId}>
            {content.description}
          </p>
        )}
        {content.children}
      </div>
      {content.actions && <footer class="wisp-dialog__actions">{content.actions}</footer>}
    </dialog>,
    globalThis.document.body,
  );
}
