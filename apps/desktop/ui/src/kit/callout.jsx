// Callouts (inline messages with a tone) and their dismissal, which hands
// focus to a sensible neighbour.
import { useRef } from 'preact/hooks';
import { animationsSettled } from './dialog.jsx';
import { focusable, focusElement, focusIsLost, visible } from './focus.js';
import { Icon } from './icons.jsx';
import { useKitText } from './text.jsx';

const TONES = ['info', 'success', 'warning', 'danger'];


function neighbourTarget(callout) {
  const parent = callout.parentElement;
  if (parent) {
    const siblings = [...parent.children];
    const at = siblings.indexOf(callout);
    const closeOf = (el) =>
      el.classList.contains('wisp-callout') && visible(el) ? el.querySelector('.wisp-callout__close') : null;
    for (const el of siblings.slice(at + 1)) {
      const close = closeOf(el);
      if (close) return close;
    }
    for (const el of siblings.slice(0, at).reverse()) {
      const close = closeOf(el);
      if (close) return close;
    }
  }
  const doc = callout.ownerDocument;
  const all = [...doc.querySelectorAll('*')].filter((el) => !callout.contains(el) && focusable(el) && visible(el));
  const after = all.find((el) => callout.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (after) return after;
  const before = all.filter((el) => callout.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING);
  return before[before.length - 1] ?? null;
}

/**
 * Dismisses a callout: plays its exit, hides it, moves focus on when focus was
 * inside, and announces "wisp-callout-dismiss". Resolves true when dismissed.
 */
export async function dismissCallout(callout, focusTarget, { remove = false } = {}) {
  if (!callout || callout.hidden || callout.hasAttribute('data-leaving') || !callout.isConnected) return false;
  const doc = callout.ownerDocument;
  const wasInside = callout.contains(doc.activeElement);
  callout.removeAttribute('data-entering');
  callout.setAttribute('data-leaving', '');
  await animationsSettled(callout);
  if (!callout.hasAttribute('data-leaving')) return false;
  const target = focusTarget ?? neighbourTarget(callout);
  const inside = callout.contains(doc.activeElement);
  if (target && (inside || (wasInside && focusIsLost(doc)))) focusElement(target);
  callout.removeAttribute('data-leaving');
  callout.hidden = true;
  callout.dispatchEvent(new Event('wisp-callout-dismiss', { bubbles: true }));
  if (remove) callout.remove();
  return true;
}

function present(children) {
  return !(children === undefined || children === null || children === false || children === '');
}

export function Callout({ tone = 'info', icon, title, children, actions, role, className, dismissLabel, onDismiss, dismissFocus, ref: outer }) {
  const t = useKitText();
  const ref = useRef(null);
  const kind = TONES.includes(tone) ? tone : 'info';
  const dismiss = async () => {
    const target = typeof dismissFocus === 'function' ? dismissFocus() : dismissFocus?.current ?? dismissFocus;
    if (await dismissCallout(ref.current, target ?? undefined)) onDismiss();
  };
  const hasTitle = present(title);
  return (
    <div
      ref={(node) => {
        ref.current = node;
        if (typeof outer === 'function') outer(node);
        else if (outer) outer.current = node;
      }}
      class={['wisp-callout', `wisp-callout--${kind}`, className].filter(Boolean).join(' ')} role={role} data-tone={kind}>
      <div class="wisp-callout__inner">
        {icon && (
          <span class="wisp-callout__icon" aria-hidden="true">
            {icon}
          </span>
        )}
        <div class="wisp-callout__body">
          <span class="wisp-callout__kind">{t(`callout.kind.${kind}`)}</span>
          {hasTitle && <p class="wisp-callout__title">{title}</p>}
          {present(children) && <div class={hasTitle ? 'wisp-callout__text' : 'wisp-callout__plain'}>{children}</div>}
          {actions && <div class="wisp-callout__actions">{actions}</div>}
        </div>
        {dismissLabel && onDismiss && (
          <button type="button" class="wisp-callout__close" aria-label={dismissLabel} data-wisp-tooltip="label" onClick={dismiss}>
            <Icon name="x" size={16} />
          </button>
        )}
      </div>
    </div>
  );
}
