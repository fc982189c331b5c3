// The whole setup page: one screen whose content follows the phase
// (loading, ready, busy, done, error). The flow is in setup-flow.js, the
// parts of the screen in files of their own.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { afterModals, Button, StatusRegion, useContentReady } from '@kit/index.js';
import { useAppearance } from './appearance.js';
import { action } from './backend.js';
import { ConfirmRemoval } from './ConfirmRemoval.jsx';
import { LanguageChoice } from './LanguageChoice.jsx';
import { BusyContent, DoneContent, FailureRegion, headingKey } from './phases.jsx';
import { ProductPanel } from './ProductPanel.jsx';
import { ReadyChoices } from './ReadyChoices.jsx';
import { useSetupFlow } from './setup-flow.js';
import { pageLanguage, text } from './texts.js';
import { TitleBar } from './TitleBar.jsx';
import { toggleMaximize, useMaximized } from './window-state.js';

export function SetupScreen({ initialLanguage = pageLanguage(globalThis.navigator?.language) }) {
  const [language, setLanguage] = useState(initialLanguage);
  const [confirming, setConfirming] = useState(false);
  const flow = useSetupFlow();
  const { phase, info, options } = flow;
  const maximized = useMaximized(flow.showFailure);
  const heading = useRef(null);
  // The removal the confirmation asked for, waiting for it to have gone.
  const confirmedRun = useRef(null);
  const body = useContentReady(phase);

  const t = (key, values) => text(language, key, { name: info?.name ?? '', ...values });
  const windowAction = (name) => action(name).catch(flow.showFailure);

  useEffect(() => {
    flow.load();
  }, []);

  useLayoutEffect(() => {
    globalThis.document.documentElement.setAttribute('lang', language);
  }, [language]);

  useAppearance(info);

  // The heading takes the focus on every phase but loading, as the phase is
  // shown: the control that had it may have gone with the last phase.
  useLayoutEffect(() => {
    if (phase !== 'loading') heading.current?.focus({ preventScroll: true });
  }, [phase]);

  const removing = Boolean(info?.removing);
  const busy = phase === 'busy';
  const headingText = t(headingKey(phase, info));
  const doneHint = removing ? t(flow.removedData ? 'dataRemovedHint' : 'removedHint') : t('doneHint');
  const phaseAnnouncement = phase === 'busy' ? t('busyHint') : phase === 'done' ? doneHint : '';
  const mainLabel = removing ? t('removeAction') : info?.installed ? t('updateAction') : t('install');
  const onMain = () => {
    if (!(removing && options.removeData)) return flow.apply();
    confirmedRun.current?.();
    confirmedRun.current = null;
    return setConfirming(true);
  };
  // The confirmation's danger button closes it, and the removal starts once
  // it has gone (its exit played): the start and the end of the work are
  // then said as they happen. Under the dialog nothing would be heard, and
  // what waited for it would be said when the work was already over.
  const onConfirm = () => {
    setConfirming(false);
    confirmedRun.current?.();
    confirmedRun.current = afterModals(() => {
      confirmedRun.current = null;
      flow.apply();
    });
  };
  const dataPaths = info?.dataPaths ?? [];

  return (
    <div class="setup-screen" data-phase={phase}>
      <TitleBar
        t={t}
        info={info}
        busy={busy}
        maximized={maximized}
        onMinimize={() => windowAction('minimize')}
        onToggleMaximize={() => toggleMaximize(flow.showFailure)}
        onClose={() => windowAction('close')}
      />
      <main>
        <ProductPanel t={t} info={info} />
        <section class="content">
          <div class="content-body" ref={body}>
            {/* A new heading element per phase: a screen reader keeps the
                name of a heading it has seen, so a renamed one would be
                read with its old words when it takes the focus. */}
            <h1 key={phase} tabIndex={-1} ref={heading}>
              {headingText}
            </h1>
            {phase === 'ready' && info && (
              <ReadyChoices t={t} info={info} options={options} setOptions={flow.setOptions} dataPaths={dataPaths} />
            )}
            {/* Read out as the work starts and ends: a region that comes
                into the page once the window shows (what is there when it
                first appears is not announced) and before its text; the
                first words wait a frame. */}
            {flow.visible && <StatusRegion data-role="phase-status" deferred text={phaseAnnouncement} />}
            {/* The error notice, read out the same way: its alert region is
                there, drawing nothing, before the failure's words come into
                it (a failure at start is shown before the window is). */}
            {flow.visible && <FailureRegion text={phase === 'error' ? t(flow.errorKey) : ''} again={flow.failures} />}
            {phase === 'busy' && <BusyContent t={t} heading={headingText} />}
            {phase === 'done' && <DoneContent hint={doneHint} />}
          </div>
          <footer>
            <LanguageChoice t={t} language={language} disabled={busy} onChange={setLanguage} />
            <div class="actions">
              <Button variant="ghost" data-action="close" disabled={busy} onClick={() => windowAction('close')}>
                {t(phase === 'done' ? 'close' : 'cancel')}
              </Button>
              {phase === 'ready' && (
                <Button variant={removing ? 'danger' : 'primary'} data-action="apply" onClick={onMain}>
                  {mainLabel}
                </Button>
              )}
              {phase === 'done' && !removing && (
                <Button variant="primary" data-action="open" onClick={() => windowAction('launch')}>
                  {t('open')}
                </Button>
              )}
              {phase === 'error' && (
                <Button variant="primary" data-action="retry" onClick={() => flow.load()}>
                  {t('retry')}
                </Button>
              )}
            </div>
          </footer>
        </section>
      </main>
      <ConfirmRemoval
        t={t}
        open={confirming}
        dataPaths={dataPaths}
        onOpenChange={setConfirming}
        onConfirm={onConfirm}
      />
    </div>
  );
}
