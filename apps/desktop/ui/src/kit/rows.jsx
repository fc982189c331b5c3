// Row lists: one tab stop per list with arrow navigation, rows with a lead
// icon, title, sub line, value and actions, skeleton rows and status rows.
import { createContext } from 'preact';
import { useContext, useEffect, useId, useLayoutEffect, useRef } from 'preact/hooks';
import { Icon, Spinner } from './icons.jsx';
import { RowListNavigator } from './navigation.js';
import { StatusRegion, useStatus } from './status.jsx';
import { useKitText } from './text.jsx';

const Interactive = createContext(false);
// The list's status region: what a busy row is doing now is read out there.
// Read-only lists have none: nothing in them is pressed, and the screen that
// shows one reads out its own progress.
const Announce = createContext(null);

export function RowList({ label, readOnly = false, children, className }) {
  const ref = useRef(null);
  const [said, say] = useStatus();
  useEffect(() => {
    if (readOnly || !ref.current) return undefined;
    const navigator = new RowListNavigator(ref.current);
    return () => navigator.destroy();
  }, [readOnly]);
  return (
    <>
      <ul ref={ref} class={['wisp-row-list', className].filter(Boolean).join(' ')} aria-label={label} data-interactive={readOnly ? 'false' : 'true'}>
        <Announce.Provider value={readOnly ? null : say}>
          <Interactive.Provider value={!readOnly}>{children}</Interactive.Provider>
        </Announce.Provider>
      </ul>
      {!readOnly && <StatusRegion data-role="row-status" {...said} />}
    </>
  );
}

const flag = (on) => (on ? 'true' : undefined);

export function Row({
  icon,
  leadTone,
  title,
  sub,
  wrap = false,
  now,
  value,
  valueLabel,
  onClick,
  current = false,
  selected = false,
  disabled = false,
  busy = false,
  actions,
  className,
  ...attributes
}) {
  const t = useKitText();
  const interactive = useContext(Interactive);
  const id = useId().replace(/[^A-Za-z0-9_-]/g, '');
  const titleId = `wisp-row-${id}-title`;
  const subId = `wisp-row-${id}-sub`;
  const valueId = `wisp-row-${id}-value`;
  const nowText = now ?? (busy ? t('progress.running') : undefined);
  // A row that turns busy says so through its list's status region (the
  // row's own line changes under the focus, which nobody hears), with the
  // same commit: an outcome that comes soon after is said after it.
  const announce = useContext(Announce);
  useLayoutEffect(() => {
    if (!announce || !busy || !nowText) return undefined;
    const text = typeof title === 'string' ? `${title}: ${nowText}` : nowText;
    announce(text);
    return () => announce((was) => (was === text ? '' : was));
  }, [announce, busy, nowText]);
  const hasSub = Boolean(sub) || Boolean(nowText);
  const hasValue = value !== undefined && value !== null && value !== '';

  const inner = (
    <>
      {icon && (
        <span class={['wisp-row__lead', leadTone ? `wisp-row__lead--${leadTone}` : null].filter(Boolean).join(' ')} aria-hidden="true">
          {icon}
        </span>
      )}
      <span class="wisp-row__text">
        <span class="wisp-row__title" id={titleId} data-wisp-tooltip-source="">
          {title}
        </span>
        {hasSub && (
          <span class="wisp-row__sub" id={subId} data-wrap={flag(wrap)}>
            {nowText && <span class="wisp-row__now">{nowText}</span>}
            {sub && <span class="wisp-row__subtext">{sub}</span>}
          </span>
        )}
        {selected && <span class="wisp-visually-hidden">{`, ${t('list.selected')}`}</span>}
      </span>
      {hasValue && (
        <span class="wisp-row__value" id={valueId}>
          {valueLabel && <span class="wisp-visually-hidden">{valueLabel} </span>}
          {value}
        </span>
      )}
    </>
  );

  const labelledBy = [titleId, hasSub ? subId : null, hasValue ? valueId : null].filter(Boolean).join(' ');
  const main = onClick ? (
    <button
      type="button"
      class="wisp-row__main"
      aria-current={current ? 'true' : undefined}
      aria-disabled={disabled ? 'true' : undefined}
      aria-busy={busy ? 'true' : undefined}
      data-wisp-tooltip="overflow"
      onClick={(event) => {
        if (disabled) {
          event.preventDefault();
          return;
        }
        onClick(event);
      }}
    >
      {inner}
    </button>
  ) : (
    <div
      class="wisp-row__main"
      role={interactive ? 'group' : undefined}
      aria-labelledby={interactive ? labelledBy : undefined}
      tabindex={interactive ? -1 : undefined}
      data-static="true"
    >
      {inner}
    </div>
  );

  return (
    <li
      {...attributes}
      class={['wisp-row', className].filter(Boolean).join(' ')}
      data-current={flag(current)}
      data-selected={flag(selected)}
      data-disabled={flag(disabled)}
      data-wisp-busy={flag(busy)}
    >
      {main}
      {actions && <div class="wisp-row__actions">{actions}</div>}
    </li>
  );
}

export function SkeletonRows({ count = 3 }) {
  const t = useKitText();
  return Array.from({ length: count }, (_, i) => (
    <li key={i} class="wisp-row wisp-row--skeleton">
      {i === 0 && <span class="wisp-visually-hidden">{t('list.loading')}</span>}
      <div class="wisp-row__main" aria-hidden="true">
        <span class="wisp-skeleton wisp-skeleton--lead" />
        <span class="wisp-row__text">
          <span class="wisp-skeleton wisp-skeleton--title" style={{ '--w': `${62 - ((i * 17) % 30)}%` }} />
          <span class="wisp-skeleton wisp-skeleton--sub" style={{ '--w': `${38 + ((i * 13) % 20)}%` }} />
        </span>
      </div>
    </li>
  ));
}

const STATUS = {
  pass: { tone: 'success', icon: () => <Icon name="check" size={18} /> },
  warn: { tone: 'warning', icon: () => <Icon name="triangle-alert" size={18} /> },
  fail: { tone: 'danger', icon: () => <Icon name="x" size={18} /> },
  running: { tone: 'accent', icon: () => <Spinner className="wisp-spinner" size={18} /> },
  pending: { tone: 'muted', icon: () => <Icon name="minus" size={18} /> },
};

export function StatusRow({ status, title, statusText, detail, ...attributes }) {
  const s = Object.hasOwn(STATUS, status) ? STATUS[status] : STATUS.pending;
  const running = status === 'running';
  const hidden = !running && statusText ? <span class="wisp-visually-hidden">{`, ${statusText}`}</span> : null;
  return (
    <Row
      {...attributes}
      className={`wisp-status-row wisp-status-row--${status}`}
      icon={s.icon()}
      leadTone={s.tone}
      title={
        <>
          {title}
          {hidden}
        </>
      }
      now={running ? statusText : undefined}
      sub={detail || undefined}
      wrap
      current={running}
    />
  );
}
