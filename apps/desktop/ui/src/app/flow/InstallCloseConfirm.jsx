// Closing the main window while an agent installation or update runs: the
// backend asks the page first (event "tarnwick-install-close", naming the
// work) instead of quitting, as quitting cuts the work halfway. Confirmed,
// the program quits (an installation is cut, and the next check of that
// server finds it unfinished and the installation completes it; an update is
// cut and the agent keeps its version); otherwise the work goes on.
//
// The question comes from the window's close (its ✕, the window manager, the
// tray's Quit): before it opens, the focus moves from wherever that left it
// to the shown screen's main action (or its heading), so that "continue"
// gives the focus back there, never to the ✕, where Enter would quit.
import { useEffect, useState } from 'preact/hooks';
import { Button, Dialog, DialogContent } from '../../kit/index.js';
import { useTexts } from '../texts/i18n.jsx';

/** Focuses the shown screen's enabled primary button, else its heading. */
function focusScreenAction(doc = globalThis.document) {
  const area = doc?.querySelector('[data-screen-area]');
  if (!area) return;
  const target = area.querySelector('.wisp-btn--primary:not([disabled])') ?? area.querySelector('h1[tabindex]');
  target?.focus({ preventScroll: true });
}

export function InstallCloseConfirm({ service }) {
  const { t } = useTexts(['common']);
  const [open, setOpen] = useState(false);
  const [work, setWork] = useState('install');
  useEffect(
    () =>
      service.onInstallClose?.((cut) => {
        focusScreenAction();
        setWork(cut === 'update' ? 'update' : 'install');
        setOpen(true);
      }),
    [service],
  );
  const texts = work === 'update' ? 'closeDuringUpdate' : 'closeDuringInstall';
  const quit = () => {
    setOpen(false);
    service.quit().catch(() => {});
  };
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent
        title={t(`${texts}.title`)}
        description={t(`${texts}.text`)}
        className="twk-install-close"
        actions={
          <>
            <Button variant="ghost" data-action="cancel" onClick={() => setOpen(false)}>
              {t(`${texts}.cancel`)}
            </Button>
            <Button variant="danger" data-action="quit" onClick={quit}>
              {t(`${texts}.confirm`)}
            </Button>
          </>
        }
      />
    </Dialog>
  );
}
