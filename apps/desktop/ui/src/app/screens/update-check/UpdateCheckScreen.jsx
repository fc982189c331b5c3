// `UpdateCheckScreen`: the manual update check, one state screen per state
// (checking, up to date, failed) with Close, and Retry after a failure.
import { Button, Icon, ProgressBar, StateScreen, useKitText } from '../../../kit/index.js';
import { ErrorNotice } from '../../error-notice.jsx';

const STATES = {
  checking: { mood: 'search', role: 'status', title: 'about.checking' },
  upToDate: { mood: 'joy', role: 'status', title: 'about.upToDate' },
  failed: { mood: 'sad', role: undefined, title: 'about.updateFailed' },
};

export function UpdateCheckScreen({ check, onRetry, onClose }) {
  const t = useKitText();
  const view = STATES[check.kind];
  if (!view) return null;
  const title = t(view.title);
  const actions = (
    <>
      {check.kind === 'failed' && (
        <Button variant="primary" data-action="retry" onClick={onRetry}>
          <Icon name="refresh" size={18} />
          {t('common.retry')}
        </Button>
      )}
      <Button data-action="close" onClick={onClose}>
        {t('common.close')}
      </Button>
    </>
  );
  return (
    <div class="twk-update-check" data-screen="update-check" data-state={check.kind}>
      <StateScreen size="screen" mood={view.mood} role={view.role} title={title} level={1} actions={actions}>
        {check.kind === 'checking' && <ProgressBar value={null} label={title} />}
        {check.kind === 'failed' && <ErrorNotice error={check.error} />}
      </StateScreen>
    </div>
  );
}
