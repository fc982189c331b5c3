// Accessibility of the main page's screens in chromium: axe-core's WCAG 2.0
// and 2.1 A and AA rules over every screen state in each palette and theme
// (the first states also at 360 px), and a keyboard table for the wizard:
// a key pressed with the focus on one element, where the focus is after the
// page answered. The focus is never left on the page body.
// Each state is judged at rest (tests/support/axe.js: atRest) and reached
// with the system's reduced motion, which the kit honours; one test reaches
// a few states in full motion and checks that they settle to the same
// colours.
// The server-check and install states run in the test-only step page
// (tests/screens/; harness.js: screenPagesOnDemand).
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { atRest, restingColours, violationsEverywhere } from '../support/axe.js';
import { openMainPage } from '../support/main-page.js';
import { recordLiveRegions } from '../support/live-regions.js';
import { MemoryNotificationPlugin } from '../support/notification-plugin.js';
import { BOUND, ED25519, PROFILE, report, STEP_IDS } from '../support/wizard-fixtures.js';
import { screenPagesOnDemand, startHarness } from './harness.js';

const probeOf = (kind, extra = {}) => ({ hostKey: ED25519, status: { kind, ...extra } });
const AUTH_FAILED = { code: 'SSH_AUTH_FAILED', message: 'неверный логин, пароль или ключ' };

let pages;
// The step page's build and browser, made when a test first opens a step:
// a run of the main page's states alone needs neither.
const steps = screenPagesOnDemand('twk-a11y-steps-');
const stepPages = steps.pages;
after(async () => {
  await Promise.all([pages?.then((h) => h.close(), () => {}), steps.close()]);
});

// The main page's browser, started when a test first opens the main page:
// the entries of the step page's states need none.
const openMain = async (options) => openMainPage(await (pages ??= startHarness()), options);

/** Where the focus is, as a test names it. */
const focusName = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    if (el.dataset.action) return `button:${el.dataset.action}`;
    if (el.classList.contains('wisp-segmented__btn')) return `option:${el.dataset.value}${el.getAttribute('aria-pressed') === 'true' ? ' chosen' : ''}`;
    if (el.name) return `input:${el.name}`;
    if (el.getAttribute('role') === 'switch') return `switch:${el.dataset.setting}`;
    if (el.closest('.twk-error-notice')) return 'error notice';
    if (el.localName === 'h1') return `h1:${el.closest('[data-screen]')?.dataset.screen ?? ''}`;
    if (el.getAttribute('role')?.startsWith('menuitem')) return `menu item:${el.textContent.trim()}`;
    const server = el.closest('li[data-server]')?.dataset.server;
    if (server) return `${server} ${el.classList.contains('wisp-menu__trigger') ? 'more' : 'row'}`;
    const entry = el.closest('.wisp-history-entry');
    if (entry) return el === entry ? `entry:${entry.dataset.noticeId}` : `entry:${entry.dataset.noticeId} ${el.className.split(' ').at(-1)}`;
    if (el.localName === 'h2') return `h2:${el.textContent.trim()}`;
    const label = el.getAttribute('aria-label');
    return label ? `${el.localName}:${label}` : el.localName;
  });

/**
 * Whether the focused element shows where the focus is: a ring (box-shadow)
 * or outline whose colour stands 3:1 against the background behind the
 * element. The ring is judged as drawn: its colour's alpha times the opacity
 * of the element and its ancestors, laid over that background. Answers null
 * when it does, else what is wrong.
 */
const focusRingProblem = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const rgb = (text) => (text.match(/rgba?\([^)]*\)/g) ?? []).map((c) => c.match(/[\d.]+/g).map(Number));
    const luminance = ([r, g, b]) => {
      const lin = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const contrast = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    let background = [255, 255, 255];
    for (let node = el.parentElement; node; node = node.parentElement) {
      const [colour] = rgb(getComputedStyle(node).backgroundColor);
      if (colour && (colour[3] ?? 1) > 0) {
        background = colour;
        break;
      }
    }
    let opacity = 1;
    for (let node = el; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    const drawn = (c) => {
      const alpha = (c[3] ?? 1) * opacity;
      return [0, 1, 2].map((i) => c[i] * alpha + background[i] * (1 - alpha));
    };
    const style = getComputedStyle(el);
    let colours = [];
    if (style.boxShadow !== 'none') colours.push(...rgb(style.boxShadow).filter((c) => (c[3] ?? 1) > 0));
    if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) colours.push(...rgb(style.outlineColor));
    // A text field's ring in the colour of its own border at rest (an
    // invalid field's danger border) only thickens that border: it does not
    // show the focus.
    if (el.matches('.wisp-input')) {
      const twin = el.cloneNode();
      el.after(twin);
      const [border] = rgb(getComputedStyle(twin).borderTopColor);
      twin.remove();
      if (border) colours = colours.filter((c) => c.slice(0, 3).join() !== border.slice(0, 3).join());
    }
    if (colours.length === 0) return `no ring on ${el.outerHTML.slice(0, 80)}`;
    const best = Math.max(...colours.map((c) => contrast(drawn(c), background)));
    return best >= 3 ? null : `ring ${best.toFixed(2)}:1 on ${el.outerHTML.slice(0, 80)}`;
  });

/**
 * For a focused control that is busy (it keeps the focus while it waits) or
 * unavailable, and for a focused text field: what is wrong with its ring,
 * else null. Judged once the ring has finished coming in (the busy state
 * lasts until the test answers).
 */
async function busyRingProblem(page) {
  if (!(await page.evaluate(() => document.activeElement?.matches('[aria-busy="true"], [aria-disabled="true"], .wisp-input')))) return null;
  await atRest(page);
  return focusRingProblem(page);
}

// The servers of the list rows and the centre's history.
const ALPHA = { id: 'alpha.example:22', target: { host: 'alpha.example', port: 22, user: 'root' }, installedAt: 1, agentVersion: '0.5.0' };
const BETA = { ...ALPHA, id: 'beta.example:22', target: { ...ALPHA.target, host: 'beta.example' } };
const OUTDATED = { ...ALPHA, agentVersion: '0.4.0' };
const entry = (id) => ({ id, title: `Событие ${id}`, body: 'Что случилось.', kind: 'info', status: 'completed', channel: 'in-app', progress: null, duration: null, cancellable: null, actionable: null, read: false });

const screen = (page, name, state) => page.locator(`[data-screen="${name}"]${state ? `[data-state="${state}"]` : ''}`).first();
// A row's menu button, once its menu has wired it (it then names its pop-up):
// a click or key before that does nothing.
const menuButton = (server) => `li[data-server="${server.id}"] .wisp-menu__trigger[aria-haspopup="menu"]`;

// ---- the states -------------------------------------------------------------

// Each state: how to reach it from a fresh page; `narrow` checks 360 px too.
const openConnect = async (view) => {
  await view.page.locator('[data-screen="welcome"] [data-action="next"]').click();
  await screen(view.page, 'connect').waitFor();
};
const submitConnect = async (view, probe) => {
  await openConnect(view);
  if (probe) view.backend.answer('ssh_probe_host', probe);
  await view.page.locator('input[name="host"]').fill('example.org');
  await view.page.locator('input[name="password"]').fill('secret');
  await view.page.locator('[data-action="next"]').click();
};
const toFingerprint = (kind, extra) => async (view) => {
  await submitConnect(view, probeOf(kind, extra));
  await screen(view.page, 'fingerprint').waitFor();
};
const openUpdateCheck = async (view) => {
  // The wizard listens once it is shown.
  await screen(view.page, 'welcome').waitFor();
  await view.backend.listening('wisp-tray-check-updates');
  view.backend.hold('app_update_check');
  await view.backend.emit('wisp-tray-check-updates');
  const call = await view.backend.call('app_update_check', { nth: 2 });
  await screen(view.page, 'update-check', 'checking').waitFor();
  return call;
};

const MAIN_STATES = [
  ['welcome', async (view) => screen(view.page, 'welcome').waitFor(), { narrow: true }],
  ['connect', openConnect, { narrow: true }],
  [
    'connect with field errors',
    async (view) => {
      await openConnect(view);
      await view.page.locator('[data-action="next"]').click();
      await view.page.locator('.wisp-field[data-state="error"]').first().waitFor();
    },
  ],
  [
    'connect with a failed probe',
    async (view) => {
      view.backend.reject('ssh_probe_host', { code: 'SSH_TIMEOUT', message: 'timed out' });
      await submitConnect(view);
      await view.page.locator('.twk-error-notice').waitFor();
      await view.page.locator('.twk-error-notice summary').click();
    },
  ],
  ['fingerprint, new key', toFingerprint('new'), { narrow: true }],
  ['fingerprint, changed key', toFingerprint('changed', { previous: 'SHA256:previousKeyOfThisServerXXXXXXXXXXXXXXXXXX' }), { narrow: true }],
  [
    'fingerprint, failed connection',
    async (view) => {
      view.backend.answer('ssh_trust_host', null).reject('ssh_connect', { code: 'SSH_TIMEOUT', message: 'сервер не ответил вовремя' });
      await toFingerprint('new')(view);
      await view.page.locator('[data-action="trust"]').click();
      await view.page.locator('.twk-error-notice').waitFor();
    },
  ],
  ['update check, checking', openUpdateCheck],
  [
    'update check, up to date',
    async (view) => {
      (await openUpdateCheck(view)).resolve(null);
      await screen(view.page, 'update-check', 'upToDate').waitFor();
    },
  ],
  [
    'update check, failed',
    async (view) => {
      (await openUpdateCheck(view)).reject({ code: 'APP_UPDATE_UNREACHABLE', message: 'no route' });
      await screen(view.page, 'update-check', 'failed').waitFor();
    },
  ],
  [
    'servers screen with a failed opening',
    async (view) => {
      await screen(view.page, 'welcome').waitFor();
      view.backend
        .answer('servers_list', [PROFILE, { ...PROFILE, id: '[2001:db8::7]:2222', target: { host: '2001:db8::7', port: 2222, user: 'ops' } }])
        .reject('server_open', { code: 'SERVER_AGENT_SILENT', message: 'агент не ответил' });
      await view.backend.listening('server-left');
      await view.backend.emit('server-left');
      await view.page.locator(`li[data-server="${PROFILE.id}"] .wisp-row__main`).click();
      await view.page.locator('[data-screen="servers"] .twk-error-notice').waitFor();
    },
    { narrow: true },
  ],
  [
    'restoring screen',
    async (view) => screen(view.page, 'restoring').waitFor(),
    { narrow: true, servers: [ALPHA], answers: { server_active: ALPHA.id }, hold: ['server_open'] },
  ],
  [
    'a row’s menu',
    async (view) => {
      await view.page.locator(menuButton(ALPHA)).click();
      await view.page.locator('.wisp-menu__popover:popover-open').waitFor();
    },
    { narrow: true, servers: [ALPHA, BETA] },
  ],
  [
    'the removal dialog',
    async (view) => {
      await view.page.locator(menuButton(ALPHA)).click();
      await view.page.locator('.wisp-menu__popover:popover-open [role="menuitem"]').first().click();
      await view.page.locator('dialog[open] [data-action="forget"]').waitFor();
    },
    { narrow: true, servers: [ALPHA, BETA] },
  ],
  [
    'notification centre with unread entries',
    async (view) => {
      await view.backend.call('notifications_exit_arm');
      await view.page.locator('.wisp-history-bell').click();
      await view.page.locator('.wisp-history-entry').first().waitFor();
    },
    { narrow: true, history: [entry('b'), { ...entry('a'), kind: 'error', status: 'failed' }, { ...entry('r'), read: true }] },
  ],
  [
    'notification centre, empty',
    async (view) => {
      await view.backend.call('notifications_exit_arm');
      await view.page.locator('.wisp-history-bell').click();
      await view.page.locator('.wisp-history-empty').waitFor();
    },
    { history: [] },
  ],
  [
    'update dock with a refused download',
    async (view) => {
      (await openUpdateCheck(view)).resolve({ current: '0.4.3', latest: '0.5.0', notesUrl: null, downloadUrl: 'https://example.org/s.exe', installsItself: true });
      view.backend.reject('app_update_install', { code: 'APP_UPDATE_UNTRUSTED', message: 'sha256' });
      await view.page.locator('[data-screen="update-dock"] [data-action="install"]').click();
      await view.page.locator('[data-screen="update-dock"] .twk-error-notice').waitFor();
    },
    { narrow: true },
  ],
];

const openStep = async (name, script, { reducedMotion = 'reduce' } = {}) =>
  (await stepPages()).open(`/steps.html?screen=${name}&session=ssh-7`, {
    label: 'main',
    storage: { 'twk.language': 'ru' },
    script,
    reducedMotion,
  });

const choosePassword = async (page) => {
  for (const name of ['serverPassword', 'serverPasswordRepeat']) await page.locator(`input[name="${name}"]`).fill('correct horse battery');
};
const startInstall = async (view) => {
  await choosePassword(view.page);
  await view.page.locator('[data-action="start"]').click();
  const call = await view.backend.call('ssh_install_agent');
  return { call, channel: call.channel('onEvent') };
};
const stepRun = (id) => [{ kind: 'stepStarted', stepId: id }, { kind: 'log', line: `${id}: ok` }, { kind: 'stepFinished', stepId: id }];

const STEP_STATES = [
  ['checks running', 'preflight', (b) => b.hold('ssh_run_preflight'), (page) => screen(page, 'preflight', 'loading').waitFor()],
  ['checks passed', 'preflight', (b) => b.answer('ssh_run_preflight', report()), (page) => screen(page, 'preflight', 'report').waitFor()],
  [
    'checks blocked',
    'preflight',
    (b) => b.answer('ssh_run_preflight', report({ disk: { status: 'fail', messageKey: 'disk.low', params: { freeGb: '0.4' } }, time: { status: 'warn', messageKey: 'time.unsynced' } })),
    (page) => page.locator('[data-role="blocked"]').waitFor(),
  ],
  [
    'checks failed',
    'preflight',
    (b) => b.reject('ssh_run_preflight', { code: 'SSH_SESSION_NOT_FOUND', message: 'closed' }),
    (page) => screen(page, 'preflight', 'failed').waitFor(),
  ],
  [
    'access recovery with a short password',
    'preflight',
    (b) => b.answer('ssh_run_preflight', report({ existingAgent: { status: 'warn', messageKey: 'existingAgent.present', params: { version: '0.4.1' } } })),
    async (page) => {
      await page.locator('input[name="recoveryPassword"]').fill('short');
      await page.locator('[data-action="recover"]:disabled').waitFor();
    },
  ],
  ['install password', 'install', (b) => b.hold('ssh_install_agent'), (page) => screen(page, 'install', 'password').waitFor()],
  [
    'install running',
    'install',
    (b) => b.hold('ssh_install_agent'),
    async (page, view) => {
      const { channel } = await startInstall(view);
      for (const event of [...stepRun('upload'), { kind: 'stepStarted', stepId: 'systemUser' }]) await channel.send(event);
      await page.locator('.twk-install__log summary').click();
    },
  ],
  [
    'install failed',
    'install',
    (b) => b.hold('ssh_install_agent'),
    async (page, view) => {
      const { call } = await startInstall(view);
      await call.reject({ code: 'AGENT_HEALTH_TIMEOUT', message: 'no answer' });
      await screen(page, 'install', 'failed').waitFor();
    },
  ],
  [
    'install done',
    'install',
    (b) => b.hold('ssh_install_agent'),
    async (page, view) => {
      const { call, channel } = await startInstall(view);
      for (const id of STEP_IDS) for (const event of stepRun(id)) await channel.send(event);
      await channel.send({ kind: 'completed' });
      await call.resolve(PROFILE);
      await screen(page, 'install', 'done').waitFor();
    },
  ],
];

// TWK_TEST_SHARD "k/n" runs every n-th state from the k-th, so that the
// states can run as n tests beside each other.
const [SHARD, SHARDS] = (process.env.TWK_TEST_SHARD ?? '1/1').split('/').map(Number);
const inShard = (_state, index) => index % SHARDS === SHARD - 1;

async function checkEverywhere(view, state, narrow) {
  const lines = [];
  await view.page.setViewportSize({ width: 1100, height: 760 });
  lines.push(...(await violationsEverywhere(view.page, state)));
  if (narrow) {
    await view.page.setViewportSize({ width: 360, height: 760 });
    lines.push(...(await violationsEverywhere(view.page, `${state} (360 px)`)));
  }
  return lines;
}

describe('axe-core, WCAG 2.1 A and AA, every palette and theme', BOUND, () => {
  test('main page states', async () => {
    const found = [];
    for (const [state, reach, { narrow = false, servers, answers = {}, hold = [], history } = {}] of MAIN_STATES.filter(inShard)) {
      const plugin = history && new MemoryNotificationPlugin({ version: 1, dnd: false, history });
      const view = await openMain({
        colorScheme: 'light',
        reducedMotion: 'reduce',
        answers: { ...(servers ? { servers_list: servers } : {}), notifications_exit_arm: null, notifications_exit_ready: null, ...answers },
        script: (backend) => {
          for (const command of hold) backend.hold(command);
          plugin?.install(backend);
        },
      });
      await reach(view);
      found.push(...(await checkEverywhere(view, state, narrow)));
      await view.finish();
    }
    assert.deepEqual(found, []);
  });

  test('server-check and install states', async () => {
    const found = [];
    for (const [state, name, script, reach] of STEP_STATES.filter(inShard)) {
      const view = await openStep(name, script);
      await reach(view.page, view);
      found.push(...(await checkEverywhere(view, state, state === 'checks passed' || state === 'install running')));
      await view.finish();
    }
    assert.deepEqual(found, []);
  });

  // The states above are judged with reduced motion. With full motion the
  // same states move on their way in (entrances, colour changes); at rest
  // they show the same colours, so what axe judged is what every user sees.
  test('motion settles to the colours judged at rest', async () => {
    const mainState = (name) => MAIN_STATES.find(([state]) => state === name)[1];
    const stepState = (name) => STEP_STATES.find(([state]) => state === name);
    const CASES = [
      ['welcome', (reducedMotion) => openMain({ colorScheme: 'light', reducedMotion }), mainState('welcome')],
      [
        'connect with a failed probe',
        (reducedMotion) => openMain({ colorScheme: 'light', reducedMotion }),
        mainState('connect with a failed probe'),
      ],
      ...['checks blocked', 'checks failed'].map((name) => {
        const [, screenName, script, reach] = stepState(name);
        return [name, (reducedMotion) => openStep(screenName, script, { reducedMotion }), (view) => reach(view.page, view)];
      }),
    ];
    for (const [state, open, reach] of CASES) {
      const colours = {};
      for (const motion of ['reduce', 'no-preference']) {
        const view = await open(motion);
        await reach(view);
        colours[motion] = await restingColours(view.page);
        await view.finish();
      }
      assert.ok(colours.reduce.length > 0, state);
      assert.deepEqual(colours['no-preference'], colours.reduce, state);
    }
  });
});

// ---- what is read out ------------------------------------------------------

describe('live regions: each outcome read out once', BOUND, () => {
  test('a manual update check that finds an update', async () => {
    const view = await openMain();
    await screen(view.page, 'welcome').waitFor();
    const recorder = await recordLiveRegions(view.page);
    (await openUpdateCheck(view)).resolve({ current: '0.4.3', latest: '0.5.0', notesUrl: null, downloadUrl: 'https://example.org/s.exe', installsItself: true });
    await view.page.locator('[data-screen="update-dock"]').waitFor();
    await view.page.waitForFunction(() => window.__twkHeard.filter((line) => line.startsWith('status: ')).length >= 2);
    await view.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 100))));
    assert.deepEqual(await recorder.heard(), ['status: Проверка обновлений…', 'status: Доступна версия 0.5.0']);
    await view.finish();
  });

  // The start-up offer: said once as the dock appears (its region there
  // before its words), then only what changes; another language redraws the
  // dock but says nothing again.
  test('the update dock at start: the offer once, then Update fetching the setup program', async () => {
    const view = await openMain({ script: (b) => b.hold('app_update_check').hold('app_update_install') });
    const { page, backend } = view;
    await screen(page, 'welcome').waitFor();
    const recorder = await recordLiveRegions(page);
    await (await backend.call('app_update_check')).resolve({ current: '0.4.3', latest: '0.5.0', notesUrl: null, downloadUrl: 'https://example.org/s.exe', installsItself: true });
    await page.waitForFunction(() => window.__twkHeard.length >= 1);
    const offer = 'status: Вышла Tarnwick 0.5.0 Установлена версия 0.4.3.';
    assert.deepEqual(await recorder.heard(), [offer]);
    await page.locator('[data-screen="update-dock"] [data-action="install"]').press('Enter');
    const install = await backend.call('app_update_install');
    await page.waitForFunction(() => window.__twkHeard.length >= 2);
    await install.reject({ code: 'APP_UPDATE_NONE', message: 'версию отозвали' });
    await page.locator('[data-screen="update-dock"] [role="alert"]').waitFor();
    await page.locator('[data-setting="language"] [data-value="en"]').click();
    await page.locator('[data-screen="update-dock"] h2', { hasText: 'Tarnwick 0.5.0 is out' }).waitFor();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 100))));
    const heard = await recorder.heard();
    assert.deepEqual(heard.filter((line) => line.startsWith('status: ')), [offer, 'status: Скачиваем и проверяем установщик…']);
    assert.equal(heard.filter((line) => line.startsWith('alert: ') && line.includes('APP_UPDATE_NONE')).length >= 1, true);
    assert.deepEqual(await recorder.silent(), []);
    await view.finish();
  });

  test('the restoring screen at start reads out the server it opens', async () => {
    const view = await openMain({ answers: { servers_list: [ALPHA] }, script: (b) => b.hold('server_active').hold('server_open') });
    const active = await view.backend.call('server_active');
    const recorder = await recordLiveRegions(view.page);
    await active.resolve(ALPHA.id);
    await screen(view.page, 'restoring').waitFor();
    await view.page.waitForFunction(() => window.__twkHeard.length >= 1);
    await view.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 100))));
    assert.deepEqual(await recorder.heard(), ['status: Открываем сервер «alpha.example»…']);
    await view.finish();
  });

  test('opening a server from its row', async () => {
    const view = await openMain({ answers: { servers_list: [ALPHA] }, script: (b) => b.hold('server_open') });
    await view.page.locator(`li[data-server="${ALPHA.id}"]`).waitFor();
    const recorder = await recordLiveRegions(view.page);
    await view.page.locator(`li[data-server="${ALPHA.id}"] .wisp-row__main`).focus();
    await view.page.keyboard.press('Enter');
    await view.backend.call('server_open');
    await view.page.waitForFunction(() => window.__twkHeard.length >= 1);
    assert.equal(await view.page.locator(`li[data-server="${ALPHA.id}"] .wisp-row__main`).getAttribute('aria-busy'), 'true');
    assert.deepEqual(await recorder.heard(), [`status: alpha.example: ${await view.page.locator('.wisp-row__now').innerText()}`]);
    await view.finish();
  });
});

describe('live regions: the same words said again', BOUND, () => {
  // Each refusal is a phrase of its own, put into the region as it comes.
  test('launch at sign-in refused twice: read out each time', async () => {
    const view = await openMain({ answers: { 'plugin:autostart|is_enabled': false }, script: (b) => b.hold('plugin:autostart|enable') });
    const { page, backend } = view;
    await page.waitForFunction(() => document.querySelector('[data-setting="autostart"]')?.disabled === false);
    const recorder = await recordLiveRegions(page);
    for (const nth of [1, 2]) {
      await page.waitForFunction(() => document.querySelector('[data-setting="autostart"]')?.getAttribute('aria-busy') !== 'true');
      await page.locator('[data-setting="autostart"]').click();
      (await backend.call('plugin:autostart|enable', { nth })).reject('autostart entry not writable');
      await page.waitForFunction((count) => window.__twkHeard.length >= count, nth);
    }
    const refused = 'status: Не удалось изменить запуск при входе в систему';
    assert.deepEqual(await recorder.heard(), [refused, refused]);
    assert.deepEqual(await recorder.inPlace(), []);
    const kept = view.problems.filter((line) => !/автозапуск не переключился/.test(line));
    assert.equal(view.problems.length - kept.length, 2, view.problems.join('\n'));
    view.problems.splice(0, view.problems.length, ...kept);
    await view.finish();
  });
});

describe('live regions: server outcomes read out once, the focus on the row', BOUND, () => {
  const settled = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 100))));

  test('an agent update that succeeds from its offer', async () => {
    const view = await openMain({ answers: { servers_list: [OUTDATED], agent_latest_version: '0.5.0' }, script: (b) => b.hold('server_update_agent') });
    const offer = view.page.locator(`[data-action="update"][data-for="${OUTDATED.id}"]`);
    await offer.waitFor();
    const recorder = await recordLiveRegions(view.page);
    await offer.focus();
    await view.page.keyboard.press('Enter');
    await (await view.backend.call('server_update_agent')).resolve({ ...OUTDATED, agentVersion: '0.5.0' });
    await offer.waitFor({ state: 'detached' });
    await settled(view.page);
    assert.deepEqual(await recorder.heard(), ['status: alpha.example: Обновляем…', 'status: Агент на «alpha.example» обновлён до версии 0.5.0']);
    assert.deepEqual(await recorder.silent(), []);
    assert.equal(await focusName(view.page), `${OUTDATED.id} row`);
    await view.finish();
  });

  test('a removal reads no “Открываем…”: the row says it is being removed, the list that it is done', async () => {
    const list = [ALPHA, BETA];
    const view = await openMain({ script: (b) => b.answer('servers_list', () => list).hold('server_forget') });
    await removalDialog(view, ALPHA);
    const recorder = await recordLiveRegions(view.page);
    await view.page.locator('dialog[open] [data-action="forget"]').focus();
    await view.page.keyboard.press('Enter');
    const forget = await view.backend.call('server_forget');
    // Said under the open dialog, the row's words wait for it to close.
    await settled(view.page);
    assert.deepEqual(await recorder.heard(), []);
    list.splice(0, 1);
    await forget.resolve(null);
    await view.page.locator(`li[data-server="${ALPHA.id}"]`).waitFor({ state: 'detached' });
    await view.page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await view.page.waitForFunction(() => window.__twkHeard.length >= 2, null, { timeout: 3000 }).catch(() => {});
    assert.deepEqual(await recorder.underModal(), []);
    assert.deepEqual(await recorder.heard(), ['status: alpha.example: Убираем…', 'status: «alpha.example» убран из списка']);
    await view.finish();
  });

  // The list and its rows go with the last server; the status region that
  // says so stays in the page, so the words are not lost with it. The row's
  // "removing" waited for the dialog to close and went with its row: only
  // the outcome is said.
  for (const where of ['the welcome step', 'the servers screen']) {
    test(`removing the last server on ${where}: read out, and the region that said it stays`, async () => {
      const list = [ALPHA];
      const view = await openMain({ script: (b) => b.answer('servers_list', () => list).hold('server_forget') });
      const { page, backend } = view;
      await toServers(view);
      if (where === 'the servers screen') {
        await backend.listening('server-left');
        await backend.emit('server-left');
        await page.locator('[data-screen="servers"] li[data-server]').waitFor();
      }
      await removalDialog(view, ALPHA);
      const recorder = await recordLiveRegions(page);
      await page.locator('[data-role="servers-status"]').evaluate((region) => (window.__twkRegion = region));
      await page.locator('dialog[open] [data-action="forget"]').press('Enter');
      const forget = await backend.call('server_forget');
      list.splice(0, 1);
      await forget.resolve(null);
      await page.locator('.twk-servers').waitFor({ state: 'detached' });
      await page.waitForFunction(() => !document.querySelector('dialog[open]'));
      await page.waitForFunction(() => window.__twkHeard.length >= 1, null, { timeout: 3000 }).catch(() => {});
      await settled(page);
      assert.deepEqual(await recorder.underModal(), []);
      assert.deepEqual(await recorder.heard(), ['status: «alpha.example» убран из списка']);
      assert.deepEqual(await recorder.silent(), []);
      assert.deepEqual(
        await page.evaluate(() => [window.__twkRegion.isConnected, window.__twkRegion.textContent, window.__twkRegion.getAttribute('role')]),
        [true, '«alpha.example» убран из списка', 'status'],
      );
      await view.finish();
    });
  }

  test('a failed restore at start reads out nothing', async () => {
    const view = await openMain({ answers: { servers_list: [ALPHA], server_active: ALPHA.id }, script: (b) => b.hold('server_open') });
    const recorder = await recordLiveRegions(view.page);
    await screen(view.page, 'restoring').waitFor();
    await (await view.backend.call('server_open')).reject({ code: 'SSH_HOST_KEY_MISMATCH', message: 'ключ сервера изменился' });
    await view.page.locator(`[data-screen="welcome"] li[data-server="${ALPHA.id}"]`).waitFor();
    await settled(view.page);
    assert.deepEqual((await recorder.heard()).filter((line) => line.startsWith('alert: ')), []);
    await view.finish();
  });
});

describe('live regions: field messages', BOUND, () => {
  const heardNow = async (page, recorder) => {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
    return recorder.heard();
  };

  test('install password: each message is an alert, read out once as it appears', async () => {
    const view = await openStep('install', (b) => b.hold('ssh_install_agent'));
    const { page } = view;
    const password = page.locator('input[name="serverPassword"]');
    await password.waitFor();
    const recorder = await recordLiveRegions(page);
    await password.focus();
    await page.keyboard.type('abc');
    assert.equal(await page.locator('.wisp-field__error').first().innerText(), 'Пароль короче 12 символов');
    assert.deepEqual(await heardNow(page, recorder), ['alert: Пароль короче 12 символов']);
    await page.locator('input[name="serverPasswordRepeat"]').focus();
    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    assert.deepEqual(await heardNow(page, recorder), ['alert: Пароль короче 12 символов', 'alert: Пароли не совпадают']);
    assert.equal(await password.getAttribute('aria-invalid'), 'true');
    await view.finish();
  });

  test('recovery: Enter in the field sends nothing; a refused password leaves the field as it is, the notice says why', async () => {
    const view = await openStep('preflight', (b) => {
      b.answer('ssh_run_preflight', report({ existingAgent: { status: 'warn', messageKey: 'existingAgent.present', params: { version: '0.4.1' } } }));
      b.hold('server_recover_access');
    });
    const { page, backend } = view;
    const field = page.locator('input[name="recoveryPassword"]');
    await field.fill('a wrong password');
    await field.press('Enter');
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
    assert.deepEqual(backend.calls.filter((c) => c.command === 'server_recover_access'), []);
    await page.locator('[data-action="recover"]').click();
    await (await backend.call('server_recover_access')).reject({ code: 'RECOVERY_FAILED', message: 'пароль сервера не подошёл: SERVER_PASSWORD_WRONG' });
    await page.locator('.twk-error-notice').waitFor();
    assert.equal(await field.getAttribute('aria-invalid'), null);
    assert.equal(await field.inputValue(), 'a wrong password');
    await view.finish();
  });
});

// ---- the keyboard table ----------------------------------------------------

// The welcome step with its server list; the removal dialog of `server`,
// reached with the keyboard from the row's menu button.
const toServers = async (view) => {
  await view.page.locator('li[data-server]').first().waitFor();
};
const removalDialog = async (view, server) => {
  await toServers(view);
  await view.page.locator(menuButton(server)).focus();
  await view.page.keyboard.press('Enter');
  await view.page.keyboard.press('Enter');
  await view.page.locator('dialog[open] [data-action="forget"]').waitFor();
};
// The notification centre, opened from its bell.
const openCentre = async (view) => {
  await view.backend.call('notifications_exit_arm');
  await view.page.locator('.wisp-history-bell').click();
  await view.page.locator('.wisp-history-entry').first().waitFor();
};

describe('keyboard: where the focus goes', BOUND, () => {
  // name, how to get there (returns a function that answers the pending
  // request, or nothing), the element to focus, the key, focus after the key,
  // focus after the answer
  const TABLE = [
    [
      'Enter on an empty connect form',
      async (view) => openConnect(view),
      'input[name="port"]',
      'Enter',
      'input:host',
      null,
    ],
    ['typing in the host field: the field keeps the focus, ringed', async (view) => openConnect(view), 'input[name="host"]', 'a', 'input:host', null],
    [
      'Enter on Next: the busy button keeps the focus, the new step takes it',
      async (view) => {
        await openConnect(view);
        view.backend.hold('ssh_probe_host');
        await view.page.locator('input[name="host"]').fill('example.org');
        await view.page.locator('input[name="password"]').fill('secret');
        return async () => (await view.backend.call('ssh_probe_host')).resolve(probeOf('new'));
      },
      '[data-action="next"]',
      'Enter',
      'button:next',
      'h1:fingerprint',
    ],
    [
      'Enter on Next, the probe fails: the notice',
      async (view) => {
        await openConnect(view);
        view.backend.hold('ssh_probe_host');
        await view.page.locator('input[name="host"]').fill('example.org');
        await view.page.locator('input[name="password"]').fill('secret');
        return async () => (await view.backend.call('ssh_probe_host')).reject({ code: 'SSH_TIMEOUT', message: '' });
      },
      '[data-action="next"]',
      'Enter',
      'button:next',
      'error notice',
    ],
    [
      'Space on Trust, the connection fails: the notice',
      async (view) => {
        view.backend.answer('ssh_trust_host', null).hold('ssh_connect');
        await toFingerprint('new')(view);
        return async () => (await view.backend.call('ssh_connect')).reject({ code: 'SSH_TIMEOUT', message: '' });
      },
      '[data-action="trust"]',
      ' ',
      'button:trust',
      'error notice',
    ],
    [
      'Space on Trust, the password is refused: the notice on the same step',
      async (view) => {
        view.backend.answer('ssh_trust_host', null).hold('ssh_connect');
        await toFingerprint('new')(view);
        return async () => (await view.backend.call('ssh_connect')).reject(AUTH_FAILED);
      },
      '[data-action="trust"]',
      ' ',
      'button:trust',
      'error notice',
    ],
    [
      'removal of a server from its row: the same button of the next row',
      async (view) => {
        view.backend.hold('server_forget');
        await removalDialog(view, ALPHA);
        return async () => {
          view.servers.splice(0, 1);
          await (await view.backend.call('server_forget')).resolve(null);
          await view.page.locator(`li[data-server="${ALPHA.id}"]`).waitFor({ state: 'detached' });
          await view.page.waitForFunction(() => !document.querySelector('dialog'));
        };
      },
      'dialog[open] [data-action="forget"]',
      'Enter',
      'button:forget',
      `${BETA.id} more`,
      { servers: [ALPHA, BETA] },
    ],
    ...[
      [
        'the servers screen',
        'h1:servers',
        async (view) => {
          await view.backend.listening('server-left');
          await view.backend.emit('server-left');
          await view.page.locator('[data-screen="servers"] li[data-server]').waitFor();
        },
      ],
      ['the welcome step', 'h1:welcome', async () => {}],
    ].map(([where, heading, go]) => [
      `removal of the last server on ${where}: its heading`,
      async (view) => {
        view.backend.hold('server_forget');
        await toServers(view);
        await go(view);
        await removalDialog(view, ALPHA);
        return async () => {
          view.servers.splice(0, 1);
          await (await view.backend.call('server_forget')).resolve(null);
          await view.page.locator('.twk-servers').waitFor({ state: 'detached' });
          await view.page.waitForFunction(() => !document.querySelector('dialog'));
        };
      },
      'dialog[open] [data-action="forget"]',
      'Enter',
      'button:forget',
      heading,
      { servers: [ALPHA] },
    ]),
    [
      'Enter on an agent update offer: the busy button keeps the focus, the updated row takes it',
      async (view) => {
        await view.page.locator(`[data-action="update"][data-for="${OUTDATED.id}"]`).waitFor();
        return async () => (await view.backend.call('server_update_agent')).resolve({ ...OUTDATED, agentVersion: '0.5.0' });
      },
      `[data-action="update"][data-for="${OUTDATED.id}"]`,
      'Enter',
      'button:update',
      `${OUTDATED.id} row`,
      { servers: [OUTDATED], answers: { agent_latest_version: '0.5.0' }, hold: ['server_update_agent'] },
    ],
    [
      'a failed restore at start: the welcome step’s heading, not the page body',
      async (view) => {
        await screen(view.page, 'restoring').waitFor();
        return async () => {
          await (await view.backend.call('server_open')).reject({ code: 'SERVER_AGENT_SILENT', message: 'агент не ответил' });
          await screen(view.page, 'welcome').waitFor();
        };
      },
      'body',
      'Shift',
      'body',
      'h1:welcome',
      { servers: [ALPHA], answers: { server_active: ALPHA.id }, hold: ['server_open'] },
    ],
    // The segmented groups are plain buttons, each its own tab stop; the
    // arrows move nothing and choose nothing.
    ['ArrowRight on the chosen palette: the focus stays, nothing else chosen', async () => {}, '[data-setting="brand"] [aria-pressed="true"]', 'ArrowRight', 'option:toffee chosen', null],
    ['Tab on the chosen language: the other language', async () => {}, '[data-setting="language"] [aria-pressed="true"]', 'Tab', 'option:en', null],
    // A row's menu button is one of the row's stops: the arrows go to the
    // rows above and below, Enter or Space open its menu.
    ['ArrowDown on a row’s menu button: the next row', toServers, menuButton(ALPHA), 'ArrowDown', `${BETA.id} row`, null, { servers: [ALPHA, BETA] }],
    ['ArrowUp on a row’s menu button: the row above', toServers, menuButton(BETA), 'ArrowUp', `${ALPHA.id} row`, null, { servers: [ALPHA, BETA] }],
    ['Enter on a row’s menu button: its menu, first item', toServers, menuButton(ALPHA), 'Enter', 'menu item:Убрать сервер', null, { servers: [ALPHA, BETA] }],
    ['Space on a row’s menu button: its menu, first item', toServers, menuButton(BETA), ' ', 'menu item:Убрать сервер', null, { servers: [ALPHA, BETA] }],
    [
      'Space on the autostart switch keeps the focus; a refusal is told',
      async (view) => {
        await view.page.waitForFunction(() => document.querySelector('[data-setting="autostart"]')?.disabled === false);
        return async () => {
          (await view.backend.call('plugin:autostart|enable')).reject('autostart entry not writable');
          await view.page.locator('[data-role="autostart-status"]', { hasText: 'Не удалось изменить запуск при входе в систему' }).waitFor();
          const problem = view.problems.findIndex((line) => /автозапуск не переключился/.test(line));
          assert.notEqual(problem, -1, view.problems.join('\n'));
          view.problems.splice(problem, 1);
        };
      },
      '[data-setting="autostart"]',
      ' ',
      'switch:autostart',
      'switch:autostart',
      { answers: { 'plugin:autostart|is_enabled': false }, hold: ['plugin:autostart|enable'] },
    ],
    ['ArrowDown on a row: the next row', toServers, `li[data-server="${ALPHA.id}"] .wisp-row__main`, 'ArrowDown', `${BETA.id} row`, null, { servers: [ALPHA, BETA] }],
    ['mark read in the centre: the entry', openCentre, '[data-notice-id="a"] .wisp-history-mark', 'Enter', 'entry:a', null, { history: [entry('b'), entry('a')] }],
    ['remove from the centre: the next entry’s remove', openCentre, '[data-notice-id="b"] .wisp-history-remove', 'Enter', 'entry:a wisp-history-remove', null, { history: [entry('b'), entry('a')] }],
    [
      'Enter on do not disturb while it saves: the button keeps the focus, its ring whole',
      async (view) => {
        await openCentre(view);
        view.plugin.holdSaves();
        return async () => {
          view.plugin.releaseSaves();
          await view.page.waitForFunction(() => document.querySelector('[data-action="dnd"]')?.getAttribute('aria-disabled') !== 'true');
        };
      },
      '[data-action="dnd"]',
      'Enter',
      'button:dnd',
      'button:dnd',
      { history: [entry('a')] },
    ],
    ['remove the last entry: the centre’s heading', openCentre, '[data-notice-id="a"] .wisp-history-remove', 'Enter', 'h2:История уведомлений', null, { history: [entry('a')] }],
    [
      'Tab out of the centre: the next control, the panel stays open (a click elsewhere or the bell closes it)',
      async (view) => {
        await openCentre(view);
        return async () => {
          await view.page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
          if (!(await view.page.evaluate(() => Boolean(document.querySelector('.wisp-history-panel:popover-open'))))) throw new Error('the panel closed when Tab left it');
        };
      },
      '[data-notice-id="a"] .wisp-history-mark',
      'Tab',
      'button:Свернуть',
      'button:Свернуть',
      { history: [entry('a')] },
    ],
    [
      'Enter on Close of the update check: the wizard step',
      async (view) => {
        (await openUpdateCheck(view)).resolve(null);
        await screen(view.page, 'update-check', 'upToDate').waitFor();
      },
      '[data-action="close"]',
      'Enter',
      'h1:welcome',
      null,
    ],
  ];

  test('main page', async () => {
    const rows = [];
    const expected = [];
    const rings = [];
    for (const [name, reach, start, key, afterKey, afterAnswer, { servers = [], history, answers = {}, hold = [] } = {}] of TABLE.filter(inShard)) {
      const list = [...servers];
      const plugin = history && new MemoryNotificationPlugin({ version: 1, dnd: false, history });
      const view = await openMain({
        answers: { notifications_exit_arm: null, notifications_exit_ready: null, ...answers },
        script: (backend) => {
          backend.answer('servers_list', () => list);
          for (const command of hold) backend.hold(command);
          plugin?.install(backend);
        },
      });
      view.servers = list;
      view.plugin = plugin;
      const answer = await reach(view);
      await view.page.locator(start).first().focus();
      await view.page.keyboard.press(key === ' ' ? 'Space' : key);
      await view.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 30))));
      const row = [name, await focusName(view.page)];
      const problem = await busyRingProblem(view.page);
      if (problem) rings.push(`${name}: ${problem}`);
      if (answer) {
        await answer();
        await view.page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
        await view.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 30))));
        row.push(await focusName(view.page));
      } else row.push(null);
      rows.push(row);
      expected.push([name, afterKey, afterAnswer]);
      await view.finish();
    }
    assert.deepEqual(rows, expected);
    assert.deepEqual(rings, []);
  });

  // The step page: the name, the step and how it is scripted, how to get
  // there (returns a function that answers the pending request, or nothing),
  // the element to focus, the key, focus after the key, focus after the
  // answer.
  const STEP_TABLE = [
    [
      'typing a password still too short: the invalid field keeps the focus and the ring every field has',
      'install',
      (b) => b.hold('ssh_install_agent'),
      async (view) => {
        await view.page.locator('input[name="serverPassword"]').fill('abcdefghi');
        await view.page.locator('input[name="serverPassword"][aria-invalid="true"]').waitFor();
      },
      'input[name="serverPassword"]',
      'j',
      'input:serverPassword',
      null,
    ],
    [
      'Tab once out of a too-short password reaches the reveal button',
      'install',
      (b) => b.hold('ssh_install_agent'),
      async (view) => {
        await view.page.locator('input[name="serverPassword"]').fill('abc');
        await view.page.locator('.wisp-field__error').first().waitFor();
      },
      'input[name="serverPassword"]',
      'Tab',
      'button:Показать',
      null,
    ],
    [
      'Enter on Recover: the busy button keeps the focus, a refusal puts it on the notice',
      'preflight',
      (b) => {
        b.answer('ssh_run_preflight', report({ existingAgent: { status: 'warn', messageKey: 'existingAgent.present', params: { version: '0.4.1' } } }));
        b.hold('server_recover_access');
      },
      async (view) => {
        await view.page.locator('input[name="recoveryPassword"]').fill('my server password');
        return async () => (await view.backend.call('server_recover_access')).reject({ code: 'RECOVERY_FAILED', message: 'пароль сервера не подошёл: SERVER_PASSWORD_WRONG' });
      },
      '[data-action="recover"]',
      'Enter',
      'button:recover',
      'error notice',
    ],
    [
      'Enter on Start: the busy step keeps the focus, a failure puts it on the notice',
      'install',
      (b) => b.hold('ssh_install_agent'),
      async (view) => {
        await choosePassword(view.page);
        return async () => (await view.backend.call('ssh_install_agent')).reject({ code: 'AGENT_HEALTH_TIMEOUT', message: '' });
      },
      '[data-action="start"]',
      'Enter',
      'button:open',
      'error notice',
    ],
  ];

  // The step page's rows run beside the second half of the main page's.
  const lastShard = { skip: SHARD !== SHARDS && 'in the last shard' };

  test('step page', lastShard, async () => {
    const rows = [];
    const expected = [];
    const rings = [];
    for (const [name, step, script, reach, start, key, afterKey, afterAnswer] of STEP_TABLE) {
      const view = await openStep(step, script);
      const answer = await reach(view);
      await view.page.locator(start).focus();
      await view.page.keyboard.press(key);
      await view.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 30))));
      const row = [name, await focusName(view.page)];
      const problem = await busyRingProblem(view.page);
      if (problem) rings.push(`${name}: ${problem}`);
      if (answer) {
        await answer();
        await view.page.waitForFunction(() => document.activeElement?.closest('.twk-error-notice') || !document.querySelector('[aria-busy="true"]'));
        await view.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 30))));
        row.push(await focusName(view.page));
      } else row.push(null);
      rows.push(row);
      expected.push([name, afterKey, afterAnswer]);
      await view.finish();
    }
    assert.deepEqual(rows, expected);
    assert.deepEqual(rings, []);
  });

  test('install: Start keeps the focus on the step until the outcome; a failure puts it on the notice, Retry keeps it', lastShard, async () => {
    const view = await openStep('install', (b) => b.hold('ssh_install_agent'));
    const { page, backend } = view;
    await choosePassword(page);
    await page.locator('[data-action="start"]').focus();
    await page.keyboard.press('Enter');
    const first = await backend.call('ssh_install_agent');
    await screen(page, 'install', 'running').waitFor();
    assert.notEqual(await focusName(page), 'body');
    await first.reject({ code: 'AGENT_HEALTH_TIMEOUT', message: '' });
    await screen(page, 'install', 'failed').waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('.twk-error-notice'));
    await page.locator('[data-action="retry"]').focus();
    await page.keyboard.press('Enter');
    const second = await backend.call('ssh_install_agent', { nth: 2 });
    assert.equal(await focusName(page), 'button:open');
    for (const id of STEP_IDS) for (const event of stepRun(id)) await second.channel('onEvent').send(event);
    await second.resolve(PROFILE);
    await screen(page, 'install', 'done').waitFor();
    assert.equal(await focusName(page), 'button:open');
    // No step runs: the status line is empty (the completion notice tells the end).
    assert.equal(await page.locator('[data-role="announce"]').textContent(), '');
    await view.finish();
  });
});
