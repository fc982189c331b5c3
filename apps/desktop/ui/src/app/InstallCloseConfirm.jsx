// Closing the main window while an agent installation runs: the backend asks
// the page first (event "tarnwick-install-close") instead of quitting, as
// quitting cuts the installation halfway. Confirmed, the program quits (the
// installation is cut; the next check of that server finds it unfinished and
// the installation completes it); otherwise the installation goes on.
import { useEffect, useState } from 'preact/hooks';
import { Button, Dialog, DialogContent } from '../kit/index.js';
import { useTexts } from './i18n.jsx';

export function InstallCloseConfirm({ service }) {
  const { t } = useTexts(['common']);
  const [open, setOpen] = useState(false);
  useEffect(() => service.onInstallClose?.(() => setOpen(true)), [service]);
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
