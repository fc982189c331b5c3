// The setup screen's flows over a mocked program: what it calls, with which
// arguments, and what it shows.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appearanceOf } from '../../src/appearance.js';
import { SetupScreen } from '../../src/SetupScreen.jsx';

const INFO = {
  dataPaths: ['/home/u/.config/com.brellan.tarnwick'],
  id: 'tarnwick',
  installed: false,
  name: 'Tarnwick',
  options: { desktop: true, removeData: false, startMenu: false },
  palette: 'cocoa',
  passive: false,
  path: '/home/u/.local/share/Tarnwick',
  recovery: false,
  removing: false,
  style: 'wispbrand',
  theme: 'dark',
  version: '0.4.3',
};

let calls;
let answers;
let root;

function mockProgram(overrides = {}) {
  answers = {
    setup_info: () => Promise.resolve(INFO),
    setup_action: () => Promise.resolve(null),
    setup_apply: () => Promise.resolve(null),
    ...overrides,
  };
  globalThis.__TWK__ = {
    invoke: (command, args) => {
      calls.push({ command, args });
      const answer = answers[command];
      return answer ? answer(args) : Promise.reject(`Command ${command} not found`);
    },
  };
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(() => new Promise((done) => setTimeout(done, 0)));
}

// `language`: the page's first language; "web view" leaves it to the page.
async function mount(language = 'en') {
  root = document.createElement('div');
  document.body.append(root);
  const screen = language === 'web view' ? <SetupScreen /> : <SetupScreen initialLanguage={language} />;
  await act(() => render(screen, root));
  await settle();
}

const $ = (selector) => root.querySelector(selector);
const press = async (selector) => {
  await act(() => $(selector).click());
  await settle();
};
const applied = () => calls.filter((c) => c.command === 'setup_apply').map((c) => c.args.options);
const actions = () => calls.filter((c) => c.command === 'setup_action').map((c) => c.args.action);

beforeEach(() => {
  calls = [];
});
afterEach(() => {
  if (root) render(null, root);
  root?.remove();
  delete globalThis.__TWK__;
});

describe('install', () => {
  test('ready shows the choices from the program and applies the edited ones', async () => {
    mockProgram();
    await mount();
    expect($('.setup-screen').dataset.phase).toBe('ready');
    expect($('h1').textContent).toBe('Ready to make yourself at home');
    expect(actions()).toEqual(['ready']);
    expect(document.documentElement.dataset.palette).toBe('cocoa');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect($('.location .path').textContent).toBe(INFO.path);
    expect($('input[name="desktop"]').checked).toBe(true);
    expect($('input[name="startMenu"]').checked).toBe(false);
    await act(() => $('input[name="desktop"]').click());
    await press('[data-action="apply"]');
    expect(applied()).toEqual([{ desktop: false, startMenu: false, removeData: false }]);
    expect($('h1').textContent).toBe('You’re all set');
    expect($('.lead').textContent).toBe('Tarnwick is installed. Open it whenever you’re ready.');
    await press('[data-action="open"]');
    expect(actions()).toEqual(['ready', 'launch']);
  });

  test('an installed product gets the update wording', async () => {
    mockProgram({ setup_info: () => Promise.resolve({ ...INFO, installed: true }) });
    await mount();
    expect($('h1').textContent).toBe('A smooth update');
    expect($('[data-action="apply"]').textContent).toBe('Update');
  });

  test('a failed apply shows its text; Try again reloads and resets the choices', async () => {
    mockProgram({ setup_apply: () => Promise.reject('closeApplication') });
    await mount();
    await act(() => $('input[name="startMenu"]').click());
    await press('[data-action="apply"]');
    expect($('.setup-screen').dataset.phase).toBe('error');
    expect($('h1').textContent).toBe('Couldn’t finish');
    expect($('[role="alert"]').textContent).toContain('Close the app before continuing.');
    await press('[data-action="retry"]');
    expect(calls.filter((c) => c.command === 'setup_info')).toHaveLength(2);
    expect($('.setup-screen').dataset.phase).toBe('ready');
    expect($('input[name="startMenu"]').checked).toBe(false);
  });

  test('a failing first answer still shows the window, without a product', async () => {
    mockProgram({ setup_info: () => Promise.reject('customLocation') });
    await mount();
    expect(actions()).toEqual(['ready']);
    expect($('[role="alert"]').textContent).toContain('installed in a different folder');
    expect($('.logo')).toBeNull();
    expect($('.drag-zone').textContent.trim()).toBe('· Setup');
  });

  test('without the bridge the page shows systemUnavailable', async () => {
    delete globalThis.__TWK__;
    await mount();
    expect($('[role="alert"]').textContent).toContain('Try again; if it persists');
  });
});

describe('passive', () => {
  test('applies the program options at once, never removing data', async () => {
    mockProgram({
      setup_info: () => Promise.resolve({ ...INFO, passive: true, options: { desktop: true, startMenu: true, removeData: true } }),
    });
    await mount();
    expect(applied()).toEqual([{ desktop: true, startMenu: true, removeData: false }]);
    expect(actions()[0]).toBe('ready');
    expect($('.setup-screen').dataset.phase).toBe('done');
  });

  test('the self-update’s run shows its progress with an install’s words, asking nothing', async () => {
    let finish;
    mockProgram({
      setup_info: () => Promise.resolve({ ...INFO, installed: true, passive: true }),
      setup_apply: () => new Promise((done) => (finish = done)),
    });
    await mount();
    expect($('.setup-screen').dataset.phase).toBe('busy');
    expect($('h1').textContent).toBe('Installing Tarnwick');
    expect($('[data-action="apply"]')).toBeNull();
    await act(() => finish(null));
    await settle();
    expect($('.setup-screen').dataset.phase).toBe('done');
  });
});

describe('uninstall', () => {
  const removing = { ...INFO, removing: true, options: { desktop: true, startMenu: true, removeData: false } };

  test('keeping the data applies at once and ends without Open', async () => {
    mockProgram({ setup_info: () => Promise.resolve(removing) });
    await mount();
    expect($('h1').textContent).toBe('Uninstall this app?');
    expect($('.drag-zone').textContent).toContain('· Uninstall');
    expect($('input[name="desktop"]')).toBeNull();
    expect($('[data-action="apply"]').textContent).toBe('Uninstall app');
    await press('[data-action="apply"]');
    expect(applied()).toEqual([{ desktop: true, startMenu: true, removeData: false }]);
    expect($('.lead').textContent).toBe('Your data and settings have been kept for a future installation.');
    expect($('[data-action="open"]')).toBeNull();
  });

  test('removing the data asks first; the dialog lists the folders', async () => {
    mockProgram({ setup_info: () => Promise.resolve({ ...removing, dataPaths: [] }) });
    await mount();
    // The choice is a radio group named by its legend, described by the hint.
    const group = $('.data-options fieldset');
    expect(group.querySelector(':scope > legend').textContent).toBe('User data');
    expect([...group.querySelectorAll('label > input[type="radio"]')].map((r) => [r.value, r.checked])).toEqual([
      ['keep', true],
      ['remove', false],
    ]);
    expect(new Set([...group.querySelectorAll('input')].map((r) => r.name)).size).toBe(1);
    expect(document.getElementById(group.getAttribute('aria-describedby')).textContent).toBe(
      'Settings, profiles and history will be kept for a future installation.',
    );
    await press('[data-value="remove"]');
    expect(document.getElementById(group.getAttribute('aria-describedby')).textContent).toMatch(/^The listed local folders/);
    expect($('.data-paths').textContent).toContain('No local data folders were found.');
    await press('[data-action="apply"]');
    expect(applied()).toEqual([]);
    const dialog = document.querySelector('.confirmation');
    expect(dialog.querySelectorAll('.confirmation-paths li')).toHaveLength(0);
    // The danger action, then the dialog's close button "Cancel".
    expect([...dialog.querySelectorAll('.wisp-dialog__actions button')].map((b) => b.textContent)).toEqual([
      'Remove app and data',
      'Cancel',
    ]);
    await act(() => dialog.querySelector('[data-action="confirm"]').click());
    await settle();
    expect(applied()).toEqual([{ desktop: true, startMenu: true, removeData: true }]);
    expect($('.lead').textContent).toBe(
      'The app has been uninstalled. The selected local data was sent to the Trash.',
    );
  });

  test('Try again after a failed removal resets the data choice to the program’s', async () => {
    let fail = true;
    mockProgram({
      setup_info: () => Promise.resolve(removing),
      setup_apply: () => (fail ? Promise.reject('closeApplication') : Promise.resolve(null)),
    });
    await mount();
    await press('[data-value="remove"]');
    await press('[data-action="apply"]');
    await act(() => document.querySelector('.confirmation [data-action="confirm"]').click());
    await settle();
    expect($('.setup-screen').dataset.phase).toBe('error');
    fail = false;
    await press('[data-action="retry"]');
    expect($('.setup-screen').dataset.phase).toBe('ready');
    // Back to "Keep": the press applies at once, keeping the data.
    expect($('[data-value="keep"]').checked).toBe(true);
    await press('[data-action="apply"]');
    expect(document.querySelector('.confirmation[open]')).toBeNull();
    expect(applied()).toEqual([
      { desktop: true, startMenu: true, removeData: true },
      { desktop: true, startMenu: true, removeData: false },
    ]);
  });
});

describe('language and appearance', () => {
  test('the web view’s language is the page’s: ru-RU gives Russian', async () => {
    const language = vi.spyOn(globalThis.navigator, 'language', 'get').mockReturnValue('ru-RU');
    try {
      mockProgram();
      await mount('web view');
      expect(document.documentElement.lang).toBe('ru');
      expect($('h1').textContent).toBe('Всё готово к установке');
    } finally {
      language.mockRestore();
    }
  });

  test('switching the language changes the texts at once and sets lang', async () => {
    mockProgram();
    await mount('en');
    expect(document.documentElement.lang).toBe('en');
    // Each language is named in itself, marked with its own language.
    const choice = $('.language fieldset');
    expect(choice.querySelector(':scope > legend').textContent).toBe('Language');
    expect([...choice.querySelectorAll('label')].map((l) => [l.lang, l.textContent, l.querySelector('input').checked])).toEqual([
      ['ru', 'Русский', false],
      ['en', 'English', true],
    ]);
    await press('[data-value="ru"]');
    expect(document.documentElement.lang).toBe('ru');
    expect($('h1').textContent).toBe('Всё готово к установке');
    expect($('[data-action="apply"]').textContent).toBe('Установить');
  });

  test.each([
    [null, false, { style: 'wispbrand', palette: 'toffee', theme: 'light' }],
    [{ style: 'wispbrand', palette: 'forest', theme: 'system' }, true, { style: 'wispbrand', palette: 'forest', theme: 'dark' }],
    [{ style: 'wispbrand', palette: 'forest', theme: 'system' }, false, { style: 'wispbrand', palette: 'forest', theme: 'light' }],
    [{ style: '', palette: '', theme: 'light' }, true, { style: 'wispbrand', palette: 'toffee', theme: 'light' }],
  ])('%j with a dark system %s', (info, dark, look) => {
    expect(appearanceOf(info, dark)).toEqual(look);
  });
});

describe('busy', () => {
  test('while a run is under way the close controls and the language do not react', async () => {
    let finish;
    mockProgram({ setup_apply: () => new Promise((done) => (finish = done)) });
    await mount();
    await press('[data-action="apply"]');
    expect($('h1').textContent).toBe('Installing Tarnwick');
    expect($('[data-action="close"]').disabled).toBe(true);
    expect($('[data-window-control="close"]').disabled).toBe(true);
    expect($('.language fieldset').disabled).toBe(true);
    finish(null);
    await settle();
    expect($('.setup-screen').dataset.phase).toBe('done');
    expect($('[data-action="close"]').textContent).toBe('Close');
  });
});

describe('maximized state', () => {
  // A window whose questions and subscription answer when the test says.
  function mockWindow() {
    const win = { questions: [], stops: 0, notify: null, subscribed: null };
    win.isMaximized = () => new Promise((answer) => win.questions.push(answer));
    win.onResized = (listener) =>
      new Promise((done) => {
        win.notify = listener;
        win.subscribed = () => done(() => (win.stops += 1));
      });
    globalThis.__TWK__.window = win;
    return win;
  }
  const restoreShown = () => $('[data-window-control="restore"]') !== null;

  test('only the latest question’s answer counts', async () => {
    mockProgram();
    const win = mockWindow();
    await mount();
    await act(() => win.subscribed());
    await settle();
    win.notify();
    expect(win.questions).toHaveLength(3);
    await act(() => win.questions[2](true));
    await settle();
    expect(restoreShown()).toBe(true);
    await act(() => win.questions[1](false));
    await act(() => win.questions[0](false));
    await settle();
    expect(restoreShown()).toBe(true);
  });

  test('a subscription that completes after the screen went is removed', async () => {
    mockProgram();
    const win = mockWindow();
    await mount();
    render(null, root);
    await act(() => win.subscribed());
    await settle();
    expect(win.stops).toBe(1);
  });

  test('a failed question shows the error', async () => {
    mockProgram();
    const win = mockWindow();
    await mount();
    win.isMaximized = () => Promise.reject('customLocation');
    await act(() => win.subscribed());
    await settle();
    expect($('.setup-screen').dataset.phase).toBe('error');
    expect($('[role="alert"]').textContent).toContain('installed in a different folder');
  });
});
