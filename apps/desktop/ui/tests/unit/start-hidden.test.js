import { afterEach, describe, expect, test, vi } from 'vitest';
import { decideStartHidden } from '../../src/app/tray/wiring.js';

const preferences = (autostartMinimized) => ({ get: () => ({ onClose: 'tray', autostartMinimized }) });

describe('decideStartHidden', () => {
  test.each([
    [{ minimized: true, trayAvailable: true }, true, true],
    [{ minimized: true, trayAvailable: true }, false, false],
    [{ minimized: true, trayAvailable: false }, true, false],
    [{ minimized: false, trayAvailable: true }, true, false],
    [{ minimized: 'true', trayAvailable: true }, true, false],
    [null, true, false],
  ])('launch %j with start minimized %s: hidden %s', async (launch, minimized, hidden) => {
    const calls = [];
    const call = async (name, args) => {
      calls.push([name, args]);
      return name === 'tray_launch' ? launch : null;
    };
    await expect(decideStartHidden(preferences(minimized), call)).resolves.toBe(hidden);
    expect(calls).toEqual(hidden ? [['tray_launch', {}], ['app_start_hidden', {}]] : [['tray_launch', {}]]);
  });

  test.each([
    ['tray_launch', 'Command tray_launch not found'],
    ['app_start_hidden', 'Command app_start_hidden not found'],
  ])('a failing %s fails the decision', async (failing, message) => {
    const call = async (name) => {
      if (name === failing) throw message;
      return { minimized: true, trayAvailable: true };
    };
    await expect(decideStartHidden(preferences(true), call)).rejects.toBe(message);
  });
});

// A start at sign-in whose tray host comes later (the panel and the
// autostart entries start together): the backend says how long to wait for
// one, and the decision waits that long at most. `hostAt`: when the host
// shows the icon (ms after the start; null: never); `heard`: whether its
// availability event reaches the page (false: it came while the page was
// setting up its listening, and only a second ask finds it); `shownAt`:
// when the window comes on screen by other means, a second start of the
// program for one ('before': already when the page asks).
describe('decideStartHidden with a late tray host', () => {
  const BOUND = 20000;
  afterEach(() => vi.useRealTimers());

  // The page's document as the window's visibility makes it: hidden until
  // the window is shown.
  const windowDocument = (visible) => {
    const listeners = new Set();
    return {
      visibilityState: visible ? 'visible' : 'hidden',
      listeners,
      addEventListener(type, listener) {
        if (type === 'visibilitychange') listeners.add(listener);
      },
      removeEventListener(type, listener) {
        if (type === 'visibilitychange') listeners.delete(listener);
      },
      show() {
        this.visibilityState = 'visible';
        for (const listener of [...listeners]) listener();
      },
    };
  };

  test.each([
    ['a host within the bound keeps the run hidden', { hostAt: 10000 }, { hidden: true, at: 10000 }],
    ['a host just before the bound ends keeps it hidden', { hostAt: BOUND - 1 }, { hidden: true, at: BOUND - 1 }],
    ['a host whose event came before the listening is found by the second ask', { hostAt: 0, heard: false }, { hidden: true, at: 0 }],
    ['a host after the bound: the window shows at the bound', { hostAt: BOUND + 5000 }, { hidden: false, at: BOUND }],
    ['no host at all: the window shows at the bound', { hostAt: null }, { hidden: false, at: BOUND }],
    ['a tray that says it is gone does not count', { hostAt: 3000, gone: true }, { hidden: false, at: BOUND }],
    ['the window shown during the wait ends it at once', { hostAt: null, shownAt: 4000 }, { hidden: false, at: 4000 }],
    ['a host after the window was shown keeps it shown', { hostAt: 8000, shownAt: 4000 }, { hidden: false, at: 4000 }],
    ['a window already shown when the page asks waits for nothing', { hostAt: 3000, shownAt: 'before' }, { hidden: false, at: 0 }],
  ])('%s', async (_name, row, expected) => {
    vi.useFakeTimers({ now: 0 });
    const { hostAt, heard = true, gone = false, shownAt = null } = row;
    let hostThere = false;
    const handlers = new Set();
    let stopped = 0;
    const calls = [];
    const call = async (name) => {
      calls.push(name);
      if (name !== 'tray_launch') return null;
      return { minimized: true, trayAvailable: hostThere, trayReason: hostThere ? null : 'noHost', hostWaitMs: hostThere ? 0 : BOUND };
    };
    const on = async (name, handler) => {
      expect(name).toBe('wisp-tray-availability');
      if (!heard) hostThere = true;
      else handlers.add(handler);
      return () => {
        stopped += 1;
        handlers.delete(handler);
      };
    };
    if (hostAt !== null && heard) {
      setTimeout(() => {
        hostThere = !gone;
        for (const handler of handlers) handler({ available: !gone, reason: gone ? 'noHost' : null });
      }, hostAt);
    }
    const doc = windowDocument(shownAt === 'before');
    if (typeof shownAt === 'number') setTimeout(() => doc.show(), shownAt);
    const availability = { values: [], set(value) { this.values.push(value); } };
    let settledAt = null;
    const decision = decideStartHidden(preferences(true), call, availability, on, doc).then((hidden) => {
      settledAt = Date.now();
      return hidden;
    });
    await vi.advanceTimersByTimeAsync(BOUND + 10000);
    await expect(decision).resolves.toBe(expected.hidden);
    expect(settledAt).toBe(expected.at);
    expect(calls.filter((name) => name === 'app_start_hidden').length).toBe(expected.hidden ? 1 : 0);
    // The listening ends with the wait (a window already shown needs none).
    expect(handlers.size).toBe(0);
    expect(doc.listeners.size).toBe(0);
    if (expected.hidden) expect(availability.values.at(-1)).toMatchObject({ available: true });
    expect(stopped).toBe(shownAt === 'before' ? 0 : 1);
  });

  test('a failing listening fails the decision', async () => {
    const call = async () => ({ minimized: true, trayAvailable: false, trayReason: 'noHost', hostWaitMs: BOUND });
    const on = async () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    };
    await expect(decideStartHidden(preferences(true), call, null, on, windowDocument(false))).rejects.toBe(
      'Command plugin:event|listen not allowed by ACL',
    );
  });
});
