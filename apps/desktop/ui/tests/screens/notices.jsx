// Test-only page: the main window's title bar with its notification centre
// and toasts over the page's own notifications module, connected through
// the bridge like the main page. `window.__twkNotices` gives the test the
// page's store, so it can publish notices the way screens do.
import '../../src/appearance/styles.js';
import '../../src/kit/index.js';
import '../../src/app/app.css';
import { render } from 'preact';
import { pageStorage } from '../../src/appearance/values.js';
import { KitLanguage, TooltipLayer } from '../../src/kit/index.js';
import { startAppearance } from '../../src/app/appearance/appearance-start.js';
import { createTranslation, TranslationProvider, useTexts } from '../../src/app/texts/i18n.jsx';
import { mirrorKitAppearance } from '../../src/appearance/kit-mirror.js';
import { notificationStore, notify, startNotifications } from '../../src/app/notifications/notifications.js';
import { TitleBar } from '../../src/app/window/TitleBar.jsx';

function PageLanguage({ children }) {
  const { language } = useTexts();
  return <KitLanguage language={language}>{children}</KitLanguage>;
}

const { language } = await startAppearance(pageStorage(), null);
mirrorKitAppearance(document.documentElement, document.body);
const i18n = await createTranslation(language.get());
await startNotifications();
window.__twkNotices = { store: notificationStore, notify };

render(
  <TranslationProvider i18n={i18n}>
    <PageLanguage>
      <TooltipLayer />
      <TitleBar>
        <div style="padding: 24px">
          <button type="button" data-action="outside">Outside</button>
        </div>
      </TitleBar>
    </PageLanguage>
  </TranslationProvider>,
  document.getElementById('root'),
);
