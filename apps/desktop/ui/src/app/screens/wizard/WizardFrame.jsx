// The step frame around every wizard step: the five step bars with their
// labels, the counter ("3 / 5 · Server fingerprint") and the card that holds
// the step's screen. When the step changes, the card plays the kit's forward
// transition and the new step's title takes the focus, so a screen reader
// starts reading the new step; so does a control that goes away inside it.
import { useEffect, useRef } from 'preact/hooks';
import { Stepper, useKeepFocus } from '../../../kit/index.js';
import { useTexts } from '../../texts/i18n.jsx';
import { stepFrame } from './wizard-flow.js';
import './wizard.css';

export function WizardFrame({ step, children }) {
  const { t } = useTexts(['common']);
  const frame = stepFrame(step);
  const labels = frame.labelKeys.map((key) => t(key));
  const root = useRef(null);
  const shown = useRef(frame.index);
  // A control that goes away inside a step (a form replaced by its progress)
  // hands the focus to the step's title, never to the page body.
  useKeepFocus(root);
  useEffect(() => {
    if (shown.current === frame.index) return;
    shown.current = frame.index;
    const title = root.current?.querySelector('.twk-step-header__title');
    const active = root.current?.ownerDocument.activeElement;
    // Only when the focus is not already inside the new step (a field or a
    // button the screen focused itself).
    if (title && !(active && active !== active.ownerDocument.body && root.current.contains(active) && active.isConnected)) {
      title.focus({ preventScroll: true });
    }
  }, [frame.index]);
  return (
    <div ref={root} class="twk-wizard-frame" data-step={step}>
      <Stepper
        steps={labels}
        currentIndex={frame.index}
        progressLabel={t('wizard.progressLabel', { current: frame.current, total: frame.total })}
        counter={t('wizard.stepCounter', { current: frame.current, total: frame.total, name: labels[frame.index] })}
      >
        {children}
      </Stepper>
    </div>
  );
}
