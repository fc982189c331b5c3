// `SetupWizard`: the main page's body. It holds the start-up chain and the
// screen precedence (update check, servers after leaving one, restoring the
// last server, then the wizard at its step) and switches the texts' language
// whenever the language store changes.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { toHostAppearance } from '../appearance/values.js';
import { useTexts } from './i18n.jsx';
import { useStore } from './use-store.js';
import { createWizardChain, visibleScreen } from './wizard-chain.js';
import { RestoringPlaceholder, ServersPlaceholder, StepPlaceholder, UpdateDockPlaceholder } from './screens/placeholders.jsx';
import { UpdateCheckScreen } from './screens/update-check/UpdateCheckScreen.jsx';
import { WelcomeScreen } from './screens/welcome/WelcomeScreen.jsx';

export function SetupWizard({ appearanceStore, language, trayPreferences, autostart, serverSetupService }) {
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

  const screen = visibleScreen(state);
  return (
    <div class="twk-wizard">
      <div class="twk-wizard__screen" data-screen-area={screen}>
        {screen === 'updateCheck' && (
          <UpdateCheckScreen check={state.updateCheck} onRetry={() => chain.manualCheck()} onClose={() => chain.closeUpdateCheck()} />
        )}
        {screen === 'servers' && <ServersPlaceholder onAdd={() => chain.addServer()} />}
        {screen === 'restoring' && <RestoringPlaceholder host={state.restoringHost} onShowList={() => chain.showList()} />}
        {screen === 'wizard' && state.step === 'welcome' && (
          <WelcomeScreen
            appearance={appearanceNow.current}
            appearanceStore={appearanceStore}
            onLanguageChange={(next) => language.set(next)}
            trayPreferences={trayPreferences}
            autostart={autostart}
            onNext={() => chain.addServer()}
          />
        )}
        {screen === 'wizard' && state.step !== 'welcome' && <StepPlaceholder step={state.step} onBack={() => chain.goTo('welcome')} />}
      </div>
      {state.offer && (
        <UpdateDockPlaceholder key={state.offer.latest} offer={state.offer} service={serverSetupService} onDone={() => chain.dockDone()} />
      )}
    </div>
  );
}
