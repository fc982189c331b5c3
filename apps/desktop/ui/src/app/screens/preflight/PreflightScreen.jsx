// `PreflightScreen`: the wizard's server-check step. As soon as it is shown
// it runs the read-only checks over the open SSH session and renders the
// report: summary chips, one status row per check, the blocking notice when
// nothing may be installed, the access-recovery form when an agent is
// already on the server, and the Install button.
//
// Props:
//   service      ServerSetupService (runPreflight, recoverAccess)
//   sessionId    the SSH session opened by trust-and-connect
//   onBack()     leave for the connect step (the wizard ends the session)
//   onInstall(report)      go to the install step with the report
//   onRecovered(profile)   access restored: the wizard ends the session and
//                          shows the welcome step
//
// Hooks for page drivers: the root carries data-screen="preflight" and
// data-state (loading, report, failed); rows data-check and data-status;
// chips data-chip; the blocking notice data-role="blocked"; buttons
// data-action back, retry, install.
import { useEffect, useState } from 'preact/hooks';
import { Button, Callout, Icon, RowList, SkeletonRows, StatusRow, useAsyncAction } from '../../../kit/index.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';
import { normalizeError } from '../../errors/errors.js';
import { useTexts } from '../../texts/i18n.jsx';
import { RecoverySection } from '../recovery/RecoverySection.jsx';
import { Glyph } from '../glyphs.jsx';
import '../step/step.css';
import { BackButton, StepFooter, StepHeader } from '../wizard/step-parts.jsx';
import { preflightView } from './preflight-view.js';
import './preflight.css';

// A check id and message key come from the server: they are looked up in
// this screen's own namespace only, never taken as a pointer into another
// one, and the check's parameters travel as plain values (`replace`), so a
// parameter named like a lookup option ("lng", "defaultValue") is only text.
const OWN_NAMESPACE_ONLY = { nsSeparator: false };

export function PreflightScreen({ service, sessionId, onBack, onInstall, onRecovered }) {
  const { t, language } = useTexts(['preflight', 'common']);
  const [report, setReport] = useState(null);
  const [recoveryPassword, setRecoveryPassword] = useState('');
  // The checks: one run at a time; an answer after the step was left is
  // dropped.
  const checks = useAsyncAction(
    async () => {
      setReport(null);
      recovery.clearError();
      return (await service.runPreflight(sessionId)) ?? { checks: [], canInstall: false };
    },
    { mapError: normalizeError, onSuccess: setReport },
  );
  const recovery = useAsyncAction((typed) => service.recoverAccess(sessionId, typed), {
    mapError: normalizeError,
    onSuccess: (profile) => onRecovered?.(profile),
  });
  const recovering = recovery.busy;
  const error = recovery.error ?? checks.error;

  useEffect(() => {
    checks.run();
  }, []);

  const view = preflightView({ report, error, language });
  const state = report ? 'report' : error ? 'failed' : 'loading';

  return (
    <div class="twk-step twk-preflight" data-screen="preflight" data-state={state}>
      <StepHeader eyebrow={t('eyebrow')} title={t('title')} description={t('description')} />

      <div
        class="twk-preflight__summary"
        role="status"
        aria-live="polite"
        data-empty={view.chips.length === 0 ? 'true' : undefined}
      >
        {/* A new summary is a new list (keyed by what it says): a screen
            reader is told of elements put into the region, not of text
            changed inside one. */}
        {view.chips.length > 0 && (
          <ul class="twk-chips" key={view.chips.map((chip) => `${chip.status}:${chip.count}`).join(' ')}>
            {view.chips.map((chip) => (
              <li key={chip.status} class={`twk-chip twk-chip--${chip.status}`} data-chip={chip.status}>
                <Icon name={chip.status === 'pass' ? 'check' : chip.status === 'warn' ? 'triangle-alert' : 'x'} size={14} />
                <span>{t(chip.key, { count: chip.count })}</span>
              </li>
            ))}
          </ul>
        )}
      </div>

      {view.showList && (
        <RowList label={t('title')} readOnly className="twk-status-list twk-preflight__list">
          {view.placeholders > 0 ? (
            <SkeletonRows count={view.placeholders} />
          ) : (
            view.rows.map((row) => <CheckRow key={row.key} row={row} t={t} />)
          )}
        </RowList>
      )}

      {view.blocked && (
        <Callout tone="danger" role="alert" icon={<Glyph name="shield-off" />} className="twk-preflight__blocked">
          <span data-role="blocked">{t('blocked')}</span>
        </Callout>
      )}

      {view.recovery && (
        <RecoverySection
          password={recoveryPassword}
          onPassword={setRecoveryPassword}
          busy={recovering}
          onRecover={(typed) => {
            checks.clearError();
            recovery.run(typed);
          }}
        />
      )}

      {error && <ErrorNotice error={error} ref={recovery.error ? recovery.errorRef : checks.errorRef} />}

      <StepFooter
        start={
          <>
            <BackButton onClick={() => onBack?.()} />
            {view.showRetry && (
              <Button variant="ghost" data-action="retry" disabled={recovering} onClick={() => checks.run()}>
                <Icon name="refresh" size={18} />
                {t('retry')}
              </Button>
            )}
          </>
        }
        end={
          <Button
            variant="primary"
            data-action="install"
            disabled={!view.canInstall || recovering}
            onClick={() => report && onInstall?.(report)}
          >
            <Icon name="download" size={18} />
            {t('install')}
          </Button>
        }
      />
    </div>
  );
}

function CheckRow({ row, t }) {
  return (
    <StatusRow
      data-check={row.id}
      data-status={row.status}
      status={row.status}
      title={t(row.titleKey, OWN_NAMESPACE_ONLY)}
      statusText={t(row.statusKey)}
      detail={t(row.messageKey, { replace: row.params, ...OWN_NAMESPACE_ONLY })}
    />
  );
}
