// The title bar's close: the notification history is written before the
// window is asked to close; a failed write keeps the window open.
import { describe, expect, test } from 'vitest';
import { WINDOW_COMMAND_FAILED, windowCommands } from '../../src/app/window-controls.js';

function setup({ flush, store = true }) {
  const order = [];
  const errors = [];
  const win = { close: async () => order.push('close'), minimize: async () => order.push('minimize') };
  const notifications = {
    flush: async () => {
      order.push('flush');
      if (flush === 'fails') throw new Error('disk full');
    },
  };
  const commands = windowCommands(win, { store: () => (store ? notifications : null), log: { error: (...args) => errors.push(args) } });
  return { commands, order, errors };
}

describe('close', () => {
  test.each([
    ['a connected store is flushed first', { flush: 'ok' }, ['flush', 'close'], []],
    ['without a store the window closes at once', { store: false }, ['close'], []],
    ['a failed flush leaves the window open and reaches the console', { flush: 'fails' }, ['flush'], [WINDOW_COMMAND_FAILED]],
  ])('%s', async (_name, options, order, logged) => {
    const view = setup(options);
    await view.commands.close();
    expect(view.order).toEqual(order);
    expect(view.errors.map(([line]) => line)).toEqual(logged);
  });
});
