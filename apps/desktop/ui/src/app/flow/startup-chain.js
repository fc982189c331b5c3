// The start-up chain of the main page as a store: the start-up update check,
// then the restore of the last server; the manual update check and its
// screen; the update offer for the dock; the "server left" request.
// Answers that arrive after the page moved on (a newer check, a closed check
// screen, unmount) are dropped.
//
// A restore that fails says nothing: the welcome step comes back with the
// server list, where opening the server again shows why it failed.
import { createAsyncAction } from '../../kit/async.js';
import { normalizeError } from '../errors/errors.js';
import { hostOfServerId } from '../screens/servers/server-rules.js';
import { createListeners } from '../listeners.js';

export const CHECK_UPDATES_EVENT = 'tarnwick:check-updates';

const INITIAL_STARTUP_STATE = Object.freeze({
  startupPending: true,
  updateCheck: Object.freeze({ kind: 'none' }),
  offer: null,
  restoring: false,
  restoringHost: null,
  // The servers screen replaces the wizard: the user left a server.
  serverLeft: false,
  agentLatest: '',
});

/**
 * `service` is the ServerSetupService; `appearanceNow()` the HostAppearance
 * the page would send now; `win` the page's window (its location and history
 * for the "leave" request and the restore, its events for the tray's check);
 * `openInPlace(url)` replaces the page's address with `url`.
 */
export function createStartupChain({ service, appearanceNow, win = globalThis.window, openInPlace = (url) => win.location.replace(url) }) {
  let state = INITIAL_STARTUP_STATE;
  let mayRestore = true;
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

  // The last server, opened again. Its failure is dropped: the wizard comes
  // back, and the list there shows the error when the user opens the server.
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
      set({ restoring: true, restoringHost: hostOfServerId(id) });
      let answer = null;
      try {
        answer = await service.openServer(id, appearanceNow());
      } catch {
        // Silent: the list opens it again and says why.
      }
      if (!current()) return;
      const url = answer?.url;
      if (url !== null && url !== undefined) {
        openInPlace(url);
        return;
      }
      set({ restoring: false });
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

  const agentVersion = createAsyncAction(() => service.latestAgentVersion(), {
    onSuccess: (version) => typeof version === 'string' && version !== '' && set({ agentLatest: version }),
  });

  // Every request of the chain is an async action: unmount cancels them all,
  // so no answer that comes later changes anything.
  const requests = [manual, restore, startupCheck, agentVersion];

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
      cleanups.push(service.onServerLeft(() => set({ serverLeft: true })));
      agentVersion.run();
      startupCheck.run();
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
      set({ serverLeft: false });
    },

    showList() {
      set({ restoring: false });
    },
  };
}
