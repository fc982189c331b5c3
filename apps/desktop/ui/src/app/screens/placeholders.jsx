// Placeholder screens: plain markup standing where the servers screen, the
// restoring screen and the update dock will be built on the page kit. They
// carry the behaviour the start-up chain needs (later, add, show list), so
// the page can be used and tested end to end meanwhile.
import { useState } from 'preact/hooks';
import { useTexts } from '../i18n.jsx';

export function ServersPlaceholder({ onAdd }) {
  const { t } = useTexts(['welcome']);
  return (
    <section class="twk-placeholder" data-screen="servers">
      <h1>{t('servers.title')}</h1>
      <button type="button" data-action="add" onClick={onAdd}>
        {t('servers.add')}
      </button>
    </section>
  );
}

export function RestoringPlaceholder({ host, onShowList }) {
  const { t } = useTexts(['welcome']);
  if (host === null) return null;
  return (
    <section class="twk-placeholder" data-screen="restoring" role="status">
      <h1>{t('servers.restoring', { host })}</h1>
      <button type="button" data-action="show-list" onClick={onShowList}>
        {t('servers.showList')}
      </button>
    </section>
  );
}

export function UpdateDockPlaceholder({ offer, service, onDone }) {
  const { t } = useTexts(['welcome']);
  const [busy, setBusy] = useState(false);
  const act = (operation) => async () => {
    setBusy(true);
    try {
      await operation();
      onDone();
    } catch {
      setBusy(false);
    }
  };
  return (
    <aside class="twk-placeholder twk-placeholder--dock" data-screen="update-dock" data-latest={offer.latest}>
      <strong>{t('appUpdate.title', { latest: offer.latest })}</strong> <span>{t('appUpdate.text', { current: offer.current })}</span>
      <div class="twk-placeholder__actions">
        <button type="button" data-action="install" disabled={busy} onClick={act(() => service.installAppUpdate(offer.latest))}>
          {t('appUpdate.install')}
        </button>
        <button type="button" data-action="later" disabled={busy} onClick={act(() => service.dismissAppUpdate())}>
          {t('appUpdate.later')}
        </button>
      </div>
    </aside>
  );
}
