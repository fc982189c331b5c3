// Placeholder screens: plain markup standing where the wizard's screens, the
// update-check screen, the servers screen and the update dock will be built
// on the page kit. They carry the behaviour the start-up chain needs (close,
// retry, later, add, show list) and the settings, so the page can be used
// and tested end to end meanwhile.
import { useEffect, useState } from 'preact/hooks';
import { autostartSwitchesEnabled, createAutostartSwitch } from '../autostart.js';
import { ErrorNotice } from '../error-notice.jsx';
import { useTexts } from '../i18n.jsx';
import { useStore } from '../use-store.js';

export function UpdateCheckPlaceholder({ check, onRetry, onClose }) {
  return (
    <section class="twk-placeholder" data-screen="update-check" data-state={check.kind} role={check.kind === 'failed' ? undefined : 'status'}>
      {check.kind === 'failed' && <ErrorNotice error={check.error} />}
      <div class="twk-placeholder__actions">
        {check.kind === 'failed' && (
          <button type="button" data-action="retry" onClick={onRetry}>
            ↻
          </button>
        )}
        <button type="button" data-action="close" onClick={onClose}>
          ×
        </button>
      </div>
    </section>
  );
}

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

function Choice({ name, value, options, onChoose }) {
  return (
    <div class="twk-placeholder__choice" role="group" data-setting={name}>
      {options.map(([option, label]) => (
        <button type="button" key={option} data-value={option} aria-pressed={String(option === value)} onClick={() => option !== value && onChoose(option)}>
          {label}
        </button>
      ))}
    </div>
  );
}

function AutostartSwitches({ trayPreferences }) {
  const preferences = useStore(trayPreferences);
  const [switchState, setSwitchState] = useState({ state: 'unknown', pending: false });
  const [control, setControl] = useState(null);
  useEffect(() => {
    const created = createAutostartSwitch(setSwitchState);
    setControl(created);
    return () => created.dispose();
  }, []);
  const enabled = autostartSwitchesEnabled(switchState);
  return (
    <div class="twk-placeholder__switches">
      <input
        type="checkbox"
        role="switch"
        data-setting="autostart"
        checked={switchState.state === 'on'}
        disabled={!enabled.autostart}
        onChange={(event) => {
          const wanted = event.currentTarget.checked;
          event.currentTarget.checked = switchState.state === 'on';
          control?.toggle(wanted);
        }}
      />
      <input
        type="checkbox"
        role="switch"
        data-setting="autostartMinimized"
        checked={preferences.autostartMinimized}
        disabled={!enabled.minimized}
        onChange={(event) => trayPreferences.set({ autostartMinimized: event.currentTarget.checked })}
      />
    </div>
  );
}

function SettingsPlaceholder({ appearance, appearanceStore, setLanguage, trayPreferences, autostart }) {
  const preferences = useStore(trayPreferences);
  return (
    <div class="twk-placeholder__settings">
      <Choice name="language" value={appearance.language} options={[['ru', 'Русский'], ['en', 'English']]} onChoose={setLanguage} />
      <Choice
        name="brand"
        value={appearance.brand}
        options={[['toffee', 'Toffee'], ['cocoa', 'Cocoa'], ['forest', 'Forest']]}
        onChoose={(brand) => appearanceStore.set({ brand })}
      />
      <Choice
        name="theme"
        value={appearance.theme}
        options={[['system', '◐'], ['light', '○'], ['dark', '●']]}
        onChoose={(theme) => appearanceStore.set({ theme })}
      />
      {autostart && (
        <>
          <Choice name="onClose" value={preferences.onClose} options={[['tray', '▾'], ['quit', '×']]} onChoose={(onClose) => trayPreferences.set({ onClose })} />
          <AutostartSwitches trayPreferences={trayPreferences} />
        </>
      )}
    </div>
  );
}

export function WizardPlaceholder({ step, onNext, onBack, ...settings }) {
  const { t } = useTexts(['welcome']);
  if (step !== 'welcome') {
    return (
      <section class="twk-placeholder" data-screen={step}>
        <button type="button" data-action="back" onClick={onBack}>
          ←
        </button>
      </section>
    );
  }
  return (
    <section class="twk-placeholder" data-screen="welcome">
      <p class="twk-placeholder__eyebrow">{t('eyebrow')}</p>
      <h1>{t('title')}</h1>
      <p>{t('description')}</p>
      <SettingsPlaceholder {...settings} />
      <p>{t('privacy')}</p>
      <button type="button" data-action="next" onClick={onNext}>
        {t('addServer')}
      </button>
    </section>
  );
}
