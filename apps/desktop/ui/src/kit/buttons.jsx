// Buttons: the base button with delayed busy feedback, the kit's styled
// button and the segmented control. A busy button is aria-disabled, not
// disabled: it swallows presses but keeps the focus of the user who pressed it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Spinner } from './icons.jsx';

const BUSY_SPINNER_DELAY = 200;

function assignRef(ref, value) {
  if (typeof ref === 'function') ref(value);
  else if (ref) ref.current = value;
}

/**
 * True while `active` and `element` is on screen in a visible document, so a
 * looping animation can pause when nobody sees it.
 */
export function useOnScreen(elementRef, active) {
  const [state, setState] = useState({ visible: true, intersecting: true });
  useEffect(() => {
    if (!active) return undefined;
    const element = elementRef.current;
    const doc = element?.ownerDocument ?? globalThis.document;
    const onVisibility = () => setState((s) => ({ ...s, visible: !doc.hidden }));
    onVisibility();
    doc.addEventListener('visibilitychange', onVisibility);
    let observer = null;
    if (element && typeof IntersectionObserver === 'function') {
      observer = new IntersectionObserver((entries) => {
        const last = entries[entries.length - 1];
        if (last) setState((s) => ({ ...s, intersecting: last.isIntersecting }));
      });
      observer.observe(element);
    }
    return () => {
      doc.removeEventListener('visibilitychange', onVisibility);
      observer?.disconnect();
    };
  }, [active]);
  return state.visible && state.intersecting;
}

/** A spinner shown only once `busy` has lasted `BUSY_SPINNER_DELAY`. */
export function useDelayedBusy(busy, delay = BUSY_SPINNER_DELAY) {
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (!busy) {
      setLate(false);
      return undefined;
    }
    const timer = setTimeout(() => setLate(true), delay);
    return () => clearTimeout(timer);
  }, [busy, delay]);
  return busy && late;
}

export function ButtonBase({
  variant = 'secondary',
  feedback,
  busy = false,
  disabled = false,
  type = 'button',
  class: cls,
  className,
  children,
  onClick,
  ref,
  ...rest
}) {
  const own = useRef(null);
  const spinning = useDelayedBusy(busy);
  const onScreen = useOnScreen(own, busy);
  const handleClick = (event) => {
    const button = event.currentTarget;
    if (button.getAttribute('aria-disabled') === 'true') {
      event.preventDefault();
      return;
    }
    if (!event.defaultPrevented) button.focus({ preventScroll: true });
    onClick?.(event);
  };
  return (
    <button
      {...rest}
      ref={(node) => {
        own.current = node;
        assignRef(ref, node);
      }}
      type={type}
      class={['kvr-button', cls, className].filter(Boolean).join(' ')}
      data-variant={variant}
      data-kvr-feedback={feedback}
      data-motion-active={busy ? String(onScreen) : undefined}
      aria-busy={busy ? 'true' : undefined}
      aria-disabled={busy && !disabled ? 'true' : rest['aria-disabled']}
      disabled={disabled}
      onClick={handleClick}
    >
      {spinning && (
        <span class="kvr-spinner" aria-hidden="true">
          <Spinner className="kvr-spinner__svg" />
        </span>
      )}
      <span class="kvr-button-label" data-loading={spinning ? 'true' : undefined}>
        {children}
      </span>
    </button>
  );
}

const BUTTON_VARIANTS = ['primary', 'secondary', 'ghost', 'danger', 'toggle'];

export function Button({ variant = 'secondary', size = 'md', icon = false, type = 'button', className, ...rest }) {
  const v = BUTTON_VARIANTS.includes(variant) ? variant : 'secondary';
  const classes = [
    'wisp-btn',
    `wisp-btn--${v}`,
    size === 'sm' ? 'wisp-btn--sm' : size === 'lg' ? 'wisp-btn--lg' : null,
    icon ? 'wisp-btn--icon' : null,
    className,
  ];
  const tooltip = icon && rest['aria-label'] ? { 'data-wisp-tooltip': 'label' } : {};
  return (
    <ButtonBase
      {...tooltip}
      {...rest}
      type={type}
      variant={v === 'ghost' || v === 'toggle' ? 'quiet' : v}
      className={classes.filter(Boolean).join(' ')}
    />
  );
}

/**
 * One choice of a few. `wide`: at least 20rem with equal options and the
 * whole width on narrow windows; `textOnNarrow`: the options drop their icons
 * on narrow windows; `compact`: lower options in smaller text, for a choice
 * beside a window's actions. On a `Panel` the colours follow the panel.
 * The options are plain buttons, each its own tab stop; the chosen one is
 * pressed (`aria-pressed`). An option's `lang` marks a label in a language
 * of its own (a language's name). `describedBy`: the id of a note about the
 * whole group (why it is disabled).
 */
export function SegmentedControl({
  labelledBy,
  label,
  describedBy,
  options,
  value,
  onChange,
  disabled = false,
  wide = false,
  textOnNarrow = false,
  compact = false,
  className,
}) {
  const classes = [
    'wisp-segmented',
    wide ? 'wisp-segmented--wide' : null,
    textOnNarrow ? 'wisp-segmented--text-narrow' : null,
    compact ? 'wisp-segmented--compact' : null,
    className,
  ];
  return (
    <fieldset
      class={classes.filter(Boolean).join(' ')}
      aria-labelledby={labelledBy || undefined}
      aria-label={labelledBy ? undefined : label}
      aria-describedby={describedBy || undefined}
      disabled={disabled}
    >
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={String(option.value)}
            type="button"
            class="wisp-segmented__btn"
            data-value={String(option.value)}
            aria-pressed={selected ? 'true' : 'false'}
            lang={option.lang || undefined}
            onClick={() => {
              if (!selected) onChange?.(option.value);
            }}
          >
            {option.icon && <span class="wisp-segmented__icon">{option.icon}</span>}
            <span class="wisp-segmented__label">{option.label}</span>
          </button>
        );
      })}
    </fieldset>
  );
}
