// The application's settings on the welcome step: language, appearance
// (palette and theme), and inside the desktop shell what closing the window
// does and the start at sign-in. Every text is a kit text.
import { useEffect, useId, useState } from 'preact/hooks';
import { PALETTE_TABLE, PALETTES } from '../../../appearance/palette.js';
import { Icon, Panel, SegmentedControl, StatusRegion, Switch, useKitText } from '../../../kit/index.js';
import { autostartSwitchesEnabled, createAutostartSwitch } from '../../settings/autostart.js';
import { useStore } from '../use-store.js';

const LANGUAGES = ['ru', 'en'];
const THEMES = [
  ['system', 'monitor'],
  ['light', 'sun'],
  ['dark', 'moon'],
];

// One labelled setting: the label above or beside its control.
function Setting({ name, label, children }) {
  const id = `twk-setting-${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  return (
    <div class="twk-setting" data-setting={name}>
      <span class="twk-setting__label" id={id}>
        {label}
      </span>
      <div class="twk-setting__control">{children(id)}</div>
    </div>
  );
}

// A palette's swatch in the current theme: its accent and its second colour
// (the one that tells the palettes apart), on the palette's background.
function Swatch({ brand, theme }) {
  const tokens = PALETTE_TABLE[brand][theme === 'dark' ? 'dark' : 'light'];
  return (
    <span
      class="twk-swatch"
      aria-hidden="true"
      style={{ '--swatch-bg': tokens.bg, '--swatch-second': tokens.navActiveFg, '--swatch-accent': tokens.accentFill }}
    />
  );
}

function AutostartSwitches({ trayPreferences, trayShown }) {
  const t = useKitText();
  const preferences = useStore(trayPreferences);
  const [switchState, setSwitchState] = useState({ state: 'unknown', pending: false, refused: false });
  const [control, setControl] = useState(null);
  useEffect(() => {
    const created = createAutostartSwitch(setSwitchState);
    setControl(created);
    return () => created.dispose();
  }, []);
  const enabled = autostartSwitchesEnabled(switchState);
  return (
    <div class="twk-switches">
      <Switch
        data-setting="autostart"
        label={t('settings.autostart')}
        checked={switchState.state === 'on'}
        disabled={!enabled.autostart}
        busy={switchState.pending}
        onToggle={(wanted) => control?.toggle(wanted)}
      />
      <Switch
        data-setting="autostartMinimized"
        label={t('settings.autostartMinimized')}
        checked={preferences.autostartMinimized && trayShown}
        disabled={!enabled.minimized || !trayShown}
        onToggle={(wanted) => trayPreferences.set({ autostartMinimized: wanted })}
      />
      <StatusRegion data-role="autostart-status" text={switchState.refused ? t('settings.autostartRefused') : ''} />
    </div>
  );
}

// A tray that is always there when nobody tells otherwise (the page outside
// the desktop shell, the harness).
const TRAY_SHOWN = { get: () => ({ available: true, reason: null }), subscribe: () => () => {} };

export function WelcomeSettings({ appearance, appearanceStore, onLanguageChange, trayPreferences, trayAvailability = TRAY_SHOWN, autostart }) {
  const t = useKitText();
  const noteId = `twk-tray-note-${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  const state = useStore(appearanceStore);
  const preferences = useStore(trayPreferences);
  const tray = useStore(trayAvailability);
  return (
    <Panel flatOnNarrow className="twk-settings">
      <div class="twk-settings__group">
        <Setting name="language" label={t('settings.language.label')}>
          {(id) => (
            <SegmentedControl
              labelledBy={id}
              className="twk-setting__choice"
              value={appearance.language}
              options={LANGUAGES.map((value) => ({ value, label: t(`settings.language.${value}`), lang: value }))}
              onChange={onLanguageChange}
            />
          )}
        </Setting>
      </div>

      <section class="twk-settings__group" aria-labelledby="twk-appearance-title">
        <h2 class="twk-settings__title" id="twk-appearance-title" tabindex={-1}>
          {t('appearance.title')}
        </h2>
        <Setting name="brand" label={t('appearance.palette.label')}>
          {(id) => (
            <SegmentedControl
              labelledBy={id}
              className="twk-setting__choice"
              value={appearance.brand}
              options={PALETTES.map((value) => ({
                value,
                label: t(`appearance.palette.${value}`),
                icon: <Swatch brand={value} theme={state.resolvedTheme} />,
              }))}
              onChange={(brand) => appearanceStore.set({ brand })}
            />
          )}
        </Setting>
        <Setting name="theme" label={t('appearance.theme.label')}>
          {(id) => (
            <SegmentedControl
              labelledBy={id}
              className="twk-setting__choice"
              textOnNarrow
              value={appearance.theme}
              options={THEMES.map(([value, icon]) => ({ value, label: t(`appearance.theme.${value}`), icon: <Icon name={icon} size={16} /> }))}
              onChange={(theme) => appearanceStore.set({ theme })}
            />
          )}
        </Setting>
      </section>

      {autostart && (
        <div class="twk-settings__group">
          <Setting name="onClose" label={t('settings.onClose.label')}>
            {(id) => (
              <SegmentedControl
                labelledBy={id}
                className="twk-setting__choice"
                value={tray.available ? preferences.onClose : 'quit'}
                disabled={!tray.available}
                describedBy={tray.available ? undefined : noteId}
                options={['tray', 'quit'].map((value) => ({ value, label: t(`settings.onClose.${value}`) }))}
                onChange={(onClose) => trayPreferences.set({ onClose })}
              />
            )}
          </Setting>
          {!tray.available && (
            <p class="twk-setting__note" id={noteId} data-setting-note="tray">
              {t(tray.reason === 'gnomeNeedsExtension' ? 'settings.noTray.gnome' : 'settings.noTray.none')}
            </p>
          )}
          <AutostartSwitches trayPreferences={trayPreferences} trayShown={tray.available} />
        </div>
      )}
    </Panel>
  );
}
