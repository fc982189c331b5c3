// `SetupWizard`: the main page's body. It holds the start-up chain and the
// screen precedence (update check, servers after leaving one, restoring the
// last server, then the wizard at its step inside the step frame) and
// switches the texts' language whenever the language store changes. What
// passes between the steps and trust-and-connect live in the chain. The focus
// never falls to the page body when a screen or a control goes away: it lands
// on the heading of what is shown now. The update check's outcome is read out
// through a status region that is there before its text.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { toHostAppearance } from '../../appearance/values.js';
import { StatusRegion, useKeepFocus } from '../../kit/index.js';
import { kitText } from '../../kit/text.jsx';
import { useTexts } from '../texts/i18n.jsx';
import { useStore } from '../screens/use-store.js';
import { createWizardChain, visibleScreen } from './wizard-chain.js';
import { RestoringScreen } from '../screens/servers/RestoringScreen.jsx';
import { ServersScreen } from '../screens/servers/ServersScreen.jsx';
import { UpdateDock } from '../screens/update-dock/UpdateDock.jsx';
import { ConnectScreen } from '../screens/connect/ConnectScreen.jsx';
import { FingerprintScreen } from '../screens/fingerprint/FingerprintScreen.jsx';
import { InstallScreen } from '../screens/install/InstallScreen.jsx';
import { PreflightScreen } from '../screens/preflight/PreflightScreen.jsx';
import { UpdateCheckScreen } from '../screens/update-check/UpdateCheckScreen.jsx';
import { WelcomeScreen } from '../screens/welcome/WelcomeScreen.jsx';
import { WizardFrame } from '../screens/wizard/WizardFrame.jsx';

export function SetupWizard({ appearanceStore, language, trayPreferences, trayAvailability, autostart, serverSetupService }) {
  const { i18n } = useTexts();
  const appearance = useStore(appearanceStore);
  const lang = useStore(language);
  const appearanceNow = useRef(null);
  appearanceNow.current = toHostAppearance(appearance, lang);

  const chain = useMemo(
    () => createWizardChain({ service: serverSetupService, appearanceNow: () => appearanceNow.current }),
    [serverSetupService],
  );
  const state = useStore(chain);

  useEffect(() => {
    chain.mount();
    return () => chain.unmount();
  }, [chain]);

  useEffect(() => {
    if (i18n.language !== lang) i18n.changeLanguage(lang);
  }, [i18n, lang]);

  const root = useRef(null);
  useKeepFocus(root);

  const screen = visibleScreen(state);
  // The restoring screen at start never had the focus: when it goes (most
  // often because the opening failed), the focus would be left on the page
  // body. The screen that follows takes it at its heading.
  const lastScreen = useRef(screen);
  useEffect(() => {
    const was = lastScreen.current;
    lastScreen.current = screen;
    if (was !== 'restoring' || screen === 'restoring') return;
    const doc = root.current?.ownerDocument;
    const active = doc?.activeElement;
    if (active && active !== doc.body && active.isConnected) return;
    root.current.querySelector('h1')?.focus({ preventScroll: true });
  }, [screen]);

  return (
    <div class="twk-wizard" ref={root}>
      <StatusRegion aria-live="polite" data-role="update-check-status" text={updateCheckAnnouncement(lang, state.updateCheck)} />
      <div class="twk-wizard__screen" data-screen-area={screen}>
        {screen === 'updateCheck' && (
          <UpdateCheckScreen check={state.updateCheck} onRetry={() => chain.manualCheck()} onClose={() => chain.closeUpdateCheck()} />
        )}
        {screen === 'servers' && (
          <ServersScreen
            service={serverSetupService}
            appearance={appearanceNow.current}
            agentVersion={state.agentLatest}
            leftFailure={state.leftFailure}
            onAdd={() => chain.addServer()}
            onOpenInApp={(profile, url) => chain.openInPlace(profile, url)}
          />
        )}
        {screen === 'restoring' && <RestoringScreen host={state.restoringHost} onShowList={() => chain.showList()} />}
        {screen === 'wizard' && (
          <WizardFrame step={state.step}>
            <WizardStep
              state={state}
              chain={chain}
              service={serverSetupService}
              appearance={appearanceNow.current}
              settings={{ appearanceStore, trayPreferences, trayAvailability, autostart, onLanguageChange: (next) => language.set(next) }}
            />
          </WizardFrame>
        )}
      </div>
      {state.offer && (
        <UpdateDock
          key={state.offer.latest}
          update={state.offer}
          announced={state.updateCheck.found === state.offer.latest}
          onInstall={() => serverSetupService.installAppUpdate(state.offer.latest)}
          onLater={() => serverSetupService.dismissAppUpdate()}
          onDone={() => chain.dockDone()}
        />
      )}
    </div>
  );
}

// What the status region says for each state of the update check (a failure
// is read out by its notice, an alert), and for an update it found (shown in
// the dock).
const UPDATE_CHECK_ANNOUNCEMENTS = { checking: 'about.checking', upToDate: 'about.upToDate' };

function updateCheckAnnouncement(lang, check) {
  if (UPDATE_CHECK_ANNOUNCEMENTS[check.kind]) return kitText(lang, UPDATE_CHECK_ANNOUNCEMENTS[check.kind]);
  return check.found ? kitText(lang, 'about.updateAvailable', { version: check.found }) : '';
}

// The screen of the wizard's current step, with what the wizard hands it.
function WizardStep({ state, chain, service, appearance, settings }) {
  switch (state.step) {
    case 'connect':
      return (
        <ConnectScreen
          service={service}
          initialValues={state.values}
          onBack={() => chain.back()}
          onProbed={(result) => chain.probed(result)}
        />
      );
    case 'fingerprint':
      return (
        <FingerprintScreen
          probe={state.probe}
          busy={state.trust.busy}
          error={state.trust.error}
          onBack={() => chain.back()}
          onTrust={() => chain.trust()}
        />
      );
    case 'preflight':
      return (
        <PreflightScreen
          key={state.sessionId}
          service={service}
          sessionId={state.sessionId}
          onBack={() => chain.back()}
          onInstall={(report) => chain.install(report)}
          onRecovered={(profile) => chain.recovered(profile)}
        />
      );
    case 'install':
      return (
        <InstallScreen
          service={service}
          sessionId={state.sessionId}
          appearance={appearance}
          onBack={() => chain.back()}
          onInstalled={(profile) => chain.installed(profile)}
          onOpenAgent={(profile, url) => chain.openInPlace(profile, url)}
        />
      );
    default:
      return (
        <WelcomeScreen
          appearance={appearance}
          {...settings}
          service={service}
          agentVersion={state.agentLatest}
          restored={state.restored}
          onRestoredSaid={(restored) => chain.restoredSaid(restored)}
          onOpenAgent={(profile, url) => chain.openInPlace(profile, url)}
          onNext={() => chain.addServer()}
        />
      );
  }
}
