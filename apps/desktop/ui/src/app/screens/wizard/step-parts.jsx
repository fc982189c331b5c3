// The parts every wizard step is built of: the step header (eyebrow, level-one
// title, description) and the step footer with its two slots (start: Back;
// end: the forward action). On narrow windows the footer is one column with
// the end slot on top and every button full width (the kit's
// `wisp-stack-narrow`; a long label wraps rather than widening the card).
import { Button, Icon, useKitText } from '../../../kit/index.js';

export function StepHeader({ eyebrow, title, description }) {
  return (
    <header class="twk-step-header">
      {eyebrow && <p class="twk-step-header__eyebrow">{eyebrow}</p>}
      <h1 class="twk-step-header__title" tabindex={-1}>
        {title}
      </h1>
      {description && <p class="twk-step-header__description">{description}</p>}
    </header>
  );
}

export function StepFooter({ start, end }) {
  return (
    <footer class="twk-step-footer" data-slots={start ? 'both' : 'end'}>
      {start && <div class="twk-step-footer__start wisp-stack-narrow">{start}</div>}
      <div class="twk-step-footer__end wisp-stack-narrow">{end}</div>
    </footer>
  );
}

// The click count each button last saw.
const clickCounts = new WeakMap();

/**
 * Whether a click is a press of its own. The second click of a double click
 * (a `detail` above 1) lands on whatever the first one brought to the same
 * place, such as the next step's Back, and is not one there: a button takes
 * a click of a series only when it took the one before.
 */
export function isOwnPress(event) {
  const button = event?.currentTarget;
  const count = typeof event?.detail === 'number' ? event.detail : 0;
  if (!button || typeof button !== 'object') return count <= 1;
  const own = count <= 1 || clickCounts.get(button) === count - 1;
  clickCounts.set(button, count);
  return own;
}

/**
 * The kit's Back button with its left arrow ("Назад" / "Back"). One step per
 * press: a double click goes back once.
 */
export function BackButton({ disabled = false, onClick }) {
  const kit = useKitText();
  return (
    <Button variant="ghost" data-action="back" disabled={disabled} onClick={(event) => isOwnPress(event) && onClick?.(event)}>
      <Icon name="arrow-left" size={18} />
      {kit('common.back')}
    </Button>
  );
}
