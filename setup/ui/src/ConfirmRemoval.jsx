// The confirmation before an uninstall that removes the user's data: the
// folders that go, the danger action, then the dialog's close button
// "Cancel", which has the focus. It is answered by its buttons or Escape
// only: a press beside it does not close it.
import { Button, Dialog, DialogContent } from '@kit/index.js';

export function ConfirmRemoval({ t, open, dataPaths, onOpenChange, onConfirm }) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        title={t('confirmDataTitle')}
        className="confirmation"
        dismissOutside={false}
        actions={
          <>
            <Button variant="danger" data-action="confirm" onClick={onConfirm}>
              {t('confirmDataAction')}
            </Button>
            <Button variant="secondary" data-kvr-dialog-close autoFocus onClick={() => onOpenChange(false)}>
              {t('cancel')}
            </Button>
          </>
        }
      >
        <p>{t('confirmDataText')}</p>
        <ul class="confirmation-paths">
          {dataPaths.map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ul>
      </DialogContent>
    </Dialog>
  );
}
