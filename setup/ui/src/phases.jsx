// What the content body shows after the heading in each phase, and the
// heading itself.
import { ProgressBar, StatusRegion } from '@kit/index.js';

export function headingKey(phase, info) {
  const removing = Boolean(info?.removing);
  switch (phase) {
    case 'loading':
      return 'loading';
    case 'error':
      return 'errorTitle';
    case 'busy':
      return removing ? 'busyRemove' : 'busy';
    case 'done':
      return removing ? 'doneRemove' : 'done';
    default:
      return removing ? 'removeTitle' : info?.installed ? 'update' : 'welcome';
  }
}

/** The busy phase: what is going on, and a progress bar named by the heading. */
export function BusyContent({ t, heading }) {
  return (
    <div>
      <p class="lead">{t('busyHint')}</p>
      <label class="kvr-field">
        <span>{heading}</span>
        <ProgressBar label={heading} />
      </label>
    </div>
  );
}

export function DoneContent({ hint }) {
  return (
    <div>
      <div class="success-mark" aria-hidden="true">
        ✓
      </div>
      <p class="lead">{hint}</p>
    </div>
  );
}

/**
 * The error notice: an alert region that stands in the page (empty, it
 * draws nothing) and takes the failure's text as a new element, so it is
 * read out; a region that arrives with its words is not. `again` changes
 * with each failure: the same failure twice is said twice.
 */
export function FailureRegion({ text, again }) {
  return <StatusRegion role="alert" data-role="failure" className="notice error" deferred text={text} again={again} />;
}
