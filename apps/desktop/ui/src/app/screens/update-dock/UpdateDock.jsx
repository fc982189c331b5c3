// `UpdateDock`: the offer of a newer Tarnwick at the foot of the window.
// "Update" downloads and checks the setup program, which then takes over
// and the application ends; "Later" puts the offer off for this run. One
// request per press; while the download runs both buttons wait and a
// progress bar says what is happening; a failure stays in the dock with its
// code and details, and both buttons work again.
//
// Props: update (AppUpdateOffer), onInstall(), onLater() (promises),
// onDone() (the dock goes away), armDelay (ms; see below).
//
// The dock comes in under whatever the user was about to press (the page
// above it gives up its room as it appears): for a moment after it shows,
// its buttons take no press, so that a click meant for the page's own
// button never starts an update.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button, ProgressBar, useAsyncAction } from '../../../kit/index.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';
import { normalizeError } from '../../errors/errors.js';
import { useTexts } from '../../texts/i18n.jsx';
import './update-dock.css';

/** How long the dock's buttons wait after it appears. */
const DOCK_ARM_DELAY_MS = 700;

export function UpdateDock({ update, onInstall, onLater, onDone, armDelay = DOCK_ARM_DELAY_MS }) {
  const { t } = useTexts(['welcome']);
  const [pending, setPending] = useState(null);
  const [armed, setArmed] = useState(armDelay <= 0);
  useEffect(() => {
    if (armed) return undefined;
    const timer = setTimeout(() => setArmed(true), armDelay);
    return () => clearTimeout(timer);
  }, []);
  const action = useAsyncAction((kind) => (kind === 'update' ? onInstall() : onLater()), {
    mapError: normalizeError,
    onSuccess: () => onDone(),
    focusOnError: false,
  });
  // A failure takes the focus to its notice, scrolled into view inside the
  // dock only: the window itself never scrolls.
  const dock = useRef(null);
  const notice = useRef(null);
  useLayoutEffect(() => {
    const element = notice.current;
    if (!action.error || !element) return;
    element.setAttribute('tabindex', '-1');
    element.focus({ preventScroll: true });
    const box = dock.current;
    const top = element.offsetTop - box.offsetTop;
    if (top < box.scrollTop || top + element.offsetHeight > box.scrollTop + box.clientHeight) box.scrollTop = top;
  }, [action.error]);
  const act = (kind) => {
    if (action.busy || !armed) return;
    setPending(kind);
    action.run(kind).then(() => setPending(null));
  };
  const busy = action.busy;
  const installing = busy && pending === 'update';
  return (
    <aside ref={dock} class="wisp-update-dock" aria-labelledby="twk-update-dock-title" data-screen="update-dock" data-latest={update.latest}>
      <div class="kvr-floating kvr-notice twk-update-dock__panel">
        <div role="status" aria-atomic="true" class="twk-update-dock__status">
          <h2 id="twk-update-dock-title" class="twk-update-dock__title">
            {t('appUpdate.title', { latest: update.latest })}
          </h2>
          <p class="twk-update-dock__text">{t('appUpdate.text', { current: update.current })}</p>
          {installing && <p class="twk-update-dock__installing">{t('appUpdate.installing')}</p>}
        </div>
        {installing && <ProgressBar value={null} label={t('appUpdate.installing')} className="twk-update-dock__progress" />}
        <p class="twk-update-dock__note">{update.installsItself === false ? t('appUpdate.manualNote') : t('appUpdate.selfNote')}</p>
        {action.error && <ErrorNotice error={action.error} ref={notice} />}
        <div class="twk-update-dock__actions">
          <Button variant="primary" data-action="install" busy={installing} disabled={!armed || (busy && !installing)} onClick={() => act('update')}>
            {t('appUpdate.install')}
          </Button>
          <Button variant="ghost" data-action="later" busy={busy && pending === 'later'} disabled={!armed || installing} onClick={() => act('later')}>
            {t('appUpdate.later')}
          </Button>
        </div>
      </div>
    </aside>
  );
}
