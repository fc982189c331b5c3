// Surfaces inside a card: the sunken panel (a framed group such as the
// settings or the recovery form) and the disclosure (a panel whose content
// opens on demand, such as a help text or a log).
import { Icon } from './icons.jsx';

/**
 * A framed group on the card. `flatOnNarrow` drops the frame on narrow
 * windows, so the content gets the card's whole width. Further attributes
 * land on the element (`as`: div, section, form, ...).
 */
export function Panel({ as: Tag = 'div', flatOnNarrow = false, className, children, ...rest }) {
  const classes = ['wisp-panel', flatOnNarrow ? 'wisp-panel--flat-narrow' : null, className];
  return (
    <Tag {...rest} class={classes.filter(Boolean).join(' ')}>
      {children}
    </Tag>
  );
}

/**
 * A panel whose content opens from its summary line (native `details`).
 * `tone`: "accent" (a prominent help link) or "quiet" (a secondary log);
 * `icon` a kit icon name or an element before the summary text.
 */
export function Disclosure({ summary, icon, tone = 'accent', open, onToggle, className, children, ...rest }) {
  const glyph = typeof icon === 'string' ? <Icon name={icon} size={18} /> : icon;
  const classes = ['wisp-disclosure', `wisp-disclosure--${tone === 'quiet' ? 'quiet' : 'accent'}`, className];
  return (
    <details {...rest} class={classes.filter(Boolean).join(' ')} open={open} onToggle={onToggle}>
      <summary class="wisp-disclosure__summary">
        {glyph}
        <span>{summary}</span>
      </summary>
      <div class="wisp-disclosure__body">{children}</div>
    </details>
  );
}

/**
 * A labelled on/off switch (a checkbox with the switch role). The switch
 * shows `checked`, the confirmed state: a press asks `onToggle(wanted)`, and
 * the owner's answer moves it. Further attributes land on the input.
 */
// `busy`: the change asked for is awaited; the switch keeps the focus
// (`aria-disabled`, not disabled) and takes no toggle meanwhile.
export function Switch({ label, checked, disabled = false, busy = false, onToggle, className, ...input }) {
  return (
    <label
      class={['wisp-switch-row', className].filter(Boolean).join(' ')}
      data-disabled={disabled ? 'true' : undefined}
      data-wisp-busy={busy ? 'true' : undefined}
    >
      <span class="wisp-switch-row__label">{label}</span>
      <input
        {...input}
        type="checkbox"
        role="switch"
        class="wisp-switch"
        checked={checked}
        disabled={disabled}
        aria-disabled={busy ? 'true' : undefined}
        aria-busy={busy ? 'true' : undefined}
        onChange={(event) => {
          const wanted = event.currentTarget.checked;
          event.currentTarget.checked = checked;
          if (!busy) onToggle?.(wanted);
        }}
      />
    </label>
  );
}
