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

/**
 * Whether a click is a press of its own: the second click of a double click
 * (a `detail` above 1) lands on whatever the first one brought to the same
 * place, such as the previous step's Back, and is not one.
 */
export function isOwnPress(event) {
  return !(event?.detail > 1);
}

/**
 * The kit's Back button with its left arrow ("Назад" / "Back"). With
 * `onCancel`, while the step's operation runs it is the kit's Cancel
 * ("Отмена" / "Cancel") instead, which abandons that operation. One step per
 * press: a double click goes back once.
 */
export function BackButton({ disabled = false, onClick, onCancel }) {
  const kit = useKitText();
  if (onCancel && disabled) {
    return (
      <Button variant="ghost" data-action="cancel" onClick={onCancel}>
        <Icon name="x" size={18} />
        {kit('common.cancel')}
      </Button>
    );
  }
  return (
    <Button variant="ghost" data-action="back" disabled={disabled} onClick={(event) => isOwnPress(event) && onClick?.(event)}>
      <Icon name="arrow-left" size={18} />
      {kit('common.back')}
    </Button>
  );
}
