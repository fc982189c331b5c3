// Kit components rendered under happy-dom: markup, attributes and texts that
// later screens rely on.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  Callout,
  KitLanguage,
  Menu,
  ProgressBar,
  Row,
  RowList,
  SegmentedControl,
  StatusRegion,
  StatusRow,
  TextField,
  useStatus,
  WindowControls,
  WispMark,
} from '../../../src/kit/index.js';
import { iconElement } from '../../../src/kit/icon-paths.js';
import { afterModals, noteModal } from '../../../src/kit/modal-watch.js';
import { productMark } from '../../../src/kit/mark-drawing.js';
import { menuItemElement } from '../../../src/kit/menu-items.js';
import { MotionController } from '../../../src/kit/motion.js';
import { clampProgress } from '../../../src/kit/progress.jsx';
import { renderRoot } from '../../support/render-root.js';

const root = renderRoot();
afterEach(() => vi.restoreAllMocks());

const show = (vnode) => act(() => render(vnode, root()));

describe('ProgressBar', () => {
  test.each([
    [1.7, '100'],
    [Number.NaN, '0'],
    [-0.2, '0'],
    [0.456, '46'],
    [Infinity, '0'],
  ])('value %s reports %s', (value, now) => {
    show(<ProgressBar value={value} label="x" />);
    const bar = root().querySelector('[role="progressbar"]');
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    expect(bar.getAttribute('aria-valuemin')).toBe('0');
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    expect(root().querySelector('.wisp-progress__bar').style.getPropertyValue('--p')).toBe(String(clampProgress(value)));
  });

  test('null is indeterminate, without value attributes', () => {
    show(<ProgressBar value={null} label="x" />);
    const bar = root().querySelector('[role="progressbar"]');
    expect(bar.className).toBe('wisp-progress wisp-progress--indeterminate');
    expect(['aria-valuenow', 'aria-valuemin', 'aria-valuemax'].map((a) => bar.hasAttribute(a))).toEqual([false, false, false]);
  });
});

describe('marks', () => {
  test('sizes choose the drawing; names decide what assistive technology hears', () => {
    show(
      <>
        <WispMark size={24} />
        <WispMark size={25} title="Tarnwick" />
        <WispMark size={40} variant="mono" aria-label="Orrinel" product="orrinel" />
      </>,
    );
    const [small, color, mono] = root().querySelectorAll('svg');
    expect(small.getAttribute('viewBox')).toBe('0 0 16 16');
    expect(small.getAttribute('aria-hidden')).toBe('true');
    expect(color.getAttribute('viewBox')).toBe('0 0 96 96');
    expect(color.getAttribute('role')).toBe('img');
    expect(color.getAttribute('aria-label')).toBe('Tarnwick');
    expect(color.hasAttribute('aria-hidden')).toBe(false);
    expect(color.querySelector('.wisp-mark-eyes')).not.toBeNull();
    expect(mono.getAttribute('aria-label')).toBe('Orrinel');
  });

  test('two marks of one product never share a mask id', () => {
    show(
      <>
        <WispMark product="vendrel" />
        <WispMark product="vendrel" />
        <WispMark product="tarnwick" />
      </>,
    );
    const ids = [...root().querySelectorAll('mask')].map((m) => m.id);
    expect(ids).toHaveLength(4);
    expect(new Set(ids).size).toBe(4);
    for (const id of ids) expect(id).toMatch(/^wisp-mark-[A-Za-z0-9_-]+-(gap|detail)$/);
    expect(root().querySelectorAll('svg')[2].querySelector('.wisp-product-mark')).not.toBeNull();
  });

  test('an unknown product names the known ones', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => show(<WispMark product="zorb" />)).toThrow('WispMark: нет продукта «zorb» — есть orrinel, vendrel, quellan, tarnwick');
  });
});

// Pages kept free of components draw the kit's marks and menu items as plain
// elements; both must stay the component's markup, which the style sheets
// and the menu controller read.
describe('plain elements', () => {
  const drawing = (svg) =>
    [svg, ...svg.querySelectorAll('*')].map((node) =>
      [node.localName, ...['viewBox', 'd', 'fill', 'fill-rule', 'cx', 'cy', 'r', 'rx', 'ry', 'stroke', 'stroke-width', 'class', 'data-product', 'data-variant'].map((name) => node.getAttribute(name))].join(' '),
    );

  test.each([
    [{ size: 16 }],
    [{ size: 20, variant: 'small', product: 'tarnwick' }],
    [{ size: 40 }],
    [{ size: 40, variant: 'mono', product: 'quellan' }],
    [{ size: 96, product: 'orrinel' }],
    [{ size: 16, product: 'vendrel' }],
  ])('the plain mark draws what WispMark draws: %j', (props) => {
    show(<WispMark {...props} />);
    expect(drawing(productMark(document, props))).toEqual(drawing(root().querySelector('svg')));
  });

  test('a plain menu item carries the classes, roles and states Menu renders', () => {
    const glyph = () => iconElement(document, 'settings', { size: 20 });
    const entries = [
      { id: 'a', label: 'Plain', icon: true },
      { id: 'b', label: 'Danger', danger: true, disabled: true },
      { id: 'c', label: 'Check', type: 'checkbox', checked: true },
      { id: 'd', label: 'Radio', type: 'radio' },
      { id: 'e', label: 'More', type: 'submenu', items: [{ id: 'f', label: 'Inner' }] },
    ];
    show(<Menu label="Actions" items={entries.map((e) => ({ ...e, icon: e.icon ? <span /> : undefined }))} />);
    const shape = (item) => ({
      class: item.className,
      role: item.getAttribute('role'),
      tabindex: item.getAttribute('tabindex'),
      disabled: item.getAttribute('aria-disabled'),
      checked: item.getAttribute('aria-checked'),
      label: item.querySelector('.wisp-menu__label').textContent,
      parts: [...item.children].map((child) => child.className),
    });
    const rendered = entries.map((e) => shape(root().querySelector(`.wisp-menu__item[data-id="${e.id}"]`)));
    const plain = entries.map((e) =>
      shape(
        menuItemElement(document, {
          role: { checkbox: 'menuitemcheckbox', radio: 'menuitemradio' }[e.type] ?? 'menuitem',
          label: e.label,
          icon: e.icon ? glyph() : null,
          submenu: e.type === 'submenu',
          danger: e.danger,
          disabled: e.disabled,
          checked: e.checked,
        }),
      ),
    );
    expect(plain).toEqual(rendered);
  });
});

describe('components', () => {
  test('a callout with an empty text draws no text block; with a title only the title; an icon only when given', () => {
    show(
      <>
        <Callout tone="danger">{''}</Callout>
        <Callout title="Only">{null}</Callout>
        <Callout icon={<svg data-icon="given" />}>Text</Callout>
      </>,
    );
    const [empty, titled, iconed] = root().querySelectorAll('.wisp-callout');
    expect(empty.querySelector('.wisp-callout__plain, .wisp-callout__text')).toBeNull();
    expect(titled.querySelector('.wisp-callout__title').textContent).toBe('Only');
    expect(titled.querySelector('.wisp-callout__text')).toBeNull();
    expect(titled.querySelector('.wisp-callout__close')).toBeNull();
    expect([empty, titled].map((c) => c.querySelector('.wisp-callout__icon, svg'))).toEqual([null, null]);
    expect(iconed.querySelector('.wisp-callout__icon').getAttribute('aria-hidden')).toBe('true');
    expect(iconed.querySelectorAll('.wisp-callout__icon svg')).toHaveLength(1);
    expect(iconed.querySelector('.wisp-callout__icon svg').dataset.icon).toBe('given');
  });

  test('a busy row without a now text says it is in progress, in the kit language', () => {
    show(
      <KitLanguage language="de">
        <RowList label="l">
          <Row title="a" busy onClick={() => {}} />
        </RowList>
      </KitLanguage>,
    );
    expect(root().querySelector('.wisp-row__now').textContent).toBe('In progress');
    show(
      <KitLanguage language="ru">
        <RowList label="l">
          <Row title="a" busy selected />
        </RowList>
      </KitLanguage>,
    );
    expect(root().querySelector('.wisp-row__now').textContent).toBe('Идёт');
    expect(root().querySelector('.wisp-row').getAttribute('data-wisp-busy')).toBe('true');
    expect(root().querySelector('.wisp-row__main').getAttribute('role')).toBe('group');
    expect(root().textContent).toContain(', выбрано');
  });

  test('a busy row is read out in the status region of its list; a read-only list adds no region of its own', () => {
    show(
      <RowList label="l">
        <Row title="alpha" busy now="Opening" onClick={() => {}} />
      </RowList>,
    );
    expect([...root().querySelectorAll('[role="status"]')].map((p) => p.textContent)).toEqual(['alpha: Opening']);
    show(
      <RowList label="l" readOnly>
        <StatusRow status="running" title="Health" statusText="Running" />
      </RowList>,
    );
    expect(root().querySelector('.wisp-row__now').textContent).toBe('Running');
    expect(root().querySelectorAll('[role="status"]').length).toBe(0);
  });

  // The engine of the program tells a screen reader only of elements put
  // into a region: each phrase is a new element, the same words said again
  // too, and the region itself stays.
  test('a status region says each phrase as a new element', async () => {
    let say;
    function Speaker({ deferred }) {
      const [said, setSaid] = useStatus();
      say = setSaid;
      return <StatusRegion data-role="probe" deferred={deferred} {...said} />;
    }
    show(<Speaker />);
    const region = root().querySelector('[data-role="probe"]');
    expect([region.tagName, region.getAttribute('role'), region.className, region.textContent]).toEqual(['DIV', 'status', 'wisp-visually-hidden', '']);
    const phrases = [];
    for (const step of [() => say('one'), () => say('two'), () => say('two'), () => say((was) => (was === 'x' ? '' : was)), () => say(''), () => say('two')]) {
      const before = region.firstElementChild;
      act(step);
      phrases.push([region.textContent, region.firstElementChild !== null && region.firstElementChild !== before]);
    }
    expect(root().querySelector('[data-role="probe"]')).toBe(region);
    // A clean-up that leaves the words alone puts nothing in again.
    expect(phrases).toEqual([['one', true], ['two', true], ['two', true], ['two', false], ['', false], ['two', true]]);
    // Several phrases said together are blocks of their own.
    act(() => say(['a', 'b']));
    expect([...region.children].map((p) => [p.tagName, p.textContent])).toEqual([['P', 'a'], ['P', 'b']]);
    // A region that comes with its words says them once it is there.
    show(null);
    show(<Speaker deferred />);
    act(() => say('later'));
    expect(root().querySelector('[data-role="probe"]').textContent).toBe('');
    await act(() => new Promise((done) => requestAnimationFrame(() => done())));
    expect(root().querySelector('[data-role="probe"]').textContent).toBe('later');
  });

  // Work a dialog's answer starts waits for the dialog to have gone and for
  // the words held under it, so what the work says comes after them.
  test('afterModals runs once the modal has closed, after the words held under it', async () => {
    let say;
    function Speaker() {
      const [said, setSaid] = useStatus();
      say = setSaid;
      return <StatusRegion data-role="probe" {...said} />;
    }
    show(<Speaker />);
    const region = root().querySelector('[data-role="probe"]');
    const dialog = { isConnected: true, open: true, contains: () => false };
    const pageFrames = (n) => new Promise((done) => (n === 0 ? done() : requestAnimationFrame(() => pageFrames(n - 1).then(done))));
    const frames = (n) => act(() => pageFrames(n));
    const runs = [];
    try {
      noteModal(dialog, true);
      act(() => say('held'));
      afterModals(() => runs.push(region.textContent));
      await frames(4);
      expect([region.textContent, runs]).toEqual(['', []]);
      // The close and the frames after it run as in the page, outside
      // act: act would batch the region's update until its own end, behind
      // the release it follows.
      dialog.open = false;
      noteModal(dialog, false);
      await pageFrames(1);
      expect(runs).toEqual([]);
      await pageFrames(3);
      await new Promise((done) => setTimeout(done, 20));
      expect(runs).toEqual(['held']);
      // With no dialog open it waits the same two frames, and is cancelled.
      const cancel = afterModals(() => runs.push('not wanted'));
      cancel();
      await frames(4);
      expect(runs).toEqual(['held']);
    } finally {
      dialog.open = false;
      noteModal(dialog, false);
    }
  });

  test('text from outside is rendered as text', () => {
    const hostile = '<img src=x onerror="window.pwned=1"><b>x</b>';
    show(
      <RowList label="l" readOnly>
        <Row title={hostile} sub={hostile} value={hostile} />
        <StatusRow status="fail" title={hostile} statusText="Ошибка" detail={hostile} />
      </RowList>,
    );
    expect(root().querySelector('img, b')).toBeNull();
    expect(root().querySelector('.wisp-row__title').textContent).toBe(hostile);
    expect(root().querySelector('.wisp-row__main').hasAttribute('role')).toBe(false);
  });

  test('a click on the selected option of a segmented control calls nothing', () => {
    const onChange = vi.fn();
    show(<SegmentedControl label="Тема" value="a" onChange={onChange} options={[{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }]} />);
    const [a, b] = root().querySelectorAll('.wisp-segmented__btn');
    expect([a.getAttribute('aria-pressed'), b.getAttribute('aria-pressed')]).toEqual(['true', 'false']);
    act(() => a.click());
    expect(onChange).not.toHaveBeenCalled();
    act(() => b.click());
    expect(onChange).toHaveBeenCalledWith('b');
  });

  // Plain buttons, each its own tab stop: a key pressed on an option moves
  // nothing and chooses nothing. Pressed on the middle of three options,
  // every one of these keys would have somewhere to go.
  test('the arrows, Home and End on a segmented option keep the focus there and choose nothing', () => {
    const onChange = vi.fn();
    show(<SegmentedControl label="Палитра" value="b" onChange={onChange} options={['a', 'b', 'c'].map((v) => ({ value: v, label: v.toUpperCase() }))} />);
    const middle = root().querySelector('[data-value="b"]');
    const stops = () => [...root().querySelectorAll('.wisp-segmented__btn')].filter((b) => b.tabIndex === 0).map((b) => b.dataset.value);
    const pressed = () => [...root().querySelectorAll('.wisp-segmented__btn[aria-pressed="true"]')].map((b) => b.dataset.value);
    for (const key of ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']) {
      middle.focus();
      const press = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      act(() => {
        middle.dispatchEvent(press);
      });
      expect({ key, prevented: press.defaultPrevented, focus: document.activeElement.dataset.value, stops: stops(), pressed: pressed() }).toEqual({
        key,
        prevented: false,
        focus: 'b',
        stops: ['a', 'b', 'c'],
        pressed: ['b'],
      });
    }
    expect(onChange).not.toHaveBeenCalled();
  });

  test('a segmented group with no chosen option: every option a tab stop, none pressed; a language name carries its lang', () => {
    const onChange = vi.fn();
    show(
      <SegmentedControl
        label="Язык"
        value="none"
        onChange={onChange}
        options={[
          { value: 'ru', label: 'Русский', lang: 'ru' },
          { value: 'b', label: 'B' },
        ]}
      />,
    );
    const [a, b] = root().querySelectorAll('.wisp-segmented__btn');
    expect([a.tabIndex, b.tabIndex]).toEqual([0, 0]);
    expect([a.getAttribute('aria-pressed'), b.getAttribute('aria-pressed')]).toEqual(['false', 'false']);
    expect([a.getAttribute('lang'), b.hasAttribute('lang')]).toEqual(['ru', false]);
    a.focus();
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    act(() => a.dispatchEvent(tab));
    expect(tab.defaultPrevented).toBe(false);
    expect(onChange).not.toHaveBeenCalled();
  });

  test('the middle window control restores while maximized', () => {
    const labels = { minimize: 'Свернуть', maximize: 'Развернуть', restore: 'Восстановить', close: 'Закрыть' };
    show(<WindowControls labels={labels} maximized />);
    const middle = root().querySelector('[data-win="max"]');
    expect(middle.getAttribute('data-window-control')).toBe('restore');
    expect(middle.getAttribute('aria-label')).toBe('Восстановить');
    expect(middle.querySelector('path').getAttribute('d')).toBe('M5.5 3h7.5v7.5');
    expect([...root().querySelectorAll('button')].map((b) => b.getAttribute('data-win'))).toEqual(['min', 'max', 'close']);
    show(<WindowControls labels={labels} />);
    expect(root().querySelector('[data-win="max"] rect').getAttribute('x')).toBe('4.5');
  });

  test('a disabled close control keeps its name, takes no press, and leaves the other two usable', () => {
    const labels = { minimize: 'Свернуть', maximize: 'Развернуть', restore: 'Восстановить', close: 'Закрыть' };
    const onClose = vi.fn();
    const onMinimize = vi.fn();
    show(<WindowControls labels={labels} closeDisabled onClose={onClose} onMinimize={onMinimize} />);
    const close = root().querySelector('[data-win="close"]');
    expect(close.disabled).toBe(true);
    expect(close.getAttribute('aria-label')).toBe('Закрыть');
    expect([...root().querySelectorAll('button')].filter((b) => b.disabled).map((b) => b.getAttribute('data-win'))).toEqual(['close']);
    act(() => close.click());
    act(() => root().querySelector('[data-win="min"]').click());
    expect(onClose).not.toHaveBeenCalled();
    expect(onMinimize).toHaveBeenCalledTimes(1);
    show(<WindowControls labels={labels} onClose={onClose} />);
    expect(root().querySelector('[data-win="close"]').disabled).toBe(false);
    act(() => root().querySelector('[data-win="close"]').click());
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('a revealable field toggles its type, names its toggle after what it does next, and describes itself by the error, an alert', () => {
    show(<TextField label="Пароль" revealable revealLabels={{ show: 'Показать', hide: 'Скрыть' }} hint="h" error="e" />);
    const input = root().querySelector('input');
    const toggle = root().querySelector('.wisp-field__reveal');
    expect(input.type).toBe('password');
    expect(toggle.getAttribute('aria-label')).toBe('Показать');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-describedby')).toBe(root().querySelector('.wisp-field__error').id);
    expect(root().querySelector('.wisp-field__hint')).toBeNull();
    expect(root().querySelector('label').htmlFor).toBe(input.id);
    expect(root().querySelector('.wisp-field__error').getAttribute('role')).toBe('alert');
    expect(toggle.getAttribute('data-wisp-tooltip')).toBe('label');
    act(() => toggle.click());
    expect(input.type).toBe('text');
    expect(toggle.getAttribute('aria-label')).toBe('Скрыть');
    act(() => toggle.click());
    expect([input.type, toggle.getAttribute('aria-label')]).toEqual(['password', 'Показать']);
  });
});

describe('MotionController', () => {
  const fakeAnimation = () => {
    const animation = { playState: 'running', cancel: vi.fn(() => (animation.playState = 'idle')) };
    animation.finished = new Promise(() => {});
    return animation;
  };
  const element = () => {
    const el = document.createElement('div');
    root().append(el);
    el.animate = vi.fn(() => fakeAnimation());
    return el;
  };

  test('an ancestor asking for reduced motion wins over the controller', async () => {
    const el = element();
    root().setAttribute('data-motion', 'reduced');
    const handle = new MotionController('full').animate(el, 'enter');
    await handle.finished;
    expect(el.animate).not.toHaveBeenCalled();
    root().removeAttribute('data-motion');
  });

  test('a new animation continues from where the running one is', () => {
    const el = element();
    const controller = new MotionController('full');
    controller.animate(el, 'exit', { duration: 100 });
    const first = el.animate.mock.results[0].value;
    el.style.opacity = '0.4';
    controller.animate(el, 'enter', { duration: 100 });
    expect(first.cancel).toHaveBeenCalled();
    const [keyframes, options] = el.animate.mock.calls[1];
    expect(keyframes[0].opacity).toBe(0.4);
    expect(keyframes[1]).toEqual({ opacity: 1, transform: 'none' });
    expect(options).toMatchObject({ duration: 100 });
  });

  test('rearrange plays the move backwards from the previous box', () => {
    const el = element();
    el.getBoundingClientRect = () => ({ left: 100, top: 50 });
    new MotionController('full').rearrange(el, { left: 70, top: 50 });
    expect(el.animate.mock.calls[0][0]).toEqual([{ transform: 'translate(-30px, 0px)' }, { transform: 'none' }]);
    expect(el.animate.mock.calls[0][1]).toMatchObject({ duration: 180, easing: 'ease-out' });
  });

  test('a hidden document cancels running animations and starts none', () => {
    const el = element();
    const controller = new MotionController('full');
    controller.animate(el, 'enter', { duration: 100 });
    const running = el.animate.mock.results[0].value;
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(running.cancel).toHaveBeenCalled();
    controller.animate(el, 'enter');
    expect(el.animate).toHaveBeenCalledTimes(1);
    hidden.mockRestore();
    controller.dispose();
  });

  test('the phase token gives the duration', () => {
    const el = element();
    el.style.setProperty('--kvr-exit', '0.2s');
    new MotionController('full').animate(el, 'exit');
    expect(el.animate.mock.calls[0][1].duration).toBe(200);
  });
});
