// `ConnectScreen`: the wizard's connect step. The server's address, SSH port
// and user, and the sign-in by password or by key file. The form is checked
// on submit only (every failing field at once); then the backend reads the
// server's host key and the wizard moves on to the fingerprint step.
import { useId, useRef, useState } from 'preact/hooks';
import { Button, Disclosure, Icon, SegmentedControl, TextField, useAsyncAction } from '../../../kit/index.js';
import { normalizeError } from '../../errors/errors.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';
import { useTexts } from '../../texts/i18n.jsx';
import { Glyph } from '../glyphs.jsx';
import { BackButton, isOwnPress, StepFooter, StepHeader } from '../wizard/step-parts.jsx';
import { checkConnectForm, connectAuth, connectTarget, defaultConnectValues, formIsValid, pickedKeyPath } from './connect-form.js';
import './connect.css';

// The fields in the order the form shows them: the first failing one takes
// the focus after a submit.
const FIELD_ORDER = ['host', 'port', 'user', 'password', 'keyPath', 'passphrase'];

const NO_AUTOFILL = { autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off', spellcheck: false };

export function ConnectScreen({ service, initialValues, onBack, onProbed }) {
  const { t } = useTexts(['connect', 'common']);
  const [values, setValues] = useState(() => ({ ...defaultConnectValues(), ...initialValues }));
  const [fieldErrors, setFieldErrors] = useState({});
  const form = useRef(null);
  const methodLabel = `twk-connect-method-${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  const focusField = (name) => form.current?.querySelector(`[name="${name}"]`)?.focus();
  // The probe; its answer after the step was left is dropped. Every failure,
  // SSH_INVALID_TARGET of a target only the backend refuses included, is the
  // screen's notice under the form.
  const probe = useAsyncAction(
    async (submitted) => {
      const target = connectTarget(submitted);
      const auth = connectAuth(submitted);
      return { target, auth, probe: await service.probeHost(target), values: submitted };
    },
    { mapError: normalizeError, onSuccess: (result) => onProbed(result) },
  );
  // The file dialog could not open: say so rather than doing nothing. Its
  // failure takes the probe's place in the one notice; a dialog that opened
  // leaves the probe's failure on screen.
  const pick = useAsyncAction(() => service.pickKeyFile(), {
    mapError: normalizeError,
    onSuccess: (picked) => setValues((v) => ({ ...v, keyPath: pickedKeyPath(v.keyPath, picked) })),
    onFailure: () => probe.clearError(),
  });
  const busy = probe.busy;
  const error = probe.error ?? pick.error;

  // Every field keeps what was typed or pasted, as it came.
  const field = (name) => ({
    name,
    value: values[name],
    onInput: (event) => {
      const value = event.currentTarget.value;
      setValues((v) => ({ ...v, [name]: value }));
    },
    error: fieldErrors[name] ? t(fieldErrors[name]) : undefined,
  });

  function submit(event) {
    event.preventDefault();
    if (probe.busy) return;
    const found = checkConnectForm(values);
    setFieldErrors(found);
    pick.clearError();
    if (!formIsValid(found)) {
      focusField(FIELD_ORDER.find((name) => found[name]));
      return;
    }
    probe.run(values);
  }

  const browse = () => pick.run();

  const reveal = { show: t('showPassword'), hide: t('hidePassword') };
  const byKey = values.method === 'key';
  return (
    <form ref={form} class="twk-step twk-connect" data-screen="connect" noValidate onSubmit={submit} aria-busy={busy ? 'true' : undefined}>
      <StepHeader eyebrow={t('eyebrow')} title={t('title')} description={t('description')} />

      <div class="twk-connect__fields">
        <div class="twk-connect__address">
          <TextField
            {...field('host')}
            {...NO_AUTOFILL}
            mono
            className="twk-connect__host"
            label={t('host')}
            hint={t('hostHint')}
            inputMode="url"
          />
          <TextField {...field('port')} {...NO_AUTOFILL} mono short className="twk-connect__port" label={t('port')} inputMode="numeric" />
        </div>
        <TextField {...field('user')} {...NO_AUTOFILL} mono label={t('user')} hint={t('userHint')} />

        <div class="twk-connect__method" data-field="method">
          <span class="wisp-field__label" id={methodLabel}>
            {t('method')}
          </span>
          <SegmentedControl
            wide
            labelledBy={methodLabel}
            value={values.method}
            onChange={(method) => setValues((v) => ({ ...v, method }))}
            options={[
              { value: 'password', label: t('methodPassword') },
              { value: 'key', label: t('methodKey') },
            ]}
          />
        </div>

        {byKey ? (
          <>
            <TextField
              {...field('keyPath')}
              {...NO_AUTOFILL}
              mono
              className="twk-connect__key"
              label={t('keyPath')}
              hint={t('keyPathHint')}
              trailing={
                service.canPickFiles && (
                  <Button data-action="browse" onClick={browse}>
                    <Glyph name="folder" size={18} />
                    {t('pickKey')}
                  </Button>
                )
              }
            />
            <TextField
              {...field('passphrase')}
              autocomplete="off"
              spellcheck={false}
              label={t('passphrase')}
              hint={t('passphraseHint')}
              revealable
              revealLabels={reveal}
            />
          </>
        ) : (
          <TextField {...field('password')} autocomplete="off" spellcheck={false} label={t('password')} hint={t('passwordHint')} revealable revealLabels={reveal} />
        )}
      </div>

      <Disclosure className="twk-connect__where" icon="info" summary={t('whereToFind')}>
        <p class="twk-connect__where-text">{t('whereToFindText')}</p>
      </Disclosure>

      {error && <ErrorNotice error={error} ref={probe.error ? probe.errorRef : pick.errorRef} />}

      <StepFooter
        start={<BackButton disabled={busy} onClick={onBack} />}
        end={
          // The second click of the double click that opened this step (on
          // the welcome step's button in the same place) sends nothing.
          <Button
            type="submit"
            variant="primary"
            data-action="next"
            busy={busy}
            onClick={(event) => {
              if (!isOwnPress(event)) event.preventDefault();
            }}
          >
            {busy ? t('connecting') : t('submit')}
            {!busy && <Icon name="arrow-right" size={18} />}
          </Button>
        }
      />
    </form>
  );
}
