// `RestoringScreen`: the last server is being reopened at start. The list
// button shows the wizard at once; the opening goes on, and when it succeeds
// the server's window still opens.
import { Button, IconDrawing, ProgressBar, StateScreen, StatusRegion } from '../../../kit/index.js';
import { useTexts } from '../../texts/i18n.jsx';
import './servers.css';

const LIST_ICON = ['M3 12h.01', 'M3 18h.01', 'M3 6h.01', 'M8 12h13', 'M8 18h13', 'M8 6h13'];

export function RestoringScreen({ host, onShowList }) {
  const { t } = useTexts(['welcome']);
  const title = host === null || host === undefined ? '' : t('servers.restoring', { host });
  if (!title) return null;
  return (
    <main class="twk-restoring" data-screen="restoring">
      {/* Read out by a status region that is there before its text (one
          that arrives filled is not read). */}
      <StatusRegion data-role="restoring-status" deferred text={title} />
      <StateScreen
        size="screen"
        mood="search"
        level={1}
        title={title}
        actions={
          <Button data-action="show-list" onClick={onShowList}>
            <IconDrawing name="list" paths={LIST_ICON} size={18} />
            {t('servers.showList')}
          </Button>
        }
      >
        <ProgressBar value={null} label={title} className="twk-restoring__progress" />
      </StateScreen>
    </main>
  );
}
