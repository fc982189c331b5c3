// The text field: label, input, optional reveal toggle for secrets, and the
// hint or the error below. `mono` sets the input in the monospace face
// (addresses, users, paths); `short` keeps it narrow (a port).
// The error is an alert, read out as it appears.
import { useId, useState } from 'preact/hooks';
import { Icon } from './icons.jsx';

export function TextField({
  label,
  hint,
  error,
  revealable = false,
  revealLabels,
  trailing,
  type = 'text',
  id,
  mono = false,
  short = false,
  className,
  ...input
}) {
  const auto = useId().replace(/[^A-Za-z0-9_-]/g, '');
  const inputId = id ?? `wisp-field-${auto}`;
  const hintId = `${inputId}-hint`;
  const errorId = `${inputId}-error`;
  const [revealed, setRevealed] = useState(false);
  const canReveal = revealable && revealLabels && revealLabels.show && revealLabels.hide;
  const hasError = error !== undefined && error !== null && error !== false && error !== '';
  const hasHint = !hasError && hint !== undefined && hint !== null && hint !== false && hint !== '';
  const shownType = canReveal ? (revealed ? 'text' : 'password') : type;
  // The toggle is named after what it does next: hide while the secret
  // shows, show otherwise (its tooltip reads the same name).
  const toggleLabel = revealed ? revealLabels?.hide : revealLabels?.show;
  return (
    <div
      class={['wisp-field', mono ? 'wisp-field--mono' : null, short ? 'wisp-field--short' : null, className].filter(Boolean).join(' ')} data-state={hasError ? 'error' : undefined}>
      {label !== undefined && (
        <label class="wisp-field__label" for={inputId}>
          {label}
        </label>
      )}
      <div class="wisp-field__row">
        <div class="wisp-field__control" data-revealable={canReveal ? 'true' : undefined}>
          <input
            {...input}
            id={inputId}
            type={shownType}
            class="wisp-input"
            aria-invalid={hasError ? 'true' : undefined}
            aria-describedby={hasError ? errorId : hasHint ? hintId : undefined}
          />
          {canReveal && (
            <button
              type="button"
              class="wisp-field__reveal"
              aria-label={toggleLabel}
              data-wisp-tooltip="label"
              disabled={input.disabled}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => setRevealed((r) => !r)}
            >
              <Icon name={revealed ? 'eye-off' : 'eye'} size={18} />
            </button>
          )}
        </div>
        {trailing && <div class="wisp-field__trailing">{trailing}</div>}
      </div>
      {hasError ? (
        <p class="wisp-field__error" id={errorId} role="alert">
          {error}
        </p>
      ) : hasHint ? (
        <p class="wisp-field__hint" id={hintId}>
          {hint}
        </p>
      ) : null}
    </div>
  );
}
