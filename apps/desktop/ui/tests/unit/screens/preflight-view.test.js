import { describe, expect, test } from 'vitest';
import { formatParams, PLACEHOLDER_ROWS, preflightView } from '../../../src/app/screens/preflight/preflight-view.js';

const NBSP = '\u00a0';
const check = (id, status, messageKey, params = {}) => ({ id, status, messageKey, params });
const report = (checks) => ({ checks, canInstall: !checks.some((c) => c.status === 'fail') });
const allPass = () =>
  report([
    check('os', 'pass', 'os.supported', { name: 'Ubuntu 24.04 LTS' }),
    check('arch', 'pass', 'arch.supported', { arch: 'x86_64' }),
    check('privileges', 'pass', 'privileges.root'),
    check('disk', 'pass', 'disk.enough', { freeGb: '33.4' }),
    check('memory', 'pass', 'memory.enough', { totalGb: '2.0' }),
    check('systemd', 'pass', 'systemd.present'),
    check('internet', 'pass', 'internet.online'),
    check('time', 'pass', 'time.synced'),
    check('storage', 'pass', 'storage.ok', { device: '/dev/sda1' }),
    check('existingAgent', 'pass', 'existingAgent.absent'),
  ]);

describe('number formatting', () => {
  test.each([
    ['ru', { freeGb: '2.0' }, { freeGb: '2' }],
    ['en', { freeGb: '2.0' }, { freeGb: '2' }],
    ['ru', { freeGb: '33.4' }, { freeGb: '33,4' }],
    ['en', { freeGb: '33.4' }, { freeGb: '33.4' }],
    ['ru', { totalGb: '0.46', minMb: '512' }, { totalGb: '0,5', minMb: '512' }],
    ['ru', { freeGb: '12345.6' }, { freeGb: `12${NBSP}345,6` }],
    ['en', { freeGb: '12345.6' }, { freeGb: '12,345.6' }],
    ['ru', { freeGb: ' 7.0 ' }, { freeGb: '7' }],
    ['ru', { freeGb: '', minGb: '  ' }, { freeGb: '', minGb: '  ' }],
    ['ru', { freeGb: 'n/a', totalGb: 'Infinity' }, { freeGb: 'n/a', totalGb: 'Infinity' }],
    ['ru', { name: '2.0', device: '33.4', gb: '1.5' }, { name: '2.0', device: '33.4', gb: '1.5' }],
    ['ru', { code: 'SSH_TIMEOUT' }, { code: 'SSH_TIMEOUT' }],
  ])('%s %j → %j', (language, params, shown) => {
    expect(formatParams(params, language)).toEqual(shown);
  });

  test('a hostile server text stays a plain value', () => {
    const name = '<img src=x onerror=alert(1)>';
    expect(formatParams({ name }, 'ru')).toEqual({ name });
  });

  test('missing params give an empty object', () => {
    expect(formatParams(undefined, 'ru')).toEqual({});
    expect(formatParams(null, 'en')).toEqual({});
  });
});

describe('view', () => {
  test('while the checks run: six placeholders, no chips, no retry, no install', () => {
    expect(preflightView({ report: null, error: null })).toMatchObject({
      loading: true, showList: true, placeholders: PLACEHOLDER_ROWS, rows: [], chips: [],
      blocked: false, recovery: false, showRetry: false, showError: false, canInstall: false,
    });
    expect(PLACEHOLDER_ROWS).toBe(6);
  });

  test('a failed run hides the list and offers retry', () => {
    expect(preflightView({ error: { code: 'SSH_SESSION_NOT_FOUND', message: '' } })).toMatchObject({
      loading: false, showList: false, showError: true, showRetry: true, canInstall: false, chips: [],
    });
  });

  test('all pass: one chip of ten, rows in report order with formatted params', () => {
    const view = preflightView({ report: allPass(), language: 'ru' });
    expect(view.chips).toEqual([{ status: 'pass', key: 'summaryPassed', count: 10 }]);
    expect(view).toMatchObject({ blocked: false, canInstall: true, recovery: false, showRetry: true, placeholders: 0 });
    expect(view.rows.map((r) => r.id)).toEqual([
      'os', 'arch', 'privileges', 'disk', 'memory', 'systemd', 'internet', 'time', 'storage', 'existingAgent',
    ]);
    expect(view.rows[3]).toMatchObject({
      titleKey: 'titles.disk', messageKey: 'disk.enough', params: { freeGb: '33,4' }, statusKey: 'common:status.pass',
    });
    expect(view.rows[4].params).toEqual({ totalGb: '2' });
  });

  test.each([
    ['a warning keeps install', [['memory', 'warn', 'memory.low']],
      { chips: ['pass:9', 'warn:1'], blocked: false, canInstall: true }],
    ['a failure blocks install', [['os', 'fail', 'os.notUbuntu']],
      { chips: ['pass:9', 'fail:1'], blocked: true, canInstall: false }],
    ['a check that could not run blocks too', [['disk', 'fail', 'commandFailed']],
      { chips: ['pass:9', 'fail:1'], blocked: true, canInstall: false }],
    ['warnings and failures', [['memory', 'warn', 'memory.low'], ['time', 'warn', 'time.unknown'], ['arch', 'fail', 'arch.unsupported']],
      { chips: ['pass:7', 'warn:2', 'fail:1'], blocked: true, canInstall: false }],
  ])('%s', (_name, changes, expected) => {
    const r = allPass();
    for (const [id, status, messageKey] of changes) Object.assign(r.checks.find((c) => c.id === id), { status, messageKey });
    r.canInstall = !r.checks.some((c) => c.status === 'fail');
    const view = preflightView({ report: r });
    expect(view.chips.map((c) => `${c.status}:${c.count}`)).toEqual(expected.chips);
    expect(view.blocked).toBe(expected.blocked);
    expect(view.canInstall).toBe(expected.canInstall);
  });

  test('the backend verdict decides, not the page count', () => {
    const r = allPass();
    r.canInstall = false;
    expect(preflightView({ report: r })).toMatchObject({ blocked: true, canInstall: false });
  });

  test('an unknown check id and message key pass through as keys', () => {
    const view = preflightView({ report: report([check('gpu', 'pass', 'gpu.fine')]) });
    expect(view.rows[0]).toMatchObject({ titleKey: 'titles.gpu', messageKey: 'gpu.fine' });
  });

  test('a recovery error keeps the report on screen', () => {
    const view = preflightView({ report: allPass(), error: { code: 'RECOVERY_FAILED', message: 'x' } });
    expect(view).toMatchObject({ showList: true, showError: true, canInstall: true });
    expect(view.rows).toHaveLength(10);
  });
});
