// The progress bar: determinate (0..1) or indeterminate (null). The
// indeterminate bar's loop runs only while the bar is on screen and the
// document is visible.
import { useRef } from 'preact/hooks';
import { useOnScreen } from './buttons.jsx';

const TONES = ['accent', 'warning', 'danger'];

/** The value clamped to 0..1; anything not finite counts as 0. */
export function clampProgress(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(1, Math.max(0, n));
}

export function ProgressBar({ value, label, valueText, tone = 'accent', onSurface2 = false, className }) {
  const t = TONES.includes(tone) ? tone : 'accent';
  const indeterminate = value === null || value === undefined;
  const own = useRef(null);
  const onScreen = useOnScreen(own, indeterminate);
  const common = {
    role: 'progressbar',
    'aria-label': label,
    'aria-valuetext': valueText,
    'data-tone': t,
    'data-surface': onSurface2 ? 'surface' : undefined,
  };
  if (indeterminate) {
    return (
      <div
        {...common}
        ref={own}
        class={['wisp-progress wisp-progress--indeterminate', className].filter(Boolean).join(' ')}
        data-motion-active={String(onScreen)}
      >
        <div class="wisp-progress__bar" />
      </div>
    );
  }
  const v = clampProgress(value);
  return (
    <div
      {...common}
      class={['wisp-progress', className].filter(Boolean).join(' ')}
      aria-valuemin="0"
      aria-valuemax="100"
      aria-valuenow={String(Math.round(v * 100))}
    >
      <div class="wisp-progress__bar" style={{ '--p': String(v) }} />
    </div>
  );
}
