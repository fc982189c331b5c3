// Test-only page: one wizard step (?screen=preflight or install) in the
// page's own frame, texts and appearance, talking to the backend through
// the real service and bridge. What the step hands back to the wizard lands
// in `window.__twkStep.calls`; `?session=` sets the session id.
import '../../src/appearance/styles.js';
import '../../src/kit/index.js';
import '../../src/app/app.css';
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { pageStorage, toHostAppearance } from '../../src/appearance/values.js';
import { KitLanguage, TooltipLayer } from '../../src/kit/index.js';
import { startAppearance } from '../../src/app/appearance/appearance-start.js';
import { createTranslation, TranslationProvider, useTexts } from '../../src/app/texts/i18n.jsx';
import { mirrorKitAppearance } from '../../src/appearance/kit-mirror.js';
import { createServerSetupService } from '../../src/app/flow/service.js';
import { useStore } from '../../src/app/screens/use-store.js';
import { InstallScreen } from '../../src/app/screens/install/InstallScreen.jsx';
import { PreflightScreen } from '../../src/app/screens/preflight/PreflightScreen.jsx';
import { WizardFrame } from '../../src/app/screens/wizard/WizardFrame.jsx';

const query = new URLSearchParams(location.search);
const screen = query.get('screen') ?? 'preflight';
const sessionId = query.get('session') ?? 'ssh-1';

const calls = [];
let leave = () => {};
window.__twkStep = { calls };

function Step({ store, language }) {
  const appearance = toHostAppearance(useStore(store), useStore(language));
  const [shown, setShown] = useState(true);
  leave = () => setShown(false);
  const note = (name) => (...args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    if (name === 'onBack' || name === 'onRecovered') setShown(false);
  };
  const service = createServerSetupService();
  return (
    <WizardFrame step={screen}>
      {!shown && <p data-screen="left">left</p>}
      {shown && screen === 'preflight' && (
        <PreflightScreen
          service={service}
          sessionId={sessionId}
          onBack={note('onBack')}
          onInstall={note('onInstall')}
          onRecovered={note('onRecovered')}
        />
      )}
      {shown && screen === 'install' && (
        <InstallScreen
          service={service}
          sessionId={sessionId}
          appearance={appearance}
          onBack={note('onBack')}
          onInstalled={note('onInstalled')}
          onOpenAgent={note('onOpenAgent')}
        />
      )}
    </WizardFrame>
  );
}

function PageLanguage({ children }) {
  const { language } = useTexts();
  return <KitLanguage language={language}>{children}</KitLanguage>;
}

const { store, language } = await startAppearance(pageStorage(), null);
mirrorKitAppearance(document.documentElement, document.body);
const i18n = await createTranslation(language.get());
language.subscribe?.(() => i18n.changeLanguage(language.get()));
window.__twkStep.setLanguage = (next) => i18n.changeLanguage(next);
window.__twkStep.leave = () => leave();

render(
  <TranslationProvider i18n={i18n}>
    <PageLanguage>
      <TooltipLayer />
      <div class="twk-wizard">
        <div class="twk-wizard__screen">
          <Step store={store} language={language} />
        </div>
      </div>
    </PageLanguage>
  </TranslationProvider>,
  document.getElementById('root'),
);
