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
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { Button, Callout, Icon, RowList, SkeletonRows, StatusRow } from '../../../kit/index.js';
import { ErrorNotice } from '../../error-notice.jsx';
import { normalizeError } from '../../errors.js';
import { useTexts } from '../../i18n.jsx';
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
  const [error, setError] = useState(null);
  const [recovering, setRecovering] = useState(false);
  const [recoveryPassword, setRecoveryPassword] = useState('');
  const mounted = useRef(false);
  const runs = useRef(0);

  // One run of the checks; the answer of a run that a newer run, or leaving
  // the step, has overtaken is dropped.
  const run = useCallback(async () => {
    const id = ++runs.current;
    setReport(null);
    setError(null);
    try {
      const result = await service.runPreflight(sessionId);
      if (mounted.current && runs.current === id) setReport(result ?? { checks: [], canInstall: false });
    } catch (failure) {
      if (mounted.current && runs.current === id) setError(normalizeError(failure));
    }
  }, [service, sessionId]);

  useEffect(() => {
    mounted.current = true;
    run();
    return () => {
      mounted.current = false;
      runs.current += 1;
    };
  }, [run]);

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
        {view.chips.length > 0 && (
          <ul class="twk-chips">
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
          service={service}
          sessionId={sessionId}
          password={recoveryPassword}
          onPassword={setRecoveryPassword}
          onBusy={setRecovering}
          onError={(failure) => setError(failure ? normalizeError(failure) : null)}
          onRecovered={(profile) => mounted.current && onRecovered?.(profile)}
          mounted={mounted}
        />
      )}

      {error && <ErrorNotice error={error} />}

      <StepFooter
        start={
          <>
            <BackButton onClick={() => onBack?.()} />
            {view.showRetry && (
              <Button variant="ghost" data-action="retry" disabled={recovering} onClick={() => run()}>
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
