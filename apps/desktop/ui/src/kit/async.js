// One idiom for an action that waits for an answer (a request, a check, a
// login): whether it runs, the failure of its last run, and which answers
// still count.
//
// - Single flight: a call while a run is in flight gets that run's promise,
//   so a double press sends one request.
// - `cancel()` drops the run in flight: its answer, when it comes, is stale
//   and changes nothing. `dispose()` does the same for good (the screen was
//   left), so no answer acts after unmount.
// - The busy control keeps the focus: buttons show busy as aria-disabled,
//   never disabled, and a failure moves the focus to its notice (`errorRef`
//   of the hook), so the focus never falls to the page body.
import { useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';

const IDLE = Object.freeze({ busy: false, error: null });

/**
 * The store behind `useAsyncAction`, usable without a component.
 * `action(...args, {current})` answers a promise (or a value); `current()`
 * stays true while this run's answer would still count, for what the action
 * receives before its answer (progress events). Options:
 *   mapError(failure)       what is kept as `error` (default: as thrown)
 *   onSuccess(value, ...args), onFailure(error, ...args)  called only for an
 *                           answer that still counts
 *   onChange({busy, error}) every change of the state
 * `run(...args)` answers {ok: true, value} | {ok: false, error} |
 * {stale: true}; it never rejects.
 */
export function createAsyncAction(action, { mapError = (failure) => failure, onSuccess, onFailure, onChange } = {}) {
  let state = IDLE;
  let generation = 0;
  let inFlight = null;
  let disposed = false;

  const set = (next) => {
    state = Object.freeze({ ...state, ...next });
    onChange?.(state);
  };

  function run(...args) {
    if (disposed) return Promise.resolve({ stale: true });
    if (inFlight) return inFlight;
    const mine = ++generation;
    const current = () => !disposed && mine === generation;
    const flight = { current };
    set({ busy: true, error: null });
    const answer = (async () => {
      let value;
      try {
        value = await action(...args, flight);
      } catch (failure) {
        if (!current()) return { stale: true };
        inFlight = null;
        const error = mapError(failure);
        set({ busy: false, error });
        onFailure?.(error, ...args);
        return { ok: false, error };
      }
      if (!current()) return { stale: true };
      inFlight = null;
      set({ busy: false, error: null });
      onSuccess?.(value, ...args);
      return { ok: true, value };
    })();
    inFlight = answer;
    return answer;
  }

  return {
    run,
    get: () => state,
    /** Drops the run in flight (its answer will be stale) and its busy state. */
    cancel() {
      generation += 1;
      inFlight = null;
      if (state.busy && !disposed) set({ busy: false });
    },
    clearError() {
      if (state.error !== null && !disposed) set({ error: null });
    },
    /** No answer counts any more, and no change is reported. */
    dispose() {
      disposed = true;
      generation += 1;
      inFlight = null;
    },
    get disposed() {
      return disposed;
    },
  };
}

/**
 * `useAsyncAction(action, options)` → {run, busy, error, cancel, clearError,
 * errorRef}. `action` and the callbacks may change between renders; the
 * latest ones are used. Answers after unmount are dropped. After a failure
 * the element behind `errorRef` (the screen's error notice) takes the focus;
 * `focusOnError: false` leaves it where it is.
 */
export function useAsyncAction(action, options = {}) {
  const latest = useRef({ action, options });
  latest.current = { action, options };
  const [, rerender] = useReducer((n) => n + 1, 0);
  const errorRef = useRef(null);
  const failedAt = useRef(0);
  const focusedFailure = useRef(0);
  const store = useRef(null);
  if (store.current === null || store.current.disposed) {
    store.current = createAsyncAction((...args) => latest.current.action(...args), {
      mapError: (failure) => (latest.current.options.mapError ?? ((f) => f))(failure),
      onSuccess: (...args) => latest.current.options.onSuccess?.(...args),
      onFailure: (...args) => {
        failedAt.current += 1;
        latest.current.options.onFailure?.(...args);
      },
      onChange: () => rerender(),
    });
  }
  useEffect(() => {
    const own = store.current;
    return () => own.dispose();
  }, []);
  useLayoutEffect(() => {
    if (failedAt.current === focusedFailure.current) return;
    focusedFailure.current = failedAt.current;
    if (latest.current.options.focusOnError === false) return;
    const notice = errorRef.current;
    if (notice && notice.isConnected) {
      if (!notice.hasAttribute('tabindex')) notice.setAttribute('tabindex', '-1');
      notice.focus({ preventScroll: false });
    }
  });
  const { busy, error } = store.current.get();
  const own = store.current;
  return { run: own.run, busy, error, cancel: own.cancel, clearError: own.clearError, errorRef };
}

/**
 * Focuses the element behind `ref` each time `trigger` turns to a new value
 * other than null, undefined or false: a failure reported by a store rather
 * than by `useAsyncAction` (its notice), a result that replaced the control.
 */
export function useFocusOn(ref, trigger) {
  useLayoutEffect(() => {
    if (trigger === null || trigger === undefined || trigger === false) return;
    const element = ref.current;
    if (!element || !element.isConnected) return;
    if (!element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
    element.focus({ preventScroll: false });
  }, [trigger]);
}
