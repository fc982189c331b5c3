// Access recovery inside the server-check step: shown while the report says
// an agent is already on the server. The server password chosen at install
// time brings this computer's access back without reinstalling. The form
// states the password's minimum length; Enter with a shorter one marks the
// field invalid and leaves the focus in it.
//
// Props (from PreflightScreen, which owns the request and its error):
//   password, onPassword  the typed server password, kept by the step so that
//                         it survives a failure and a new run of the checks
//   busy                  the request runs
//   wrong                 the server refused this very password: the field
//                         is marked invalid (the notice below says why)
//   onRecover(password)   send it
//
// Hooks for page drivers: data-screen="recovery" on the section, the input
// name="recoveryPassword", the button data-action="recover".
import { useState } from 'preact/hooks';
import { Button, TextField } from '../../../kit/index.js';
import { useTexts } from '../../texts/i18n.jsx';
import { StepSection } from '../step/StepSection.jsx';
import { canRecover, RECOVERY_PASSWORD_MIN, recoverButtonKey } from './recovery.js';

export function RecoverySection({ password, onPassword, busy, wrong = false, onRecover }) {
  const { t } = useTexts(['preflight', 'common']);
  const [tried, setTried] = useState(false);
  const enabled = canRecover(password, busy);
  const short = tried && !canRecover(password, false);
  const submit = (event) => {
    event.preventDefault();
    if (busy) return;
    setTried(true);
    if (canRecover(password, false)) onRecover(password);
  };

  return (
    <StepSection screen="recovery" icon="key" titleId="twk-recovery-title" title={t('recovery.title')} text={t('recovery.text')}>
      {/* The button waits for a long enough password, so Enter in the field
          would do nothing: it says what is missing instead. */}
      <form
        class="twk-recovery__form"
        onSubmit={submit}
        noValidate
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.isComposing && !canRecover(password, false)) {
            event.preventDefault();
            setTried(true);
          }
        }}
      >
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
          hint={t('recovery.hint', { count: RECOVERY_PASSWORD_MIN })}
          error={short ? t('recovery.short', { count: RECOVERY_PASSWORD_MIN }) : undefined}
          invalid={wrong}
        />
        <Button
          variant="primary"
          type="submit"
          className="twk-recovery__button"
          data-action="recover"
          busy={busy}
          disabled={!enabled && !busy}
        >
          {t(recoverButtonKey(busy))}
        </Button>
      </form>
    </StepSection>
  );
}
