// The add-server wizard's flow as data: its five steps, the step frame's
// numbers, the transitions with the side effects each asks for, and the
// trust-and-connect operation that turns a probed host into a session.
import { withoutSecrets } from '../connect/connect-form.js';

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
 * one of: addServer, back, probed {target, auth, probe, values}, connected
 * {sessionId}, install, recovered {profile}, installed, openSettings. A
 * failure is no event: it never moves the wizard. The welcome step reached
 * by a recovery carries `restored`, the server whose access came back, for
 * the list to read out.
 * Answers {state, effects}; effects are what the wizard must do besides:
 * ['stopRestore'], ['trustAndConnect'], ['disconnect', sessionId],
 * ['clearTrust']. An event that does not apply to the step changes nothing.
 */
export function wizardTransition(state, event) {
  const same = { state, effects: [] };
  const to = (next, effects = []) => ({ state: { values: state.values, ...next }, effects });
  switch (event.type) {
    case 'addServer':
      return state.step === 'welcome' ? to({ step: 'connect' }, [['stopRestore']]) : same;
    case 'openSettings':
      return to({ step: 'welcome' });
    case 'back':
      if (state.step === 'connect') return to({ step: 'welcome' });
      if (state.step === 'fingerprint') return to({ step: 'connect' }, [['clearTrust']]);
      if (state.step === 'preflight') return to({ step: 'connect' }, [['disconnect', state.sessionId], ['clearTrust']]);
      if (state.step === 'install') return to({ step: 'preflight', sessionId: state.sessionId });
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
        state: { values: withoutSecrets(state.values), step: 'preflight', sessionId: event.sessionId },
        effects: [['clearTrust']],
      };
    case 'install':
      return state.step === 'preflight' ? to({ step: 'install', sessionId: state.sessionId }) : same;
    case 'recovered':
      return state.step === 'preflight'
        ? to({ step: 'welcome', restored: event.profile ?? null }, [['disconnect', state.sessionId]])
        : same;
    case 'installed':
      return state.step === 'install' ? { state, effects: [['disconnect', state.sessionId]] } : same;
    default:
      return same;
  }
}

/**
 * Trust-and-connect over the service: stores the probed key when the probe
 * did not find it known (each attempt, so Trust after a failed login stores
 * it again), then logs in and answers the session id. One run at a time is
 * the caller's (the wizard runs it as an async action).
 */
export function createTrustAndConnect(service) {
  return async (target, auth, probe) => {
    if (needsTrust(probe)) await service.trustHost(target, probe.hostKey);
    return service.connect(target, auth);
  };
}
