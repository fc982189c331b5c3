// The add-server wizard's flow as data: its five steps, the step frame's
// numbers, the transitions with the side effects each asks for, and the
// trust-and-connect operation that turns a probed host into a session.
import { keptAuth, refusedField, withoutSecrets } from '../connect/connect-form.js';

/**
 * Codes of a sign-in the server (or the key file) refused: sending the same
 * credentials again cannot help and may get this computer's address blocked,
 * so the wizard takes the user back to the form to mend them.
 */
const SIGN_IN_REFUSED = Object.freeze(['SSH_AUTH_FAILED', 'SSH_KEY_FILE']);

/**
 * Codes of a connection that had worked and is gone (the server closed it,
 * the network went silent, or the backend no longer holds the session): a
 * new sign-in with what the wizard kept mends it, nothing on the form does.
 */
const CONNECTION_LOST = Object.freeze(['SSH_CONNECTION_LOST', 'SSH_SESSION_NOT_FOUND']);

/** True for an error that a new sign-in to the same server mends. */
export function isConnectionLost(error) {
  return CONNECTION_LOST.includes(error?.code);
}

/** True for an error of trust-and-connect that belongs on the connect form. */
export function isSignInRefused(error) {
  return SIGN_IN_REFUSED.includes(error?.code);
}

/**
 * What Escape presses on each step, the first of these footer buttons that
 * is there and enabled: Cancel of a running sign-in or probe, and Back where
 * going back loses nothing typed (not on the connect form, whose fields
 * would go; not on the welcome step, the first).
 */
export const ESCAPE_ACTIONS = Object.freeze({
  connect: ['cancel'],
  fingerprint: ['cancel', 'back'],
  preflight: ['back'],
  install: ['back'],
});

/** The steps in order, with their label keys in the `common` namespace. */
const WIZARD_STEPS = [
  { id: 'welcome', labelKey: 'wizard.appSteps.app' },
  { id: 'connect', labelKey: 'wizard.appSteps.connect' },
  { id: 'fingerprint', labelKey: 'wizard.appSteps.fingerprint' },
  { id: 'preflight', labelKey: 'wizard.appSteps.preflight' },
  { id: 'install', labelKey: 'wizard.appSteps.install' },
];

/**
 * The step frame for a step: its index, the numbers of the progress label
 * and counter ({current, total}) and the label keys of all five bars.
 */
export function stepFrame(step) {
  const index = Math.max(0, WIZARD_STEPS.findIndex((s) => s.id === step));
  return {
    index,
    current: index + 1,
    total: WIZARD_STEPS.length,
    labelKey: WIZARD_STEPS[index].labelKey,
    labelKeys: WIZARD_STEPS.map((s) => s.labelKey),
  };
}

/** The id a host key is kept under: host trimmed and lower-cased, ":", port. */
export function hostId(target) {
  return `${String(target.host).trim().toLowerCase()}:${target.port}`;
}

/** A key the backend does not yet trust must be stored before the login. */
function needsTrust(probe) {
  return probe?.status?.kind !== 'known';
}

/**
 * The wizard's transitions. `state` is {step, ...fields, values}; `event`
 * one of: addServer, back, probed {target, auth, probe,
 * values}, connected {sessionId}, refused {error}, install, recovered,
 * installed, openSettings, reconnected {sessionId} (a new sign-in replaced a
 * lost connection on the checks or the install step: the step stays, with the
 * new session), usePassword (from the checks back to the form, set to sign in
 * with a password). From the checks on, the
 * wizard keeps the target and the sign-in without its secret (`keptAuth`) to
 * sign in again.
 * `refused` (the server or the key file refused the sign-in) returns from the
 * host-key step to the form, its password or passphrase emptied, with the
 * error and the field to mend as `refused` {error, field}.
 * Answers {state, effects}; effects are what the wizard must do besides:
 * ['stopRestore'], ['trustAndConnect'], ['disconnect', sessionId],
 * ['clearTrust']. An event that does not apply to the step changes nothing.
 */
export function wizardTransition(state, event) {
  const same = { state, effects: [] };
  const to = (next, effects = []) => ({ state: { values: state.values, ...next }, effects });
  const signedIn = { sessionId: state.sessionId, target: state.target, auth: state.auth };
  switch (event.type) {
    case 'addServer':
      return state.step === 'welcome' ? to({ step: 'connect' }, [['stopRestore']]) : same;
    case 'openSettings':
      return to({ step: 'welcome' });
    case 'back':
      if (state.step === 'connect') return to({ step: 'welcome' });
      if (state.step === 'fingerprint') return to({ step: 'connect' }, [['clearTrust']]);
      if (state.step === 'preflight') return to({ step: 'connect' }, [['disconnect', state.sessionId], ['clearTrust']]);
      if (state.step === 'install') return to({ step: 'preflight', ...signedIn });
      return same;
    case 'probed': {
      if (state.step !== 'connect') return same;
      const next = {
        state: { values: event.values, step: 'fingerprint', target: event.target, auth: event.auth, probe: event.probe },
        effects: [['clearTrust']],
      };
      if (!needsTrust(event.probe)) next.effects.push(['trustAndConnect']);
      return next;
    }
    case 'connected':
      // The login belongs to the wizard: it lands on the checks even when the
      // settings were opened meanwhile.
      return {
        state: {
          values: withoutSecrets(state.values),
          step: 'preflight',
          sessionId: event.sessionId,
          target: state.target,
          auth: keptAuth(state.auth),
        },
        effects: [['clearTrust']],
      };
    case 'reconnected':
      if ((state.step !== 'preflight' && state.step !== 'install') || !state.target) return same;
      return to({ step: state.step, ...signedIn, sessionId: event.sessionId }, [['disconnect', state.sessionId]]);
    case 'usePassword':
      if (state.step !== 'preflight') return same;
      return to({ step: 'connect', values: { ...state.values, method: 'password', password: '' }, refused: { field: 'password' } }, [
        ['disconnect', state.sessionId],
        ['clearTrust'],
      ]);
    case 'refused': {
      if (state.step !== 'fingerprint') return same;
      const { values, field } = refusedField(state.values, event.error?.code);
      return { state: { values, step: 'connect', refused: { error: event.error, field } }, effects: [['clearTrust']] };
    }
    case 'install':
      return state.step === 'preflight' ? to({ step: 'install', ...signedIn }) : same;
    case 'recovered':
      return state.step === 'preflight' ? to({ step: 'welcome' }, [['disconnect', state.sessionId]]) : same;
    case 'installed':
      return state.step === 'install' ? { state, effects: [['disconnect', state.sessionId]] } : same;
    default:
      return same;
  }
}

/**
 * Trust-and-connect over the service: stores the probed key when the backend
 * does not know it yet, then logs in and answers the session id. A key this
 * wizard already stored for the host is not stored again, so a failed login
 * is retried without a second trust. One run at a time is the caller's (the
 * wizard runs it as an async action).
 */
export function createTrustAndConnect(service) {
  const stored = new Set();
  return async (target, auth, probe) => {
    const key = `${hostId(target)} ${probe.hostKey.fingerprint}`;
    if (needsTrust(probe) && !stored.has(key)) {
      await service.trustHost(target, probe.hostKey);
      stored.add(key);
    }
    return service.connect(target, auth);
  };
}
