// The notification centre of the main window: the bell among the title
// bar's controls (with a dot while anything is unread), the window's toasts,
// and the panel with do-not-disturb, a test notice and the whole history.
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Button, Icon, keepFocusIn, WindowControlButton, WindowGlyph } from '../../kit/index.js';
import { MotionController } from '../../kit/motion.js';
import { kitLanguage, notificationKitText } from '../../kit/text.jsx';
import { LocalizedNoticeStack, useNotificationSnapshot } from '../../notifications/NoticeStack.jsx';
import { useTexts } from '../texts/i18n.jsx';
import {
  ERROR_EVENT,
  flushNotifications,
  lastNotificationError,
  notificationsReady,
  notificationStore,
  notify,
  OPEN_EVENT,
  READY_EVENT,
  setNotificationsDnd,
} from './notifications.js';
import { keepToastsClear } from './toast-place.js';
import './notification-centre.css';

const MOBILE = /android|iphone|ipad|ipod/i;
const PANEL_ID = 'twk-notification-panel';

const isError = (notice) => notice.kind === 'error' || notice.status === 'failed';
const isWarning = (notice) => notice.kind === 'warning' || notice.status === 'interrupted';

function EntryMark({ notice, kitT }) {
  if (isError(notice)) {
    return (
      <>
        <span class="wisp-visually-hidden">{`${kitT('notifications.error')} · `}</span>
        <Icon name="circle-x" size={16} className="wisp-history-kind" data-kind="error" />
      </>
    );
  }
  if (isWarning(notice)) {
    return (
      <>
        <span class="wisp-visually-hidden">{`${kitT('notifications.warning')} · `}</span>
        <Icon name="triangle-alert" size={16} className="wisp-history-kind" data-kind="warning" />
      </>
    );
  }
  return null;
}

/**
 * `api`: the main page's notifications (tests pass their own); defaults to
 * the page's module.
 */
export function NotificationCentre({ api }) {
  const page = api ?? DEFAULT_API;
  const { t, language } = useTexts(['common']);
  const lang = kitLanguage(language);
  const kitT = (key) => notificationKitText(lang, key);
  const snapshot = useNotificationSnapshot(page.notificationStore);
  const [open, setOpen] = useState(false);
  const [highlighted, setHighlighted] = useState(null);
  // The store starts after the first screen: the centre draws again when it
  // is ready (its buttons are enabled from then on).
  const [ready, setReady] = useState(() => page.notificationsReady());
  // The page's last reported code; an action's own failure shows as
  // "storageUnavailable"; a successful action clears it.
  const [errorCode, setErrorCode] = useState(() => page.lastNotificationError());
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const panel = useRef(null);
  const motion = useMemo(() => new MotionController('system'), []);
  const mobile = MOBILE.test(globalThis.navigator?.userAgent ?? '');

  useEffect(() => () => motion.dispose(), [motion]);

  // While toasts show, they keep clear of the focused control and the
  // primary buttons.
  const toastSection = useRef(null);
  const showingToasts = snapshot.visible.length > 0;
  useEffect(() => {
    const section = toastSection.current;
    if (!showingToasts || !section) return undefined;
    return keepToastsClear(section);
  }, [showingToasts]);

  const showPanel = () => {
    const element = panel.current;
    if (!element) return;
    if (typeof element.showPopover === 'function') {
      if (!element.matches(':popover-open')) element.showPopover();
    } else setOpen(true);
  };
  const togglePanel = () => {
    const element = panel.current;
    if (element && typeof element.togglePopover === 'function') element.togglePopover();
    else setOpen((o) => !o);
  };
  const panelOpen = () => {
    const element = panel.current;
    return element && typeof element.showPopover === 'function' ? element.matches(':popover-open') : open;
  };
  // A press on the bell while the panel is open closes it: the press itself
  // already did (a click outside the panel), and the click that follows must
  // not open it again.
  const openAtPress = useRef(false);
  const onBellPress = () => {
    openAtPress.current = panelOpen();
  };
  const onBellClick = (event) => {
    const wasOpen = openAtPress.current;
    openAtPress.current = false;
    if (event.detail > 0 && wasOpen) {
      const element = panel.current;
      if (element && typeof element.hidePopover === 'function') {
        if (element.matches(':popover-open')) element.hidePopover();
      } else setOpen(false);
      return;
    }
    togglePanel();
  };

  useEffect(() => {
    const onOpen = (event) => {
      setHighlighted(event.detail ?? null);
      showPanel();
    };
    const onError = () => setErrorCode(page.lastNotificationError());
    const onReady = () => setReady(page.notificationsReady());
    globalThis.addEventListener(OPEN_EVENT, onOpen);
    globalThis.addEventListener(ERROR_EVENT, onError);
    globalThis.addEventListener(READY_EVENT, onReady);
    // Ready between the first render and this effect: no event comes again.
    onReady();
    return () => {
      globalThis.removeEventListener(OPEN_EVENT, onOpen);
      globalThis.removeEventListener(ERROR_EVENT, onError);
      globalThis.removeEventListener(READY_EVENT, onReady);
    };
  }, [page]);

  // Each opening plays the panel's motion and takes the focus. While open, a
  // control that goes away (an entry marked read or removed) hands the focus
  // to its entry, the next entry or the panel's heading, never to the body.
  useLayoutEffect(() => {
    const element = panel.current;
    if (!open || !element) return undefined;
    motion.animate(element, 'notification-open');
    element.focus({ preventScroll: true });
    return keepFocusIn(element, () => element.querySelector('.wisp-history-heading'));
  }, [open]);

  if (mobile) return null;

  const unread = snapshot.history.filter((n) => !n.read).length;

  // Every button of the panel runs through this one wrapper, and every press
  // runs: a press while another action's save is in flight is not dropped
  // (its change joins that flush). The two buttons of the top row wait while
  // busy; an entry's remove and mark-read are always there to press.
  const run = (work) => async () => {
    setBusy(true);
    let failed = false;
    try {
      await work();
    } catch {
      failed = true;
    }
    if (!mounted.current) return;
    setErrorCode(failed ? 'storageUnavailable' : '');
    setBusy(false);
  };

  const dnd = run(() => page.setNotificationsDnd(!snapshot.dnd));
  const test = run(() => page.notify(t('notifications.testTitle'), t('notifications.testBody'), true));
  const remove = (id) =>
    run(() => {
      page.notificationStore.removeFromHistory(id);
      return page.flushNotifications();
    });
  const markRead = (id) =>
    run(() => {
      page.notificationStore.markRead(id);
      return page.flushNotifications();
    });

  const when = (ms) => new Intl.DateTimeFormat(lang, { dateStyle: 'short', timeStyle: 'short' }).format(new Date(ms));

  const toasts = createPortal(
    <LocalizedNoticeStack
      language={language}
      store={page.notificationStore}
      sectionRef={toastSection}
      onOpen={async (notice) => {
        setHighlighted(notice.id);
        showPanel();
      }}
    />,
    document.body,
  );

  return (
    <>
      <WindowControlButton
        kind="notifications"
        unread={unread > 0}
        className="wisp-history-bell"
        aria-label={t('notifications.title', { count: unread })}
        aria-haspopup="dialog"
        aria-expanded={open ? 'true' : 'false'}
        aria-controls={PANEL_ID}
        onPointerDown={onBellPress}
        onClick={onBellClick}
      />
      <div
        ref={panel}
        id={PANEL_ID}
        popover="auto"
        role="dialog"
        tabIndex={-1}
        class="wisp-history-panel wisp-scrollbars"
        data-open={open ? 'true' : undefined}
        aria-label={kitT('notifications.history')}
        onToggle={(event) => setOpen(event.newState === 'open')}
      >
        {open && panelContent()}
      </div>
      {toasts}
    </>
  );

  // Rendered only while the panel is open: a closed panel holds no alert.
  function panelContent() {
    return (
      <>
        <h2 class="wisp-history-heading">{kitT('notifications.history')}</h2>
        <div class="wisp-history-actions">
          <Button
            variant="toggle"
            size="sm"
            aria-pressed={snapshot.dnd ? 'true' : 'false'}
            disabled={!ready}
            aria-disabled={busy ? 'true' : undefined}
            data-action="dnd"
            onClick={dnd}
          >
            {t('notifications.dnd')}
          </Button>
          <Button variant="secondary" size="sm" disabled={!ready} aria-disabled={busy ? 'true' : undefined} data-action="test" onClick={test}>
            {t('notifications.test')}
          </Button>
        </div>
        {errorCode && (
          <p role="alert" class="wisp-history-error">
            {t('notifications.error')}
          </p>
        )}
        {snapshot.history.length === 0 ? (
          <p class="wisp-history-empty">{t('notifications.empty')}</p>
        ) : (
          <ol class="wisp-history-list">
            {snapshot.history.map((notice) => (
              <li
                key={notice.id}
                class="wisp-history-entry"
                data-focus-item
                data-notice-id={notice.id}
                data-unread={notice.read ? undefined : 'true'}
                aria-current={highlighted === notice.id ? 'true' : undefined}
              >
                <strong>
                  <EntryMark notice={notice} kitT={kitT} />
                  {notice.title}
                </strong>
                {notice.repeat && notice.repeat.count > 1 && (
                  <small class="wisp-history-repeat">
                    {' '}×{notice.repeat.count} · <time dateTime={new Date(notice.repeat.lastAt).toISOString()}>{when(notice.repeat.lastAt)}</time>
                  </small>
                )}
                <button
                  type="button"
                  class="wisp-history-remove"
                  aria-label={t('notifications.remove', { title: notice.title })}
                  onClick={remove(notice.id)}
                >
                  <WindowGlyph kind="close" />
                </button>
                {notice.body ? <p>{notice.body}</p> : null}
                <span class="wisp-history-state">{notice.read ? t('notifications.read') : t('notifications.unread')}</span>
                {!notice.read && (
                  <Button
                    variant="ghost"
                    size="sm"
                    className="wisp-history-mark"
                    aria-label={t('notifications.markReadEntry', { title: notice.title })}
                    onClick={markRead(notice.id)}
                  >
                    {t('notifications.markRead')}
                  </Button>
                )}
              </li>
            ))}
          </ol>
        )}
      </>
    );
  }
}

const DEFAULT_API = {
  notificationStore,
  notify,
  setNotificationsDnd,
  flushNotifications,
  notificationsReady,
  lastNotificationError,
};
