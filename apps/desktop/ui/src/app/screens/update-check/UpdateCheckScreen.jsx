// `UpdateCheckScreen`: the manual update check, one state screen per state
// (checking, up to date, failed) with Close, and Retry after a failure. The
// states are read out by the page's status region (`SetupWizard`), which
// exists before the text arrives; a failure by its notice, which takes the
// focus.
import { useRef } from 'preact/hooks';
import { Button, Icon, ProgressBar, StateScreen, useFocusOn, useKitText } from '../../../kit/index.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';

const STATES = {
  checking: { mood: 'search', title: 'about.checking' },
  upToDate: { mood: 'joy', title: 'about.upToDate' },
  failed: { mood: 'sad', title: 'about.updateFailed' },
};

export function UpdateCheckScreen({ check, onRetry, onClose }) {
  const t = useKitText();
  const notice = useRef(null);
  useFocusOn(notice, check.kind === 'failed' ? check.error : null);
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
    <main class="twk-update-check" data-screen="update-check" data-state={check.kind}>
      <StateScreen size="screen" mood={view.mood} title={title} level={1} actions={actions}>
        {check.kind === 'checking' && <ProgressBar value={null} label={title} className="twk-update-check__progress" />}
        {check.kind === 'failed' && <ErrorNotice error={check.error} ref={notice} />}
      </StateScreen>
    </main>
  );
}
