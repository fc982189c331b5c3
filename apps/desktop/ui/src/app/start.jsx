// The start of the main page. The first render waits only for what the
// first screen needs: the appearance and language, the texts and the
// hidden-start decision (the launch), their bridge calls in parallel. The
// tray's wiring runs beside them: its listeners first, then its menu; the
// tray's settings and update-check events wait for the first commit, when
// the screens that answer them are mounted. The window, created hidden, is
// revealed right after the first render's commit, once the faces its first
// layout asked for have come; the notification store starts after its
// first frame, and the centre draws again when it is ready. A start
// that fails still shows the window, so the user is never left with
// nothing, and the failure reaches the console.
import { Component, render } from 'preact';
import { useEffect } from 'preact/hooks';
import { currentWindow, insideShell, invoke, listen } from '../bridge/index.js';
import { installContextMenuGuard } from '../snapshot/guard.js';
import { pageStorage } from '../appearance/values.js';
import { startAppearance } from './appearance/appearance-start.js';
import { KitLanguage, TooltipLayer } from '../kit/index.js';
import { createTranslation, TranslationProvider, useTexts } from './texts/i18n.jsx';
import { mirrorKitAppearance } from '../appearance/kit-mirror.js';
import { startNotifications } from './notifications/notifications.js';
import { createTrayPreferences } from './settings/preferences.js';
import { createServerSetupService } from './flow/service.js';
import { SetupWizard } from './flow/SetupWizard.jsx';
import { TitleBar } from './window/TitleBar.jsx';
import { createTrayAvailability, wireTrayAvailability } from './tray/availability.js';
import { decideStartHidden, wireTray } from './tray/wiring.js';

// How long the show waits at most for the first layout's faces.
const FONT_WAIT_MS = 400;

export const MISSING_ROOT = 'В index.html нет элемента #root';

const report = (error) => globalThis.reportError(error);

// Reports the first commit, and render errors that nothing below caught.
class RootBoundary extends Component {
  componentDidCatch(error) {
    this.props.onError(error);
    this.setState({ failed: true });
  }
  render({ children }, { failed }) {
    return failed ? null : children;
  }
}

function Committed({ onCommitted }) {
  useEffect(() => onCommitted(), []);
  return null;
}

// The kit's own texts (window controls, settings, callout kinds) and the
// document's language (`<html lang>`, for speech and hyphenation) follow the
// page's language.
function PageKitLanguage({ children }) {
  const { language } = useTexts();
  useEffect(() => {
    if (typeof language === 'string' && language !== '') globalThis.document.documentElement.lang = language;
  }, [language]);
  return <KitLanguage language={language}>{children}</KitLanguage>;
}

function RootTree({ i18n, onCommitted, onError, wizard }) {
  return (
    <RootBoundary onError={onError}>
      <TranslationProvider i18n={i18n}>
        <PageKitLanguage>
          <TooltipLayer />
          <TitleBar>
            <SetupWizard {...wizard} />
          </TitleBar>
        </PageKitLanguage>
      </TranslationProvider>
      <Committed onCommitted={onCommitted} />
    </RootBoundary>
  );
}

// Two frames after the window's show, its first screen is on screen; a
// window that draws no frame (hidden, or a slow start) waits at most
// FIRST_FRAME_BOUND_MS.
const FIRST_FRAME_BOUND_MS = 500;
function afterFirstFrame() {
  return new Promise((done) => {
    const timer = setTimeout(done, FIRST_FRAME_BOUND_MS);
    const frame = globalThis.requestAnimationFrame;
    if (typeof frame !== 'function') return;
    frame(() =>
      frame(() => {
        clearTimeout(timer);
        done();
      }),
    );
  });
}

export async function startMainPage({ doc = document } = {}) {
  const shell = insideShell();
  const win = shell ? currentWindow() : null;
  let shown = null;
  // At most once: the reveal and a failed start share it.
  const show = () => {
    if (shown) return shown;
    try {
      shown = Promise.resolve(win?.show()).catch(report);
    } catch (error) {
      report(error);
      shown = Promise.resolve();
    }
    return shown;
  };
  let committed;
  const firstCommit = new Promise((resolve) => {
    committed = resolve;
  });

  try {
    if (shell) installContextMenuGuard({ document: doc, dev: false });

    const rootElement = doc.getElementById('root');
    if (!rootElement) throw new Error(MISSING_ROOT);

    const bridge = shell
      ? {
          read: () => invoke('get_appearance', {}),
          write: (text) => invoke('save_appearance', { json: text }),
          window: win,
        }
      : null;
    const storage = pageStorage();
    const trayPreferences = createTrayPreferences(storage);
    const trayAvailability = createTrayAvailability();
    // The bridge calls of the start run together: the ones that need
    // nothing from the others start at once, and the first render waits for
    // the last of them rather than for their sum. Each is awaited, so a
    // failure still ends the start (and shows the window).
    const started = (promise) => {
      promise.catch(() => {});
      return promise;
    };
    const hiddenStart = started(shell ? decideStartHidden(trayPreferences, invoke, trayAvailability, listen, doc) : Promise.resolve(false));
    const appearance = started(startAppearance(storage, bridge));
    const trayWired = started(
      shell
        ? Promise.all([
            wireTray(
              appearance.then(({ language }) => language),
              trayPreferences,
              { ready: firstCommit },
            ),
            wireTrayAvailability(trayAvailability),
          ])
        : Promise.resolve(),
    );
    const { store, language } = await appearance;

    mirrorKitAppearance(doc.documentElement, doc.body);

    const [i18n, hidden] = await Promise.all([createTranslation(language.get()), hiddenStart]);

    let revealed = false;
    const reveal = () => {
      if (revealed) return;
      revealed = true;
      committed();
      // The notification store's start (its load, listeners and the
      // history's render) keeps off the first screen's road: it follows the
      // window's first frame.
      // The show waits for the faces the first layout asked for (none
      // left, most starts: at once), so the window's first frame is drawn
      // in them rather than again when they arrive.
      // A face that never answers holds the show for FONT_WAIT_MS at most.
      const fonts = Promise.race([
        Promise.resolve(doc.fonts?.ready).catch(() => {}),
        new Promise((resolve) => setTimeout(resolve, FONT_WAIT_MS)),
      ]);
      (hidden ? Promise.resolve() : fonts.then(show).then(afterFirstFrame)).then(() => startNotifications());
    };
    const onError = (error) => {
      reveal();
      report(error);
    };
    render(
      <RootTree
        i18n={i18n}
        onCommitted={reveal}
        onError={onError}
        wizard={{
          appearanceStore: store,
          language,
          trayPreferences,
          trayAvailability,
          autostart: shell,
          serverSetupService: createServerSetupService(),
        }}
      />,
      rootElement,
    );
    await trayWired;
  } catch (error) {
    committed();
    show();
    throw error;
  }
}
