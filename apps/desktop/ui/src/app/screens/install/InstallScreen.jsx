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
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button, Callout, Disclosure, Icon, ProgressBar, RowList, StatusRegion, StatusRow, TextField, useAsyncAction } from '../../../kit/index.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';
import { normalizeError } from '../../errors/errors.js';
import { useTexts } from '../../texts/i18n.jsx';
import { notificationStore, notify } from '../../notifications/notifications.js';
import { Glyph } from '../glyphs.jsx';
import '../step/step.css';
import { isOwnPress, StepFooter, StepHeader } from '../wizard/step-parts.jsx';
import {
  afterRejection,
  completionNotice,
  createStartGuard,
  freshProgress,
  applyInstallEvent,
  logLineText,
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
// installation raises its count), as an overlay card when the page is
// hidden, as the window's toast otherwise. Nothing when the page's
// notifications are not connected; its failures are not the installation's.
function postCompletionNotice(profile, t) {
  if (typeof profile?.id !== 'string') return;
  const notice = completionNotice(profile, globalThis.document?.hidden === true);
  Promise.resolve()
    .then(() => notify(t(notice.titleKey), t(notice.bodyKey), notice.external, notice.kind, notice.id))
    .catch(() => {});
}

export function InstallScreen({ service, sessionId, appearance, onBack, onInstalled, onOpenAgent }) {
  const { t } = useTexts(['install', 'common']);
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [started, setStarted] = useState(false);
  const [progress, setProgress] = useState(freshProgress);
  const [profile, setProfile] = useState(null);
  // With do-not-disturb on, "Server ready" shows nowhere: the end is then
  // said by a hidden status of the screen's own.
  const [quietEnd, setQuietEnd] = useState(false);
  const guard = useRef(null);
  guard.current ??= createStartGuard();

  const pair = passwordState(password, repeat);

  // One installation. Its events and its answer count while it is the run
  // in flight and the step is shown: an answer that comes after the step
  // was left (the settings, a server window that closed, an update check)
  // changes nothing and posts no notice.
  const install = useAsyncAction(
    (session, { current }) => {
      const onEvent = (event) => {
        if (current()) setProgress((p) => applyInstallEvent(p, event));
      };
      return service.installAgent(session, appearance, password, onEvent);
    },
    {
      mapError: normalizeError,
      // The backend answers only after its last step: the answer itself
      // means done, even if the closing event did not arrive.
      onSuccess: (result) => {
        postCompletionNotice(result, t);
        setQuietEnd(notificationStore.getSnapshot().dnd === true);
        setProgress((p) => (p.completed ? p : { ...p, completed: true }));
        setProfile(result);
        onInstalled?.(result);
      },
      onFailure: (error) => setProgress((p) => afterRejection(p, error)),
    },
  );
  const running = install.busy;

  const start = () => {
    if (install.busy || !passwordState(password, repeat).valid || !guard.current.take()) return;
    setProgress(freshProgress());
    setStarted(true);
    setProfile(null);
    setQuietEnd(false);
    install.run(sessionId);
  };

  // A full new installation from the first step, with the same password and
  // session; a second press while it starts is the same press.
  const retry = () => {
    if (install.busy) return;
    guard.current.release();
    start();
  };

  const opener = useAsyncAction(() => service.openServer(profile.id, appearance), {
    mapError: normalizeError,
    onSuccess: (answer) => {
      const url = answer?.url;
      if (url !== null && url !== undefined) onOpenAgent?.(profile, url);
    },
    onFailure: (error) => setProgress((p) => ({ ...p, error })),
  });
  const opening = opener.busy;

  const open = () => {
    if (!profile) return;
    opener.run();
  };
  // Both failures show in the one notice, which takes the focus.
  const noticeRef = (node) => {
    install.errorRef.current = node;
    opener.errorRef.current = node;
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
        />
      )}

      {started && (
        <div class="twk-install__progress">
          <div class="twk-install__meter">
            <span class="twk-install__counter">{t('common:wizard.progressLabel', counter)}</span>
            <span class="twk-install__percent" data-role="percent">{`${percent}%`}</span>
          </div>
          <ProgressBar value={percent / 100} label={t('progress')} tone={progress.error ? 'danger' : 'accent'} />
          <StatusRegion aria-live="polite" data-role="announce" text={now ? t(`steps.${now}`) : ''} />
          <StatusRegion
            data-role="install-end"
            text={completed && quietEnd ? [t('common:notifications.installComplete'), t('common:notifications.installBody')] : ''}
          />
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

      {progress.error && <ErrorNotice error={progress.error} ref={noticeRef} />}

      {progress.log.length > 0 && <InstallLog title={t('log')} lines={progress.log.map((entry) => logLineText(entry, t))} />}

      <StepFooter
        start={
          back.visible && (
            <Button variant="ghost" data-action="back" disabled={!back.enabled} onClick={(event) => back.enabled && isOwnPress(event) && onBack?.()}>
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
            <Button variant="primary" data-action="retry" onClick={() => retry()}>
              <Icon name="refresh" size={18} />
              {t('retry')}
            </Button>
          ) : (
            // Not yet usable while the installation runs, but focusable: the
            // focus of the Start or Retry press stays here until it is.
            <Button
              variant="primary"
              data-action="open"
              aria-disabled={!end.enabled && !opening ? 'true' : undefined}
              busy={opening}
              onClick={open}
            >
              {t('openSetup')}
              <Icon name="arrow-right" size={18} />
            </Button>
          )
        }
      />
    </div>
  );
}

function PasswordSection({ t, password, repeat, pair, onPassword, onRepeat }) {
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
      <div class="twk-install__password-fields">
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
    <Disclosure
      className="twk-install__log"
      tone="quiet"
      icon={<Glyph name="terminal" size={18} />}
      summary={title}
      onToggle={() => {
        const el = box.current;
        if (el) el.scrollTop = el.scrollHeight;
        pinned.current = true;
      }}
    >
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
    </Disclosure>
  );
}
