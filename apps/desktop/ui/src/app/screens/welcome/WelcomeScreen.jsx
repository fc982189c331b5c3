// `WelcomeScreen`: the wizard's first step and the application's settings
// screen. Step header, the settings, the saved servers, the privacy note and
// "Add server"; the wizard's step frame is around it.
//
// Props: `appearance` (the HostAppearance, also sent with every opening),
// the settings' own (`appearanceStore`, `trayPreferences`, `autostart`,
// `onLanguageChange`, …), `service` (ServerSetupService), `agentVersion` (the
// latest agent version, "" while unknown), `restored` and `onRestoredSaid`
// (a server whose access was just restored, for the list to read out once),
// `onOpenAgent(profile, url)` (an opening that answered an address),
// `onNext`.
import { Button, Callout } from '../../../kit/index.js';
import { useTexts } from '../../texts/i18n.jsx';
import { StepFooter, StepHeader } from '../wizard/step-parts.jsx';
import { Glyph } from '../glyphs.jsx';
import { ServerList } from '../servers/ServerList.jsx';
import { WelcomeSettings } from './settings.jsx';
import './welcome.css';

export function WelcomeScreen({ onNext, service, agentVersion = '', restored, onRestoredSaid, onOpenAgent, ...settings }) {
  const { t } = useTexts(['welcome']);
  return (
    <div class="twk-step twk-welcome" data-screen="welcome">
      <StepHeader eyebrow={t('eyebrow')} title={t('title')} description={t('description')} />
      <WelcomeSettings {...settings} />
      {service && (
        <ServerList
          service={service}
          appearance={settings.appearance}
          agentVersion={agentVersion}
          restored={restored}
          onRestoredSaid={onRestoredSaid}
          onOpenInApp={onOpenAgent}
        />
      )}
      <Callout tone="info" icon={<Glyph name="lock" />} className="twk-welcome__privacy">
        {t('privacy')}
      </Callout>
      <StepFooter
        end={
          <Button variant="primary" data-action="next" onClick={onNext}>
            {t('addServer')}
            <Glyph name="arrow-forward" size={18} />
          </Button>
        }
      />
    </div>
  );
}
