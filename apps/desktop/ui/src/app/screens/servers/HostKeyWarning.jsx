// The warning for a saved server that now shows another host key: both
// fingerprints, how to compare the new one on the server, and the way to
// trust it when the server was reinstalled — the wizard's host-key texts.
// Everything the server sent is shown as text.
import { Button, Callout, Icon } from '../../../kit/index.js';
import { useTexts } from '../../texts/i18n.jsx';
import { compareCommand } from '../fingerprint/host-key.js';
import { Glyph } from '../glyphs.jsx';

const text = (value) => (typeof value === 'string' ? value : '');

export function HostKeyWarning({ host, probe, busy = false, onTrust, ref }) {
  const { t } = useTexts(['fingerprint']);
  const algorithm = text(probe?.hostKey?.algorithm);
  return (
    <Callout
      ref={ref}
      tone="danger"
      role="alert"
      icon={<Glyph name="shield-alert" />}
      title={`${t('changedTitle')}: ${host}`}
      className="twk-servers__key-changed"
    >
      <div class="twk-servers__key" data-screen="key-changed">
        <p>{t('changedText')}</p>
        <p class="twk-servers__key-line">
          {t('previous')}
          {': '}
          <code data-field="previous">{text(probe?.status?.previous)}</code>
        </p>
        <p class="twk-servers__key-line">
          {t('keyLabel', { algorithm })}
          {': '}
          <code data-field="fingerprint">{text(probe?.hostKey?.fingerprint)}</code>
        </p>
        <p class="twk-servers__key-line">
          {t('howToCompare')} <code data-field="command">{compareCommand(algorithm)}</code>
        </p>
        {/* The warning is read out once, as it appears: the button's busy
            text is not news of the alert. */}
        <div class="twk-servers__key-actions wisp-stack-narrow" aria-live="off">
          <Button variant="danger" size="sm" data-action="trust" busy={busy} onClick={onTrust}>
            {!busy && <Icon name="check" size={18} />}
            {busy ? t('connecting') : t('trustChanged')}
          </Button>
        </div>
      </div>
    </Callout>
  );
}
