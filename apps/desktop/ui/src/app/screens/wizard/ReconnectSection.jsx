// Signing in again inside the checks or the install step, after the SSH
// connection that had worked was lost. The wizard kept the server, the user
// and the sign-in method; only the secret it never keeps is asked for (the
// password, or the key's passphrase when the key has one), and one press (or
// Enter in the field) signs in and goes on where the step stopped. A key
// without a passphrase needs nothing typed. The field (or, with nothing to
// type, the button) takes the focus when the section appears; the step's
// notice of the lost connection is an alert and is read out all the same.
//
// Props:
//   signIn        {target: {host, port, user}, auth: the kept sign-in}
//   purpose       'install' or 'checks': what goes on after the sign-in
//   onReconnect(secret)  signs in; resolves once the step goes on
//
// Hooks for page drivers: data-screen="reconnect" on the section, the input
// name="reconnectSecret", the button data-action="reconnect".
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button, Icon, TextField, useAsyncAction } from '../../../kit/index.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';
import { normalizeError } from '../../errors/errors.js';
import { useTexts } from '../../texts/i18n.jsx';
import { StepSection } from '../step/StepSection.jsx';
import { isSignInRefused } from './wizard-flow.js';

export function ReconnectSection({ signIn, purpose, onReconnect }) {
  const { t } = useTexts(['common']);
  const [secret, setSecret] = useState('');
  const [tried, setTried] = useState(false);
  const field = useRef(null);
  const { target, auth } = signIn ?? {};
  const byKey = auth?.method === 'key';
  const needsSecret = auth?.needsSecret !== false;
  const reconnect = useAsyncAction((typed) => onReconnect(typed), {
    mapError: normalizeError,
    // A refused password is told at the field, which is emptied for the next try.
    onFailure: (error) => {
      if (isSignInRefused(error)) setSecret('');
    },
    focusOnError: false,
  });
  const refused = reconnect.error && isSignInRefused(reconnect.error);
  useLayoutEffect(() => {
    field.current?.querySelector('input, button')?.focus();
  }, []);
  useLayoutEffect(() => {
    if (refused) field.current?.querySelector('input')?.focus();
  }, [refused]);

  const missing = needsSecret && secret === '';
  const submit = (event) => {
    event.preventDefault();
    if (reconnect.busy) return;
    setTried(true);
    if (missing) return;
    reconnect.run(needsSecret ? secret : null);
  };
  const where = { user: target?.user ?? '', host: target?.host ?? '' };
  const label = byKey ? t('reconnect.passphrase') : t('reconnect.password', where);
  const fieldError = refused
    ? t(byKey ? 'reconnect.passphraseRefused' : 'reconnect.passwordRefused')
    : tried && missing
      ? t(byKey ? 'reconnect.passphraseMissing' : 'reconnect.passwordMissing')
      : undefined;

  return (
    <StepSection
      screen="reconnect"
      className="twk-reconnect"
      icon="refresh"
      titleId="twk-reconnect-title"
      title={t('reconnect.title', where)}
      text={t(purpose === 'install' ? 'reconnect.textInstall' : 'reconnect.textChecks')}
    >
      <form ref={field} class="twk-recovery__form" onSubmit={submit} noValidate>
        {needsSecret && (
          <TextField
            className="twk-recovery__field"
            label={label}
            type="password"
            name="reconnectSecret"
            autocomplete="off"
            spellcheck={false}
            revealable
            revealLabels={{ show: t('actions.show'), hide: t('actions.hide') }}
            value={secret}
            onInput={(event) => setSecret(event.currentTarget.value)}
            error={fieldError}
          />
        )}
        <Button variant="primary" type="submit" className="twk-recovery__button" data-action="reconnect" busy={reconnect.busy}>
          <Icon name="refresh" size={18} />
          {t(purpose === 'install' ? 'reconnect.continueInstall' : 'reconnect.continueChecks')}
        </Button>
      </form>
      {reconnect.error && !refused && <ErrorNotice error={reconnect.error} ref={reconnect.errorRef} />}
    </StepSection>
  );
}
