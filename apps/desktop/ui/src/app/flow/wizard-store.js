// The add-server wizard as a store: its step and what passes between the
// steps (form values, target, credentials, probe, session), and the
// trust-and-connect run that the host-key step shows. The transitions are
// the pure rules of `wizardTransition`; this store carries out their effects.
import { createAsyncAction } from '../../kit/async.js';
import { normalizeError } from '../errors/errors.js';
import { authAgain, defaultConnectValues } from '../screens/connect/connect-form.js';
import { createTrustAndConnect, isSignInRefused, wizardTransition } from '../screens/wizard/wizard-flow.js';
import { createListeners } from '../listeners.js';

const INITIAL_WIZARD_STEP_STATE = Object.freeze({
  step: 'welcome',
  // The connect form as last probed, and per step its fields.
  values: Object.freeze(defaultConnectValues()),
  target: undefined,
  auth: undefined,
  probe: undefined,
  sessionId: undefined,
  // The sign-in the server refused, shown on the connect form: {error, field}.
  refused: undefined,
  // Trust-and-connect as the host-key screen shows it.
  trust: Object.freeze({ busy: false, error: null }),
});

const STEP_FIELDS = ['target', 'auth', 'probe', 'sessionId', 'refused'];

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
  // nothing. A failure of an attempt made for an earlier probe is not shown.
  // A refused sign-in goes back to the form at once: the host-key step never
  // sends refused credentials again. A cancelled sign-in's session, when it
  // comes after all, is ended.
  const trust = createAsyncAction(
    async (target, auth, probe, flight) => {
      const sessionId = await trustAndConnect(target, auth, probe);
      if (!mounted || !flight.current()) disconnect(sessionId);
      return sessionId;
    },
    {
      mapError: normalizeError,
      onChange: ({ busy, error }) => mounted && set({ trust: { busy, error } }),
      onSuccess: (sessionId) => mounted && dispatch({ type: 'connected', sessionId }),
      onFailure: (error, _target, _auth, probe) => {
        if (probe !== state.probe) {
          trust.clearError();
        } else if (isSignInRefused(error) && state.step === 'fingerprint') {
          dispatch({ type: 'refused', error });
        }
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

    /**
     * Cancel while signing in: the attempt is abandoned (a session that
     * still comes is ended) and the form comes back as it was.
     */
    cancelSignIn() {
      if (state.step !== 'fingerprint' || !trust.get().busy) return;
      trust.cancel();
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

    /**
     * Signs in again after the connection of the checks or the install step
     * was lost, with the kept target and sign-in and the secret typed again
     * (the password, or the key's passphrase; ignored when the key has
     * none). Answers the new session id, which the step now uses, or null
     * when the step was left meanwhile (that session is ended). Rejects with
     * the sign-in's error.
     */
    async reconnect(secret) {
      const { step, target, auth, sessionId } = state;
      if ((step !== 'preflight' && step !== 'install') || !target || !auth) return null;
      const fresh = await service.connect(target, authAgain(auth, secret));
      if (!mounted || state.step !== step || state.sessionId !== sessionId) {
        disconnect(fresh);
        return null;
      }
      dispatch({ type: 'reconnected', sessionId: fresh });
      return fresh;
    },

    /** From the checks to the form, to sign in with a password instead of a key. */
    usePassword() {
      dispatch({ type: 'usePassword' });
    },

    /** Install agent on the checks step (the report is the screen's). */
    install() {
      dispatch({ type: 'install' });
    },

    /** Access was restored on the checks step. */
    recovered() {
      dispatch({ type: 'recovered' });
    },

    /** The installation finished; the install step shows its done state. */
    installed() {
      dispatch({ type: 'installed' });
    },
  };
}
