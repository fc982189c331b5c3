// `InstallScreen`: the wizard's install step. The user chooses the server
// password (it restores access later from another computer), then the
// backend installs the agent over the open SSH session and streams its
// progress: six step rows, the percentage, the live log, and at the end
// either the error with Retry or the done state whose button opens the new
// server's agent page.
//
// Props:
//   service      ServerSetupService (installAgent, openServer)
//   sessionId    the SSH session of the server-check step
//   appearance   the HostAppearance sent with the install and the opening
//   onBack()     back to the server-check step, same session
//   onInstalled(profile)        the installation finished
//   onOpenAgent(profile, url)   the opening answered an address (in the
//                               desktop application the backend shows the
//                               server window itself and answers none)
//
// Hooks for page drivers: the root carries data-screen="install" and
// data-state (password, running, failed, done); inputs name="serverPassword"
// and name="serverPasswordRepeat"; rows data-step and data-status; the
// percentage data-role="percent"; the log data-role="log"; buttons
// data-action back, start, retry, open.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button, Callout, Icon, ProgressBar, RowList, StatusRow, TextField } from '../../../kit/index.js';
import { ErrorNotice } from '../../error-notice.jsx';
import { normalizeError } from '../../errors.js';
import { useTexts } from '../../i18n.jsx';
import { notify } from '../../notifications.js';
import { Glyph } from '../glyphs.jsx';
import '../step/step.css';
import { StepFooter, StepHeader } from '../wizard/step-parts.jsx';
import {
  afterRejection,
  completionNotice,
  createStartGuard,
  freshProgress,
  applyInstallEvent,
  INSTALL_STEP_IDS,
  installBackButton,
  installCounter,
  installEndButton,
  installPercent,
  passwordState,
  runningStep,
  SERVER_PASSWORD_MIN,
  STEPS_WITH_HINT,
} from './install-progress.js';
import './install.css';

// "Server ready": a grouped notice per server (a repeatable notice: a second
// installation raises its count), as an overlay card when the page is hidden. Nothing when the
// page's notifications are not connected; its failures are not the
// installation's.
function postCompletionNotice(profile, t) {
  if (typeof profile?.id !== 'string') return;
  const notice = completionNotice(profile, globalThis.document?.hidden === true);
  Promise.resolve()
    .then(() => notify(t(notice.titleKey), t(notice.bodyKey), notice.channel === 'external', notice.kind, notice.repeatable ? notice.id : undefined))
    .catch(() => {});
}

export function InstallScreen({ service, sessionId, appearance, onBack, onInstalled, onOpenAgent }) {
  const { t } = useTexts(['install', 'common']);
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [started, setStarted] = useState(false);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState(freshProgress);
  const [profile, setProfile] = useState(null);
  const [opening, setOpening] = useState(false);
  const guard = useRef(null);
  guard.current ??= createStartGuard();
  const mounted = useRef(false);
  const runs = useRef(0);
  const inFlight = useRef(false);
  const openingNow = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const pair = passwordState(password, repeat);

  // One installation. Events and the answer of an older run (or of a step
  // that has been left) are dropped.
  const start = async () => {
    if (inFlight.current || !passwordState(password, repeat).valid || !guard.current.take()) return;
    inFlight.current = true;
    const id = ++runs.current;
    const current = () => mounted.current && runs.current === id;
    setProgress(freshProgress());
    setRunning(true);
    setStarted(true);
    setProfile(null);
    const onEvent = (event) => {
      if (current()) setProgress((p) => applyInstallEvent(p, event));
    };
    try {
      const result = await service.installAgent(sessionId, appearance, password, onEvent);
      postCompletionNotice(result, t);
      if (!current()) return;
      // The backend answers only after its last step: the answer itself
      // means done, even if the closing event did not arrive.
      setProgress((p) => (p.completed ? p : { ...p, completed: true }));
      setProfile(result);
      onInstalled?.(result);
    } catch (failure) {
      if (current()) setProgress((p) => afterRejection(p, normalizeError(failure)));
    } finally {
      inFlight.current = false;
      if (current()) setRunning(false);
    }
  };

  // A full new installation from the first step, with the same password and
  // session; a second press while it starts is the same press.
  const retry = () => {
    if (inFlight.current) return;
    guard.current.release();
    start();
  };

  const open = async () => {
    if (!profile || openingNow.current) return;
    openingNow.current = true;
    setOpening(true);
    try {
      const answer = await service.openServer(profile.id, appearance);
      const url = answer?.url;
      if (mounted.current && url !== null && url !== undefined) onOpenAgent?.(profile, url);
    } catch (failure) {
      if (mounted.current) setProgress((p) => ({ ...p, error: normalizeError(failure) }));
    } finally {
      openingNow.current = false;
      if (mounted.current) setOpening(false);
    }
  };

  const completed = progress.completed;
  const end = installEndButton({ started, valid: pair.valid, running, completed, opening, error: progress.error });
  const back = installBackButton({ completed, running });
  const percent = installPercent(progress);
  const counter = installCounter(progress);
  const now = runningStep(progress);
  const state = !started ? 'password' : running ? 'running' : progress.error ? 'failed' : completed ? 'done' : 'running';

  return (
    <div class="twk-step twk-install" data-screen="install" data-state={state}>
      {completed ? (
        <StepHeader eyebrow={t('doneEyebrow')} title={t('doneTitle')} description={t('doneDescription')} />
      ) : (
        <StepHeader eyebrow={t('eyebrow')} title={t('title')} description={t('description')} />
      )}

      {!started && (
        <PasswordSection
          t={t}
          password={password}
          repeat={repeat}
          pair={pair}
          onPassword={setPassword}
          onRepeat={setRepeat}
          onSubmit={() => start()}
        />
      )}

      {started && (
        <div class="twk-install__progress">
          <div class="twk-install__meter">
            <span class="twk-install__counter">{t('common:wizard.progressLabel', counter)}</span>
            <span class="twk-install__percent" data-role="percent">{`${percent}%`}</span>
          </div>
          <ProgressBar value={percent / 100} label={t('progress')} tone={progress.error ? 'danger' : 'accent'} />
          <p class="wisp-visually-hidden" role="status" aria-live="polite">
            {now ? t(`steps.${now}`) : ''}
          </p>
          <RowList label={t('progress')} readOnly className="twk-status-list twk-install__steps">
            {INSTALL_STEP_IDS.map((id) => (
              <StatusRow
                key={id}
                data-step={id}
                data-status={progress.steps[id]}
                status={progress.steps[id]}
                title={t(`steps.${id}`)}
                statusText={t(`common:status.${progress.steps[id]}`)}
                detail={STEPS_WITH_HINT.includes(id) ? t(`stepHints.${id}`) : undefined}
              />
            ))}
          </RowList>
        </div>
      )}

      {completed ? (
        <Callout tone="success" icon={<Glyph name="party-popper" />} className="twk-install__note">
          {t('doneHint')}
        </Callout>
      ) : (
        <Callout tone="info" icon={<Glyph name="lock" />} className="twk-install__note">
          {t('noOpenPorts')}
        </Callout>
      )}

      {progress.error && <ErrorNotice error={progress.error} />}

      {progress.log.length > 0 && <InstallLog title={t('log')} lines={progress.log} />}

      <StepFooter
        start={
          back.visible && (
            <Button variant="ghost" data-action="back" disabled={!back.enabled} onClick={() => back.enabled && onBack?.()}>
              <Icon name="arrow-left" size={18} />
              {t('backToChecks')}
            </Button>
          )
        }
        end={
          end.action === 'start' ? (
            <Button variant="primary" data-action="start" disabled={!end.enabled} onClick={() => start()}>
              {t('start')}
              <Icon name="arrow-right" size={18} />
            </Button>
          ) : end.action === 'retry' ? (
            <Button variant="primary" data-action="retry" onClick={retry}>
              <Icon name="refresh" size={18} />
              {t('retry')}
            </Button>
          ) : (
            <Button variant="primary" data-action="open" disabled={!end.enabled} busy={opening} onClick={open}>
              {t('openSetup')}
              <Icon name="arrow-right" size={18} />
            </Button>
          )
        }
      />
    </div>
  );
}

function PasswordSection({ t, password, repeat, pair, onPassword, onRepeat, onSubmit }) {
  return (
    <section class="twk-install__password" aria-labelledby="twk-install-password-title">
      <div class="twk-install__password-head">
        <span class="twk-install__password-icon" aria-hidden="true">
          <Icon name="key" size={20} />
        </span>
        <div class="twk-install__password-intro">
          <p class="twk-install__password-title" id="twk-install-password-title">
            {t('password.title')}
          </p>
          <p class="twk-install__password-text">{t('password.text')}</p>
        </div>
      </div>
      {/* Enter in either field starts the installation when the pair is valid. */}
      <div
        class="twk-install__password-fields"
        onKeyDown={(event) => {
          if (event.key !== 'Enter' || event.isComposing || !(event.target instanceof HTMLInputElement)) return;
          event.preventDefault();
          onSubmit();
        }}
      >
        <TextField
          label={t('password.label')}
          type="password"
          name="serverPassword"
          autocomplete="new-password"
          revealable
          revealLabels={{ show: t('common:actions.show'), hide: t('common:actions.hide') }}
          value={password}
          onInput={(event) => onPassword(event.currentTarget.value)}
          hint={t('password.hint', { count: SERVER_PASSWORD_MIN })}
          error={pair.tooShort ? t('password.short', { count: SERVER_PASSWORD_MIN }) : undefined}
        />
        <TextField
          label={t('password.repeat')}
          type="password"
          name="serverPasswordRepeat"
          autocomplete="new-password"
          value={repeat}
          onInput={(event) => onRepeat(event.currentTarget.value)}
          error={pair.mismatch ? t('password.mismatch') : undefined}
        />
      </div>
    </section>
  );
}

// The detailed log: collapsed at first; while open it follows new lines as
// long as the reader has not scrolled up.
function InstallLog({ title, lines }) {
  const box = useRef(null);
  const pinned = useRef(true);
  useLayoutEffect(() => {
    const el = box.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  }, [lines]);
  return (
    <details
      class="twk-install__log"
      onToggle={() => {
        const el = box.current;
        if (el) el.scrollTop = el.scrollHeight;
        pinned.current = true;
      }}
    >
      <summary>
        <Glyph name="terminal" size={18} />
        <span>{title}</span>
      </summary>
      <pre
        ref={box}
        class="twk-install__log-lines"
        data-role="log"
        tabindex={0}
        onScroll={(event) => {
          const el = event.currentTarget;
          pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < 8;
        }}
      >
        {lines.join('\n')}
      </pre>
    </details>
  );
}
