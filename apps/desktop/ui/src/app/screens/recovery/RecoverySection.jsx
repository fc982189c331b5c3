// Access recovery inside the server-check step: shown while the report says
// an agent is already on the server. The server password chosen at install
// time brings this computer's access back without reinstalling. The button
// waits for a password of the installation's minimum length.
//
// Props (from PreflightScreen, which owns the request and its error):
//   password, onPassword  the typed server password, kept by the step so that
//                         it survives a failure and a new run of the checks
//   busy                  the request runs
//   onRecover(password)   send it
//
// Hooks for page drivers: data-screen="recovery" on the section, the input
// name="recoveryPassword", the button data-action="recover".
import { Button, TextField } from '../../../kit/index.js';
import { useTexts } from '../../texts/i18n.jsx';
import { StepSection } from '../step/StepSection.jsx';
import { canRecover, recoverButtonKey } from './recovery.js';

export function RecoverySection({ password, onPassword, busy, onRecover }) {
  const { t } = useTexts(['preflight', 'common']);
  return (
    <StepSection screen="recovery" icon="key" titleId="twk-recovery-title" title={t('recovery.title')} text={t('recovery.text')}>
      <div class="twk-recovery__form">
        <TextField
          className="twk-recovery__field"
          surface="card"
          label={t('recovery.label')}
          type="password"
          name="recoveryPassword"
          autocomplete="current-password"
          revealable
          revealLabels={{ show: t('common:actions.show'), hide: t('common:actions.hide') }}
          value={password}
          onInput={(event) => onPassword(event.currentTarget.value)}
        />
        <Button
          variant="primary"
          className="twk-recovery__button"
          data-action="recover"
          busy={busy}
          disabled={!busy && !canRecover(password, false)}
          onClick={() => !busy && canRecover(password, false) && onRecover(password)}
        >
          {t(recoverButtonKey(busy))}
        </Button>
      </div>
    </StepSection>
  );
}
