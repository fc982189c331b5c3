// The start of the main page: guard, appearance and language, texts,
// preferences, the hidden-start decision, the tray and the notification
// store (their bridge calls in parallel), then the root tree. The window, created hidden, is revealed once
// after the first render; a start that fails still shows it, so the user is
// never left with nothing, and the failure reaches the console.
import { Component, render } from 'preact';
import { useEffect } from 'preact/hooks';
import { currentWindow, insideShell, invoke } from '../bridge/index.js';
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

export async function startMainPage({ doc = document } = {}) {
  const shell = insideShell();
  const win = shell ? currentWindow() : null;
  const show = () => {
    try {
      return Promise.resolve(win?.show()).catch(report);
    } catch (error) {
      report(error);
      return Promise.resolve();
    }
  };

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
    // the last of them rather than for their sum. Each is awaited below, so
    // a failure still ends the start (and shows the window).
    const started = (promise) => {
      promise.catch(() => {});
      return promise;
    };
    const hiddenStart = started(shell ? decideStartHidden(trayPreferences, invoke, trayAvailability) : Promise.resolve(false));
    const notificationsStart = started(startNotifications());
    const { store, language } = await startAppearance(storage, bridge);

    mirrorKitAppearance(doc.documentElement, doc.body);

    const [i18n, hidden] = await Promise.all([
      createTranslation(language.get()),
      hiddenStart,
      shell ? wireTray(language, trayPreferences) : undefined,
      shell ? wireTrayAvailability(trayAvailability) : undefined,
      notificationsStart,
    ]);

    let revealed = false;
    const reveal = () => {
      if (revealed) return;
      revealed = true;
      if (!hidden) show();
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
  } catch (error) {
    show();
    throw error;
  }
}
