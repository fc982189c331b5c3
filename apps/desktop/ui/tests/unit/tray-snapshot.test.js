import { describe, expect, test, vi } from 'vitest';
import {
  buildTraySnapshot,
  cleanTrayText,
  closesPanelOnSelect,
  cutTooltip,
  groupPanelRows,
} from '../../src/tray/snapshot.js';
import { TRAY_PRODUCT, traySnapshotInput, wireTray } from '../../src/app/tray/wiring.js';

const base = { product: 'Tarnwick', lang: 'en', checkUpdates: true, confirmQuit: false, closeToTray: true };
const labels = (doc) => doc.items.map((item) => (item.kind === 'separator' ? '—' : item.id));

describe('cleaning', () => {
  const x = (n) => 'x'.repeat(n);
  test.each([
    ['plain', 'Tarnwick', 'Tarnwick'],
    ['tab and line breaks', 'a\tb\nc\r', 'a b c '],
    ['NUL, DEL and C1 controls', 'a\u0000b\u007fc\u0085d\u009f', 'a b c d '],
    ['no-break space and other spaces stay', 'a\u00a0b\u2028c', 'a\u00a0b\u2028c'],
    ['lone high surrogate', 'a\ud83dz', 'a\ufffdz'],
    ['lone low surrogate', 'a\ude00z', 'a\ufffdz'],
    ['surrogate pair kept', 'a\ud83d\ude00z', 'a\ud83d\ude00z'],
    ['high surrogate at the end', 'a\ud83d', 'a\ufffd'],
    ['160 characters kept', x(160), x(160)],
    ['161 characters cut to 159 and …', x(161), `${x(159)}…`],
    ['160 astral characters kept', '😀'.repeat(160), '😀'.repeat(160)],
    ['161 astral characters cut whole', '😀'.repeat(161), `${'😀'.repeat(159)}…`],
    ['not a string', null, ''],
  ])('%s', (_name, input, output) => {
    expect(cleanTrayText(input)).toBe(output);
  });

  test.each([
    ['127 units kept', 'a'.repeat(127), 'a'.repeat(127)],
    ['128 units: 126 and …', 'a'.repeat(128), `${'a'.repeat(126)}…`],
    ['a pair across unit 126 is left out whole', `${'a'.repeat(125)}😀${'b'.repeat(10)}`, `${'a'.repeat(125)}…`],
    ['a pair ending at unit 126 stays', `${'a'.repeat(124)}😀${'b'.repeat(10)}`, `${'a'.repeat(124)}😀…`],
    ['64 astral characters: 63 and …', '😀'.repeat(64), `${'😀'.repeat(63)}…`],
  ])('tooltip: %s', (_name, input, output) => {
    expect(cutTooltip(input)).toBe(output);
    expect(cutTooltip(input).length).toBeLessThanOrEqual(127);
  });

  test('product name: control characters, length and the tooltip', () => {
    const doc = buildTraySnapshot({ ...base, product: `Tarn\nwick${'y'.repeat(191)}` });
    expect([...doc.product]).toHaveLength(160);
    expect(doc.product.startsWith('Tarn wick')).toBe(true);
    expect(doc.product.endsWith('y…')).toBe(true);
    expect(doc.tooltip).toBe(`${doc.product.slice(0, 126)}…`);
    expect(doc.items[0].label.length).toBeLessThanOrEqual(160);
  });

  test('the custom quit confirmation is cleaned but not cut', () => {
    const text = `a\tb\ud800${'c'.repeat(300)}`;
    const doc = buildTraySnapshot({ ...base, confirmQuit: { text } });
    expect(doc.quitConfirm.text).toBe(`a b\ufffd${'c'.repeat(300)}`);
  });
});

describe('groups and separators', () => {
  const action = (id, extra = {}) => ({ id, label: id, ...extra });
  test.each([
    ['desktop input', {}, ['open', '—', 'settings', 'check-updates', '—', 'quit']],
    ['no update check', { checkUpdates: false }, ['open', '—', 'settings', '—', 'quit']],
    ['two actions', { actions: [action('a'), action('b')] }, ['open', '—', 'a', 'b', '—', 'settings', 'check-updates', '—', 'quit']],
    ['five actions', { actions: ['a', 'b', 'c', 'd', 'e'].map((id) => action(id)) }, ['open', '—', 'a', 'b', 'c', 'd', 'e', '—', 'settings', 'check-updates', '—', 'quit']],
  ])('%s', (_name, input, expected) => {
    expect(labels(buildTraySnapshot({ ...base, ...input }))).toEqual(expected);
  });

  test('the desktop document, member by member', () => {
    expect(buildTraySnapshot(traySnapshotInput('ru', { onClose: 'quit', autostartMinimized: true }))).toEqual({
      version: 1,
      language: 'ru',
      product: 'Tarnwick',
      tooltip: 'Tarnwick',
      items: [
        { id: 'open', kind: 'action', label: 'Открыть Tarnwick', enabled: true, icon: 'app-window', closesPanel: true },
        { kind: 'separator' },
        { id: 'settings', kind: 'action', label: 'Настройки…', enabled: true, icon: 'settings', closesPanel: true },
        { id: 'check-updates', kind: 'action', label: 'Проверить обновления…', enabled: true, icon: 'refresh-cw', closesPanel: true },
        { kind: 'separator' },
        { id: 'quit', kind: 'danger', label: 'Выйти из Tarnwick', enabled: true, icon: 'power', closesPanel: true },
      ],
      confirmQuit: false,
      closeToTray: false,
      notice: {
        text: 'Tarnwick работает в трее',
        hint: 'Значок Tarnwick — в области уведомлений на панели. Если его не видно, раскройте там скрытые значки или проверьте, что панель показывает значки приложений.',
      },
      backLabel: 'Назад',
    });
  });

  test('member order of a full document', () => {
    const doc = buildTraySnapshot({ ...base, status: { text: 'online', tone: 'success' }, confirmQuit: true });
    expect(Object.keys(doc)).toEqual([
      'version', 'language', 'product', 'status', 'statusLine', 'tooltip', 'items', 'confirmQuit', 'quitConfirm', 'closeToTray', 'notice', 'backLabel',
    ]);
    expect(doc.statusLine).toBe('Tarnwick — online');
    expect(doc.tooltip).toBe('Tarnwick — online');
    expect(doc.quitConfirm).toEqual({
      title: 'Quit Tarnwick?',
      text: 'Tarnwick will stop working in the background until you start it again.',
      confirm: 'Quit',
      cancel: 'Cancel',
    });
  });

  test('items: defaults, check state, flags, icons and submenus', () => {
    const doc = buildTraySnapshot({
      ...base,
      icons: { quit: '<svg viewBox="0 0 24 24"><path d="M1 1h2"/></svg>' },
      actions: [
        { id: 'pause', label: 'Pause', kind: 'check', checked: 1, button: 'primary' },
        { id: 'note', label: 'Note', checked: true, enabled: false },
        { id: 'window', labelKey: 'tray.settings', opensWindow: true },
        { id: 'more', label: 'More', kind: 'submenu', items: [{ id: 'one', label: 'One…' }] },
      ],
    });
    const byId = Object.fromEntries(doc.items.filter((i) => i.id).map((i) => [i.id, i]));
    expect(byId.pause).toEqual({ id: 'pause', kind: 'check', label: 'Pause', enabled: true, checked: true, button: 'primary', closesPanel: false });
    expect(byId.note).toEqual({ id: 'note', kind: 'action', label: 'Note', enabled: false, closesPanel: false });
    expect(byId.window.label).toBe('Settings…');
    expect(byId.window.closesPanel).toBe(true);
    expect(byId.more.items).toEqual([{ id: 'one', kind: 'action', label: 'One…', enabled: true, closesPanel: false }]);
    expect(byId.quit.icon).toMatch(/^<svg/);
  });

  test.each([
    ['six actions', { actions: ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => ({ id, label: id })) }, 'tray: быстрых действий 6, а можно не больше 5'],
    ['no id', { actions: [{ label: 'x' }] }, 'tray: у пункта нет id'],
    ['a standard id again', { actions: [{ id: 'quit', label: 'x' }] }, 'tray: id «quit» повторяется'],
    ['an id repeated inside a submenu', { actions: [{ id: 's', label: 's', kind: 'submenu', items: [{ id: 'open', label: 'x' }] }] }, 'tray: id «open» повторяется'],
    ['a blank label', { actions: [{ id: 'x', label: ' \t ', opensWindow: true }] }, 'tray: у пункта «x» нет подписи'],
    ['a submenu in a submenu', { actions: [{ id: 's', label: 's', kind: 'submenu', items: [{ id: 't', label: 't', kind: 'submenu', items: [{ id: 'u', label: 'u' }] }] }] }, 'tray: подменю «t» внутри подменю — глубже одного уровня нельзя'],
    ['an empty submenu', { actions: [{ id: 's', label: 's', kind: 'submenu', items: [] }] }, 'tray: подменю «s» без пунктов'],
    ['items on an action', { actions: [{ id: 'a', label: 'a', items: [] }] }, 'tray: пункты у «a», а это не подменю'],
    ['41 ids', { actions: [{ id: 's', label: 's', kind: 'submenu', items: Array.from({ length: 36 }, (_, i) => ({ id: `c${i}`, label: 'c' })) }] }, 'tray: пунктов вместе с подменю больше 40 — меню трея не главное окно'],
    ['a blank product', { product: ' \n ' }, 'tray: нет названия продукта'],
  ])('%s fails', (_name, input, message) => {
    expect(() => buildTraySnapshot({ ...base, ...input })).toThrow(new RangeError(message));
  });

  test('40 ids pass', () => {
    const items = Array.from({ length: 35 }, (_, i) => ({ id: `c${i}`, label: 'c' }));
    expect(() => buildTraySnapshot({ ...base, actions: [{ id: 's', label: 's', kind: 'submenu', items }] })).not.toThrow();
  });

  test('a label key ending in … with opensWindow keeps one …', () => {
    const doc = buildTraySnapshot({ ...base, actions: [{ id: 'x', labelKey: 'tray.checkUpdates', opensWindow: true }] });
    expect(doc.items.find((i) => i.id === 'x').label).toBe('Check for updates…');
  });

  test.each([
    ['separators and items', [{ kind: 'separator' }, { id: 'a' }], [{ type: 'separator' }, { type: 'item', id: 'a' }]],
    ['a lone button between items', [{ id: 'a' }, { id: 'b', button: true }, { id: 'c' }], [{ type: 'item', id: 'a' }, { type: 'buttons', ids: ['b'] }, { type: 'item', id: 'c' }]],
    ['neighbouring buttons share a row', [{ id: 'a', button: 'primary' }, { id: 'b', button: true }, { id: 'c' }], [{ type: 'buttons', ids: ['a', 'b'] }, { type: 'item', id: 'c' }]],
    ['a separator ends a buttons row', [{ id: 'a', button: true }, { kind: 'separator' }, { id: 'b', button: true }], [{ type: 'buttons', ids: ['a'] }, { type: 'separator' }, { type: 'buttons', ids: ['b'] }]],
    ['a false button is an item', [{ id: 'a', button: false }], [{ type: 'item', id: 'a' }]],
  ])('panel rows: %s', (_name, items, expected) => {
    const rows = groupPanelRows(items).map((row) =>
      row.type === 'item' ? { type: 'item', id: row.item.id } : row.type === 'buttons' ? { type: 'buttons', ids: row.items.map((i) => i.id) } : row,
    );
    expect(rows).toEqual(expected);
  });
});

describe('closesPanelOnSelect', () => {
  test.each([
    [{ id: 'x', closesPanel: false, kind: 'danger', label: 'Go…' }, false],
    [{ id: 'open', closesPanel: false }, false],
    [{ id: 'x', closesPanel: true }, true],
    [{ id: 'open' }, true],
    [{ id: 'settings' }, true],
    [{ id: 'check-updates' }, true],
    [{ id: 'quit' }, true],
    [{ id: 'x', kind: 'danger' }, true],
    [{ id: 'x', label: 'Open window…' }, true],
    [{ id: 'x', label: 'Open window...' }, false],
    [{ id: 'x', kind: 'check', label: 'Pause' }, false],
    [{ id: 'Open' }, false],
  ])('%j → %s', (item, closes) => {
    expect(closesPanelOnSelect(item)).toBe(closes);
  });
});

describe('wireTray', () => {
  function store(value) {
    const listeners = new Set();
    return {
      get: () => value,
      set(next) {
        if (JSON.stringify(next) === JSON.stringify(value)) return;
        value = next;
        for (const l of listeners) l(value);
      },
      subscribe: (l) => listeners.add(l),
    };
  }

  async function wired({ fail = false, ready = undefined } = {}) {
    const language = store('ru');
    const preferences = store({ onClose: 'tray', autostartMinimized: true });
    const calls = [];
    const handlers = {};
    const win = new EventTarget();
    const seen = [];
    win.addEventListener('tarnwick:open-settings', () => seen.push('settings'));
    win.addEventListener('tarnwick:check-updates', () => seen.push('updates'));
    const call = vi.fn(async (name, args) => {
      calls.push([name, args]);
      if (fail && name === 'tray_set_menu') throw 'в меню нет пунктов';
      return null;
    });
    const on = async (event, handler) => {
      handlers[event] = handler;
      return () => {};
    };
    await wireTray(language, preferences, { win, call, on, ready });
    return { language, preferences, calls, handlers, seen };
  }

  const menus = (calls) => calls.filter(([name]) => name === 'tray_set_menu').map(([, args]) => args.menu);

  test('sends once at start, again only on a real change, with the new texts', async () => {
    const { language, preferences, calls } = await wired();
    expect(menus(calls)).toHaveLength(1);
    expect(menus(calls)[0]).toMatchObject({ language: 'ru', product: TRAY_PRODUCT, closeToTray: true });
    language.set('ru');
    preferences.set({ onClose: 'tray', autostartMinimized: true });
    expect(menus(calls)).toHaveLength(1);
    language.set('en');
    expect(menus(calls)).toHaveLength(2);
    expect(menus(calls)[1]).toMatchObject({ language: 'en', backLabel: 'Back' });
    expect(menus(calls)[1].items[0].label).toBe('Open Tarnwick');
    preferences.set({ onClose: 'quit', autostartMinimized: true });
    expect(menus(calls)).toHaveLength(3);
    expect(menus(calls)[2].closeToTray).toBe(false);
  });

  test('events: settings and update check reach the page, quit calls tray_quit', async () => {
    const { handlers, seen, calls } = await wired();
    expect(Object.keys(handlers)).toEqual(['wisp-tray-settings', 'wisp-tray-check-updates', 'wisp-tray-quit']);
    handlers['wisp-tray-settings'](null);
    handlers['wisp-tray-check-updates'](null);
    expect(seen).toEqual(['settings', 'updates']);
    handlers['wisp-tray-quit'](null);
    expect(calls.at(-1)).toEqual(['tray_quit', {}]);
  });

  // A menu sent before its listeners let a click on "Settings" reach a page
  // that did not listen yet: the shell sends events only to listeners, so
  // the click was lost.
  test('the three listeners are asked for at once, and the menu goes only once all are registered', async () => {
    const registrations = [];
    const on = (event) => new Promise((done) => registrations.push({ event, done: () => done(() => {}) }));
    const calls = [];
    const call = async (name) => (calls.push(name), null);
    const wiring = wireTray(store('ru'), store({ onClose: 'tray', autostartMinimized: false }), { win: new EventTarget(), call, on });
    await Promise.resolve();
    expect(registrations.map((r) => r.event)).toEqual(['wisp-tray-settings', 'wisp-tray-check-updates', 'wisp-tray-quit']);
    for (const registration of registrations.slice(0, 2)) registration.done();
    await new Promise((done) => setTimeout(done, 0));
    expect(calls).toEqual([]);
    registrations[2].done();
    await wiring;
    expect(calls).toEqual(['tray_set_menu']);
  });

  // The page's answers to settings and the update check are the screens',
  // mounted with the first render: what the tray says before then waits.
  test('settings and the update check heard before the first commit reach the page after it; quit goes at once', async () => {
    let commit;
    const ready = new Promise((done) => (commit = done));
    const { handlers, seen, calls } = await wired({ ready });
    handlers['wisp-tray-check-updates'](null);
    handlers['wisp-tray-settings'](null);
    handlers['wisp-tray-quit'](null);
    expect(seen).toEqual([]);
    expect(calls.at(-1)).toEqual(['tray_quit', {}]);
    commit();
    await ready;
    expect(seen).toEqual(['updates', 'settings']);
    handlers['wisp-tray-settings'](null);
    expect(seen).toEqual(['updates', 'settings', 'settings']);
  });

  test('a refused menu goes to the console only', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await wired({ fail: true });
    await Promise.resolve();
    await Promise.resolve();
    expect(error).toHaveBeenCalledWith('трей: меню не обновилось', 'в меню нет пунктов');
    error.mockRestore();
  });
});
