// The add-server wizard as a store: its step and what passes between the
// steps (form values, target, credentials, probe, session), and the
// trust-and-connect run that the host-key step shows. The transitions are
// the pure rules of `wizardTransition`; this store carries out their effects.
import { createAsyncAction } from '../../kit/async.js';
import { normalizeError } from '../errors/errors.js';
import { defaultConnectValues } from '../screens/connect/connect-form.js';
import { createTrustAndConnect, wizardTransition } from '../screens/wizard/wizard-flow.js';
import { createListeners } from '../listeners.js';

const INITIAL_WIZARD_STEP_STATE = Object.freeze({
  step: 'welcome',
  // The connect form as last probed, and per step its fields.
  values: Object.freeze(defaultConnectValues()),
  target: undefined,
  auth: undefined,
  probe: undefined,
  sessionId: undefined,
  // On the welcome step after a recovery: the server whose access came
  // back, until the server list has read that out.
  restored: undefined,
  // Trust-and-connect as the host-key screen shows it.
  trust: Object.freeze({ busy: false, error: null }),
});

// Fields that belong to one step: every transition passes on only those its
// new step is given.
const STEP_FIELDS = ['target', 'auth', 'probe', 'sessionId', 'restored'];

/**
 * `service` is the ServerSetupService; `onStopRestore()` is called when the
 * user starts adding a server (the start-up chain must not open the last one
 * any more).
 */
export function createWizardStore({ service, onStopRestore = () => {} }) {
  let state = INITIAL_WIZARD_STEP_STATE;
  let mounted = false;
  const listeners = createListeners();
  const trustAndConnect = createTrustAndConnect(service);

  const set = (patch) => {
    state = Object.freeze({ ...state, ...patch });
    listeners.emit(state);
  };

  // Stores the probed key when needed, logs in and moves to the checks. It
  // belongs to the wizard: once started it runs to its end, and its success
  // lands on the checks wherever the wizard is; a session that arrives after
  // unmount is ended. One run at a time, so a second press of Trust sends
  // nothing. A failure stays on the host-key step with its error, and Trust
  // runs it again; a failure of an attempt made for an earlier probe is not
  // shown.
  const trust = createAsyncAction(
    async (target, auth, probe) => {
      const sessionId = await trustAndConnect(target, auth, probe);
      if (!mounted) disconnect(sessionId);
      return sessionId;
    },
    {
      mapError: normalizeError,
      onChange: ({ busy, error }) => mounted && set({ trust: { busy, error } }),
      onSuccess: (sessionId) => mounted && dispatch({ type: 'connected', sessionId }),
      onFailure: (_error, _target, _auth, probe) => {
        if (probe !== state.probe) trust.clearError();
      },
    },
  );

  // Applies a wizard event to `from` (the current state unless given) and
  // carries out the effects it asks for.
  function dispatch(event, from = state) {
    const slice = { step: from.step, values: from.values };
    for (const field of STEP_FIELDS) if (from[field] !== undefined) slice[field] = from[field];
    const { state: next, effects } = wizardTransition(slice, event);
    if (next !== slice) {
      const cleared = Object.fromEntries(STEP_FIELDS.map((field) => [field, undefined]));
      set({ ...cleared, ...next });
    }
    for (const [effect, argument] of effects) {
      if (effect === 'stopRestore') onStopRestore();
      else if (effect === 'clearTrust') trust.clearError();
      else if (effect === 'disconnect') disconnect(argument);
      else if (effect === 'trustAndConnect') runTrust();
    }
  }

  // Not awaited: the user moves on at once and a failure changes nothing.
  function disconnect(sessionId) {
    if (typeof sessionId !== 'string' || sessionId === '') return;
    try {
      service.disconnect(sessionId).catch(() => {});
    } catch {
      // The session ends on the backend's idle limit.
    }
  }

  function runTrust() {
    const { target, auth, probe } = state;
    if (!target || !auth || !probe) return;
    trust.run(target, auth, probe);
  }

  return {
    get: () => state,
    subscribe: (listener) => listeners.add(listener),
    mount() {
      mounted = true;
    },
    unmount() {
      mounted = false;
    },

    openSettings() {
      dispatch({ type: 'openSettings' });
    },

    /** The welcome step's primary button and the servers screen's "add". */
    addServer() {
      dispatch({ type: 'addServer' }, { ...state, step: 'welcome', sessionId: undefined });
    },

    /** Back on the connect, fingerprint, preflight or install step. */
    back() {
      if (state.step === 'fingerprint' && trust.get().busy) return;
      dispatch({ type: 'back' });
    },

    /** The connect screen's probe answered: {target, auth, probe, values}. */
    probed({ target, auth, probe, values }) {
      if (state.step !== 'connect') return;
      dispatch({ type: 'probed', target, auth, probe, values });
    },

    /** The host-key screen's Trust button. */
    trust() {
      if (state.step !== 'fingerprint') return;
      runTrust();
    },

    /** Install agent on the checks step (the report is the screen's). */
    install() {
      dispatch({ type: 'install' });
    },

    /** Access was restored on the checks step (the saved profile). */
    recovered(profile) {
      dispatch({ type: 'recovered', profile });
    },

    /**
     * The server list has read the restored access out: a later showing of
     * the welcome step does not say it again.
     */
    restoredSaid(restored) {
      if (restored !== undefined && state.restored === restored) set({ restored: undefined });
    },

    /** The installation finished; the install step shows its done state. */
    installed() {
      dispatch({ type: 'installed' });
    },
  };
}
