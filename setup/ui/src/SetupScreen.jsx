// The whole setup page: one screen whose content follows the phase
// (loading, ready, busy, done, error).
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button, Dialog, DialogContent, ProgressBar, SegmentedControl, WindowControls, useContentReady } from '@kit/index.js';
import { action, apply, currentWindow, loadInfo } from './backend.js';
import { failureKey, pageLanguage, text } from './texts.js';

const NO_OPTIONS = { desktop: false, startMenu: false, removeData: false };

/** The root element's look for a SetupInfo (or none yet) and the system's dark mode. */
export function appearanceOf(info, systemDark) {
  const theme = info?.theme === 'system' ? (systemDark ? 'dark' : 'light') : info?.theme || 'light';
  return { style: info?.style || 'wispbrand', palette: info?.palette || 'toffee', theme };
}

function applyAppearance(info) {
  const root = globalThis.document.documentElement;
  const query = globalThis.matchMedia?.('(prefers-color-scheme: dark)');
  const look = appearanceOf(info, Boolean(query?.matches));
  root.setAttribute('data-kvr-style', look.style);
  root.setAttribute('data-palette', look.palette);
  root.setAttribute('data-brand', look.palette); // the kit's palette blocks
  root.setAttribute('data-theme', look.theme);
}

export function headingKey(phase, info) {
  const removing = Boolean(info?.removing);
  switch (phase) {
    case 'loading':
      return 'loading';
    case 'error':
      return 'errorTitle';
    case 'busy':
      return removing ? 'busyRemove' : info?.installed ? 'busyUpdate' : 'busy';
    case 'done':
      return removing ? 'doneRemove' : 'done';
    default:
      return removing ? 'removeTitle' : info?.installed ? 'update' : 'welcome';
  }
}

export function SetupScreen({ initialLanguage = pageLanguage(globalThis.navigator?.language) }) {
  const [phase, setPhase] = useState('loading');
  const [info, setInfo] = useState(null);
  const [options, setOptions] = useState(NO_OPTIONS);
  const [errorKey, setErrorKey] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [maximized, setMaximized] = useState(false);
  const [language, setLanguage] = useState(initialLanguage);
  const [removedData, setRemovedData] = useState(false);
  const heading = useRef(null);
  const mainButton = useRef(null);
  const body = useContentReady(phase);

  const t = (key, values) => text(language, key, { name: info?.name ?? '', ...values });
  const showFailure = (reason) => {
    setErrorKey(failureKey(reason));
    setPhase('error');
  };

  // `again`: "Try again" after a failure, which keeps the data choice made.
  const loadSetup = async (again = false) => {
    try {
      const answer = await loadInfo();
      const own = { ...NO_OPTIONS, ...(answer?.options ?? {}), removeData: false };
      if (answer?.language) setLanguage(pageLanguage(globalThis.navigator?.language, answer.language));
      setInfo(answer);
      setOptions((before) => (again === true ? { ...own, removeData: before.removeData } : own));
      setRemovedData(false);
      setPhase(answer?.passive ? 'busy' : 'ready');
      if (answer?.passive) {
        action('ready').catch(() => {});
        await apply(own);
        setPhase('done');
      }
    } catch (reason) {
      showFailure(reason);
    } finally {
      action('ready').catch(() => {});
    }
  };

  const applySetup = async () => {
    setPhase('busy');
    const chosen = info?.removing
      ? { desktop: info.options?.desktop, startMenu: info.options?.startMenu, removeData: options.removeData }
      : { desktop: options.desktop, startMenu: options.startMenu, removeData: false };
    try {
      await apply(chosen);
      setRemovedData(Boolean(chosen.removeData));
      setPhase('done');
    } catch (reason) {
      showFailure(reason);
    }
  };

  const windowAction = (name) => action(name).catch(showFailure);

  useEffect(() => {
    loadSetup();
  }, []);

  useLayoutEffect(() => {
    globalThis.document.documentElement.setAttribute('lang', language);
  }, [language]);

  // Appearance: now, with every SetupInfo, and live with the system theme.
  useEffect(() => {
    applyAppearance(info);
    const query = globalThis.matchMedia?.('(prefers-color-scheme: dark)');
    if (!query?.addEventListener) return undefined;
    const follow = () => applyAppearance(info);
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, [info]);

  // The maximized state, from the shell, on every resize notice.
  useEffect(() => {
    const win = currentWindow();
    if (!win) return undefined;
    let alive = true;
    let latest = 0;
    let unlisten = null;
    const query = () => {
      const mine = ++latest;
      Promise.resolve()
        .then(() => win.isMaximized())
        .then(
          (value) => {
            if (alive && mine === latest) setMaximized(Boolean(value));
          },
          (reason) => alive && showFailure(reason),
        );
    };
    query();
    Promise.resolve()
      .then(() => win.onResized(query))
      .then(
        (stop) => {
          if (alive) {
            unlisten = stop;
            query();
          } else stop?.();
        },
        (reason) => alive && showFailure(reason),
      );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  // The heading takes the focus on every phase but loading, as the phase is
  // shown: the control that had it may have gone with the last phase.
  useLayoutEffect(() => {
    if (phase !== 'loading') heading.current?.focus({ preventScroll: true });
  }, [phase]);

  const removing = Boolean(info?.removing);
  const busy = phase === 'busy';
  const headingText = t(headingKey(phase, info));
  const toggleMaximize = () => {
    const win = currentWindow();
    if (!win) return;
    Promise.resolve()
      .then(() => win.toggleMaximize())
      .catch(showFailure);
  };
  const startDrag = (event) => {
    if (event.button !== 0 || event.target !== event.currentTarget || event.detail > 1) return;
    const win = currentWindow();
    if (!win) return;
    Promise.resolve()
      .then(() => win.startDragging())
      .catch(() => {});
  };

  const doneHint = removing ? t(removedData ? 'dataRemovedHint' : 'removedHint') : t('doneHint');
  const phaseAnnouncement = phase === 'busy' ? t('busyHint') : phase === 'done' ? doneHint : '';
  const mainLabel = removing ? t('removeAction') : info?.installed ? t('updateAction') : t('install');
  const onMain = () => (removing && options.removeData ? setConfirming(true) : applySetup());
  const dataPaths = info?.dataPaths ?? [];

  return (
    <div class="setup-screen" data-phase={phase}>
      <header class="titlebar">
        <div class="drag-zone" data-drag-region="true" onPointerDown={startDrag}>
          {info?.name ?? ''} <span class="drag-label">{`· ${t(removing ? 'remove' : 'setup')}`}</span>
        </div>
        <WindowControlsWithDisabledClose
          busy={busy}
          maximized={maximized}
          labels={{ minimize: t('minimize'), maximize: t('maximize'), restore: t('restore'), close: t('close') }}
          onMinimize={() => windowAction('minimize')}
          onToggleMaximize={toggleMaximize}
          onClose={() => windowAction('close')}
        />
      </header>
      <main>
        <aside class="identity">
          {info && <img class="logo" src={`/products/${info.id}.png`} alt="" width="100" height="100" />}
          <div>
            <div class="product-name">{info?.name ?? ''}</div>
            {info && <div class="version">{t('version', { version: info.version })}</div>}
          </div>
          <div class="data-note">
            <span class="shield" aria-hidden="true">
              ✓
            </span>
            <strong>{t(removing ? 'dataDecision' : 'safe')}</strong>
            <p>{t(removing ? 'dataDecisionHint' : 'safeHint')}</p>
          </div>
        </aside>
        <section class="content">
          <div class="content-body" ref={body}>
            <h1 tabIndex={-1} ref={heading}>
              {headingText}
            </h1>
            {phase === 'ready' && info && (
              <ReadyContent t={t} info={info} options={options} setOptions={setOptions} dataPaths={dataPaths} />
            )}
            {/* Read out as the work starts and ends: a region that is in the
                page before its text (the heading takes the focus after the
                confirmation closes, from the kit's focus return). */}
            <p class="wisp-visually-hidden" role="status" data-role="phase-status">
              {phaseAnnouncement}
            </p>
            {phase === 'busy' && (
              <div>
                <p class="lead">{t('busyHint')}</p>
                <label class="kvr-field">
                  <span>{headingText}</span>
                  <ProgressBar label={headingText} />
                </label>
              </div>
            )}
            {phase === 'done' && (
              <div>
                <div class="success-mark" aria-hidden="true">
                  ✓
                </div>
                <p class="lead">{doneHint}</p>
              </div>
            )}
            {phase === 'error' && (
              <div class="notice error" role="alert">
                {t(errorKey)}
              </div>
            )}
          </div>
          <footer>
            <div class="language">
              <span class="language-legend" id="language-legend">
                {t('language')}
              </span>
              <SegmentedControl
                labelledBy="language-legend"
                value={language}
                disabled={busy}
                onChange={setLanguage}
                options={[
                  { value: 'ru', label: 'Русский' },
                  { value: 'en', label: 'English' },
                ]}
              />
            </div>
            <div class="actions">
              <Button variant="ghost" data-action="close" disabled={busy} onClick={() => windowAction('close')}>
                {t(phase === 'done' ? 'close' : 'cancel')}
              </Button>
              {phase === 'ready' && (
                <Button ref={mainButton} variant={removing ? 'danger' : 'primary'} data-action="apply" onClick={onMain}>
                  {mainLabel}
                </Button>
              )}
              {phase === 'done' && !removing && (
                <Button variant="primary" data-action="open" onClick={() => windowAction('launch')}>
                  {t('open')}
                </Button>
              )}
              {phase === 'error' && (
                <Button variant="primary" data-action="retry" onClick={() => loadSetup(true)}>
                  {t('retry')}
                </Button>
              )}
            </div>
          </footer>
        </section>
      </main>
      <Dialog open={confirming} onOpenChange={(open) => setConfirming(open)}>
        <DialogContent
          title={t('confirmDataTitle')}
          className="confirmation"
          actions={
            <>
              <Button variant="secondary" data-kvr-dialog-close autoFocus onClick={() => setConfirming(false)}>
                {t('cancel')}
              </Button>
              <Button
                variant="danger"
                data-action="confirm"
                onClick={() => {
                  setConfirming(false);
                  applySetup();
                }}
              >
                {t('confirmDataAction')}
              </Button>
            </>
          }
        >
          <p>{t('confirmDataText')}</p>
          <ul class="confirmation-paths">
            {dataPaths.map((p) => (
              <li key={p}>{p}</li>
            ))}
          </ul>
        </DialogContent>
      </Dialog>
    </div>
  );
}

// The kit's three window controls; the close control is disabled while a
// run is under way.
function WindowControlsWithDisabledClose({ busy, ...rest }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const close = ref.current?.querySelector('[data-window-control="close"]');
    if (close) close.disabled = busy;
  });
  return (
    <div ref={ref} class="controls-slot">
      <WindowControls {...rest} />
    </div>
  );
}

function ReadyContent({ t, info, options, setOptions, dataPaths }) {
  const removing = Boolean(info.removing);
  return (
    <>
      <p class="lead">{t(removing ? 'removeIntro' : 'intro')}</p>
      {info.recovery && (
        <div class="notice" role="status">
          {t('recovery')}
        </div>
      )}
      <div class="location">
        <strong>{t('location')}</strong>
        <div class="path">{info.path}</div>
        <small>{t('scope')}</small>
      </div>
      {removing ? (
        <div class="data-options">
          <span class="legend" id="data-choice-legend">
            {t('dataChoice')}
          </span>
          <SegmentedControl
            labelledBy="data-choice-legend"
            value={options.removeData ? 'remove' : 'keep'}
            onChange={(id) => setOptions({ ...options, removeData: id === 'remove' })}
            options={[
              { value: 'keep', label: t('keepData') },
              { value: 'remove', label: t('deleteData') },
            ]}
          />
          <p class="data-hint">{t(options.removeData ? 'deleteDataHint' : 'keepDataHint')}</p>
          {options.removeData && (
            <div class="data-paths">
              <strong>{t('dataFolders')}</strong>
              {dataPaths.length > 0 ? (
                <ul>
                  {dataPaths.map((p) => (
                    <li key={p}>{p}</li>
                  ))}
                </ul>
              ) : (
                <p>{t('noDataFolders')}</p>
              )}
            </div>
          )}
        </div>
      ) : (
        <div class="options">
          <Check name="desktop" label={t('desktop')} checked={options.desktop} onChange={(v) => setOptions({ ...options, desktop: v })} />
          <Check
            name="startMenu"
            label={t('startMenu')}
            checked={options.startMenu}
            onChange={(v) => setOptions({ ...options, startMenu: v })}
          />
          <p class="note">{t('noAutostart')}</p>
        </div>
      )}
    </>
  );
}

function Check({ name, label, checked, onChange }) {
  return (
    <label class="kvr-check">
      <input type="checkbox" name={name} checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
      <span>{label}</span>
    </label>
  );
}
