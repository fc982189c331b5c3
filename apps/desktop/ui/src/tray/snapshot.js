// The tray menu snapshot, shared by the main page (which builds it and sends
// it with `tray_set_menu`) and the tray panel page (which draws it). The
// backend checks the document again with its own rules; the members it does
// not read (`status`, `quitConfirm`, `backLabel`, the items' `icon`, `button`
// and `closesPanel`) are there for the panel, which receives the document
// exactly as it was sent.
import { kitText } from '../kit/text.jsx';

export { installContextMenuGuard } from '../snapshot/guard.js';

/** The ids of the standard items; the backend treats them specially. */
export const TRAY_IDS = Object.freeze({ open: 'open', settings: 'settings', checkUpdates: 'check-updates', quit: 'quit' });

const STANDARD_IDS = new Set(Object.values(TRAY_IDS));

export const TEXT_LIMIT = 160;
export const TOOLTIP_LIMIT = 127;
export const QUICK_ACTION_LIMIT = 5;
export const ITEM_LIMIT = 40;
export const ELLIPSIS = '…';

const STANDARD_ITEMS = {
  open: { id: TRAY_IDS.open, labelKey: 'tray.open', icon: 'app-window', closesPanel: true },
  settings: { id: TRAY_IDS.settings, labelKey: 'tray.settings', icon: 'settings', opensWindow: true, closesPanel: true },
  checkUpdates: { id: TRAY_IDS.checkUpdates, labelKey: 'tray.checkUpdates', icon: 'refresh-cw', opensWindow: true, closesPanel: true },
  quit: { id: TRAY_IDS.quit, labelKey: 'tray.quit', icon: 'power', kind: 'danger', closesPanel: true },
};

export const isSeparator = (item) => item?.kind === 'separator';

// Control characters (Unicode category Cc) become spaces, lone surrogates
// U+FFFD: the backend refuses the first, and the second are no text at all.
function replaceBadCharacters(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit <= 0x1f || (unit >= 0x7f && unit <= 0x9f)) out += ' ';
    else if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        out += text[i] + text[i + 1];
        i++;
      } else out += '\uFFFD';
    } else if (unit >= 0xdc00 && unit <= 0xdfff) out += '\uFFFD';
    else out += text[i];
  }
  return out;
}

/** A text as the tray shows it: no control characters, whole characters, at most 160 of them. */
export function cleanTrayText(value) {
  const text = replaceBadCharacters(String(value ?? ''));
  const characters = [...text];
  return characters.length > TEXT_LIMIT ? characters.slice(0, TEXT_LIMIT - 1).join('') + ELLIPSIS : text;
}

/** The tooltip: at most 127 UTF-16 units, never splitting a character. */
export function cutTooltip(text) {
  if (text.length <= TOOLTIP_LIMIT) return text;
  let keep = TOOLTIP_LIMIT - 1;
  const last = text.charCodeAt(keep - 1);
  if (last >= 0xd800 && last <= 0xdbff) keep -= 1;
  return text.slice(0, keep) + ELLIPSIS;
}

function itemLabel(description, lang, product) {
  let label = description.labelKey ? kitText(lang, description.labelKey, { product }) : String(description.label ?? '');
  if (description.opensWindow && !label.endsWith(ELLIPSIS)) label += ELLIPSIS;
  return cleanTrayText(label);
}

// Depth first over all groups: the first broken rule throws.
function validate(groups) {
  const ids = new Set();
  const walk = (item, inSubmenu) => {
    const id = item.id;
    if (typeof id !== 'string' || id === '') throw new RangeError('tray: у пункта нет id');
    if (ids.has(id)) throw new RangeError(`tray: id «${id}» повторяется`);
    ids.add(id);
    if (ids.size > ITEM_LIMIT) throw new RangeError(`tray: пунктов вместе с подменю больше ${ITEM_LIMIT} — меню трея не главное окно`);
    if (!item.labelKey && cleanTrayText(item.label).trim() === '') throw new RangeError(`tray: у пункта «${id}» нет подписи`);
    const submenu = item.kind === 'submenu';
    if (submenu && inSubmenu) throw new RangeError(`tray: подменю «${id}» внутри подменю — глубже одного уровня нельзя`);
    if (submenu && !(Array.isArray(item.items) && item.items.length > 0)) throw new RangeError(`tray: подменю «${id}» без пунктов`);
    if (!submenu && item.items !== undefined) throw new RangeError(`tray: пункты у «${id}», а это не подменю`);
    if (submenu) for (const child of item.items) walk(child, true);
  };
  for (const group of groups) for (const item of group) walk(item, false);
}

function buildItem(description, lang, product) {
  const kind = description.kind ?? 'action';
  const item = { id: description.id, kind, label: itemLabel(description, lang, product), enabled: description.enabled ?? true };
  if (kind === 'check') item.checked = Boolean(description.checked);
  if (description.icon !== undefined) item.icon = description.icon;
  if (description.button !== undefined) item.button = description.button;
  item.closesPanel = description.closesPanel ?? (Boolean(description.opensWindow) || kind === 'danger');
  if (description.items !== undefined) item.items = description.items.map((child) => buildItem(child, lang, product));
  return item;
}

function standardItem(key, icons) {
  const item = { ...STANDARD_ITEMS[key] };
  if (icons && Object.hasOwn(icons, key)) item.icon = icons[key];
  return item;
}

function buildItems(input, lang, product) {
  const actions = input.actions ?? [];
  if (actions.length > QUICK_ACTION_LIMIT) {
    throw new RangeError(`tray: быстрых действий ${actions.length}, а можно не больше ${QUICK_ACTION_LIMIT}`);
  }
  const groups = [
    [standardItem('open', input.icons)],
    [...actions],
    input.checkUpdates ? [standardItem('settings', input.icons), standardItem('checkUpdates', input.icons)] : [standardItem('settings', input.icons)],
    [standardItem('quit', input.icons)],
  ];
  validate(groups);
  const items = [];
  for (const group of groups.filter((g) => g.length > 0)) {
    if (items.length > 0) items.push({ kind: 'separator' });
    for (const description of group) items.push(buildItem(description, lang, product));
  }
  return items;
}

/**
 * The snapshot document for a `TraySnapshotInput`. Throws a RangeError when
 * the input breaks a rule, and the kit dictionary's error for an unknown
 * language or text key.
 */
export function buildTraySnapshot(input) {
  const lang = input.lang;
  const product = cleanTrayText(input.product);
  if (product.trim() === '') throw new RangeError('tray: нет названия продукта');
  const text = (key, params = {}) => kitText(lang, key, { product, ...params });

  const status = input.status ? { text: cleanTrayText(input.status.text) } : null;
  if (status && input.status.tone !== undefined) status.tone = input.status.tone;
  const statusLine = status ? cleanTrayText(text('tray.status', { status: status.text })) : null;
  const confirmQuit = Boolean(input.confirmQuit);
  const customText =
    input.confirmQuit && typeof input.confirmQuit === 'object' && input.confirmQuit.text !== undefined
      ? replaceBadCharacters(String(input.confirmQuit.text))
      : null;

  const doc = { version: 1, language: lang, product };
  if (status) {
    doc.status = status;
    doc.statusLine = statusLine;
  }
  doc.tooltip = cutTooltip(statusLine ?? product);
  doc.items = buildItems(input, lang, product);
  doc.confirmQuit = confirmQuit;
  if (confirmQuit) {
    doc.quitConfirm = {
      title: text('tray.quitConfirm.title'),
      text: customText ?? text('tray.quitConfirm.text'),
      confirm: text('tray.quitConfirm.confirm'),
      cancel: text('tray.quitConfirm.cancel'),
    };
  }
  doc.closeToTray = Boolean(input.closeToTray);
  doc.notice = { text: text('tray.minimizedNotice'), hint: text('tray.minimizedHint') };
  doc.backLabel = text('common.back');
  return doc;
}

/** The panel's rows: separators, single items, and rows of round buttons. */
export function groupPanelRows(items) {
  const rows = [];
  for (const item of items ?? []) {
    if (isSeparator(item)) rows.push({ type: 'separator' });
    else if (item.button) {
      const last = rows[rows.length - 1];
      if (last?.type === 'buttons') last.items.push(item);
      else rows.push({ type: 'buttons', items: [item] });
    } else rows.push({ type: 'item', item });
  }
  return rows;
}

/** Whether choosing the item closes the panel. */
export function closesPanelOnSelect(item) {
  if (item.closesPanel !== undefined) return Boolean(item.closesPanel);
  return STANDARD_IDS.has(item.id) || item.kind === 'danger' || String(item.label ?? '').endsWith(ELLIPSIS);
}
