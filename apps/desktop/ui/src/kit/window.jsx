// The window frame of a frameless window: title bar with the product mark,
// window controls and hand-made dragging where the shell needs it.
import { useRef } from 'preact/hooks';
import { currentWindow } from '../bridge/index.js';
import { WispMark } from './marks.jsx';

export const DRAG_THRESHOLD = 3;

const GLYPHS = {
  minimize: <path d="M4 8h8" />,
  maximize: <rect x="4.5" y="4.5" width="7" height="7" rx="0.75" />,
  restore: (
    <>
      <rect x="3" y="5.5" width="7.5" height="7.5" rx="0.75" />
      <path d="M5.5 3h7.5v7.5" />
    </>
  ),
  close: <path d="m4.5 4.5 7 7m0-7-7 7" />,
  notifications: (
    <>
      <path d="M3 11.5h10l-1.5-2V6a3.5 3.5 0 0 0-7 0v3.5L3 11.5Z" />
      <path d="M6.5 14h3M8 1v1" />
    </>
  ),
};

export function WindowGlyph({ kind }) {
  return (
    <svg
      class="wisp-window-glyph"
      width="16"
      height="16"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {GLYPHS[kind] ?? null}
    </svg>
  );
}

export function WindowControlButton({ kind, unread = false, className, ...rest }) {
  return (
    <button {...rest} type="button" class={['kvr-window-control', className].filter(Boolean).join(' ')} data-window-control={kind}>
      <WindowGlyph kind={kind} />
      {kind === 'notifications' && unread && <span class="kvr-window-unread" aria-hidden="true" />}
    </button>
  );
}

/**
 * Minimize, maximize or restore, and close. `closeDisabled`: the close
 * control is disabled (a run the window must not be closed during); the
 * other two stay usable.
 */
export function WindowControls({ onMinimize, onToggleMaximize, onClose, maximized = false, closeDisabled = false, labels = {} }) {
  const middle = maximized ? 'restore' : 'maximize';
  return (
    <div class="wisp-titlebar__controls kvr-window-controls">
      <WindowControlButton kind="minimize" data-win="min" aria-label={labels.minimize} data-wisp-tooltip="label" onClick={onMinimize} />
      <WindowControlButton
        kind={middle}
        data-win="max"
        aria-label={maximized ? labels.restore : labels.maximize}
        data-wisp-tooltip="label"
        onClick={onToggleMaximize}
      />
      <WindowControlButton
        kind="close"
        data-win="close"
        aria-label={labels.close}
        data-wisp-tooltip="label"
        disabled={closeDisabled}
        onClick={onClose}
      />
    </div>
  );
}

/** True where the frame must drag the window by hand (the Linux web view). */
export function dragsByHand(userAgent = globalThis.navigator?.userAgent ?? '') {
  return /linux/i.test(userAgent);
}

// The title bar itself, its brand block and its spacer move the window.
const onDragPart = (target, bar) => {
  if (target === bar) return true;
  const part = target.closest?.('.wisp-titlebar__brand, .wisp-titlebar__spacer');
  return Boolean(part && bar.contains(part));
};

/**
 * The frame's window actions over the bridge's current window, or null
 * outside the shell. A failed operation is written to the console.
 */
export function bridgeWindowActions(win = currentWindow()) {
  if (!win) return null;
  const run = (operation) => () => {
    Promise.resolve()
      .then(operation)
      .catch((error) => console.error('команда окна не выполнилась', error));
  };
  return {
    onDragWindow: run(() => win.startDragging()),
    onToggleWindow: run(() => win.toggleMaximize()),
    onMinimize: run(() => win.minimize()),
    onToggleMaximize: run(() => win.toggleMaximize()),
    onClose: run(() => win.close()),
    isMaximized: () => win.isMaximized(),
  };
}

export function WindowFrame({ title, controls, children, onDragWindow, onToggleWindow }) {
  const press = useRef(null);
  const byHand = Boolean(onDragWindow && onToggleWindow) && dragsByHand();
  const handlers = byHand
    ? {
        onPointerDown(event) {
          if (event.button !== 0 || !onDragPart(event.target, event.currentTarget)) return;
          press.current = { x: event.screenX, y: event.screenY };
        },
        onPointerMove(event) {
          const start = press.current;
          if (!start) return;
          if (!(event.buttons & 1)) {
            press.current = null;
            return;
          }
          if (Math.hypot(event.screenX - start.x, event.screenY - start.y) >= DRAG_THRESHOLD) {
            press.current = null;
            onDragWindow();
          }
        },
        onPointerUp() {
          press.current = null;
        },
        onDblClick(event) {
          if (event.button !== 0 || !onDragPart(event.target, event.currentTarget)) return;
          press.current = null;
          onToggleWindow();
        },
      }
    : {};
  return (
    <div class="wisp-window">
      <header class="wisp-titlebar" data-drag-region={byHand ? undefined : 'deep'} data-hand-drag={byHand ? 'true' : undefined} {...handlers}>
        <div class="wisp-titlebar__brand">
          <WispMark product="tarnwick" size={16} />
          <span class="wisp-titlebar__title">{title}</span>
        </div>
        <div class="wisp-titlebar__spacer" />
        {controls}
      </header>
      <div class="wisp-window__body">{children}</div>
    </div>
  );
}
