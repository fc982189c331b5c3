// The start-up chain of the main page as a store: the start-up update check,
// then the restore of the last server; the manual update check and its
// screen; the update offer for the dock; the "server left" request.
// Answers that arrive after the page moved on (a newer check, a closed check
// screen, unmount) are dropped.
//
// A restore that fails is never silent: the servers screen comes with the
// failure (`restoreFailure`), whose list shows it (a changed host key as its
// warning with both fingerprints). When the user has already gone to the
// list meanwhile, the failure goes to the list that is shown.
import { createAsyncAction } from '../../kit/async.js';
import { normalizeError } from '../errors/errors.js';
import { checkOpenAnswer, hostOfServerId } from '../screens/servers/server-rules.js';
import { createListeners } from '../listeners.js';

export const CHECK_UPDATES_EVENT = 'tarnwick:check-updates';

const INITIAL_STARTUP_STATE = Object.freeze({
  startupPending: true,
  updateCheck: Object.freeze({ kind: 'none' }),
  offer: null,
  restoring: false,
  restoringHost: null,
  // The servers screen replaces the wizard: the user left a server, or the
  // last server could not be reopened at start.
  serverLeft: false,
  restoreFailure: null,
  // Saved servers at start: the window starts on their list (settings one
  // step away) rather than on the first-run welcome step.
  startOnServers: false,
  // Until the saved servers are known the start screen is not chosen (the
  // first-run welcome step must not flash up before the list).
  startScreenKnown: false,
  // The server whose access was just restored ({id, target, …}), offered
  // for opening on the servers screen.
  recovered: null,
  agentLatest: '',
});

/**
 * `service` is the ServerSetupService; `appearanceNow()` the HostAppearance
 * the page would send now; `win` the page's window (its location and history
 * for the "leave" request and the restore, its events for the tray's check).
 */
export function createStartupChain({ service, appearanceNow, win = globalThis.window }) {
  let state = INITIAL_STARTUP_STATE;
  let mayRestore = true;
  // The user went elsewhere (settings, adding a server): a late answer of
  // the saved-servers look-up no longer moves the window to the list.
  let startScreenTaken = false;
  // Why the open server window was cut off, told when the user leaves it.
  let cutOff = null;
  const listeners = createListeners();
  const cleanups = [];

  const set = (patch) => {
    state = Object.freeze({ ...state, ...patch });
    listeners.emit(state);
  };

  // The manual check: an offer goes to the dock, anything else to the check
  // screen. Closing the screen drops the answer.
  const manual = createAsyncAction(() => service.appUpdate(false), {
    mapError: normalizeError,
    onSuccess: (offer) => {
      // The check found the update: the dock shows it; `found` has it read out.
      if (offer) set({ updateCheck: { kind: 'none', found: offer.latest }, offer });
      else set({ updateCheck: { kind: 'upToDate' } });
    },
    onFailure: (error) => set({ updateCheck: { kind: 'failed', error } }),
  });

  // The last server, opened again; a failure comes back as {serverId, error}.
  const restore = createAsyncAction(
    async ({ current }) => {
      let id = null;
      try {
        id = await service.activeServer();
      } catch {
        // No last server known: nothing to restore.
      }
      if (!current()) return;
      if (!mayRestore || typeof id !== 'string' || id === '') {
        set({ restoring: false });
        return;
      }
      mayRestore = false;
      set({ restoring: true, restoringHost: hostOfServerId(id), restoreFailure: null });
      try {
        checkOpenAnswer(await service.openServer(id, appearanceNow()));
      } catch (failure) {
        throw { serverId: id, error: normalizeError(failure) };
      }
    },
    {
      onSuccess: () => state.restoring && set({ restoring: false }),
      // Still on the restoring screen: the servers screen takes its place.
      onFailure: (restoreFailure) => set(state.restoring ? { restoring: false, serverLeft: true, restoreFailure } : { restoreFailure }),
    },
  );

  function restoreLastServer() {
    if (mayRestore) restore.run();
  }

  // A manual check started meanwhile ends the start-up chain: its answer and
  // the restore are dropped.
  const startupCheck = createAsyncAction(
    async () => {
      try {
        return await service.appUpdate(true);
      } catch {
        return null;
      }
    },
    {
      onSuccess: (answer) => {
        if (!state.startupPending) return;
        if (answer) {
          set({ offer: answer });
          return;
        }
        set({ startupPending: false });
        restoreLastServer();
      },
    },
  );

  const savedServers = createAsyncAction(() => service.listServers(), {
    onSuccess: (list) => {
      const saved = !startScreenTaken && Array.isArray(list) && list.length > 0;
      set({ startScreenKnown: true, startOnServers: saved });
    },
    // A list that cannot be read is a returning user's too: the servers
    // screen shows why, with its retry.
    onFailure: () => set({ startScreenKnown: true, startOnServers: !startScreenTaken }),
  });

  const agentVersion = createAsyncAction(() => service.latestAgentVersion(), {
    onSuccess: (version) => typeof version === 'string' && version !== '' && set({ agentLatest: version }),
  });

  // Every request of the chain is an async action: unmount cancels them all,
  // so no answer that comes later changes anything.
  const requests = [manual, restore, startupCheck, savedServers, agentVersion];

  function handleLeaveRequest() {
    const url = new URL(win.location.href);
    if (url.searchParams.get('leave') !== '1') return;
    mayRestore = false;
    service.leaveServer().catch(() => {});
    win.history.replaceState(win.history.state, '', url.pathname);
  }

  return {
    get: () => state,
    subscribe: (listener) => listeners.add(listener),

    mount() {
      handleLeaveRequest();
      const onCheck = () => this.manualCheck();
      win.addEventListener(CHECK_UPDATES_EVENT, onCheck);
      cleanups.push(() => win.removeEventListener(CHECK_UPDATES_EVENT, onCheck));
      // A window cut off for a stranger on the agent's port says why when the
      // user leaves it: the list shows the failure at that server.
      if (service.onServerCutOff) {
        cleanups.push(
          service.onServerCutOff((payload) => {
            if (!payload || typeof payload.serverId !== 'string') return;
            cutOff = { serverId: payload.serverId, error: normalizeError(payload) };
          }),
        );
      }
      cleanups.push(
        service.onServerLeft(() => {
          const restoreFailure = cutOff;
          cutOff = null;
          set({ serverLeft: true, restoreFailure, recovered: null });
        }),
      );
      agentVersion.run();
      startupCheck.run();
      savedServers.run();
    },

    unmount() {
      for (const request of requests) request.cancel();
      while (cleanups.length) cleanups.pop()();
    },

    /** No restore of the last server any more: the user took another way. */
    stopRestore() {
      mayRestore = false;
    },

    manualCheck() {
      if (state.offer) return;
      mayRestore = false;
      manual.cancel();
      set({ startupPending: false, updateCheck: { kind: 'checking' } });
      manual.run();
    },

    closeUpdateCheck() {
      manual.cancel();
      set({ updateCheck: { kind: 'none' } });
    },

    /** The update dock finished (after Update or Later). */
    dockDone() {
      const resume = state.startupPending;
      set({ offer: null, startupPending: false });
      if (resume) restoreLastServer();
    },

    /** The servers screen shown after leaving a server is done with. */
    dismissServerLeft() {
      startScreenTaken = true;
      set({ serverLeft: false, restoreFailure: null, startOnServers: false, startScreenKnown: true, recovered: null });
    },

    /** Access to `profile`'s server was restored: the list offers to open it. */
    showRecovered(profile) {
      startScreenTaken = true;
      set({ serverLeft: true, restoreFailure: null, recovered: profile && typeof profile === 'object' ? profile : null });
    },

    showList() {
      set({ restoring: false });
    },
  };
}
