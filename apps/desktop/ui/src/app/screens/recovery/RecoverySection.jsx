// Access recovery inside the server-check step: shown while the report says
// an agent is already on the server. The server password chosen at install
// time brings this computer's access back without reinstalling.
//
// Props (from PreflightScreen):
//   service, sessionId   the step's ServerSetupService and SSH session
//   password, onPassword the typed server password, kept by the step so that
//                        it survives a failure and a new run of the checks
//   onBusy(flag)         the request runs / ended (the step disables its
//                        forward buttons meanwhile)
//   onError(error|null)  the step's shared error slot
//   onRecovered(profile) the restored server profile
//   mounted              ref: false once the step has been left, so a late
//                        answer is dropped
//
// Hooks for page drivers: data-screen="recovery" on the section, the input
// name="recoveryPassword", the button data-action="recover".
import { useMemo, useRef, useState } from 'preact/hooks';
import { Button, Icon, TextField } from '../../../kit/index.js';
import { useTexts } from '../../i18n.jsx';
import { singleFlight } from '../wizard/wizard-flow.js';
import { canRecover, recoverButtonKey } from './recovery.js';

export function RecoverySection({ service, sessionId, password, onPassword, onBusy, onError, onRecovered, mounted }) {
  const { t } = useTexts(['preflight', 'common']);
  const [recovering, setRecovering] = useState(false);
  const latest = useRef({});
  latest.current = { service, sessionId, onBusy, onError, onRecovered };

  // One press, one request: a second press while the first runs joins it.
  const recover = useMemo(
    () =>
      singleFlight(async (typed) => {
        const { service: svc, sessionId: session } = latest.current;
        const alive = () => mounted?.current !== false;
        setRecovering(true);
        latest.current.onBusy?.(true);
        latest.current.onError?.(null);
        try {
          const profile = await svc.recoverAccess(session, typed);
          if (alive()) latest.current.onRecovered?.(profile);
        } catch (failure) {
          if (alive()) latest.current.onError?.(failure);
        } finally {
          if (alive()) {
            setRecovering(false);
            latest.current.onBusy?.(false);
          }
        }
      }),
    [],
  );

  const enabled = canRecover(password, recovering);
  const submit = (event) => {
    event.preventDefault();
    if (canRecover(password, recovering)) recover(password);
  };

  return (
    <section class="twk-recovery" data-screen="recovery" aria-labelledby="twk-recovery-title">
      <div class="twk-recovery__head">
        <span class="twk-recovery__icon" aria-hidden="true">
          <Icon name="key" size={20} />
        </span>
        <div class="twk-recovery__intro">
          <p class="twk-recovery__title" id="twk-recovery-title">
            {t('recovery.title')}
          </p>
          <p class="twk-recovery__text">{t('recovery.text')}</p>
        </div>
      </div>
      <form class="twk-recovery__form" onSubmit={submit} noValidate>
        <TextField
          className="twk-recovery__field"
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
          type="submit"
          className="twk-recovery__button"
          data-action="recover"
          busy={recovering}
          disabled={!enabled}
        >
          {t(recoverButtonKey(recovering))}
        </Button>
      </form>
    </section>
  );
}
