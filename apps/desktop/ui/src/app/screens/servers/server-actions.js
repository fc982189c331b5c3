// Operations of the server list, one run per server at a time: the busy
// servers are a set, so an operation on one server never clears the busy
// marking of another, and a second press on a busy server sends nothing.
import { useEffect, useReducer, useRef } from 'preact/hooks';
import { createAsyncAction } from '../../../kit/async.js';
import { normalizeError } from '../../errors/errors.js';

/**
 * Per-server runs over the kit's async action. `run(id, kind, operation)`
 * answers the action's result ({ok, value} | {ok: false, error} | {stale})
 * or null when that server is busy already. `busy(id)` is the kind of the
 * operation in flight for `id` ("open", "update", "forget") or null.
 * Answers after unmount are dropped.
 */
export function createServerActions(onChange = () => {}) {
  const actions = new Map();
  const kinds = new Map();
  let disposed = false;

  const actionFor = (id) => {
    let action = actions.get(id);
    if (!action) {
      action = createAsyncAction((operation) => operation(), { mapError: normalizeError, onChange: () => onChange() });
      actions.set(id, action);
    }
    return action;
  };

  return {
    run(id, kind, operation) {
      if (disposed || kinds.has(id)) return Promise.resolve(null);
      kinds.set(id, kind);
      const answer = actionFor(id).run(operation);
      return answer.then((result) => {
        if (!disposed) {
          kinds.delete(id);
          onChange();
        }
        return result;
      });
    },
    busy: (id) => kinds.get(id) ?? null,
    anyBusy: () => kinds.size > 0,
    dispose() {
      disposed = true;
      for (const action of actions.values()) action.dispose();
      actions.clear();
      kinds.clear();
    },
  };
}

/** `createServerActions` for a component: it re-renders on every change. */
export function useServerActions() {
  const [, rerender] = useReducer((n) => n + 1, 0);
  const store = useRef(null);
  if (store.current === null) store.current = createServerActions(() => rerender());
  useEffect(() => {
    const own = store.current;
    return () => own.dispose();
  }, []);
  return store.current;
}
