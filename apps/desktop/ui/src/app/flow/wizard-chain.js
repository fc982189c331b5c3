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
 * The screen that fills the screen area: the first that applies. 'starting':
 * nothing yet, for the moment the saved servers are looked up.
 */
export function visibleScreen(state) {
  if (state.updateCheck.kind !== 'none') return 'updateCheck';
  if (state.serverLeft) return 'servers';
  if (state.restoring) return 'restoring';
  if (state.step === 'welcome' && !state.startScreenKnown) return 'starting';
  if (state.startOnServers && state.step === 'welcome') return 'servers';
  return 'wizard';
}

/**
 * `service` is the ServerSetupService; `appearanceNow()` the HostAppearance
 * the page would send now; `win` the page's window. Answers one store whose
 * state is both stores' fields (`get`, `subscribe`) with the requests of the
 * screens.
 */
export function createWizardChain({ service, appearanceNow, win = globalThis.window }) {
  const startup = createStartupChain({ service, appearanceNow, win });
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

    /** A saved server no longer lets this computer in: sign in to it again. */
    restoreAccess(server) {
      startup.stopRestore();
      startup.dismissServerLeft();
      wizard.restoreAccess(server?.target);
    },

    back: () => wizard.back(),
    probed: (result) => wizard.probed(result),
    trust: () => wizard.trust(),
    install: () => wizard.install(),
    /** Access restored on the checks step: the welcome step, whose list holds the server. */
    recovered: () => wizard.recovered(),
    installed: () => wizard.installed(),

    /**
     * An opening that answered an address for this window. The main window
     * never goes to an address the backend hands it (the server's page lives
     * in a window of its own), so nothing happens here; the list and the
     * restore treat such an answer as a failed opening.
     */
    openInPlace() {},
  };
  return chain;
}
