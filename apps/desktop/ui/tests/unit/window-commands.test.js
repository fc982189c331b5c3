// The title bar's close: the notification history is written before the
// window is asked to close, for a bounded time; a write that fails or hangs
// leaves the window open, with the failure on the console.
import { describe, expect, test } from 'vitest';
import { WINDOW_COMMAND_FAILED, windowCommands } from '../../src/app/window/window-controls.js';

function setup({ flush, close, store = true }) {
  const order = [];
  const errors = [];
  const win = {
    close: async () => {
      if (close === 'fails') throw new Error('no window');
      order.push('close');
    },
    minimize: async () => order.push('minimize'),
  };
  const notifications = {
    flush: async () => {
      order.push('flush');
      if (flush === 'fails') throw new Error('disk full');
      if (flush === 'hangs') await new Promise(() => {});
    },
  };
  const commands = windowCommands(win, {
    store: () => (store ? notifications : null),
    log: { error: (...args) => errors.push(args) },
    flushBound: 50,
  });
  return { commands, order, errors };
}

describe('close', () => {
  test.each([
    ['a connected store is flushed first', { flush: 'ok' }, ['flush', 'close'], [], true],
    ['without a store the window closes at once', { store: false }, ['close'], [], true],
    ['a failed flush leaves the window open', { flush: 'fails' }, ['flush'], [WINDOW_COMMAND_FAILED], false],
    ['a flush that never ends is given up after its bound, the window open', { flush: 'hangs' }, ['flush'], [WINDOW_COMMAND_FAILED], false],
    ['a failed close reaches the console', { flush: 'ok', close: 'fails' }, ['flush'], [WINDOW_COMMAND_FAILED], null],
  ])('%s', async (_name, options, order, logged, answer) => {
    const view = setup(options);
    expect(await view.commands.close()).toBe(answer);
    expect(view.order).toEqual(order);
    expect(view.errors.map(([line]) => line)).toEqual(logged);
  });

  test('a second press while the history is written waits for the same close', async () => {
    const view = setup({ flush: 'ok' });
    await Promise.all([view.commands.close(), view.commands.close()]);
    expect(view.order).toEqual(['flush', 'close']);
    await view.commands.close();
    expect(view.order).toEqual(['flush', 'close', 'flush', 'close']);
  });
});
