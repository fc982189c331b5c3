// The tray panel page in chromium over the fake backend: keyboard, pointer,
// views, measuring and the icon sanitizer; and the main page's side of the
// tray.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { callsOf, openMainPage } from '../support/main-page.js';
import { desktopSnapshot, item, openPanel, SEP, show, snapshot, WINDOW } from '../support/tray-panel.js';
import { startHarness } from './harness.js';

const BOUND = { timeout: 90_000 };

let harness;
before(async () => {
  harness = await startHarness();
}, BOUND);
after(() => harness?.close());

const state = (page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    const root = document.getElementById('tray-panel');
    return {
      focus:
        active?.dataset.id ??
        active?.dataset.action ??
        (active?.hasAttribute('data-tray-back') ? 'back' : active?.closest('.wisp-tray-panel__extra') ? 'extra' : active?.localName),
      view: root.dataset.view,
      open: root.hasAttribute('data-open'),
    };
  });

/** The tray commands the page made after `from`, in order, without resizes. */
const trayCalls = (backend, from) =>
  backend.calls
    .slice(from)
    .filter((c) => ['tray_select', 'tray_panel_hide'].includes(c.command))
    .map((c) => (c.command === 'tray_select' ? ['select', c.args] : ['hide']));

/** Whether the focused control shows a focus ring: a shadow or an outline. */
const ringShown = (page) =>
  page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return style.boxShadow !== 'none' || (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0);
  });

/**
 * Closes the open panel with Escape and shows it again as a right click
 * does, in one task of the page. WebKitGTK leaves the document's focus on the
 * closed panel's entry however long it stays closed; Chromium moves it to
 * the body once it styles the hidden root, which a show in the same task
 * comes before. So the panel opens again with the entry that had the focus
 * still holding it, as under WebKitGTK. Answers "on the first entry" when
 * the focus is there and, if it was there before, never left it.
 */
const reopenHoldingFocus = (page) =>
  page.evaluate(() => {
    const root = document.getElementById('tray-panel');
    const entry = document.activeElement;
    let closed = false;
    let left = false;
    root.addEventListener('wisp-tray-close', () => (closed = true), { once: true });
    entry.addEventListener('blur', () => (left = true), { once: true });
    entry.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true }));
    if (!closed) return 'open still after Escape';
    // the event as the backend delivers it (FakeBackend.emit)
    window.__TWK_IPC__.d([['e', 'wisp-tray-panel-show', { keyboard: false, edge: 'bottom' }]]);
    if (!root.hasAttribute('data-open')) return 'closed still after the show';
    const focused = document.activeElement;
    if (focused !== root.querySelector('#tray-panel-menu [data-tray-item]')) return `the focus on ${focused?.dataset.id ?? focused?.localName}`;
    return focused === entry && left ? 'the focus left the first entry and came back' : 'on the first entry';
  });

/** Brings the focus to item `id` of the current list by pointer movement, then forgets the pointer. */
async function focusItem(page, id) {
  await page.evaluate((target) => {
    document.querySelector(`#tray-panel [data-tray-item][data-id="${target}"]`).focus();
  }, id);
}

describe('tray panel', () => {

  test('tells the shell the colour its card rests on, for the theme in force and when the system theme turns', BOUND, async () => {
    const colours = (backend) => callsOf(backend, 'plugin:window|set_background_color').map((c) => c.args.color);
    for (const [storage, colorScheme, expected] of [
      [{ 'twk.theme': 'light' }, 'dark', [255, 255, 255]],
      [{ 'twk.theme': 'dark' }, 'light', [0x22, 0x18, 0x10]],
      [{ 'twk.theme': 'system', 'twk.brand': 'cocoa' }, 'dark', [0x20, 0x1a, 0x16]],
    ]) {
      const view = await openPanel(harness, { storage, colorScheme });
      const { page, backend } = view;
      await backend.call('plugin:window|set_background_color');
      assert.deepEqual(colours(backend).at(-1), expected, JSON.stringify(storage));
      if (storage['twk.theme'] === 'system') {
        const before = colours(backend).length;
        await page.emulateMedia({ colorScheme: 'light' });
        await backend.until(() => colours(backend).length > before, 'a colour after the system theme turned');
        assert.deepEqual(colours(backend).at(-1), [0xff, 0xfd, 0xfb]);
      }
      await view.finish();
    }
  });
  test('draws the snapshot and reports its layout before it is ever shown', BOUND, async () => {
    const view = await openPanel(harness);
    const { page, backend } = view;
    const layout = (await backend.call('tray_panel_resize')).args.layout;
    assert.deepEqual({ width: layout.width, x: layout.card.x, y: layout.card.y, w: layout.card.width }, { width: 368, x: 24, y: 16, w: 320 });
    assert.equal(layout.height - layout.card.height, 48);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('tray-panel')).visibility), 'hidden');
    const header = await page.evaluate(() => ({
      product: document.getElementById('tray-panel-product').textContent,
      status: document.getElementById('tray-panel-status').textContent,
      tone: document.getElementById('tray-panel-status').dataset.tone,
      mark: document.querySelector('.wisp-tray-panel__mark svg').dataset.variant,
      lang: document.getElementById('tray-panel').lang,
      described: document.getElementById('tray-panel-menu').getAttribute('aria-describedby'),
    }));
    assert.deepEqual(header, {
      product: 'Tarnwick',
      status: 'connected to 2 servers',
      tone: 'success',
      mark: 'small',
      lang: 'en',
      described: 'tray-panel-status',
    });
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('#tray-panel-menu > *')].map((node) =>
        node.getAttribute('role') === 'separator'
          ? '—'
          : `${node.dataset.id}:${node.getAttribute('role')}:${node.tabIndex}:${node.querySelector('.wisp-menu__icon svg') ? 'icon' : 'none'}`,
      ),
    );
    assert.deepEqual(rows, [
      'open:menuitem:0:icon', '—', 'pause:menuitemcheckbox:-1:none', 'more:menuitem:-1:none', 'off:menuitem:-1:none', '—',
      'settings:menuitem:-1:icon', 'check-updates:menuitem:-1:icon', '—', 'quit:menuitem:-1:icon',
    ]);
    assert.equal(await page.locator('#tray-panel-menu .wisp-menu__icon').count(), 7, 'items without an icon keep an empty cell');
    await show(view);
    assert.deepEqual(await state(page), { focus: 'open', view: 'menu', open: true });
    assert.equal(await page.getAttribute('#tray-panel', 'data-keyboard'), null);
    assert.equal(await page.getAttribute('#tray-panel', 'data-edge'), 'bottom');
    await view.finish();
  });

  test('a keyboard show draws the focus ring at once', BOUND, async () => {
    const view = await openPanel(harness);
    await show(view, { keyboard: true, edge: 'top' });
    assert.equal(await view.page.getAttribute('#tray-panel', 'data-keyboard'), '');
    assert.equal(await view.page.getAttribute('#tray-panel', 'data-edge'), 'top');
    await view.finish();
  });

  // Shift+Tab as WebKitGTK hands it to the page: GTK's ISO_Left_Tab has no
  // key name there, only the Tab key's code.
  const GTK_SHIFT_TAB = { key: 'Unidentified', code: 'Tab', shiftKey: true };

  // (name, start, focus after, view after, calls, key, open after, focus ring)
  // start: the item focused first, then steps: an item id opens the
  // submenu and focuses that entry, confirm opens the quit confirmation,
  // Tab presses it, reopen closes the panel with Escape and shows it again,
  // extra focuses the link of the extra region, ringed judges that the
  // focused control shows its ring. A start beginning with "extra:" runs on
  // a panel whose card holds an extra region with a link: its confirmation
  // has three controls, so Tab and Shift+Tab from one land on different
  // ones. The focus ring is the root's keyboard mark, and then a ring drawn
  // on the focused control.
  const rows = [
    ['ArrowDown', 'open', 'pause', 'menu'],
    ['ArrowUp on the first item wraps', 'open', 'quit', 'menu', [], 'ArrowUp'],
    ['ArrowDown on the last item wraps', 'quit', 'open', 'menu', [], 'ArrowDown'],
    ['ArrowDown reaches a disabled item', 'more', 'off', 'menu', [], 'ArrowDown'],
    ['End', 'open', 'quit', 'menu'],
    ['PageDown', 'open', 'quit', 'menu'],
    ['Home', 'quit', 'open', 'menu'],
    ['PageUp', 'quit', 'open', 'menu'],
    ['Enter on a disabled item does nothing', 'off', 'off', 'menu', [], 'Enter'],
    ['Space on a disabled item does nothing', 'off', 'off', 'menu', [], ' '],
    ['ArrowRight on a submenu item opens it', 'more', 'one', 'submenu', [], 'ArrowRight'],
    ['Enter on a submenu item opens it', 'more', 'one', 'submenu', [], 'Enter'],
    ['Space on a submenu item opens it', 'more', 'one', 'submenu', [], ' '],
    ['ArrowRight on a plain item is not handled', 'open', 'open', 'menu', [], 'ArrowRight', true, null],
    ['ArrowLeft in a submenu goes back to its item', 'more>two', 'more', 'menu', [], 'ArrowLeft'],
    ['Escape in a submenu goes back to its item', 'more>one', 'more', 'menu', [], 'Escape'],
    ['ArrowDown in a submenu wraps inside it', 'more>two', 'one', 'submenu', [], 'ArrowDown'],
    ['Enter on quit with confirmation asks first', 'quit', 'cancel', 'confirm', [], 'Enter'],
    ['Escape in the confirmation goes back to quit', 'quit>confirm', 'quit', 'menu', [], 'Escape'],
    ['Tab in the confirmation moves to the next button', 'quit>confirm', 'confirm', 'confirm', [], 'Tab'],
    ['Tab wraps around in the confirmation', 'quit>confirm>Tab', 'cancel', 'confirm', [], 'Tab'],
    ['Shift+Tab in the confirmation goes back to the control before', 'extra:quit>confirm', 'extra', 'confirm', [], 'Shift+Tab'],
    ['Shift+Tab wraps back from the first control to the last', 'extra:quit>confirm>extra', 'confirm', 'confirm', [], 'Shift+Tab'],
    ['Shift+Tab as WebKitGTK gives it goes back too', 'extra:quit>confirm', 'extra', 'confirm', [], GTK_SHIFT_TAB],
    ['arrows do nothing in the confirmation', 'quit>confirm', 'cancel', 'confirm', [], 'ArrowDown'],
    ['Tab in the menu stays on its one tab stop', 'pause', 'pause', 'menu', [], 'Tab'],
    ['Enter on settings closes, then selects', 'settings', 'settings', 'menu', [['hide'], ['select', { id: 'settings', checked: null }]], 'Enter', false],
    ['Enter on a plain item selects and stays open', 'one-plain', 'open', 'menu', [['select', { id: 'open', checked: null }]], 'Enter'],
    ['Escape in the menu closes', 'open', 'open', 'menu', [['hide']], 'Escape', false],
    ['Space on a check item toggles and stays open', 'pause', 'pause', 'menu', [['select', { id: 'pause', checked: true }]], ' '],
    ['Enter on a check item toggles', 'pause', 'pause', 'menu', [['select', { id: 'pause', checked: true }]], 'Enter'],
    // Closing takes the entries' marks, and a new opening focuses the
    // first entry, which may hold the focus still: the first key of every
    // opening rings it all the same.
    ['Tab in a second opening rings the first entry', 'open>reopen', 'open', 'menu', [], 'Tab'],
    ['Shift+Tab in a second opening rings it', 'open>reopen', 'open', 'menu', [], 'Shift+Tab'],
    ['Shift+Tab as WebKitGTK gives it in a second opening rings it', 'open>reopen', 'open', 'menu', [], GTK_SHIFT_TAB],
    ['Home in a second opening rings the first entry', 'open>reopen', 'open', 'menu', [], 'Home'],
    ['Tab rings after the focus was left on another entry, and in the opening after', 'settings>reopen>Tab>ringed>reopen', 'open', 'menu', [], 'Tab'],
  ];

  test('keyboard table', BOUND, async () => {
    const views = { plain: await openPanel(harness), extra: null };
    const failures = [];
    for (const [name, row, focus, viewName, calls = [], key = name, open = true, ring = ''] of rows) {
      const start = row.replace(/^extra:/, '');
      if (start !== row) views.extra ??= await openPanel(harness, { extra: true });
      const view = start !== row ? views.extra : views.plain;
      const { page, backend } = view;
      // a fresh snapshot and a fresh show for every row
      const menu = snapshot();
      // one row needs an item that does not close the panel in place of open
      if (start === 'one-plain') menu.items = menu.items.map((i) => (i.id === 'open' ? { ...i, closesPanel: false } : i));
      await backend.emit('wisp-tray-menu', menu);
      await show(view);
      const [first, ...then] = (start === 'one-plain' ? 'open' : start).split('>');
      await focusItem(page, first);
      for (const step of then) {
        if (step === 'confirm') await page.keyboard.press('Enter');
        else if (step === 'Tab') await page.keyboard.press('Tab');
        else if (step === 'reopen') {
          const reopened = await reopenHoldingFocus(page);
          if (reopened !== 'on the first entry') failures.push(`${name}: reopened, ${reopened}`);
        } else if (step === 'extra') await page.focus('#tray-panel .wisp-tray-panel__extra a');
        else if (step === 'ringed') {
          if (!(await ringShown(page))) failures.push(`${name}: no ring on ${(await state(page)).focus} before the last opening`);
        } else {
          await page.keyboard.press('Enter');
          await focusItem(page, step);
        }
      }
      const from = backend.calls.length;
      if (key === GTK_SHIFT_TAB) {
        await page.evaluate((init) => {
          document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true }));
        }, key);
      } else {
        await page.keyboard.press(key);
      }
      if (calls.length) await backend.until(() => trayCalls(backend, from).length >= calls.length, `${name}: the panel calls`);
      const after = await state(page);
      const got = { view: after.view, open: after.open, calls: trayCalls(backend, from) };
      const want = { view: viewName, open, calls };
      if (open) {
        got.focus = after.focus;
        got.ring = await page.getAttribute('#tray-panel', 'data-keyboard');
        got.ringShown = await ringShown(page);
        // A focused unavailable item fades its content, never its ring.
        got.ringFaded = await page.evaluate(
          () => document.activeElement?.getAttribute('aria-disabled') === 'true' && getComputedStyle(document.activeElement).opacity !== '1',
        );
        want.focus = focus;
        want.ring = ring;
        want.ringShown = ring === '';
        want.ringFaded = false;
      }
      try {
        assert.deepEqual(got, want);
      } catch {
        failures.push(`${name}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
      }
    }
    assert.deepEqual(failures, []);
    await views.plain.finish();
    await views.extra?.finish();
  });

  test('Space keeps a check item open and flips it each time; a click closes after flipping', BOUND, async () => {
    const menu = snapshot();
    menu.items = menu.items.map((i) => (i.id === 'pause' ? { ...i, closesPanel: true } : i));
    const view = await openPanel(harness, { menu });
    const { page, backend } = view;
    await show(view);
    await focusItem(page, 'pause');
    const from = backend.calls.length;
    await page.keyboard.press(' ');
    await page.keyboard.press(' ');
    await backend.until(() => trayCalls(backend, from).length >= 2, 'two selects');
    assert.equal(await page.getAttribute('[data-id="pause"]', 'aria-checked'), 'false');
    await page.click('[data-id="pause"]');
    await backend.until(() => trayCalls(backend, from).length >= 4, 'hide and select');
    assert.deepEqual(trayCalls(backend, from), [
      ['select', { id: 'pause', checked: true }],
      ['select', { id: 'pause', checked: false }],
      ['hide'],
      ['select', { id: 'pause', checked: true }],
    ]);
    await view.finish();
  });

  test('pointer: hovering focuses without the ring, a disabled item ignores clicks, the margin closes', BOUND, async () => {
    const view = await openPanel(harness);
    const { page, backend } = view;
    await show(view, { keyboard: true, edge: 'bottom' });
    await page.hover('[data-id="settings"]');
    assert.equal((await state(page)).focus, 'settings');
    assert.equal(await page.getAttribute('#tray-panel', 'data-keyboard'), null);
    const from = backend.calls.length;
    await page.click('[data-id="off"]', { force: true });
    assert.deepEqual(await state(page), { focus: 'off', view: 'menu', open: true });
    // the transparent margin below the card
    await page.mouse.click(40, (await page.locator('.wisp-tray-panel__card').boundingBox()).y + (await page.locator('.wisp-tray-panel__card').boundingBox()).height + 10);
    await backend.until(() => trayCalls(backend, from).length >= 1, 'the hide');
    assert.deepEqual(trayCalls(backend, from), [['hide']]);
    assert.equal((await state(page)).open, false);
    await view.finish();
  });

  test('the confirmation: cancel goes back, confirm closes and quits', BOUND, async () => {
    const view = await openPanel(harness);
    const { page, backend } = view;
    await show(view);
    await page.click('[data-id="quit"]');
    assert.equal((await state(page)).view, 'confirm');
    assert.equal(await page.getAttribute('.wisp-tray-panel__confirm', 'role'), 'alertdialog');
    await page.click('[data-action="cancel"]');
    assert.deepEqual(await state(page), { focus: 'quit', view: 'menu', open: true });
    const from = backend.calls.length;
    await page.click('[data-id="quit"]');
    await page.click('[data-action="confirm"]');
    await backend.until(() => trayCalls(backend, from).length >= 2, 'hide and select');
    assert.deepEqual(trayCalls(backend, from), [['hide'], ['select', { id: 'quit', checked: null }]]);
    await view.finish();
  });

  test('a new snapshot keeps the open submenu and the focused item; one without confirmation leaves the confirm view', BOUND, async () => {
    const view = await openPanel(harness);
    const { page, backend } = view;
    await show(view);
    await focusItem(page, 'more');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowDown');
    const changed = snapshot();
    changed.items = changed.items.map((i) =>
      i.id === 'more' ? { ...i, items: [item('zero', 'gamma.example'), ...i.items] } : i,
    );
    await backend.emit('wisp-tray-menu', changed);
    assert.deepEqual(await state(page), { focus: 'two', view: 'submenu', open: true });
    assert.equal(await page.getAttribute('[data-id="more"]', 'aria-expanded'), 'true');
    assert.equal(await page.locator('#tray-panel-submenu [data-tray-item]').count(), 3);

    // the submenu disappears: back to the menu
    const without = snapshot();
    without.items = without.items.filter((i) => i.id !== 'more');
    await backend.emit('wisp-tray-menu', without);
    assert.equal((await state(page)).view, 'menu');

    await page.click('[data-id="quit"]');
    assert.equal((await state(page)).view, 'confirm');
    await backend.emit('wisp-tray-menu', snapshot({ confirmQuit: false, quitConfirm: undefined }));
    assert.deepEqual(await state(page), { focus: 'quit', view: 'menu', open: true });
    // a quit without confirmation now closes and selects at once
    const from = backend.calls.length;
    await page.keyboard.press('Enter');
    await backend.until(() => trayCalls(backend, from).length >= 2, 'hide and select');
    assert.deepEqual(trayCalls(backend, from), [['hide'], ['select', { id: 'quit', checked: null }]]);
    await view.finish();
  });

  test('a long list reports its hidden overflow in the heights', BOUND, async () => {
    const long = snapshot();
    long.items = [
      long.items[0],
      SEP,
      ...Array.from({ length: 24 }, (_, i) => item(`server-${i}`, `server-${i}.example`)),
      SEP,
      long.items.at(-1),
    ];
    const view = await openPanel(harness, { menu: long });
    const { page, backend } = view;
    const layout = (await backend.call('tray_panel_resize')).args.layout;
    const list = await page.evaluate(() => {
      const menu = document.getElementById('tray-panel-menu');
      return { scroll: menu.scrollHeight, client: menu.clientHeight };
    });
    assert.ok(list.scroll > list.client, 'the list scrolls in a 480 pixel window');
    assert.ok(layout.height > WINDOW.height, `height ${layout.height} includes the overflow`);
    assert.equal(layout.height - layout.card.height, 48);
    // the window grows to the reported height: nothing overflows, the same size is reported
    await page.setViewportSize({ width: WINDOW.width, height: layout.height });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(callsOf(backend, 'tray_panel_resize').length, 1);
    await view.finish();
  });

  test('icons from the snapshot go through the allow-list', BOUND, async () => {
    const icons = {
      script: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" onload="window.hit=1"><script>window.hit=2</script><path d="M1 1h4" onclick="window.hit=3"/></svg>',
      foreign: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><foreignObject width="10" height="10"><div xmlns="http://www.w3.org/1999/xhtml">x</div></foreignObject><circle cx="5" cy="5" r="2"/></svg>',
      link: '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 24 24"><a xlink:href="javascript:alert(1)"><rect width="4" height="4"/></a><use href="#x"/><rect x="1" y="1" width="3" height="3" fill="url(https://example.org/x)" stroke="javascript:x" style="fill:red"/></svg>',
      sized: '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 24 24"><g transform="rotate(45 12 12)" fill-rule="evenodd"><path d="M2 2h20"/></g></svg>',
      markup: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M1 1" fill="&lt;b&gt;"/></svg>',
      html: '<div xmlns="http://www.w3.org/1999/xhtml"><svg/></div>',
      broken: '<svg xmlns="http://www.w3.org/2000/svg"><path></svg>',
      plain: '<svg viewBox="0 0 24 24"><path d="M1 1h2"/></svg>',
      unknown: 'no-such-icon',
    };
    const menu = snapshot();
    menu.items = [
      menu.items[0],
      ...Object.entries(icons).map(([id, icon]) => item(id, id, { icon: `  ${icon}` })),
      menu.items.at(-1),
    ];
    const view = await openPanel(harness, { menu });
    const drawn = await view.page.evaluate((ids) => {
      const out = {};
      for (const id of ids) {
        const svg = document.querySelector(`[data-id="${id}"] .wisp-menu__icon svg`);
        out[id] = svg ? svg.outerHTML : null;
      }
      return { out, hit: window.hit ?? null };
    }, Object.keys(icons));
    // Parsing the icons reports the handlers, styles and error styling the
    // policy refuses inside the parsed document; nothing of it ran or reached
    // the page (window.hit stayed unset).
    const refused = /inline event handler|inline style|CSP violation: (script-src-attr|style-src-attr|style-src-elem) inline/;
    view.problems.splice(0, view.problems.length, ...view.problems.filter((p) => !refused.test(p)));
    assert.deepEqual(drawn, {
      hit: null,
      out: {
        script: `<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M1 1h4"></path></svg>`,
        foreign: `<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><circle cx="5" cy="5" r="2"></circle></svg>`,
        link: `<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><rect x="1" y="1" width="3" height="3"></rect></svg>`,
        sized: `<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><g transform="rotate(45 12 12)" fill-rule="evenodd"><path d="M2 2h20"></path></g></svg>`,
        markup: `<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M1 1"></path></svg>`,
        html: null,
        broken: null,
        plain: null,
        unknown: null,
      },
    });
    await view.finish();
  });

  test('the panel page works before any snapshot and when tray_menu fails', BOUND, async () => {
    const view = await harness.open('/tray-panel.html', { label: 'tray-panel' });
    const { page, backend } = view;
    backend.answer('tray_panel_resize', null);
    await backend.call('tray_menu');
    await backend.listening('wisp-tray-menu');
    await backend.emit('wisp-tray-menu', desktopSnapshot());
    const layout = (await backend.call('tray_panel_resize')).args.layout;
    assert.equal(layout.card.width, 320);
    assert.equal(await page.getAttribute('#tray-panel', 'lang'), 'ru');
    assert.equal(await page.locator('#tray-panel-status').count(), 0);
    await view.finish();
  });
});

describe('main page tray wiring', () => {
  const option = (page, setting, label) => page.locator(`[data-setting="${setting}"] .wisp-segmented__btn`, { hasText: label });

  test('the menu follows the language and the close preference; the tray events reach the page', BOUND, async () => {
    const view = await openMainPage(harness);
    const { page, backend } = view;
    await page.locator('[data-screen="welcome"]').waitFor();
    const menus = () => callsOf(backend, 'tray_set_menu').map((c) => c.args.menu);
    await backend.until(() => menus().length >= 1, 'the first menu');
    const expected = desktopSnapshot();
    expected.notice = {
      text: 'Tarnwick работает в трее',
      hint: 'Значок Tarnwick — в области уведомлений на панели. Если его не видно, раскройте там скрытые значки или проверьте, что панель показывает значки приложений.',
    };
    assert.deepEqual(menus()[0], expected);

    await option(page, 'onClose', 'Выйти').click();
    await backend.until(() => menus().length >= 2, 'the menu after the close preference');
    assert.equal(menus()[1].closeToTray, false);
    await option(page, 'onClose', 'Выйти').click();
    await option(page, 'language', 'English').click();
    await backend.until(() => menus().length >= 3, 'the English menu');
    assert.equal(menus().length, 3, 'choosing the same preference again sends nothing');
    assert.deepEqual(
      [menus()[2].language, menus()[2].items.map((i) => i.label ?? '—'), menus()[2].backLabel],
      ['en', ['Open Tarnwick', '—', 'Settings…', 'Check for updates…', '—', 'Quit Tarnwick'], 'Back'],
    );

    // Settings from the tray: the welcome step with the settings.
    await page.locator('[data-action="next"]').click();
    await page.locator('[data-screen="connect"]').waitFor();
    await backend.emit('wisp-tray-settings');
    await page.locator('[data-screen="welcome"]').waitFor();

    // Quit from the tray (asked by the backend when closing needs the page).
    await backend.emit('wisp-tray-quit');
    await backend.call('tray_quit');
    await view.finish();
  });
});
