// The page's notice store on a clock of its own: lifetimes, pauses, limits,
// recurrence, progress and the restore of a stored history.
import { describe, expect, test } from 'vitest';
import { documentText, NotificationStore } from '../../../src/notifications/store.js';

/** A clock the test moves by hand; at most one timer is pending in the store. */
export function manualClock() {
  let now = 0;
  let timers = [];
  return {
    now: () => now,
    schedule(fn, ms) {
      const timer = { at: now + ms, fn };
      timers.push(timer);
      return () => (timers = timers.filter((t) => t !== timer));
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.fn();
      }
      now = end;
    },
    get pending() {
      return timers.length;
    },
  };
}

const makeStore = (options = {}) => {
  const clock = manualClock();
  return { clock, store: new NotificationStore({ clock, ...options }) };
};
const input = (id, extra = {}) => ({ id, title: `Notice ${id}`, kind: 'info', ...extra });
const visibleIds = (store) => store.getSnapshot().visible.map((n) => n.id);

describe('lifetimes', () => {
  test.each([
    ['info', {}, 5000],
    ['success with its own duration', { kind: 'success', duration: 1200 }, 1200],
    ['success with duration 0', { kind: 'success', duration: 0 }, Infinity],
    ['error', { kind: 'error' }, Infinity],
    ['warning', { kind: 'warning' }, Infinity],
    ['running operation', { kind: 'operation' }, Infinity],
  ])('%s', (_name, extra, lifetime) => {
    const { store, clock } = makeStore();
    store.publish(input('a', extra));
    if (lifetime === Infinity) {
      expect(store.getCountdown('a')).toBeNull();
      clock.advance(10_000_000);
      expect(visibleIds(store)).toEqual(['a']);
    } else {
      clock.advance(lifetime - 1);
      expect(visibleIds(store)).toEqual(['a']);
      clock.advance(1);
      expect(visibleIds(store)).toEqual([]);
      expect(store.getSnapshot().history.map((n) => n.id)).toEqual(['a']);
    }
  });

  test('only visible time counts: the fourth notice waits with its full lifetime', () => {
    const { store, clock } = makeStore();
    for (const id of ['a', 'b', 'c', 'd']) store.publish(input(id));
    expect(store.getSnapshot().waiting).toBe(1);
    expect(store.getCountdown('d')).toBeNull();
    clock.advance(3000);
    store.dismiss('a');
    expect(visibleIds(store)).toEqual(['b', 'c', 'd']);
    expect(store.getCountdown('d')).toEqual({ duration: 5000, remaining: 5000, running: true });
    clock.advance(2000);
    expect(visibleIds(store)).toEqual(['d']);
    clock.advance(3000);
    expect(visibleIds(store)).toEqual([]);
  });

  test('pauses stop the countdown: own, global, and they add up', () => {
    const { store, clock } = makeStore();
    store.publish(input('a'));
    clock.advance(1000);
    store.pause('a', 'hover', true);
    store.pause(null, 'document-hidden', true);
    expect(store.getCountdown('a')).toEqual({ duration: 5000, remaining: 4000, running: false });
    clock.advance(60_000);
    store.pause('a', 'hover', false);
    expect(store.getCountdown('a').running).toBe(false);
    store.pause(null, 'document-hidden', false);
    clock.advance(3999);
    expect(visibleIds(store)).toEqual(['a']);
    clock.advance(1);
    expect(visibleIds(store)).toEqual([]);
  });

  test('an operation that completes starts a fresh lifetime; one that fails stays', () => {
    const { store, clock } = makeStore();
    store.publish(input('ok', { kind: 'operation' }));
    store.publish(input('bad', { kind: 'operation' }));
    clock.advance(60_000);
    store.update('ok', { status: 'completed' });
    store.update('bad', { status: 'failed' });
    expect(store.get('ok').read).toBe(false);
    clock.advance(4999);
    expect(visibleIds(store)).toEqual(['ok', 'bad']);
    clock.advance(1);
    expect(visibleIds(store)).toEqual(['bad']);
  });

  test('one timer at most, none after destroy', () => {
    const { store, clock } = makeStore();
    for (const id of ['a', 'b', 'c']) store.publish(input(id));
    expect(clock.pending).toBe(1);
    store.destroy();
    expect(clock.pending).toBe(0);
    expect(() => store.publish(input('d'))).toThrow('NotificationStore is destroyed');
    expect(store.getSnapshot().history).toEqual([]);
  });
});

describe('limits', () => {
  test('the thirteenth in-app notice is refused; external ones go past the queue', () => {
    const { store } = makeStore();
    for (let i = 0; i < 12; i += 1) expect(store.publish(input(`n${i}`))).toEqual({ ok: true });
    expect(store.publish(input('n12'))).toEqual({ ok: false, reason: 'queue-full' });
    expect(store.publish(input('x', { channel: 'external' }))).toEqual({ ok: true });
    expect(store.getSnapshot().waiting).toBe(9);
  });

  test('the 101st notice evicts the oldest that is neither running nor queued', () => {
    const { store } = makeStore();
    store.publish(input('running', { kind: 'operation', channel: 'none' }));
    store.publish(input('queued'));
    for (let i = 0; i < 98; i += 1) store.publish(input(`h${i}`, { channel: 'none' }));
    expect(store.publish(input('new', { channel: 'none' }))).toEqual({ ok: true });
    const ids = store.getSnapshot().history.map((n) => n.id);
    expect(ids).toHaveLength(100);
    expect(ids).not.toContain('h0');
    expect(ids).toContain('running');
    expect(ids).toContain('queued');
  });

  test('a history of only running or queued notices refuses the next one', () => {
    const { store } = makeStore({ historyLimit: 12 });
    for (let i = 0; i < 6; i += 1) store.publish(input(`r${i}`, { kind: 'operation', channel: 'none' }));
    for (let i = 0; i < 6; i += 1) store.publish(input(`q${i}`));
    expect(store.publish(input('x', { channel: 'external' }))).toEqual({ ok: false, reason: 'history-full' });
  });

  test.each([
    [{ visibleLimit: 0 }],
    [{ visibleLimit: 13 }],
    [{ queueLimit: 101 }],
    [{ duration: -1 }],
    [{ duration: 2147483648 }],
    [{ historyLimit: 1.5 }],
  ])('limits %o are refused', (options) => {
    expect(() => new NotificationStore(options)).toThrow('Invalid notification limits');
  });

  test('setVisibleLimit shows more at once', () => {
    const { store } = makeStore();
    for (const id of ['a', 'b', 'c', 'd']) store.publish(input(id));
    store.setVisibleLimit(4);
    expect(visibleIds(store)).toEqual(['a', 'b', 'c', 'd']);
    expect(() => store.setVisibleLimit(13)).toThrow('Invalid visible limit');
  });
});

describe('input', () => {
  const cases = [
    ['a title of only spaces', input('a', { title: '   ' })],
    ['a title of only U+3000', input('a', { title: '\u3000' })],
    ['an id of 257 bytes', input('x'.repeat(257))],
    ['an id of 100 three-byte characters', input('\u20ac'.repeat(100))],
    ['an unpaired surrogate', input('a', { body: 'broken \ud800 text' })],
    ['an unknown kind', input('a', { kind: 'note' })],
    ['a null body', input('a', { body: null })],
    ['a negative duration', input('a', { duration: -1 })],
  ];
  test.each(cases)('%s is refused', (_name, notice) => {
    const { store } = makeStore();
    expect(() => store.publish(notice)).toThrow('Invalid notification');
  });

  test('the blank rule is the store file’s: U+FEFF is no white space, a blank body is fine', () => {
    const { store } = makeStore();
    expect(store.publish(input('a', { title: '\ufeff', body: '  ' }))).toEqual({ ok: true });
    expect(store.publish(input('x'.repeat(256)))).toEqual({ ok: true });
  });

  test('a grouped operation or a bad time is refused', () => {
    const { store } = makeStore();
    expect(() => store.recordOccurrence(input('a', { kind: 'operation' }))).toThrow('Invalid grouped notification');
    expect(() => store.recordOccurrence(input('a'), 8640000000000001)).toThrow('Invalid grouped notification');
  });
});

describe('recurrence, update and do-not-disturb', () => {
  test('recordOccurrence twice: one entry, count 2, newest text, unread, moved to the front', () => {
    const { store } = makeStore();
    store.recordOccurrence(input('g', { title: 'first' }), 1000);
    store.publish(input('other'));
    store.markRead();
    expect(store.recordOccurrence(input('g', { title: 'second', body: 'again' }), 500)).toEqual({ ok: true });
    const [newest] = store.getSnapshot().history;
    expect(newest).toEqual({ repeat: { count: 2, lastAt: 1000 }, id: 'g', title: 'second', body: 'again', kind: 'info', status: 'completed', channel: 'in-app', progress: null, read: false });
    expect(store.publish(input('g'))).toEqual({ ok: false, reason: 'duplicate' });
    expect(store.recordOccurrence(input('other'))).toEqual({ ok: false, reason: 'duplicate' });
    expect(store.recordOccurrence(input('g', { kind: 'success' }))).toEqual({ ok: false, reason: 'duplicate' });
  });

  test('progress never decreases; a finished operation takes no more progress', () => {
    const { store } = makeStore();
    store.publish(input('op', { kind: 'operation' }));
    expect(store.update('op', { progress: 40 })).toBe(true);
    expect(store.update('op', { progress: 30 })).toBe(true);
    expect(store.get('op').progress).toBe(40);
    expect(() => store.update('op', { progress: 100.5 })).toThrow('Invalid progress');
    expect(() => store.update('op', { status: 'done' })).toThrow('Invalid status');
    store.update('op', { status: 'completed' });
    expect(store.update('op', { progress: 90 })).toBe(false);
    expect(store.update('op', { title: 'Renamed' })).toBe(true);
    expect(store.update('missing', { title: 'x' })).toBe(false);
  });

  test('do-not-disturb empties the visible list; notices meanwhile get the channel none', () => {
    const { store } = makeStore();
    store.publish(input('a'));
    store.setDnd(true);
    expect(visibleIds(store)).toEqual([]);
    store.publish(input('b', { channel: 'external' }));
    expect(store.get('b').channel).toBe('none');
    store.setDnd(false);
    expect(visibleIds(store)).toEqual([]);
    expect(() => store.setDnd('yes')).toThrow('Invalid DND state');
  });

  test('remove, mark read and clear', () => {
    const { store } = makeStore();
    store.publish(input('a'));
    store.publish(input('op', { kind: 'operation' }));
    expect(store.removeFromHistory('a')).toBe(true);
    expect(store.removeFromHistory('a')).toBe(false);
    store.markRead('op');
    expect(store.get('op').read).toBe(true);
    store.clearHistory();
    expect(store.getSnapshot().history.map((n) => n.id)).toEqual(['op']);
  });
});

describe('restoreHistory', () => {
  const stored = (extra) => ({ id: 'op', title: 'Install', body: null, kind: 'operation', status: 'running', channel: 'in-app', progress: 37.5, duration: null, cancellable: null, actionable: null, read: true, ...extra });

  test.each([
    ['default: a running notice comes back interrupted and unread', {}, { status: 'interrupted', read: false }],
    ['interruptRunning false: it stays running', { interruptRunning: false }, { status: 'running', read: true }],
  ])('%s', (_name, options, expected) => {
    const { store, clock } = makeStore();
    store.restoreHistory({ version: 1, dnd: true, history: [stored()] }, options);
    expect(store.get('op')).toMatchObject(expected);
    expect(store.getSnapshot().dnd).toBe(true);
    expect(visibleIds(store)).toEqual([]);
    clock.advance(1e9);
    expect(store.getSnapshot().history).toHaveLength(1);
  });

  test.each([
    ['a second version', { version: 2, dnd: false, history: [] }],
    ['no dnd', { version: 1, history: [] }],
    ['a null repeat', { version: 1, dnd: false, history: [stored({ repeat: null })] }],
    ['progress left out', { version: 1, dnd: false, history: [(({ progress, ...rest }) => rest)(stored())] }],
    ['duplicate ids', { version: 1, dnd: false, history: [stored(), stored()] }],
    ['an info notice with progress', { version: 1, dnd: false, history: [stored({ kind: 'info', status: 'completed' })] }],
    ['an unknown key', { version: 1, dnd: false, history: [stored({ revision: 1 })] }],
  ])('%s is refused and nothing is restored', (_name, document) => {
    const { store } = makeStore();
    expect(() => store.restoreHistory(document)).toThrow('Invalid history');
    expect(store.getSnapshot().history).toEqual([]);
  });

  test('only into an empty store', () => {
    const { store } = makeStore();
    store.publish(input('a'));
    expect(() => store.restoreHistory({ version: 1, dnd: false, history: [] })).toThrow('History must be restored before publishing');
  });

  test('the document text leaves absent values out and keeps the order', () => {
    const { store } = makeStore();
    store.restoreHistory({ version: 1, dnd: false, history: [stored({ status: 'completed' })] });
    expect(documentText(store.getDocument())).toBe(
      '{"version":1,"dnd":false,"history":[{"id":"op","title":"Install","kind":"operation","status":"completed","channel":"in-app","progress":37.5,"read":true}]}',
    );
  });
});
