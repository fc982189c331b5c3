// What `SetupWizard` decides outside its markup, as two stores joined into
// one view: the start-up chain (`startup-chain.js`: the start-up update
// check, the restore of the last server, the manual update check, the
// server-left request) and the add-server wizard (`wizard-store.js`: its
// steps, what passes between them and trust-and-connect). This module picks
// the screen that fills the window and routes the user's requests that
// concern both.
import { CHECK_UPDATES_EVENT, createStartupChain } from './startup-chain.js';
import { createWizardStore } from './wizard-store.js';

export { CHECK_UPDATES_EVENT };
export const OPEN_SETTINGS_EVENT = 'tarnwick:open-settings';

/**
 * The screen that fills the screen area: the first that applies. At start
 * that is the wizard's welcome step, with the saved servers on it.
 */
export function visibleScreen(state) {
  if (state.updateCheck.kind !== 'none') return 'updateCheck';
  if (state.serverLeft) return 'servers';
  if (state.restoring) return 'restoring';
  return 'wizard';
}

/**
 * `service` is the ServerSetupService; `appearanceNow()` the HostAppearance
 * the page would send now; `win` the page's window, whose address an opening
 * that answers one replaces. Answers one store whose state is both stores'
 * fields (`get`, `subscribe`) with the requests of the screens.
 */
export function createWizardChain({ service, appearanceNow, win = globalThis.window }) {
  // Navigation without a history entry.
  const openInPlace = (url) => win.location.replace(url);
  const startup = createStartupChain({ service, appearanceNow, win, openInPlace });
  const wizard = createWizardStore({ service, onStopRestore: () => startup.stopRestore() });
  let joined = null;
  const get = () => {
    const a = startup.get();
    const b = wizard.get();
    if (joined === null || joined.a !== a || joined.b !== b) joined = { a, b, state: Object.freeze({ ...a, ...b }) };
    return joined.state;
  };
  const cleanups = [];

  const chain = {
    get,
    subscribe(listener) {
      const notify = () => listener(get());
      const stops = [startup.subscribe(notify), wizard.subscribe(notify)];
      return () => stops.forEach((stop) => stop());
    },

    mount() {
      wizard.mount();
      startup.mount();
      const onSettings = () => chain.openSettings();
      win.addEventListener(OPEN_SETTINGS_EVENT, onSettings);
      cleanups.push(() => win.removeEventListener(OPEN_SETTINGS_EVENT, onSettings));
    },

    unmount() {
      startup.unmount();
      wizard.unmount();
      while (cleanups.length) cleanups.pop()();
    },

    manualCheck: () => startup.manualCheck(),
    closeUpdateCheck: () => startup.closeUpdateCheck(),
    /** The update dock finished (after Update or Later). */
    dockDone: () => startup.dockDone(),
    showList: () => startup.showList(),

    openSettings() {
      startup.stopRestore();
      startup.dismissServerLeft();
      startup.showList();
      wizard.openSettings();
    },

    /** The welcome step's primary button and the servers screen's "add". */
    addServer() {
      startup.stopRestore();
      startup.dismissServerLeft();
      wizard.addServer();
    },

    back: () => wizard.back(),
    probed: (result) => wizard.probed(result),
    trust: () => wizard.trust(),
    install: () => wizard.install(),
    /**
     * Access restored on the checks step (the saved profile): the session
     * ends and the welcome step's list, loaded again, holds the server and
     * reads it out once (`restoredSaid`).
     */
    recovered: (profile) => wizard.recovered(profile),
    restoredSaid: (restored) => wizard.restoredSaid(restored),
    installed: () => wizard.installed(),

    /**
     * An opening (the list's or the install step's) that answered an address
     * for this window: the page goes there. On the desktop the backend shows
     * the server in a window of its own and answers none.
     */
    openInPlace: (_profile, url) => {
      if (typeof url === 'string') openInPlace(url);
    },
  };
  return chain;
}
