// A card inside a step with a form of its own (access recovery): an icon, a
// title and a line of text above the section's content. Its look is in
// preflight.css (`twk-recovery`).
import { Icon } from '../../../kit/index.js';
import '../preflight/preflight.css';

export function StepSection({ screen, className, icon, titleId, title, text, children }) {
  return (
    <section class={['twk-recovery', className].filter(Boolean).join(' ')} data-screen={screen} aria-labelledby={titleId}>
      <div class="twk-recovery__head">
        <span class="twk-recovery__icon" aria-hidden="true">
          <Icon name={icon} size={20} />
        </span>
        <div class="twk-recovery__intro">
          <p class="twk-recovery__title" id={titleId}>
            {title}
          </p>
          <p class="twk-recovery__text">{text}</p>
        </div>
      </div>
      {children}
    </section>
  );
}
