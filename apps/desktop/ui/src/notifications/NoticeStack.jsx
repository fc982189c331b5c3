// The notice stack: a column of cards for a store's visible notices, each
// with its countdown, an open action and a close button. The cards page
// renders one in the overlay window; the main window renders one over its
// content (its toasts).
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ButtonBase, useAfterFirstFrame, useAsyncAction, useModalHold, useOnScreen, WindowGlyph } from '../kit/index.js';
import { notificationKitText } from '../kit/text.jsx';
import './notices.css';

/** The store's current snapshot, re-read on every change. */
export function useNotificationSnapshot(store) {
  const [snapshot, setSnapshot] = useState(() => store.getSnapshot());
  useEffect(() => {
    if (store.isDestroyed) return undefined;
    setSnapshot(store.getSnapshot());
    return store.subscribe(() => setSnapshot(store.getSnapshot()));
  }, [store]);
  return snapshot;
}

const clampProgress = (value) => (Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0);

const pad = (n) => String(n).padStart(2, '0');
const clockTime = (ms) => {
  const date = new Date(ms);
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
};

function Countdown({ countdown }) {
  const bar = useRef(null);
  const { duration, remaining, running } = countdown;
  useLayoutEffect(() => {
    const element = bar.current;
    if (!element) return undefined;
    const from = duration > 0 ? remaining / duration : 0;
    element.style.transform = `scaleX(${from})`;
    if (!running || typeof element.animate !== 'function') return undefined;
    const animation = element.animate([{ transform: `scaleX(${from})` }, { transform: 'scaleX(0)' }], {
      duration: remaining,
      easing: 'linear',
      fill: 'forwards',
    });
    return () => {
      // Keep the look where it stopped until the next state draws it again.
      if (element.isConnected && animation.playState === 'running') {
        element.style.transform = getComputedStyle(element).transform;
      }
      animation.cancel();
    };
  }, [duration, running]);
  return (
    <div class="kvr-notice-countdown" aria-hidden="true">
      <span ref={bar} />
    </div>
  );
}

function NoticeProgress({ notice }) {
  const track = useRef(null);
  const indeterminate = notice.progress === null;
  const onScreen = useOnScreen(track, indeterminate);
  const value = clampProgress(notice.progress);
  return (
    <label class="kvr-field">
      <span class="kvr-sr-only">{notice.title}</span>
      <span ref={track} class="kvr-progress-wrap" data-indeterminate={indeterminate ? 'true' : undefined} data-on-screen={onScreen ? 'true' : 'false'}>
        <progress class="kvr-progress" max="100" value={indeterminate ? undefined : value} aria-label={notice.title} />
        <span class="kvr-progress-fill" aria-hidden="true" style={{ transform: `scaleX(${value / 100})` }} />
      </span>
    </label>
  );
}

// The states in which an operation's notice says again how it ended.
const ENDED = new Set(['completed', 'failed', 'cancelled', 'interrupted']);

function NoticeCard({ notice, store, labels, onOpen, onClose }) {
  const id = notice.id;
  // The text block is the notice's live region: an alert for an error, else
  // a status. An alert is read out as it comes in; a status region only
  // speaks elements put into it after it is there, so its text (on screen
  // from the start) is hidden from assistive technology until the card has
  // been drawn once, and then put in again as new elements (a screen reader
  // is not told of text that merely stops being hidden). Other words (a
  // repeat, a new body, the end of an operation) come in as new elements
  // too, so that they are heard.
  // Under a modal dialog nothing is heard: the words wait, hidden the same
  // way, until it has closed.
  const urgent = notice.kind === 'error';
  const textRef = useRef(null);
  const drawn = useAfterFirstFrame(urgent);
  const held = useModalHold(textRef);
  const voiced = drawn && !held;
  const quiet = voiced ? undefined : 'true';
  const ended = notice.kind === 'operation' && ENDED.has(notice.status) ? labels.statusFor?.(notice.status) : null;

  useEffect(
    () => () => {
      if (!store.isDestroyed) {
        store.pause(id, 'hover', false);
        store.pause(id, 'focus', false);
      }
    },
    [store, id],
  );

  const pause = (reason, on) => {
    if (!store.isDestroyed) store.pause(id, reason, on);
  };

  // The notice's action: its countdown waits while it runs, and once it
  // succeeded the notice is read and withdrawn even when the card went away
  // meanwhile. A failure is shown on the card, where the focus stays.
  const { run: open, busy, error } = useAsyncAction(
    async () => {
      pause('action', true);
      try {
        await onOpen(notice);
        if (!store.isDestroyed) {
          store.markRead(id);
          store.dismiss(id);
        }
      } finally {
        pause('action', false);
      }
    },
    // Any rejection counts as a failure, even one without a reason.
    { focusOnError: false, mapError: (failure) => failure ?? true },
  );
  const failed = error !== null;

  const countdown = store.isDestroyed ? null : store.getCountdown(id);
  const repeat = notice.repeat && notice.repeat.count >= 2 ? notice.repeat : null;
  // The keys of the text block's elements: new ones once the card is voiced
  // and whenever its words change.
  const turn = JSON.stringify([voiced, notice.title, notice.body ?? '', ended ?? '', repeat ? [repeat.count, repeat.lastAt] : null]);
  return (
    <section
      class="kvr-floating kvr-notice"
      data-kind={notice.kind}
      data-status={notice.status}
      data-notice-id={id}
      onPointerEnter={(event) => event.pointerType !== 'touch' && pause('hover', true)}
      onPointerLeave={(event) => event.pointerType !== 'touch' && pause('hover', false)}
      onFocusIn={() => pause('focus', true)}
      onFocusOut={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget)) pause('focus', false);
      }}
    >
      <button
        type="button"
        class="kvr-window-control kvr-notice-close"
        aria-label={labels.close}
        data-wisp-tooltip="label"
        disabled={busy}
        onClick={(event) => onClose(notice, event.currentTarget)}
      >
        <WindowGlyph kind="close" />
      </button>
      <div ref={textRef} role={urgent ? 'alert' : 'status'} class="kvr-notice-text">
        <h3 key={`${turn}.title`} aria-hidden={quiet}>
          {notice.title}
        </h3>
        {repeat && (
          <small key={`${turn}.repeat`} class="kvr-notice-repeat" aria-hidden={quiet}>
            ×{repeat.count} · <time dateTime={new Date(repeat.lastAt).toISOString()}>{clockTime(repeat.lastAt)}</time>
          </small>
        )}
        {notice.body ? (
          <p key={`${turn}.body`} aria-hidden={quiet}>
            {notice.body}
          </p>
        ) : null}
        {ended && (
          <span key={`${turn}.ended`} class="kvr-sr-only" aria-hidden={quiet}>
            {ended}
          </span>
        )}
      </div>
      {notice.kind === 'operation' && <NoticeProgress notice={notice} />}
      {failed && (
        <p role="alert" class="kvr-notice-error">
          {labels.actionError}
        </p>
      )}
      {onOpen && notice.actionable && (
        <ButtonBase className="kvr-notice-open" busy={busy} disabled={busy} onClick={open}>
          {labels.open}
        </ButtonBase>
      )}
      {countdown && <Countdown countdown={countdown} />}
    </section>
  );
}

function NoticeStack({ store, labels, onOpen, onDismiss, pauseWhenHidden, sectionRef }) {
  const snapshot = useNotificationSnapshot(store);
  const section = useRef(null);
  const cameFrom = useRef(null);
  const pausing = pauseWhenHidden !== false;

  useEffect(() => {
    if (!pausing || store.isDestroyed) return undefined;
    const sync = () => !store.isDestroyed && store.pause(null, 'document-hidden', document.hidden);
    sync();
    document.addEventListener('visibilitychange', sync);
    return () => {
      document.removeEventListener('visibilitychange', sync);
      if (!store.isDestroyed) store.pause(null, 'document-hidden', false);
    };
  }, [store, pausing]);

  const onFocusIn = (event) => {
    const from = event.relatedTarget;
    if (from && !section.current?.contains(from)) cameFrom.current = from;
  };

  const close = (notice, button) => {
    const stack = section.current;
    const focused = stack && button.ownerDocument.activeElement === button;
    let next = null;
    if (focused) {
      const buttons = [...stack.querySelectorAll('.kvr-notice-close')];
      const index = buttons.indexOf(button);
      next = buttons[index + 1] ?? buttons[index - 1] ?? null;
    }
    if (!store.isDestroyed) store.dismiss(notice.id);
    if (focused) {
      const target = next ?? cameFrom.current;
      if (target?.isConnected) target.focus({ preventScroll: true });
    }
    onDismiss?.(notice);
  };

  return (
    <section
      ref={(node) => {
        section.current = node;
        if (sectionRef) sectionRef.current = node;
      }}
      class="kvr-notices"
      aria-label={labels.region}
      onFocusIn={onFocusIn}
    >
      {snapshot.visible.map((notice) => (
        <NoticeCard key={notice.id} notice={notice} store={store} labels={labels} onOpen={onOpen} onClose={close} />
      ))}
    </section>
  );
}

/** The stack with its labels from the kit dictionary in `language` ("en" or Russian). */
export function LocalizedNoticeStack({ language, ...props }) {
  const lang = language === 'en' ? 'en' : 'ru';
  const labels = {
    region: notificationKitText(lang, 'notifications.history'),
    open: notificationKitText(lang, 'notifications.open'),
    close: notificationKitText(lang, 'notifications.dismiss'),
    statusFor: (status) => notificationKitText(lang, `notifications.${status}`),
    actionError: notificationKitText(lang, 'notifications.actionFailed'),
  };
  return <NoticeStack {...props} labels={labels} />;
}
