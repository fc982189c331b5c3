// The wizard's server-check step (with access recovery) and install step in
// chromium over the fake backend. Most cases mount one step in a test-only
// page (tests/screens/) with the main page's frame, texts and appearance and
// the real service and bridge (harness.js: screenPagesOnDemand). The last
// cases drive the same steps inside the main page's wizard
// ($TWK_PAGES_DIR).
// Screenshots of the states go under $TWK_SCREENSHOTS_DIR.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { after, describe, test } from 'node:test';
import { recordLiveRegions } from '../support/live-regions.js';
import { answerMainPageStart, callsOf } from '../support/main-page.js';
import { MemoryNotificationPlugin } from '../support/notification-plugin.js';
import { BOUND, check, PROFILE, report, STEP_IDS } from '../support/wizard-fixtures.js';
import { screenPagesOnDemand, startHarness } from './harness.js';

const ui = resolve(import.meta.dirname, '../..');
const shots = resolve(process.env.TWK_SCREENSHOTS_DIR ?? resolve(ui, '../../../build/screenshots/wizard-steps'));
const HOSTILE = '<img src=x onerror="window.__twkPwned=1">';

// The step page's build and browser, made when a test first opens a step:
// the entry of the steps inside the main page needs neither.
const stepHarness = screenPagesOnDemand('twk-steps-');
const stepPages = stepHarness.pages;
after(() => stepHarness.close());

// ---- fixtures --------------------------------------------------------------

// The report, profile and install steps: tests/support/wizard-fixtures.js.

// ---- helpers ---------------------------------------------------------------

const openStep = async (screen, { language = 'ru', theme = 'light', script } = {}) =>
  (await stepPages()).open(`/steps.html?screen=${screen}&session=ssh-7`, {
    label: 'main',
    storage: { 'twk.language': language, 'twk.theme': theme },
    script,
  });

const commands = callsOf;
const stepCalls = (page) => page.evaluate(() => window.__twkStep.calls);
const settle = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
const text = async (locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();

// The window at 1100 by 760 and at 360 wide, each grown to the height of the
// step's scrolling content, so the whole step is in the picture.
async function shoot(view, name) {
  mkdirSync(shots, { recursive: true });
  const { page } = view;
  await page.evaluate(() => document.fonts.ready);
  for (const [width, height] of [[1100, 760], [360, 760]]) {
    await page.setViewportSize({ width, height });
    await settle(page);
    const content = await page.evaluate(() => document.querySelector('.wisp-stepper__main')?.scrollHeight ?? 0);
    await page.setViewportSize({ width, height: Math.max(height, Math.min(content, 4000)) });
    await settle(page);
    await page.screenshot({ path: `${shots}/${name}-${width}.png`, animations: 'disabled' });
  }
  await page.setViewportSize({ width: 1100, height: 760 });
}

async function noInjectedMarkup(page) {
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.__twkPwned), undefined);
}

// ---- server-check step -------------------------------------------------------

describe('server check', BOUND, () => {
  test('all checks pass: one chip of ten, numbers for the language, Install hands over the report', async () => {
    const view = await openStep('preflight', { script: (b) => b.answer('ssh_run_preflight', report()) });
    const { page, backend } = view;
    const root = page.locator('[data-screen="preflight"][data-state="report"]');
    await root.waitFor();
    assert.deepEqual(commands(backend, 'ssh_run_preflight').map((c) => c.args), [{ sessionId: 'ssh-7' }]);
    assert.deepEqual(await root.locator('[data-chip]').allInnerTexts(), ['Пройдено: 10']);
    assert.equal(await root.locator('[data-check]').count(), 10);
    assert.match(await text(root.locator('[data-check="disk"]')), /Место на диске.*Свободно 33,4 ГБ/);
    assert.match(await text(root.locator('[data-check="memory"]')), /Оперативная память.*2 ГБ/);
    assert.doesNotMatch(await text(root.locator('[data-check="memory"]')), /2,0/);
    assert.equal(await root.locator('[data-role="blocked"]').count(), 0);
    assert.equal(await page.locator('[data-screen="recovery"]').count(), 0);
    await shoot(view, 'preflight-pass-light');

    await page.evaluate(() => window.__twkStep.setLanguage('en'));
    await root.locator('[data-check="disk"]', { hasText: '33.4 GB free' }).waitFor();
    assert.deepEqual(await root.locator('[data-chip]').allInnerTexts(), ['Passed: 10']);

    await root.locator('[data-action="install"]').click();
    const calls = await stepCalls(page);
    assert.deepEqual(calls.map((c) => c.name), ['onInstall']);
    assert.deepEqual(calls[0].args[0], report());
    await view.finish();
  });

  for (const [name, changes, chips, blocked] of [
    ['a warning keeps Install', { memory: { status: 'warn', messageKey: 'memory.low', params: { totalGb: '0.9' } }, storage: { status: 'warn', messageKey: 'storage.sdCard', params: { device: '/dev/mmcblk0p2' } } },
      ['Пройдено: 8', 'Предупреждений: 2'], false],
    ['a failure blocks Install', { os: { status: 'fail', messageKey: 'os.notUbuntu', params: { name: 'Debian GNU/Linux 12', supported: '22.04, 24.04' } },
      disk: { status: 'fail', messageKey: 'disk.low', params: { freeGb: '1.2', minGb: '2.0' } }, time: { status: 'warn', messageKey: 'time.notSynced' } },
      ['Пройдено: 7', 'Предупреждений: 1', 'Не пройдено: 2'], true],
    ['a check that could not run blocks too', { internet: { status: 'fail', messageKey: 'commandFailed', params: { code: 'SSH_TIMEOUT' } } },
      ['Пройдено: 9', 'Не пройдено: 1'], true],
  ]) {
    test(name, async () => {
      for (const theme of ['light', 'dark']) {
        const view = await openStep('preflight', { theme, script: (b) => b.answer('ssh_run_preflight', report(changes)) });
        const { page } = view;
        const root = page.locator('[data-screen="preflight"][data-state="report"]');
        await root.waitFor();
        assert.deepEqual(await root.locator('[data-chip]').allInnerTexts(), chips);
        assert.equal(await root.locator('[data-role="blocked"]').count(), blocked ? 1 : 0);
        const install = root.locator('[data-action="install"]');
        assert.equal(await install.isDisabled(), blocked);
        if (blocked) {
          assert.equal(await root.locator('.wisp-callout--danger[role="alert"]').count(), 1);
          await install.click({ force: true });
          assert.deepEqual(await stepCalls(page), []);
        }
        if (changes.disk) assert.match(await text(root.locator('[data-check="disk"]')), /Свободно 1,2 ГБ, нужно не меньше 2 ГБ/);
        if (changes.internet) assert.match(await text(root.locator('[data-check="internet"]')), /Проверка не выполнилась \(код SSH_TIMEOUT\)/);
        if (!blocked) await shoot(view, `preflight-warning-${theme}`);
        else if (changes.os) await shoot(view, `preflight-failure-${theme}`);
        await view.finish();
      }
    });
  }

  test('placeholders while the checks run; Back at once; the late report is dropped', async () => {
    const view = await openStep('preflight', { script: (b) => b.hold('ssh_run_preflight') });
    const { page, backend } = view;
    const root = page.locator('[data-screen="preflight"][data-state="loading"]');
    await root.waitFor();
    assert.equal(await root.locator('.wisp-row--skeleton').count(), 6);
    assert.equal(await root.locator('[data-action="retry"]').count(), 0);
    assert.equal(await root.locator('[data-action="install"]').isDisabled(), true);
    assert.equal(await root.locator('[data-chip]').count(), 0);
    await shoot(view, 'preflight-loading-light');
    await root.locator('[data-action="back"]').click();
    await page.locator('[data-screen="left"]').waitFor();
    await (await backend.call('ssh_run_preflight')).resolve(report());
    await settle(page);
    assert.deepEqual((await stepCalls(page)).map((c) => c.name), ['onBack']);
    assert.equal(await page.locator('[data-screen="preflight"]').count(), 0);
    await view.finish();
  });

  test('a failed run hides the list; Check again runs once more', async () => {
    let runs = 0;
    const view = await openStep('preflight', {
      script: (b) =>
        b.answer('ssh_run_preflight', () => {
          runs += 1;
          if (runs === 1) throw { code: 'SSH_SESSION_NOT_FOUND', message: 'сессия не найдена или закрыта' };
          return report();
        }),
    });
    const { page } = view;
    const failed = page.locator('[data-screen="preflight"][data-state="failed"]');
    await failed.waitFor();
    assert.equal(await failed.locator('.wisp-row-list').count(), 0);
    assert.match(await text(failed.locator('[role="alert"]')), /Соединение с сервером закрылось/);
    assert.equal(await failed.locator('[data-action="install"]').isDisabled(), true);
    await failed.locator('[data-action="retry"]').click();
    await page.locator('[data-screen="preflight"][data-state="report"]').waitFor();
    assert.equal(runs, 2);
    assert.equal(await page.locator('.twk-error-notice').count(), 0);
    await view.finish();
  });

  test('server texts stay text: markup, lookup options and placeholders in values', async () => {
    const changes = {
      os: { params: { name: HOSTILE } },
      arch: { params: { arch: '{{arch}} $t(title)' } },
      storage: { status: 'pass', messageKey: 'storage.raspberryPi', params: { model: HOSTILE, lng: 'en', defaultValue: 'x' } },
      time: { messageKey: 'errors:UNKNOWN' },
      systemd: { messageKey: 'systemd.fine' },
    };
    const view = await openStep('preflight', { script: (b) => b.answer('ssh_run_preflight', report(changes)) });
    const { page } = view;
    const root = page.locator('[data-screen="preflight"][data-state="report"]');
    await root.waitFor();
    assert.equal(await text(root.locator('[data-check="os"] .wisp-row__subtext')), HOSTILE);
    assert.equal(await text(root.locator('[data-check="arch"] .wisp-row__subtext')), '{{arch}} $t(title)');
    assert.equal(await text(root.locator('[data-check="storage"] .wisp-row__subtext')), `${HOSTILE}, система не на SD-карте — хорошо.`);
    assert.equal(await text(root.locator('[data-check="time"] .wisp-row__subtext')), 'errors:UNKNOWN');
    assert.equal(await text(root.locator('[data-check="systemd"] .wisp-row__subtext')), 'systemd.fine');
    await noInjectedMarkup(page);
    await view.finish();
  });
});

// ---- access recovery ---------------------------------------------------------

describe('access recovery', BOUND, () => {
  // A half-finished installation shows the form as a present agent does; a
  // person's own tarnwick account blocks the install and offers no recovery.
  for (const [messageKey, status, offered] of [
    ['existingAgent.present', 'warn', true],
    ['existingAgent.unfinished', 'warn', true],
    ['existingAgent.accountTaken', 'fail', false],
  ]) {
    test(`${messageKey}: the form is ${offered ? '' : 'not '}offered`, async () => {
      const view = await openStep('preflight', {
        script: (b) => b.answer('ssh_run_preflight', report({ existingAgent: { status, messageKey } })),
      });
      const { page } = view;
      await page.locator('[data-check="existingAgent"]').waitFor();
      assert.equal(await page.locator('[data-screen="recovery"]').count(), offered ? 1 : 0);
      assert.equal(await page.locator('[data-role="blocked"]').count(), offered ? 0 : 1);
      if (offered) assert.match(await page.locator('[data-screen="recovery"]').innerText(), /На сервере уже есть агент/);
      assert.equal(await page.locator('.wisp-callout--info').count(), 0);
      assert.equal(await page.locator('[data-screen="preflight"] [data-action="install"]').isDisabled(), !offered);
      await view.finish();
    });
  }

  test('wrong then right password; a double press sends one request; 12 UTF-16 units needed', async () => {
    const view = await openStep('preflight', {
      script: (b) => {
        b.answer('ssh_run_preflight', report({ existingAgent: { status: 'warn', messageKey: 'existingAgent.present' } }));
        b.hold('server_recover_access');
      },
    });
    const { page, backend } = view;
    const section = page.locator('[data-screen="recovery"]');
    const field = section.locator('[name="recoveryPassword"]');
    const recover = section.locator('[data-action="recover"]');
    await field.waitFor();
    assert.equal(await field.getAttribute('autocomplete'), 'current-password');
    assert.equal(await field.getAttribute('type'), 'password');

    for (const [typed, enabled] of [
      ['a'.repeat(11), false],
      ['a'.repeat(12), true],
      [`\u{1F511}${'a'.repeat(9)}`, false],
      [`\u{1F511}${'a'.repeat(10)}`, true],
      [` ${'b'.repeat(10)} `, true],
    ]) {
      await field.fill(typed);
      assert.equal(await recover.isDisabled(), !enabled, JSON.stringify(typed));
    }

    await field.fill(' wrong-pass! ');
    await recover.dblclick();
    const first = await backend.call('server_recover_access');
    assert.deepEqual(first.args, { sessionId: 'ssh-7', password: ' wrong-pass! ' });
    assert.equal(await recover.innerText(), 'Проверяем…');
    assert.equal(await page.locator('[data-action="install"]').isDisabled(), true);
    await settle(page);
    assert.equal(commands(backend, 'server_recover_access').length, 1);
    await first.reject({ code: 'RECOVERY_FAILED', message: 'пароль сервера не подошёл: SERVER_PASSWORD_WRONG' });

    const notice = page.locator('.twk-error-notice');
    await notice.waitFor();
    // The agent's own code has a text: the refusal says what it was.
    assert.match(await text(notice), /Пароль сервера не подошёл\. Проверьте раскладку клавиатуры и попробуйте ещё раз\./);
    await notice.locator('summary').click();
    // The technical line: the code and the agent's code it carried.
    assert.equal(await text(notice.locator('code')), 'RECOVERY_FAILED: пароль сервера не подошёл: SERVER_PASSWORD_WRONG');
    assert.equal(await field.inputValue(), ' wrong-pass! ');
    assert.equal(await page.locator('[data-check]').count(), 10);
    assert.equal(await recover.innerText(), 'Вернуть доступ');
    await shoot(view, 'recovery-failed-light');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await shoot(view, 'recovery-failed-dark');

    await field.fill('the-right-password');
    await recover.click();
    const second = await backend.call('server_recover_access', { nth: 2 });
    assert.equal(second.args.password, 'the-right-password');
    await settle(page);
    assert.equal(await page.locator('.twk-error-notice').count(), 0);
    await second.resolve(PROFILE);
    await page.locator('[data-screen="left"]').waitFor();
    assert.deepEqual(await stepCalls(page), [{ name: 'onRecovered', args: [PROFILE] }]);
    await view.finish();
  });

  test('Enter in the field sends nothing, whatever its length; the button sends it', async () => {
    const view = await openStep('preflight', {
      script: (b) => {
        b.answer('ssh_run_preflight', report({ existingAgent: { status: 'fail', messageKey: 'commandFailed', params: { code: 'SSH_TIMEOUT' } } }));
        b.answer('server_recover_access', PROFILE);
      },
    });
    const { page, backend } = view;
    const field = page.locator('[name="recoveryPassword"]');
    await field.fill('short');
    await field.press('Enter');
    await settle(page);
    assert.equal(commands(backend, 'server_recover_access').length, 0);
    await field.fill('long-enough-password');
    await field.press('Enter');
    await settle(page);
    assert.equal(commands(backend, 'server_recover_access').length, 0);
    await page.locator('[data-action="recover"]').click();
    await page.locator('[data-screen="left"]').waitFor();
    assert.equal(commands(backend, 'server_recover_access').length, 1);
    await view.finish();
  });
});

// ---- install step -------------------------------------------------------------

async function choosePassword(page, password, repeat = password) {
  await page.locator('[name="serverPassword"]').fill(password);
  await page.locator('[name="serverPasswordRepeat"]').fill(repeat);
}

async function startInstall(view, password = 'correct horse battery') {
  const { page, backend } = view;
  await choosePassword(page, password);
  await page.locator('[data-action="start"]').click();
  const call = await backend.call('ssh_install_agent');
  return { call, channel: call.channel('onEvent') };
}

const send = async (channel, events) => {
  for (const event of events) await channel.send(event);
};
// The log lines each step sends, as the backend sends them: the line, and
// for some the key of the page's words and their values.
const STEP_LOG = {
  upload: [
    { line: 'скачиваем агента для x86_64 с tarnwick.brellan.com', key: 'download', values: { arch: 'x86_64', host: 'tarnwick.brellan.com' } },
    { line: 'agent 0.7.2 x86_64', key: 'agent', values: { arch: 'x86_64', version: '0.7.2', kib: '5120', sha256: '0123456789abcdef' } },
    { line: 'uploaded 100%', key: 'uploaded', values: { percent: '100' } },
    { line: 'installed /opt/tarnwick/tarnwick-agent', key: 'installed', values: { path: '/opt/tarnwick/tarnwick-agent' } },
  ],
  systemUser: [{ line: 'user tarnwick ready', key: 'userReady', values: { user: 'tarnwick' } }],
  config: [{ line: 'wrote /etc/tarnwick/agent.toml (style glass, brand toffee), /etc/systemd/system/tarnwick-agent.service' }],
  service: [{ line: 'systemctl enable --now tarnwick-helper, tarnwick-agent', key: 'servicesStarted', values: { helper: 'tarnwick-helper', agent: 'tarnwick-agent' } }],
  health: [{ line: 'agent healthy', key: 'agentHealthy', values: {} }],
  deviceKey: [{ line: 'device key added', key: 'deviceKeyAdded', values: {} }, { line: 'key login verified', key: 'keyLoginVerified', values: {} }],
};
const stepRun = (id) => [{ kind: 'stepStarted', stepId: id }, ...STEP_LOG[id].map((line) => ({ kind: 'log', ...line })), { kind: 'stepFinished', stepId: id }];
// An installation that runs every step and completes with PROFILE.
const installsToTheEnd = (b) =>
  b.answer('ssh_install_agent', async (args, call) => {
    const channel = call.channel('onEvent');
    for (const event of [...STEP_IDS.flatMap(stepRun), { kind: 'completed' }]) await channel.send(event);
    return PROFILE;
  });
const statuses = (page) =>
  page.locator('[data-screen="install"] [data-step]').evaluateAll((rows) => rows.map((r) => `${r.dataset.step}:${r.dataset.status}`));

describe('install', BOUND, () => {
  test('password rules: length in UTF-16 units, mismatch, sent as typed', async () => {
    const view = await openStep('install', { script: (b) => b.hold('ssh_install_agent') });
    const { page, backend } = view;
    const root = page.locator('[data-screen="install"][data-state="password"]');
    await root.waitFor();
    const start = root.locator('[data-action="start"]');
    assert.match(await text(root), /Не меньше 12 символов\. Сохраните его в менеджере паролей\./);
    assert.equal(await page.locator('[name="serverPassword"]').getAttribute('autocomplete'), 'new-password');
    assert.equal(await page.locator('[name="serverPasswordRepeat"]').getAttribute('autocomplete'), 'new-password');

    for (const [password, repeat, messages, enabled] of [
      ['a'.repeat(11), 'a'.repeat(11), ['Пароль короче 12 символов'], false],
      ['a'.repeat(12), 'a'.repeat(12), [], true],
      ['a'.repeat(12), 'aaaa', ['Пароли не совпадают'], false],
      [`\u{1F511}${'a'.repeat(9)}`, `\u{1F511}${'a'.repeat(9)}`, ['Пароль короче 12 символов'], false],
      [`\u{1F511}${'a'.repeat(10)}`, `\u{1F511}${'a'.repeat(10)}`, [], true],
    ]) {
      await choosePassword(page, password, repeat);
      assert.deepEqual(await root.locator('.wisp-field__error').allInnerTexts(), messages, JSON.stringify([password, repeat]));
      assert.equal(await start.isDisabled(), !enabled);
    }
    await choosePassword(page, 'a'.repeat(11), 'a'.repeat(11));
    await shoot(view, 'install-password-short-light');

    await choosePassword(page, '  spaced password  ');
    // The install starts from its button only, not from Enter in a field.
    await page.locator('[name="serverPasswordRepeat"]').press('Enter');
    await settle(page);
    assert.equal(commands(backend, 'ssh_install_agent').length, 0);
    await start.click();
    const call = await backend.call('ssh_install_agent');
    assert.equal(call.args.serverPassword, '  spaced password  ');
    assert.equal(call.args.sessionId, 'ssh-7');
    assert.deepEqual(call.args.appearance, { style: 'glass', brand: 'toffee', theme: 'light', motion: 'system', language: 'ru' });
    await view.finish();
  });

  test('the stream: one request for a double press, rows, 67 %, step 5 of 6, 200 log lines, done, open', async () => {
    const view = await openStep('install', {
      script: (b) => {
        b.hold('ssh_install_agent');
        b.answer('server_open', { url: null });
      },
    });
    const { page, backend } = view;
    await choosePassword(page, 'correct horse battery');
    await page.locator('[data-action="start"]').dblclick();
    const call = await backend.call('ssh_install_agent');
    const channel = call.channel('onEvent');
    const root = page.locator('[data-screen="install"][data-state="running"]');
    await root.waitFor();
    assert.equal(await root.locator('[name="serverPassword"]').count(), 0);
    assert.equal(await root.locator('[data-action="back"]').isDisabled(), true);

    await send(channel, [
      ...STEP_IDS.slice(0, 4).flatMap(stepRun),
      { kind: 'stepStarted', stepId: 'health' },
      { kind: 'stepStarted', stepId: 'reboot' },
      { kind: 'stepFinished', stepId: 'constructor' },
      { kind: 'progress', stepId: 'health' },
      ...Array.from({ length: 250 }, (_, i) => ({ kind: 'log', line: `journal: line ${i}`, key: 'agentJournal', values: { line: `line ${i}` } })),
    ]);
    await root.locator('[data-role="percent"]', { hasText: '67%' }).waitFor();
    assert.match(await text(root.locator('.twk-install__meter')), /Шаг 5 из 6/);
    assert.equal(await root.locator('[role="progressbar"]').getAttribute('aria-valuenow'), '67');
    assert.deepEqual(await statuses(page), [
      'upload:pass', 'systemUser:pass', 'config:pass', 'service:pass', 'health:running', 'deviceKey:pending',
    ]);
    assert.equal(await root.locator('[role="status"][data-role="announce"]').innerText(), 'Проверяем, что агент отвечает');
    await root.locator('.twk-install__log summary').click();
    const lines = (await root.locator('[data-role="log"]').innerText()).split('\n');
    assert.equal(lines.length, 200);
    assert.equal(lines[0], 'Журнал агента: line 50');
    assert.equal(lines.at(-1), 'Журнал агента: line 249');
    // A line without words of the page's own shows as it was sent.
    await page.evaluate(() => window.__twkStep.setLanguage('en'));
    await root.locator('.twk-install__log summary').click();
    await page.waitForFunction(() => document.querySelector('[data-role="log"]').textContent.endsWith('Agent journal: line 249'));
    await page.evaluate(() => window.__twkStep.setLanguage('ru'));
    await root.locator('.twk-install__log summary').click();
    await root.locator('.twk-install__log summary').click();
    assert.equal(commands(backend, 'ssh_install_agent').length, 1);
    await shoot(view, 'install-running-light');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await shoot(view, 'install-running-dark');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));

    await send(channel, [{ kind: 'stepFinished', stepId: 'health' }, ...stepRun('deviceKey'), { kind: 'completed' }]);
    await call.resolve(PROFILE);
    const done = page.locator('[data-screen="install"][data-state="done"]');
    await done.waitFor();
    assert.match(await text(done.locator('h1')), /Агент установлен/);
    assert.match(await text(done.locator('.wisp-callout--success')), /Страница агента откроется в отдельном окне/);
    assert.equal(await done.locator('[data-role="percent"]').innerText(), '100%');
    assert.equal(await done.locator('[data-action="back"]').count(), 0);
    assert.deepEqual(await stepCalls(page), [{ name: 'onInstalled', args: [PROFILE] }]);
    await shoot(view, 'install-done-light');

    await done.locator('[data-action="open"]').click();
    const open = await backend.call('server_open');
    assert.deepEqual(open.args, {
      serverId: PROFILE.id,
      appearance: { style: 'glass', brand: 'toffee', theme: 'light', motion: 'system', language: 'ru' },
    });
    await settle(page);
    assert.deepEqual((await stepCalls(page)).map((c) => c.name), ['onInstalled']);
    await view.finish();
  });

  test('a failed step, then the rejection: the step\'s error stays; Retry (pressed twice) reinstalls once from the first step', async () => {
    const view = await openStep('install', { script: (b) => b.hold('ssh_install_agent') });
    const { page, backend } = view;
    const { call, channel } = await startInstall(view);
    await send(channel, [
      ...stepRun('upload'),
      { kind: 'stepStarted', stepId: 'systemUser' },
      { kind: 'log', line: `useradd: ${HOSTILE}` },
      { kind: 'stepFailed', stepId: 'systemUser', code: 'INSTALL_COMMAND_FAILED', message: `useradd завершилась с кодом 9: ${HOSTILE}` },
    ]);
    await call.reject({ code: 'INSTALL_COMMAND_FAILED', message: 'другое сообщение команды' });
    const failed = page.locator('[data-screen="install"][data-state="failed"]');
    await failed.waitFor();
    const notice = failed.locator('.twk-error-notice');
    assert.match(await text(notice), /Команда на сервере завершилась с ошибкой/);
    assert.equal(await text(notice.locator('.twk-error-notice__text')), 'Команда на сервере завершилась с ошибкой. Текст ошибки ниже: по нему видно, чего не хватило.');
    // The details are collapsed: the code and the message as the event sent them.
    assert.equal(await notice.locator('details').getAttribute('open'), null);
    await notice.locator('summary').click();
    assert.equal(await text(notice.locator('code')), `INSTALL_COMMAND_FAILED: useradd завершилась с кодом 9: ${HOSTILE}`);
    assert.deepEqual(await statuses(page), [
      'upload:pass', 'systemUser:fail', 'config:pending', 'service:pending', 'health:pending', 'deviceKey:pending',
    ]);
    assert.equal(await failed.locator('[data-role="percent"]').innerText(), '17%');
    await failed.locator('.twk-install__log summary').click();
    // Words of the page's own where the line has a key it knows, else the line as sent.
    const log = await failed.locator('[data-role="log"]').innerText();
    assert.match(log, /^Скачиваем агента для x86_64 с tarnwick\.brellan\.com\n/);
    assert.match(log, /\nuseradd: <img src=x/);
    await noInjectedMarkup(page);
    assert.equal(await failed.locator('[data-action="back"]').isDisabled(), false);
    await shoot(view, 'install-failed-light');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await shoot(view, 'install-failed-dark');

    await failed.locator('[data-action="retry"]').dblclick();
    const again = await backend.call('ssh_install_agent', { nth: 2 });
    assert.deepEqual(
      { sessionId: again.args.sessionId, serverPassword: again.args.serverPassword },
      { sessionId: 'ssh-7', serverPassword: 'correct horse battery' },
    );
    const running = page.locator('[data-screen="install"][data-state="running"]');
    await running.waitFor();
    assert.deepEqual(await statuses(page), STEP_IDS.map((id) => `${id}:pending`));
    assert.equal(await running.locator('.twk-install__log').count(), 0);
    assert.equal(await running.locator('.twk-error-notice').count(), 0);
    await settle(page);
    assert.equal(commands(backend, 'ssh_install_agent').length, 2);
    await again.channel('onEvent').send({ kind: 'stepStarted', stepId: 'upload' });
    await running.locator('[data-step="upload"][data-status="running"]').waitFor();
    await again.reject({ code: 'SSH_SESSION_NOT_FOUND', message: 'сессия не найдена или закрыта' });
    await page.locator('[data-screen="install"][data-state="failed"]').waitFor();
    assert.match(await text(page.locator('.twk-error-notice')), /Соединение с сервером закрылось/);
    assert.deepEqual((await statuses(page)).slice(0, 2), ['upload:running', 'systemUser:pending']);
    await view.finish();
  });

  test('after completion a failed save shows the error and Retry, and the wizard is not told', async () => {
    const view = await openStep('install', { script: (b) => b.hold('ssh_install_agent') });
    const { page } = view;
    const { call, channel } = await startInstall(view);
    await send(channel, [...STEP_IDS.flatMap(stepRun), { kind: 'completed' }]);
    await call.reject({ code: 'SERVERS_IO', message: 'servers.json: нет места' });
    const failed = page.locator('[data-screen="install"][data-state="failed"]');
    await failed.waitFor();
    assert.match(await text(failed.locator('h1')), /Агент установлен/);
    assert.equal(await failed.locator('.wisp-callout--success').count(), 1);
    assert.match(await text(failed.locator('.twk-error-notice')), /Не удалось прочитать или записать список серверов/);
    assert.equal(await failed.locator('[data-action="retry"]').count(), 1);
    assert.deepEqual(await stepCalls(page), []);
    await view.finish();
  });

  test('opening the server fails: its error, then Retry installation', async () => {
    const view = await openStep('install', {
      script: (b) => {
        installsToTheEnd(b);
        b.reject('server_open', { code: 'SERVER_AGENT_SILENT', message: 'агент не ответил на /api/v1/health' });
      },
    });
    const { page, backend } = view;
    await choosePassword(page, 'correct horse battery');
    await page.locator('[data-action="start"]').click();
    await page.locator('[data-screen="install"][data-state="done"] [data-action="open"]').dblclick();
    await page.locator('[data-screen="install"][data-state="failed"]').waitFor();
    assert.equal(commands(backend, 'server_open').length, 1);
    assert.match(await text(page.locator('.twk-error-notice')), /Агент на сервере не отвечает/);
    assert.equal(await page.locator('[data-action="retry"]').count(), 1);
    await view.finish();
  });
});

describe('a failed sudo', BOUND, () => {
  // Like every failure: the error with Retry, and Back to checks beside it.
  test('INSTALL_SUDO_PASSWORD_REQUIRED: the error, Retry and Back to checks', async () => {
    const code = 'INSTALL_SUDO_PASSWORD_REQUIRED';
    const message = 'для sudo нужен пароль, а вход выполнен по ключу';
    const view = await openStep('install', { script: (b) => b.hold('ssh_install_agent') });
    const { page } = view;
    const { call, channel } = await startInstall(view);
    await send(channel, [{ kind: 'stepStarted', stepId: 'upload' }, { kind: 'stepFailed', stepId: 'upload', code, message }]);
    await call.reject({ code, message });
    const failed = page.locator('[data-screen="install"][data-state="failed"]');
    await failed.waitFor();
    assert.match(await text(failed.locator('.twk-error-notice')), /Для sudo нужен пароль/);
    assert.equal(await failed.locator('[data-action="retry"]').getAttribute('data-variant'), 'primary');
    const back = failed.locator('[data-action="back"]');
    assert.equal(await back.count(), 1);
    assert.equal(await text(back), 'Назад к проверке');
    await shoot(view, 'install-sudo-password');
    await view.finish();
  });
});

// ---- the same steps inside the main page's wizard ---------------------------

describe('in the main page', BOUND, () => {
  // Started by the first test here: the other entries of this file run
  // none of these tests.
  let started;
  const mainPages = () => (started ??= startHarness());
  after(() => started?.then((h) => h.close(), () => {}));

  const KNOWN = { hostKey: { algorithm: 'ssh-ed25519', fingerprint: 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8' }, status: { kind: 'known' } };

  /**
   * Opens the main page and signs in to a known host: the checks step shows.
   * Each sign-in gets the next session id, from ssh-3 on.
   */
  async function toChecks(script, { language = 'ru' } = {}) {
    let sessions = 2;
    const view = await (await mainPages()).open('/index.html', {
      label: 'main',
      storage: { 'twk.language': language },
      script: (backend) => {
        answerMainPageStart(backend);
        backend.answer('ssh_probe_host', KNOWN);
        backend.answer('ssh_connect', () => `ssh-${(sessions += 1)}`);
        backend.answer('ssh_disconnect', null);
        script?.(backend);
      },
    });
    const { page } = view;
    await page.locator('[data-screen="welcome"] [data-action="next"]').click();
    const form = page.locator('[data-screen="connect"]');
    await form.locator('input[name="host"]').fill('203.0.113.7');
    await form.locator('input[name="password"]').fill('ssh login secret');
    await form.locator('[data-action="next"]').click();
    await page.locator('[data-screen="preflight"]').waitFor();
    return view;
  }

  // The page's notifications over an in-memory plug-in, connected before
  // the install starts.
  async function withNotifications(script) {
    const plugin = new MemoryNotificationPlugin();
    const view = await toChecks((b) => {
      b.answer('notifications_exit_arm', null).answer('notifications_exit_ready', null);
      plugin.install(b);
      script(b);
    });
    await view.backend.call('notifications_exit_arm');
    return { ...view, plugin };
  }
  const readyNotice = `install/${PROFILE.id}`;

  test('checks, install, done, open: the session ends after the install, "Сервер готов" is posted, the server opens', async () => {
    const view = await withNotifications((b) => {
      b.answer('ssh_run_preflight', report());
      b.hold('ssh_install_agent');
      b.answer('server_open', { url: null });
    });
    const { page, backend, plugin } = view;
    await page.locator('[data-screen="preflight"][data-state="report"] [data-action="install"]').click();
    await page.locator('[data-screen="install"]').waitFor();
    assert.equal(await page.locator('.wisp-stepper__counter').innerText(), '5 / 5 · Установка агента');
    await choosePassword(page, 'correct horse battery');
    await page.locator('[data-action="start"]').click();
    const call = await backend.call('ssh_install_agent');
    assert.equal(call.args.sessionId, 'ssh-3');
    await send(call.channel('onEvent'), [...STEP_IDS.flatMap(stepRun), { kind: 'completed' }]);
    assert.equal(commands(backend, 'ssh_disconnect').length, 0);
    await call.resolve(PROFILE);
    await page.locator('[data-screen="install"][data-state="done"]').waitFor();
    await backend.until(() => commands(backend, 'ssh_disconnect').length === 1, 'the finished session ended');
    assert.deepEqual(commands(backend, 'ssh_disconnect')[0].args, { sessionId: 'ssh-3' });
    await page.locator(`.kvr-notices .kvr-notice[data-notice-id="${readyNotice}"]`, { hasText: 'Сервер готов' }).waitFor();
    await backend.until(() => plugin.document.history.some((n) => n.id === readyNotice), 'the notice saved');
    await page.locator('[data-action="open"]').click();
    const open = await backend.call('server_open');
    assert.equal(open.args.serverId, PROFILE.id);
    assert.equal(open.args.appearance.style, 'glass');
    await view.finish();
  });

  // Settings… from the tray while the backend installs: the welcome step
  // shows, and the install's late answer is dropped: no notice says the
  // server is ready, and the session is left to the backend.
  test('Settings from the tray during the install: the late answer posts no notice', async () => {
    const view = await withNotifications((b) => {
      b.answer('ssh_run_preflight', report());
      b.hold('ssh_install_agent');
    });
    const { page, backend, plugin } = view;
    await page.locator('[data-screen="preflight"][data-state="report"] [data-action="install"]').click();
    await choosePassword(page, 'correct horse battery');
    await page.locator('[data-action="start"]').click();
    const call = await backend.call('ssh_install_agent');
    await send(call.channel('onEvent'), STEP_IDS.flatMap(stepRun));
    await backend.listening('wisp-tray-settings');
    await backend.emit('wisp-tray-settings');
    await page.locator('[data-screen="welcome"]').waitFor();
    await send(call.channel('onEvent'), [{ kind: 'completed' }]);
    await call.resolve(PROFILE);
    await settle(page);
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.kvr-notice').count(), 0);
    assert.deepEqual(plugin.document.history.map((n) => n.id), []);
    assert.equal(commands(backend, 'ssh_disconnect').length, 0);
    assert.equal(await page.locator('[data-screen="install"]').count(), 0);
    await view.finish();
  });

  // The session is gone in the middle of the install: the notice says so,
  // Retry installs again on the same session; no sign-in form of the step's
  // own. In English, what the user reads is English: the log's keyed lines
  // are worded by the page.
  test('a session gone mid-install: its notice and Retry; English throughout', async () => {
    const view = await toChecks((b) => {
      b.answer('ssh_run_preflight', report());
      b.hold('ssh_install_agent');
    }, { language: 'en' });
    const { page, backend } = view;
    await page.locator('[data-screen="preflight"][data-state="report"] [data-action="install"]').click();
    await choosePassword(page, 'correct horse battery');
    await page.locator('[data-action="start"]').click();
    const first = await backend.call('ssh_install_agent');
    await send(first.channel('onEvent'), [...stepRun('upload'), { kind: 'stepStarted', stepId: 'systemUser' }]);
    await first.reject({ code: 'SSH_SESSION_NOT_FOUND', message: 'сессия не найдена или закрыта' });
    const failed = page.locator('[data-screen="install"][data-state="failed"]');
    await failed.waitFor();
    assert.equal(await text(failed.locator('.twk-error-notice__text')), 'The connection to the server was closed. Connect again.');
    assert.equal(await failed.locator('[data-screen="reconnect"], input[name="reconnectSecret"]').count(), 0);
    await failed.locator('.twk-install__log summary').click();
    const log = await failed.locator('[data-role="log"]').innerText();
    assert.deepEqual(log.split('\n'), [
      'Downloading the agent for x86_64 from tarnwick.brellan.com',
      'Agent 0.7.2 for x86_64 · 5120 KB · SHA-256 0123456789abcdef',
      'Sent 100% of the agent file',
      'Agent installed at /opt/tarnwick/tarnwick-agent',
    ]);
    const visible = await page.locator('body').innerText();
    assert.doesNotMatch(visible, /[\u0400-\u04FF]/u, visible);
    await shoot(view, 'install-session-gone-en');

    await failed.locator('[data-action="retry"]').click();
    const again = await backend.call('ssh_install_agent', { nth: 2 });
    assert.deepEqual(
      { sessionId: again.args.sessionId, serverPassword: again.args.serverPassword },
      { sessionId: 'ssh-3', serverPassword: 'correct horse battery' },
    );
    assert.equal(commands(backend, 'ssh_connect').length, 1);
    await send(again.channel('onEvent'), [...STEP_IDS.flatMap(stepRun), { kind: 'completed' }]);
    await again.resolve(PROFILE);
    await page.locator('[data-screen="install"][data-state="done"]').waitFor();
    await view.finish();
  });

  test('a session gone during the checks: its notice, Retry and Back; no sign-in form', async () => {
    const view = await toChecks((b) => {
      let runs = 0;
      b.answer('ssh_run_preflight', () => {
        runs += 1;
        if (runs === 1) throw { code: 'SSH_SESSION_NOT_FOUND', message: 'сессия не найдена или закрыта' };
        return report();
      });
    });
    const { page, backend } = view;
    const failed = page.locator('[data-screen="preflight"][data-state="failed"]');
    await failed.waitFor();
    assert.equal(await text(failed.locator('.twk-error-notice__text')), 'Соединение с сервером закрылось. Подключитесь заново.');
    assert.equal(await failed.locator('[data-screen="reconnect"], input[name="reconnectSecret"]').count(), 0);
    assert.equal(await failed.locator('[data-action="back"]').count(), 1);
    await shoot(view, 'checks-session-gone-ru');
    await failed.locator('[data-action="retry"]').click();
    await page.locator('[data-screen="preflight"][data-state="report"]').waitFor();
    assert.deepEqual(commands(backend, 'ssh_run_preflight').map((c) => c.args), [{ sessionId: 'ssh-3' }, { sessionId: 'ssh-3' }]);
    assert.equal(commands(backend, 'ssh_connect').length, 1);
    await view.finish();
  });

  test('a key sign-in whose sudo wants a password: the check says so, as any failed check', async () => {
    const view = await toChecks((b) =>
      b.answer('ssh_run_preflight', report({ privileges: { status: 'fail', messageKey: 'privileges.sudoPasswordKeyLogin' } })),
    );
    const { page } = view;
    const row = page.locator('[data-check="privileges"][data-status="fail"]');
    await row.waitFor();
    assert.match(await text(row), /sudo просит пароль, а вход выполнен по ключу/);
    assert.equal(await page.locator('[data-screen="preflight"] [data-role="blocked"]').count(), 1);
    assert.equal(await page.locator('[data-action="use-password"]').count(), 0);
    assert.equal(await page.locator('[data-screen="preflight"] [data-action="install"]').isDisabled(), true);
    await shoot(view, 'checks-sudo-needs-password-ru');
    await view.finish();
  });

  test('Back to checks runs the checks again on the same session', async () => {
    const view = await toChecks((b) => b.answer('ssh_run_preflight', report()));
    const { page, backend } = view;
    await page.locator('[data-screen="preflight"][data-state="report"] [data-action="install"]').click();
    await page.locator('[data-screen="install"] [data-action="back"]').click();
    await page.locator('[data-screen="preflight"][data-state="report"]').waitFor();
    assert.deepEqual(commands(backend, 'ssh_run_preflight').map((c) => c.args), [{ sessionId: 'ssh-3' }, { sessionId: 'ssh-3' }]);
    assert.equal(commands(backend, 'ssh_disconnect').length, 0);
    await view.finish();
  });

  test('Back while the checks run: the connect step at once, the session ends, the late report is dropped', async () => {
    const view = await toChecks((b) => b.hold('ssh_run_preflight'));
    const { page, backend } = view;
    await page.locator('[data-screen="preflight"][data-state="loading"] [data-action="back"]').click();
    await page.locator('[data-screen="connect"]').waitFor();
    await backend.until(() => commands(backend, 'ssh_disconnect').length === 1, 'the session ended');
    await (await backend.call('ssh_run_preflight')).resolve(report());
    await settle(page);
    assert.equal(await page.locator('[data-screen="preflight"]').count(), 0);
    assert.equal(await page.locator('[data-screen="connect"] input[name="password"]').inputValue(), '');
    await view.finish();
  });

  // The list's status region says it once: it is on the page, empty, before
  // the list has loaded, and neither a later render of the step nor a later
  // showing of it says it again.
  test('access restored: the session ends, the welcome step\'s list holds the server and says so once', async () => {
    const view = await toChecks((b) => {
      b.answer('ssh_run_preflight', report({ existingAgent: { status: 'warn', messageKey: 'existingAgent.present' } }));
      b.answer('server_recover_access', PROFILE);
    });
    const { page, backend } = view;
    await page.locator('[data-screen="recovery"] [name="recoveryPassword"]').fill('my server password');
    backend.answer('servers_list', [PROFILE]);
    const recorder = await recordLiveRegions(page);
    await page.locator('[data-screen="recovery"] [data-action="recover"]').click();
    await page.locator(`[data-screen="welcome"] li[data-server="${PROFILE.id}"]`).waitFor();
    assert.equal(await page.locator('[data-screen="servers"]').count(), 0);
    assert.deepEqual(commands(backend, 'server_recover_access').map((c) => c.args), [{ sessionId: 'ssh-3', password: 'my server password' }]);
    await backend.until(() => commands(backend, 'ssh_disconnect').length === 1, 'the session ended');
    const said = 'status: Доступ к «203.0.113.7» возвращён';
    await page.waitForFunction((line) => window.__twkHeard.includes(line), said);
    const region = page.locator('[data-screen="welcome"] [data-role="servers-status"]');
    assert.equal(await region.innerText(), 'Доступ к «203.0.113.7» возвращён');
    // A render of the step (another theme) and a new showing of it (Add
    // server, then Back) say nothing more.
    await page.locator('[data-setting="theme"] [data-value="dark"]').click();
    await page.locator('[data-screen="welcome"] [data-action="next"]').click();
    await page.locator('[data-screen="connect"] [data-action="back"]').click();
    await page.locator(`[data-screen="welcome"] li[data-server="${PROFILE.id}"]`).waitFor();
    await settle(page);
    assert.equal(await region.innerText(), '');
    assert.deepEqual((await recorder.heard()).filter((line) => line.includes('203.0.113.7')), [said]);
    assert.deepEqual(await recorder.silent(), []);
    await view.finish();
  });
});
