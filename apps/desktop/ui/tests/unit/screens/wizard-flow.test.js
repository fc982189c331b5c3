import { describe, expect, test } from 'vitest';
import {
  createTrustAndConnect,
  hostId,
  stepFrame,
  wizardTransition,
} from '../../../src/app/screens/wizard/wizard-flow.js';
import { defaultConnectValues } from '../../../src/app/screens/connect/connect-form.js';

const target = { host: ' Example.ORG ', port: 2222, user: 'root' };
const auth = { method: 'password', password: 'pw' };
const probe = (kind, extra = {}) => ({ hostKey: { algorithm: 'ssh-ed25519', fingerprint: 'SHA256:abc' }, status: { kind, ...extra } });

function fakeService({ connectFails = 0, trustFails = 0 } = {}) {
  const calls = [];
  const pending = [];
  return {
    calls,
    pending,
    trustHost: async (t, key) => {
      calls.push(['trustHost', t, key]);
      if (trustFails-- > 0) throw { code: 'SSH_PROTOCOL', message: 'known_hosts' };
    },
    connect: async (t, a) => {
      calls.push(['connect', t, a]);
      if (connectFails-- > 0) throw { code: 'SSH_AUTH_FAILED', message: 'no' };
      return `ssh-${calls.filter((c) => c[0] === 'connect').length}`;
    },
  };
}

describe('step frame', () => {
  test.each([
    ['welcome', 0], ['connect', 1], ['fingerprint', 2], ['preflight', 3], ['install', 4],
  ])('%s is bar %i', (step, index) => {
    expect(stepFrame(step)).toMatchObject({ index, current: index + 1, total: 5 });
  });
  test('fingerprint: 3 of 5 named by its label', () => {
    expect(stepFrame('fingerprint')).toMatchObject({ current: 3, total: 5, labelKey: 'wizard.appSteps.fingerprint' });
    expect(stepFrame('fingerprint').labelKeys).toEqual([
      'wizard.appSteps.app', 'wizard.appSteps.connect', 'wizard.appSteps.fingerprint', 'wizard.appSteps.preflight', 'wizard.appSteps.install',
    ]);
  });
});

test('host id: trimmed, lower-cased, with the port', () => {
  expect(hostId(target)).toBe('example.org:2222');
});

describe('transitions', () => {
  const values = { ...defaultConnectValues(), host: 'h', password: 'typed' };
  const at = (step, extra = {}) => ({ step, values, ...extra });

  test.each([
    ['add server', at('welcome'), { type: 'addServer' }, { step: 'connect' }, [['stopRestore']]],
    ['back from connect', at('connect'), { type: 'back' }, { step: 'welcome' }, []],
    ['back from fingerprint keeps the password', at('fingerprint', { target, auth, probe: probe('new') }), { type: 'back' },
      { step: 'connect', values }, [['clearTrust']]],
    ['back from the checks ends the session', at('preflight', { sessionId: 'ssh-1' }), { type: 'back' },
      { step: 'connect' }, [['disconnect', 'ssh-1'], ['clearTrust']]],
    ['back from install keeps the session', at('install', { sessionId: 'ssh-1' }), { type: 'back' },
      { step: 'preflight', sessionId: 'ssh-1' }, []],
    ['install', at('preflight', { sessionId: 'ssh-2' }), { type: 'install' }, { step: 'install', sessionId: 'ssh-2' }, []],
    ['access restored', at('preflight', { sessionId: 'ssh-2' }), { type: 'recovered', profile: { id: 'h:22' } },
      { step: 'welcome', restored: { id: 'h:22' } }, [['disconnect', 'ssh-2']]],
    ['installed stays on install', at('install', { sessionId: 'ssh-3' }), { type: 'installed' },
      { step: 'install', sessionId: 'ssh-3' }, [['disconnect', 'ssh-3']]],
    ['settings from install', at('install', { sessionId: 'ssh-3' }), { type: 'openSettings' }, { step: 'welcome' }, []],
    ['install from the wrong step does nothing', at('connect'), { type: 'install' }, { step: 'connect' }, []],
  ])('%s', (_name, state, event, next, effects) => {
    const result = wizardTransition(state, event);
    expect(result.state).toMatchObject(next);
    expect(result.effects).toEqual(effects);
  });

  test.each([
    ['new', [['clearTrust']]],
    ['changed', [['clearTrust']]],
    ['known', [['clearTrust'], ['trustAndConnect']]],
  ])('a probe with a %s key', (kind, effects) => {
    const submitted = { ...values, host: 'other' };
    const result = wizardTransition(at('connect'), { type: 'probed', target, auth, probe: probe(kind), values: submitted });
    expect(result.state).toEqual({ step: 'fingerprint', target, auth, probe: probe(kind), values: submitted });
    expect(result.effects).toEqual(effects);
  });

  test('a login lands on the checks with the secrets gone, even from the settings', () => {
    const result = wizardTransition(at('welcome', { target, auth }), { type: 'connected', sessionId: 'ssh-4' });
    expect(result.state).toEqual({ step: 'preflight', sessionId: 'ssh-4', values: { ...values, password: '', passphrase: '' } });
    expect(JSON.stringify(result.state)).not.toMatch(/"pw"|typed/);
  });

  // A failure is no event of the flow: a refused sign-in, a lost connection
  // and the like leave the wizard where it is.
  test.each(['refused', 'reconnected', 'usePassword'])('%s is no transition', (type) => {
    const state = at('fingerprint', { target, auth, probe: probe('new') });
    expect(wizardTransition(state, { type, error: { code: 'SSH_AUTH_FAILED', message: '' }, sessionId: 'ssh-5' })).toEqual({ state, effects: [] });
  });
});

describe('trust and connect', () => {
  test.each([
    ['new', ['trustHost', 'connect']],
    ['changed', ['trustHost', 'connect']],
    ['known', ['connect']],
  ])('a %s key', async (kind, calls) => {
    const service = fakeService();
    const extra = kind === 'changed' ? { previous: 'SHA256:old' } : {};
    await expect(createTrustAndConnect(service)(target, auth, probe(kind, extra))).resolves.toBe('ssh-1');
    expect(service.calls.map((c) => c[0])).toEqual(calls);
  });

  test('trust sends the probed key for the target', async () => {
    const service = fakeService();
    await createTrustAndConnect(service)(target, auth, probe('new'));
    expect(service.calls[0]).toEqual(['trustHost', target, { algorithm: 'ssh-ed25519', fingerprint: 'SHA256:abc' }]);
    expect(service.calls[1]).toEqual(['connect', target, auth]);
  });

  // Trust after a refused login repeats the trust call only when the probe
  // did not find the key known, then the login.
  test.each([
    ['new', ['trustHost', 'connect', 'trustHost', 'connect']],
    ['known', ['connect', 'connect']],
  ])('a failed login with a %s key is retried', async (kind, calls) => {
    const service = fakeService({ connectFails: 1 });
    const run = createTrustAndConnect(service);
    await expect(run(target, auth, probe(kind))).rejects.toEqual({ code: 'SSH_AUTH_FAILED', message: 'no' });
    await expect(run(target, auth, probe(kind))).resolves.toBe('ssh-2');
    expect(service.calls.map((c) => c[0])).toEqual(calls);
  });

  test('a failed trust is tried again, and no login runs without it', async () => {
    const service = fakeService({ trustFails: 1 });
    const run = createTrustAndConnect(service);
    await expect(run(target, auth, probe('new'))).rejects.toMatchObject({ code: 'SSH_PROTOCOL' });
    await run(target, auth, probe('new'));
    expect(service.calls.map((c) => c[0])).toEqual(['trustHost', 'trustHost', 'connect']);
  });

  test('another key for the same host is trusted again', async () => {
    const service = fakeService();
    const run = createTrustAndConnect(service);
    await run(target, auth, probe('new'));
    const other = { hostKey: { algorithm: 'ssh-ed25519', fingerprint: 'SHA256:other' }, status: { kind: 'changed', previous: 'SHA256:abc' } };
    await run(target, auth, other);
    expect(service.calls.map((c) => c[0])).toEqual(['trustHost', 'connect', 'trustHost', 'connect']);
  });
});
