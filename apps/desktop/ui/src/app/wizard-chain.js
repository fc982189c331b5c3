// What `SetupWizard` decides outside its markup: which screen fills the
// window, the start-up chain (start-up update check, then the restore of the
// last server), the manual update check, and the server transitions around
// it. Answers that arrive after the page moved on are voided by
// checkGeneration and by the mounted flag, never acted on.
import { normalizeError } from './errors.js';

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
});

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

  const set = (patch) => {
    state = Object.freeze({ ...state, ...patch });
    for (const listener of [...listeners]) listener(state);
  };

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
      set({ serverLeft: false, restoring: false, step: 'welcome' });
    },

    showList() {
      set({ restoring: false });
    },

    /** The welcome step's primary button and the servers screen's "add". */
    addServer() {
      mayRestore = false;
      set({ serverLeft: false, step: 'connect' });
    },

    goTo(step) {
      set({ step });
    },
  };
}
