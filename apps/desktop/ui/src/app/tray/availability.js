// Whether the desktop shows the tray icon now, as the backend tells it: from
// `tray_launch` at the start, then from every "wisp-tray-availability"
// event (a tray host came, went or restarted). The page never guesses the
// desktop: `reason` is the backend's word for why there is no tray.
import { listen } from '../../bridge/index.js';
import { createListeners } from '../listeners.js';

export const TRAY_AVAILABILITY_EVENT = 'wisp-tray-availability';
const REASONS = new Set(['noHost', 'gnomeNeedsExtension']);

function normalize(value) {
  const available = value?.available !== false;
  const reason = !available && REASONS.has(value?.reason) ? value.reason : available ? null : 'noHost';
  return Object.freeze({ available, reason });
}

/** A store of {available, reason}; a tray is assumed until told otherwise. */
export function createTrayAvailability() {
  let current = normalize({ available: true });
  const listeners = createListeners();
  return {
    get: () => current,
    set(value) {
      const next = normalize(value);
      if (next.available === current.available && next.reason === current.reason) return;
      current = next;
      listeners.emit(current);
    },
    subscribe: (listener) => listeners.add(listener),
  };
}

/** Keeps the store in step with the backend's events for the page's life. */
export function wireTrayAvailability(availability, { on = listen } = {}) {
  return on(TRAY_AVAILABILITY_EVENT, (payload) => availability.set(payload));
}
