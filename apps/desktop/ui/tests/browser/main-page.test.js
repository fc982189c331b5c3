// The main page's start, start-up chain, appearance and settings in chromium
// over the fake backend.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { callsOf, openMainPage } from '../support/main-page.js';
import { showWindow } from '../support/window-visibility.js';
import { MemoryNotificationPlugin } from '../support/notification-plugin.js';
import { startHarness } from './harness.js';

const BOUND = { timeout: 60_000 };
const OFFER = { current: '0.4.3', latest: '0.5.0', notesUrl: null, downloadUrl: 'https://example.org/setup.exe', installsItself: true };

let harness;
before(async () => {
  harness = await startHarness();
}, BOUND);
after(() => harness?.close());

const commands = callsOf;
const openMain = (options = {}) => openMainPage(harness, options);

/** Takes the expected problems out, so that finish() checks only the rest. */
function expectProblems(view, patterns) {
  for (const pattern of patterns) {
    const index = view.problems.findIndex((p) => pattern.test(p));
    assert.notEqual(index, -1, `expected a problem matching ${pattern}, got:\n${view.problems.join('\n')}`);
    view.problems.splice(index, 1);
  }
}

/** The option button labelled `label` of the segmented control of a setting. */
const option = (page, setting, label) => page.locator(`[data-setting="${setting}"] .wisp-segmented__btn`, { hasText: label });

/** Text that looks like a dictionary key (a.b.c) must never reach the screen. */
async function assertNoRawKeys(page) {
  const text = await page.locator('body').innerText();
  assert.doesNotMatch(text, /\b[a-z][A-Za-z]*\.[a-z][A-Za-z]*\.[A-Za-z]+\b/);
}

describe('start sequence', BOUND, () => {
  // Hidden only into a tray icon that is really shown: the backend reports
  // trayAvailable false when no tray host shows the icon, and the page then
  // shows the window (the table below).
  test('a launch at sign-in with a tray icon shown stays hidden: the page renders but never shows the window', async () => {
    const view = await openMain({ answers: { tray_launch: { minimized: true, trayAvailable: true } } });
    const { page, backend } = view;
    await page.locator('[data-screen="welcome"]').waitFor();
    await backend.call('app_update_check');
    await backend.call('server_active');
    assert.deepEqual(commands(backend, 'app_start_hidden').map((c) => c.args), [{}]);
    // The page settles: the save of the appearance has been made too.
    await backend.call('save_appearance');
    await page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
    assert.equal(commands(backend, 'plugin:window|show').length, 0);
    // The start's calls run in parallel; the hidden start is recorded once
    // the launch is known, and the appearance is asked for meanwhile.
    const order = backend.calls.map((c) => c.command);
    assert.ok(order.includes('get_appearance'));
    assert.ok(order.indexOf('tray_launch') < order.indexOf('app_start_hidden'));
    await view.finish();
  });

  // At sign-in the tray's host often comes seconds after the program: the
  // page waits for it as long as the backend says (hostWaitMs), rendering
  // and showing nothing meanwhile. Its window is hidden, as the program
  // creates it, until shown.
  const LATE = { minimized: true, trayAvailable: false, trayReason: 'noHost' };
  test('a launch at sign-in whose tray host comes later stays hidden once the host shows the icon', async () => {
    const view = await openMain({ hiddenWindow: true, answers: { tray_launch: { ...LATE, hostWaitMs: 30_000 } } });
    const { page, backend } = view;
    // Listening for the host, the page asks the tray once more.
    await backend.call('tray_launch', { nth: 2 });
    await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
    assert.equal(commands(backend, 'plugin:window|show').length, 0);
    assert.equal(commands(backend, 'app_start_hidden').length, 0);
    await backend.emit('wisp-tray-availability', { available: true, reason: null });
    await backend.call('app_start_hidden');
    await page.locator('[data-screen="welcome"]').waitFor();
    await backend.call('save_appearance');
    await page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
    assert.equal(commands(backend, 'plugin:window|show').length, 0);
    await view.finish();
  });

  test('a launch at sign-in whose tray host never comes shows the window once the wait is over', async () => {
    const view = await openMain({ hiddenWindow: true, answers: { tray_launch: { ...LATE, hostWaitMs: 600 } } });
    const { page, backend } = view;
    await backend.call('tray_launch', { nth: 2 });
    await backend.call('plugin:window|show');
    await page.locator('[data-screen="welcome"]').waitFor();
    assert.equal(commands(backend, 'app_start_hidden').length, 0);
    assert.equal(commands(backend, 'plugin:window|show').length, 1);
    await view.finish();
  });

  // The program shows the window while the page still waits for a host (a
  // second start, the user opening it from the menu right after signing
  // in): the first screen comes at once, not when the wait is over, and the
  // run is not hidden, also once a host comes.
  test('the window shown while the page waits for a tray host draws the first screen at once', async () => {
    const view = await openMain({ hiddenWindow: true, answers: { tray_launch: { ...LATE, hostWaitMs: 30_000 } } });
    const { page, backend } = view;
    await backend.call('tray_launch', { nth: 2 });
    assert.equal(await page.locator('[data-screen]').count(), 0);
    await showWindow(page);
    // Well within the page's 30 s wait.
    await page.locator('[data-screen="welcome"]').waitFor({ timeout: 10_000 });
    await backend.emit('wisp-tray-availability', { available: true, reason: null });
    await backend.call('save_appearance');
    await page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
    assert.equal(commands(backend, 'app_start_hidden').length, 0);
    await view.finish();
  });

  for (const [name, launch, storage] of [
    ['not launched minimized', { minimized: false, trayAvailable: true }, {}],
    ['launched at sign-in with no tray icon shown', { minimized: true, trayAvailable: false }, {}],
    ['start minimized switched off', { minimized: true, trayAvailable: true }, { 'twk.autostartMinimized': 'false' }],
  ]) {
    test(`the window shows once when ${name}`, async () => {
      const view = await openMain({ storage, answers: { tray_launch: launch } });
      await view.backend.call('plugin:window|show');
      await view.page.locator('[data-screen="welcome"]').waitFor();
      assert.equal(commands(view.backend, 'app_start_hidden').length, 0);
      assert.equal(commands(view.backend, 'plugin:window|show').length, 1);
      await view.finish();
    });
  }

  for (const [name, failing, expected] of [
    ['the tray cannot say how it was launched', { tray_launch: undefined }, /Command tray_launch not found/],
    ['a hidden start cannot be recorded', { tray_launch: { minimized: true, trayAvailable: true }, app_start_hidden: undefined }, /Command app_start_hidden not found/],
  ]) {
    test(`a failing start still shows the window: ${name}`, async () => {
      const view = await openMain({
        script: (backend) => {
          for (const [command, value] of Object.entries(failing)) {
            if (value === undefined) backend.reject(command, `Command ${command} not found`);
          }
        },
        answers: Object.fromEntries(Object.entries(failing).filter(([, v]) => v !== undefined)),
      });
      await view.backend.call('plugin:window|show');
      await view.page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
      assert.equal(await view.page.locator('[data-screen]').count(), 0);
      expectProblems(view, [expected]);
      await view.finish();
    });
  }
});

describe('start-up chain', BOUND, () => {
  test('a start-up offer delays the restore until Later', async () => {
    const view = await openMain({ answers: { app_update_check: OFFER, server_active: 'example.org:22', server_open: { url: null }, app_update_later: null } });
    const { page, backend } = view;
    const dock = page.locator('[data-screen="update-dock"]');
    await dock.waitFor();
    assert.equal(await dock.getAttribute('data-latest'), '0.5.0');
    assert.deepEqual(commands(backend, 'app_update_check').map((c) => c.args), [{ startup: true }]);
    assert.equal(commands(backend, 'server_active').length, 0);
    await dock.locator('[data-action="later"]').click();
    const open = await backend.call('server_open');
    assert.deepEqual(open.args, {
      serverId: 'example.org:22',
      appearance: { style: 'glass', brand: 'toffee', theme: 'system', motion: 'system', language: 'ru' },
    });
    assert.equal(commands(backend, 'app_update_later').length, 1);
    assert.equal(await dock.count(), 0);
    await view.finish();
  });

  test('a tray update check during the start-up check drops the start-up answer', async () => {
    const view = await openMain({ script: (backend) => backend.hold('app_update_check') });
    const { page, backend } = view;
    const startup = await backend.call('app_update_check');
    await backend.listening('wisp-tray-check-updates');
    await backend.emit('wisp-tray-check-updates');
    const manual = await backend.call('app_update_check', { nth: 2 });
    assert.deepEqual([startup.args, manual.args], [{ startup: true }, { startup: false }]);
    await page.locator('[data-screen="update-check"][data-state="checking"]').waitFor();
    await startup.resolve(OFFER);
    await manual.resolve(null);
    await page.locator('[data-screen="update-check"][data-state="upToDate"]').waitFor();
    await page.locator('[data-screen="update-check"] [data-action="close"]').click();
    await page.locator('[data-screen="welcome"]').waitFor();
    assert.equal(await page.locator('[data-screen="update-dock"]').count(), 0);
    assert.equal(commands(backend, 'server_active').length, 0);
    await view.finish();
  });

  test('texts from outside the page are shown as text: a hostile server name and version create no element', async () => {
    const HOSTILE = '<img src=x onerror=alert(1)>';
    const view = await openMain({
      answers: { app_update_check: { ...OFFER, latest: HOSTILE }, server_active: `${HOSTILE}:22`, app_update_later: null },
      script: (backend) => backend.hold('server_open'),
    });
    const { page, backend } = view;
    const dock = page.locator('[data-screen="update-dock"]');
    await dock.waitFor();
    assert.equal(await dock.locator('h2').innerText(), `Вышла Tarnwick ${HOSTILE}`);
    await dock.locator('[data-action="later"]').click();
    await backend.call('server_open');
    const heading = page.locator('[data-screen="restoring"] h1');
    await heading.waitFor();
    assert.equal(await heading.innerText(), `Открываем сервер «${HOSTILE}»…`);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#root img').length), 0);
    await view.finish();
  });

  test('a failed check shows the error notice with its details, then without; texts follow the language', async () => {
    const view = await openMain({
      script: (backend) => {
        let checks = 0;
        backend.answer('app_update_check', ({ startup }) => {
          if (startup) return null;
          checks += 1;
          throw checks === 1 ? { code: 'APP_UPDATE_UNREACHABLE', message: 'сеть недоступна' } : { code: 'APP_UPDATE_NONE' };
        });
      },
    });
    const { page, backend } = view;
    await page.locator('[data-screen="welcome"]').waitFor();
    await option(page, 'language', 'English').click();
    await backend.listening('wisp-tray-check-updates');
    await backend.emit('wisp-tray-check-updates');
    const alert = page.locator('.twk-error-notice[role="alert"]');
    await alert.waitFor();
    assert.equal(await alert.locator('p').innerText(), 'The update site is unreachable. Check the internet connection and try again.');
    await alert.locator('summary').click();
    assert.equal(await alert.locator('summary').innerText(), 'Details');
    // The details line is the code and the backend's message as sent, in either language.
    assert.equal(await alert.locator('code').innerText(), 'APP_UPDATE_UNREACHABLE: сеть недоступна');
    await assertNoRawKeys(page);

    await page.locator('[data-screen="update-check"] [data-action="retry"]').click();
    await page.locator('[role="alert"]').filter({ hasText: 'There is no new version' }).waitFor();
    assert.equal(await page.locator('[role="alert"] details').count(), 0);

    await page.locator('[data-screen="update-check"] [data-action="close"]').click();
    await option(page, 'language', 'Русский').click();
    await page.locator('h1', { hasText: 'Добро пожаловать в Tarnwick' }).waitFor();
    await backend.emit('wisp-tray-check-updates');
    await page.locator('[role="alert"]').filter({ hasText: 'Новой версии для этого устройства пока нет' }).waitFor();
    await assertNoRawKeys(page);
    await view.finish();
  });
});

describe('appearance', BOUND, () => {
  test('an empty first start saves the defaults with nothing chosen', async () => {
    for (const [scheme, background, resolved] of [
      ['light', '#FBF6F0', 'light'],
      ['dark', '#17100B', 'dark'],
    ]) {
      const view = await openMain({ colorScheme: scheme });
      const save = await view.backend.call('save_appearance');
      assert.deepEqual(JSON.parse(save.args.json), {
        version: 1,
        brand: 'toffee',
        theme: 'system',
        resolvedTheme: resolved,
        motion: 'system',
        language: 'ru',
        windowBackground: background,
        chosen: [],
      });
      assert.equal(await view.page.evaluate(() => localStorage.length), 0);
      await view.finish();
    }
  });

  test('an emptied storage is seeded from what the user had chosen', async () => {
    const view = await openMain({ answers: { get_appearance: { brand: 'cocoa', theme: 'dark' } } });
    const { page, backend } = view;
    const save = await backend.call('save_appearance');
    assert.deepEqual(JSON.parse(save.args.json), {
      version: 1,
      brand: 'cocoa',
      theme: 'dark',
      resolvedTheme: 'dark',
      motion: 'system',
      language: 'ru',
      windowBackground: '#161210',
      chosen: ['brand', 'theme', 'motion'],
    });
    const stored = await page.evaluate(() => ['brand', 'theme', 'motion', 'language'].map((f) => localStorage.getItem(`twk.${f}`)));
    assert.deepEqual(stored, ['cocoa', 'dark', 'system', null]);
    assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.brand, document.documentElement.dataset.theme]), ['cocoa', 'dark']);
    const theme = await backend.call('plugin:window|set_theme');
    assert.deepEqual(theme.args, { theme: 'dark' });
    assert.deepEqual(await page.evaluate(() => [document.body.dataset.palette, document.body.dataset.theme, document.body.dataset.kvrStyle]), ['cocoa', 'dark', 'wispbrand']);
    await view.finish();
  });

  test('a second page follows an appearance change without a reload', async () => {
    const main = await openMain();
    await main.page.locator('[data-screen="welcome"]').waitFor();
    const panel = await harness.open('/tray-panel.html', { label: 'tray-panel', sharedWith: main });
    await panel.page.evaluate(() => {
      window.loadedOnce = true;
    });
    assert.equal(await panel.page.getAttribute('html', 'data-brand'), 'toffee');
    await option(main.page, 'brand', 'Forest').click();
    await option(main.page, 'theme', 'Тёмная').click();
    await panel.page.waitForFunction(
      () => document.documentElement.dataset.brand === 'forest' && document.documentElement.dataset.theme === 'dark',
      null,
      { timeout: 2000 },
    );
    assert.equal(await panel.page.evaluate(() => window.loadedOnce), true);
    const background = await panel.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--color-bg').trim());
    assert.equal(background.toUpperCase(), '#10130E');
    const last = commands(main.backend, 'save_appearance').at(-1);
    await panel.finish();
    await main.finish();
    assert.equal(JSON.parse(last.args.json).brand, 'forest');
  });
});

describe('settings', BOUND, () => {
  test('welcome step: the settings with their own texts, the pressed options, and the whole page in the chosen language', async () => {
    const view = await openMain();
    const { page } = view;
    const welcome = page.locator('[data-screen="welcome"]');
    await welcome.waitFor();
    const texts = async () =>
      page.evaluate(() => ({
        eyebrow: document.querySelector('.twk-step-header__eyebrow').textContent,
        title: document.querySelector('h1').textContent,
        labels: [...document.querySelectorAll('.twk-setting__label, .twk-settings__title, .wisp-switch-row__label')].map((e) => e.textContent),
        pressed: [...document.querySelectorAll('[data-setting] .wisp-segmented__btn[aria-pressed="true"]')].map((e) => e.textContent),
        privacy: document.querySelector('.twk-welcome__privacy .wisp-callout__plain').textContent,
        next: document.querySelector('[data-action="next"]').textContent,
        minimize: document.querySelector('[data-win="min"]').getAttribute('aria-label'),
      }));
    assert.deepEqual(await texts(), {
      eyebrow: 'Первый запуск',
      title: 'Добро пожаловать в Tarnwick',
      labels: ['Язык', 'Внешний вид', 'Палитра', 'Тема', 'При закрытии окна', 'Запускать при входе в систему', 'Запускать свёрнутым в трей'],
      pressed: ['Русский', 'Toffee', 'Системная', 'Свернуть в трей'],
      privacy: 'Приложение не собирает данные о вас и ваших серверах. Пароль сервера не сохраняется, а список ваших серверов остаётся на этом компьютере.',
      next: 'Добавить сервер',
      minimize: 'Свернуть',
    });
    await option(page, 'onClose', 'Выйти').click();
    assert.equal(await page.evaluate(() => localStorage.getItem('twk.onClose')), 'quit');
    await option(page, 'language', 'English').click();
    await page.locator('h1', { hasText: 'Welcome to Tarnwick' }).waitFor();
    assert.deepEqual(await texts(), {
      eyebrow: 'First launch',
      title: 'Welcome to Tarnwick',
      labels: ['Language', 'Appearance', 'Palette', 'Theme', 'When the window is closed', 'Launch at sign-in', 'Start minimized to tray'],
      pressed: ['English', 'Toffee', 'System', 'Quit'],
      privacy: "The app doesn't collect data about you or your servers. Server passwords are never saved, and your server list stays on this computer.",
      next: 'Add server',
      minimize: 'Minimize',
    });
    await assertNoRawKeys(page);
    await page.locator('[data-action="next"]').click();
    await page.locator('[data-screen="connect"]').waitFor();
    await view.finish();
  });

  test('the tray choices follow the desktop: disabled with a note while no tray shows the icon, enabled once one does, and back', async () => {
    const view = await openMain({
      answers: {
        tray_launch: { minimized: false, trayAvailable: false, trayReason: 'noHost' },
        'plugin:autostart|is_enabled': true,
      },
    });
    const { page, backend } = view;
    await page.locator('[data-screen="welcome"]').waitFor();
    const tray = () =>
      page.evaluate(() => ({
        choiceDisabled: document.querySelector('[data-setting="onClose"] fieldset').disabled,
        pressed: document.querySelector('[data-setting="onClose"] .wisp-segmented__btn[aria-pressed="true"]')?.textContent,
        note: document.querySelector('[data-setting-note="tray"]')?.textContent ?? null,
        minimizedDisabled: document.querySelector('[data-setting="autostartMinimized"]').disabled,
        // The note that says why the choice is disabled describes the group.
        describedBy:
          document.getElementById(document.querySelector('[data-setting="onClose"] fieldset').getAttribute('aria-describedby'))?.textContent ?? null,
      }));
    const noTray = (note) => ({ choiceDisabled: true, pressed: 'Выйти', note, minimizedDisabled: true, describedBy: note });
    const withTray = { choiceDisabled: false, pressed: 'Свернуть в трей', note: null, minimizedDisabled: false, describedBy: null };
    // The switches settle once the autostart query has been answered.
    const settled = async (expected) => {
      await page
        .waitForFunction(
          ({ note, minimizedDisabled }) =>
            (document.querySelector('[data-setting-note="tray"]')?.textContent ?? null) === note &&
            document.querySelector('[data-setting="autostartMinimized"]').disabled === minimizedDisabled,
          expected,
          { timeout: 5000 },
        )
        .catch(() => {});
      assert.deepEqual(await tray(), expected);
    };
    await settled(noTray('Трея нет: закрытие окна завершит программу.'));

    // A tray host that starts after the program (a panel late at sign-in).
    await backend.listening('wisp-tray-availability');
    await backend.emit('wisp-tray-availability', { available: true, reason: null });
    await settled(withTray);

    // The host goes; on GNOME the note names the extension.
    await backend.emit('wisp-tray-availability', { available: false, reason: 'gnomeNeedsExtension' });
    await settled(
      noTray('Трея нет: в GNOME для него нужно расширение (например, AppIndicator). Закрытие окна завершит программу.'),
    );
    await view.finish();
  });

  test('autostart switches: disabled while the query runs, restored after a failed toggle', async () => {
    const view = await openMain({
      script: (backend) => backend.hold('plugin:autostart|is_enabled').reject('plugin:autostart|enable', 'autostart entry not writable'),
    });
    const { page, backend } = view;
    const autostart = page.locator('[data-setting="autostart"]');
    const minimized = page.locator('[data-setting="autostartMinimized"]');
    await autostart.waitFor();
    assert.deepEqual([await autostart.isDisabled(), await minimized.isDisabled()], [true, true]);
    (await backend.call('plugin:autostart|is_enabled')).resolve(false);
    await page.waitForFunction(() => !document.querySelector('[data-setting="autostart"]').disabled);
    assert.equal(await minimized.isDisabled(), true);
    await autostart.click();
    await backend.call('plugin:autostart|enable');
    await page.waitForFunction(() => !document.querySelector('[data-setting="autostart"]').disabled);
    assert.equal(await autostart.isChecked(), false);
    assert.equal(await minimized.isDisabled(), true);
    expectProblems(view, [/автозапуск не переключился/]);

    backend.answer('plugin:autostart|enable', null);
    await autostart.click();
    await page.waitForFunction(() => document.querySelector('[data-setting="autostart"]').checked);
    assert.equal(await minimized.isDisabled(), false);
    assert.equal(await minimized.isChecked(), true);
    await minimized.click();
    assert.equal(await page.evaluate(() => localStorage.getItem('twk.autostartMinimized')), 'false');
    await view.finish();
  });

  test('title bar: a failed window command only reaches the console', async () => {
    const view = await openMain({ script: (backend) => backend.reject('plugin:window|minimize', 'no window').answer('plugin:window|close', null) });
    await view.page.locator('[data-win="min"]').click();
    await view.backend.call('plugin:window|minimize');
    await view.page.waitForFunction(() => true);
    await new Promise((done) => setTimeout(done, 50));
    expectProblems(view, [/команда окна не выполнилась/]);
    await view.page.locator('.wisp-titlebar__controls [data-win="close"]').click();
    await view.backend.call('plugin:window|close');
    await view.finish();
  });

  test('title bar: a close whose notification history cannot be saved keeps the window open and says why', async () => {
    const history = [{ id: 'a', title: 'Событие', body: 'Что случилось.', kind: 'info', status: 'completed', channel: 'in-app', progress: null, duration: null, cancellable: null, actionable: null, read: false }];
    const plugin = new MemoryNotificationPlugin({ version: 1, dnd: false, history });
    const view = await openMain({
      answers: { notifications_exit_arm: null, notifications_exit_ready: null, 'plugin:window|close': null },
      script: (backend) => plugin.install(backend),
    });
    const { page, backend } = view;
    await backend.call('notifications_exit_arm');
    // A change the history has to take: marking the entry read, while saving fails.
    plugin.failSaves('storageUnavailable');
    await page.locator('.wisp-history-bell').click();
    await page.locator('[data-notice-id="a"] .wisp-history-mark').click();
    await page.locator('.wisp-history-error').waitFor();
    await page.keyboard.press('Escape');
    const close = page.locator('.wisp-titlebar__controls [data-win="close"]');
    const notice = page.locator('.twk-close-failed');
    await close.click();
    await notice.waitFor();
    assert.equal(await notice.getAttribute('role'), 'alert');
    assert.match(await notice.innerText(), /Окно не закрыто: не удалось сохранить историю уведомлений/);
    assert.equal(commands(backend, 'plugin:window|close').length, 0);
    expectProblems(view, [/команда окна не выполнилась/]);
    // Once the history can be written the same button closes the window.
    plugin.failSaves(null);
    await close.click();
    await backend.call('plugin:window|close');
    await notice.waitFor({ state: 'detached' });
    assert.equal(plugin.document.history[0].read, true);
    await view.finish();
  });

  test('title bar: dragging, double-click toggle and the maximized state after a resize', async () => {
    const view = await openMain({ answers: { 'plugin:window|start_dragging': null, 'plugin:window|toggle_maximize': null } });
    const { page, backend } = view;
    const title = page.locator('.wisp-titlebar__title');
    const maximize = page.locator('.wisp-titlebar__controls [data-window-control="maximize"]');
    await maximize.waitFor();
    assert.equal(await maximize.getAttribute('aria-label'), 'Развернуть');
    const box = await title.boundingBox();
    await page.mouse.move(box.x + 4, box.y + 4);
    await page.mouse.down();
    await page.mouse.move(box.x + 12, box.y + 6, { steps: 3 });
    await page.mouse.up();
    await backend.call('plugin:window|start_dragging');
    await title.dblclick();
    await backend.call('plugin:window|toggle_maximize');
    backend.answer('plugin:window|is_maximized', true);
    await backend.listening('twk://resize');
    await backend.emit('twk://resize', { width: 800, height: 600 });
    const restore = page.locator('.wisp-titlebar__controls [data-window-control="restore"]');
    await restore.waitFor();
    assert.equal(await restore.getAttribute('aria-label'), 'Восстановить');
    await view.finish();
  });
});

describe('guard', BOUND, () => {
  test('the context menu only on selected text and in fields; reload and find keys are refused', async () => {
    const view = await openMain();
    const { page } = view;
    await page.locator('[data-screen="welcome"]').waitFor();
    await page.evaluate(() => {
      window.menus = [];
      window.keys = [];
      window.marker = 'not reloaded';
      window.addEventListener('contextmenu', (e) => window.menus.push(e.defaultPrevented ? 'blocked' : 'native'));
      window.addEventListener('keydown', (e) => window.keys.push(`${e.key}:${e.defaultPrevented ? 'blocked' : 'passed'}`));
      const field = document.createElement('input');
      field.id = 'field';
      document.querySelector('[data-screen="welcome"]').append(field);
    });
    const description = page.locator('[data-screen="welcome"] h1 + p');
    const title = page.locator('[data-screen="welcome"] h1');
    await description.click({ button: 'right' });
    await description.selectText();
    await description.click({ button: 'right' });
    await title.click({ button: 'right' });
    await page.locator('#field').click({ button: 'right' });
    await page.locator('#field').focus();
    for (const key of ['Control+r', 'F5', 'Control+f', 'Control+Shift+f', 'Control+a']) await page.keyboard.press(key);
    const seen = await page.evaluate(() => ({ menus: window.menus, keys: window.keys.filter((k) => !k.startsWith('Control:') && !k.startsWith('Shift:')), marker: window.marker }));
    assert.deepEqual(seen, {
      menus: ['blocked', 'native', 'blocked', 'native'],
      keys: ['r:blocked', 'F5:blocked', 'f:blocked', 'f:passed', 'a:passed'],
      marker: 'not reloaded',
    });
    await view.finish();
  });
});
