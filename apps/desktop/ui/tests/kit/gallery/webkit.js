// The kit inside the real shell window: opens a dialog, a menu and a tooltip,
// checks the web engine features the kit stands on, and reports every check
// through the "report" command as {name: {ok, detail}}.
import { h, render } from 'preact';
import { useState } from 'preact/hooks';
import {
  Button,
  Dialog,
  DialogContent,
  Menu,
  WindowFrame,
} from '../../../src/kit/index.js';
import { MotionController } from '../../../src/kit/motion.js';
import { kitText } from '../../../src/kit/text.jsx';
import { TooltipController } from '../../../src/kit/tooltip.js';
import { bridgeWindowActions, dragsByHand } from '../../../src/kit/window.jsx';
import './gallery.css';

const T = window.__TWK__;
const results = {};
const container = document.getElementById('root');

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
async function until(test, ms = 10000) {
  for (const end = performance.now() + ms; performance.now() < end; await sleep(20)) {
    if (test()) return true;
  }
  return Boolean(test());
}
const frames = (n = 2) => new Promise((done) => {
  const step = () => (--n <= 0 ? done() : requestAnimationFrame(step));
  requestAnimationFrame(step);
});
const key = (target, name) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, composed: true }));

async function check(name, run) {
  try {
    const detail = await run();
    results[name] = { ok: detail === true || (typeof detail === 'string' && !detail.startsWith('FAIL')), detail: String(detail) };
  } catch (error) {
    results[name] = { ok: false, detail: `${error?.name}: ${error?.message}` };
  }
}

let setDialogOpen = () => {};
function Scene() {
  const [open, setOpen] = useState(false);
  setDialogOpen = setOpen;
  const actions = bridgeWindowActions();
  return h(
    WindowFrame,
    { title: 'Tarnwick', onDragWindow: actions?.onDragWindow, onToggleWindow: actions?.onToggleWindow },
    h('main', { class: 'g-grid' }, [
      h(Button, { id: 'opener', onClick: () => setOpen(true) }, 'Open'),
      h(Button, { id: 'labelled', icon: true, variant: 'ghost', 'aria-label': 'Копировать' }, '⧉'),
      h(Menu, {
        id: 'menu',
        label: 'Menu',
        icon: '⋯',
        items: [
          { id: 'a', label: 'Alpha' },
          { id: 'b', label: 'Beta' },
          { id: 'c', label: 'Gamma' },
        ],
      }),
      h(
        Dialog,
        { open, onOpenChange: setOpen },
        h(DialogContent, {
          title: 'Dialog',
          description: 'Text',
          closeLabel: 'Close',
          actions: [h(Button, { id: 'in-dialog', 'aria-label': 'Inside' }, 'Inside'), h(Button, { id: 'last' }, 'Last')],
        }),
      ),
    ]),
  );
}

async function main() {
  render(h(Scene), container);
  await frames();

  await check('engine', () =>
    [
      ['dialog', typeof HTMLDialogElement === 'function' && typeof HTMLDialogElement.prototype.showModal === 'function'],
      ['popover', typeof HTMLElement.prototype.showPopover === 'function'],
      ['animate', typeof Element.prototype.animate === 'function' && typeof Element.prototype.getAnimations === 'function'],
      ['intersection', typeof IntersectionObserver === 'function'],
      ['mutation', typeof MutationObserver === 'function'],
      ['color-mix', CSS.supports('color', 'color-mix(in srgb, red 50%, blue)')],
      ['focus-visible', CSS.supports('selector(:focus-visible)')],
      ['popover-open', CSS.supports('selector(:popover-open)')],
      ['linux-drag', dragsByHand()],
      ['palette', getComputedStyle(document.querySelector('.wisp-window')).backgroundColor === 'rgb(251, 246, 240)'],
    ]
      .filter(([, ok]) => !ok)
      .map(([name]) => name)
      .join(', ') || true,
  );

  await check('intl', () => {
    const ru = new Intl.PluralRules('ru');
    const en = new Intl.PluralRules('en');
    const got = [ru.select(1), ru.select(3), ru.select(5), ru.select(21), ru.select(1.5), en.select(1), en.select(2), en.select(0)].join(' ');
    const want = 'one few many one other one other other';
    const hours = [1, 3, 5, 21, 1.5].map((count) => kitText('ru', 'units.hour.long', { count })).join('|');
    const wantHours = ['1 час', '3 часа', '5 часов', '21 час', '1,5 часа'].join('|').replace(/ /g, '\u00A0');
    const bytes = kitText('en', 'units.byte', { value: 1234 });
    if (got !== want) return `FAIL plural rules: ${got}`;
    if (hours !== wantHours) return `FAIL hours: ${hours}`;
    if (bytes !== '1,234\u00A0B') return `FAIL bytes: ${bytes}`;
    return `${got}; ${hours}; ru 1234 = ${new Intl.NumberFormat('ru').format(1234)}`;
  });

  await check('fonts', async () => {
    const faces = ['400 1em Nunito', '600 1em Nunito', '800 1em Nunito', '400 1em "IBM Plex Mono"'];
    const loaded = await Promise.all(faces.map((face) => document.fonts.load(face, 'Aa Яя').then((list) => list.length)));
    return loaded.every((n) => n === 2) || `FAIL faces loaded per font: ${loaded.join(', ')}`;
  });

  await check('intersectionObserver', async () => {
    let seen = null;
    const observer = new IntersectionObserver((entries) => (seen = entries[entries.length - 1].isIntersecting));
    observer.observe(document.getElementById('opener'));
    const ok = await until(() => seen !== null);
    observer.disconnect();
    return ok && seen ? true : `FAIL intersecting=${seen}`;
  });

  await check('webAnimations', async () => {
    const el = document.getElementById('opener');
    const controller = new MotionController('full');
    const handle = controller.animate(el, 'enter', { duration: 60 });
    const running = el.getAnimations().length;
    const done = await Promise.race([handle.finished.then(() => true), sleep(2000).then(() => false)]);
    controller.dispose();
    return running === 1 && done ? true : `FAIL running=${running} finished=${done}`;
  });

  await check('dialog', async () => {
    const opener = document.getElementById('opener');
    opener.focus();
    opener.click();
    const dialog = await until(() => document.querySelector('dialog.wisp-dialog[open]'));
    if (!dialog) return 'FAIL dialog did not open';
    const el = document.querySelector('dialog.wisp-dialog');
    const modal = el.matches(':modal');
    const inside = el.contains(document.activeElement);
    // Tab from the last control wraps to the first.
    document.getElementById('last').focus();
    key(document.activeElement, 'Tab');
    const wrapped = document.activeElement === el.querySelector('button');
    key(document.activeElement, 'Escape');
    const closed = await until(() => !document.querySelector('dialog.wisp-dialog'));
    const restored = document.activeElement === opener;
    return modal && inside && wrapped && closed && restored
      ? true
      : `FAIL modal=${modal} inside=${inside} wrapped=${wrapped} closed=${closed} restored=${restored}`;
  });

  await check('menu', async () => {
    const root = document.getElementById('menu');
    const trigger = root.querySelector('.wisp-menu__trigger');
    trigger.focus();
    key(trigger, 'ArrowDown');
    const popover = root.querySelector('.wisp-menu__popover');
    const open = popover.matches(':popover-open');
    const items = [...root.querySelectorAll('[role="menuitem"]')];
    const first = document.activeElement === items[0];
    key(document.activeElement, 'ArrowDown');
    const second = document.activeElement === items[1];
    key(document.activeElement, 'g');
    const typed = document.activeElement === items[2];
    const placed = popover.getAttribute('data-placement');
    const expanded = trigger.getAttribute('aria-expanded');
    key(document.activeElement, 'Escape');
    const closed = !popover.matches(':popover-open') && document.activeElement === trigger;
    return open && first && second && typed && placed && expanded === 'true' && closed
      ? `placement ${placed}`
      : `FAIL open=${open} first=${first} second=${second} typed=${typed} placed=${placed} expanded=${expanded} closed=${closed}`;
  });

  await check('tooltip', async () => {
    const controller = new TooltipController(document);
    const trigger = document.getElementById('labelled');
    controller.show(trigger);
    const tip = document.querySelector('.wisp-tooltip');
    const shown = Boolean(tip?.matches(':popover-open'));
    const text = tip?.textContent;
    await frames();
    const box = tip?.getBoundingClientRect();
    const below = box && box.top >= trigger.getBoundingClientRect().bottom;
    key(document.body, 'Escape');
    const hidden = !tip?.matches(':popover-open');
    // Inside an open dialog Escape hides only the tooltip.
    setDialogOpen(true);
    await until(() => document.querySelector('dialog.wisp-dialog[open]'));
    const dialog = document.querySelector('dialog.wisp-dialog[open]');
    const inner = document.getElementById('in-dialog');
    controller.show(inner);
    const moved = tip.parentElement === dialog;
    key(inner, 'Escape');
    const stillOpen = Boolean(document.querySelector('dialog.wisp-dialog[open]:not([data-leaving])'));
    const tipHidden = !tip.matches(':popover-open');
    setDialogOpen(false);
    await until(() => !document.querySelector('dialog.wisp-dialog'));
    controller.destroy();
    return shown && text === 'Копировать' && below && hidden && moved && stillOpen && tipHidden
      ? true
      : `FAIL shown=${shown} text=${text} below=${below} hidden=${hidden} moved=${moved} stillOpen=${stillOpen} tipHidden=${tipHidden}`;
  });

  await check('busySpinner', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    render(h(Button, { busy: true, id: 'busy' }, 'Busy'), host);
    const early = document.querySelector('#busy .kvr-spinner');
    const late = await until(() => document.querySelector('#busy .kvr-spinner'), 2000);
    const active = await until(() => document.getElementById('busy').getAttribute('data-motion-active') === 'true', 2000);
    render(null, host);
    host.remove();
    return !early && late && active ? true : `FAIL early=${Boolean(early)} late=${Boolean(late)} active=${active}`;
  });

  await check('windowDrag', async () => {
    const bar = document.querySelector('.wisp-titlebar');
    // A press and a 5 px move on the title bar start the window drag through
    // the bridge; then the same operation once more to see the shell's answer.
    const box = bar.getBoundingClientRect();
    const at = { clientX: box.left + 200, clientY: box.top + 10, screenX: 400, screenY: 30, bubbles: true, button: 0, buttons: 1, pointerId: 1, isPrimary: true };
    bar.dispatchEvent(new PointerEvent('pointerdown', at));
    bar.dispatchEvent(new PointerEvent('pointermove', { ...at, screenX: 405, screenY: 31 }));
    bar.dispatchEvent(new PointerEvent('pointerup', at));
    const answer = await T.invoke('plugin:window|start_dragging').then(
      () => 'resolved',
      (error) => `rejected ${JSON.stringify(error)}`,
    );
    return /not allowed|not found/.test(answer) ? `FAIL ${answer}` : answer;
  });

  await T.invoke('report', { results });
}

main().catch((error) => T?.invoke('report', { results: { ...results, crashed: { ok: false, detail: String(error?.stack ?? error) } } }));
