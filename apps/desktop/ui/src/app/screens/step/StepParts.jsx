// The frame pieces every later wizard step shares: the step header (muted
// eyebrow, level-one title, description) and the step footer with a start
// slot (Back and friends) and an end slot (the forward action).
import './step.css';

export function StepHeader({ eyebrow, title, description }) {
  return (
    <header class="twk-step-header">
      <p class="twk-step-header__eyebrow">{eyebrow}</p>
      <h1 class="twk-step-header__title" tabindex={-1}>
        {title}
      </h1>
      {description && <p class="twk-step-header__description">{description}</p>}
    </header>
  );
}

export function StepFooter({ start, end }) {
  return (
    <footer class="twk-step-footer twk-step-footer--split">
      <div class="twk-step-footer__start">{start}</div>
      <div class="twk-step-footer__end">{end}</div>
    </footer>
  );
}

/** A button label with an icon before or after it. */
export function Labelled({ before, after, children }) {
  return (
    <span class="twk-labelled">
      {before}
      <span>{children}</span>
      {after}
    </span>
  );
}
