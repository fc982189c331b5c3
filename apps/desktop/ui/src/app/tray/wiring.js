// The main page's side of the tray: whether a launch at sign-in stays in the
// tray, the menu snapshot kept in step with the language and the tray
// preferences, and the answers to the tray's events.
import { invoke, listen } from '../../bridge/index.js';
import { CHECK_UPDATES_EVENT, OPEN_SETTINGS_EVENT } from '../flow/wizard-chain.js';
import { buildTraySnapshot } from '../../tray/snapshot.js';
import { TRAY_AVAILABILITY_EVENT } from './availability.js';

export const TRAY_PRODUCT = 'Tarnwick';

/** What the desktop puts in its tray menu: the standard items only. */
export function traySnapshotInput(language, preferences) {
  return {
    product: TRAY_PRODUCT,
    lang: language,
    actions: [],
    checkUpdates: true,
    confirmQuit: false,
    closeToTray: preferences.onClose === 'tray',
  };
}

/** How long the backend says a start at sign-in waits for a tray host. */
function hostWaitOf(launch) {
  const wait = launch?.hostWaitMs;
  return Number.isFinite(wait) && wait > 0 ? wait : 0;
}

/** Whether the window of `doc` is on screen: its document is no longer hidden. */
const onScreen = (doc) => doc != null && doc.visibilityState !== 'hidden';

/**
 * Waits at most `wait` ms for a tray host to show the icon: true once one
 * does. The tray is asked again once the event is listened to, so a host
 * that came between the first answer and the listening still counts. The
 * window shown meanwhile (a second start of the program, for one)
 * ends the wait: false, the user wants the window now.
 */
async function waitForHost(wait, call, on, availability, doc) {
  if (onScreen(doc)) return false;
  let settle;
  const decided = new Promise((resolve) => {
    settle = resolve;
  });
  const timer = setTimeout(() => settle(false), wait);
  const shown = () => {
    if (onScreen(doc)) settle(false);
  };
  doc?.addEventListener('visibilitychange', shown);
  const end = () => {
    clearTimeout(timer);
    doc?.removeEventListener('visibilitychange', shown);
  };
  const stop = await on(TRAY_AVAILABILITY_EVENT, (payload) => {
    if (payload?.available !== true) return;
    availability?.set(payload);
    settle(true);
  }).catch((error) => {
    end();
    throw error;
  });
  try {
    const again = await call('tray_launch', {});
    if (again?.trayAvailable === true) {
      availability?.set({ available: true, reason: again?.trayReason });
      settle(true);
    }
    return await decided;
  } finally {
    end();
    try {
      Promise.resolve(stop?.()).catch(() => {});
    } catch {
      // The listening ends with the page anyway.
    }
  }
}

/**
 * Whether this run stays in the tray: only a launch at sign-in
 * ("--minimized"), with a tray to live in, and with start minimized on.
 * At sign-in the tray's host often comes seconds after the program: when
 * the backend says to wait for one (`hostWaitMs`), a host that shows the
 * icon within that time keeps the run hidden; none shows the window, and
 * so does the window shown meanwhile (`doc`, the page's document, no longer
 * hidden). The launch's tray state also goes to `availability` when given.
 */
export async function decideStartHidden(
  preferences,
  call = invoke,
  availability = null,
  on = listen,
  doc = globalThis.document,
) {
  const launch = await call('tray_launch', {});
  availability?.set({ available: launch?.trayAvailable === true, reason: launch?.trayReason });
  const wanted = launch?.minimized === true && preferences.get().autostartMinimized === true;
  let hidden = wanted && launch?.trayAvailable === true;
  const wait = wanted && !hidden ? hostWaitOf(launch) : 0;
  if (wait > 0) hidden = await waitForHost(wait, call, on, availability, doc);
  if (hidden) await call('app_start_hidden', {});
  return hidden;
}

/**
 * Answers the tray's settings, update-check and quit events, and sends the
 * tray menu, again on every change of the language or the tray
 * preferences. The three listeners are asked for at once, and the menu goes
 * only once all are registered: an item chosen from it always finds its
 * answer in place. `language`: the language store, or a promise of it. A
 * settings or update-check event heard before `ready` settles reaches the
 * page once it has (the screens that answer them are mounted then); quit
 * needs no screen. Completes when the menu was asked for; lives as long as
 * the page.
 */
export async function wireTray(
  language,
  preferences,
  { ready = undefined, win = globalThis.window, call = invoke, on = listen } = {},
) {
  let held = ready ? [] : null;
  ready?.then(() => {
    const waiting = held;
    held = null;
    for (const run of waiting) run();
  });
  const toPage = (type) => () => {
    const run = () => win.dispatchEvent(new Event(type));
    if (held) held.push(run);
    else run();
  };
  await Promise.all([
    on('wisp-tray-settings', toPage(OPEN_SETTINGS_EVENT)),
    on('wisp-tray-check-updates', toPage(CHECK_UPDATES_EVENT)),
    on('wisp-tray-quit', () => {
      call('tray_quit', {}).catch(() => {});
    }),
  ]);
  const languageStore = await language;
  const send = () => {
    const menu = buildTraySnapshot(traySnapshotInput(languageStore.get(), preferences.get()));
    call('tray_set_menu', { menu }).catch((error) => console.error('трей: меню не обновилось', error));
  };
  languageStore.subscribe(send);
  preferences.subscribe(send);
  send();
}
