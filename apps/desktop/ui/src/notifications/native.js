// `connectNativeNotifications`: the bridge between a `NotificationStore` and
// the notifications plug-in. It loads the stored history into the store,
// saves every change of the store (quoting the plug-in's revision) and then
// asks the plug-in to deliver each new external notice as an overlay card.
// Saves always come before deliveries, so a deliver only ever names a notice
// the plug-in has stored.
import { documentText } from './store.js';

export const PLUGIN = 'plugin:kvr-notifications|';
export const OPEN_EVENT = 'kvr-notification-open';
export const ERROR_CODES = Object.freeze(['storageUnavailable', 'invalidHistory', 'storageBusy', 'staleHistory', 'deliveryUnavailable', 'unauthorized']);

/** The code of a plug-in refusal (the plug-in rejects with its code, a plain string); nothing for any other failure. */
const codeOf = (failure) => (typeof failure === 'string' ? failure : undefined);

/** The code a failure reaches `onError` with. */
export function normalizeNotificationError(failure) {
  const code = codeOf(failure);
  return ERROR_CODES.includes(code) ? code : 'storageUnavailable';
}

const validRevision = (n) => Number.isSafeInteger(n) && n >= 0;

const connectedStores = new WeakSet();

/**
 * `bridge`: {invoke(command, args) → promise, listen?(event, handler) →
 * promise of stop, onOpen?(notice), onError(code)}. Resolves with the
 * connection {flush(options), retryDelivery(id), close()}.
 */
export async function connectNativeNotifications(store, bridge) {
  if (connectedStores.has(store)) throw new Error('Native notifications already connected');
  connectedStores.add(store);
  const call = (command, args = {}) => bridge.invoke(PLUGIN + command, args);
  const reportError = (failure) => bridge.onError?.(normalizeNotificationError(failure));

  let revision = 0;
  let savedText = '';
  let lastSeenText = '';
  const knownIds = new Set();
  const pending = new Set();
  let currentPass = null;
  let closed = false;
  let stopListening = null;
  let unsubscribe = null;

  const forget = () => {
    stopListening?.();
    stopListening = null;
    unsubscribe?.();
    unsubscribe = null;
    connectedStores.delete(store);
  };

  const load = async () => {
    const loaded = await call('load');
    if (!validRevision(loaded?.revision)) throw new TypeError('Invalid revision');
    return loaded;
  };

  const onOpenEvent = (id) => {
    if (closed || store.isDestroyed || typeof id !== 'string') return;
    const notice = store.get(id);
    if (!notice) return;
    queueMicrotask(async () => {
      try {
        await bridge.onOpen(notice);
        if (!store.isDestroyed) store.markRead(id);
      } catch {
        bridge.onError?.('actionUnavailable');
      }
    });
  };

  // One pass: save while the store's document differs from the plug-in's,
  // then deliver the oldest pending id; again until nothing is left. With
  // `deliver` false it stops once the document is saved.
  const runPass = async ({ deliver }) => {
    // Changes made in the same turn travel in one save.
    await undefined;
    let reloaded = false;
    for (;;) {
      const document = store.getDocument();
      const text = documentText(document);
      if (text !== savedText) {
        let answer;
        try {
          answer = await call('save', { revision, document });
        } catch (failure) {
          // Another save came first: take the plug-in's revision once and
          // write the page's document over it.
          if (codeOf(failure) !== 'staleHistory' || reloaded) throw failure;
          reloaded = true;
          revision = (await load()).revision;
          continue;
        }
        if (answer?.revision !== revision + 1) throw new Error('Invalid revision');
        revision = answer.revision;
        savedText = text;
        continue;
      }
      if (!deliver) return;
      const [id] = pending;
      if (id === undefined) return;
      if (!store.get(id) || store.getSnapshot().dnd) {
        pending.delete(id);
        continue;
      }
      const result = await call('deliver', { id });
      if (result !== 'submitted' && result !== 'suppressed') throw new Error('Invalid delivery response');
      pending.delete(id);
    }
  };

  const settled = (deliver) => documentText(store.getDocument()) === savedText && (!deliver || pending.size === 0);

  /** Saves and delivers until nothing is left; one pass at a time. */
  const flush = async ({ deliver = true } = {}) => {
    if (closed) throw new Error('Native notifications closed');
    for (;;) {
      if (!currentPass) {
        const pass = runPass({ deliver });
        currentPass = pass;
        pass.then(
          () => currentPass === pass && (currentPass = null),
          () => currentPass === pass && (currentPass = null),
        );
      }
      await currentPass;
      if (settled(deliver)) return;
    }
  };

  const onChange = () => {
    if (closed || store.isDestroyed) return;
    const document = store.getDocument();
    const text = documentText(document);
    if (text === lastSeenText) return;
    lastSeenText = text;
    const present = new Set();
    for (const notice of document.history) {
      present.add(notice.id);
      if (knownIds.has(notice.id)) continue;
      knownIds.add(notice.id);
      if (notice.channel === 'external') pending.add(notice.id);
    }
    for (const id of knownIds) {
      if (!present.has(id)) {
        knownIds.delete(id);
        pending.delete(id);
      }
    }
    flush().catch(reportError);
  };

  try {
    const loaded = await load();
    revision = loaded.revision;
    if (bridge.listen && bridge.onOpen) stopListening = await bridge.listen(OPEN_EVENT, onOpenEvent);
    store.restoreHistory(loaded.document, { interruptRunning: false });
    savedText = documentText(loaded.document);
    for (const notice of store.getDocument().history) knownIds.add(notice.id);
    lastSeenText = documentText(store.getDocument());
    unsubscribe = store.subscribe(onChange);
  } catch (error) {
    forget();
    throw error;
  }

  return {
    flush,
    /** Delivers the external notice `id` again. */
    async retryDelivery(id) {
      const notice = store.isDestroyed ? null : store.get(id);
      if (!notice || notice.channel !== 'external') throw new Error('Unknown external notice');
      pending.add(id);
      return flush();
    },
    /**
     * Flushes, then lets the store go. A failed flush leaves the connection
     * as it is (a later close may succeed), unless the store is already
     * destroyed: then it is let go all the same, and either way the
     * failure is passed on.
     */
    async close() {
      try {
        await flush();
      } catch (error) {
        if (store.isDestroyed) {
          closed = true;
          forget();
        }
        throw error;
      }
      closed = true;
      forget();
    },
  };
}
