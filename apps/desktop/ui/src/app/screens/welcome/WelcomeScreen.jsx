// `WelcomeScreen`: the wizard's first step and the application's settings
// screen. Step header, the settings, the privacy note and "Add server".
import { Button, Callout, Stepper } from '../../../kit/index.js';
import { useTexts } from '../../i18n.jsx';
import { Glyph } from './glyphs.jsx';
import { WelcomeSettings } from './settings.jsx';
import './welcome.css';

export const WIZARD_STEPS = Object.freeze(['app', 'connect', 'fingerprint', 'preflight', 'install']);

export function WelcomeScreen({ onNext, ...settings }) {
  const { t } = useTexts(['welcome']);
  const steps = WIZARD_STEPS.map((step) => t(`common:wizard.appSteps.${step}`));
  return (
    <div class="twk-welcome" data-screen="welcome">
      <Stepper
        steps={steps}
        currentIndex={0}
        progressLabel={t('common:wizard.progressLabel', { current: 1, total: steps.length })}
        counter={t('common:wizard.stepCounter', { current: 1, total: steps.length, name: steps[0] })}
      >
        <header class="twk-step-header">
          <p class="twk-step-header__eyebrow">{t('eyebrow')}</p>
          <h1 class="twk-step-header__title" tabindex={-1}>
            {t('title')}
          </h1>
          <p class="twk-step-header__description">{t('description')}</p>
        </header>
        <WelcomeSettings {...settings} />
        <Callout tone="info" icon={<Glyph name="lock" />} className="twk-welcome__privacy">
          {t('privacy')}
        </Callout>
        <footer class="twk-step-footer">
          <Button variant="primary" data-action="next" onClick={onNext}>
            {t('addServer')}
            <Glyph name="arrow-forward" size={18} />
          </Button>
        </footer>
      </Stepper>
    </div>
  );
}
