// `UpdateDock`: the offer of a newer Tarnwick at the foot of the window.
// "Update" downloads and checks the setup program, which then takes over
// and the application ends; "Later" puts the offer off for this run. One
// request per press; while it runs both buttons wait (Update marked busy);
// a failure stays in the dock with its code and details, and both buttons
// work again.
//
// Props: update (AppUpdateOffer), onInstall(), onLater() (promises),
// onDone() (the dock goes away).
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button, useAsyncAction } from '../../../kit/index.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';
import { normalizeError } from '../../errors/errors.js';
import { useTexts } from '../../texts/i18n.jsx';
import './update-dock.css';

export function UpdateDock({ update, onInstall, onLater, onDone }) {
  const { t } = useTexts(['welcome']);
  const [pending, setPending] = useState(null);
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
    if (action.busy) return;
    setPending(kind);
    action.run(kind).then(() => setPending(null));
  };
  return (
    <aside ref={dock} class="wisp-update-dock" aria-labelledby="twk-update-dock-title" data-screen="update-dock" data-latest={update.latest}>
      <div class="kvr-floating kvr-notice twk-update-dock__panel">
        <div role="status" aria-atomic="true" class="twk-update-dock__status">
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
            variant="ghost"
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
