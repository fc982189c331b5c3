// `ServersScreen`: what the window shows after the user left a server: the
// servers, and "Add a server", which goes back to the wizard's connect step.
import { Button, Icon } from '../../../kit/index.js';
import { useTexts } from '../../texts/i18n.jsx';
import './servers.css';
import { ServerList } from './ServerList.jsx';

export function ServersScreen({ service, appearance, agentVersion, leftFailure = null, onAdd, onOpenInApp }) {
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
          initialFailure={leftFailure}
          {...(onOpenInApp ? { onOpenInApp } : {})}
        />
        <div class="twk-servers-screen__actions wisp-stack-narrow">
          <Button variant="primary" data-action="add" onClick={onAdd}>
            <Icon name="plus" size={18} />
            {t('servers.add')}
          </Button>
        </div>
      </div>
    </main>
  );
}
