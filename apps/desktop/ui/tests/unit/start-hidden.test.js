import { describe, expect, test } from 'vitest';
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
