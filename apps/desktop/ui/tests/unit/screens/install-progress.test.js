import { describe, expect, test } from 'vitest';
import {
  afterRejection,
  applyInstallEvent,
  completionNotice,
  createStartGuard,
  freshProgress,
  INSTALL_STEP_IDS,
  installBackButton,
  installCounter,
  installEndButton,
  installPercent,
  LOG_LINE_KEYS,
  logLineText,
  passwordState,
  runningStep,
} from '../../../src/app/screens/install/install-progress.js';
import { createTranslation } from '../../../src/app/texts/i18n.jsx';

const run = (events, from = freshProgress()) => events.reduce(applyInstallEvent, from);
const started = (id) => ({ kind: 'stepStarted', stepId: id });
const finished = (id) => ({ kind: 'stepFinished', stepId: id });
const astral = '\u{1F511}';

describe('server password', () => {
  test.each([
    ['nothing typed', '', '', { tooShort: false, mismatch: false, valid: false }],
    ['11 characters', 'a'.repeat(11), 'a'.repeat(11), { tooShort: true, mismatch: false, valid: false }],
    ['12 characters twice', 'a'.repeat(12), 'a'.repeat(12), { tooShort: false, mismatch: false, valid: true }],
    ['a repeat that is a prefix', 'a'.repeat(12), 'aaaa', { tooShort: false, mismatch: true, valid: false }],
    ['repeat not typed yet', 'a'.repeat(12), '', { tooShort: false, mismatch: false, valid: false }],
    ['spaces at the ends are kept and count', ' abcdefghij ', ' abcdefghij ', { tooShort: false, mismatch: false, valid: true }],
    ['trimmed repeat is a mismatch', ' abcdefghij ', 'abcdefghij', { tooShort: false, mismatch: true, valid: false }],
    ['an astral character counts two: 12 units', `${astral}${'a'.repeat(10)}`, `${astral}${'a'.repeat(10)}`,
      { tooShort: false, mismatch: false, valid: true }],
    ['an astral character counts two: 11 units', `${astral}${'a'.repeat(9)}`, `${astral}${'a'.repeat(9)}`,
      { tooShort: true, mismatch: false, valid: false }],
  ])('%s', (_name, password, repeat, state) => {
    expect(passwordState(password, repeat)).toEqual(state);
  });
});

describe('events', () => {
  test('fresh progress: every step pending', () => {
    expect(freshProgress()).toEqual({
      steps: { upload: 'pending', systemUser: 'pending', config: 'pending', service: 'pending', health: 'pending', deviceKey: 'pending' },
      log: [], error: null, completed: false,
    });
  });

  test.each([
    ['started', [started('upload')], { upload: 'running' }],
    ['finished', [started('upload'), finished('upload')], { upload: 'pass' }],
    ['failed', [started('config'), { kind: 'stepFailed', stepId: 'config', code: 'INSTALL_CONFIG', message: 'нет места' }],
      { config: 'fail' }],
    ['unknown ids are ignored', [started('reboot'), finished('__proto__'), started('constructor')], {}],
    ['unknown kinds are ignored', [{ kind: 'progress', stepId: 'upload' }, { stepId: 'upload' }, null, 'text', 7], {}],
  ])('%s', (_name, events, steps) => {
    const progress = run(events);
    expect(progress.steps).toEqual({ ...freshProgress().steps, ...steps });
    expect(Object.keys(progress.steps)).toEqual(INSTALL_STEP_IDS);
  });

  test('a failed step sets the error, also for an id it does not know', () => {
    expect(run([{ kind: 'stepFailed', stepId: 'upload', code: 'INSTALL_UPLOAD', message: 'm' }]).error).toEqual({
      code: 'INSTALL_UPLOAD', message: 'm',
    });
    const unknown = run([{ kind: 'stepFailed', stepId: 'x', code: 'SSH_TIMEOUT', message: 'late' }]);
    expect(unknown.steps).toEqual(freshProgress().steps);
    expect(unknown.error).toEqual({ code: 'SSH_TIMEOUT', message: 'late' });
  });

  test('an ignored event hands back the same progress', () => {
    const p = freshProgress();
    expect(applyInstallEvent(p, started('nope'))).toBe(p);
    expect(applyInstallEvent(p, { kind: 'whatever' })).toBe(p);
  });

  test('the progress it is given is left alone', () => {
    const p = freshProgress();
    applyInstallEvent(p, started('upload'));
    applyInstallEvent(p, { kind: 'log', line: 'x' });
    expect(p).toEqual(freshProgress());
  });

  test('250 log lines keep the last 200, in order', () => {
    const progress = run(Array.from({ length: 250 }, (_, i) => ({ kind: 'log', line: `line ${i}` })));
    expect(progress.log).toHaveLength(200);
    expect(progress.log[0]).toEqual({ line: 'line 50' });
    expect(progress.log.at(-1)).toEqual({ line: 'line 249' });
  });

  test('a log line is kept as sent, markup included', () => {
    expect(run([{ kind: 'log', line: '<img src=x onerror=alert(1)>' }]).log).toEqual([{ line: '<img src=x onerror=alert(1)>' }]);
  });

  test('a log line keeps its text, and its key and values (as texts) when it has them', () => {
    const progress = run([
      { kind: 'log', line: 'sent 40%', key: 'uploaded', values: { percent: 40 } },
      { kind: 'log', line: 'journal: <b>x</b>', key: 'agentJournal', values: { line: '<b>x</b>' } },
      { kind: 'log', line: 'agent answers', key: 'agentHealthy', values: null },
      { kind: 'log', line: 'user tarnwick ready' },
      { kind: 'log', key: 'agentHealthy' },
    ]);
    expect(progress.log).toEqual([
      { line: 'sent 40%', key: 'uploaded', values: { percent: '40' } },
      { line: 'journal: <b>x</b>', key: 'agentJournal', values: { line: '<b>x</b>' } },
      { line: 'agent answers', key: 'agentHealthy', values: {} },
      { line: 'user tarnwick ready' },
      { line: '', key: 'agentHealthy', values: {} },
    ]);
  });

  test('completed', () => {
    expect(run([{ kind: 'completed' }]).completed).toBe(true);
  });
});

describe('percentage and counter', () => {
  test.each([
    [0, 0], [1, 17], [2, 33], [3, 50], [4, 67], [5, 83], [6, 100],
  ])('%i finished steps → %i %%', (n, percent) => {
    const events = INSTALL_STEP_IDS.slice(0, n).flatMap((id) => [started(id), finished(id)]);
    expect(installPercent(run(events))).toBe(percent);
  });

  test('four passes and the fifth running: 67 %, step 5 of 6, the fifth step announced', () => {
    const events = INSTALL_STEP_IDS.slice(0, 4).flatMap((id) => [started(id), finished(id)]);
    const progress = run([...events, started('health')]);
    expect(installPercent(progress)).toBe(67);
    expect(installCounter(progress)).toEqual({ current: 5, total: 6 });
    expect(runningStep(progress)).toBe('health');
  });

  test('a failed step counts as begun, not as finished', () => {
    const progress = run([started('upload'), finished('upload'), started('systemUser'),
      { kind: 'stepFailed', stepId: 'systemUser', code: 'INSTALL_USER', message: '' }]);
    expect(installPercent(progress)).toBe(17);
    expect(installCounter(progress)).toEqual({ current: 2, total: 6 });
    expect(runningStep(progress)).toBeNull();
  });

  test('nothing begun', () => {
    expect(installCounter(freshProgress())).toEqual({ current: 0, total: 6 });
  });
});

describe('after the command rejected', () => {
  test('the failed step\'s error stays', () => {
    const failed = run([{ kind: 'stepFailed', stepId: 'health', code: 'INSTALL_HEALTH', message: 'agent silent' }]);
    expect(afterRejection(failed, { code: 'UNKNOWN', message: 'other' }).error).toEqual({ code: 'INSTALL_HEALTH', message: 'agent silent' });
  });
  test('without one the rejection is shown and the rows stay', () => {
    const progress = run([started('upload')]);
    const after = afterRejection(progress, { code: 'SSH_SESSION_NOT_FOUND', message: 'gone' });
    expect(after.error).toEqual({ code: 'SSH_SESSION_NOT_FOUND', message: 'gone' });
    expect(after.steps.upload).toBe('running');
  });
});

describe('footer', () => {
  const base = { started: true, valid: true, running: false, completed: false, opening: false, error: null };
  const error = { code: 'X', message: '' };
  test.each([
    ['before the start, invalid pair', { started: false, valid: false }, { action: 'start', enabled: false }],
    ['before the start, valid pair', { started: false }, { action: 'start', enabled: true }],
    ['running', { running: true }, { action: 'open', enabled: false }],
    ['running with a step error', { running: true, error }, { action: 'open', enabled: false }],
    ['failed', { error }, { action: 'retry', enabled: true }],
    ['done', { completed: true }, { action: 'open', enabled: true }],
    ['opening', { completed: true, opening: true }, { action: 'open', enabled: false }],
    ['opening failed', { completed: true, error }, { action: 'retry', enabled: true }],
  ])('%s', (_name, over, expected) => {
    expect(installEndButton({ ...base, ...over })).toMatchObject(expected);
  });

  test.each([
    [{ completed: false, running: false }, { visible: true, enabled: true }],
    [{ completed: false, running: true }, { visible: true, enabled: false }],
    [{ completed: true, running: false }, { visible: false, enabled: true }],
  ])('back %j', (state, expected) => {
    expect(installBackButton(state)).toEqual(expected);
  });
});

describe('start guard', () => {
  test('two presses start one installation; retry allows the next', () => {
    const guard = createStartGuard();
    expect(guard.take()).toBe(true);
    expect(guard.take()).toBe(false);
    guard.release();
    expect(guard.take()).toBe(true);
  });
});

describe('completion notice', () => {
  test.each([
    [false, false],
    [true, true],
  ])('page hidden %s → external %s', (hidden, external) => {
    expect(completionNotice({ id: '10.0.0.5:22', target: { host: 'srv.example', port: 22 } }, hidden)).toEqual({
      id: 'install/10.0.0.5:22', kind: 'success', titleKey: 'common:notifications.installComplete',
      bodyKey: 'common:notifications.installBody', external,
    });
  });
});

// A line whose key the page words is shown in the interface language: the
// English log carries no Russian word and values are put in as they came;
// any other line is shown as the backend sent it.
describe('the install log in the interface language', () => {
  const values = {
    download: { arch: 'x86_64', host: 'updates.example' },
    agent: { arch: 'x86_64', version: '0.8.0', kib: '5120', sha256: '0123456789abcdef' },
    agentLocal: { arch: 'aarch64', version: '', kib: '4096', sha256: 'fedcba9876543210' },
    uploadOverShell: { reason: 'SSH_PROTOCOL: subsystem request failed' },
    uploaded: { percent: '60' },
    installed: { path: '/opt/tarnwick/tarnwick-agent' },
    userReady: { user: 'tarnwick' },
    configWritten: { config: '/etc/tarnwick/agent.toml', style: 'glass', brand: 'toffee', unit: '/etc/systemd/system/tarnwick-agent.service' },
    servicesStarted: { helper: 'tarnwick-helper', agent: 'tarnwick-agent' },
    agentHealthy: {},
    agentJournal: { line: 'listening on 127.0.0.1:7447' },
    deviceKeyAdded: {},
    keyLoginVerified: {},
  };

  test('each key has its values in both languages', async () => {
    expect(Object.keys(values).sort()).toEqual([...LOG_LINE_KEYS].sort());
    for (const language of ['ru', 'en']) {
      const i18n = await createTranslation(language);
      const t = i18n.getFixedT(language, ['install', 'common']);
      for (const key of LOG_LINE_KEYS) {
        const text = logLineText({ line: 'как прислано', key, values: values[key] }, t);
        expect(text, key).not.toContain('logLines');
        expect(text, key).not.toMatch(/{{|}}/);
        for (const value of Object.values(values[key])) expect(text, `${language} ${key}`).toContain(value);
        if (language === 'en') expect(text, key).not.toMatch(/[\u0400-\u04FF]/);
      }
    }
  });

  test('a key the page does not know, and a line without a key, show the line as sent', async () => {
    const i18n = await createTranslation('en');
    const t = i18n.getFixedT('en', ['install', 'common']);
    expect(logLineText({ line: 'что-то новое: 1 two', key: 'somethingNew', values: { a: '1', b: 'two' } }, t)).toBe('что-то новое: 1 two');
    expect(logLineText({ line: 'wrote /etc/tarnwick/agent.toml (style glass, brand toffee), unit' }, t)).toBe(
      'wrote /etc/tarnwick/agent.toml (style glass, brand toffee), unit',
    );
    expect(logLineText({ line: 'x', key: 'toString', values: {} }, t)).toBe('x');
    expect(logLineText({ line: 'x', key: 'uploaded', values: { percent: '{{percent}}' } }, t)).toBe('Sent {{percent}}% of the agent file');
  });
});
