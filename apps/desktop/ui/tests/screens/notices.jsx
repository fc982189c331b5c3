// Test-only page: the main window's title bar with its notification centre
// and toasts over the page's own notifications module, connected through
// the bridge like the main page. `window.__twkNotices` gives the test the
// page's store, so it can publish notices the way screens do.
import '../../src/appearance/styles.js';
import '../../src/kit/index.js';
import '../../src/app/app.css';
import { render } from 'preact';
import { pageStorage } from '../../src/appearance/values.js';
import { useState } from 'preact/hooks';
import { Button, Dialog, DialogContent, KitLanguage, TooltipLayer } from '../../src/kit/index.js';
import { startAppearance } from '../../src/app/appearance/appearance-start.js';
import { createTranslation, TranslationProvider, useTexts } from '../../src/app/texts/i18n.jsx';
import { mirrorKitAppearance } from '../../src/appearance/kit-mirror.js';
import { notificationStore, notify, startNotifications } from '../../src/app/notifications/notifications.js';
import { TitleBar } from '../../src/app/window/TitleBar.jsx';

function PageLanguage({ children }) {
  const { language } = useTexts();
  return <KitLanguage language={language}>{children}</KitLanguage>;
}

// A modal dialog of the page's own, for notices that come while one is open.
function PageDialog() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" data-action="dialog" onClick={() => setOpen(true)}>
        Dialog
      </button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent title="Диалог" actions={<Button data-action="dialog-close" onClick={() => setOpen(false)}>Закрыть</Button>} />
      </Dialog>
    </>
  );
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
          <PageDialog />
        </div>
      </TitleBar>
    </PageLanguage>
  </TranslationProvider>,
  document.getElementById('root'),
);
