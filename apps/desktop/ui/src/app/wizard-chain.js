// What `SetupWizard` decides outside its markup: which screen fills the
// window, the start-up chain (start-up update check, then the restore of the
// last server), the manual update check, and the server transitions around
// it, and the add-server wizard's steps with what passes between them (form
// values, target, credentials, probe, session) and its trust-and-connect.
// Answers that arrive after the page moved on are voided by checkGeneration,
// trustGeneration and the mounted flag, never acted on.
import { normalizeError } from './errors.js';
import { defaultConnectValues } from './screens/connect/connect-form.js';
import { createTrustAndConnect, wizardTransition } from './screens/wizard/wizard-flow.js';

export const CHECK_UPDATES_EVENT = 'tarnwick:check-updates';
export const OPEN_SETTINGS_EVENT = 'tarnwick:open-settings';

export const INITIAL_WIZARD_STATE = Object.freeze({
  step: 'welcome',
  startupPending: true,
  checkGeneration: 0,
  updateCheck: { kind: 'none' },
  offer: null,
  restoring: false,
  restoringHost: null,
  serverLeft: false,
  agentLatest: '',
  // The wizard: the connect form as last probed, and per step its fields.
  values: Object.freeze(defaultConnectValues()),
  target: undefined,
  auth: undefined,
  probe: undefined,
  sessionId: undefined,
  // Trust-and-connect as the host-key screen shows it.
  trust: Object.freeze({ busy: false, error: null }),
});

const STEP_FIELDS = ['target', 'auth', 'probe', 'sessionId'];

/** The screen that fills the screen area: the first that applies. */
export function visibleScreen(state) {
  if (state.updateCheck.kind !== 'none') return 'updateCheck';
  if (state.serverLeft) return 'servers';
  if (state.restoring) return 'restoring';
  return 'wizard';
}

/**
 * `service` is the ServerSetupService; `appearanceNow()` the HostAppearance
 * the page would send now; `location` and `history` the page's, for the
 * "leave" request and for opening a server in place.
 */
export function createWizardChain({ service, appearanceNow, win = globalThis.window }) {
  let state = INITIAL_WIZARD_STATE;
  let mounted = false;
  let mayRestore = true;
  const listeners = new Set();
  const cleanups = [];
  const trustAndConnectOnce = createTrustAndConnect(service);
  let trustRunning = false;
  let trustGeneration = 0;

  const set = (patch) => {
    state = Object.freeze({ ...state, ...patch });
    for (const listener of [...listeners]) listener(state);
  };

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
      if (effect === 'stopRestore') mayRestore = false;
      else if (effect === 'clearTrust') set({ trust: { busy: trustRunning, error: null } });
      else if (effect === 'disconnect') disconnect(argument);
      else if (effect === 'trustAndConnect') trustAndConnect();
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

  // Stores the probed key when needed, logs in and moves to the checks. It
  // belongs to the wizard: once started it runs to its end, and its success
  // lands on the checks wherever the wizard is. One run at a time, so a
  // second press of Trust sends nothing.
  async function trustAndConnect() {
    if (trustRunning) return;
    const { target, auth, probe } = state;
    if (!target || !auth || !probe) return;
    trustRunning = true;
    const generation = trustGeneration;
    set({ trust: { busy: true, error: null } });
    let sessionId;
    try {
      sessionId = await trustAndConnectOnce(target, auth, probe);
    } catch (error) {
      if (!mounted) return;
      // A failure of an attempt made for an earlier probe is not shown.
      set({ trust: { busy: false, error: generation === trustGeneration ? normalizeError(error) : null } });
      return;
    } finally {
      trustRunning = false;
    }
    if (!mounted) {
      disconnect(sessionId);
      return;
    }
    set({ trust: { busy: false, error: null } });
    dispatch({ type: 'connected', sessionId });
  }

  async function restoreLastServer() {
    if (!mayRestore) return;
    let id;
    try {
      id = await service.activeServer();
    } catch {
      if (mounted) set({ restoring: false });
      return;
    }
    if (!mounted) return;
    if (!mayRestore || typeof id !== 'string' || id === '') {
      set({ restoring: false });
      return;
    }
    mayRestore = false;
    const colon = id.indexOf(':');
    set({ restoring: true, restoringHost: colon < 0 ? id : id.slice(0, colon) });
    try {
      const answer = await service.openServer(id, appearanceNow());
      if (answer && typeof answer.url === 'string') {
        win.location.replace(answer.url);
        return;
      }
    } catch {
      // Silent: the server list shows the error when the user opens it.
    }
    if (mounted) set({ restoring: false });
  }

  async function startupCheck() {
    const generation = state.checkGeneration;
    let answer = null;
    try {
      answer = await service.appUpdate(true);
    } catch {
      answer = null;
    }
    if (!mounted || !state.startupPending || state.checkGeneration !== generation) return;
    if (answer) {
      set({ offer: answer });
      return;
    }
    set({ startupPending: false });
    restoreLastServer();
  }

  function handleLeaveRequest() {
    const url = new URL(win.location.href);
    if (url.searchParams.get('leave') !== '1') return;
    mayRestore = false;
    service.leaveServer().catch(() => {});
    win.history.replaceState(win.history.state, '', url.pathname);
  }

  return {
    get: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    mount() {
      mounted = true;
      handleLeaveRequest();

      const onCheck = () => this.manualCheck();
      const onSettings = () => this.openSettings();
      win.addEventListener(CHECK_UPDATES_EVENT, onCheck);
      win.addEventListener(OPEN_SETTINGS_EVENT, onSettings);
      cleanups.push(() => win.removeEventListener(CHECK_UPDATES_EVENT, onCheck));
      cleanups.push(() => win.removeEventListener(OPEN_SETTINGS_EVENT, onSettings));
      cleanups.push(service.onServerLeft(() => mounted && set({ serverLeft: true })));

      service.latestAgentVersion().then(
        (version) => mounted && typeof version === 'string' && version !== '' && set({ agentLatest: version }),
        () => {},
      );
      startupCheck();
    },

    unmount() {
      mounted = false;
      while (cleanups.length) cleanups.pop()();
    },

    async manualCheck() {
      if (state.offer) return;
      const generation = state.checkGeneration + 1;
      mayRestore = false;
      set({ checkGeneration: generation, startupPending: false, updateCheck: { kind: 'checking' } });
      let result;
      try {
        const offer = await service.appUpdate(false);
        result = offer ? { kind: 'available', offer } : { kind: 'upToDate' };
      } catch (error) {
        result = { kind: 'failed', error: normalizeError(error) };
      }
      if (!mounted || state.checkGeneration !== generation) return;
      if (result.kind === 'available') set({ updateCheck: { kind: 'none' }, offer: result.offer });
      else set({ updateCheck: result });
    },

    closeUpdateCheck() {
      set({ checkGeneration: state.checkGeneration + 1, updateCheck: { kind: 'none' } });
    },

    /** The update dock finished (after Update or Later). */
    dockDone() {
      const resume = state.startupPending;
      set({ offer: null, startupPending: false });
      if (resume) restoreLastServer();
    },

    openSettings() {
      mayRestore = false;
      set({ serverLeft: false, restoring: false });
      dispatch({ type: 'openSettings' });
    },

    showList() {
      set({ restoring: false });
    },

    /** The welcome step's primary button and the servers screen's "add". */
    addServer() {
      mayRestore = false;
      set({ serverLeft: false });
      dispatch({ type: 'addServer' }, { ...state, step: 'welcome', sessionId: undefined });
    },

    /** Back on the connect, fingerprint, preflight or install step. */
    back() {
      if (state.step === 'fingerprint' && trustRunning) return;
      dispatch({ type: 'back' });
    },

    /** The connect screen's probe answered: {target, auth, probe, values}. */
    probed({ target, auth, probe, values }) {
      if (state.step !== 'connect') return;
      trustGeneration += 1;
      dispatch({ type: 'probed', target, auth, probe, values });
    },

    /** The host-key screen's Trust button. */
    trust() {
      if (state.step !== 'fingerprint') return;
      trustAndConnect();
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

    /** A server page to show in this window instead of a window of its own. */
    openInPlace(_profile, url) {
      if (typeof url === 'string' && url !== '') win.location.replace(url);
    },
  };
}
