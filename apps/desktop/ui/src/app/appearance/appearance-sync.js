// The save loop: keeps `save_appearance` in step with the appearance and the
// language. At most one write is in flight; changes made meanwhile are
// coalesced into the next check, and a text equal to the last one handed to
// write is not sent again.
import { buildAppearanceSnapshot } from './appearance-snapshot.js';

const reportToConsole = (error) => globalThis.reportError?.(error);

export function startAppearanceSync(store, write, initialLanguage, { onError = reportToConsole } = {}) {
  let language = initialLanguage;
  let lastText = null;
  let inFlight = false;
  let scheduled = false;
  let stopped = false;

  function check() {
    scheduled = false;
    if (stopped || inFlight) return;
    const text = JSON.stringify(buildAppearanceSnapshot(store.get(), language));
    if (text === lastText) return;
    lastText = text;
    inFlight = true;
    let pending;
    try {
      pending = Promise.resolve(write(text));
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending
      .catch((error) => onError(error))
      .finally(() => {
        inFlight = false;
        schedule();
      });
  }

  function schedule() {
    if (scheduled || stopped) return;
    scheduled = true;
    queueMicrotask(check);
  }

  const unsubscribe = store.subscribe(schedule);
  schedule();

  return {
    setLanguage(next) {
      language = next;
      schedule();
    },
    stop() {
      stopped = true;
      unsubscribe();
    },
  };
}
