import { describe, expect, test } from 'vitest';
import { createTrayAvailability, TRAY_AVAILABILITY_EVENT, wireTrayAvailability } from '../../src/app/tray/availability.js';
import { decideStartHidden } from '../../src/app/tray/wiring.js';

describe('tray availability', () => {
  test.each([
    [{ available: false, reason: 'gnomeNeedsExtension' }, { available: false, reason: 'gnomeNeedsExtension' }],
    [{ available: false, reason: 'noHost' }, { available: false, reason: 'noHost' }],
    [{ available: false, reason: 'somethingNew' }, { available: false, reason: 'noHost' }],
    [{ available: false }, { available: false, reason: 'noHost' }],
    [{ available: true, reason: 'noHost' }, { available: true, reason: null }],
    [null, { available: true, reason: null }],
  ])('%j is read as %j', (payload, expected) => {
    const availability = createTrayAvailability();
    availability.set(payload);
    expect(availability.get()).toEqual(expected);
  });

  test('the backend events keep the store current; listeners hear changes only', async () => {
    const handlers = {};
    const availability = createTrayAvailability();
    const heard = [];
    availability.subscribe((value) => heard.push(value));
    await wireTrayAvailability(availability, { on: async (name, handler) => (handlers[name] = handler) });
    expect(Object.keys(handlers)).toEqual([TRAY_AVAILABILITY_EVENT]);
    handlers[TRAY_AVAILABILITY_EVENT]({ available: false, reason: 'noHost' });
    handlers[TRAY_AVAILABILITY_EVENT]({ available: false, reason: 'noHost' });
    handlers[TRAY_AVAILABILITY_EVENT]({ available: true, reason: null });
    expect(heard).toEqual([
      { available: false, reason: 'noHost' },
      { available: true, reason: null },
    ]);
  });

  test('the launch answer sets it, and a start minimized without a tray shows the window', async () => {
    const availability = createTrayAvailability();
    const preferences = { get: () => ({ onClose: 'tray', autostartMinimized: true }) };
    const call = async (name) =>
      name === 'tray_launch' ? { minimized: true, trayAvailable: false, trayReason: 'gnomeNeedsExtension' } : null;
    await expect(decideStartHidden(preferences, call, availability)).resolves.toBe(false);
    expect(availability.get()).toEqual({ available: false, reason: 'gnomeNeedsExtension' });
  });
});
