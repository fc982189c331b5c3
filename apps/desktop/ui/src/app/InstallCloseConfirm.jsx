// Closing the main window while an agent installation runs: the backend asks
// the page first (event "tarnwick-install-close") instead of quitting, as
// quitting cuts the installation halfway. Confirmed, the program quits (the
// installation is cut; the next check of that server finds it unfinished and
// the installation completes it); otherwise the installation goes on.
//
// The question comes from the window's close (its ✕, the window manager, the
// tray's Quit): before it opens, the focus moves from wherever that left it
// to the shown screen's main action (or its heading), so that "continue"
// gives the focus back there, never to the ✕, where Enter would quit.
import { useEffect, useState } from 'preact/hooks';
import { Button, Dialog, DialogContent } from '../kit/index.js';
import { useTexts } from './i18n.jsx';

/** Focuses the shown screen's enabled primary button, else its heading. */
export function focusScreenAction(doc = globalThis.document) {
  const area = doc?.querySelector('[data-screen-area]');
  if (!area) return;
  const target = area.querySelector('.wisp-btn--primary:not([disabled])') ?? area.querySelector('h1[tabindex]');
  target?.focus({ preventScroll: true });
}

export function InstallCloseConfirm({ service }) {
  const { t } = useTexts(['common']);
  const [open, setOpen] = useState(false);
  useEffect(
    () =>
      service.onInstallClose?.(() => {
        focusScreenAction();
        setOpen(true);
      }),
    [service],
  );
  const quit = () => {
    setOpen(false);
    service.quit().catch(() => {});
  };
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent
        title={t('closeDuringInstall.title')}
        description={t('closeDuringInstall.text')}
        className="twk-install-close"
        actions={
          <>
            <Button variant="ghost" data-action="cancel" onClick={() => setOpen(false)}>
              {t('closeDuringInstall.cancel')}
            </Button>
            <Button variant="danger" data-action="quit" onClick={quit}>
              {t('closeDuringInstall.confirm')}
            </Button>
          </>
        }
      />
    </Dialog>
  );
}
