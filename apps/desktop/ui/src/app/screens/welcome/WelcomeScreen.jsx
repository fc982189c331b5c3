// `WelcomeScreen`: the wizard's first step and the application's settings
// screen. Step header, the settings, the privacy note and "Add server"; the
// wizard's step frame is around it.
import { Button, Callout } from '../../../kit/index.js';
import { useTexts } from '../../i18n.jsx';
import { StepFooter, StepHeader } from '../wizard/step-parts.jsx';
import { Glyph } from '../glyphs.jsx';
import { WelcomeSettings } from './settings.jsx';
import './welcome.css';

export function WelcomeScreen({ onNext, ...settings }) {
  const { t } = useTexts(['welcome']);
  return (
    <div class="twk-step twk-welcome" data-screen="welcome">
      <StepHeader eyebrow={t('eyebrow')} title={t('title')} description={t('description')} />
      <WelcomeSettings {...settings} />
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
