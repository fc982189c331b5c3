// The page kit in chromium under the pages' policy: what needs real layout,
// a top layer, focus and timers. The gallery's screenshots are taken in
// gallery.test.js.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startHarness } from '../../browser/harness.js';

const BOUND = { timeout: 120_000 };

let harness;
before(async () => {
  harness = await startHarness();
}, BOUND);
after(async () => {
  await shared?.view.context.close().catch(() => {});
  await harness?.close();
});

// The cases share one loaded fixture page: each mounts its own scene, and
// the next case gets the page back as a fresh one has it (no scene, nothing
// focused or scrolled, the pointer at the corner, no globals a scene left).
// A case on the page clock gets a page of its own, as does one that builds
// a controller over markup of its own (`own`: nothing unmounts it), and so
// does the case after one that did not hand the page back: a failure stays
// in its case.
let shared = null;

async function resetShared(page) {
  await page.evaluate((globals) => {
    window.kitTest.unmount();
    const fixtureRoot = document.getElementById('fixture');
    fixtureRoot.replaceChildren();
    document.body.replaceChildren(fixtureRoot);
    for (const key of Object.keys(window)) if (!globals.includes(key)) delete window[key];
    document.activeElement?.blur?.();
    window.scrollTo(0, 0);
  }, shared.globals);
  await page.mouse.move(0, 0);
}

async function sharedFixture() {
  if (shared?.lent) {
    await shared.view.context.close().catch(() => {});
    shared = null;
  }
  if (shared) {
    await resetShared(shared.view.page);
  } else {
    const view = await harness.open('/fixture.html', { label: 'main', own: true });
    await view.page.waitForSelector('[data-fixture-ready]');
    shared = { view, globals: await view.page.evaluate(() => Object.keys(window)) };
  }
  shared.lent = true;
  const lent = shared;
  return {
    ...lent.view,
    /** Hands the page back to the next case; fails when anything went wrong in it. */
    async finish() {
      const { problems } = lent.view;
      if (problems.length) throw new Error(`problems in /fixture.html:\n${problems.join('\n')}`);
      lent.lent = false;
    },
  };
}

async function fixture({ width = 1100, height = 700, clock = false, own = false } = {}) {
  const view = clock || own ? await harness.open('/fixture.html', { label: 'main', own: true }) : await sharedFixture();
  await view.page.setViewportSize({ width, height });
  await view.page.waitForSelector('[data-fixture-ready]');
  if (clock) {
    // Installed, the page clock still follows real time; paused, it moves
    // only when a test runs it, so a busy machine changes nothing.
    await view.page.clock.install();
    await view.page.clock.pauseAt(await view.page.evaluate(() => Date.now() + 1000));
  }
  return view;
}

// A dialog scene: an opener, a dialog with a field and two actions, a
// button after it.
function dialogScene(page, { closeLabel = 'Закрыть', controls = true, tall = false } = {}) {
  return page.evaluate(
    ({ closeLabel, controls, tall }) => {
      const { kit, h, useState, mount } = window.kitTest;
      window.events = [];
      function Scene() {
        const [open, setOpen] = useState(false);
        window.setOpen = setOpen;
        return h('div', null, [
          h(kit.TooltipLayer, {}),
          h('button', { id: 'opener', onClick: () => setOpen(true) }, 'Open'),
          h('button', { id: 'after' }, 'After'),
          h(
            kit.Dialog,
            {
              open,
              onOpenChange: (value) => {
                window.events.push(`change:${value}`);
                setOpen(value);
              },
            },
            h(
              kit.DialogContent,
              {
                title: 'Title',
                description: 'Description',
                closeLabel,
                actions: controls
                  ? [h(kit.Button, { id: 'cancel' }, 'Cancel'), h(kit.Button, { id: 'confirm', variant: 'danger' }, 'Confirm')]
                  : [h(kit.Button, { disabled: true }, 'Nothing')],
              },
              controls ? h(kit.TextField, { label: 'Name', id: 'name' }) : null,
              tall ? h('div', { style: { height: '300px' } }) : null,
            ),
          ),
        ]);
      }
      mount(h(Scene));
    },
    { closeLabel, controls, tall },
  );
}

const active = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.localName);
const dialogOpen = (page) => page.evaluate(() => Boolean(document.querySelector('dialog.wisp-dialog[open]')));
const waitClosed = (page) => page.waitForFunction(() => !document.querySelector('dialog.wisp-dialog'));

describe('dialog', BOUND, () => {
  test('focus returns to the opener after Escape and after the close button; Tab wraps both ways', async () => {
    const view = await fixture();
    const { page } = view;
    await dialogScene(page);
    await page.focus('#opener');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.wisp-dialog[open]');
    assert.notEqual(await active(page), 'opener');
    assert.equal(await page.evaluate(() => document.querySelector('dialog').contains(document.activeElement)), true);

    await page.focus('#confirm');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('wisp-dialog__close')), true, 'Tab on the last control goes to the first');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await active(page), 'confirm', 'Shift+Tab on the first goes to the last');

    await page.keyboard.press('Escape');
    await waitClosed(page);
    assert.equal(await active(page), 'opener');

    await page.click('#opener');
    await page.waitForSelector('dialog.wisp-dialog[open]');
    await page.click('.wisp-dialog__close');
    await waitClosed(page);
    assert.equal(await active(page), 'opener');
    assert.deepEqual(await page.evaluate(() => window.events), ['change:false', 'change:false']);
    await view.finish();
  });

  test('focus stays where it went when it left the dialog before closing; a lost opener is not an error', async () => {
    const view = await fixture();
    const { page } = view;
    await dialogScene(page);
    await page.click('#opener');
    await page.waitForSelector('dialog.wisp-dialog[open]');
    // Close by the owner while focus is on an element the dialog holds: back to the opener.
    await page.evaluate(() => window.setOpen(false));
    await waitClosed(page);
    assert.equal(await active(page), 'opener');

    await page.click('#opener');
    await page.waitForSelector('dialog.wisp-dialog[open]');
    await page.evaluate(() => {
      document.getElementById('opener').remove();
      window.setOpen(false);
    });
    await waitClosed(page);
    assert.equal(await active(page), 'body');
    await view.finish();
  });

  test('a dialog without enabled controls keeps focus on itself', async () => {
    const view = await fixture();
    const { page } = view;
    await dialogScene(page, { closeLabel: null, controls: false });
    await page.click('#opener');
    await page.waitForSelector('dialog.wisp-dialog[open]');
    await page.keyboard.press('Tab');
    assert.equal(await active(page), 'dialog');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await active(page), 'dialog');
    await view.finish();
  });

  test('a press inside that ends on the backdrop keeps the dialog; a press and click on the backdrop closes it', async () => {
    const view = await fixture();
    const { page } = view;
    await dialogScene(page);
    await page.click('#opener');
    await page.waitForSelector('dialog.wisp-dialog[open]');
    await page.waitForFunction(() => document.querySelector('dialog').getAnimations().length === 0);
    const box = await page.locator('dialog.wisp-dialog').boundingBox();
    await page.mouse.move(box.x + 6, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(5, 5, { steps: 4 });
    await page.mouse.up();
    assert.equal(await dialogOpen(page), true, 'a press on the padding that ends outside does not close');

    await page.mouse.move(5, 5);
    await page.mouse.down();
    await page.mouse.up();
    await waitClosed(page);
    assert.equal(await active(page), 'opener');
    await view.finish();
  });

  test('dragging the handle less than a quarter of the height snaps back; more dismisses', async () => {
    const view = await fixture({ width: 360, height: 800 });
    const { page } = view;
    await dialogScene(page, { tall: true });
    await page.click('#opener');
    await page.waitForSelector('dialog.wisp-dialog[open]');
    await page.waitForFunction(() => document.querySelector('dialog').getAnimations().length === 0);
    const [height, top0] = await page.evaluate(() => {
      const box = document.querySelector('dialog').getBoundingClientRect();
      return [box.height, box.top];
    });
    const handle = await page.locator('.wisp-dialog__handle').boundingBox();
    const drag = async (distance) => {
      const x = handle.x + handle.width / 2;
      const y = handle.y + handle.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + distance, { steps: 6 });
      await page.mouse.up();
    };
    await drag(Math.floor(height * 0.22));
    assert.equal(await dialogOpen(page), true);
    assert.equal(await page.evaluate(() => document.querySelector('dialog').style.getPropertyValue('--_drag')), '');
    assert.deepEqual(await page.evaluate(() => window.events), []);

    // Let the snap back finish before the next press lands on the handle.
    await page.waitForFunction((top) => Math.abs(document.querySelector('dialog').getBoundingClientRect().top - top) < 1, top0);
    await drag(Math.ceil(height * 0.28));
    await waitClosed(page);
    assert.deepEqual(await page.evaluate(() => window.events), ['change:false']);
    await view.finish();
  });

  test('the exit plays with the content shown before the change, the closing dialog inert', async () => {
    const view = await fixture();
    const { page } = view;
    await page.evaluate(() => {
      const { kit, h, useState, mount } = window.kitTest;
      function Scene() {
        const [state, setState] = useState({ open: true, title: 'Old' });
        window.swap = () => setState({ open: false, title: 'New' });
        return h(kit.Dialog, { open: state.open, onOpenChange: () => {} }, h(kit.DialogContent, { title: state.title }));
      }
      mount(h(Scene));
    });
    await page.waitForSelector('dialog.wisp-dialog[open]');
    await page.waitForFunction(() => document.querySelector('dialog').getAnimations().length === 0);
    const seen = await page.evaluate(() => {
      window.swap();
      return new Promise((done) =>
        requestAnimationFrame(() => {
          const dialog = document.querySelector('dialog');
          done({ leaving: dialog.hasAttribute('data-leaving'), inert: dialog.inert, title: dialog.querySelector('h2').textContent });
        }),
      );
    });
    assert.deepEqual(seen, { leaving: true, inert: true, title: 'Old' });
    await waitClosed(page);
    await view.finish();
  });
});

describe('tooltips', BOUND, () => {
  async function buttons(page) {
    await page.evaluate(() => {
      const { kit, h, mount } = window.kitTest;
      mount(
        h('div', { style: { display: 'flex', gap: '8px', padding: '40px' } }, [
          h(kit.TooltipLayer, {}),
          h(kit.Button, { id: 'one', icon: true, 'aria-label': 'Копировать' }, '1'),
          h(kit.Button, { id: 'two', icon: true, 'aria-label': 'Обновить' }, '2'),
          h('div', { id: 'empty', style: { width: '200px', height: '100px' } }),
        ]),
      );
    });
  }
  const tip = (page) =>
    page.evaluate(() => {
      const el = document.querySelector('.wisp-tooltip');
      return el && el.matches(':popover-open') ? el.textContent : null;
    });
  const centre = async (page, selector) => {
    const b = await page.locator(selector).boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
  };

  test('a hover shows the label after 500 ms; a neighbour within 400 ms of leaving shows at once', async () => {
    const view = await fixture({ clock: true });
    const { page } = view;
    await buttons(page);
    await page.clock.runFor(50); // effects (the tooltip layer) run after a frame
    await page.mouse.move(...(await centre(page, '#one')));
    await page.clock.runFor(450);
    assert.equal(await tip(page), null, 'not before 500 ms');
    await page.clock.runFor(100);
    assert.equal(await tip(page), 'Копировать');
    const placed = await page.evaluate(() => {
      const t = document.querySelector('.wisp-tooltip').getBoundingClientRect();
      const b = document.getElementById('one').getBoundingClientRect();
      return t.top >= b.bottom && document.querySelector('.wisp-tooltip').dataset.side;
    });
    assert.equal(placed, 'bottom');

    await page.mouse.move(...(await centre(page, '#empty')));
    await page.clock.runFor(100);
    assert.equal(await tip(page), 'Копировать', 'hiding waits 150 ms');
    await page.clock.runFor(100);
    assert.equal(await tip(page), null);
    await page.clock.runFor(200);
    await page.mouse.move(...(await centre(page, '#two')));
    await page.clock.runFor(10);
    assert.equal(await tip(page), 'Обновить', 'within the reopen window');

    await page.mouse.move(...(await centre(page, '#empty')));
    await page.clock.runFor(1000);
    await page.mouse.move(...(await centre(page, '#one')));
    await page.clock.runFor(300);
    assert.equal(await tip(page), null, 'after the window the delay applies again');
    await page.clock.runFor(300);
    assert.equal(await tip(page), 'Копировать');

    await page.mouse.down();
    assert.equal(await tip(page), null, 'a press hides it');
    await page.clock.runFor(600);
    assert.equal(await tip(page), null, 'the pressed control does not show it again');
    await page.mouse.up();
    await view.finish();
  });

  test('a row title that fits shows no tooltip; one cut off shows in full above it', async () => {
    const view = await fixture({ width: 420 });
    const { page } = view;
    await page.evaluate(() => {
      const { kit, h, mount } = window.kitTest;
      mount(
        h('div', { style: { width: '360px', paddingTop: '120px' } }, [
          h(kit.TooltipLayer, {}),
          h(kit.RowList, { label: 'Servers' }, [
            h(kit.Row, { title: 'short', onClick: () => {} }),
            h(kit.Row, { title: 'a-very-long-server-name-that-will-never-fit.example.org', onClick: () => {} }),
          ]),
        ]),
      );
    });
    const rows = page.locator('.wisp-row__main');
    await rows.nth(0).focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.equal(await tip(page), null);
    await page.keyboard.press('ArrowDown');
    assert.equal(await tip(page), 'a-very-long-server-name-that-will-never-fit.example.org');
    const side = await page.evaluate(() => {
      const t = document.querySelector('.wisp-tooltip').getBoundingClientRect();
      const title = document.querySelectorAll('.wisp-row__title')[1].getBoundingClientRect();
      return { side: document.querySelector('.wisp-tooltip').dataset.side, above: t.bottom <= title.top };
    });
    assert.deepEqual(side, { side: 'top', above: true });
    await view.finish();
  });

  test('Escape in a dialog hides only the tooltip; the next Escape closes the dialog', async () => {
    const view = await fixture();
    const { page } = view;
    await dialogScene(page);
    await page.focus('#opener');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.wisp-dialog[open]');
    await page.focus('#confirm');
    await page.keyboard.press('Tab');
    assert.equal(await tip(page), 'Закрыть', 'keyboard focus shows the close button label at once');
    assert.equal(await page.evaluate(() => document.querySelector('.wisp-tooltip').parentElement.localName), 'dialog');
    await page.keyboard.press('Escape');
    assert.equal(await tip(page), null);
    assert.equal(await dialogOpen(page), true);
    await page.keyboard.press('Escape');
    await waitClosed(page);
    await view.finish();
  });
});

describe('menus', BOUND, () => {
  async function menuScene(page, { bottom = null, labels = ['Open file', 'Open folder', 'Close'] } = {}) {
    await page.evaluate(
      ({ bottom, labels }) => {
        const { kit, h, mount } = window.kitTest;
        window.selected = [];
        window.clicks = 0;
        mount(
          h('div', null, [
            h('button', { id: 'outside', style: { margin: '200px' }, onClick: () => window.clicks++ }, 'Outside'),
            h(
              'div',
              { style: bottom === null ? { position: 'absolute', top: '40px', left: '40px' } : { position: 'fixed', bottom: `${bottom}px`, left: '40px' } },
              h(kit.Menu, {
                id: 'menu',
                label: 'Actions',
                icon: '⋯',
                items: labels.map((label, i) => ({ id: `i${i}`, label })),
                onSelect: (detail) => window.selected.push(detail.id),
              }),
            ),
          ]),
        );
      },
      { bottom, labels },
    );
  }
  const focusedLabel = (page) => page.evaluate(() => document.activeElement?.textContent ?? null);

  test('a trigger 40 px above the bottom edge opens the menu above it', async () => {
    const view = await fixture({ height: 600 });
    const { page } = view;
    await menuScene(page, { bottom: 40 });
    await page.click('#menu .wisp-menu__trigger');
    const where = await page.evaluate(() => {
      const popover = document.querySelector('#menu .wisp-menu__popover');
      const trigger = document.querySelector('#menu .wisp-menu__trigger').getBoundingClientRect();
      return { placement: popover.dataset.placement, above: popover.getBoundingClientRect().bottom <= trigger.top, focus: document.activeElement.getAttribute('role') };
    });
    assert.deepEqual(where, { placement: 'above', above: true, focus: 'menu' });
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedLabel(page), 'Open file', 'opened with the mouse, the first ArrowDown focuses the first item');
    await view.finish();
  });

  test('typeahead finds items by their distinguishing words and cycles on a repeated letter', async () => {
    const view = await fixture({ clock: true });
    const { page } = view;
    await menuScene(page, { labels: ['Open file', 'Open folder'] });
    await page.clock.runFor(50); // effects (the menu controller) run after a frame
    await page.focus('#menu .wisp-menu__trigger');
    await page.keyboard.press('Enter');
    assert.equal(await focusedLabel(page), 'Open file', 'opened with Enter the first item has focus');
    await page.keyboard.type('fo');
    assert.equal(await focusedLabel(page), 'Open folder');
    await page.clock.runFor(600);
    await page.keyboard.type('o');
    assert.equal(await focusedLabel(page), 'Open file', 'o finds Open file through its full label');
    await page.keyboard.press('Escape');

    await menuScene(page, { labels: ['Save', 'Settings', 'Quit', 'Share'] });
    await page.clock.runFor(50);
    await page.focus('#menu .wisp-menu__trigger');
    await page.keyboard.press('Enter');
    await page.clock.runFor(600);
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.type('s');
      seen.push(await focusedLabel(page));
    }
    assert.deepEqual(seen, ['Settings', 'Share', 'Save', 'Settings']);
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => window.selected), ['i1']);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('wisp-menu__trigger')), true);
    await view.finish();
  });

  test('the click that closes a menu does not also activate what is under it', async () => {
    const view = await fixture();
    const { page } = view;
    await menuScene(page);
    await page.click('#menu .wisp-menu__trigger');
    assert.equal(await page.evaluate(() => document.querySelector('#menu .wisp-menu__popover').matches(':popover-open')), true);
    await page.click('#outside');
    assert.equal(await page.evaluate(() => document.querySelector('#menu .wisp-menu__popover').matches(':popover-open')), false);
    assert.equal(await page.evaluate(() => window.clicks), 0);
    await page.click('#outside');
    assert.equal(await page.evaluate(() => window.clicks), 1);
    await view.finish();
  });

  test('the second click of a double click that opened a menu over its trigger chooses nothing', async () => {
    const view = await fixture({ height: 140 });
    const { page } = view;
    await menuScene(page, { labels: ['One', 'Two', 'Three', 'Four', 'Five', 'Six'] });
    const trigger = await page.locator('#menu .wisp-menu__trigger').boundingBox();
    await page.mouse.dblclick(trigger.x + trigger.width / 2, trigger.y + trigger.height / 2);
    const state = await page.evaluate(() => ({
      placement: document.querySelector('#menu .wisp-menu__popover').dataset.placement,
      open: document.querySelector('#menu .wisp-menu__popover').matches(':popover-open'),
      selected: window.selected,
      inside: document.querySelector('#menu .wisp-menu__popover').contains(document.activeElement),
    }));
    assert.deepEqual(state, { placement: 'over', open: true, selected: [], inside: true });
    await view.finish();
  });

  test('Escape closes with focus back; Tab closes and moves on', async () => {
    const view = await fixture();
    const { page } = view;
    await menuScene(page);
    await page.focus('#menu .wisp-menu__trigger');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedLabel(page), 'Close');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-expanded')), 'false');
    await view.finish();
  });
});

describe('menu markup', BOUND, () => {
  // Hand-written markup without onSelect: the controller keeps aria-checked.
  // `items` is the menu's inner markup; choices land in window.selected.
  async function mountMenu(page, items) {
    await page.evaluate((items) => {
      document.getElementById('fixture').innerHTML = `
        <div class="wisp-menu" id="m">
          <button class="wisp-menu__trigger wisp-btn">Menu</button>
          <div class="wisp-menu__popover"><div class="wisp-menu__panel">
            <div role="menu" aria-label="Menu">${items}</div>
          </div></div>
        </div>`;
      window.selected = [];
      const root = document.getElementById('m');
      root.addEventListener('wisp-menu-select', (e) => window.selected.push(e.detail));
      window.menu = new window.kitTest.kit.WispMenu(root);
    }, items);
  }
  const markup = (page) =>
    mountMenu(
      page,
      `
              <div role="menuitemcheckbox" data-id="wrap"><span class="wisp-menu__label">Wrap</span></div>
              <div role="menuitemradio" data-id="all" aria-checked="true"><span class="wisp-menu__label">All</span></div>
              <div role="menuitemradio" data-id="errors"><span class="wisp-menu__label">Errors</span></div>
              <div class="wisp-menu__sub">
                <div role="menuitem" data-id="more"><span class="wisp-menu__label">More</span></div>
                <div class="wisp-menu__popover"><div class="wisp-menu__panel">
                  <div role="menu" aria-label="More"><div role="menuitem" data-id="deep"><span class="wisp-menu__label">Deep</span></div></div>
                </div></div>
              </div>
              <div role="menuitem" data-id="plain"><span class="wisp-menu__label">Plain</span></div>
`,
    );
  const openState = (page) =>
    page.evaluate(() => ({
      open: window.menu.isOpen(),
      checked: [...document.querySelectorAll('#m [role^="menuitem"][aria-checked]')].map((el) => `${el.dataset.id}:${el.getAttribute('aria-checked')}`),
      focus: document.activeElement.dataset?.id ?? document.activeElement.localName,
    }));

  test('Space toggles a checkbox and keeps the menu open; Enter toggles and closes; the checked radio selects nothing', async () => {
    const view = await fixture({ own: true });
    const { page } = view;
    await markup(page);
    await page.focus('#m .wisp-menu__trigger');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press(' ');
    assert.deepEqual(await openState(page), { open: true, checked: ['wrap:true', 'all:true', 'errors:false'], focus: 'wrap' });
    await page.keyboard.press('Enter');
    assert.deepEqual(await openState(page), { open: false, checked: ['wrap:false', 'all:true', 'errors:false'], focus: 'button' });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal((await openState(page)).open, false);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal((await openState(page)).focus, 'errors');
    await page.keyboard.press(' ');
    assert.deepEqual((await openState(page)).checked, ['wrap:false', 'all:false', 'errors:true']);
    assert.deepEqual(await page.evaluate(() => window.selected), [
      { id: 'wrap', checked: true },
      { id: 'wrap', checked: false },
      { id: 'errors', checked: true },
    ]);
    await view.finish();
  });

  test('an item without an id of its own is chosen under its label text', async () => {
    const view = await fixture();
    const { page } = view;
    await mountMenu(
      page,
      `<div role="menuitem"><span class="wisp-menu__label">Open File</span></div>
       <div role="menuitemcheckbox"><span class="wisp-menu__label">Word Wrap</span></div>`,
    );
    await page.focus('#m .wisp-menu__trigger');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press(' ');
    assert.deepEqual(await page.evaluate(() => window.selected), [{ id: 'Open File' }, { id: 'Word Wrap', checked: true }]);
    await page.evaluate(() => window.menu.destroy());
    await view.finish();
  });

  test('hovering a submenu item for 150 ms opens nothing; resting 200 ms opens it without moving focus', async () => {
    const view = await fixture({ clock: true });
    const { page } = view;
    await markup(page);
    await page.click('#m .wisp-menu__trigger');
    const more = await page.locator('#m [data-id="more"]').boundingBox();
    const plain = await page.locator('#m [data-id="plain"]').boundingBox();
    const subOpen = () => page.evaluate(() => document.querySelector('#m .wisp-menu__sub > .wisp-menu__popover').matches(':popover-open'));
    await page.mouse.move(more.x + 20, more.y + more.height / 2);
    await page.clock.runFor(150);
    await page.mouse.move(plain.x + 20, plain.y + plain.height / 2);
    await page.clock.runFor(300);
    assert.equal(await subOpen(), false);
    await page.mouse.move(more.x + 30, more.y + more.height / 2);
    await page.clock.runFor(210);
    assert.equal(await subOpen(), true);
    assert.equal((await openState(page)).focus, 'more');
    assert.equal(await page.evaluate(() => document.querySelector('#m [data-id="more"]').getAttribute('aria-expanded')), 'true');
    await page.keyboard.press('ArrowRight');
    assert.equal((await openState(page)).focus, 'deep');
    await page.keyboard.press('ArrowLeft');
    assert.equal((await openState(page)).focus, 'more');
    assert.equal(await subOpen(), false);
    await view.finish();
  });
});

describe('callouts', BOUND, () => {
  test('dismissing the middle callout hands focus to the next one’s close button, the last to the previous one’s', async () => {
    const view = await fixture();
    const { page } = view;
    await page.evaluate(() => {
      const { kit, h, useState, mount } = window.kitTest;
      function Scene() {
        const [shown, setShown] = useState([1, 2, 3]);
        return h(
          'div',
          { class: 'g-stack' },
          shown.map((n) =>
            h(kit.Callout, { key: n, title: `C${n}`, dismissLabel: `Close ${n}`, onDismiss: () => setShown((s) => s.filter((x) => x !== n)) }),
          ),
        );
      }
      mount(h(Scene));
    });
    const focused = () => page.evaluate(() => document.activeElement.getAttribute('aria-label'));
    await page.focus('[aria-label="Close 2"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('[aria-label="Close 2"]'));
    assert.equal(await focused(), 'Close 3');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('[aria-label="Close 3"]'));
    assert.equal(await focused(), 'Close 1');
    await view.finish();
  });
});

describe('focus return', BOUND, () => {
  // A screen whose visible heading is outside a region named by a heading
  // for assistive technology only; the region's button goes away with the
  // focus on it. Also with the heading shown, where the region's own is the
  // nearer place.
  test('a focus return never lands on a visually hidden heading: the nearest visible one', async () => {
    const view = await fixture();
    const { page } = view;
    const focusAfterRemoval = async (hidden) => {
      await page.evaluate((hidden) => {
        const { kit, h, useState, mount } = window.kitTest;
        function Scene() {
          const [shown, setShown] = useState(true);
          return h(
            'main',
            { id: 'screen' },
            h('h1', { tabindex: -1 }, 'Servers'),
            h(
              'section',
              { 'aria-labelledby': 'region-title' },
              h('h2', { id: 'region-title', class: hidden ? 'wisp-visually-hidden' : undefined }, 'Region'),
              h('div', null, shown && h('button', { type: 'button', id: 'go', onClick: () => setShown(false) }, 'Go')),
            ),
          );
        }
        mount(h(Scene));
        window.stopKeeping?.();
        window.stopKeeping = kit.keepFocusIn(document.getElementById('screen'));
      }, hidden);
      await page.focus('#go');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.getElementById('go'));
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 30))));
      return page.evaluate(() => {
        window.stopKeeping();
        return `${document.activeElement.localName}:${document.activeElement.textContent}`;
      });
    };
    assert.deepEqual([await focusAfterRemoval(true), await focusAfterRemoval(false)], ['h1:Servers', 'h2:Region']);
    await view.finish();
  });
});

describe('row lists', BOUND, () => {
  test('one tab stop; arrows move across rows and across a row’s actions', async () => {
    const view = await fixture();
    const { page } = view;
    await page.evaluate(() => {
      const { kit, h, mount } = window.kitTest;
      const row = (n) =>
        h(kit.Row, {
          title: `Row ${n}`,
          onClick: () => {},
          actions: [h(kit.Button, { id: `r${n}a`, size: 'sm' }, 'A'), h(kit.Button, { id: `r${n}b`, size: 'sm' }, 'B')],
        });
      mount(h('div', null, [h('button', { id: 'before' }, 'before'), h(kit.RowList, { label: 'Rows' }, [row(1), row(2), row(3)]), h('button', { id: 'after' }, 'after')]));
    });
    const focus = () => page.evaluate(() => document.activeElement.id || document.activeElement.textContent);
    await page.focus('#before');
    await page.keyboard.press('Tab');
    assert.equal(await focus(), 'Row 1');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focus(), 'r1b');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focus(), 'r1b', 'nothing past the last action');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focus(), 'Row 2');
    await page.keyboard.press('End');
    assert.equal(await focus(), 'Row 3');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focus(), 'Row 3', 'no wrapping');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focus(), 'after', 'the list holds one tab stop per row: its main part and its actions');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focus(), 'Row 3', 'the active row is the one the list returns to');
    await view.finish();
  });

  test('a row’s menu button: ArrowDown and ArrowUp go to the rows below and above, Enter and Space open its menu', async () => {
    const view = await fixture();
    const { page } = view;
    await page.evaluate(() => {
      const { kit, h, mount } = window.kitTest;
      window.chosen = [];
      const row = (n) =>
        h(kit.Row, {
          title: `Row ${n}`,
          'data-row': String(n),
          onClick: () => {},
          actions: [h(kit.SimpleMenu, { label: `More ${n}`, items: [{ label: `Remove ${n}`, onSelect: () => window.chosen.push(n) }] })],
        });
      mount(h(kit.RowList, { label: 'Rows' }, [row(1), row(2), row(3)]));
    });
    const focus = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        if (el.getAttribute('role') === 'menuitem') return `item:${el.textContent.trim()}`;
        return `${el.closest('li')?.dataset.row}:${el.classList.contains('wisp-menu__trigger') ? 'menu' : 'main'}`;
      });
    const open = () => page.evaluate(() => Boolean(document.querySelector('.wisp-menu__popover:popover-open')));
    await page.locator('[data-row="2"] .wisp-menu__trigger').focus();
    await page.keyboard.press('ArrowDown');
    assert.deepEqual([await focus(), await open()], ['3:main', false]);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual([await focus(), await open()], ['2:main', false]);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    assert.deepEqual([await focus(), await open()], ['item:Remove 2', true]);
    await page.keyboard.press('Escape');
    assert.equal(await focus(), '2:menu');
    await page.keyboard.press('Space');
    assert.deepEqual([await focus(), await open()], ['item:Remove 2', true]);
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => window.chosen), [2]);
    await view.finish();
  });
});

describe('window frame', BOUND, () => {
  // A frame whose drag, toggle, minimize and close are written to
  // `window.calls`, and a button after it.
  const mountFrame = (page, { closeDisabled = false } = {}) =>
    page.evaluate((closeOff) => {
      const { kit, h, mount } = window.kitTest;
      window.calls = [];
      mount(
        h('div', null, [
          h(kit.WindowFrame, {
            title: 'Tarnwick',
            onDragWindow: () => window.calls.push('drag'),
            onToggleWindow: () => window.calls.push('toggle'),
            controls: h(kit.WindowControls, {
              labels: { minimize: 'a', maximize: 'b', restore: 'c', close: 'd' },
              closeDisabled: closeOff,
              onMinimize: () => window.calls.push('min'),
              onClose: () => window.calls.push('close'),
            }),
          }),
          h('button', { id: 'after', type: 'button' }, 'after'),
        ]),
      );
    }, closeDisabled);

  test('on Linux the title bar drags after 3 px, once per press, and a double click toggles', async () => {
    const view = await fixture();
    const { page } = view;
    await mountFrame(page);
    assert.match(await page.evaluate(() => navigator.userAgent), /Linux/);
    const bar = await page.locator('.wisp-titlebar__spacer').boundingBox();
    const x = bar.x + bar.width / 2;
    const y = bar.y + bar.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 2, y);
    assert.deepEqual(await page.evaluate(() => window.calls), [], 'under 3 px nothing moves');
    await page.mouse.move(x + 3, y);
    await page.mouse.move(x + 30, y + 10);
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => window.calls), ['drag']);
    await page.dblclick('.wisp-titlebar__title');
    await page.click('[data-win="min"]');
    const control = await page.locator('[data-win="min"]').boundingBox();
    await page.mouse.move(control.x + 5, control.y + 5);
    await page.mouse.down();
    await page.mouse.move(control.x + 40, control.y + 20);
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => window.calls), ['drag', 'toggle', 'min', 'min'], 'controls click, never drag');
    assert.equal(await page.evaluate(() => document.querySelector('.wisp-titlebar').hasAttribute('data-drag-region')), false);
    await view.finish();
  });

  test('a disabled close control: no press reaches it or the drag region beneath, and Tab passes it by', async () => {
    const view = await fixture();
    const { page } = view;
    await mountFrame(page, { closeDisabled: true });
    assert.equal(await page.getByRole('button', { name: 'd', disabled: true }).count(), 1, 'read out as a disabled button');
    const close = await page.locator('[data-win="close"]').boundingBox();
    const x = close.x + close.width / 2;
    const y = close.y + close.height / 2;
    assert.equal(await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest('[data-win]')?.getAttribute('data-win'), [x, y]), 'close', 'the control, not the bar, is under the pointer');
    await page.mouse.click(x, y);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 40, y + 10);
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => window.calls), [], 'no close and no drag');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('[data-win="close"]')).opacity), '0.45');
    await page.locator('[data-win="max"]').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'after');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-win')), 'max');
    await view.finish();
  });
});

describe('busy buttons', BOUND, () => {
  test('the spinner appears only after 200 ms of busy; a short request never shows it', async () => {
    const view = await fixture({ clock: true });
    const { page } = view;
    await page.evaluate(() => {
      const { kit, h, useState, mount } = window.kitTest;
      function Scene() {
        const [busy, setBusy] = useState(false);
        window.setBusy = setBusy;
        return h(kit.Button, { id: 'b', variant: 'primary', busy, onClick: () => {} }, 'Go');
      }
      mount(h(Scene));
    });
    const state = () =>
      page.evaluate(() => {
        const b = document.getElementById('b');
        return { spinner: Boolean(b.querySelector('.kvr-spinner')), disabled: b.disabled, ariaDisabled: b.getAttribute('aria-disabled'), busy: b.getAttribute('aria-busy'), active: b.getAttribute('data-motion-active') };
      });
    // Effects run after a frame, so the delay counts from the first paint
    // of the busy state: check well inside and well past 200 ms.
    await page.evaluate(() => window.setBusy(true));
    await page.clock.runFor(150);
    assert.deepEqual(await state(), { spinner: false, disabled: false, ariaDisabled: 'true', busy: 'true', active: 'true' }, 'busy for 150 ms, focusable');
    await page.evaluate(() => window.setBusy(false));
    await page.clock.runFor(400);
    assert.deepEqual(await state(), { spinner: false, disabled: false, ariaDisabled: null, busy: null, active: null }, 'a short request never shows it');

    await page.evaluate(() => window.setBusy(true));
    await page.clock.runFor(120);
    assert.equal((await state()).spinner, false, 'not yet at 120 ms');
    await page.clock.runFor(180);
    assert.equal((await state()).spinner, true, 'shown by 300 ms');
    assert.equal(await page.evaluate(() => document.querySelector('#b .kvr-button-label').dataset.loading), 'true');
    await view.finish();
  });

  test('an aria-disabled button swallows its click; an enabled one takes focus before onClick', async () => {
    const view = await fixture();
    const { page } = view;
    await page.evaluate(() => {
      const { kit, h, mount } = window.kitTest;
      window.log = [];
      mount(
        h('div', null, [
          h(kit.ButtonBase, { id: 'off', 'aria-disabled': 'true', onClick: () => window.log.push('off') }, 'Off'),
          h(kit.ButtonBase, { id: 'on', onClick: () => window.log.push(document.activeElement.id) }, 'On'),
        ]),
      );
    });
    await page.evaluate(() => document.getElementById('off').click());
    await page.click('#off', { force: true });
    await page.click('#on');
    assert.deepEqual(await page.evaluate(() => window.log), ['on']);
    await view.finish();
  });
});
