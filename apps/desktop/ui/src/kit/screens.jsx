// Whole-area building blocks: the state screen (mascot, title, text,
// actions) and the stepper that frames the wizard's steps.
import { useEffect, useId, useRef } from 'preact/hooks';
import { Mascot } from './marks.jsx';
import { useContentReady } from './motion.js';

export function StateScreen({ mood, title, text, actions, size = 'block', level, role, children, className }) {
  const id = `wisp-state-${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  const lvl = level ?? (size === 'compact' ? 'p' : 2);
  const Heading = lvl === 'p' ? 'p' : `h${Math.min(6, Math.max(1, Number(lvl) || 2))}`;
  const headingRef = useRef(null);
  return (
    <section
      class={['wisp-state', size === 'screen' ? 'wisp-state--screen' : size === 'compact' ? 'wisp-state--compact' : null, className]
        .filter(Boolean)
        .join(' ')}
      aria-labelledby={lvl === 'p' ? undefined : id}
      role={role}
    >
      <Mascot mood={mood} place="state" />
      {title !== undefined && (
        <Heading ref={headingRef} id={id} class="wisp-state__title" tabindex={Heading === 'h1' ? -1 : undefined}>
          {title}
        </Heading>
      )}
      {text !== undefined && text !== null && text !== '' && <p class="wisp-state__text">{text}</p>}
      {children}
      {actions && <div class="wisp-state__actions">{actions}</div>}
    </section>
  );
}

export function Stepper({ steps, currentIndex, progressLabel, counter, lead, className, children }) {
  const card = useContentReady(currentIndex, 'route-forward');
  const first = useRef(true);
  useEffect(() => {
    first.current = false;
  }, []);
  return (
    <div class={['wisp-stepper', className].filter(Boolean).join(' ')}>
      <main class="wisp-stepper__main">
        <div class="wisp-stepper__column">
          <div class="wisp-stepper__header">
            {lead && <div class="wisp-stepper__lead">{lead}</div>}
            <ol class="wisp-stepper__steps" aria-label={progressLabel}>
              {steps.map((label, i) => {
                const state = i < currentIndex ? 'done' : i === currentIndex ? 'current' : 'todo';
                return (
                  <li key={i} class="wisp-stepper__step" data-state={state} aria-current={state === 'current' ? 'step' : undefined}>
                    <span class="wisp-stepper__bar" aria-hidden="true" />
                    <span class="wisp-visually-hidden">{label}</span>
                  </li>
                );
              })}
            </ol>
            {counter && <span class="wisp-stepper__counter">{counter}</span>}
          </div>
          <section ref={card} class="wisp-card wisp-stepper__card">
            {children}
          </section>
        </div>
      </main>
    </div>
  );
}
