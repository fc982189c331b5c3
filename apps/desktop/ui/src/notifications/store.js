// `NotificationStore`: the notices of one page. A plain object without any
// backend access: it checks notices against the history store's limits, keeps
// a bounded history, a queue of notices to show (the first `visibleLimit` are
// visible) and the countdowns that make shown notices expire. Listeners run
// synchronously after every change, once the new snapshot is in place.
import { validText } from './text.js';

const NOTICE_KINDS = Object.freeze(['info', 'success', 'warning', 'error', 'operation']);
const NOTICE_STATUSES = Object.freeze(['running', 'completed', 'failed', 'cancelled', 'interrupted']);
const NOTICE_CHANNELS = Object.freeze(['in-app', 'external', 'none']);

const ID_LIMIT = 256;
const TITLE_LIMIT = 4096;
const BODY_LIMIT = 16384;
const DURATION_LIMIT = 2147483647;
const LAST_AT_LIMIT = 8640000000000000;
const DEFAULT_LIMITS = Object.freeze({ visibleLimit: 3, queueLimit: 12, historyLimit: 100, duration: 5000 });

const DESTROYED = 'NotificationStore is destroyed';
const NOTICE_KEYS = new Set(['repeat', 'id', 'title', 'body', 'kind', 'status', 'channel', 'progress', 'duration', 'cancellable', 'actionable', 'read']);
const INPUT_KEYS = new Set(['id', 'title', 'body', 'kind', 'channel', 'duration', 'cancellable', 'actionable']);

const isSafeCount = (n) => Number.isSafeInteger(n) && n >= 1;
const validDuration = (n) => typeof n === 'number' && Number.isFinite(n) && n >= 0 && n <= DURATION_LIMIT;
const validProgress = (n) => typeof n === 'number' && Number.isFinite(n) && n >= 0 && n <= 100;
const validAt = (n) => Number.isInteger(n) && n >= 0 && n <= LAST_AT_LIMIT;
const validRepeat = (r) =>
  r !== null && typeof r === 'object' && Object.keys(r).every((k) => k === 'count' || k === 'lastAt') && isSafeCount(r.count) && validAt(r.lastAt);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** The status a new notice of `kind` starts with. */
const initialStatus = (kind) => (kind === 'operation' ? 'running' : kind === 'error' ? 'failed' : 'completed');

/**
 * An immutable notice with its keys in the history's order; absent optional
 * values are left out, `progress` is always there (null when unknown).
 */
function noticeRecord(fields) {
  const notice = {};
  if (fields.repeat != null) notice.repeat = Object.freeze({ count: fields.repeat.count, lastAt: fields.repeat.lastAt });
  notice.id = fields.id;
  notice.title = fields.title;
  if (fields.body != null) notice.body = fields.body;
  notice.kind = fields.kind;
  notice.status = fields.status;
  notice.channel = fields.channel;
  notice.progress = fields.progress ?? null;
  if (fields.duration != null) notice.duration = fields.duration;
  if (fields.cancellable != null) notice.cancellable = fields.cancellable;
  if (fields.actionable != null) notice.actionable = fields.actionable;
  notice.read = fields.read;
  return Object.freeze(notice);
}

/** The text of a history document, as the page saves it and compares it. */
export function documentText(document) {
  return JSON.stringify({ version: document.version, dnd: document.dnd, history: document.history.map(noticeRecord) });
}

/** Lifetime of a notice in milliseconds; Infinity for unlimited. */
function lifetimeOf(notice, storeDuration) {
  if (notice.kind === 'error' || notice.kind === 'warning') return Infinity;
  if (notice.status === 'running' || notice.status === 'failed' || notice.status === 'interrupted') return Infinity;
  const duration = notice.duration ?? storeDuration;
  return duration === 0 ? Infinity : duration;
}

// The input of publish and recordOccurrence: null is accepted for none of
// its fields, an absent one is left out.
function validInput(input) {
  if (!isObject(input) || !Object.keys(input).every((k) => INPUT_KEYS.has(k))) return false;
  const { id, title, body, kind, channel, duration, cancellable, actionable } = input;
  if (!validText(id, ID_LIMIT) || !validText(title, TITLE_LIMIT)) return false;
  if (body !== undefined && !validText(body, BODY_LIMIT, { blankAllowed: true })) return false;
  if (!NOTICE_KINDS.includes(kind)) return false;
  if (channel !== undefined && !NOTICE_CHANNELS.includes(channel)) return false;
  if (duration !== undefined && !validDuration(duration)) return false;
  if (cancellable !== undefined && typeof cancellable !== 'boolean') return false;
  if (actionable !== undefined && typeof actionable !== 'boolean') return false;
  return true;
}

// A notice of a restored document: every field as the history file holds it.
function validStoredNotice(notice) {
  if (!isObject(notice) || !Object.keys(notice).every((k) => NOTICE_KEYS.has(k))) return false;
  const { repeat, id, title, body, kind, status, channel, progress, duration, cancellable, actionable, read } = notice;
  if (!validText(id, ID_LIMIT) || !validText(title, TITLE_LIMIT)) return false;
  if (body != null && !validText(body, BODY_LIMIT, { blankAllowed: true })) return false;
  if (!NOTICE_KINDS.includes(kind) || !NOTICE_STATUSES.includes(status) || !NOTICE_CHANNELS.includes(channel)) return false;
  if (typeof read !== 'boolean') return false;
  if (repeat !== undefined && (kind === 'operation' || !validRepeat(repeat))) return false;
  if (duration != null && !validDuration(duration)) return false;
  if (cancellable != null && typeof cancellable !== 'boolean') return false;
  if (actionable != null && typeof actionable !== 'boolean') return false;
  if (!('progress' in notice) || (progress !== null && !validProgress(progress))) return false;
  if (kind !== 'operation' && (progress !== null || status !== initialStatus(kind))) return false;
  return true;
}

const defaultClock = {
  now: () => globalThis.performance.now(),
  schedule: (fn, ms) => {
    const timer = setTimeout(fn, ms);
    return () => clearTimeout(timer);
  },
};

const EMPTY = Object.freeze([]);

export class NotificationStore {
  #visibleLimit;
  #queueLimit;
  #historyLimit;
  #duration;
  #clock;
  #entries = new Map(); // id -> {notice, remaining, since, pauses}
  #queue = [];
  #globalPauses = new Set();
  #listeners = new Set();
  #dnd = false;
  #destroyed = false;
  #cancelTimer = null;
  #snapshot;

  constructor(options = {}) {
    const { visibleLimit, queueLimit, historyLimit, duration } = { ...DEFAULT_LIMITS, ...options };
    const positive = (n) => Number.isSafeInteger(n) && n > 0;
    if (![visibleLimit, queueLimit, historyLimit].every(positive) || visibleLimit > queueLimit || queueLimit > historyLimit || !validDuration(duration)) {
      throw new RangeError('Invalid notification limits');
    }
    this.#visibleLimit = visibleLimit;
    this.#queueLimit = queueLimit;
    this.#historyLimit = historyLimit;
    this.#duration = duration;
    this.#clock = options.clock ?? defaultClock;
    this.#snapshot = Object.freeze({ visible: EMPTY, waiting: 0, history: EMPTY, dnd: false });
  }

  /** The current snapshot: {visible, waiting, history (newest first), dnd}. */
  getSnapshot() {
    return this.#snapshot;
  }

  get isDestroyed() {
    return this.#destroyed;
  }

  #alive() {
    if (this.#destroyed) throw new Error(DESTROYED);
  }

  subscribe(listener) {
    this.#alive();
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** The history document {version, dnd, history} the page saves. */
  getDocument() {
    this.#alive();
    return { version: 1, dnd: this.#dnd, history: this.#snapshot.history };
  }

  /** The notice with `id`, or null. */
  get(id) {
    this.#alive();
    return this.#entries.get(id)?.notice ?? null;
  }

  /** The ids of the visible notices, in queue order. */
  visibleIds() {
    return this.#snapshot.visible.map((n) => n.id);
  }

  // Settles the running countdowns and cancels the pending timer.
  #account() {
    this.#cancelTimer?.();
    this.#cancelTimer = null;
    const now = this.#clock.now();
    for (const entry of this.#entries.values()) {
      if (entry.since === null) continue;
      entry.remaining = Math.max(0, entry.remaining - (now - entry.since));
      entry.since = null;
    }
  }

  // Starts the visible countdowns, publishes the new snapshot, arms the one
  // timer and tells the listeners.
  #commit() {
    const now = this.#clock.now();
    const visibleIds = this.#queue.slice(0, this.#visibleLimit);
    let smallest = Infinity;
    if (this.#globalPauses.size === 0) {
      for (const id of visibleIds) {
        const entry = this.#entries.get(id);
        if (!entry || entry.pauses.size > 0 || !Number.isFinite(entry.remaining)) continue;
        entry.since = now;
        smallest = Math.min(smallest, entry.remaining);
      }
    }
    const history = [...this.#entries.values()].map((e) => e.notice).reverse();
    this.#snapshot = Object.freeze({
      visible: Object.freeze(visibleIds.map((id) => this.#entries.get(id)?.notice).filter(Boolean)),
      waiting: Math.max(0, this.#queue.length - this.#visibleLimit),
      history: Object.freeze(history),
      dnd: this.#dnd,
    });
    if (Number.isFinite(smallest)) this.#cancelTimer = this.#clock.schedule(() => this.#expire(), smallest);
    for (const listener of [...this.#listeners]) listener();
  }

  #expire() {
    if (this.#destroyed) return;
    this.#account();
    this.#queue = this.#queue.filter((id) => (this.#entries.get(id)?.remaining ?? 0) > 0);
    this.#commit();
  }

  #lifetime(notice) {
    return lifetimeOf(notice, this.#duration);
  }

  publish(input) {
    this.#alive();
    if (!validInput(input)) throw new TypeError('Invalid notification');
    return this.#insert(input, undefined);
  }

  recordOccurrence(input, at = Date.now()) {
    this.#alive();
    if (isObject(input) && input.kind === 'operation') throw new TypeError('Invalid grouped notification');
    if (!validAt(at)) throw new TypeError('Invalid grouped notification');
    if (!validInput(input)) throw new TypeError('Invalid notification');
    return this.#insert(input, at);
  }

  #insert(input, at) {
    this.#account();
    const grouped = at !== undefined;
    const existing = this.#entries.get(input.id);
    if (existing) {
      const old = existing.notice;
      if (!grouped || !old.repeat || old.kind !== input.kind) {
        this.#commitIfTimed();
        return { ok: false, reason: 'duplicate' };
      }
      existing.notice = noticeRecord({
        ...old,
        title: input.title,
        body: input.body,
        read: false,
        repeat: { count: Math.min(old.repeat.count + 1, Number.MAX_SAFE_INTEGER), lastAt: Math.max(old.repeat.lastAt, at) },
      });
      this.#entries.delete(input.id);
      this.#entries.set(input.id, existing);
      this.#commit();
      return { ok: true };
    }
    const channel = this.#dnd ? 'none' : (input.channel ?? 'in-app');
    if (channel === 'in-app' && this.#queue.length >= this.#queueLimit) {
      this.#commitIfTimed();
      return { ok: false, reason: 'queue-full' };
    }
    if (this.#entries.size >= this.#historyLimit) {
      const queued = new Set(this.#queue);
      const oldest = [...this.#entries.values()].find((e) => e.notice.status !== 'running' && !queued.has(e.notice.id));
      if (!oldest) {
        this.#commitIfTimed();
        return { ok: false, reason: 'history-full' };
      }
      this.#entries.delete(oldest.notice.id);
    }
    const notice = noticeRecord({
      repeat: grouped ? { count: 1, lastAt: at } : undefined,
      id: input.id,
      title: input.title,
      body: input.body,
      kind: input.kind,
      status: initialStatus(input.kind),
      channel,
      progress: null,
      duration: input.duration,
      cancellable: input.cancellable,
      actionable: input.actionable,
      read: false,
    });
    this.#entries.set(notice.id, { notice, remaining: this.#lifetime(notice), since: null, pauses: new Set() });
    if (channel === 'in-app') this.#queue.push(notice.id);
    this.#commit();
    return { ok: true };
  }

  // A refusal changes nothing, but the countdowns were settled: restart them
  // without telling the listeners.
  #commitIfTimed() {
    const listeners = this.#listeners;
    this.#listeners = new Set();
    try {
      this.#commit();
    } finally {
      this.#listeners = listeners;
    }
  }

  update(id, changes = {}) {
    this.#alive();
    const entry = this.#entries.get(id);
    if (!entry) return false;
    const old = entry.notice;
    const { status, progress, title, body, repeat } = changes;
    if ((status !== undefined || progress !== undefined) && old.status !== 'running') return false;
    if (status !== undefined && !NOTICE_STATUSES.includes(status)) throw new TypeError('Invalid status');
    if (progress !== undefined && progress !== null && !validProgress(progress)) throw new RangeError('Invalid progress');
    if (repeat !== undefined && (old.kind === 'operation' || !validRepeat(repeat))) throw new TypeError('Invalid repeat metadata');
    if ((title !== undefined && !validText(title, TITLE_LIMIT)) || (body !== undefined && !validText(body, BODY_LIMIT, { blankAllowed: true }))) {
      throw new TypeError('Invalid notification text');
    }
    this.#account();
    const nextProgress = progress === undefined ? old.progress : progress === null ? null : Math.max(old.progress ?? 0, progress);
    const statusChanged = status !== undefined && status !== old.status;
    entry.notice = noticeRecord({
      ...old,
      repeat: repeat ?? old.repeat,
      title: title ?? old.title,
      body: body ?? old.body,
      status: status ?? old.status,
      progress: nextProgress,
      read: statusChanged ? false : old.read,
    });
    if (statusChanged) entry.remaining = this.#lifetime(entry.notice);
    this.#commit();
    return true;
  }

  getCountdown(id) {
    this.#alive();
    const entry = this.#entries.get(id);
    if (!entry || !Number.isFinite(entry.remaining) || !this.#queue.slice(0, this.#visibleLimit).includes(id)) return null;
    const elapsed = entry.since === null ? 0 : this.#clock.now() - entry.since;
    return { duration: this.#lifetime(entry.notice), remaining: Math.max(0, entry.remaining - elapsed), running: entry.since !== null };
  }

  /** Takes the notice out of the queue; it stays in the history. */
  dismiss(id) {
    this.#alive();
    const entry = this.#entries.get(id);
    if (!this.#queue.includes(id) && !entry?.pauses.size) return;
    this.#account();
    this.#queue = this.#queue.filter((q) => q !== id);
    entry?.pauses.clear();
    this.#commit();
  }

  removeFromHistory(id) {
    this.#alive();
    if (!this.#entries.has(id)) return false;
    this.#account();
    this.#entries.delete(id);
    this.#queue = this.#queue.filter((q) => q !== id);
    this.#commit();
    return true;
  }

  /** Marks the notice `id` read, or every notice when no id is given. */
  markRead(id) {
    this.#alive();
    const targets = id === undefined ? [...this.#entries.values()] : [this.#entries.get(id)].filter(Boolean);
    const unread = targets.filter((e) => !e.notice.read);
    if (!unread.length) return;
    this.#account();
    for (const entry of unread) entry.notice = noticeRecord({ ...entry.notice, read: true });
    this.#commit();
  }

  /** Deletes every notice that is not running. */
  clearHistory() {
    this.#alive();
    this.#account();
    for (const [id, entry] of this.#entries) if (entry.notice.status !== 'running') this.#entries.delete(id);
    this.#queue = this.#queue.filter((id) => this.#entries.has(id));
    this.#commit();
  }

  setDnd(on) {
    this.#alive();
    if (typeof on !== 'boolean') throw new TypeError('Invalid DND state');
    this.#account();
    this.#dnd = on;
    if (on) {
      this.#queue = [];
      for (const entry of this.#entries.values()) entry.pauses.clear();
    }
    this.#commit();
  }

  setVisibleLimit(n) {
    this.#alive();
    if (!Number.isSafeInteger(n) || n < 1 || n > this.#queueLimit) throw new RangeError('Invalid visible limit');
    this.#account();
    this.#visibleLimit = n;
    this.#commit();
  }

  /** Adds (`on`) or removes a pause reason of the notice `id`, or a global one for null. */
  pause(id, reason, on) {
    this.#alive();
    let set = this.#globalPauses;
    if (id !== null) {
      const entry = this.#entries.get(id);
      if (!entry) return;
      set = entry.pauses;
    }
    if (set.has(reason) === Boolean(on)) return;
    this.#account();
    if (on) set.add(reason);
    else set.delete(reason);
    this.#commit();
  }

  /** Fills an empty store from a history document (newest first). */
  restoreHistory(document, { interruptRunning = true } = {}) {
    this.#alive();
    if (this.#entries.size > 0) throw new Error('History must be restored before publishing');
    const invalid = () => new TypeError('Invalid history');
    if (!isObject(document) || document.version !== 1 || typeof document.dnd !== 'boolean' || !Array.isArray(document.history)) throw invalid();
    if (document.history.length > this.#historyLimit) throw invalid();
    const restored = new Map();
    for (const stored of [...document.history].reverse()) {
      if (!validStoredNotice(stored) || restored.has(stored.id)) throw invalid();
      const interrupted = interruptRunning !== false && stored.status === 'running';
      const notice = noticeRecord(interrupted ? { ...stored, status: 'interrupted', read: false } : stored);
      restored.set(notice.id, { notice, remaining: Infinity, since: null, pauses: new Set() });
    }
    this.#account();
    this.#entries = restored;
    this.#queue = [];
    this.#dnd = document.dnd;
    this.#commit();
  }

  destroy() {
    if (this.#destroyed) return;
    this.#cancelTimer?.();
    this.#cancelTimer = null;
    this.#destroyed = true;
    this.#listeners.clear();
    this.#entries.clear();
    this.#queue = [];
    this.#globalPauses.clear();
    this.#snapshot = Object.freeze({ visible: EMPTY, waiting: 0, history: EMPTY, dnd: this.#dnd });
  }
}
