// `UpdateDock`: the offer of a newer Tarnwick at the foot of the window.
// "Update" downloads and checks the setup program, which then takes over
// and the application ends; "Later" puts the offer off for this run. One
// request per press; while it runs both buttons wait (Update marked busy);
// a failure stays in the dock with its code and details, and both buttons
// work again.
//
// Props: update (AppUpdateOffer), onInstall(), onLater() (promises),
// onDone() (the dock goes away), announced (the offer was read out already,
// by the update check that found it).
//
// What the dock says goes through a status region of its own, hidden, there
// before its text: the offer once, when the dock appears, then only what
// changes (the setup program being fetched after Update; a failure is its
// notice's alert). The visible title and text are no live region, so a
// change of language or a render reads nothing again.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button, StatusRegion, useAsyncAction, useStatus } from '../../../kit/index.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';
import { normalizeError } from '../../errors/errors.js';
import { useTexts } from '../../texts/i18n.jsx';
import './update-dock.css';

export function UpdateDock({ update, onInstall, onLater, onDone, announced = false }) {
  const { t } = useTexts(['welcome']);
  const [pending, setPending] = useState(null);
  // The phrases the status region holds now, each a block of its own.
  const [said, setSaid] = useStatus([]);
  const action = useAsyncAction((kind) => (kind === 'update' ? onInstall() : onLater()), {
    mapError: normalizeError,
    onSuccess: () => onDone(),
    // The notice reads the failure out; the region is emptied, so that the
    // next press is heard again.
    onFailure: () => setSaid([]),
    focusOnError: false,
  });
  // After the first commit, with the region in place and empty.
  useEffect(() => {
    if (!announced) setSaid([t('appUpdate.title', { latest: update.latest }), t('appUpdate.text', { current: update.current })]);
  }, []);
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
    if (action.busy) return;
    setPending(kind);
    if (kind === 'update') setSaid([t('appUpdate.installing')]);
    action.run(kind).then(() => setPending(null));
  };
  return (
    <aside ref={dock} class="wisp-update-dock" aria-labelledby="twk-update-dock-title" data-screen="update-dock" data-latest={update.latest}>
      <div class="kvr-floating kvr-notice twk-update-dock__panel">
        <StatusRegion aria-atomic="true" data-role="update-dock-status" {...said} />
        <div class="twk-update-dock__status">
          <h2 id="twk-update-dock-title" class="twk-update-dock__title">
            {t('appUpdate.title', { latest: update.latest })}
          </h2>
          <p class="twk-update-dock__text">{t('appUpdate.text', { current: update.current })}</p>
        </div>
        <p class="twk-update-dock__note">{update.installsItself === false ? t('appUpdate.manualNote') : t('appUpdate.selfNote')}</p>
        {action.error && <ErrorNotice error={action.error} ref={notice} />}
        <div class="twk-update-dock__actions">
          {/* Both wait while either request runs; the one pressed keeps the
              focus (aria-disabled), the other is disabled. */}
          <Button variant="primary" data-action="install" busy={pending === 'update'} disabled={pending === 'later'} onClick={() => act('update')}>
            {t('appUpdate.install')}
          </Button>
          <Button
            data-action="later"
            aria-disabled={pending === 'later' ? 'true' : undefined}
            disabled={pending === 'update'}
            onClick={() => act('later')}
          >
            {t('appUpdate.later')}
          </Button>
        </div>
      </div>
    </aside>
  );
}
