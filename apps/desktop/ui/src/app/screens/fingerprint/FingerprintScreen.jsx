// `FingerprintScreen`: the wizard's host-key step. It shows the key the server
// presented, how to compare it on the server, a loud warning when the key
// differs from the one stored before, and the trust button. Trusting and the
// login are the wizard's; this screen shows their busy state and error.
// Everything the server sent (algorithm, fingerprints) is shown as text. The
// Trust button keeps the focus while busy; a failure puts it on the notice.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Button, Callout, Icon, useFocusOn, useKitText } from '../../../kit/index.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';
import { useTexts } from '../../texts/i18n.jsx';
import { Glyph } from '../glyphs.jsx';
import { BackButton, StepFooter, StepHeader } from '../wizard/step-parts.jsx';
import { compareCommand, createCopiedMark, trustButton } from './host-key.js';
import './fingerprint.css';

const text = (value) => (typeof value === 'string' ? value : '');

export function FingerprintScreen({ probe, busy = false, error = null, onBack, onTrust }) {
  const { t } = useTexts(['fingerprint', 'common']);
  const kit = useKitText();
  const [copied, setCopied] = useState(false);
  const mark = useMemo(() => createCopiedMark(setCopied), []);
  const notice = useRef(null);
  useFocusOn(notice, error);
  useEffect(() => () => mark.dispose(), [mark]);

  const kind = probe?.status?.kind;
  const algorithm = text(probe?.hostKey?.algorithm);
  const fingerprint = text(probe?.hostKey?.fingerprint);
  const button = trustButton(kind, busy);

  const copy = () => {
    let writing;
    try {
      writing = navigator.clipboard.writeText(fingerprint);
    } catch {
      return;
    }
    // A clipboard that refuses leaves the button as it was.
    Promise.resolve(writing).then(
      () => mark.copied(),
      () => {},
    );
  };

  return (
    <div class="twk-step twk-fingerprint" data-screen="fingerprint" data-status={kind} aria-busy={busy ? 'true' : undefined}>
      <StepHeader eyebrow={t('eyebrow')} title={t('title')} description={t('description')} />

      {kind === 'changed' && (
        <Callout tone="danger" role="alert" icon={<Glyph name="shield-alert" />} title={t('changedTitle')} className="twk-fingerprint__changed">
          <p class="twk-fingerprint__changed-text">{t('changedText')}</p>
          <p class="twk-fingerprint__previous">
            {t('previous')}
            {': '}
            <code data-field="previous">{text(probe.status.previous)}</code>
          </p>
        </Callout>
      )}

      <div class="twk-fingerprint__key">
        <p class="twk-fingerprint__label">
          {t('keyLabel', { algorithm })}
        </p>
        <div class="twk-fingerprint__box">
          <code class="twk-fingerprint__value" data-field="fingerprint">
            {fingerprint}
          </code>
          <Button
            variant="ghost"
            icon
            size="sm"
            className="twk-fingerprint__copy"
            data-action="copy"
            data-copied={copied ? 'true' : undefined}
            aria-label={copied ? kit('common.copied') : kit('common.copy')}
            onClick={copy}
          >
            <Icon name={copied ? 'check' : 'copy'} size={18} />
          </Button>
        </div>
      </div>

      <Callout tone="info" className="twk-fingerprint__compare">
        <p class="twk-fingerprint__how">{t('howToCompare')}</p>
        <code class="twk-fingerprint__command" data-field="command">
          {compareCommand(algorithm)}
        </code>
      </Callout>

      {error && <ErrorNotice error={error} ref={notice} />}

      <StepFooter
        start={<BackButton disabled={busy} onClick={onBack} />}
        end={
          <Button variant={button.variant} data-action="trust" busy={busy} onClick={onTrust}>
            {button.icon && <Icon name="check" size={18} />}
            {t(button.labelKey)}
          </Button>
        }
      />
    </div>
  );
}
