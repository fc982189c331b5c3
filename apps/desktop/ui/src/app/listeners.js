// The listeners of one page store. `add` returns the call that removes the
// listener again; `emit` calls every listener with the new state, over a
// copy of the set, so a listener that unsubscribes or subscribes another
// while it is called does not disturb the round.
export function createListeners() {
  const listeners = new Set();
  return {
    add(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    emit(value) {
      for (const listener of [...listeners]) listener(value);
    },
    get size() {
      return listeners.size;
    },
  };
}
