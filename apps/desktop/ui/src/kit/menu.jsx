// Menu components over the menu controller: `Menu` renders the markup from a
// list of entries, `SimpleMenu` is the "more" menu of a row.
import { useEffect, useId, useRef } from 'preact/hooks';
import { Icon } from './icons.jsx';
import { WispMenu } from './menu.js';

const sanitize = (text) => text.replace(/[^A-Za-z0-9_-]/g, '');

function Item({ entry }) {
  const type = entry.type ?? 'item';
  const role = type === 'checkbox' ? 'menuitemcheckbox' : type === 'radio' ? 'menuitemradio' : 'menuitem';
  const checkable = role !== 'menuitem';
  return (
    <div
      role={role}
      class={['wisp-menu__item', type === 'item' && entry.danger ? 'wisp-menu__item--danger' : null].filter(Boolean).join(' ')}
      data-id={entry.id}
      data-typeahead={entry.typeahead}
      aria-disabled={entry.disabled ? 'true' : undefined}
      aria-checked={checkable ? String(Boolean(entry.checked)) : undefined}
      tabindex={-1}
    >
      {checkable ? (
        <span class="wisp-menu__check" aria-hidden="true">
          <Icon name="check" size={16} />
        </span>
      ) : (
        entry.icon && (
          <span class="wisp-menu__icon" aria-hidden="true">
            {entry.icon}
          </span>
        )
      )}
      <span class="wisp-menu__label">{entry.label}</span>
      {entry.shortcut && <kbd class="wisp-menu__shortcut" data-shortcut={entry.shortcut} />}
    </div>
  );
}

function Entries({ items, backLabel, prefix }) {
  return items.map((entry, index) => {
    const key = `${prefix}-${index}`;
    if (entry.type === 'separator') return <div key={key} class="wisp-menu__separator" role="separator" />;
    if (entry.type === 'group') {
      const id = `${prefix}-g${index}`;
      return (
        <div key={key} role="group" aria-labelledby={id} class="wisp-menu__grouped">
          <p class="wisp-menu__group" id={id} aria-hidden="true">
            {entry.label}
          </p>
          <Entries items={entry.items} backLabel={backLabel} prefix={id} />
        </div>
      );
    }
    if (entry.type === 'submenu') {
      const titleId = `${prefix}-s${index}-title`;
      return (
        <div key={key} class="wisp-menu__sub">
          <div role="menuitem" class="wisp-menu__item" data-id={entry.id} aria-disabled={entry.disabled ? 'true' : undefined} tabindex={-1}>
            {entry.icon && (
              <span class="wisp-menu__icon" aria-hidden="true">
                {entry.icon}
              </span>
            )}
            <span class="wisp-menu__label">{entry.label}</span>
            <span class="wisp-menu__chevron" aria-hidden="true">
              <Icon name="chevron-right" size={16} />
            </span>
          </div>
          <div class="wisp-menu__popover" popover="manual">
            <div class="wisp-menu__panel">
              <div class="wisp-menu__header">
                {backLabel && (
                  <button type="button" class="wisp-menu__back" aria-label={backLabel} tabindex={-1}>
                    <Icon name="chevron-left" size={18} />
                  </button>
                )}
                <p class="wisp-menu__title" id={titleId}>
                  {entry.label}
                </p>
              </div>
              <div role="menu" aria-labelledby={titleId} class="wisp-menu__list">
                <Entries items={entry.items} backLabel={backLabel} prefix={`${prefix}-s${index}`} />
              </div>
            </div>
          </div>
        </div>
      );
    }
    return <Item key={key} entry={entry} />;
  });
}

export function Menu({
  label,
  icon,
  items,
  onSelect,
  title,
  backLabel,
  align,
  triggerClassName = 'wisp-btn wisp-btn--ghost wisp-btn--icon',
  disabled = false,
  className,
  id,
}) {
  const root = useRef(null);
  const select = useRef(onSelect);
  select.current = onSelect;
  const controller = useRef(null);
  const base = `wisp-m${sanitize(useId())}`;
  const triggerId = `${base}-trigger`;
  const titleId = `${base}-title`;

  useEffect(() => {
    const menu = new WispMenu(root.current, { onSelect: (detail) => select.current?.(detail) });
    controller.current = menu;
    return () => menu.destroy();
  }, []);
  useEffect(() => {
    controller.current?.prepare();
  });

  return (
    <div ref={root} class={['wisp-menu', className].filter(Boolean).join(' ')} data-align={align} id={id}>
      <button
        type="button"
        id={triggerId}
        class={`wisp-menu__trigger kvr-button ${triggerClassName}`}
        data-variant="quiet"
        aria-label={label}
        data-wisp-tooltip="label"
        disabled={disabled}
      >
        {icon}
      </button>
      <div class="wisp-menu__popover" popover="auto">
        <div class="wisp-menu__panel">
          {title && (
            <div class="wisp-menu__header">
              <p class="wisp-menu__title" id={titleId}>
                {title}
              </p>
            </div>
          )}
          <div role="menu" class="wisp-menu__list" aria-labelledby={title ? titleId : triggerId}>
            <Entries items={items} backLabel={backLabel} prefix={base} />
          </div>
        </div>
      </div>
    </div>
  );
}

export function SimpleMenu({ label, title, items, triggerClassName }) {
  const entries = items.map((item, index) => ({ ...item, id: String(index) }));
  const plain = entries.filter((item) => !item.danger);
  const danger = entries.filter((item) => item.danger);
  const list = [
    ...plain.map(({ label: l, icon, disabled, id }) => ({ id, label: l, icon, disabled })),
    ...(plain.length && danger.length ? [{ type: 'separator' }] : []),
    ...danger.map(({ label: l, icon, disabled, id }) => ({ id, label: l, icon, disabled, danger: true })),
  ];
  return (
    <Menu
      label={label}
      title={title}
      icon={<Icon name="ellipsis" />}
      align="end"
      items={list}
      triggerClassName={triggerClassName}
      onSelect={({ id }) => items[Number(id)]?.onSelect?.()}
    />
  );
}
