// `ServersScreen`: what the window shows at start when servers are saved,
// after the user left a server, when the last server could not be reopened
// at start, and after access to a server was restored: the servers, "Add a
// server", which goes back to the wizard's connect step, and the settings
// (the welcome step) one step away.
import { Button, Icon } from '../../../kit/index.js';
import { useTexts } from '../../texts/i18n.jsx';
import './servers.css';
import { ServerList } from './ServerList.jsx';

export function ServersScreen({ service, appearance, agentVersion, notice, recovered, onAdd, onSettings, onRestoreAccess }) {
  const { t } = useTexts(['welcome']);
  return (
    <main class="twk-servers-screen" data-screen="servers">
      <div class="twk-servers-screen__column">
        <h1 class="twk-servers-screen__title" tabindex={-1}>
          {t('servers.title')}
        </h1>
        <ServerList
          service={service}
          appearance={appearance}
          agentVersion={agentVersion}
          notice={notice}
          recovered={recovered}
          onRestoreAccess={onRestoreAccess}
          labelHidden
        />
        <div class="twk-servers-screen__actions wisp-stack-narrow">
          <Button variant="primary" data-action="add" onClick={onAdd}>
            <Icon name="plus" size={18} />
            {t('servers.add')}
          </Button>
          {onSettings && (
            <Button variant="ghost" data-action="settings" onClick={onSettings}>
              <Icon name="settings" size={18} />
              {t('servers.settings')}
            </Button>
          )}
        </div>
      </div>
    </main>
  );
}
