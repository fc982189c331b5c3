// The page of the card overlay window: it mirrors the plug-in's card queue
// into a page store, lets the notice stack render and time the cards, tells
// the plug-in when a card has gone (dismiss) or was opened, and asks it to
// size, place and show the window after every change of what it shows
// (present). The window never shows a card this page has not rendered.
import { render } from 'preact';
import { invoke, listen } from '../bridge/index.js';
import '../kit/index.js';
import { secondaryWindowAppearance } from '../secondary/index.js';
import { mirrorKitAppearance } from '../appearance/kit-mirror.js';
import { LocalizedNoticeStack } from '../notifications/NoticeStack.jsx';
import { NotificationStore } from '../notifications/store.js';
import './cards-page.css';

export const CARD_DURATION = 9000;
const MAX_PRESENT_HEIGHT = 2000;
const PLUGIN = 'plugin:kvr-notifications|';
const CARDS_EVENT = 'kvr-notification-cards';

// A refusal of the plug-in is its code, a plain string; logged as it came.
const logFailure = (error) => console.error('notification card', error);

/**
 * The cards' state over a store: `applySnapshot` mirrors a `CardsSnapshot`,
 * `visibleIds` gives what is shown. `onWithdraw`-free: cards the plug-in
 * withdrew are dismissed here without a call back.
 */
/**
 * The height the window needs: the stack's whole content plus its margins
 * above and below. The content is measured by its layout boxes, not by the
 * box the stack has in the window now (which the window's own height caps),
 * so a window can grow when cards arrive; and not by the scroll height,
 * which counts a card's entrance motion (it rises from 10 px lower): a
 * measure taken during the motion came out taller than the card, and the
 * next one after it shrank the window under the pointer.
 */
export function presentHeight(root) {
  const stack = root.querySelector('.kvr-notices');
  if (!stack) return Math.ceil(root.scrollHeight + 32);
  let bottom = 0;
  for (const card of stack.children) {
    // The stack is positioned, so it is each card's offset parent; offsets
    // leave transforms out.
    const top = card.offsetParent === stack ? card.offsetTop : card.offsetTop - stack.offsetTop;
    bottom = Math.max(bottom, top + card.offsetHeight);
  }
  const style = getComputedStyle(stack);
  const frame = parseFloat(style.paddingBottom) + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
  return Math.ceil(bottom + (Number.isFinite(frame) ? frame : 0) + 32);
}

export function createCardsMirror(store, { log = logFailure } = {}) {
  const publishedIds = new Set();
  let appliedRevision = 0;
  let applying = false;

  const publishItem = (item) => {
    const input = { id: item.id, title: item.title, kind: item.kind, channel: 'in-app', duration: CARD_DURATION, actionable: true, cancellable: false };
    if (item.body !== null && item.body !== undefined) input.body = item.body;
    let result = store.publish(input);
    if (!result.ok && result.reason === 'duplicate') {
      // Withdrawn earlier and queued again: the old entry makes way.
      store.removeFromHistory(item.id);
      result = store.publish(input);
    }
    if (!result.ok) throw new Error(result.reason);
    publishedIds.add(item.id);
  };

  const applyItem = (item) => {
    if (!publishedIds.has(item.id)) {
      publishItem(item);
      // An operation card shows the status and progress it came with; later
      // snapshots change a shown card only through its repeat data.
      if (item.kind === 'operation') store.update(item.id, { status: item.status, progress: item.progress });
    }
    if (item.repeat) {
      const changes = { title: item.title, repeat: item.repeat };
      if (item.body !== null && item.body !== undefined) changes.body = item.body;
      store.update(item.id, changes);
    }
  };

  return {
    get appliedRevision() {
      return appliedRevision;
    },
    get applying() {
      return applying;
    },
    /** True when the snapshot was applied (a lower revision is ignored). */
    applySnapshot(snapshot) {
      if (!snapshot || !Array.isArray(snapshot.items) || !(snapshot.revision >= appliedRevision)) return false;
      appliedRevision = snapshot.revision;
      applying = true;
      try {
        const listed = new Set(snapshot.items.map((item) => item.id));
        for (const id of [...publishedIds]) {
          if (listed.has(id)) continue;
          store.dismiss(id);
          publishedIds.delete(id);
        }
        // One card that cannot be shown never costs the others theirs.
        for (const item of snapshot.items) {
          try {
            applyItem(item);
          } catch (error) {
            log(error);
          }
        }
      } finally {
        applying = false;
      }
      return true;
    },
  };
}

// True when every card the store shows is in the rendered stack: the
// stack renders after the store changes, and until it has, a measure
// would miss cards (in a window not yet on screen the stack's own
// subscription may even come after the first cards).
export function rendersStore(root, store) {
  const rendered = new Set([...root.querySelectorAll('.kvr-notice[data-notice-id]')].map((card) => card.dataset.noticeId));
  return store.getSnapshot().visible.every((notice) => rendered.has(notice.id));
}

export async function startCardsPage({ doc = document } = {}) {
  const root = doc.getElementById('cards');
  if (!root) throw new Error('Missing cards root');

  const store = new NotificationStore({ duration: CARD_DURATION });
  const stopMirror = mirrorKitAppearance(doc.documentElement, doc.body);
  const mirror = createCardsMirror(store);
  let shownIds = new Set();

  const showing = () => !store.isDestroyed && store.getSnapshot().visible.length > 0;

  // The window is sized from a measure of the cards as they are rendered,
  // with their styles and fonts: a present asked before the stack has
  // rendered what the store holds is left out, and the stack's render
  // asks again (the observer below).
  const requestPresent = async () => {
    if (!showing()) return;
    try {
      // Let the stack render what the store now holds; then a current layout
      // starts the loads of the fonts it uses, which are waited for.
      await new Promise((done) => setTimeout(done, 0));
      secondaryWindowAppearance();
      void root.offsetHeight;
      await doc.fonts?.ready;
      if (!showing() || !rendersStore(root, store)) return;
      const height = Math.min(MAX_PRESENT_HEIGHT, presentHeight(root));
      await invoke(`${PLUGIN}notification_cards_present`, { revision: mirror.appliedRevision, height });
    } catch (error) {
      logFailure(error);
    }
  };
  const schedulePresent = () => queueMicrotask(requestPresent);

  store.subscribe(() => {
    const visible = new Set(store.getSnapshot().visible.map((n) => n.id));
    if (!mirror.applying) {
      for (const id of shownIds) {
        if (!visible.has(id)) invoke(`${PLUGIN}notification_cards_dismiss`, { id }).catch(logFailure);
      }
    }
    shownIds = visible;
    schedulePresent();
  });

  const apply = (snapshot) => {
    if (!mirror.applySnapshot(snapshot)) return;
    shownIds = new Set(store.getSnapshot().visible.map((n) => n.id));
    schedulePresent();
  };

  // The queue is read before the first render, so that render already
  // holds the cards (a page that loads as the first card comes shows it).
  await listen(CARDS_EVENT, apply);
  apply(await invoke(`${PLUGIN}notification_cards_snapshot`, {}));

  const language = doc.documentElement.lang === 'en' ? 'en' : 'ru';
  render(
    <LocalizedNoticeStack
      language={language}
      store={store}
      pauseWhenHidden={false}
      onOpen={(notice) => invoke(`${PLUGIN}notification_cards_open`, { id: notice.id })}
    />,
    root,
  );
  schedulePresent();

  // A card rendered into the stack or gone from it: the window follows (the
  // stack's box is capped by the window, so a card added does not resize
  // it). Changes inside a card (a tooltip, a busy button) do not move the
  // window under the pointer.
  new MutationObserver((records) => {
    if (records.some((r) => r.target === root || r.target.classList?.contains('kvr-notices'))) schedulePresent();
  }).observe(root, { childList: true, subtree: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => requestPresent()).observe(root);

  globalThis.addEventListener('pagehide', () => {
    stopMirror();
    render(null, root);
    store.destroy();
  });
}
