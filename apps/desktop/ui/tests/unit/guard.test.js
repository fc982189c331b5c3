import { afterEach, describe, expect, test } from 'vitest';
import { classifyShortcut, installContextMenuGuard, isApplePlatform } from '../../src/snapshot/guard.js';

const key = (k, more = {}) => ({ key: k, code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, isComposing: false, ...more });
const ctrl = (k, more = {}) => key(k, { ctrlKey: true, ...more });

describe('classifyShortcut', () => {
  test.each([
    ['Ctrl+R', ctrl('r'), false, false, 'reload'],
    ['Ctrl+Shift+R', ctrl('R', { shiftKey: true }), false, false, 'reload'],
    ['F5', key('F5'), false, false, 'reload'],
    ['Shift+F5', key('F5', { shiftKey: true }), false, false, 'reload'],
    ['Ctrl+F5', ctrl('F5'), false, false, 'reload'],
    ['physical R on a Cyrillic layout', ctrl('к', { code: 'KeyR' }), false, false, 'reload'],
    ['physical P on a Cyrillic layout', ctrl('з', { code: 'KeyP' }), false, false, 'print'],
    ['a Latin letter wins over its physical key', ctrl('r', { code: 'KeyK' }), false, false, 'reload'],
    ['Ctrl+P', ctrl('p'), false, false, 'print'],
    ['Ctrl+Shift+P', ctrl('P', { shiftKey: true }), false, false, 'print'],
    ['Ctrl+F', ctrl('f'), false, false, 'find'],
    ['Ctrl+Shift+F', ctrl('F', { shiftKey: true }), false, false, null],
    ['F3', key('F3'), false, false, 'find'],
    ['Shift+F3', key('F3', { shiftKey: true }), false, false, 'find'],
    ['Ctrl+F3', ctrl('F3'), false, false, null],
    ['Ctrl+G', ctrl('g'), false, false, 'find'],
    ['Ctrl+S', ctrl('s'), false, false, 'save'],
    ['Ctrl+Shift+S', ctrl('S', { shiftKey: true }), false, false, null],
    ['Ctrl+U', ctrl('u'), false, false, 'view-source'],
    ['Ctrl+U in rich text', ctrl('u'), false, true, null],
    ['Cmd+U on Apple', key('u', { metaKey: true }), true, false, null],
    ['Ctrl+Shift+U', ctrl('U', { shiftKey: true }), false, false, null],
    ['F7', key('F7'), false, false, 'caret-browsing'],
    ['Shift+F7', key('F7', { shiftKey: true }), false, false, null],
    ['Alt+F5', key('F5', { altKey: true }), false, false, null],
    ['Ctrl+Alt+R', ctrl('r', { altKey: true }), false, false, null],
    ['AltGr (Ctrl+Alt) on a layout', ctrl('@', { altKey: true, code: 'KeyQ' }), false, false, null],
    ['Meta+R off Apple', key('r', { metaKey: true }), false, false, null],
    ['Ctrl+Meta+R off Apple', ctrl('r', { metaKey: true }), false, false, null],
    ['Cmd+R on Apple', key('r', { metaKey: true }), true, false, 'reload'],
    ['Ctrl+R on Apple', ctrl('r'), true, false, null],
    ['IME composition', ctrl('r', { isComposing: true }), false, false, null],
    ['IME F5', key('F5', { isComposing: true }), false, false, null],
    ['IME process key', ctrl('Process', { keyCode: 229, code: 'KeyR' }), false, false, null],
    ['plain R', key('r'), false, false, null],
    ['Ctrl+A', ctrl('a'), false, false, null],
    ['Ctrl+digit', ctrl('5', { code: 'Digit5' }), false, false, null],
  ])('%s', (_name, event, apple, richText, expected) => {
    expect(classifyShortcut(event, apple, richText)).toBe(expected);
  });

  test.each([
    [{ userAgentData: { platform: 'macOS' } }, true],
    [{ platform: 'iPhone' }, true],
    [{ platform: 'MacIntel' }, true],
    [{ platform: 'Linux x86_64' }, false],
    [{ userAgentData: { platform: 'Windows' }, platform: 'MacIntel' }, false],
    [{}, false],
  ])('apple platform for %j', (nav, expected) => expect(isApplePlatform(nav)).toBe(expected));
});

describe('installContextMenuGuard', () => {
  let dispose = () => {};
  afterEach(() => {
    dispose();
    document.body.innerHTML = '';
    window.getSelection()?.removeAllRanges();
  });

  const contextMenu = (target) => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    target.dispatchEvent(event);
    return event.defaultPrevented ? 'blocked' : 'native';
  };

  test.each([
    ['<input type="text">', 'input', 'native'],
    ['<input>', 'input', 'native'],
    ['<input type="password">', 'input', 'native'],
    ['<textarea></textarea>', 'textarea', 'native'],
    ['<div contenteditable="true"><b>x</b></div>', 'b', 'native'],
    ['<input type="checkbox">', 'input', 'blocked'],
    ['<input type="range">', 'input', 'blocked'],
    ['<input type="SUBMIT">', 'input', 'blocked'],
    ['<button>go</button>', 'button', 'blocked'],
    ['<p>text</p>', 'p', 'blocked'],
    ['<section data-native-context-menu><span>x</span></section>', 'span', 'native'],
  ])('right-click in %s: %s', (html, selector, expected) => {
    dispose = installContextMenuGuard({ document });
    document.body.innerHTML = html;
    expect(contextMenu(document.querySelector(selector))).toBe(expected);
  });

  test.each([
    [true, 'native'],
    [() => true, 'native'],
    [() => false, 'blocked'],
  ])('allowContextMenu %s', (allow, expected) => {
    dispose = installContextMenuGuard({ document, allowContextMenu: allow });
    document.body.innerHTML = '<p>text</p>';
    expect(contextMenu(document.querySelector('p'))).toBe(expected);
  });

  test('the keyboard context menu with a selection on the target is native', () => {
    dispose = installContextMenuGuard({ document });
    document.body.innerHTML = '<p id="a">selected words</p><p id="b">other</p>';
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('a'));
    window.getSelection().addRange(range);
    const menu = (target) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: -1 });
      target.dispatchEvent(event);
      return event.defaultPrevented ? 'blocked' : 'native';
    };
    expect(menu(document.getElementById('a'))).toBe('native');
    expect(menu(document.getElementById('b'))).toBe('blocked');
  });

  test('reload is blocked even when a component stops the key; other keys only when not handled', () => {
    dispose = installContextMenuGuard({ document });
    document.body.innerHTML = '<div><button>x</button></div>';
    const button = document.querySelector('button');
    button.addEventListener('keydown', (event) => event.stopPropagation());
    const press = (init) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      button.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press({ key: 'r', ctrlKey: true })).toBe(true);
    expect(press({ key: 'F5' })).toBe(true);
    expect(press({ key: 'p', ctrlKey: true })).toBe(false);
    const p = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'p', ctrlKey: true });
    document.body.dispatchEvent(p);
    expect(p.defaultPrevented).toBe(true);
  });

  test('development mode leaves the shortcuts; dispose removes everything', () => {
    dispose = installContextMenuGuard({ document, dev: true });
    const f5 = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'F5' });
    document.body.dispatchEvent(f5);
    expect(f5.defaultPrevented).toBe(false);
    document.body.innerHTML = '<p>text</p>';
    expect(contextMenu(document.querySelector('p'))).toBe('blocked');
    dispose();
    expect(contextMenu(document.querySelector('p'))).toBe('native');
  });

  test('without a window nothing is installed', () => {
    expect(installContextMenuGuard({ document: { defaultView: null } })()).toBeUndefined();
  });
});
